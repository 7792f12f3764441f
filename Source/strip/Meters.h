#pragma once

#include "dsp/ChannelRing.h"

namespace vostrel
{
/** The levels the editor's meters read: the VU level, the peak measure of the last sample and
    whether any sample passed full scale. The peak measure of a sample is sqrt (y^2 + y_prev^2) over
    the output channels, its largest value over the channels. */
struct MeterReading
{
    float peak = 0.0f;
    float vu = 0.0f;
    bool overload = false;
};

/** The meters' state and their one set of formulas, for output written sample by sample or over
    stretches. */
class OutputMeters
{
public:
    static constexpr int maxChannels = ChannelRing::numChannels;

    /** Channels the VU averages over: an LFE output leaves out its centre and LFE channels. */
    static int vuChannels (int outputs, bool outputLfe) noexcept
    {
        return (outputLfe && outputs >= 4) ? outputs - 2 : outputs;
    }

    /** The VU ballistics' coefficient per sample: a 60 ms time constant. */
    static float vuCoefficient (double rate) noexcept;

    /** The same, worked out again only when the rate changes. */
    float vuCoefficientAt (double rate) noexcept
    {
        if (! (rate == coefficientRate))
        {
            coefficientRate = rate;
            coefficient = vuCoefficient (rate);
        }
        return coefficient;
    }

    /** Channel c's new output sample y: its peak measure squared (y^2 plus the previous sample's
        square), and y becomes the previous sample. */
    float peakSquare (int c, float y) noexcept
    {
        const float s = y * y + previous[c] * previous[c];
        previous[c] = y;
        return s;
    }

    /** One VU step towards the level of an output sum over vuChannels channels. */
    void vuStep (float sum, int vuChannels, float e) noexcept;

    /** The end of one sample of every output channel, its largest squared peak measure and sum
        given: the VU steps, and the reading takes the peak where it passes full scale or where
        `last` says the block's last sample. */
    void sample (float largestSquare, float sum, int vuChannels, float e, bool last, MeterReading& r) noexcept;

    /** The same over a stretch of output already written: y[c][start ... start + length - 1] for
        c < outputs. */
    void overOutput (const float* const* y, int start, int length, int outputs, int vuChannels, float e,
                     MeterReading& r) noexcept;

    /** The VU over a stretch sums its targets in this many interleaved lanes. */
    static constexpr int vuLanes = 16;

    /** The meters over a bypassed or muted block y[c][0 ... length - 1], c < outputs: the VU moves on
        and the largest squared peak measure of the block comes back (the bypass path shows the
        block's largest, and never an overload). */
    float overBypassed (const float* const* y, int length, int outputs, int vuChannels, float e) noexcept;

    float vu = 0.0f;                      // the smoothed VU level
    float previous[maxChannels] = {};     // each output channel's last sample
    float lastPeak = -130.0f;             // the peak reading last published

private:
    // The ballistics' decay over a whole stretch, e^n, for the last coefficient and length asked.
    double stretchDecay (float e, int n) noexcept;
    // The lanes' weights for the last coefficient asked, e^(vuLanes - 1 - l).
    const double* laneWeights (float e) noexcept;

    double coefficientRate = 0.0;
    float coefficient = 0.0f;
    float decayCoefficient = -1.0f;
    int decayLength = -1;
    double decay = 1.0;
    float weightsCoefficient = -1.0f;
    double weights[vuLanes] = {};
};
} // namespace vostrel
