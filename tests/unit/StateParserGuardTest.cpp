// Documents that once hung the loader (JUCE's XML parser loops for ever on a comment or a
// processing instruction inside an element when text follows it), and what must still load.
#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "StateDocument.h"

namespace
{
juce::MemoryBlock blockOf (const std::string& text)
{
    juce::MemoryBlock b;
    juce::MemoryOutputStream out (b, false);
    out.writeInt (0x21324356);
    out.writeInt ((int) text.size());
    out.write (text.data(), text.size());
    out.writeByte (0);
    return b;
}
} // namespace

TEST (StateParserGuard, CommentsAndInstructionsNeitherHangNorBreakADocument)
{
    struct Case
    {
        const char* name;
        std::string text;
        bool parses;
        const char* style; // the STYLE attribute read back, when it parses
    };
    const Case cases[] = {
        {"instruction before text inside an element",
         R"(<PARAMETERSIII STYLE="2"><PARAM id="A" value="1"/><?xml version="1.0"?>text</PARAMETERSIII>)", true, "2"},
        {"comment before text inside an element", R"(<PARAMETERSIII STYLE="3"><!-- note -->text</PARAMETERSIII>)", true, "3"},
        {"declaration and comments around a saved document",
         R"(<?xml version="1.0" encoding="UTF-8"?><!-- kept by hand --><PARAMETERSIII STYLE="1"><!-- x --></PARAMETERSIII>)",
         true, "1"},
        {"unterminated comment", R"(<PARAMETERSIII STYLE="1"><!-- open</PARAMETERSIII>)", false, ""},
        {"unterminated instruction", R"(<PARAMETERSIII STYLE="1"><?pi </PARAMETERSIII>)", false, ""},
        {"instruction spliced together by a removal", R"(<PARAMETERSIII STYLE="1"><<?a?>?b?>text</PARAMETERSIII>)", false, ""},
        {"comment spliced together by a removal", R"(<PARAMETERSIII STYLE="1"><!-<!---->- x -->text</PARAMETERSIII>)", false, ""},
        {"the fuzzer's find",
         "<?xml version=\"1.0\" encodEXP_THRESHOLD=\"ing=\"UTF-8\"?><PARAMETERSIII MUTE=\"0\"><PARAM id=\"PHASE\" "
         "value=\"nan\"/>2PARAM id=\"MASTER\" v<?xml version=\"1.0\" encoding=\"UTF-8\"?>alue=\"inf\"/><PARAM "
         "id=\"NOPE\" value=\"1\"/><PARAM value=\"3!\"/></PARAMETERSIII>",
         true, nullptr},
    };

    for (const auto& tc : cases)
    {
        SCOPED_TRACE (tc.name);
        const auto block = blockOf (tc.text);
        const auto xml = vostrel::parseStateBlock (block.getData(), (int) block.getSize());
        EXPECT_EQ (xml != nullptr, tc.parses);
        if (xml != nullptr && tc.style != nullptr)
        {
            EXPECT_EQ (xml->getTagName(), "PARAMETERSIII");
            EXPECT_EQ (xml->getStringAttribute ("STYLE"), tc.style);
        }
    }
}

TEST (StateParserGuard, UnusableValuesUnderAnyTagFallBackToTheDefault)
{
    // The parameter tree takes the first child whose id matches, whatever the element is called.
    struct Case
    {
        const char* child;
    };
    const Case cases[] = {
        {R"(<PARAM id="PHASE" value="nan"/>)"},
        {R"(<OTHER id="PHASE" value="nan"/>)"},
        {R"(<OTHER id="PHASE" value="-inf"/>)"},
        {R"(<PARAM id="PHASE" value="1e300"/>)"},
    };
    for (const auto& tc : cases)
    {
        SCOPED_TRACE (tc.child);
        auto p = std::make_unique<VostrelAudioProcessor>();
        const auto block = blockOf (std::string (R"(<PARAMETERSIII MUTE="0">)") + tc.child + "</PARAMETERSIII>");
        p->setStateInformation (block.getData(), (int) block.getSize());
        auto* phase = p->apvts.getParameter ("PHASE");
        ASSERT_NE (phase, nullptr);
        EXPECT_FLOAT_EQ (phase->getValue(), phase->getDefaultValue());
        for (auto* param : p->getParameters())
            EXPECT_TRUE (param->getValue() >= 0.0f && param->getValue() <= 1.0f) << param->getName (32);
    }
}

TEST (StateParserGuard, OverlongExponentsReadAsInfinityOrZero)
{
    // JUCE's number reader overflows an int on exponents this long (caught by UBSan); they must
    // read as what they mean: zero for a huge negative exponent, infinity (so: unusable) for a
    // huge positive one.
    auto p = std::make_unique<VostrelAudioProcessor>();
    const auto block = blockOf (R"(<PARAMETERSIII MUTE="0" SUBLVL="1e-32000262260437" LOWPASS="5e+000000000000000000000099999999999">)"
                                R"(<PARAM id="PHASE" value="1e99999999999"/><PARAM id="SUBLVL" value="7e-0000000000000000000002"/></PARAMETERSIII>)");
    p->setStateInformation (block.getData(), (int) block.getSize());

    EXPECT_FLOAT_EQ (p->SUBLVL, SUBLVL_RANGE.snapToLegalValue (0.0f));
    EXPECT_FLOAT_EQ (p->LOWPASS, LOWPASS_RANGE.snapToLegalValue (12249.86f)) << "unusable: read as missing";
    auto* phase = p->apvts.getParameter ("PHASE");
    EXPECT_FLOAT_EQ (phase->getValue(), phase->getDefaultValue());
    EXPECT_FLOAT_EQ (p->apvts.getParameter ("SUBLVL")->convertFrom0to1 (p->apvts.getParameter ("SUBLVL")->getValue()),
                     SUBLVL_RANGE.snapToLegalValue (0.07f));
}

TEST (StateParserGuard, OnlyWellFormedCharacterReferencesPass)
{
    // JUCE's reader runs past the end of the text on some malformed references (found by
    // fuzzing under ASan); the strip writes only the five named ones and numeric code points.
    struct Case
    {
        const char* text;
        bool parses;
    };
    const Case cases[] = {
        {R"(<PARAMETERSIII ChannelName="a &amp; b &lt;&gt;&quot;&apos; &#10;&#x41;"/>)", true},
        {R"(<PARAMETERSIII ChannelName="&AMP;"/>)", true},
        {"<XARAMETERSIII>a&&&&#XARAMETERSIII>a&&&&#01414468026$3333RAMETERSIII>a&&&&#", false},
        {R"(<PARAMETERSIII ChannelName="&#x"/>)", false},
        {R"(<PARAMETERSIII ChannelName="&#x110000;"/>)", false},
        {R"(<PARAMETERSIII ChannelName="&#0;"/>)", false},
        {R"(<PARAMETERSIII ChannelName="&custom;"/>)", false},
        {R"(<PARAMETERSIII ChannelName="a & b"/>)", false},
        {"<PARAMETERSIII>&#x3c;", false},
    };
    for (const auto& tc : cases)
    {
        SCOPED_TRACE (tc.text);
        const auto block = blockOf (tc.text);
        EXPECT_EQ (vostrel::parseStateBlock (block.getData(), (int) block.getSize()) != nullptr, tc.parses);
    }
}
