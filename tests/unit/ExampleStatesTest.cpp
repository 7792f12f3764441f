// The shipped channel settings (examples/*.xml) say what they mean: every stored value lies in its
// range, a load and save gives the same document back, and the strip sounds the same whether the
// window is open (the panel's handlers apply the parameters) or closed (the loaded processing
// values alone), apart from the balance weights, which keep their start value until the panel
// sets them.
#include <gtest/gtest.h>

#include "EditorFixture.h"
#include "Parameters.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "ProcessorHarness.h"
#include "StateDocument.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace
{
const char* const examples[] = {"desk-eq.xml", "drum-bus.xml", "hum-cleanup.xml"};

juce::File exampleFile (const char* name)
{
    return juce::File (VOSTREL_SOURCE_DIR).getChildFile ("examples").getChildFile (name);
}

juce::MemoryBlock blockOf (const juce::String& text)
{
    juce::MemoryBlock block;
    if (auto xml = juce::parseXML (text))
        juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block;
}

juce::String savedText (VostrelAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    return xml != nullptr ? xml->toString() : juce::String();
}

/** The attributes and parameters that differ between two documents: as text, or with a tolerance
    (relative, and absolute near 0) as numbers. */
juce::String differences (const juce::String& a, const juce::String& b, double tolerance = 0.0)
{
    const auto x = juce::parseXML (a), y = juce::parseXML (b);
    if (x == nullptr || y == nullptr)
        return "unreadable document";
    const auto same = [tolerance] (const juce::String& s, const juce::String& t)
    {
        if (s == t)
            return true;
        const double u = s.getDoubleValue(), v = t.getDoubleValue();
        return tolerance > 0.0 && std::abs (u - v) <= tolerance * std::max (1.0, std::abs (u));
    };
    juce::StringArray names;
    for (int i = 0; i < x->getNumAttributes(); ++i)
    {
        const auto name = x->getAttributeName (i);
        if (! same (x->getStringAttribute (name), y->getStringAttribute (name)))
            names.add (name + " " + x->getStringAttribute (name) + " -> " + y->getStringAttribute (name));
    }
    for (auto* param : x->getChildIterator())
    {
        const auto id = param->getStringAttribute ("id");
        const auto* other = y->getChildByAttribute ("id", id);
        if (other == nullptr || ! same (param->getStringAttribute ("value"), other->getStringAttribute ("value")))
            names.add ("PARAM " + id + " " + param->getStringAttribute ("value") + " -> "
                       + (other != nullptr ? other->getStringAttribute ("value") : juce::String ("missing")));
    }
    return names.joinIntoString (", ");
}

/** Runs the message loop until the panel's handlers stop changing the strip (as the render tool
    waits before its first block). */
void settle (VostrelAudioProcessor& p)
{
    juce::String previous;
    for (int round = 0, quiet = 0; round < 400 && quiet < 2; ++round)
    {
        runPendingMessages();
        const auto now = savedText (p);
        quiet = now == previous ? quiet + 1 : 0;
        previous = now;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
}

/** Noise with loud bursts, so that the gate and the dynamics have something to do. */
juce::AudioBuffer<float> testSignal (int samples)
{
    juce::AudioBuffer<float> b (2, samples);
    juce::Random random (5);
    for (int i = 0; i < samples; ++i)
    {
        const float level = (i / 4800) % 3 == 0 ? 0.7f : 0.05f;
        for (int c = 0; c < 2; ++c)
            b.setSample (c, i, level * (2.0f * random.nextFloat() - 1.0f));
    }
    return b;
}

struct Rendered
{
    juce::AudioBuffer<float> in, out;
    float balance[2];
    juce::String document;
};

/** The example through a stereo strip at 48 kHz, with or without its window open. */
Rendered render (const juce::MemoryBlock& state, bool window)
{
    ProcessorHarness h (juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(),
                        juce::AudioChannelSet::stereo(), 48000.0, 512, ProcessorHarness::Balance::initial);
    auto& p = *h.p;
    p.setStateInformation (state.getData(), (int) state.getSize());
    p.prepareToPlay (48000.0, 512);
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    if (window)
    {
        editor.reset (p.createEditorIfNeeded());
        settle (p);
    }

    const auto in = testSignal (48000);
    Rendered r {in, juce::AudioBuffer<float> (2, in.getNumSamples()), {p.balanceGainLeft, p.balanceGainRight},
                savedText (p)};
    for (int done = 0; done < in.getNumSamples(); done += 512)
    {
        const int n = std::min (512, in.getNumSamples() - done);
        auto buffer = h.makeBuffer (n);
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, in, c, done, n);
        h.run (buffer);
        for (int c = 0; c < 2; ++c)
            r.out.copyFrom (c, done, buffer, c, 0, n);
    }
    editor.reset();
    runPendingMessages();
    return r;
}

/** Why a stored value would be moved into its range on loading, or empty when it lies in it. */
juce::String outOfRange (const juce::XmlElement& doc, const vostrel::StateAttribute& a)
{
    using E = vostrel::StateEncoding;
    const juce::String name (a.name);
    if (a.encoding == E::text || ! doc.hasAttribute (name))
        return {};
    const auto text = doc.getStringAttribute (name);
    if (a.encoding == E::switchValue)
        return text == "0" || text == "1" ? juce::String() : name + " is not 0 or 1: " + text;
    if (a.encoding == E::intValue)
    {
        const int i = text.getIntValue();
        if (text != juce::String (i) || (a.intRange != nullptr && a.intRange->snapToLegalValue (i) != i))
            return name + " is no legal value: " + text;
        return {};
    }
    const double d = text.getDoubleValue();
    double v = d;
    if (a.encoding == E::decibels || a.encoding == E::decibelsPlusOne)
        v = std::pow (10.0, d / 20.0); // the band gains are bounded as gains too
    if (! std::isfinite (v))
        return name + " is not finite: " + text;
    if (a.floatRange != nullptr && (v < a.floatRange->start || v > a.floatRange->end))
        return name + " = " + juce::String (v) + " lies outside " + juce::String (a.floatRange->start) + " to "
               + juce::String (a.floatRange->end);
    return {};
}
} // namespace

struct ExampleStates : ::testing::TestWithParam<const char*>
{
    void SetUp() override
    {
        text = exampleFile (GetParam()).loadFileAsString();
        doc = juce::parseXML (text);
        ASSERT_NE (doc, nullptr) << GetParam();
        block = blockOf (text);
    }

    juce::String text;
    std::unique_ptr<juce::XmlElement> doc;
    juce::MemoryBlock block;
};

TEST_P (ExampleStates, everyValueLiesInItsRange)
{
    for (const auto& a : vostrel::stateAttributes())
        if (auto why = outOfRange (*doc, a); why.isNotEmpty())
            ADD_FAILURE() << why;

    VostrelAudioProcessor p;
    int params = 0;
    for (auto* child : doc->getChildIterator())
    {
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (p.apvts.getParameter (child->getStringAttribute ("id")));
        ASSERT_NE (param, nullptr) << child->getStringAttribute ("id");
        const auto& range = param->getNormalisableRange();
        const float v = (float) child->getDoubleAttribute ("value");
        EXPECT_TRUE (v >= range.start && v <= range.end && range.snapToLegalValue (v) == v)
            << param->paramID << " = " << v << " is no value of the parameter";
        ++params;
    }
    EXPECT_EQ (params, vostrel::numParameters);
}

TEST_P (ExampleStates, aLoadAndSaveGivesTheSameDocument)
{
    VostrelAudioProcessor p;
    p.setStateInformation (block.getData(), (int) block.getSize());
    const auto saved = savedText (p);
    EXPECT_TRUE (saved == text) << "changed: " << differences (text, saved)
                                           << (differences (text, saved).isEmpty() ? "(the layout of the text)" : "");
}

TEST_P (ExampleStates, theWindowOpenSoundsAsTheWindowClosed)
{
    const auto closed = render (block, false);
    const auto open = render (block, true);
    // What the panel wrote on opening: only the values that the document leaves to it may differ.
    // Where the panel computes a value without the grid the loader puts it on (a threshold, a
    // range), the two may differ within that grid.
    const auto changed = differences (closed.document, open.document, 1.0e-3);
    EXPECT_TRUE (changed.isEmpty()) << "opening the window changed " << changed;

    float peak = 0.0f, worst = 0.0f;
    int worstAt = 0;
    for (int c = 0; c < 2; ++c)
    {
        const float weight = open.balance[c] / closed.balance[c];
        for (int i = 0; i < open.out.getNumSamples(); ++i)
        {
            // The samples a learning leaves unvisited at the end of its block keep their input in
            // both: no balance weight applies there.
            const float x = open.in.getSample (c, i);
            const bool untouched = open.out.getSample (c, i) == x && closed.out.getSample (c, i) == x;
            const float a = open.out.getSample (c, i);
            const float b = closed.out.getSample (c, i) * (untouched ? 1.0f : weight);
            peak = std::max (peak, std::abs (a));
            if (std::abs (a - b) > worst)
                worst = std::abs (a - b), worstAt = i;
        }
    }
    ASSERT_GT (peak, 0.01f);
    EXPECT_LT (20.0f * std::log10 (std::max (worst, 1.0e-20f) / peak), -90.0f)
        << "largest difference " << worst << " at sample " << worstAt << " (peak " << peak << ")";
}

INSTANTIATE_TEST_SUITE_P (Shipped, ExampleStates, ::testing::ValuesIn (examples),
                          [] (const auto& info)
                          {
                              auto name = juce::String (info.param).upToFirstOccurrenceOf (".", false, false);
                              return name.removeCharacters ("-").toStdString();
                          });

