#include "StateDocument.h"

#include "ProcessingValues.h"
#include "Parameters.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <string>

namespace vostrel
{
namespace
{
template <typename T>
double loadValue (const T& v)
{
    return (double) v;
}

template <typename T>
double loadValue (const std::atomic<T>& v)
{
    return (double) v.load();
}

template <typename T>
void storeValue (T& member, double v)
{
    member = static_cast<T> (v);
}

template <typename T>
void storeValue (std::atomic<T>& member, double v)
{
    member.store (static_cast<T> (v));
}

template <auto Member>
double getMember (const ProcessingValues& p)
{
    return loadValue (p.*Member);
}

template <auto Member>
void setMember (ProcessingValues& p, double v)
{
    storeValue (p.*Member, v);
}

using P = ProcessingValues;
using E = StateEncoding;

// Rows with a snapped write carry the range used for both the snapping and the bounding.
#define VOSTREL_ROW(name, member, enc, def, frange, irange, snap) \
    StateAttribute { name, enc, def, frange, irange, snap, &getMember<&P::member>, &setMember<&P::member> }

const std::array<StateAttribute, numStateAttributes> attributes {{
    VOSTREL_ROW ("STYLE", style, E::intValue, 4, nullptr, &STYLE_RANGE, true),
    VOSTREL_ROW ("SampleRate", sampleRate, E::number, 48000, nullptr, nullptr, false),
    VOSTREL_ROW ("CROSSOVER", CROSSOVER, E::number, 98, &CROSSOVER_RANGE, nullptr, true),
    VOSTREL_ROW ("PHASE", PHASE, E::number, 0, &PHASE_RANGE, nullptr, true),
    VOSTREL_ROW ("SUBLVL", SUBLVL, E::number, 50, &SUBLVL_RANGE, nullptr, true),
    VOSTREL_ROW ("QFACTOR", QFACTOR, E::number, 0.41, &QFACTOR_RANGE, nullptr, true),
    VOSTREL_ROW ("WINDOWS", WINDOWS, E::intValue, 1, nullptr, &WINDOWS_RANGE, true),
    VOSTREL_ROW ("ERASER", ERASER, E::intValue, 40, nullptr, &ERASER_FREQUENCY_RANGE, true),
    VOSTREL_ROW ("EPA", EPA, E::switchValue, 1, nullptr, nullptr, false),
    VOSTREL_ROW ("BYPASS", BYPASS, E::switchValue, 0, nullptr, nullptr, false),
    VOSTREL_ROW ("HIGHQ", HIGHQ, E::number, 0.41, &HIGHQ_RANGE, nullptr, true),
    VOSTREL_ROW ("HIGHF", HIGHF, E::number, 12249.86, &HIGHF_RANGE, nullptr, true),
    VOSTREL_ROW ("HG", HG, E::decibelsPlusOne, 0, &HIGHLVL_RANGE, nullptr, false),
    VOSTREL_ROW ("LOWQ", LOWQ, E::number, 0.41, &LOWQ_RANGE, nullptr, true),
    VOSTREL_ROW ("LOWF", LOWF, E::number, 98, &LOWF_RANGE, nullptr, true),
    VOSTREL_ROW ("LG", LG, E::decibelsPlusOne, 0, &LOWLVL_RANGE, nullptr, false),
    VOSTREL_ROW ("BALANCE", BALANCE, E::number, 50, &BALANCE_RANGE, nullptr, true),
    VOSTREL_ROW ("MASTER", MASTER, E::decibels, 0, &MASTER_RANGE, nullptr, false),
    VOSTREL_ROW ("INPUTLVL", INPUTLVL, E::number, 1, &INPUTLVL_RANGE, nullptr, false),
    VOSTREL_ROW ("OUTCOMPRESSOR", OUTCOMPRESSOR, E::switchValue, 0, nullptr, nullptr, false),
    VOSTREL_ROW ("LIMITER", LIMITER, E::switchValue, 0, nullptr, nullptr, false),
    VOSTREL_ROW ("KNEE", KNEE, E::switchValue, 1, nullptr, nullptr, false),
    VOSTREL_ROW ("COMPMIX", COMPMIX, E::number, 1, &COMPMIX_RANGE, nullptr, false),
    VOSTREL_ROW ("RATIO", RATIO, E::number, 1, &RATIO_RANGE, nullptr, false),
    VOSTREL_ROW ("THRESHOLD", THRESHOLD, E::decibels, 0, &THRESHOLD_RANGE, nullptr, false),
    VOSTREL_ROW ("ATTACK", ATTACK, E::number, 0.01, &ATTACK_RANGE, nullptr, false),
    VOSTREL_ROW ("RELEASE", RELEASE, E::number, 0.14, &RELEASE_RANGE, nullptr, false),
    VOSTREL_ROW ("LIMMIX", LIMMIX, E::number, 1, &COMPMIX_RANGE, nullptr, false),
    VOSTREL_ROW ("LIMRATIO", LIMRATIO, E::number, 1, &RATIO_RANGE, nullptr, false),
    VOSTREL_ROW ("LIMTHRESHOLD", LIMTHRESHOLD, E::decibels, 0, &THRESHOLD_RANGE, nullptr, false),
    VOSTREL_ROW ("LIMATTACK", LIMATTACK, E::number, 0.01, &ATTACK_RANGE, nullptr, false),
    VOSTREL_ROW ("RELEASE", limRelease, E::number, 0.14, &RELEASE_RANGE, nullptr, false),
    VOSTREL_ROW ("COMP_SC", COMP_SC, E::switchValue, 0, nullptr, nullptr, false),
    VOSTREL_ROW ("NOISEGATE", NOISEGATE, E::switchValue, 0, nullptr, nullptr, false),
    VOSTREL_ROW ("NG_LOG", NG_LOG, E::switchValue, 0, nullptr, nullptr, false),
    VOSTREL_ROW ("NG_THRESHOLD", NG_THRESHOLD, E::decibels, 0, &NG_THRESHOLD_RANGE, nullptr, true),
    VOSTREL_ROW ("NG_ATTACK", NG_ATTACK, E::number, 0.01, &NG_ATTACK_RANGE, nullptr, false),
    VOSTREL_ROW ("NG_HOLD", NG_HOLD, E::number, 0.01, &NG_HOLD_RANGE, nullptr, false),
    VOSTREL_ROW ("NG_RELEASE", NG_RELEASE, E::number, 0.01, &NG_RELEASE_RANGE, nullptr, false),
    VOSTREL_ROW ("NG_RATIO", NG_RATIO, E::number, 1, &NG_RATIO_RANGE, nullptr, false),
    VOSTREL_ROW ("NG_RANGE", NG_RANGE, E::decibels, 0, &NG_RANGE_RANGE, nullptr, false),
    VOSTREL_ROW ("NG_LOOK_AHEAD", NG_LOOK_AHEAD, E::number, 0.01, &NG_LOOK_AHEAD_RANGE, nullptr, false),
    VOSTREL_ROW ("EXP_THRESHOLD", EXP_THRESHOLD, E::decibels, 0, &NG_THRESHOLD_RANGE, nullptr, true),
    VOSTREL_ROW ("EXP_ATTACK", EXP_ATTACK, E::number, 0.01, &NG_ATTACK_RANGE, nullptr, false),
    VOSTREL_ROW ("EXP_HOLD", EXP_HOLD, E::number, 0.01, &NG_HOLD_RANGE, nullptr, false),
    VOSTREL_ROW ("EXP_RELEASE", EXP_RELEASE, E::number, 0.01, &NG_RELEASE_RANGE, nullptr, false),
    VOSTREL_ROW ("EXP_RATIO", EXP_RATIO, E::number, 1, &NG_RATIO_RANGE, nullptr, false),
    VOSTREL_ROW ("EXP_RANGE", EXP_RANGE, E::decibels, 0, &NG_RANGE_RANGE, nullptr, false),
    VOSTREL_ROW ("EXP_LOOK_AHEAD", EXP_LOOK_AHEAD, E::number, 0.01, &NG_LOOK_AHEAD_RANGE, nullptr, false),
    VOSTREL_ROW ("NG_SC", NG_SC, E::switchValue, 0, nullptr, nullptr, false),
    VOSTREL_ROW ("LOWMIDQ", LOWMIDQ, E::number, 0.41, &LOWMIDQ_RANGE, nullptr, true),
    VOSTREL_ROW ("LOWMIDF", LOWMIDF, E::number, 489.99, &LOWMIDF_RANGE, nullptr, true),
    VOSTREL_ROW ("LOWMIDG", LOWMIDG, E::decibelsPlusOne, 0, &LOWMIDG_RANGE, nullptr, false),
    VOSTREL_ROW ("HIGHMIDQ", HIGHMIDQ, E::number, 0.41, &HIGHMIDQ_RANGE, nullptr, true),
    VOSTREL_ROW ("HIGHMIDF", HIGHMIDF, E::number, 2449.97, &HIGHMIDF_RANGE, nullptr, true),
    VOSTREL_ROW ("HIGHMIDG", HIGHMIDG, E::decibelsPlusOne, 0, &HIGHMIDG_RANGE, nullptr, false),
    VOSTREL_ROW ("INVERT", INVERT, E::switchValue, 0, nullptr, nullptr, false),
    VOSTREL_ROW ("LOWBELL", LOWBELL, E::switchValue, 1, nullptr, nullptr, false),
    VOSTREL_ROW ("LOWMIDBELL", LOWMIDBELL, E::switchValue, 0, nullptr, nullptr, false),
    VOSTREL_ROW ("HIGHMIDBELL", HIGHMIDBELL, E::switchValue, 0, nullptr, nullptr, false),
    VOSTREL_ROW ("HIGHBELL", HIGHBELL, E::switchValue, 1, nullptr, nullptr, false),
    VOSTREL_ROW ("INPUTMODE", INPUTMODE, E::switchValue, 0, nullptr, nullptr, false),
    VOSTREL_ROW ("LOWPASSIN", LOWPASSIN, E::switchValue, 0, nullptr, nullptr, false),
    VOSTREL_ROW ("LOWPASS", LOWPASS, E::number, 12249.86, &LOWPASS_RANGE, nullptr, false),
    VOSTREL_ROW ("LOWPASSQ", LOWPASSQ, E::number, 0.41, &LOWPASSQ_RANGE, nullptr, false),
    VOSTREL_ROW ("FILL", FILL, E::switchValue, 1, nullptr, nullptr, false),
    VOSTREL_ROW ("BYPASS_CROSSOVER", BYPASS_CROSSOVER, E::switchValue, 0, nullptr, nullptr, false),
    VOSTREL_ROW ("AUTO", AUTO, E::switchValue, 1, nullptr, nullptr, false),
    VOSTREL_ROW ("MUTE", MUTE, E::switchValue, 1, nullptr, nullptr, false),
    VOSTREL_ROW ("EQBYPASS", EQBYPASS, E::switchValue, 1, nullptr, nullptr, false),
    VOSTREL_ROW ("MIDEQBYPASS", MIDEQBYPASS, E::switchValue, 1, nullptr, nullptr, false),
    StateAttribute {"ChannelName", E::text, 0, nullptr, nullptr, false, nullptr, nullptr},
}};

#undef VOSTREL_ROW

// Sample rates a document may set; outside this the stored value is not a rate the strip runs at.
constexpr double minStoredRate = 8000.0, maxStoredRate = 192000.0;

double gainFromDecibels (double d)
{
    return std::pow (10.0, d / 20.0);
}

void writeAttribute (juce::XmlElement& xml, const StateAttribute& a, const ProcessingValues& p)
{
    if (a.encoding == E::text)
    {
        xml.setAttribute (a.name, p.channelName);
        return;
    }
    // setAttribute (name, double) writes the number the way JUCE serialises doubles.
    double v = a.get (p);
    switch (a.encoding)
    {
        case E::intValue:
        {
            const int i = (int) v;
            xml.setAttribute (a.name, a.snapBeforeWriting && a.intRange != nullptr ? a.intRange->snapToLegalValue (i) : i);
            return;
        }
        case E::switchValue:
            xml.setAttribute (a.name, v != 0.0 ? 1 : 0);
            return;
        case E::number:
            if (a.snapBeforeWriting)
                v = (double) a.floatRange->snapToLegalValue ((float) v);
            xml.setAttribute (a.name, v);
            return;
        case E::decibels:
            if (a.snapBeforeWriting)
                v = (double) a.floatRange->snapToLegalValue ((float) v);
            xml.setAttribute (a.name, 20.0 * std::log10 (v));
            return;
        case E::decibelsPlusOne:
            xml.setAttribute (a.name, 20.0 * std::log10 (v + 1.0));
            return;
        case E::text:
            return;
    }
}

/** The text with an exponent of more than four significant digits saturated to 9999: JUCE's
    number reader overflows an int on a longer one (undefined behaviour), and every exponent
    beyond four digits reads as the same infinity or zero anyway. Other text comes back as it is. */
juce::String tameExponent (const juce::String& text)
{
    const auto raw = text.toStdString();
    size_t i = 0;
    while (i < raw.size() && std::strchr (" \t\r\n+-.0123456789", raw[i]) != nullptr && raw[i] != 0)
        ++i;
    if (i >= raw.size() || (raw[i] != 'e' && raw[i] != 'E'))
        return text;
    size_t digits = i + 1;
    if (digits < raw.size() && (raw[digits] == '+' || raw[digits] == '-'))
        ++digits;
    while (digits < raw.size() && raw[digits] == '0')
        ++digits;
    size_t end = digits;
    while (end < raw.size() && raw[end] >= '0' && raw[end] <= '9')
        ++end;
    if (end - digits <= 4)
        return text;
    return juce::String (raw.substr (0, digits) + "9999" + raw.substr (end));
}

double readNumber (const juce::XmlElement& xml, const juce::String& name, double missing)
{
    return xml.hasAttribute (name) ? tameExponent (xml.getStringAttribute (name)).getDoubleValue() : missing;
}

/** The stored number turned back into the processing value, bounded; nullopt-like NaN when unusable. */
double decode (const StateAttribute& a, const juce::XmlElement& xml)
{
    const juce::String name (a.name);
    switch (a.encoding)
    {
        case E::intValue:
        {
            if (! xml.hasAttribute (name))
                return a.missingDefault;
            // atoi semantics, but saturating instead of overflowing on absurd digit strings.
            const juce::String text = xml.getStringAttribute (name);
            const long long wide = std::strtoll (text.toRawUTF8(), nullptr, 10);
            const int i = (int) juce::jlimit<long long> (-1000000, 1000000, wide);
            // STYLE is bounded too: only six meter styles exist.
            return (double) (a.intRange != nullptr ? a.intRange->snapToLegalValue (i) : i);
        }
        case E::switchValue:
            return xml.getBoolAttribute (name, a.missingDefault != 0.0) ? 1.0 : 0.0;
        case E::number:
        case E::decibels:
        case E::decibelsPlusOne:
        {
            double d = readNumber (xml, name, a.missingDefault);
            if (a.encoding == E::decibels)
                d = gainFromDecibels (d);
            else if (a.encoding == E::decibelsPlusOne)
                d = gainFromDecibels (d) - 1.0;

            if (! std::isfinite (d))
                return std::numeric_limits<double>::quiet_NaN();
            if (a.floatRange == nullptr)
                return d;
            if (a.encoding == E::decibelsPlusOne)
            {
                // Band gains are held as gain - 1: bound the gain itself, so cuts and 0 dB survive.
                // Bounded only, not put on the knob's 0.001 grid of linear gain: the panel computes
                // the gain from the knob without that grid, and a saved gain must load as the
                // panel set it (on the grid, +3 dB would load as +3.0008 dB).
                return juce::jlimit ((double) a.floatRange->start, (double) a.floatRange->end, d + 1.0) - 1.0;
            }
            return (double) a.floatRange->snapToLegalValue ((float) d);
        }
        case E::text:
            break;
    }
    return a.missingDefault;
}

/** Depth of element nesting, scanning tags only; the parser recurses per level. */
int nestingDepth (const char* text, size_t length)
{
    int depth = 0, deepest = 0;
    for (size_t i = 0; i < length; ++i)
    {
        if (text[i] != '<')
            continue;
        const char next = i + 1 < length ? text[i + 1] : 0;
        if (next == '?' || next == '!')
            continue;
        const bool closing = next == '/';
        // Find the end of the tag, skipping quoted attribute values.
        char quote = 0;
        size_t j = i + 1;
        for (; j < length; ++j)
        {
            const char ch = text[j];
            if (quote != 0)
            {
                if (ch == quote)
                    quote = 0;
            }
            else if (ch == '"' || ch == '\'')
                quote = ch;
            else if (ch == '>')
                break;
        }
        const bool selfClosing = j < length && j > i + 1 && text[j - 1] == '/';
        if (closing)
            depth = std::max (0, depth - 1);
        else if (! selfClosing)
            deepest = std::max (deepest, ++depth);
        i = j;
    }
    return deepest;
}
/** True when every '&' starts one of the five named references or a numeric one of a Unicode
    code point, the only forms JUCE writes. JUCE's reader runs past the end of the text on some
    malformed references (a heap overrun, found by fuzzing) and builds characters beyond Unicode
    from others. */
bool referencesAreWellFormed (const std::string& text)
{
    for (size_t at = text.find ('&'); at != std::string::npos; at = text.find ('&', at + 1))
    {
        const size_t semicolon = text.find (';', at + 1);
        if (semicolon == std::string::npos || semicolon - at > 10)
            return false;
        std::string name = text.substr (at + 1, semicolon - at - 1);
        for (auto& ch : name)
            ch = (char) std::tolower ((unsigned char) ch);
        if (name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos")
            continue;
        if (name.size() < 2 || name[0] != '#')
            return false;
        const bool hex = name[1] == 'x';
        const std::string digits = name.substr (hex ? 2 : 1);
        if (digits.empty() || digits.size() > (hex ? 6u : 7u)
            || digits.find_first_not_of (hex ? "0123456789abcdef" : "0123456789") != std::string::npos)
            return false;
        const unsigned long code = std::stoul (digits, nullptr, hex ? 16 : 10);
        if (code == 0 || code > 0x10FFFF)
            return false;
    }
    return true;
}

/** Takes comments and processing instructions (the XML declaration among them) out of the text;
    false when one is left open. JUCE's parser loops for ever on either of them inside an element
    when text follows; the strip writes neither, so a saved document loses nothing. */
bool removeCommentsAndInstructions (std::string& text)
{
    std::string kept;
    kept.reserve (text.size());
    size_t at = 0;
    while (at < text.size())
    {
        const size_t open = text.find ('<', at);
        if (open == std::string::npos)
            break;
        const bool comment = text.compare (open, 4, "<!--") == 0;
        const bool instruction = text.compare (open, 2, "<?") == 0;
        if (! comment && ! instruction)
        {
            kept.append (text, at, open + 1 - at);
            at = open + 1;
            continue;
        }
        const size_t close = comment ? text.find ("-->", open + 4) : text.find ("?>", open + 2);
        if (close == std::string::npos)
            return false;
        kept.append (text, at, open - at);
        at = close + (comment ? 3 : 2);
    }
    kept.append (text, std::min (at, text.size()), std::string::npos);
    text.swap (kept);
    // A removal can splice a new one together ("<<?a?>?b?>"); no saved document holds that.
    return text.find ("<?") == std::string::npos && text.find ("<!--") == std::string::npos;
}
} // namespace

const std::array<StateAttribute, numStateAttributes>& stateAttributes()
{
    return attributes;
}

std::unique_ptr<juce::XmlElement> writeStateDocument (const ProcessingValues& p, juce::AudioProcessorValueTreeState& apvts)
{
    auto xml = apvts.copyState().createXml();
    if (xml == nullptr)
        xml = std::make_unique<juce::XmlElement> ("PARAMETERSIII");
    xml->removeAllAttributes();

    for (const auto& a : attributes)
        writeAttribute (*xml, a, p);
    return xml;
}

std::unique_ptr<juce::XmlElement> parseStateBlock (const void* data, int sizeInBytes)
{
    constexpr juce::uint32 magic = 0x21324356; // "VC2!"
    if (data == nullptr || sizeInBytes < 9)
        return nullptr;

    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != magic)
        return nullptr;

    const auto declared = (juce::int32) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (declared <= 0)
        return nullptr;

    size_t length = std::min ((size_t) declared, (size_t) sizeInBytes - 8);
    const char* text = bytes + 8;
    if (const void* zero = std::memchr (text, 0, length))
        length = (size_t) (static_cast<const char*> (zero) - text);

    if (! juce::CharPointer_UTF8::isValidString (text, (int) length))
        return nullptr;

    std::string plain (text, length);
    if (! removeCommentsAndInstructions (plain) || ! referencesAreWellFormed (plain))
        return nullptr;

    const juce::String document (juce::CharPointer_UTF8 (plain.data()), juce::CharPointer_UTF8 (plain.data() + plain.size()));
    // The strip never writes a DTD; entity declarations could expand without bound or recurse.
    if (document.containsIgnoreCase ("<!DOCTYPE") || document.containsIgnoreCase ("<!ENTITY"))
        return nullptr;
    if (nestingDepth (plain.data(), plain.size()) > 32)
        return nullptr;

    return juce::parseXML (document);
}

void readStateDocument (ProcessingValues& p, juce::AudioProcessorValueTreeState& apvts, const juce::XmlElement& root)
{
    // Unusable parameter values (NaN, Inf, beyond a float) fall back to the parameter's default
    // before the tree is handed to the parameters; the parameter classes clamp everything else.
    // Every child counts, whatever its tag: the parameter tree takes the first child whose id
    // matches, not only "PARAM" elements.
    juce::XmlElement cleaned (root);
    for (auto* child : cleaned.getChildIterator())
    {
        if (! child->hasAttribute ("value"))
            continue;
        // The parameter tree reads the text itself, so an overlong exponent is tamed in place.
        const auto text = child->getStringAttribute ("value");
        const auto tamed = tameExponent (text);
        if (tamed != text)
            child->setAttribute ("value", tamed);
        const double value = tamed.getDoubleValue();
        if (! (std::abs (value) <= (double) std::numeric_limits<float>::max()))
        {
            if (auto* param = apvts.getParameter (child->getStringAttribute ("id")))
                child->setAttribute ("value", param->convertFrom0to1 (param->getDefaultValue()));
            else
                child->removeAttribute ("value");
        }
    }
    apvts.replaceState (juce::ValueTree::fromXml (cleaned));

    for (const auto& a : attributes)
    {
        if (a.encoding == E::text)
        {
            p.channelName = root.getStringAttribute (a.name, JucePlugin_ManufacturerWebsite)
                                .substring (0, maxChannelNameLength);
            continue;
        }

        double v = decode (a, root);
        if (! std::isfinite (v))
        {
            // An attribute that reads as NaN or Inf is treated as missing.
            juce::XmlElement empty ("x");
            v = decode (a, empty);
        }
        if (std::strcmp (a.name, "SampleRate") == 0)
            v = v > 0.0 ? juce::jlimit (minStoredRate, maxStoredRate, v) : 48000.0; // 0 means unknown, as in prepareToPlay
        a.set (p, v);
    }
}
} // namespace vostrel
