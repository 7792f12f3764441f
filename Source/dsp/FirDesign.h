#pragma once

#include "ZeroPages.h"

#include <cstddef>
#include <vector>

namespace vostrel
{
/** Taps 0 ... H of one symmetric FIR filter (tap 0 is the centre). Every channel convolves with the
    same taps, so one row serves all channel slots. */
struct FirCoefficientSet
{
    static constexpr int capacity = 28800;

    FirCoefficientSet() : taps ((std::size_t) capacity, 0.0f) {}

    const float* data() const noexcept { return taps.data(); }
    float operator[] (int n) const noexcept { return taps[(std::size_t) n]; }

    ZeroPages<float> taps; // only the taps a design writes take memory
};

/** The seven filters of the strip. The crossover low-pass is designed and kept, the chain uses the
    other six. */
struct FirFilterBank
{
    FirCoefficientSet crossoverLow, crossoverHigh, high, highMid, lowMid, low, lowpass;
};

/** Order N (length - 1) and half-length H of one filter; H = 0 means the stage is skipped. */
struct FirLength
{
    int N = 0;
    int H = 0;
};

/** Everything the design reads. Band gains are linear gain minus 1; 0 (0 dB) disables the band. */
struct FirDesignSettings
{
    int sampleRate = 48000;
    int windows = 1;
    float crossover = 98.0f;
    bool crossoverOn = false;
    float highF = 12249.86f, highMidF = 2249.97f, lowMidF = 489.99f, lowF = 98.0f;
    float highG = 0.0f, highMidG = 0.0f, lowMidG = 0.0f, lowG = 0.0f;
    bool highBell = false, highMidBell = true, lowMidBell = true, lowBell = false;
    float lowpassF = 12249.86f;
    bool lowpassOn = false;
    int quarterPeriod = 0;
    int humReadDelay = 0;     // already 0 when the hum eraser is off
    int lookAheadSamples = 0; // rounded; already 0 when the gate is off
    int ringCapacity = 46273; // samples per slot of the rings the design sizes
};

/** Lengths and ring sizing of one design. */
struct FirDesignResult
{
    FirLength crossover, high, highMid, lowMid, low, lowpass;
    int baseDelay = 0;
    int ringLast = 0;
    bool limited = false; // some filter was shortened to fit the ring
};

/** Ring capacity the design has to fit into (samples per channel slot). */
constexpr int firRingCapacity = 46273;

/** Length count of a low-pass, high-pass or shelf at corner f: about one period of f. */
int firShelfCount (int sampleRate, float f) noexcept;

/** Length count of a bell between the band edges flo and fhi: about sr / (fhi - flo). */
int firBellCount (int sampleRate, float flo, float fhi) noexcept;

/** Odd length from a count: c when odd, c + 1 when even. */
inline int firOddLength (int c) noexcept { return (c % 2 != 0) ? c : c + 1; }

/** Ring length (ringLast + 1) these settings ask for when the ring may be as long as they like, at
    most firRingCapacity: the length a ring needs so that the design is not shortened for it. */
int firRingLengthWanted (const FirDesignSettings& settings) noexcept;

/** Half-lengths the six used filters would get in a ring of any length, in the order crossover,
    HIGH, HIGHMID, LOWMID, LOW, low-pass (0 for a stage that is off). */
void firWantedHalfLengths (const FirDesignSettings& settings, int (&H)[6]) noexcept;

/** Designs all seven filters into bank and returns their lengths, baseDelay and ringLast.
    Allocates nothing, so it may run on the audio thread.

    Lengths follow the corner frequencies. When the chain would not fit into settings.ringCapacity
    (very low corners at high sample rates, long look-ahead), the longest filters are shortened to a
    common maximum half-length and, if still needed, the ring's minimum history is cut to the
    capacity; the result always keeps 2H < ringLast + 1 for every filter and H < tap capacity. */
FirDesignResult designFirFilters (const FirDesignSettings& settings, FirFilterBank& bank) noexcept;
} // namespace vostrel
