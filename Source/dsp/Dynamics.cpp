#include "Dynamics.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace
{
// The counters are the audio thread's own between the editor's rare rescales: relaxed loads and
// stores cost what plain ints cost, where sequentially consistent ones would cost a bus lock each.
constexpr auto relaxed = std::memory_order_relaxed;

/** trunc() of a counter value; NaN (0 x inf when a length is infinite) gives 0, and huge values are
    held below the int range instead of overflowing the conversion. */
int toCounter (float v) noexcept
{
    if (! (v > 0.0f))
        return 0;
    return v < 2.0e9f ? (int) v : 2000000000;
}

/** The first counter value n whose float (float) n is not below length: the attack counter steps
    while (float) n < length, and comparing ints instead keeps the conversion out of the loop. */
int countBelow (float length) noexcept
{
    if (! (length > -2147483648.0f))
        return std::numeric_limits<int>::min(); // NaN, or below every counter
    if (length > 2147483648.0f)
        return std::numeric_limits<int>::max(); // above every counter (stepping past the range would overflow)
    auto n = (long long) std::ceil ((double) length); // (float) n >= length: the rounding keeps the order
    // Past 2^24 a few counters below n round up to length or beyond.
    while ((float) (n - 1) >= length)
        --n;
    return n > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : (int) n;
}

std::uint32_t bitsOf (float v) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &v, sizeof bits);
    return bits;
}

/** v unchanged, but opaque to the optimiser, which would otherwise turn selects on it back into a
    branch (duplicating the code after it for each value). */
template <typename T>
T opaque (T v) noexcept
{
#if defined(__GNUC__)
    asm ("" : "+r"(v));
#endif
    return v;
}

} // namespace

/** One channel's envelope while a step or a run works on it. */
struct Dynamics::Envelope
{
    float last;
    int attack, release;
};

Dynamics::Dynamics()
    : transitionKeys (2 * transitionSpan), transitionTo (2 * transitionSpan), transitionFactor (2 * transitionSpan)
{
}

void Dynamics::useKey (std::uint32_t knee, std::uint32_t attack, std::uint32_t release, std::uint32_t ratio) noexcept
{
    if (stamp != 0 && key[0] == knee && key[1] == attack && key[2] == release && key[3] == ratio)
        return;
    key[0] = knee;
    key[1] = attack;
    key[2] = release;
    key[3] = ratio;
    if (++stamp == 0)
    {
        // Once in 2^32 changes: forget every step rather than take an old one for new.
        for (auto& phase : steps)
            for (auto& e : phase)
                e.stamp = 0;
        transitionKeys.clear();
        stamp = 1;
    }
}

void Dynamics::useSettings (const CompressorSettings& s) noexcept
{
    const std::uint32_t last = stamp;
    useKey (1, bitsOf (s.attack), bitsOf (s.release), bitsOf (s.ratio));
    if (stamp != last)
    {
        slopeExponent = 1.0f / (100.0f - s.ratio + 1.0f);
        attackBound = countBelow (s.attack);
    }
}

void Dynamics::useSettings (const LimiterSettings& s) noexcept
{
    useKey (0, (std::uint32_t) s.attack, (std::uint32_t) s.release, bitsOf (s.ratio));
    attackBound = s.attack;
}

float Dynamics::attackFraction (int counter, float length, Reciprocal& r) noexcept
{
    // A length of 0 (before the editor has set one) is an instant attack: full effect at once.
    if (! (length > 0.0f))
        return 1.0f;
    return r.quotient ((float) counter, length);
}

float Dynamics::releaseFraction (int counter, float length, Reciprocal& r) noexcept
{
    // A length of 0 is an instant release: straight back to unity.
    if (! (length > 0.0f))
        return 0.0f;
    return r.quotient ((float) counter, length);
}

const Dynamics::Step& Dynamics::fill (bool attacking, int n, const CompressorSettings& s) noexcept
{
    const std::uint32_t slot = (std::uint32_t) n & (stepSpan - 1);
    Step& e = steps[attacking ? 0 : 1][slot];
    const float f = attacking ? attackFraction (n, s.attack, attackReciprocal)
                              : releaseFraction (n, s.release, releaseReciprocal);
    e.counter = n;
    e.stamp = stamp;
    e.factor = std::pow (std::exp (-f), slopeExponent);
    others[attacking ? 0 : 1][slot] = toCounter ((attacking ? s.release : s.attack) * f);
    return e;
}

const Dynamics::Step& Dynamics::fill (bool attacking, int n, const LimiterSettings& s) noexcept
{
    const std::uint32_t slot = (std::uint32_t) n & (stepSpan - 1);
    Step& e = steps[attacking ? 0 : 1][slot];
    const float attackLength = (float) s.attack, releaseLength = (float) s.release;
    const float f = attacking ? attackFraction (n, attackLength, attackReciprocal)
                              : releaseFraction (n, releaseLength, releaseReciprocal);
    e.counter = n;
    e.stamp = stamp;
    e.factor = (s.ratio - 1.0f) * f + 1.0f;
    others[attacking ? 0 : 1][slot] = toCounter ((attacking ? releaseLength : attackLength) * f);
    return e;
}

template <typename Settings>
const Dynamics::Step& Dynamics::stepFor (bool attacking, int n, const Settings& s) noexcept
{
    const Step& e = steps[attacking ? 0 : 1][(std::uint32_t) n & (stepSpan - 1)];
    return e.counter == n && e.stamp == stamp ? e : fill (attacking, n, s);
}

template <typename Settings>
int Dynamics::otherAfter (bool attacking, int n, const Settings& s) noexcept
{
    stepFor (attacking, n, s);
    return others[attacking ? 0 : 1][(std::uint32_t) n & (stepSpan - 1)];
}

template <typename Settings>
void Dynamics::fillTransition (int phase, std::uint32_t code, const Settings& s) noexcept
{
    const int counter = (int) (code >> 1);
    const bool afterRelease = (code & 1) != 0;
    const bool attacking = phase == 0;
    int n;
    if (attacking)
    {
        const int a = afterRelease ? otherAfter (false, counter, s) : counter;
        n = a + (a < attackBound ? 1 : 0);
    }
    else
    {
        const int r = afterRelease ? counter : otherAfter (true, counter, s);
        n = r - (r > 0 ? 1 : 0);
    }
    const std::uint32_t slot = code & (transitionSpan - 1);
    const std::size_t entry = (std::size_t) phase * transitionSpan + slot;
    transitionKeys[entry] = ((std::uint64_t) stamp << 32) | code;
    const std::uint32_t to = ((std::uint32_t) n << 1) | (attacking ? 0u : 1u);
    transitionTo[entry] = {to & (transitionSpan - 1), to};
    transitionFactor[entry] = stepFor (attacking, n, s).factor;
}

/** The transfer of sample x under a step's factor where `act`, x unchanged elsewhere.

    The shaped magnitude is blended with the dry sample by mix, keeping the sign of x: multiplying
    it back onto sign(x) instead of scaling x by magnitude / |x| saves a division. A silent sample
    (reachable when the side-chain is loud) stays silent: magnitude / |x| has no value there. All of
    it is worked out and the choice made on the bits, so that a loop of these vectorises. */
template <bool knee, typename Settings>
inline float shapeWhere (bool act, float x, float factor, const Settings& s) noexcept
{
    const float excess = std::abs (x) - s.threshold;
    float magnitude;
    if constexpr (knee)
        magnitude = s.threshold + factor * excess;
    else
        magnitude = s.threshold + excess / factor;
    const float shaped = std::copysign (magnitude * s.mix, x) + (1.0f - s.mix) * x;
    const std::uint32_t take = 0u - (std::uint32_t) (act & (x != 0.0f));
    const std::uint32_t v = (bitsOf (shaped) & take) | (bitsOf (x) & ~take);
    float y;
    std::memcpy (&y, &v, sizeof y);
    return y;
}

/** One sample whose detector passes the threshold. The phase's own counter steps (up to the
    attack length, down to 0), and the other one takes the value remembered with the step.

    The phase follows the signal sample by sample, so it is chosen with masks rather than a branch
    that noise would mispredict half the time; and the steps of both phases are read before the
    choice, so that from one sample's counters to the next the way is a compare, a table read and a
    mask (the loop runs as fast as that chain). */
template <bool knee, typename Settings>
inline float Dynamics::stepSample (float x, float d, Envelope& e, const Settings& s) noexcept
{
    const float level = std::abs (d);
    const float lastLevel = std::abs (e.last);
    if (std::isunordered (level, lastLevel))
        return x; // a NaN detector neither rises nor falls
    const int attacking = opaque (level >= lastLevel ? 1 : 0); // otherwise it falls
    const int phase = -attacking;

    e.last = d;
    const int rising = e.attack + (e.attack < attackBound ? 1 : 0);
    const int falling = e.release - (e.release > 0 ? 1 : 0);
    const std::uint32_t riseSlot = (std::uint32_t) rising & (stepSpan - 1);
    const std::uint32_t fallSlot = (std::uint32_t) falling & (stepSpan - 1);
    const Step* rise = &steps[0][riseSlot];
    const Step* fall = &steps[1][fallSlot];
    const int n = (rising & phase) | (falling & ~phase);
    const Step* st = attacking != 0 ? rise : fall;
    if (st->counter != n || st->stamp != stamp)
        st = &fill (attacking != 0, n, s);
    e.attack = (rising & phase) | (others[1][fallSlot] & ~phase);
    e.release = (others[0][riseSlot] & phase) | (falling & ~phase);

    return shapeWhere<knee> (true, x, st->factor, s);
}

template <bool knee, typename Settings>
float Dynamics::stepState (float x, float d, const EnvelopeState& state, const Settings& s) noexcept
{
    useSettings (s);
    Envelope e {state.last, state.attack.load (relaxed), state.release.load (relaxed)};
    const float y = stepSample<knee> (x, d, e, s);
    state.last = e.last;
    state.attack.store (e.attack, relaxed);
    state.release.store (e.release, relaxed);
    return y;
}

float Dynamics::compress (float x, float d, const EnvelopeState& state, const CompressorSettings& s) noexcept
{
    // A detector at the threshold compresses; the limiter acts only above it.
    return std::abs (d) < s.threshold ? x : stepState<true> (x, d, state, s);
}

float Dynamics::limit (float x, float d, const EnvelopeState& state, const LimiterSettings& s) noexcept
{
    return std::abs (d) <= s.threshold ? x : stepState<false> (x, d, state, s);
}

template <bool knee, typename Settings>
void Dynamics::run (const Settings& settings, float* x, int n, const float* side, int position, int ringSize,
                    const EnvelopeState& state) noexcept
{
    useSettings (settings);
    const Settings s = settings; // a copy the writes to x[] cannot alias
    const int attackBefore = state.attack.load (relaxed), releaseBefore = state.release.load (relaxed);
    Envelope e {state.last, attackBefore, releaseBefore};
    const auto passes = [t = s.threshold] (float d) { return (knee ? std::abs (d) >= t : std::abs (d) > t) ? 1 : 0; };

    // In pieces: first the samples that pass the threshold are listed, with their detectors, in a
    // loop without branches; then the step runs over the list. A signal near the threshold crosses
    // it at random, and a branch on it would be mispredicted at each crossing.
    //
    // Once a step has left the envelope in a coded state (see transitionSpan), the list is stepped in
    // three passes: each sample's phase from the detectors alone, then the codes one table read
    // apart, then the transfer with the factors they gave. Counters rescaled to negative values or
    // a NaN last detector keep the step from the counters for the whole run.
    const bool codable = e.attack >= 0 && e.release >= 0 && ! std::isnan (e.last);
    bool coded = false;
    std::uint32_t code = 0;
    const std::uint64_t now = (std::uint64_t) stamp << 32;
    const std::uint64_t* const keyTable = transitionKeys.data();
    const Target* const toTable = transitionTo.data();
    const float* const factorTable = transitionFactor.data();

    constexpr int piece = 256;
    int at[piece];
    float detector[piece];
    int falls[piece];
    float sideAt[piece];   // the side-chain detector of each sample of the piece
    float factorAt[piece]; // the factor of each sample's step; 1 where none
    for (int start = 0; start < n; start += piece)
    {
        const int m = std::min (piece, n - start);
        float* y = x + start;
        int count = 0;
        if (side != nullptr)
        {
            for (int k = 0; k < m; ++k)
            {
                const float d = side[position];
                position = position + 1 >= ringSize ? 0 : position + 1;
                sideAt[k] = d;
                at[count] = k;
                detector[count] = d;
                count += passes (d);
            }
        }
        else
        {
            // A piece wholly below the threshold (silence, the quiet parts) is passed over after
            // a test that the compiler vectorises.
            int any = 0;
            for (int k = 0; k < m; ++k)
                any |= passes (y[k]);
            if (any == 0)
                continue;
            for (int k = 0; k < m; ++k)
            {
                at[count] = k;
                detector[count] = y[k];
                count += passes (y[k]);
            }
        }
        if (! codable)
        {
            for (int j = 0; j < count; ++j)
                y[at[j]] = stepSample<knee> (y[at[j]], detector[j], e, s);
            continue;
        }
        if (count == 0)
            continue;
        std::fill_n (factorAt, m, 1.0f);
        int first = 0;
        if (! coded)
        {
            // The first step from the counters as they were leaves a coded state; its factor is
            // the one the step took.
            const bool attacking = std::abs (detector[0]) >= std::abs (e.last);
            stepSample<knee> (y[at[0]], detector[0], e, s);
            const int counter = attacking ? e.attack : e.release;
            code = attacking ? (std::uint32_t) counter << 1 : ((std::uint32_t) counter << 1) | 1u;
            factorAt[at[0]] = stepFor (attacking, counter, s).factor;
            coded = true;
            first = 1;
        }
        if (first < count)
            falls[first] = std::abs (detector[first]) >= std::abs (e.last) ? 0 : 1;
        for (int j = first + 1; j < count; ++j)
            falls[j] = std::abs (detector[j]) >= std::abs (detector[j - 1]) ? 0 : 1;
        std::uint32_t slot = code & (transitionSpan - 1);
        for (int j = first; j < count; ++j)
        {
            const int phase = falls[j];
            // The row is chosen from the phase alone, off the way from one slot to the next, which
            // then is one indexed read (left to itself the compiler adds the row in on that way).
            const std::size_t rowStart = (std::size_t) phase * transitionSpan;
            const Target* row = opaque (toTable + rowStart);
            Target next = row[slot];
            float f = factorTable[rowStart + slot];
            if (keyTable[rowStart + slot] != (now | code))
            {
                fillTransition (phase, code, s);
                next = row[slot];
                f = factorTable[rowStart + slot];
            }
            code = next.code;
            slot = next.slot;
            factorAt[at[j]] = f;
        }
        // The transfer over the whole piece in vectors, keeping the samples that do not pass.
        const float* d = side != nullptr ? sideAt : y;
        for (int k = 0; k < m; ++k)
            y[k] = shapeWhere<knee> (passes (d[k]) != 0, y[k], factorAt[k], s);
        e.last = detector[count - 1];
    }
    if (coded)
    {
        const int counter = (int) (code >> 1);
        if ((code & 1) != 0)
        {
            e.release = counter;
            e.attack = otherAfter (false, counter, s);
        }
        else
        {
            e.attack = counter;
            e.release = otherAfter (true, counter, s);
        }
    }
    state.last = e.last;
    // Only over the values read above: an editor's rescale in the meantime wins.
    int expected = attackBefore;
    if (e.attack != attackBefore)
        state.attack.compare_exchange_strong (expected, e.attack, relaxed);
    expected = releaseBefore;
    if (e.release != releaseBefore)
        state.release.compare_exchange_strong (expected, e.release, relaxed);
}

void Dynamics::process (const DynamicsSettings& s, float& sample, float sideSample, const EnvelopeState& comp,
                        const EnvelopeState& lim) noexcept
{
    const float detector = s.sidechain ? sideSample : sample;
    const float level = std::abs (detector);

    // The quiet case returns before anything else; compress() and limit() repeat the test for their
    // own callers.
    if (s.knee)
    {
        if (level < s.comp.threshold)
            return;
        sample = compress (sample, detector, comp, s.comp);
    }
    else
    {
        if (level <= s.lim.threshold)
            return;
        sample = limit (sample, detector, lim, s.lim);
    }
}

void Dynamics::processRun (const DynamicsSettings& s, float* x, int n, const float* side, int position, int ringSize,
                           const EnvelopeState& comp, const EnvelopeState& lim) noexcept
{
    if (n <= 0)
        return;
    if (! s.sidechain)
        side = nullptr;
    if (s.knee)
        run<true> (s.comp, x, n, side, position, ringSize, comp);
    else
        run<false> (s.lim, x, n, side, position, ringSize, lim);
}
