/*
 * Checks and applies the command line's --set ID=TEXT settings for the strip's parameters.
 * checkParameterSettings builds a stand-alone processor that holds only the parameter tree. For
 * each setting it finds the spec in the parameter table and checks the text according to the
 * parameter's kind: a switch word, an eraser mode name, or a number. A number must parse as a
 * plain decimal, lie in range and come back through the parameter's own text conversion as the
 * same value. The first failing setting ends the check with one error line. applyParameterSettings
 * later sends each text through that same conversion into the real processor's tree.
 */
#include "ParameterSettings.h"

#include "Parameters.h"

#include <cmath>
#include <cstdlib>
#include <regex>

namespace
{
// Linear search of the parameter table by exact, case-sensitive ID; nullptr when nothing matches,
// which checkOne reports as an error and applyParameterSettings skips.
const vostrel::ParameterSpec* findSpec (const juce::String& id)
{
    for (const auto& spec : vostrel::parameterTable())
        if (id == spec.id)
            return &spec;
    return nullptr;
}

/** The strip's parameters alone, to read texts with their own conversions. */
class ParameterHolder : public juce::AudioProcessor
{
public:
    // The tree is built from the strip's own layout, so getParameter and getValueForText behave as
    // they do in the real processor; every other override is an empty stub so the class can be
    // constructed at all.
    ParameterHolder() : apvts (*this, nullptr, "PARAMETERS", vostrel::createParameterLayout()) {}
    const juce::String getName() const override { return "parameters"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    juce::AudioProcessorValueTreeState apvts;
};

/** A plain decimal number, the whole text (sign, digits, a point, an exponent; no hex, inf or nan). */
bool readNumber (const juce::String& text, double& value, bool whole)
{
    // The decimal pattern accepts "12", "12.", ".5" or "-3e2"; the integer pattern accepts "7",
    // "-7" or "7.000" but no plus sign and no exponent. regex_match requires the whole trimmed
    // text to match, so trailing words are refused.
    static const std::regex decimal (R"([-+]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?)");
    static const std::regex integer (R"(-?[0-9]+(\.0*)?)");
    const auto t = text.trim().toStdString();
    if (! std::regex_match (t, whole ? integer : decimal))
        return false;
    // A huge exponent such as "1e999" passes the pattern but strtod overflows it to infinity,
    // which the isfinite check turns into a refusal.
    value = std::strtod (t.c_str(), nullptr);
    return std::isfinite (value);
}

/** The shortest text that reads back as this float, so a range end the message states is accepted. */
juce::String number (float v)
{
    // Whole values below a billion print as integers, so a range end of 20000.0f reads "20000"
    // rather than an exponent form.
    if (v == std::floor (v) && std::abs (v) < 1.0e9f)
        return juce::String ((long long) v);
    // Tries 1 to 9 significant digits and keeps the first text that reads back as the same float;
    // 0.1f, for example, stops at one digit as "0.1". Nine digits round-trip any finite float, so
    // the final line is reached only for non-finite values.
    for (int digits = 1; digits <= 9; ++digits)
    {
        const auto text = juce::String::formatted ("%.*g", digits, (double) v);
        if ((float) std::strtod (text.toRawUTF8(), nullptr) == v)
            return text;
    }
    return juce::String::formatted ("%.9g", (double) v);
}

/** The text the parameter's conversion gets: a frequency may carry "Hz", as the control shows it. */
juce::String conversionText (const vostrel::ParameterSpec& spec, const juce::String& text)
{
    auto t = text.trim();
    // Only frequency parameters drop the unit: "1000 Hz" and "1000hz" both become "1000". Every
    // other kind gets the trimmed text unchanged.
    if (spec.text == vostrel::TextKind::frequency && t.endsWithIgnoreCase ("hz"))
        t = t.dropLastCharacters (2).trim();
    return t;
}

/** The parameter's value (in its own range) that the conversion makes of the text. */
float convertedValue (juce::AudioProcessorValueTreeState& apvts, const vostrel::ParameterSpec& spec,
                      const juce::String& text)
{
    // The text becomes a 0..1 value through the parameter's own parser, and convertFrom0to1 maps
    // it back into the parameter's range. The result is therefore the value the parameter would
    // actually hold, which the checks compare with what the text says.
    auto* p = apvts.getParameter (spec.id);
    return p->convertFrom0to1 (p->getValueForText (conversionText (spec, text)));
}

juce::String checkNumber (juce::AudioProcessorValueTreeState& apvts, const vostrel::ParameterSpec& spec,
                          const ParameterSetting& s, const juce::String& prefix)
{
    double v = 0.0;
    // An integer parameter needs a whole number inside its range. The parameter's own parsing must
    // also give exactly that number, so a text the conversion would read differently is refused
    // with the "plain digits" hint.
    if (spec.type == vostrel::ParamType::intParam)
    {
        const auto& r = *spec.intRange;
        const auto wanted = "needs a whole number from " + juce::String (r.start) + " to " + juce::String (r.end);
        if (! readNumber (s.text, v, true) || v < r.start || v > r.end)
            return prefix + wanted;
        if ((double) convertedValue (apvts, spec, s.text) != v)
            return prefix + wanted + " (written as plain digits)";
        return {};
    }

    const auto& r = *spec.floatRange;
    const bool frequency = spec.text == vostrel::TextKind::frequency;
    // A frequency message carries " Hz" because conversionText lets the user write the unit. The
    // ends come from number(), so quoting them back as written is accepted.
    const auto wanted = frequency ? "needs a frequency from " + number (r.start) + " to " + number (r.end) + " Hz"
                                  : "needs a number from " + number (r.start) + " to " + number (r.end);
    // Compared as the parameter holds it, in float, so the ends the message states are inside.
    if (! readNumber (conversionText (spec, s.text), v, false) || (float) v < r.start || (float) v > r.end)
        return prefix + wanted;
    // The expected value is what the parameter should hold: a frequency goes through
    // frequencyToPosition before snapping, and other floats are snapped directly to the range's
    // legal values.
    const float expected = frequency ? r.snapToLegalValue (frequencyToPosition ((float) v, r)) : r.snapToLegalValue ((float) v);
    const float got = convertedValue (apvts, spec, s.text);
    // The tolerance is relative, with a floor of 1: at an expected 1000 the conversion may be off
    // by 0.01, and near zero by 1e-5, before the text counts as misread.
    if (std::abs (got - expected) > 1.0e-5f * std::max (1.0f, std::abs (expected)))
        return prefix + wanted + " (written as a plain decimal number)";
    return {};
}

juce::String checkOne (juce::AudioProcessorValueTreeState& apvts, const ParameterSetting& s)
{
    const auto* spec = findSpec (s.id);
    if (spec == nullptr)
        return "--set " + s.id + ": no such parameter (IDs are upper case, for example MASTER, LOWPASS, ERASER)";

    // The prefix echoes the setting exactly as typed, so the user sees which --set failed.
    const auto prefix = "--set " + s.id + "=" + s.text + ": ";
    if (spec->type == vostrel::ParamType::boolParam)
    {
        // Switch words are matched case-insensitively after trimming, so "ON" and " Yes " are
        // accepted.
        const auto t = s.text.trim().toLowerCase();
        if (! juce::StringArray {"0", "1", "on", "off", "true", "false", "yes", "no"}.contains (t))
            return prefix + "a switch takes on/off, true/false, yes/no or 1/0";
        return {};
    }
    if (spec->text == vostrel::TextKind::eraser)
    {
        // Eraser mode names are compared after trimming but with their case intact.
        if (! eraserModeNames.contains (s.text.trim()))
            return prefix + "the mode is one of \"" + eraserModeNames.joinIntoString ("\", \"") + "\"";
        return {};
    }
    return checkNumber (apvts, *spec, s, prefix);
}
} // namespace

// An empty list returns before any parameter tree is built. Otherwise one holder serves every
// setting, and the first error stops the loop.
juce::String checkParameterSettings (const std::vector<ParameterSetting>& settings)
{
    if (settings.empty())
        return {};
    ParameterHolder holder;
    for (const auto& s : settings)
        if (auto error = checkOne (holder.apvts, s); error.isNotEmpty())
            return error;
    return {};
}

// Does no validation of its own and relies on checkParameterSettings having run first. Unknown IDs
// are skipped silently. The value is set through the same text conversion used by the check, so
// each checked value is the one applied.
void applyParameterSettings (juce::AudioProcessorValueTreeState& apvts, const std::vector<ParameterSetting>& settings)
{
    for (const auto& s : settings)
    {
        auto* parameter = apvts.getParameter (s.id);
        const auto* spec = findSpec (s.id);
        if (parameter == nullptr || spec == nullptr)
            continue;
        parameter->setValueNotifyingHost (parameter->getValueForText (conversionText (*spec, s.text)));
    }
}
