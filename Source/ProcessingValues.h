#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace vostrel
{
/** Every control's processing value, in the unit the processing uses, named by the identifier it is
    saved under, with the values derived from them and the shell settings the saved document keeps.
    Only the editor's control handler and the state loader write them; the audio thread reads them
    through a copy per run (StripSettings). Plain members are read without synchronisation; the
    others cross threads as atomics. */
struct ProcessingValues
{
    float INPUTLVL = 1.0f;
    std::atomic<bool> INPUTMODE {false};
    std::atomic<int> ERASER {40};
    std::atomic<bool> EPA {false};
    std::atomic<bool> NOISEGATE {false}, NG_LOG {true}, NG_SC {false};
    std::atomic<float> NG_THRESHOLD {1.0f}, EXP_THRESHOLD {1.0f};
    std::atomic<float> EXP_RATIO {1.0f};
    bool LOWPASSIN = false;
    float LOWPASS = 12249.86f, LOWPASSQ = 0.41f;
    std::atomic<float> HIGHF {12249.86f}, HIGHMIDF {2249.97f}, LOWMIDF {489.99f}, LOWF {98.0f};
    std::atomic<float> HG {0.0f}, HIGHMIDG {0.0f}, LOWMIDG {0.0f}, LG {0.0f}; // linear gain minus 1
    std::atomic<float> HIGHQ {0.41f}, HIGHMIDQ {0.41f}, LOWMIDQ {0.41f}, LOWQ {0.41f};
    bool HIGHBELL = false, HIGHMIDBELL = true, LOWMIDBELL = true, LOWBELL = false;
    float CROSSOVER = 98.0f;
    std::atomic<bool> BYPASS_CROSSOVER {false};
    float QFACTOR = 0.41f;
    int WINDOWS = 1;
    float PHASE = 0.0f, SUBLVL = 50.0f;
    std::atomic<bool> INVERT {false};
    std::atomic<bool> AUTO {true};
    std::atomic<bool> OUTCOMPRESSOR {false}, KNEE {false}, COMP_SC {false};
    std::atomic<float> THRESHOLD {1.0f}, RATIO {1.0f}, COMPMIX {1.0f};
    std::atomic<float> LIMTHRESHOLD {1.0f}, LIMRATIO {1.0f}, LIMMIX {1.0f};
    std::atomic<float> BALANCE {50.0f};
    std::atomic<float> MASTER {1.0f};
    std::atomic<bool> MUTE {false};
    bool BYPASS = false;

    // Times in milliseconds; they reach the processing through the derived sample counts.
    std::atomic<float> NG_ATTACK {1.0f}, NG_HOLD {0.0f}, NG_RELEASE {212.0f}, NG_LOOK_AHEAD {1.0f};
    std::atomic<float> EXP_ATTACK {1.0f}, EXP_HOLD {0.0f}, EXP_RELEASE {212.0f};
    std::atomic<float> ATTACK {0.053f}, RELEASE {0.212f}, LIMATTACK {1.0f}, limRelease {1.0f};

    // Stored, shown and saved; no processing reads them.
    std::atomic<float> NG_RANGE {1.0f}, NG_RATIO {1.0f}, EXP_RANGE {1.0f}, EXP_LOOK_AHEAD {1.0f};
    std::atomic<bool> LIMITER {false}, EQBYPASS {false}, MIDEQBYPASS {false};

    //==============================================================================
    // Derived values, recomputed by the control handler from the settings above.
    std::atomic<float> highBandGain {0.5f}, subBandGain {0.5f};
    std::atomic<float> balanceGainLeft {0.5f}, balanceGainRight {0.5f};
    int highAdvance = 0, lowAdvance = 0;
    int quarterPeriod = 0;
    std::atomic<float> lookAheadSamples {0.0f};
    std::atomic<float> gateAttackSamples {1.0f}, gateHoldSamples {1.0f}, gateReleaseSamples {1.0f};
    std::atomic<float> expAttackSamples {1.0f}, expHoldSamples {1.0f}, expReleaseSamples {1.0f};
    std::atomic<float> compAttackSamples {0.0f}, compReleaseSamples {0.0f};
    std::atomic<int> limAttackSamples {0}, limReleaseSamples {0};

    /** Writers set it to 2; the next block start designs the filters and subtracts 2. */
    int firDesignRequest = 2;

    //==============================================================================
    // Shell settings the saved document keeps.
    int style = 4;
    juce::String channelName {JucePlugin_ManufacturerWebsite};
    double sampleRate = 0.0;
    std::atomic<bool> FILL {true}; // each block sets it: AUTO on and two signal channels
};
} // namespace vostrel
