#include "ParameterSettings.h"

#include "Parameters.h"

#include <cmath>
#include <cstdlib>

namespace
{
const vostrel::ParameterSpec* findSpec (const juce::String& id)
{
    for (const auto& spec : vostrel::parameterTable())
        if (id == spec.id)
            return &spec;
    return nullptr;
}

/** The whole text as one finite number, or false. */
bool readNumber (const juce::String& text, double& value)
{
    const auto t = text.trim();
    if (t.isEmpty())
        return false;
    const char* start = t.toRawUTF8();
    char* end = nullptr;
    value = std::strtod (start, &end);
    return end != start && *end == 0 && std::isfinite (value);
}

juce::String number (double v)
{
    return juce::String (v, 6).trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
}

juce::String checkOne (const ParameterSetting& s)
{
    const auto* spec = findSpec (s.id);
    if (spec == nullptr)
        return "--set " + s.id + ": no such parameter (IDs are upper case, for example MASTER, LOWPASS, ERASER)";

    const auto prefix = "--set " + s.id + "=" + s.text + ": ";
    double v = 0.0;
    switch (spec->type)
    {
        case vostrel::ParamType::boolParam:
        {
            const auto t = s.text.trim().toLowerCase();
            if (! juce::StringArray {"0", "1", "on", "off", "true", "false", "yes", "no"}.contains (t))
                return prefix + "a switch takes on/off, true/false, yes/no or 1/0";
            return {};
        }
        case vostrel::ParamType::intParam:
        {
            if (spec->text == vostrel::TextKind::eraser)
            {
                if (! eraserModeNames.contains (s.text))
                    return prefix + "the mode is one of \"" + eraserModeNames.joinIntoString ("\", \"") + "\"";
                return {};
            }
            const auto& r = *spec->intRange;
            if (! readNumber (s.text, v) || v != std::floor (v) || v < r.start || v > r.end)
                return prefix + "needs a whole number from " + juce::String (r.start) + " to " + juce::String (r.end);
            return {};
        }
        case vostrel::ParamType::floatParam:
        {
            const auto& r = *spec->floatRange;
            if (spec->text == vostrel::TextKind::frequency)
            {
                // The text is a frequency; "Hz" may follow, as the control shows it.
                auto t = s.text.trim();
                if (t.endsWithIgnoreCase ("hz"))
                    t = t.dropLastCharacters (2).trim();
                if (! readNumber (t, v) || v < r.start || v > r.end)
                    return prefix + "needs a frequency from " + number (r.start) + " to " + number (r.end) + " Hz";
                return {};
            }
            if (! readNumber (s.text, v) || v < r.start || v > r.end)
                return prefix + "needs a number from " + number (r.start) + " to " + number (r.end);
            return {};
        }
    }
    return {};
}
} // namespace

juce::String checkParameterSettings (const std::vector<ParameterSetting>& settings)
{
    for (const auto& s : settings)
        if (auto error = checkOne (s); error.isNotEmpty())
            return error;
    return {};
}

void applyParameterSettings (juce::AudioProcessorValueTreeState& apvts, const std::vector<ParameterSetting>& settings)
{
    for (const auto& s : settings)
    {
        auto* parameter = apvts.getParameter (s.id);
        if (parameter == nullptr)
            continue;
        auto text = s.text.trim();
        if (const auto* spec = findSpec (s.id); spec != nullptr && spec->text == vostrel::TextKind::frequency
                                                && text.endsWithIgnoreCase ("hz"))
            text = text.dropLastCharacters (2).trim();
        parameter->setValueNotifyingHost (parameter->getValueForText (text));
    }
}
