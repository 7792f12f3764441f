/*
 * Checks the processor's registered parameters against a table of ids, names, labels, defaults and
 * types, in registration order. It also checks the geometric frequency mapping for each frequency
 * range and the text conversions of the frequency, eraser, gain and window parameters. Each test
 * gets a new processor from the fixture member. Parameters are looked up by id through apvts, and
 * values are passed through convertTo0to1 or convertFrom0to1 before getText and getValueForText
 * are called.
 */
#include <gtest/gtest.h>

#include "PluginProcessor.h"

namespace
{
// One table row per parameter, with the default given in the parameter's own units.
struct Expected
{
    const char* id;
    const char* name;
    const char* label;
    float defaultValue;
    // 'f', 'i' and 'b' select which AudioParameter class the parameter must be.
    char type; // f, i, b
};

// Registration order, names and defaults as the host must see them.
const Expected expectedParameters[] = {
    {"INPUTLVL", "INPUT", "INPUT", 5.05f, 'f'},
    {"CROSSOVER", "F", "F", 144.234f, 'f'},
    {"PHASE", "PHASE", "PHASE", 0.0f, 'f'},
    {"SUBLVL", "MIX", "MIX", 50.0f, 'f'},
    {"QFACTOR", "Q", "Q", 0.41f, 'f'},
    {"WINDOWS", "WINDOW~Fx", "WINDOW", 17.0f, 'i'},
    {"ERASER", "SECTOR", "SECTOR", 40.0f, 'i'},
    {"EPA", "EPA", "EPA", 1.0f, 'b'},
    {"LOWF", "LF", "LF", 144.234f, 'f'},
    {"LOWMIDF", "LMF", "LMF", 721.172f, 'f'},
    {"HIGHMIDF", "HMF", "HMF", 7211.719f, 'f'},
    {"HIGHF", "HF", "HF", 16167.818f, 'f'},
    {"LOWQ", "Q", "Q", 0.41f, 'f'},
    {"LOWMIDQ", "Q", "Q", 0.41f, 'f'},
    {"HIGHMIDQ", "Q", "Q", 0.41f, 'f'},
    {"HIGHQ", "Q", "Q", 0.41f, 'f'},
    {"LG", "G", "G", 5.05f, 'f'},
    {"LOWMIDG", "G", "G", 5.05f, 'f'},
    {"HIGHMIDG", "G", "G", 5.05f, 'f'},
    {"HG", "G", "G", 5.05f, 'f'},
    {"LOWPASS", "F", "F", 17892.301f, 'f'},
    {"LOWPASSQ", "Q", "Q", 0.41f, 'f'},
    {"INVERT", "INV", "INV", 0.0f, 'b'},
    {"LOWBELL", "LS", "LS", 1.0f, 'b'},
    {"LOWMIDBELL", "LS", "LS", 0.0f, 'b'},
    {"HIGHMIDBELL", "HS", "HS", 0.0f, 'b'},
    {"HIGHBELL", "HS", "HS", 1.0f, 'b'},
    {"LOWPASSIN", "LP", "LP", 0.0f, 'b'},
    {"BYPASS", "BYPASS", "BYPASS", 0.0f, 'b'},
    {"LIMITER", "LIMITER", "LIMITER", 0.0f, 'b'},
    {"AUTO", "AUTO", "AUTO", 1.0f, 'b'},
    {"INPUTMODE", "ERASE", "ERASE", 0.0f, 'b'},
    {"OUTCOMPRESSOR", "COMP", "COMP", 0.0f, 'b'},
    {"COMPMIX", "MIX", "MIX", 0.71f, 'f'},
    {"RATIO", "RAT.", "RAT.", 2.0f, 'f'},
    {"THRESHOLD", "THRE.", "THRE.", 8.451f, 'f'},
    {"ATTACK", "ATT.", "ATT.", 2.0f, 'f'},
    {"RELEASE", "REL.", "REL.", 20.0f, 'f'},
    {"KNEE", "CP", "CP", 1.0f, 'b'},
    {"COMP_SC", "SC", "SC", 0.0f, 'b'},
    {"BALANCE", "BALANCE", "BALANCE", 50.0f, 'f'},
    {"MASTER", "MASTER", "MASTER", 1.0f, 'f'},
    {"NOISEGATE", "NOISE", "NOISE", 0.0f, 'b'},
    {"NG_THRESHOLD", "THRE.", "THRE.", 0.5f, 'f'},
    {"NG_ATTACK", "ATT.", "ATT.", 0.03f, 'f'},
    {"NG_HOLD", "HOLD", "HOLD", 0.03f, 'f'},
    {"NG_RELEASE", "REL.", "REL.", 0.03f, 'f'},
    {"NG_RATIO", "RAT.", "RAT.", 1.0f, 'f'},
    {"NG_RANGE", "RAN.", "RAN.", 8.451f, 'f'},
    {"NG_LOOK_AHEAD", "L.AHEAD", "L.AHEAD", 0.03f, 'f'},
    {"NG_LOG", "EXP", "EXP", 1.0f, 'b'},
    {"NG_SC", "SC", "SC", 0.0f, 'b'},
    {"BYPASS_CROSSOVER", "CO", "CO", 0.0f, 'b'},
    {"EQBYPASS", "IN", "IN", 0.0f, 'b'},
    {"MIDEQBYPASS", "IN", "IN", 0.0f, 'b'},
    {"MUTE", "MUTE", "MUTE", 0.0f, 'b'},
    {"FILL", "FILL", "FILL", 1.0f, 'b'},
};

class Parameters : public ::testing::Test
{
protected:
    // gtest builds a new fixture for each test, so no parameter change carries from one test to
    // the next.
    std::unique_ptr<VostrelAudioProcessor> processor = std::make_unique<VostrelAudioProcessor>();

    // Looks a parameter up by id in the processor's value tree state.
    juce::RangedAudioParameter& param (const char* id) { return *processor->apvts.getParameter (id); }
};
} // namespace

TEST_F (Parameters, orderNamesLabelsTypesAndDefaults)
{
    const auto& params = processor->getParameters();
    // The loop indexes the table by position, so the table must hold at least as many rows as the
    // 57 checked here.
    ASSERT_EQ (params.size(), 57);
    for (int i = 0; i < 57; ++i)
    {
        const auto& e = expectedParameters[i];
        SCOPED_TRACE (e.id);
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->getParameterID(), e.id);
        // The maximum length of 100 keeps every name untruncated.
        EXPECT_EQ (ranged->getName (100), e.name);
        EXPECT_EQ (ranged->getLabel(), e.label);
        EXPECT_EQ (ranged->getVersionHint(), 1);
        // The normalised current value is turned into its own units. The tolerance of 0.51 of the
        // step lets a default that snaps to the grid pass, with a floor of 1e-6 when the parameter
        // has no step.
        const float value = ranged->convertFrom0to1 (ranged->getValue());
        const float interval = ranged->getNormalisableRange().interval;
        EXPECT_NEAR (value, e.defaultValue, std::max (interval * 0.51f, 1.0e-6f));
        switch (e.type)
        {
            case 'f': EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (ranged), nullptr); break;
            case 'i': EXPECT_NE (dynamic_cast<juce::AudioParameterInt*> (ranged), nullptr); break;
            default: EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (ranged), nullptr); break;
        }
        // Every parameter must be in the generic category.
        EXPECT_EQ (ranged->getCategory(), juce::AudioProcessorParameter::genericParameter);
    }
}

TEST_F (Parameters, frequencyMappingRoundTripsAndHitsTheEnds)
{
    // Each range is checked at both ends and at the midpoint, which must map to the geometric mean
    // of the ends, and the mapping must round-trip through frequencyToPosition.
    const FloatRange* ranges[] = {&CROSSOVER_RANGE, &LOWF_RANGE, &LOWMIDF_RANGE, &HIGHMIDF_RANGE, &HIGHF_RANGE,
                                  &LOWPASS_RANGE};
    for (auto* r : ranges)
    {
        EXPECT_NEAR (positionToFrequency (r->start, *r), r->start, r->start * 1e-5f);
        EXPECT_NEAR (positionToFrequency (r->end, *r), r->end, r->end * 1e-5f);
        const float mid = 0.5f * (r->start + r->end);
        // The tolerance scales with the range's upper end so that wide ranges get a proportionate
        // margin.
        EXPECT_NEAR (positionToFrequency (mid, *r), std::sqrt (r->start * r->end), r->end * 1e-5f);
        EXPECT_NEAR (frequencyToPosition (positionToFrequency (mid, *r), *r), mid, r->end * 1e-5f);
    }
}

TEST_F (Parameters, frequencyTexts)
{
    struct Case
    {
        const char* id;
        float position;
        const char* text;
    };
    // Each position is given in the parameter's own units and converted to 0..1 before getText.
    // With the crossover checks below (20 and 200 map to themselves), the geometric mapping makes
    // 144.234 read 20 × 10^(124.234 / 180) ≈ 97.98, shown as "98".
    const Case cases[] = {
        {"CROSSOVER", 144.234f, "98"},  {"CROSSOVER", 20.0f, "20"},       {"CROSSOVER", 200.0f, "200"},
        {"LOWPASS", 200.0f, "200"},     {"LOWPASS", 20000.0f, "20000"},   {"LOWPASS", 17892.301f, "12249.9"},
    };
    for (const auto& c : cases)
    {
        auto& p = param (c.id);
        EXPECT_EQ (p.getText (p.convertTo0to1 (c.position), 100), c.text) << c.id << " " << c.position;
    }

    auto& crossover = param ("CROSSOVER");
    // "98" parses back to about 144.234. Text that is not a number and negative numbers give the
    // low end 20, and a huge number gives the high end 200.
    EXPECT_NEAR (crossover.convertFrom0to1 (crossover.getValueForText ("98")), 144.234f, 0.0011f);
    EXPECT_NEAR (crossover.convertFrom0to1 (crossover.getValueForText ("no number")), 20.0f, 1e-4f);
    EXPECT_NEAR (crossover.convertFrom0to1 (crossover.getValueForText ("-50")), 20.0f, 1e-4f);
    EXPECT_NEAR (crossover.convertFrom0to1 (crossover.getValueForText ("1e9")), 200.0f, 1e-3f);
}

TEST_F (Parameters, eraserTexts)
{
    auto& eraser = param ("ERASER");
    // An integer value is converted to 0..1 before getText.
    auto textAt = [&] (int v) { return eraser.getText (eraser.convertTo0to1 ((float) v), 100); };
    EXPECT_EQ (textAt (40), "AUTO");
    EXPECT_EQ (textAt (50), "50 Hz");
    EXPECT_EQ (textAt (60), "60 Hz");
    auto valueOf = [&] (const char* t) { return (int) eraser.convertFrom0to1 (eraser.getValueForText (t)); };
    EXPECT_EQ (valueOf ("60 Hz"), 60);
    EXPECT_EQ (valueOf ("50 Hz"), 50);
    EXPECT_EQ (valueOf ("AUTO"), 40);
    // A bare number, or a unit in the wrong case, does not match a choice text and falls back to
    // 40, the value that reads "AUTO".
    EXPECT_EQ (valueOf ("60"), 40);
    EXPECT_EQ (valueOf ("60 hz"), 40); // exact, case-sensitive
}

TEST_F (Parameters, gainStepsAndPlainTexts)
{
    EXPECT_FLOAT_EQ (param ("HIGHMIDG").getNormalisableRange().interval, 0.01f);
    EXPECT_FLOAT_EQ (param ("LOWMIDG").getNormalisableRange().interval, 0.001f);
    auto& input = param ("INPUTLVL");
    // INPUTLVL at 5.05 reads with three decimals. HIGHMIDG at the same value reads with two, and
    // its step of 0.01 is checked above.
    EXPECT_EQ (input.getText (input.convertTo0to1 (5.05f), 100), "5.050");
    auto& hmg = param ("HIGHMIDG");
    EXPECT_EQ (hmg.getText (hmg.convertTo0to1 (5.05f), 100), "5.05");
    auto& windows = param ("WINDOWS");
    // WINDOWS is read at its current, default value of 17, as a plain integer.
    EXPECT_EQ (windows.getText (windows.getValue(), 100), "17");
}
