#!/usr/bin/env python3
"""Draws the small plug-in format badge shown on the panel (48 x 31 RGBA PNG).

Plain Python, no imaging library: a rounded frame with the letters in a 5 x 7 pixel font,
doubled. Usage: make_format_logo.py OUTPUT.png
"""
import struct
import sys
import zlib

W, H = 48, 31

GLYPHS = {
    "V": ["10001", "10001", "10001", "10001", "01010", "01010", "00100"],
    "S": ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    "3": ["11110", "00001", "00001", "01110", "00001", "00001", "11110"],
}

BACK = (24, 24, 28, 255)
FRAME = (200, 200, 205, 255)
INK = (245, 245, 245, 255)
ACCENT = (200, 30, 45, 255)
CLEAR = (0, 0, 0, 0)


def inside_rounded(x, y, x0, y0, x1, y1, r):
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r + 0.5


def draw():
    px = [[CLEAR] * W for _ in range(H)]
    for y in range(H):
        for x in range(W):
            if inside_rounded(x, y, 0, 0, W - 1, H - 1, 5):
                px[y][x] = FRAME
            if inside_rounded(x, y, 1, 1, W - 2, H - 2, 4):
                px[y][x] = BACK

    text = "VST3"
    scale = 2
    advance = 5 * scale + 1
    width = len(text) * advance - 1
    ox, oy = (W - width) // 2, 5
    for i, ch in enumerate(text):
        for gy, row in enumerate(GLYPHS[ch]):
            for gx, bit in enumerate(row):
                if bit == "1":
                    for dy in range(scale):
                        for dx in range(scale):
                            colour = ACCENT if ch == "3" else INK
                            px[oy + gy * scale + dy][ox + i * advance + gx * scale + dx] = colour

    for x in range(6, W - 6):  # a rule under the letters
        px[23][x] = FRAME
        px[24][x] = FRAME
    return px


def write_png(path, px):
    raw = b"".join(b"\x00" + b"".join(struct.pack("4B", *p) for p in row) for row in px)

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", W, H, 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    write_png(sys.argv[1], draw())
