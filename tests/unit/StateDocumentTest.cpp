/*
 * Exercises the processor's state save and load through its binary block: a four-byte magic, a
 * little-endian length, the single-line UTF-8 XML text and a trailing zero byte. The helpers build
 * such blocks by hand with wrap, load them into a processor that fresh has already prepared at 48
 * kHz, and compare snapshots from storedValues taken before and after. The tests cover the written
 * layout and attribute order, a full round trip, the values taken when attributes are missing,
 * clamping and grid snapping of numbers, blocks the loader refuses, hostile numbers and randomly
 * damaged blocks. Refused loads are still expected to clear the undo history, recompute the
 * quarter period and request a new filter design.
 */
#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "StateDocument.h"

#include <cmath>

namespace
{
// Document order of the root attributes; "RELEASE" is set twice and stands once, at its first place.
const char* const expectedOrder[] = {
    "STYLE", "SampleRate", "CROSSOVER", "PHASE", "SUBLVL", "QFACTOR", "WINDOWS", "ERASER", "EPA", "BYPASS",
    "HIGHQ", "HIGHF", "HG", "LOWQ", "LOWF", "LG", "BALANCE", "MASTER", "INPUTLVL", "OUTCOMPRESSOR", "LIMITER",
    "KNEE", "COMPMIX", "RATIO", "THRESHOLD", "ATTACK", "RELEASE", "LIMMIX", "LIMRATIO", "LIMTHRESHOLD",
    "LIMATTACK", "COMP_SC", "NOISEGATE", "NG_LOG", "NG_THRESHOLD", "NG_ATTACK", "NG_HOLD", "NG_RELEASE",
    "NG_RATIO", "NG_RANGE", "NG_LOOK_AHEAD", "EXP_THRESHOLD", "EXP_ATTACK", "EXP_HOLD", "EXP_RELEASE",
    "EXP_RATIO", "EXP_RANGE", "EXP_LOOK_AHEAD", "NG_SC", "LOWMIDQ", "LOWMIDF", "LOWMIDG", "HIGHMIDQ",
    "HIGHMIDF", "HIGHMIDG", "INVERT", "LOWBELL", "LOWMIDBELL", "HIGHMIDBELL", "HIGHBELL", "INPUTMODE",
    "LOWPASSIN", "LOWPASS", "LOWPASSQ", "FILL", "BYPASS_CROSSOVER", "AUTO", "MUTE", "EQBYPASS", "MIDEQBYPASS",
    "ChannelName"};

// Builds a block in the layout getStateInformation writes; the tests that load with the default
// magic show the loader accepts it, and passing a different magic lets a test check refusal by
// magic alone.
juce::MemoryBlock wrap (const juce::String& xmlText, juce::uint32 magic = 0x21324356)
{
    juce::MemoryOutputStream out;
    out.writeInt ((int) magic);
    const auto utf8 = xmlText.toUTF8();
    // strlen counts UTF-8 bytes rather than characters, so the length field matches the bytes
    // written even when the text holds multibyte characters.
    const auto length = (int) std::strlen (utf8.getAddress());
    out.writeInt (length);
    out.write (utf8.getAddress(), (size_t) length);
    // The zero byte is not counted in the length, so a block is always 9 bytes longer than its
    // text: 4 magic, 4 length, 1 terminator.
    out.writeByte (0);
    return out.getMemoryBlock();
}

std::unique_ptr<VostrelAudioProcessor> fresh()
{
    auto p = std::make_unique<VostrelAudioProcessor>();
    // Preparing at 48 kHz and 512 samples gives every test a known sample rate, which the loader
    // keeps when a document has no SampleRate attribute.
    p->prepareToPlay (48000.0, 512);
    return p;
}

void load (VostrelAudioProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

/** A snapshot of every stored number, so a refused block can be shown to change nothing. */
std::vector<double> storedValues (const VostrelAudioProcessor& p)
{
    // Attributes without a getter are skipped; the snapshot ends with the normalised value of
    // every host parameter, so a load that moved any of them would show.
    std::vector<double> v;
    for (const auto& a : vostrel::stateAttributes())
        if (a.get != nullptr)
            v.push_back (a.get (p));
    for (auto* param : p.getParameters())
        v.push_back (param->getValue());
    return v;
}

void makeUndoHistory (VostrelAudioProcessor& p)
{
    // A property change on a throwaway tree, made through the processor's undo manager, leaves one
    // undoable step so a test can check that loading clears it.
    juce::ValueTree t ("scratch");
    t.setProperty ("a", 1, &p.undoManager);
    ASSERT_TRUE (p.undoManager.canUndo());
}
} // namespace

TEST (StateDocument, blockLayoutAndAttributeOrder)
{
    auto p = fresh();
    juce::MemoryBlock block;
    p->getStateInformation (block);
    const auto* bytes = static_cast<const unsigned char*> (block.getData());
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (std::memcmp (bytes, "VC2!", 4), 0);
    // The length is assembled as little-endian by hand; the last byte is cast to uint32 before its
    // 24-bit shift so its top bit lands in an unsigned value.
    const juce::uint32 length = bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) | ((juce::uint32) bytes[7] << 24);
    // Nine bytes are the magic, the length field and the zero terminator, so the length counts the
    // XML text alone.
    EXPECT_EQ (length, block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const juce::String text = juce::String::fromUTF8 ((const char*) bytes + 8, (int) length);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) << text.substring (0, 60);
    // The document must be written on one line, with no newline anywhere in the text.
    EXPECT_FALSE (text.containsChar ('\n'));

    auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PARAMETERSIII");
    ASSERT_EQ (xml->getNumAttributes(), (int) std::size (expectedOrder));
    // Order is checked position by position, so an attribute added or moved in the writer fails
    // here until expectedOrder matches it.
    for (int i = 0; i < xml->getNumAttributes(); ++i)
        EXPECT_EQ (xml->getAttributeName (i), expectedOrder[i]) << i;
    // One PARAM child per host parameter, the same 57 the smoke test counts.
    EXPECT_EQ (xml->getNumChildElements(), 57);
    for (auto* child : xml->getChildIterator())
        EXPECT_EQ (child->getTagName(), "PARAM");

    // Construction values, written as the rows say.
    EXPECT_EQ (xml->getStringAttribute ("STYLE"), "4");
    // Whole-number values such as STYLE, KNEE and WINDOWS are written without a decimal point,
    // while MASTER, HG and SampleRate keep one even at a whole value.
    EXPECT_EQ (xml->getStringAttribute ("MASTER"), "0.0");
    EXPECT_EQ (xml->getStringAttribute ("HG"), "0.0");
    EXPECT_EQ (xml->getStringAttribute ("KNEE"), "0");
    EXPECT_EQ (xml->getStringAttribute ("WINDOWS"), "1");
    EXPECT_EQ (xml->getStringAttribute ("SampleRate"), "48000.0");
    EXPECT_EQ (xml->getStringAttribute ("ChannelName"), JucePlugin_ManufacturerWebsite);
}

TEST (StateDocument, roundTripRestoresEverything)
{
    auto a = fresh();
    a->style = 2;
    a->channelName = "Kick In";
    a->CROSSOVER = 120.5f;
    a->PHASE = -45.25f;
    a->WINDOWS = 7;
    a->ERASER = 60;
    a->HG = 1.0f;          // +6 dB
    a->LG = -0.5f;         // -6 dB
    a->LOWMIDG = 0.0f;     // 0 dB stays 0 dB
    a->MASTER = 0.5f;
    a->THRESHOLD = 0.25f;
    a->NG_THRESHOLD = 0.0123f;
    a->INPUTMODE = true;
    // MUTE is written as false because a document without MUTE loads muted, so only a restored
    // attribute can give false here.
    a->MUTE = false;
    a->HIGHMIDF = 3000.0f;
    a->LOWPASS = 15000.0f;
    // RELEASE and limRelease share one attribute; since both read 7 after the load, the second
    // write under that name, with limRelease's value, is the one the document keeps.
    a->RELEASE = 5.0f;
    a->limRelease = 7.0f;
    // Two host parameters are set through the parameter tree to check that the PARAM children
    // carry their normalised values back.
    a->apvts.getParameter ("PHASE")->setValueNotifyingHost (0.25f);
    a->apvts.getParameter ("EPA")->setValueNotifyingHost (0.0f);

    juce::MemoryBlock block;
    a->getStateInformation (block);
    auto b = fresh();
    load (*b, block);

    EXPECT_EQ (b->style, 2);
    EXPECT_EQ (b->channelName, "Kick In");
    EXPECT_NEAR (b->CROSSOVER, 120.5f, 1e-3f);
    EXPECT_NEAR (b->PHASE, -45.25f, 1e-3f);
    EXPECT_EQ (b->WINDOWS, 7);
    EXPECT_EQ (b->ERASER.load(), 60);
    EXPECT_NEAR (b->HG.load(), 1.0f, 1e-3f);
    EXPECT_NEAR (b->LG.load(), -0.5f, 1e-3f);
    EXPECT_NEAR (b->LOWMIDG.load(), 0.0f, 1e-6f);
    EXPECT_NEAR (b->MASTER.load(), 0.5f, 1e-3f);
    EXPECT_NEAR (b->THRESHOLD.load(), 0.25f, 1e-3f);
    EXPECT_NEAR (b->NG_THRESHOLD.load(), 0.012f, 1e-3f); // on the range's 0.001 grid
    EXPECT_TRUE (b->INPUTMODE.load());
    EXPECT_FALSE (b->MUTE.load());
    EXPECT_FALSE (b->KNEE.load());
    EXPECT_NEAR (b->HIGHMIDF.load(), 3000.0f, 1e-3f);
    EXPECT_NEAR (b->LOWPASS, 15000.0f, 1e-3f);
    EXPECT_NEAR (b->RELEASE.load(), 7.0f, 1e-6f) << "both releases come from the one attribute";
    EXPECT_NEAR (b->limRelease.load(), 7.0f, 1e-6f);
    EXPECT_NEAR (b->apvts.getParameter ("PHASE")->getValue(), 0.25f, 1e-4f);
    EXPECT_EQ (b->apvts.getParameter ("EPA")->getValue(), 0.0f);
    // The sample rate read back is the 48 kHz both processors were prepared at.
    EXPECT_EQ (b->sampleRate, 48000.0);
}

TEST (StateDocument, missingAttributesTakeTheLoaderDefaults)
{
    auto p = fresh();
    // Style is moved off 4 first, so reading 4 afterwards proves the loader applied its default
    // rather than leaving the old value.
    p->style = 1;
    // A root with no attributes: every stored value comes from the loader's own defaults, which
    // need not equal the construction values, as MASTER shows at 1.0 here against 0.0 when written
    // fresh.
    load (*p, wrap ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><PARAMETERSIII/>"));
    EXPECT_EQ (p->style, 4);
    EXPECT_TRUE (p->MUTE.load()) << "a document without MUTE loads muted";
    EXPECT_TRUE (p->EQBYPASS.load());
    EXPECT_TRUE (p->MIDEQBYPASS.load());
    EXPECT_TRUE (p->KNEE.load());
    EXPECT_FALSE (p->NG_LOG.load());
    EXPECT_EQ (p->WINDOWS, 1);
    EXPECT_NEAR (p->HIGHMIDF.load(), 2449.97f, 1e-3f);
    EXPECT_NEAR (p->CROSSOVER, 98.0f, 1e-3f);
    EXPECT_NEAR (p->RELEASE.load(), 0.14f, 1e-6f);
    EXPECT_NEAR (p->NG_ATTACK.load(), 0.03f, 1e-6f) << "0.01 lifted to the range start";
    EXPECT_NEAR (p->MASTER.load(), 1.0f, 1e-6f);
    EXPECT_EQ (p->channelName, JucePlugin_ManufacturerWebsite);
    // The sample rate falls back to the prepared 48 kHz when the document gives none.
    EXPECT_EQ (p->sampleRate, 48000.0);
}

TEST (StateDocument, intAttributesSnapOntoTheirGrid)
{
    struct Case
    {
        const char* xml;
        int eraser, windows, style;
    };
    // Worked cases: ERASER 55 lands on 50 while 60 stays, and a negative or unreadable ERASER
    // gives 40; WINDOWS is held to 1 through 25, so 0 gives 1 and both 30 and a twenty-digit
    // number give 25; STYLE 9 gives 5, and -2 or an empty string gives 0. The second case has a
    // lowercase root and no declaration and still loads, and " 12xyz" reads as 12, so leading
    // spaces and trailing text are tolerated.
    const Case cases[] = {
        {"<PARAMETERSIII ERASER=\"55\" WINDOWS=\"30\" STYLE=\"3\"/>", 50, 25, 3},
        {"<parametersiii ERASER=\"60\" WINDOWS=\"0\" STYLE=\"9\"/>", 60, 1, 5},
        {"<PARAMETERSIII ERASER=\"-7\" WINDOWS=\"99999999999999999999\" STYLE=\"-2\"/>", 40, 25, 0},
        {"<PARAMETERSIII ERASER=\"abc\" WINDOWS=\" 12xyz\" STYLE=\"\"/>", 40, 12, 0},
    };
    for (const auto& c : cases)
    {
        auto p = fresh();
        load (*p, wrap (c.xml));
        EXPECT_EQ (p->ERASER.load(), c.eraser) << c.xml;
        EXPECT_EQ (p->WINDOWS, c.windows) << c.xml;
        EXPECT_EQ (p->style, c.style) << c.xml;
    }
}

TEST (StateDocument, refusedBlocksChangeNothingButStillResetTheDesign)
{
    // The root tag differs from PARAMETERSIII, so these blocks fail on the tag even when the magic
    // is the accepted one.
    const juce::String otherRoot = "<PARAMETERS MUTE=\"0\" STYLE=\"1\"/>";
    std::vector<juce::MemoryBlock> blocks;
    // Eight bytes: a magic and a length field made of text, with no XML and no terminator after
    // them.
    blocks.emplace_back ("VC2!abcd", 8);
    blocks.push_back (wrap (otherRoot, 0x12345678));
    blocks.push_back (wrap (otherRoot));
    blocks.push_back (wrap ("just text, no element STYLE=1"));                  // does not parse
    // A recursive entity definition must be refused rather than expanded.
    blocks.push_back (wrap ("<!DOCTYPE a [<!ENTITY x \"&x;\">]><PARAMETERSIII STYLE=\"&x;\"/>"));
    blocks.push_back (juce::MemoryBlock());
    {
        // The length field is zeroed in one copy and set to all ones, which reads as -1 through a
        // signed int, in the other; both must be refused.
        auto zeroLength = wrap ("<PARAMETERSIII STYLE=\"1\"/>");
        std::memset (static_cast<char*> (zeroLength.getData()) + 4, 0, 4);
        blocks.push_back (zeroLength);
        auto negative = wrap ("<PARAMETERSIII STYLE=\"1\"/>");
        std::memset (static_cast<char*> (negative.getData()) + 4, 0xff, 4);
        blocks.push_back (negative);
    }
    {
        juce::String deep;
        // 5000 unclosed nested elements; the block must be refused without the parse crashing.
        for (int i = 0; i < 5000; ++i)
            deep << "<a>";
        blocks.push_back (wrap ("<PARAMETERSIII>" + deep + "</PARAMETERSIII>"));
    }

    for (size_t i = 0; i < blocks.size(); ++i)
    {
        SCOPED_TRACE (i);
        auto p = fresh();
        // quarterPeriod and firDesignRequest are cleared before the load so that 123 and 2
        // afterwards can only come from the load recomputing them from CROSSOVER 98 at the
        // prepared 48 kHz.
        p->CROSSOVER = 98.0f;
        p->quarterPeriod = 0;
        p->firDesignRequest = 0;
        makeUndoHistory (*p);
        const auto before = storedValues (*p);
        const auto name = p->channelName;

        load (*p, blocks[i]);
        EXPECT_EQ (storedValues (*p), before);
        EXPECT_EQ (p->channelName, name);
        // Even a refused block clears the undo history and schedules a new design; only the stored
        // values and the channel name stay as they were.
        EXPECT_FALSE (p->undoManager.canUndo());
        EXPECT_EQ (p->quarterPeriod, 123);
        EXPECT_EQ (p->firDesignRequest, 2);
    }
}

TEST (StateDocument, quarterPeriodUsesTheLoadedRate)
{
    auto p = fresh();
    // The quarter period follows the rate read from the document, not the 48 kHz the processor was
    // prepared at.
    load (*p, wrap ("<PARAMETERSIII SampleRate=\"96000\" CROSSOVER=\"98\"/>"));
    EXPECT_EQ (p->sampleRate, 96000.0);
    EXPECT_EQ (p->quarterPeriod, 245); // 244.9 -> 245, odd
}

TEST (StateDocument, hostileNumbersLeaveEveryValueFiniteAndInRange)
{
    // Each value is written into every root attribute and the PHASE parameter at once:
    // not-a-number, infinities, values past float range, a denormal, text, an empty string,
    // leading spaces, an overflowing integer and negative zero.
    const char* const poison[] = {"nan", "NaN", "inf", "-inf", "1e308", "-1e308", "1e-320", "abc", "", "  7",
                                  "99999999999999999999999", "-0"};
    for (const char* value : poison)
    {
        SCOPED_TRACE (value);
        juce::XmlElement root ("PARAMETERSIII");
        for (const char* name : expectedOrder)
            root.setAttribute (name, value);
        // A 100000-character channel name must come back no longer than maxChannelNameLength.
        root.setAttribute ("ChannelName", juce::String::repeatedString ("x", 100000));
        auto* child = root.createNewChildElement ("PARAM");
        child->setAttribute ("id", "PHASE");
        child->setAttribute ("value", value);

        auto p = fresh();
        load (*p, wrap (root.toString (juce::XmlElement::TextFormat().singleLine())));

        for (const auto& a : vostrel::stateAttributes())
        {
            if (a.get == nullptr)
                continue;
            const double v = a.get (*p);
            ASSERT_TRUE (std::isfinite (v)) << a.name;
            if (a.floatRange != nullptr && a.encoding != vostrel::StateEncoding::decibelsPlusOne)
            {
                EXPECT_GE (v, a.floatRange->start - 1e-6) << a.name;
                EXPECT_LE (v, a.floatRange->end + 1e-6) << a.name;
            }
            // For decibelsPlusOne attributes the stored value sits one below the range, so one is
            // added back before comparing with it.
            if (a.encoding == vostrel::StateEncoding::decibelsPlusOne)
            {
                EXPECT_GE (v + 1.0, a.floatRange->start - 1e-6) << a.name;
                EXPECT_LE (v + 1.0, a.floatRange->end + 1e-6) << a.name;
            }
        }
        // The sample rate must stay between 8 kHz and 192 kHz, and style between 0 and 5, whatever
        // the document says.
        EXPECT_GE (p->sampleRate, 8000.0);
        EXPECT_LE (p->sampleRate, 192000.0);
        EXPECT_LE (p->channelName.length(), vostrel::maxChannelNameLength);
        for (auto* param : p->getParameters())
            ASSERT_TRUE (std::isfinite (param->getValue()));
        EXPECT_GE (p->style, 0);
        EXPECT_LE (p->style, 5);
    }
}

TEST (StateDocument, randomBytesNeverCrash)
{
    // A fixed seed makes the 300 damaged blocks the same on every run.
    juce::Random random (42);
    auto p = fresh();
    const auto valid = [&]
    {
        juce::MemoryBlock b;
        p->getStateInformation (b);
        return b;
    }();
    for (int round = 0; round < 300; ++round)
    {
        juce::MemoryBlock block (valid);
        auto* bytes = static_cast<unsigned char*> (block.getData());
        // Each round overwrites 1 to 20 random bytes of a copy of a valid block and, half the
        // time, truncates it to between 1 byte and its full size.
        const int flips = 1 + random.nextInt (20);
        for (int f = 0; f < flips; ++f)
            bytes[random.nextInt ((int) block.getSize())] = (unsigned char) random.nextInt (256);
        if (random.nextBool())
            block.setSize ((size_t) random.nextInt ((int) block.getSize()) + 1);
        // The same processor loads every block in turn, so the state left by earlier rounds
        // carries into later ones; only CROSSOVER is checked, as finite and at least 20 Hz.
        load (*p, block);
        ASSERT_TRUE (std::isfinite (p->CROSSOVER));
        ASSERT_GE (p->CROSSOVER, 20.0f);
    }
}
