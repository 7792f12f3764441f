#pragma once

#include <cstddef>
#include <vector>

/** Circular sample buffer of 16 channel slots. All rings of the strip share one write position and
    one length (ringSize <= capacity), so a stage reads the stage before it at the same index. */
struct ChannelRing
{
    static constexpr int numChannels = 16;
    static constexpr int capacity = 46273;

    ChannelRing() : data ((size_t) numChannels * (size_t) capacity, 0.0f) {}

    float* channel (int c) noexcept { return data.data() + (size_t) c * capacity; }
    const float* channel (int c) const noexcept { return data.data() + (size_t) c * capacity; }

    float& operator() (int c, int index) noexcept { return data[(size_t) c * capacity + (size_t) index]; }
    float operator() (int c, int index) const noexcept { return data[(size_t) c * capacity + (size_t) index]; }

    void clear() { std::fill (data.begin(), data.end(), 0.0f); }

    std::vector<float> data;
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
