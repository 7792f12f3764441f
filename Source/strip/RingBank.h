#pragma once

#include "dsp/ChannelRing.h"

#include <initializer_list>

namespace vostrel
{
/** The strip's rings, in signal order. */
enum RingId : int
{
    inputRing,     // the input as it came
    dehumRing,     // after the hum eraser
    sidechainRing, // the side-chain's first channel, copied to every slot
    gateRing,      // after the input level and the gate or expander
    lowpassRing,
    highEqRing,
    highMidEqRing,
    lowMidEqRing,
    lowEqRing,
    crossHighRing, // the crossover's high part
    crossLowRing,  // and its low part
    ringCount
};

/** The linear stages in chain order, each reading one ring and writing the next (the crossover
    writes two: crossHighRing and crossLowRing). */
enum FirStageIndex : int
{
    lowpassStage,
    highStage,
    highMidStage,
    lowMidStage,
    lowStage,
    crossoverStage,
    firStageCount
};

/** Ring each linear stage reads and the ring it writes. */
constexpr RingId stageInput[firStageCount] = {gateRing, lowpassRing, highEqRing, highMidEqRing, lowMidEqRing, lowEqRing};
constexpr RingId stageOutput[firStageCount] = {lowpassRing, highEqRing, highMidEqRing, lowMidEqRing, lowEqRing,
                                               crossHighRing};

/** Every ring of the strip with the one write position and length they share: the sample written
    at writeIndex in one ring lines up with the samples at writeIndex in all the others. */
struct RingBank
{
    RingBank()
    {
        for (auto& r : ring)
            r.resize (0, 0);
    }

    ChannelRing& operator[] (RingId id) noexcept { return ring[id]; }
    const ChannelRing& operator[] (RingId id) const noexcept { return ring[id]; }

    /** Sizes every ring to `channels` slots of `samples`, keeping what both sizes share. Allocates. */
    void resize (int channels, int samples)
    {
        for (auto& r : ring)
            r.resize (channels, samples);
    }

    /** Silence in every ring; positions and lengths stay. */
    void clear() noexcept
    {
        for (auto& r : ring)
            r.clear();
    }

    /** Channel slots and samples per slot (the same for every ring). */
    int channels() const noexcept { return ring[inputRing].channels(); }
    int length() const noexcept { return ring[inputRing].length(); }

    ChannelRing ring[ringCount];
    int writeIndex = 0; // position of the newest sample
    int ringSize = 1;   // positions in use, at most length()
    int ringLast = 0;   // the design's last position: ringSize once the next block starts
    long long writeCount = 0; // writes so far, positions a learning skipped included
};
} // namespace vostrel
