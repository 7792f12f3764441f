#pragma once

#include "ChannelRing.h"
#include "ZeroPages.h"

#include <atomic>
#include <cstdint>
#include <limits>

/** Per-channel envelope counters of the compressor or the limiter. Atomic because the editor rescales
    them from the message thread when a time setting changes, while the audio thread steps them. */
struct ChannelCounters
{
    ChannelCounters() noexcept { restart(); }

    /** Channel 0 one step into both ramps, the others at rest: the state a new strip starts in. */
    void restart() noexcept
    {
        for (int c = 0; c < ChannelRing::numChannels; ++c)
            slot[c].store (c == 0 ? 1 : 0);
    }

    std::atomic<int>& operator[] (int c) noexcept { return slot[c]; }
    const std::atomic<int>& operator[] (int c) const noexcept { return slot[c]; }

    std::atomic<int> slot[ChannelRing::numChannels];
};

/** One channel's view of a dynamics processor's state. */
struct EnvelopeState
{
    float& last;               // previous detector sample at or above the threshold
    std::atomic<int>& attack;  // attack counter
    std::atomic<int>& release; // release counter
};

/** Compressor settings as the processing uses them; lengths in samples. */
struct CompressorSettings
{
    float threshold = 1.0f; // linear amplitude
    float ratio = 1.0f;     // 1 to 100
    float mix = 1.0f;       // 0 dry to 1 processed
    float attack = 0.0f;
    float release = 0.0f;
};

/** Limiter settings as the processing uses them; lengths in whole samples. */
struct LimiterSettings
{
    float threshold = 1.0f;
    float ratio = 1.0f;
    float mix = 1.0f;
    int attack = 0;
    int release = 0;
};

/** Which of the two runs and on what it listens. */
struct DynamicsSettings
{
    bool knee = false;      // compressor (on) or limiter (off)
    bool sidechain = false; // detector from the side-chain instead of the signal
    CompressorSettings comp;
    LimiterSettings lim;
};

/** Output compressor (KNEE on) and limiter (KNEE off). Both act only on samples whose detector is
    above the threshold; an attack counter ramps the transfer in while the detector's magnitude rises
    or holds, a release counter ramps it out while it falls.

    Under fixed lengths and ratio everything a step derives from its counter (the fraction, the
    compressor's slope or the limiter's divisor, the other counter's new value) depends on the
    counter alone, so the object remembers it per counter value: a sample whose counter was seen
    before costs a table read instead of an exp, a pow and a division, with exactly the values they
    gave. It is owned by the processor and used on the audio thread only. */
class Dynamics
{
public:
    /** Allocates the transition tables (in pages that cost memory only once a run has used them). */
    Dynamics();

    /** Runs the active processor on one sample; the detector is the sample itself or, with the
        side-chain on, sideSample (the side-chain sample aligned with the channel's delay). */
    void process (const DynamicsSettings& s, float& sample, float sideSample, const EnvelopeState& comp,
                  const EnvelopeState& lim) noexcept;

    /** process() for n consecutive samples x[0 ... n - 1]; with the side-chain on, the detector reads
        side[] from `position` on, moving on one ring position per sample.

        The counters are read once at the start and written once at the end. The write replaces only
        a value this run read: when the editor has rescaled a counter in the meantime, its value
        stands, and the samples after the rescale count on as they would have before it (with the
        lengths the run was given, which the rescale's new length does not reach before the next
        run either). */
    void processRun (const DynamicsSettings& s, float* x, int n, const float* side, int position, int ringSize,
                     const EnvelopeState& comp, const EnvelopeState& lim) noexcept;

    /** Compressor on sample x with detector d; returns the new sample and steps the envelope. */
    float compress (float x, float d, const EnvelopeState& state, const CompressorSettings& s) noexcept;

    /** Limiter on sample x with detector d; returns the new sample and steps the envelope. */
    float limit (float x, float d, const EnvelopeState& state, const LimiterSettings& s) noexcept;

    /** n / length in single precision, computed without a division (see Reciprocal). */
    struct Reciprocal
    {
        /** Correctly rounded float quotient n / v for v > 0. The double reciprocal has error below
            2^-53 and so has the double product, while a quotient of two floats that is not exactly a
            float lies at least about 2^-50 (relative) away from the halfway point between two floats;
            so the rounding to float lands on the same value as a float division would. */
        float quotient (float n, float v) noexcept
        {
            if (v != of)
            {
                of = v;
                inverse = 1.0 / (double) v;
            }
            return (float) ((double) n * inverse);
        }

        float of = 0.0f;
        double inverse = std::numeric_limits<double>::infinity();
    };

    /** What one counter value gives under the current settings. */
    struct Step
    {
        std::int32_t counter = 0;
        std::uint32_t stamp = 0; // the settings it was worked out under; 0 for none
        float factor = 0.0f;     // compressor: the slope exp(-f)^(1 / (101 - R)); limiter: (R - 1) f + 1
    };

    /** Entries per phase; a counter uses the entry at its value modulo this, so longer lengths
        share entries and merely miss more often. The counters turn with the detector's slope, within
        a waveform's half period, so a few hundred values per phase are in use at a time (48 KiB of
        steps and 16 KiB of the other counters' values, where a span of 4096 measured no faster
        even with a 24000-sample release). */
    static constexpr int stepSpan = 2048;

    /** Where one step leads from a state a step has left, and what it gives. After an attack step
        the attack counter holds the state and the release counter is worked out from it, after a
        release step the other way round; so a state is one counter and its phase, coded as
        2 x counter (+ 1 after a release). A run steps from code to code through one table read per
        sample, the phase choosing the table by arithmetic instead of a branch. The tables are
        kept apart (key, next code, factor) so that the read which leads on is a plain indexed load.

        Transition entries per phase: a code uses the entry at its value modulo this. */
    static constexpr int transitionSpan = 2 * stepSpan;

private:
    struct Envelope;

    /** Starts a new set of steps when the settings they depend on differ from the last ones. */
    void useSettings (const CompressorSettings& s) noexcept;
    void useSettings (const LimiterSettings& s) noexcept;
    void useKey (std::uint32_t knee, std::uint32_t attack, std::uint32_t release, std::uint32_t ratio) noexcept;

    /** Works out the step for counter n of the attack (or release) phase and remembers it. */
    const Step& fill (bool attacking, int n, const CompressorSettings& s) noexcept;
    const Step& fill (bool attacking, int n, const LimiterSettings& s) noexcept;

    template <bool knee, typename Settings>
    float stepSample (float x, float d, Envelope& e, const Settings& s) noexcept;
    /** stepSample on one channel's shared state: its counters loaded and stored around the step. */
    template <bool knee, typename Settings>
    float stepState (float x, float d, const EnvelopeState& state, const Settings& s) noexcept;

    template <bool knee, typename Settings>
    void run (const Settings& s, float* x, int n, const float* side, int position, int ringSize,
              const EnvelopeState& state) noexcept;

    /** The step for counter n of a phase, worked out when it is not remembered. */
    template <typename Settings>
    const Step& stepFor (bool attacking, int n, const Settings& s) noexcept;
    /** The other counter's value in the state a step of this phase to counter n leaves. */
    template <typename Settings>
    int otherAfter (bool attacking, int n, const Settings& s) noexcept;
    /** Works out the entry for a step of this phase (0 attack, 1 release) from the state with this
        code. */
    template <typename Settings>
    void fillTransition (int phase, std::uint32_t code, const Settings& s) noexcept;

    float attackFraction (int counter, float length, Reciprocal& r) noexcept;
    float releaseFraction (int counter, float length, Reciprocal& r) noexcept;

    Reciprocal attackReciprocal, releaseReciprocal;
    float slopeExponent = 0.01f; // 1 / (100 - ratio + 1) of the compressor's current ratio
    int attackBound = 0;         // the attack counter steps up while below this

    Step steps[2][stepSpan]; // [0]: attack counters, [1]: release counters
    // The other counter's new value with each step, trunc(other length x f), kept apart: from one
    // sample's counters to the next the way runs through these reads alone, and 16 KiB of them stay
    // in the first-level cache where the whole steps would not.
    std::int32_t others[2][stepSpan] {};
    // Per phase (rows of transitionSpan: attack steps, then release steps) and code modulo
    // transitionSpan: the settings' stamp (high half) and code the entry leads from, the code it
    // leads to, and the factor of the step (see Step). A key of 0 is no entry (stamps start at 1).
    struct Target
    {
        std::uint32_t slot; // code modulo transitionSpan: where the next read goes without a mask
        std::uint32_t code;
    };
    vostrel::ZeroPages<std::uint64_t> transitionKeys;
    vostrel::ZeroPages<Target> transitionTo;
    vostrel::ZeroPages<float> transitionFactor;
    std::uint32_t stamp = 0;
    std::uint32_t key[4] {}; // knee, attack, release and ratio (as bits) the stamp stands for
};
