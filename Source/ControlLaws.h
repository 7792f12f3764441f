#pragma once

namespace vostrel
{
struct ProcessingValues;

/** The laws that turn stored settings into the values the processing derives from them (band
    weights, phase advances, lengths in samples). The editor's control handler and the state loader
    both go through them, so a saved state sounds the same whether the window was ever opened. */

/** The rate times convert at: the strip's rate, or 48 kHz before a host has set one. */
double lawRate (double sampleRate) noexcept;

/** trunc (x) as an int, held inside the int range; 0 for NaN and infinities. */
int toCount (double x) noexcept;

/** A time in milliseconds as a length in samples. */
double msToSamples (float ms, double rate) noexcept;

/** SUB LEVEL (0 all high part ... 100 all sub) as the two parts' weights, summing to 1. */
void subLevelWeights (double subLevel, float& high, float& sub) noexcept;

/** PHASE in degrees as the advance of the high part (positive) or the low part (negative) in samples
    at the crossover frequency; the other is 0. */
void phaseAdvances (double phase, float crossover, double rate, int& high, int& low) noexcept;

/** Every derived value but the balance weights (which keep their start value) and the envelope
    counters, from the stored settings at p.sampleRate: what opening the editor computes. */
void deriveValues (ProcessingValues& p) noexcept;
} // namespace vostrel
