#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Ranges of every control, shared by the parameters, the editor's controls and the state loader.
// All float ranges are linear; the interval is the snapping grid.
using FloatRange = juce::NormalisableRange<float>;
using IntRange = juce::NormalisableRange<int>;
using BoolRange = juce::NormalisableRange<bool>;

extern const FloatRange INPUTLVL_RANGE;
extern const FloatRange CROSSOVER_RANGE;
extern const FloatRange PHASE_RANGE;
extern const FloatRange SUBLVL_RANGE;
extern const FloatRange QFACTOR_RANGE;
extern const IntRange WINDOWS_RANGE;
extern const IntRange ERASER_FREQUENCY_RANGE;
extern const FloatRange LOWF_RANGE;
extern const FloatRange LOWMIDF_RANGE;
extern const FloatRange HIGHMIDF_RANGE;
extern const FloatRange HIGHF_RANGE;
extern const FloatRange LOWQ_RANGE;
extern const FloatRange LOWMIDQ_RANGE;
extern const FloatRange HIGHMIDQ_RANGE;
extern const FloatRange HIGHQ_RANGE;
extern const FloatRange LOWPASSQ_RANGE;
extern const FloatRange LOWLVL_RANGE;
extern const FloatRange LOWMIDG_RANGE;
extern const FloatRange HIGHMIDG_RANGE;
extern const FloatRange HIGHLVL_RANGE;
extern const FloatRange LOWPASS_RANGE;
extern const FloatRange COMPMIX_RANGE;
extern const FloatRange RATIO_RANGE;
extern const FloatRange NG_RATIO_RANGE;
extern const FloatRange THRESHOLD_RANGE;
extern const FloatRange NG_RANGE_RANGE;
extern const FloatRange NG_THRESHOLD_RANGE;
extern const FloatRange ATTACK_RANGE;
extern const FloatRange RELEASE_RANGE;
extern const FloatRange NG_ATTACK_RANGE;
extern const FloatRange NG_HOLD_RANGE;
extern const FloatRange NG_RELEASE_RANGE;
extern const FloatRange NG_LOOK_AHEAD_RANGE;
extern const FloatRange BALANCE_RANGE;
extern const FloatRange MASTER_RANGE;
extern const IntRange STYLE_RANGE;

extern const BoolRange EPA_RANGE, INVERT_RANGE, LOWBELL_RANGE, LOWMIDBELL_RANGE, HIGHMIDBELL_RANGE,
    HIGHBELL_RANGE, LOWPASSIN_RANGE, BYPASS_RANGE, LIMITER_RANGE, AUTO_RANGE, INPUTMODE_RANGE,
    OUTCOMPRESSOR_RANGE, KNEE_RANGE, COMP_SC_RANGE, NOISEGATE_RANGE, NG_LOG_RANGE, NG_SC_RANGE,
    BYPASS_CROSSOVER_RANGE, EQBYPASS_RANGE, MIDEQBYPASS_RANGE, MUTE_RANGE, FILL_RANGE;

/** Linear knob position v in [start, end] -> frequency, logarithmic between start and end. */
float positionToFrequency (float position, const FloatRange& range);
/** Inverse of positionToFrequency. */
float frequencyToPosition (float frequency, const FloatRange& range);

/** Host text of a frequency position (CROSSOVER, LOWPASS): the frequency to 2 decimals, 6 digits. */
juce::String frequencyText (float position, const FloatRange& range);
/** Parses a typed frequency back into a snapped position of the range. */
float frequencyFromText (const juce::String& text, const FloatRange& range);

extern const juce::StringArray eraserModeNames; // "AUTO", "50 Hz", "60 Hz"
juce::String eraserText (int value);
int eraserFromText (const juce::String& text);

namespace vostrel
{
enum class ParamType
{
    floatParam,
    intParam,
    boolParam
};

enum class TextKind
{
    juceDefault,
    frequency,
    eraser
};

/** How a parameter's default is derived before snapping. */
enum class DefaultRule
{
    fixed,     // the value as written
    frequency, // frequencyToPosition (value)
    level,     // start + p (end - start), p = 0.5 on a symmetric range, else 0.8450597
    gateLevel  // start + p (end - start), p = 0.1 on a symmetric range, else 0.5
};

struct ParameterSpec
{
    const char* id;
    ParamType type;
    const char* name;
    const char* label;
    const FloatRange* floatRange; // float parameters
    const IntRange* intRange;     // int parameters
    DefaultRule rule;
    float value; // fixed value, frequency in Hz, or the bool/int literal
    TextKind text;
};

constexpr int numParameters = 57;

/** The 57 parameters in registration order. */
const std::array<ParameterSpec, numParameters>& parameterTable();

/** The snapped default each parameter is created with. */
float parameterDefault (const ParameterSpec& spec);

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
} // namespace vostrel
