#pragma once

#include "ZeroPages.h"

#include <vector>

namespace vostrel
{
/** One linear FIR stage of the chain as the block path sees it between two designs: its taps
    h[0 ... H] (folded: tap k applies at both sides of the centre), the root of its mix setting and,
    for an equaliser band, its gain (linear gain minus 1). */
struct FirStageShape
{
    enum class Kind
    {
        lowpass, // (1 - r) x[m] + r y
        band,    // G ((1 - r) x[m] + r y) + x[m]
        split    // high part as the low-pass form; the low part is x[m] minus it
    };

    Kind kind = Kind::lowpass;
    const float* h = nullptr;
    int H = 0; // 0: the stage copies its input without delay
    float root = 0.0f;
    float gain = 0.0f;
};

/** The chain of linear stages as one filter. The stages run one after the other, each delaying by
    its own H, so the whole chain is one symmetric filter of half-length sum(H) from the chain's
    input to the split's high part, and another to its low part. Computed in double precision, so
    the single filter matches the cascade up to single-precision rounding.

    prepare() allocates (message thread); merge() does not. */
class FirCascade
{
public:
    /** Room for chains up to this total half-length. */
    void prepare (int longestTotalH);
    int capacity() const noexcept { return room; }

    /** Multiply-adds merge() spends on these stages; the caller keeps it off the audio thread's
        budget when it is large. */
    static double mergeCost (const FirStageShape* stages, int count) noexcept;

    /** Merges the stages, the last of which is the split. Writes the folded taps of the high and the
        low filter (0 ... total H) and returns total H, or -1 when the chain exceeds the room. */
    int merge (const FirStageShape* stages, int count, float* highHalf, float* lowHalf) noexcept;

    /** Share of a filter's summed tap magnitudes that its dropped outermost taps may carry: their
        whole contribution to any output stays far below single-precision rounding of it. */
    static constexpr double negligibleShare = 1.0e-8;

    /** The half-length to which the filters with folded taps halves[f][0 ... T] can be cut (at least
        1): every filter drops only taps whose share is negligible. */
    static int trimmedHalfLength (const float* const* halves, int count, int T) noexcept;

    /** The stretch [first, end) of taps g[0 ... L - 1] worth applying: the taps dropped at either end
        carry a negligible share together. */
    static void trimmedEnds (const float* g, int L, int& first, int& end) noexcept;

private:
    ZeroPages<double> prefix, next, kernel;
    int room = 0;
};
} // namespace vostrel
