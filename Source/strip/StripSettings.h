#pragma once

namespace vostrel
{
/** A plain copy of every processing value and derived value the audio thread reads, in the unit the
    processing uses, named as the values they copy. The processor takes one per block (and the
    per-sample reference one per sample); the strip reads nothing else of the settings. */
struct StripSettings
{
    // Input level, hum eraser, gate and expander.
    float INPUTLVL = 1.0f;
    bool INPUTMODE = false;
    int ERASER = 40;
    bool EPA = false;
    bool NOISEGATE = false, NG_LOG = true, NG_SC = false;
    float NG_THRESHOLD = 1.0f, EXP_THRESHOLD = 1.0f, EXP_RATIO = 1.0f;
    float lookAheadSamples = 0.0f;
    float gateAttackSamples = 1.0f, gateHoldSamples = 1.0f, gateReleaseSamples = 1.0f;
    float expAttackSamples = 1.0f, expHoldSamples = 1.0f, expReleaseSamples = 1.0f;

    // The linear stages: low-pass, four bands (gains as linear gain minus 1) and the crossover.
    bool LOWPASSIN = false;
    float LOWPASS = 12249.86f, LOWPASSQ = 0.41f;
    float HIGHF = 12249.86f, HIGHMIDF = 2249.97f, LOWMIDF = 489.99f, LOWF = 98.0f;
    float HG = 0.0f, HIGHMIDG = 0.0f, LOWMIDG = 0.0f, LG = 0.0f;
    float HIGHQ = 0.41f, HIGHMIDQ = 0.41f, LOWMIDQ = 0.41f, LOWQ = 0.41f;
    bool HIGHBELL = false, HIGHMIDBELL = true, LOWMIDBELL = true, LOWBELL = false;
    float CROSSOVER = 98.0f;
    bool BYPASS_CROSSOVER = false;
    float QFACTOR = 0.41f;
    int WINDOWS = 1;

    // Read-out, recombination and routing.
    float highBandGain = 0.5f, subBandGain = 0.5f;
    int highAdvance = 0, lowAdvance = 0, quarterPeriod = 0;
    bool INVERT = false;
    bool AUTO = true;

    // Compressor or limiter.
    bool OUTCOMPRESSOR = false, KNEE = false, COMP_SC = false;
    float THRESHOLD = 1.0f, RATIO = 1.0f, COMPMIX = 1.0f;
    float LIMTHRESHOLD = 1.0f, LIMRATIO = 1.0f, LIMMIX = 1.0f;
    float compAttackSamples = 0.0f, compReleaseSamples = 0.0f;
    int limAttackSamples = 0, limReleaseSamples = 0;

    // Output.
    float balanceGainLeft = 0.5f, balanceGainRight = 0.5f;
    float MASTER = 1.0f;
    bool MUTE = false, BYPASS = false;
};

/** The lowest corners and the longest look-ahead the settings can reach (the parameters' range ends). */
struct DesignBounds
{
    float crossover = 20.0f, highF = 2000.0f, highMidF = 1000.0f, lowMidF = 100.0f, lowF = 20.0f;
    float lowpassF = 200.0f;
    float longestLookAheadMs = 100.0f;
};

/** What the host's layout and the current block say about the channels. */
struct StripChannels
{
    int signals = 0;  // input channels carrying signal
    int outputs = 0;  // output channels the strip writes
    bool fill = false;
    bool inputLfe = false, outputLfe = false;
};
} // namespace vostrel
