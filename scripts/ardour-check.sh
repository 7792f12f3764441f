#!/usr/bin/env bash
# Runs the strip in Ardour 7 (Debian's `ardour`, headless through its Lua session runner) and checks
# that a stereo track exports what vostrel-render --no-editor makes of the same audio with the same
# state. On demand only, not part of test.sh.
#
#   scripts/ardour-check.sh [STATE.xml]     (default: examples/desk-eq.xml)
#
# What it does, in a scratch HOME so nothing of the user's Ardour setup is touched:
#   1. builds the VST3 bundle and vostrel-render, links the bundle into ~/.vst3 and indexes it with
#      ardour-vst3-scanner (which needs Ardour's library folder on LD_LIBRARY_PATH);
#   2. creates a session on the Dummy backend, records a three-second take of its white-noise input
#      on a stereo track one second into the session (Ardour 7.3's Lua cannot import audio without
#      its GUI), switches the region fades off, inserts Vostrel on the track and on a 7.1 bus, and
#      saves;
#   3. writes the state into the session file as the plug-in's saved chunk (a preset load through
#      Ardour 7.3 can hang), reopens the session and exports half a second of silence before the take
#      and the take as 32-bit float. Ardour ramps a track's gain up when the transport starts (a
#      25 Hz one-pole, 306 samples at 48 kHz): an export that started on the take caught the end of
#      that ramp now and then, a dip of up to -0.5 dB over the first few milliseconds of the strip's
#      input, which came out as a difference of 0.003 in samples ~600 to ~3,300. The silent lead-in
#      takes the ramp, and shows any audio the strip keeps from before the export;
#   4. checks that the export is a complete WAV file of the expected length (Ardour's export teardown
#      crashes now and then, with or without the plug-in, and can leave a file without its audio:
#      only that crash, after the export has finished, is retried), renders the lead-in and the take
#      with vostrel-render and compares the two, sample by sample (--learn-at 0: a loaded hum eraser
#      learns from the take itself, as it does in the host).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VOSTREL_BUILD_DIR:-$root/build}"
state="$(realpath "${1:-$root/examples/desk-eq.xml}")"
ardour_lib=/usr/lib/ardour7

if ! command -v ardour7-lua >/dev/null || [ ! -x "$ardour_lib/ardour-vst3-scanner" ]; then
    echo "ardour-check: needs Debian's ardour package (apt-get install ardour)" >&2
    exit 2
fi
[ -f "$state" ] || { echo "ardour-check: no state file $state" >&2; exit 2; }

bash "$root/scripts/build.sh" Vostrel_VST3 vostrel-render >/dev/null
bundle="$build/Vostrel_artefacts/Release/VST3/Vostrel.vst3"
render="$build/tools/vostrel-render"
# The strip's raw output stream, where the render tool can give it otherwise (--raw).
raw=()
if "$render" --help 2>&1 | grep -q -- '--raw'; then
    raw=(--raw)
fi
lead_in=24000 # samples of silence exported before the take

work="$(mktemp -d /tmp/vostrel-ardour.XXXXXX)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME/.vst3" "$HOME/.config/ardour7/export" "$work/out"
ln -s "$bundle" "$HOME/.vst3/Vostrel.vst3"
LD_LIBRARY_PATH="$ardour_lib" "$ardour_lib/ardour-vst3-scanner" -f -q "$HOME/.vst3/Vostrel.vst3"

# Export preset: Ardour's own 32-bit float WAV format, no dither, no normalising.
cat >"$HOME/.config/ardour7/export/vostrel-float.preset" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="b1a7d4f2-58c7-4b0e-9c3a-7d1e2f3a4b5c" name="Vostrel check, WAV float">
  <ExportFormat id="20b4ab09-6452-4cb3-bd66-b921cdbd2942"/>
  <ExportFilename>
    <Folder relative="0" path="$work/out"/>
    <Field name="label" enabled="1"/>
    <Field name="session" enabled="0"/>
    <Field name="snapshot" enabled="0"/>
    <Field name="timespan" enabled="0"/>
    <Field name="revision" enabled="0"/>
    <Field name="time" enabled="0" value="T_None"/>
    <Field name="date" enabled="0" value="D_None"/>
  </ExportFilename>
</ExportPreset>
EOF

# The Dummy backend (hidden by default) with one of its generated inputs.
engine_lua() {
    cat <<EOF
ARDOUR.config ():set_hide_dummy_backend (false)
local be = AudioEngine:set_backend ("None (Dummy)", "", "")
be:set_device_name ("$1")
be:set_sample_rate (48000)
be:set_buffer_size (1024)
EOF
}

cat >"$work/record.lua" <<EOF
$(engine_lua "Uniform White Noise")
assert (create_session ("$work/sess", "sess", 48000))
-- The take starts one second in, so that the export can begin on silence before it.
Session:request_locate (48000, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep (500000)
local t = Session:new_audio_track (2, 2, nil, 1, "T", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
t:rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)
Session:maybe_enable_record (false)
Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep (3000000)
Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep (1000000)
Session:disable_record (false, false)
t:rec_enable_control ():set_value (0, PBD.GroupControlDisposition.NoGroup)
for r in t:playlist ():region_list ():iter () do
  r:to_audioregion ():set_fade_in_active (false)
  r:to_audioregion ():set_fade_out_active (false)
end

local function insert (route, label)
  local p = ARDOUR.LuaAPI.new_plugin (Session, "Vostrel", ARDOUR.PluginType.VST3, "")
  assert (not p:isnil (), "Ardour does not list Vostrel")
  route:add_processor_by_index (p, 0, nil, true)
  local pi = p:to_insert ()
  print (string.format ("CHECK %s: route %d in / %d out, plug-in %d in (with side-chain) / %d out, %d instance(s)",
    label, pi:input_streams ():n_audio (), pi:output_streams ():n_audio (),
    pi:natural_input_streams ():n_audio (), pi:natural_output_streams ():n_audio (), pi:get_count ()))
end
insert (t, "stereo track")
insert (Session:new_audio_route (8, 8, nil, 1, "B", ARDOUR.PresentationInfo.Flag.AudioBus, ARDOUR.PresentationInfo.max_order):front (), "7.1 bus")
Session:save_state ("", false, false, false, false, false)
close_session ()
EOF

cat >"$work/export.lua" <<EOF
$(engine_lua "Silence")
assert (load_session ("$work/sess", "sess"))
local r
for rr in Session:route_by_name ("T"):to_track ():playlist ():region_list ():iter () do r = rr end
local e = Session:simple_export ()
e:set_folder ("$work/out")
e:set_name ("export")
local from = r:position ():samples () - $lead_in
assert (from >= 0, "the take starts too early for the lead-in")
e:set_range (from, r:position ():samples () + r:length ():samples ())
print (string.format ("CHECK range %d samples", r:length ():samples () + $lead_in))
assert (e:set_preset ("b1a7d4f2-58c7-4b0e-9c3a-7d1e2f3a4b5c"))
assert (e:check_outputs ())
assert (e:run_export ())
print ("CHECK export finished")
close_session ()
EOF

cat >"$work/wav.py" <<'EOF'
import base64, re, struct, sys

def read_wav(path):
    data = open(path, 'rb').read()
    if data[:4] != b'RIFF' or data[8:12] != b'WAVE':
        raise SystemExit(path + ': not a WAV file')
    pos, fmt = 12, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b'fmt ':
            tag, ch, rate, _, _, bits = struct.unpack('<HHIIHH', body[:16])
            if tag == 0xFFFE:
                tag = struct.unpack('<H', body[24:26])[0]
            fmt = (tag, ch, rate, bits)
        elif cid == b'data' and fmt is not None:
            tag, ch, rate, bits = fmt
            if (tag, bits) != (3, 32):
                raise SystemExit('%s: expected 32-bit float, got %r' % (path, fmt))
            vals = struct.unpack('<%df' % (len(body) // 4), body[:len(body) // 4 * 4])
            return rate, [vals[c::ch] for c in range(ch)]
        pos += 8 + size + (size & 1)
    raise SystemExit(path + ': no audio data')

def write_wav(path, rate, chans):
    n, ch = len(chans[0]), len(chans)
    body = struct.pack('<%df' % (n * ch), *[chans[c][i] for i in range(n) for c in range(ch)])
    fmt = struct.pack('<HHIIHH', 3, ch, rate, rate * ch * 4, ch * 4, 32)
    open(path, 'wb').write(b'RIFF' + struct.pack('<I', 28 + len(fmt) + len(body)) + b'WAVE' + b'fmt '
                           + struct.pack('<I', len(fmt)) + fmt + b'data' + struct.pack('<I', len(body)) + body)

def patch(session, state_xml):
    # The chunk Ardour keeps for a VST3 plug-in is a .vstpreset image whose component data is the
    # plug-in's state block ("VC2!", length, XML text, zero byte).
    doc = open(session).read()
    text = open(state_xml, 'rb').read()
    block = struct.pack('<II', 0x21324356, len(text)) + text + b'\0'
    def preset(class_id):
        head = b'VST3' + struct.pack('<i', 1) + class_id.encode('ascii')
        start = len(head) + 8
        return (head + struct.pack('<q', start + len(block)) + block + b'List' + struct.pack('<i', 1)
                + b'Comp' + struct.pack('<qq', start, len(block)))
    pattern = r'(<Processor [^>]*name="Vostrel"[^>]*unique-id="([0-9A-F]+)"[^>]*>.*?<chunk>)[^<]*(</chunk>)'
    doc, n = re.subn(pattern, lambda m: m.group(1) + base64.b64encode(preset(m.group(2))).decode() + m.group(3),
                     doc, flags=re.S)
    if n == 0:
        raise SystemExit('no Vostrel chunk in ' + session)
    open(session, 'w').write(doc)

def join(out, pad, *ins):
    rate, chans = None, []
    for p in ins:
        rate, c = read_wav(p)
        chans += c
    chans = [(0.0,) * int(pad) + tuple(c) for c in chans]
    write_wav(out, rate, chans)

def check(path, frames):
    # A complete export: RIFF and data sizes that match the file, 32-bit float stereo at 48 kHz,
    # and the frames of the exported range (a crash can leave a header without its audio).
    data = open(path, 'rb').read() if __import__('os').path.exists(path) else b''
    if len(data) < 12 or data[:4] != b'RIFF' or data[8:12] != b'WAVE':
        return 'no WAV file'
    if struct.unpack('<I', data[4:8])[0] + 8 != len(data):
        return 'RIFF size %d does not match the file size %d' % (struct.unpack('<I', data[4:8])[0] + 8, len(data))
    pos, fmt = 12, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
        if cid == b'fmt ':
            tag, ch, rate, _, _, bits = struct.unpack('<HHIIHH', data[pos + 8:pos + 24])
            if tag == 0xFFFE:
                tag = struct.unpack('<H', data[pos + 32:pos + 34])[0]
            fmt = (tag, ch, rate, bits)
        elif cid == b'data':
            if fmt != (3, 2, 48000, 32):
                return 'format %r, expected 32-bit float stereo at 48 kHz' % (fmt,)
            if pos + 8 + size > len(data):
                return 'data chunk of %d bytes runs past the end of the file' % size
            if size != int(frames) * 8:
                return '%d frames, expected %d' % (size // 8, int(frames))
            return ''
        pos += 8 + size + (size & 1)
    return 'no data chunk'

def check_command(path, frames):
    why = check(path, frames)
    print(why or 'complete')
    return 1 if why else 0

def compare(exported, rendered, lead):
    ra, a = read_wav(exported)
    rb, b = read_wav(rendered)
    if ra != rb or len(a) != len(b) or len(a[0]) != len(b[0]):
        print('CHECK shapes differ: Ardour %d ch x %d at %d Hz, render %d ch x %d at %d Hz'
              % (len(a), len(a[0]), ra, len(b), len(b[0]), rb))
        return 1
    diffs = [(abs(x - y), i) for ca, cb in zip(a, b) for i, (x, y) in enumerate(zip(ca, cb))]
    worst, at = max(diffs)
    level = max(abs(y) for cb in b for y in cb)
    exported = max(abs(x) for ca in a for x in ca)
    print('CHECK stereo track: %d samples x %d channels, peak %.4f exported / %.4f rendered, largest difference %.3g'
          % (len(a[0]), len(a), exported, level, worst))
    if worst > 1e-6:
        where = sorted(i for d, i in diffs if d > 1e-6)
        print('CHECK differences above 1e-6 in samples %d to %d (largest at %d; the take starts at %d)'
              % (where[0], where[-1], at, int(lead)))
    return 0 if level > 1e-4 and worst <= 1e-6 else 1

if __name__ == '__main__':
    cmd, args = sys.argv[1], sys.argv[2:]
    sys.exit({'patch': patch, 'join': join, 'check': check_command, 'compare': compare}[cmd](*args) or 0)
EOF

# Runs a Lua script in Ardour's session runner; its log is kept beside it, its CHECK and error lines
# are shown. Returns Ardour's exit status (124 for the time-out, 128 + n for signal n).
run_lua() {
    local status=0
    (cd "$work" && timeout 300 ardour7-lua "$1" >"$2" 2>&1) || status=$?
    grep -E '^(CHECK|Error)' "$2" | grep -v '^CHECK range' || true
    return $status
}

echo "== recording a take and inserting the strip"
status=0
run_lua "$work/record.lua" "$work/record.log" || status=$?
if [ $status -ne 0 ] || ! grep -q '^CHECK stereo track' "$work/record.log"; then
    echo "ardour-check: recording the take failed (Ardour's exit status $status); its log ends:" >&2
    tail -n 15 "$work/record.log" >&2
    exit 1
fi
python3 "$work/wav.py" patch "$work/sess/sess.ardour" "$state"

echo "== exporting with the state $(basename "$state") loaded"
for attempt in 1 2 3; do
    rm -f "$work/out/export.wav"
    status=0
    run_lua "$work/export.lua" "$work/export.log" || status=$?
    frames="$(sed -n 's/^CHECK range \([0-9]*\) samples$/\1/p' "$work/export.log")"
    why="$(python3 "$work/wav.py" check "$work/out/export.wav" "${frames:-0}" || true)"
    if [ "$why" = complete ]; then
        [ $status -eq 0 ] || echo "   Ardour exited with status $status after the export; the file is complete"
        break
    fi
    # Retried only when Ardour died after reporting the export finished: its own teardown.
    if [ $status -ne 0 ] && grep -q '^CHECK export finished' "$work/export.log"; then
        echo "   attempt $attempt: Ardour died in its export teardown (exit status $status), export: $why; retrying"
        continue
    fi
    echo "ardour-check: the export failed (Ardour's exit status $status, export: $why); Ardour's log ends:" >&2
    tail -n 15 "$work/export.log" >&2
    exit 1
done
[ "$why" = complete ] || { echo "ardour-check: Ardour's export teardown crashed in every attempt" >&2; exit 1; }

echo "== rendering the same take with vostrel-render --no-editor ${raw[*]}"
takes=("$work"/sess/interchange/sess/audiofiles/*%L.wav)
python3 "$work/wav.py" join "$work/take.wav" "$lead_in" "${takes[0]}" "${takes[0]/\%L.wav/%R.wav}"
"$render" --quiet --no-editor "${raw[@]}" --learn-at 0 --state "$state" --bits 32f --block 1024 "$work/take.wav" \
    "$work/rendered.wav" >/dev/null

python3 "$work/wav.py" compare "$work/out/export.wav" "$work/rendered.wav" "$lead_in"
