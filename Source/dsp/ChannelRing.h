#pragma once

#include "ZeroPages.h"

#include <algorithm>
#include <cstddef>

/** Circular sample buffer with one slot per channel. All rings of the strip share one write position
    and one length (ringSize <= length()), so a stage reads the stage before it at the same index.

    A ring holds only the channels and the length the current layout and sample rate can use; the
    processor resizes it off the audio thread. Its memory stays untouched where nothing was written
    (channel slots the layout leaves silent, positions beyond the current design's ring size). */
struct ChannelRing
{
    static constexpr int numChannels = 16; // most channel slots the strip serves
    static constexpr int capacity = 46273; // longest ring any design may ask for

    explicit ChannelRing (int channels = numChannels, int samples = capacity) { resize (channels, samples); }

    /** Sizes the ring to `channels` slots of `samples` each. What both sizes share (the first
        channels, the first samples of each) is kept, the rest is zero. Allocates: message thread. */
    void resize (int channels, int samples)
    {
        channels = std::clamp (channels, 0, numChannels);
        samples = std::clamp (samples, 0, capacity);
        if (channels == slots && samples == stride)
            return;
        vostrel::ZeroPages<float> next ((size_t) channels * (size_t) samples);
        const int keep = std::min (stride, samples);
        for (int c = 0; c < std::min (slots, channels); ++c)
            vostrel::ZeroPages<float>::copyNonZero (channel (c), next.data() + (size_t) c * (size_t) samples, (size_t) keep);
        data.swap (next);
        slots = channels;
        stride = samples;
    }

    int channels() const noexcept { return slots; }
    int length() const noexcept { return stride; }

    float* channel (int c) noexcept { return data.data() + (size_t) c * (size_t) stride; }
    const float* channel (int c) const noexcept { return data.data() + (size_t) c * (size_t) stride; }

    float& operator() (int c, int index) noexcept { return data[(size_t) c * (size_t) stride + (size_t) index]; }
    float operator() (int c, int index) const noexcept { return data[(size_t) c * (size_t) stride + (size_t) index]; }

    /** Silence everywhere; untouched memory stays untouched. */
    void clear() noexcept { data.clear(); }

    vostrel::ZeroPages<float> data;

private:
    int slots = 0, stride = 0;
};

/** Wraps a ring position that is at most one ring length outside [0, ringSize). */
inline int wrapOnce (int position, int ringSize) noexcept
{
    if (position < 0)
        return position + ringSize;
    if (position >= ringSize)
        return position - ringSize;
    return position;
}
