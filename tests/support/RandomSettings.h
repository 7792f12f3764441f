/*
 * Draws a random value for every processor setting, then fills in the values derived from them, in
 * the order that needs them. Band gains come from SUBLVL and balance gains from a random balance.
 * Phase advances and quarterPeriod come from PHASE and CROSSOVER, and the envelope times are
 * converted from milliseconds to samples.
 */
#pragma once

#include "Parameters.h"
#include "PluginProcessor.h"

#include <cmath>

/** Random settings across every range, with the derived values a panel would compute from them. */
inline void randomise (VostrelAudioProcessor& p, juce::Random& r, double rate)
{
    // Uniform in [start, end), since nextFloat lies in [0, 1).
    auto in = [&] (const FloatRange& range) { return range.start + r.nextFloat() * (range.end - range.start); };
    auto freq = [&] (const FloatRange& range) { return positionToFrequency (in (range), range); };
    // One draw in four gives exactly 0, so bands also land on the zero offset rather than only
    // near it.
    auto gainMinusOne = [&] { return r.nextInt (4) == 0 ? 0.0f : in (LOWLVL_RANGE) - 1.0f; };

    p.INPUTLVL = in (INPUTLVL_RANGE);
    p.INPUTMODE = r.nextBool();
    p.humLocked = false;
    // Only 40, 50 or 60.
    p.ERASER = 40 + 10 * r.nextInt (3);
    p.EPA = r.nextBool();
    p.NOISEGATE = r.nextBool();
    p.NG_LOG = r.nextBool();
    p.NG_SC = r.nextBool();
    p.NG_THRESHOLD = in (NG_THRESHOLD_RANGE);
    p.EXP_THRESHOLD = in (NG_THRESHOLD_RANGE);
    p.EXP_RATIO = in (NG_RATIO_RANGE);
    p.LOWPASSIN = r.nextBool();
    p.LOWPASS = freq (LOWPASS_RANGE);
    p.LOWPASSQ = in (LOWPASSQ_RANGE);
    p.HIGHF = freq (HIGHF_RANGE);
    p.HIGHMIDF = freq (HIGHMIDF_RANGE);
    p.LOWMIDF = freq (LOWMIDF_RANGE);
    p.LOWF = freq (LOWF_RANGE);
    p.HG = gainMinusOne();
    p.HIGHMIDG = gainMinusOne();
    p.LOWMIDG = gainMinusOne();
    p.LG = gainMinusOne();
    p.HIGHQ = in (HIGHQ_RANGE);
    p.HIGHMIDQ = in (HIGHMIDQ_RANGE);
    p.LOWMIDQ = in (LOWMIDQ_RANGE);
    p.LOWQ = in (LOWQ_RANGE);
    p.HIGHBELL = r.nextBool();
    p.HIGHMIDBELL = r.nextBool();
    p.LOWMIDBELL = r.nextBool();
    p.LOWBELL = r.nextBool();
    p.CROSSOVER = freq (CROSSOVER_RANGE);
    p.BYPASS_CROSSOVER = r.nextBool();
    p.QFACTOR = in (QFACTOR_RANGE);
    p.WINDOWS = 1 + r.nextInt (25);
    p.PHASE = in (PHASE_RANGE);
    p.SUBLVL = in (SUBLVL_RANGE);
    p.INVERT = r.nextBool();
    p.AUTO = r.nextBool();
    p.OUTCOMPRESSOR = r.nextBool();
    p.KNEE = r.nextBool();
    p.COMP_SC = r.nextBool();
    p.THRESHOLD = in (THRESHOLD_RANGE);
    p.RATIO = in (RATIO_RANGE);
    p.COMPMIX = in (COMPMIX_RANGE);
    p.LIMTHRESHOLD = in (THRESHOLD_RANGE);
    p.LIMRATIO = in (RATIO_RANGE);
    p.LIMMIX = in (COMPMIX_RANGE);
    p.MASTER = in (MASTER_RANGE);

    // Derived values, as the panel computes them.
    const float s = p.SUBLVL / 100.0f, h = (100.0f - p.SUBLVL) / 100.0f;
    // h + s is 1 for any SUBLVL, so SUBLVL 30 gives 0.7 and 0.3.
    p.highBandGain = h / (h + s);
    p.subBandGain = s / (h + s);
    const float b = in (BALANCE_RANGE);
    // b = 50 makes both sqrt(0.1) and both gains 1; b = 100 would make left 0 and right 1, giving
    // gains 0 and 2. The two gains always sum to 2.
    float left = std::sqrt (0.0125f * std::pow (81.0f, (100.0f - b) / 100.0f) - 0.0125f);
    float right = std::sqrt (0.0125f * std::pow (81.0f, b / 100.0f) - 0.0125f);
    p.balanceGainLeft = left * 2.0f / (left + right);
    p.balanceGainRight = right * 2.0f / (left + right);
    // Truncated toward zero: PHASE 90 at 48 kHz with CROSSOVER 100 gives 120 samples; a negative
    // PHASE gives a negative count, stored in lowAdvance.
    const int advance = (int) (p.PHASE / 360.0f * (float) rate / p.CROSSOVER);
    p.highAdvance = p.PHASE > 0.0f ? advance : 0;
    p.lowAdvance = p.PHASE < 0.0f ? advance : 0;
    p.quarterPeriod = VostrelAudioProcessor::computeQuarterPeriod (rate, p.CROSSOVER);
    // Millisecond ranges to samples: 10 ms at 48 kHz is 480.
    auto samples = [&] (const FloatRange& range) { return in (range) / 1000.0f * (float) rate; };
    p.lookAheadSamples = samples (NG_LOOK_AHEAD_RANGE);
    p.gateAttackSamples = samples (NG_ATTACK_RANGE);
    p.gateHoldSamples = samples (NG_HOLD_RANGE);
    p.gateReleaseSamples = samples (NG_RELEASE_RANGE);
    p.expAttackSamples = samples (NG_ATTACK_RANGE);
    p.expHoldSamples = samples (NG_HOLD_RANGE);
    p.expReleaseSamples = samples (NG_RELEASE_RANGE);
    p.compAttackSamples = samples (ATTACK_RANGE);
    p.compReleaseSamples = samples (RELEASE_RANGE);
    // The limiter's times are truncated to whole samples.
    p.limAttackSamples = (int) samples (ATTACK_RANGE);
    p.limReleaseSamples = (int) samples (RELEASE_RANGE);
    p.firDesignRequest = 2;
}
