/*
 * Defines the range of each control and a table of 57 parameter specifications, and turns that
 * table into the host parameter layout. Each spec carries a default rule: parameterDefault derives
 * the requested value from it and snaps it into the spec's range. createParameterLayout then
 * registers float, int and bool parameters in table order with those defaults. Frequency
 * parameters hold linear positions that positionToFrequency maps logarithmically to hertz, and the
 * crossover and low-pass parameters show and parse hertz in the host. The hum eraser's int
 * parameter shows mode names instead of numbers.
 */
#include "Parameters.h"

#include <cmath>
#include <cstdlib>

// Each range is start, end and interval; the interval is the grid snapToLegalValue rounds to, so
// 0.001 keeps three decimals of a position.
const FloatRange INPUTLVL_RANGE {0.1f, 10.0f, 0.001f};
const FloatRange CROSSOVER_RANGE {20.0f, 200.0f, 0.001f};
const FloatRange PHASE_RANGE {-360.0f, 360.0f, 0.001f};
const FloatRange SUBLVL_RANGE {0.0f, 100.0f, 0.001f};
const FloatRange QFACTOR_RANGE {0.0f, 1.0f, 0.001f};
const IntRange WINDOWS_RANGE {1, 25, 1};
// Steps of 10 leave exactly three legal values, 40, 50 and 60, which eraserText shows as "AUTO",
// "50 Hz" and "60 Hz".
const IntRange ERASER_FREQUENCY_RANGE {40, 60, 10};
// Frequency ranges hold knob positions, not hertz; positionToFrequency maps start..end onto the
// same hertz span logarithmically, so only the two ends mean what they read.
const FloatRange LOWF_RANGE {20.0f, 200.0f, 0.001f};
const FloatRange LOWMIDF_RANGE {100.0f, 1000.0f, 0.001f};
const FloatRange HIGHMIDF_RANGE {1000.0f, 10000.0f, 0.001f};
const FloatRange HIGHF_RANGE {2000.0f, 20000.0f, 0.001f};
const FloatRange LOWQ_RANGE {0.0f, 1.0f, 0.001f};
const FloatRange LOWMIDQ_RANGE {0.0f, 1.0f, 0.001f};
const FloatRange HIGHMIDQ_RANGE {0.0f, 1.0f, 0.001f};
const FloatRange HIGHQ_RANGE {0.0f, 1.0f, 0.001f};
const FloatRange LOWPASSQ_RANGE {0.0f, 1.0f, 0.001f};
const FloatRange LOWLVL_RANGE {0.1f, 10.0f, 0.001f};
const FloatRange LOWMIDG_RANGE {0.1f, 10.0f, 0.001f};
// This gain range snaps to a 0.01 grid where the other three band gains snap to 0.001.
const FloatRange HIGHMIDG_RANGE {0.1f, 10.0f, 0.01f};
const FloatRange HIGHLVL_RANGE {0.1f, 10.0f, 0.001f};
const FloatRange LOWPASS_RANGE {200.0f, 20000.0f, 0.001f};
const FloatRange COMPMIX_RANGE {0.0f, 1.0f, 0.001f};
const FloatRange RATIO_RANGE {1.0f, 100.0f, 0.001f};
const FloatRange NG_RATIO_RANGE {1.0f, 100.0f, 0.001f};
// 3.1622776e-7 is -130 dB, 10 is +20 dB.
const FloatRange THRESHOLD_RANGE {3.1622776e-7f, 10.0f, 0.001f};
const FloatRange NG_RANGE_RANGE {3.1622776e-7f, 10.0f, 0.001f};
const FloatRange NG_THRESHOLD_RANGE {3.1622776e-7f, 1.0f, 0.001f};
const FloatRange ATTACK_RANGE {0.001f, 53.0f, 0.001f};
const FloatRange RELEASE_RANGE {0.001f, 500.0f, 0.001f};
const FloatRange NG_ATTACK_RANGE {0.03f, 53.0f, 0.001f};
const FloatRange NG_HOLD_RANGE {0.03f, 500.0f, 0.001f};
const FloatRange NG_RELEASE_RANGE {0.03f, 500.0f, 0.001f};
const FloatRange NG_LOOK_AHEAD_RANGE {0.03f, 100.0f, 0.001f};
const FloatRange BALANCE_RANGE {0.0f, 100.0f, 0.001f};
const FloatRange MASTER_RANGE {0.0f, 1.4142135f, 0.001f}; // up to +3 dB
// The meter styles the editor steps through; after 5 it wraps back to 0.
const IntRange STYLE_RANGE {0, 5, 1};

const BoolRange EPA_RANGE {false, true}, INVERT_RANGE {false, true}, LOWBELL_RANGE {false, true},
    LOWMIDBELL_RANGE {false, true}, HIGHMIDBELL_RANGE {false, true}, HIGHBELL_RANGE {false, true},
    LOWPASSIN_RANGE {false, true}, BYPASS_RANGE {false, true}, LIMITER_RANGE {false, true},
    AUTO_RANGE {false, true}, INPUTMODE_RANGE {false, true}, OUTCOMPRESSOR_RANGE {false, true},
    KNEE_RANGE {false, true}, COMP_SC_RANGE {false, true}, NOISEGATE_RANGE {false, true},
    NG_LOG_RANGE {false, true}, NG_SC_RANGE {false, true}, BYPASS_CROSSOVER_RANGE {false, true},
    EQBYPASS_RANGE {false, true}, MIDEQBYPASS_RANGE {false, true}, MUTE_RANGE {false, true},
    FILL_RANGE {false, true};

// The order is relied on: index 0 is the auto mode, 1 and 2 the fixed 50 and 60 Hz modes used by
// eraserText and eraserFromText.
const juce::StringArray eraserModeNames {"AUTO", "50 Hz", "60 Hz"};

float positionToFrequency (float position, const FloatRange& range)
{
    // The position's fraction of the span becomes the exponent of end/start. For 20..200, position
    // 110 is half the span, so 20 * 10^0.5 = 63.25 Hz; the ends map to themselves.
    const float span = range.end - range.start;
    return range.start * std::pow (range.end / range.start, (position - range.start) / span);
}

float frequencyToPosition (float frequency, const FloatRange& range)
{
    // Inverse of positionToFrequency: 63.25 Hz on 20..200 gives log10 (3.1623) / log10 (10) = 0.5,
    // so position 110. A frequency of 0 gives minus infinity and a negative one NaN, so callers
    // screen those first.
    return range.start
           + (range.end - range.start) * std::log10 (frequency / range.start)
                 / std::log10 (range.end / range.start);
}

juce::String frequencyText (float position, const FloatRange& range)
{
    const float f = positionToFrequency (position, range);
    // Rounds to two decimals before printing: 63.2456 Hz becomes 63.25.
    const float rounded = std::round (f * 100.0f) / 100.0f;
    return juce::String (rounded);
}

float frequencyFromText (const juce::String& text, const FloatRange& range)
{
    // atof reads the leading number and ignores the rest, so "63 Hz" parses as 63; text with no
    // leading number gives 0 and falls to the range start below.
    const double f = std::atof (text.toRawUTF8());
    // Zero, negative or non-finite text has no logarithm: it selects the bottom of the range.
    if (! (f > 0.0) || ! std::isfinite (f))
        return range.start;
    // Snapping clamps a typed frequency outside the span to the nearer end and puts the position
    // on the 0.001 grid.
    return range.snapToLegalValue (frequencyToPosition ((float) f, range));
}

// The cut-offs sit halfway between modes: 44 shows "AUTO", 45 and 54 show "50 Hz", 55 and above
// "60 Hz".
juce::String eraserText (int value)
{
    // In-between values of the int parameter show the mode they are nearest to.
    if (value < 45)
        return eraserModeNames[0];
    if (value < 55)
        return eraserModeNames[1];
    return eraserModeNames[2];
}

// Only an exact mode name selects 50 or 60; any other text, "AUTO" included, gives 40.
int eraserFromText (const juce::String& text)
{
    if (text == eraserModeNames[1])
        return 50;
    if (text == eraserModeNames[2])
        return 60;
    return 40;
}

namespace vostrel
{
namespace
{
using PT = ParamType;
using DR = DefaultRule;
using TK = TextKind;

// Builds a float spec whose display name doubles as its unit label; the int range pointer stays
// null.
constexpr ParameterSpec F (const char* id, const char* name, const FloatRange& r, DR rule, float v,
                           TK text = TK::juceDefault)
{
    return {id, PT::floatParam, name, name, &r, nullptr, rule, v, text};
}

// Bool specs always use the fixed rule and no ranges; the default is stored as 1 or 0 and read
// back as value != 0.
constexpr ParameterSpec B (const char* id, const char* name, bool v)
{
    return {id, PT::boolParam, name, name, nullptr, nullptr, DR::fixed, v ? 1.0f : 0.0f, TK::juceDefault};
}

// Registration order, which parameterTable exposes. Only CROSSOVER and LOWPASS get hertz text; the
// band frequencies keep JUCE's default text, so a host shows their positions. WINDOWS and ERASER
// are written in full because int specs have no helper.
const std::array<ParameterSpec, numParameters> table {{
    F ("INPUTLVL", "INPUT", INPUTLVL_RANGE, DR::level, 0),
    F ("CROSSOVER", "F", CROSSOVER_RANGE, DR::frequency, 97.99886f, TK::frequency),
    F ("PHASE", "PHASE", PHASE_RANGE, DR::fixed, 0),
    F ("SUBLVL", "MIX", SUBLVL_RANGE, DR::fixed, 50),
    F ("QFACTOR", "Q", QFACTOR_RANGE, DR::fixed, 0.41f),
    {"WINDOWS", PT::intParam, "WINDOW~Fx", "WINDOW", nullptr, &WINDOWS_RANGE, DR::fixed, 17, TK::juceDefault},
    {"ERASER", PT::intParam, "SECTOR", "SECTOR", nullptr, &ERASER_FREQUENCY_RANGE, DR::fixed, 40, TK::eraser},
    B ("EPA", "EPA", true),
    F ("LOWF", "LF", LOWF_RANGE, DR::frequency, 97.99886f),
    F ("LOWMIDF", "LMF", LOWMIDF_RANGE, DR::frequency, 489.99429f),
    F ("HIGHMIDF", "HMF", HIGHMIDF_RANGE, DR::frequency, 4899.9429f),
    F ("HIGHF", "HF", HIGHF_RANGE, DR::frequency, 12249.857f),
    F ("LOWQ", "Q", LOWQ_RANGE, DR::fixed, 0.41f),
    F ("LOWMIDQ", "Q", LOWMIDQ_RANGE, DR::fixed, 0.41f),
    F ("HIGHMIDQ", "Q", HIGHMIDQ_RANGE, DR::fixed, 0.41f),
    F ("HIGHQ", "Q", HIGHQ_RANGE, DR::fixed, 0.41f),
    F ("LG", "G", LOWLVL_RANGE, DR::level, 0),
    F ("LOWMIDG", "G", LOWMIDG_RANGE, DR::level, 0),
    F ("HIGHMIDG", "G", HIGHMIDG_RANGE, DR::level, 0),
    F ("HG", "G", HIGHLVL_RANGE, DR::level, 0),
    F ("LOWPASS", "F", LOWPASS_RANGE, DR::frequency, 12249.857f, TK::frequency),
    F ("LOWPASSQ", "Q", LOWPASSQ_RANGE, DR::fixed, 0.41f),
    B ("INVERT", "INV", false),
    B ("LOWBELL", "LS", true),
    B ("LOWMIDBELL", "LS", false),
    B ("HIGHMIDBELL", "HS", false),
    B ("HIGHBELL", "HS", true),
    B ("LOWPASSIN", "LP", false),
    B ("BYPASS", "BYPASS", false),
    B ("LIMITER", "LIMITER", false),
    B ("AUTO", "AUTO", true),
    B ("INPUTMODE", "ERASE", false),
    B ("OUTCOMPRESSOR", "COMP", false),
    F ("COMPMIX", "MIX", COMPMIX_RANGE, DR::fixed, 0.71f),
    F ("RATIO", "RAT.", RATIO_RANGE, DR::fixed, 2.0f),
    F ("THRESHOLD", "THRE.", THRESHOLD_RANGE, DR::level, 0),
    F ("ATTACK", "ATT.", ATTACK_RANGE, DR::fixed, 2.0f),
    F ("RELEASE", "REL.", RELEASE_RANGE, DR::fixed, 20.0f),
    B ("KNEE", "CP", true),
    B ("COMP_SC", "SC", false),
    F ("BALANCE", "BALANCE", BALANCE_RANGE, DR::fixed, 50),
    F ("MASTER", "MASTER", MASTER_RANGE, DR::fixed, 1.0f),
    B ("NOISEGATE", "NOISE", false),
    F ("NG_THRESHOLD", "THRE.", NG_THRESHOLD_RANGE, DR::gateLevel, 0),
    F ("NG_ATTACK", "ATT.", NG_ATTACK_RANGE, DR::fixed, 0), // lifted to the range start
    F ("NG_HOLD", "HOLD", NG_HOLD_RANGE, DR::fixed, 0),
    F ("NG_RELEASE", "REL.", NG_RELEASE_RANGE, DR::fixed, 0),
    F ("NG_RATIO", "RAT.", NG_RATIO_RANGE, DR::fixed, 1.0f),
    F ("NG_RANGE", "RAN.", NG_RANGE_RANGE, DR::level, 0),
    F ("NG_LOOK_AHEAD", "L.AHEAD", NG_LOOK_AHEAD_RANGE, DR::fixed, 0),
    B ("NG_LOG", "EXP", true),
    B ("NG_SC", "SC", false),
    B ("BYPASS_CROSSOVER", "CO", false),
    B ("EQBYPASS", "IN", false),
    B ("MIDEQBYPASS", "IN", false),
    B ("MUTE", "MUTE", false),
    B ("FILL", "FILL", true),
}};

// Three tests for symmetry: ends mirrored about zero (PHASE, -360..360), reciprocal ends, or ends
// equal and opposite in decibels. Exact float comparisons decide each test.
bool isSymmetric (const FloatRange& r)
{
    return r.start == -r.end || 1.0f / r.start == r.end
           || 20.0f * std::log10 (r.start) == -20.0f * std::log10 (r.end);
}
} // namespace

// The same static table createParameterLayout iterates, so callers see the registration order and
// specs.
const std::array<ParameterSpec, numParameters>& parameterTable()
{
    return table;
}

// Int and bool specs return their literal; float specs apply their rule and snap the result into
// the range.
float parameterDefault (const ParameterSpec& spec)
{
    if (spec.type != ParamType::floatParam)
        return spec.value;

    const auto& r = *spec.floatRange;
    float requested = spec.value;
    switch (spec.rule)
    {
        case DefaultRule::fixed:
            break;
        case DefaultRule::frequency:
            // The written value is in hertz: 97.99886 Hz on CROSSOVER's 20..200 becomes position
            // 20 + 180 * log10 (4.89994) ≈ 144.23.
            requested = frequencyToPosition (spec.value, r);
            break;
        case DefaultRule::level:
            // On 0.1..10 taken as symmetric, 0.1 + 0.5 * 9.9 = 5.05, the position the editor's
            // reciprocal law turns into a gain of exactly 1.
            requested = r.start + (isSymmetric (r) ? 0.5f : 0.8450597f) * (r.end - r.start);
            break;
        case DefaultRule::gateLevel:
            // NG_THRESHOLD (3.16e-7..1) passes none of the three tests, so its default lands
            // halfway along the linear span, near 0.5.
            requested = r.start + (isSymmetric (r) ? 0.1f : 0.5f) * (r.end - r.start);
            break;
    }
    // Snapping also lifts fixed zeros into ranges that start above 0: the gate times written as 0
    // become 0.03.
    return r.snapToLegalValue (requested);
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& spec : table)
    {
        // Every parameter carries version hint 1.
        const juce::ParameterID pid {spec.id, 1};
        switch (spec.type)
        {
            case ParamType::floatParam:
            {
                auto attributes = juce::AudioParameterFloatAttributes()
                                      .withLabel (spec.label)
                                      .withCategory (juce::AudioProcessorParameter::genericParameter);
                if (spec.text == TextKind::frequency)
                {
                    // The lambdas hold a pointer to the namespace-scope range constant, which
                    // outlives any parameter built here.
                    const FloatRange* range = spec.floatRange;
                    attributes = attributes
                                     .withStringFromValueFunction ([range] (float v, int)
                                                                   { return frequencyText (v, *range); })
                                     .withValueFromStringFunction ([range] (const juce::String& t)
                                                                   { return frequencyFromText (t, *range); });
                }
                // The default comes from parameterDefault, so it is already on the range's grid.
                layout.add (std::make_unique<juce::AudioParameterFloat> (pid, spec.name, *spec.floatRange,
                                                                         parameterDefault (spec), attributes));
                break;
            }
            case ParamType::intParam:
            {
                auto attributes = juce::AudioParameterIntAttributes().withLabel (spec.label);
                // Only ERASER gets mode-name text; WINDOWS keeps JUCE's integer text.
                if (spec.text == TextKind::eraser)
                    attributes = attributes.withStringFromValueFunction ([] (int v, int) { return eraserText (v); })
                                     .withValueFromStringFunction ([] (const juce::String& t)
                                                                   { return eraserFromText (t); });
                // The int default is the spec's float literal truncated, 17 for WINDOWS and 40 for
                // ERASER.
                layout.add (std::make_unique<juce::AudioParameterInt> (pid, spec.name, spec.intRange->start,
                                                                       spec.intRange->end, (int) spec.value,
                                                                       attributes));
                break;
            }
            case ParamType::boolParam:
                // Bool parameters take only a label; the name is the spec's display name.
                layout.add (std::make_unique<juce::AudioParameterBool> (
                    pid, spec.name, spec.value != 0.0f, juce::AudioParameterBoolAttributes().withLabel (spec.label)));
                break;
        }
    }
    return layout;
}
} // namespace vostrel
