// The editor's construction: size, placement, stacking, first update and teardown.
#include "EditorFixture.h"

#include <array>
#include <cmath>
#include <limits>

namespace
{
using Bounds = juce::Rectangle<int>;

// One expected control: the component ID the editor gives it and the bounds it must have, in
// editor pixels. An empty bounds, as WINDOWS has, means the control takes no area.
struct Placement
{
    const char* id;
    Bounds bounds;
};

// Where a console strip of this design has its controls (x, y, width, height).
const Placement placements[] = {
    {"CROSSOVER", {56, 476, 56, 56}},      {"PHASE", {0, 560, 56, 56}},        {"SUBLVL", {56, 532, 56, 56}},
    {"QFACTOR", {0, 504, 56, 56}},         {"INPUTLVL", {0, 56, 56, 56}},      {"WINDOWS", {}},
    {"ERASER", {42, 56, 28, 28}},          {"COMPMIX", {0, 686, 28, 28}},      {"THRESHOLD", {0, 742, 28, 28}},
    {"RATIO", {0, 714, 28, 28}},           {"ATTACK", {0, 770, 28, 28}},       {"RELEASE", {0, 798, 28, 28}},
    {"NG_THRESHOLD", {84, 686, 28, 28}},   {"NG_ATTACK", {84, 714, 28, 28}},   {"NG_HOLD", {84, 742, 28, 28}},
    {"NG_RELEASE", {84, 770, 28, 28}},     {"NG_RANGE", {84, 798, 28, 28}},    {"LOWQ", {56, 420, 56, 56}},
    {"LOWF", {0, 392, 56, 56}},            {"LG", {0, 448, 56, 56}},           {"LOWMIDQ", {0, 336, 56, 56}},
    {"LOWMIDF", {56, 308, 56, 56}},        {"LOWMIDG", {56, 364, 56, 56}},     {"HIGHMIDQ", {56, 252, 56, 56}},
    {"HIGHMIDF", {0, 224, 56, 56}},        {"HIGHMIDG", {0, 280, 56, 56}},     {"HIGHQ", {0, 168, 56, 56}},
    {"HIGHF", {56, 140, 56, 56}},          {"HG", {56, 196, 56, 56}},          {"LOWPASS", {56, 84, 56, 56}},
    {"LOWPASSQ", {0, 112, 56, 56}},        {"BALANCE", {56, 588, 56, 56}},     {"MASTER", {28, 658, 56, 196}},
    {"EPA", {49, 84, 14, 14}},             {"INPUTMODE", {70, 70, 28, 14}},    {"COMP_SC", {7, 826, 14, 14}},
    {"NG_SC", {91, 826, 14, 14}},          {"LOWBELL", {49, 441, 14, 14}},     {"HIGHBELL", {49, 189, 14, 14}},
    {"LOWMIDBELL", {49, 357, 14, 14}},     {"HIGHMIDBELL", {49, 273, 14, 14}}, {"LOWPASSIN", {49, 119, 14, 14}},
    {"INVERT", {49, 567, 14, 14}},         {"BYPASS", {28, 644, 28, 14}},      {"MUTE", {56, 644, 28, 14}},
    {"OUTCOMPRESSOR", {0, 644, 28, 14}},   {"FILL", {84, 644, 28, 14}},        {"BYPASS_CROSSOVER", {49, 511, 14, 14}},
    {"KNEE", {7, 672, 14, 14}},            {"NG_LOG", {91, 672, 14, 14}},      {"NOISEGATE", {70, 56, 28, 14}},
};

using EditorLayout = EditorFixture;
using EditorLifecycle = EditorFixture;
} // namespace

// The editor is fixed at 112 by 896. Every table entry must exist, sit at its bounds and be
// visible, WINDOWS included despite its empty bounds. The channel note must be child index 33 and
// the meter the last child.
TEST_F (EditorLayout, fixedSizeAndEveryComponentAtItsPlace)
{
    auto& e = open();
    EXPECT_EQ (e.getWidth(), 112);
    EXPECT_EQ (e.getHeight(), 896);

    for (const auto& place : placements)
    {
        auto* c = e.findChildWithID (place.id);
        ASSERT_NE (c, nullptr) << place.id;
        EXPECT_EQ (c->getBounds(), place.bounds) << place.id;
        EXPECT_TRUE (c->isVisible()) << place.id;
    }

    auto* meter = e.findChildWithID ("vuMeter");
    ASSERT_NE (meter, nullptr);
    EXPECT_EQ (meter->getBounds(), Bounds (0, 0, 112, 56));

    // Index 33 follows the table's 33 knob and fader entries and comes before its 18 switch
    // entries, so the label is stacked above the knobs and below the switches.
    auto* note = dynamic_cast<juce::Label*> (e.getChildComponent (33));
    ASSERT_NE (note, nullptr) << "the channel name lies above the knobs and below the switches";
    EXPECT_EQ (note->getName(), "CHANNELNOTE");
    EXPECT_EQ (note->getBounds(), Bounds (0, 854, 112, 14));
    // In JUCE the last child is painted last and wins hit tests, so this proves the meter is in
    // front of everything.
    EXPECT_EQ (e.getChildComponent (e.getNumChildComponents() - 1), meter) << "the meter lies on top";
}

TEST_F (EditorLayout, overlappingClickPointsReachTheControlInFront)
{
    auto& e = open();
    // getComponentAt returns nothing for a component that is not visible, so without this every
    // lookup below would fail.
    e.setVisible (true); // as in a host's window
    const struct
    {
        int x, y;
        const char* id;
    } clicks[] = {
        {52, 90, "EPA"},          // switch over the INPUT and low-pass knobs
        {45, 60, "ERASER"},       // small knob in front of the INPUT knob
        {52, 445, "LOWBELL"},     // band switch between the two knob columns
        {30, 700, "MASTER"},      // fader between the dynamics columns
        {95, 830, "NG_SC"},
        {50, 20, "Needle"},       // the needle covers the meter
    };
    // getComponentAt descends into children and returns the deepest one in front under the point.
    // A click inside the meter's area therefore reports its Needle child, not the meter.
    for (const auto& c : clicks)
    {
        auto* hit = e.getComponentAt (c.x, c.y);
        ASSERT_NE (hit, nullptr) << c.x << "," << c.y;
        EXPECT_EQ (hit->getComponentID(), c.id) << c.x << "," << c.y;
    }
}

// Checks that each control takes its label, value suffix and range from its parameter. Ranges are
// compared to within 1e-6 because they pass through float conversion.
TEST_F (EditorLayout, controlsShowTheirNamesAndTheirParametersRanges)
{
    auto& e = open();
    struct Expect
    {
        const char* id;
        const char* name;
        const char* suffix;
        double start, end;
    };
    const Expect expects[] = {
        {"CROSSOVER", "F", "Hz", 20.0, 200.0},    {"ERASER", "SECTOR", "", 40.0, 60.0},
        {"MASTER", "MASTER", "dB", 0.0, 1.4142135}, {"NG_RANGE", "RAN.", "dB", 3.1622776e-7, 10.0},
        {"WINDOWS", "WINDOW", "F[x]", 1.0, 25.0},
    };
    for (const auto& x : expects)
    {
        auto& s = knob (x.id);
        EXPECT_EQ (s.getName(), x.name) << x.id;
        EXPECT_EQ (s.getTextValueSuffix(), x.suffix) << x.id;
        EXPECT_NEAR (s.getMinimum(), x.start, 1e-6) << x.id;
        EXPECT_NEAR (s.getMaximum(), x.end, 1e-6) << x.id;
    }
    // ERASER's range is 40 to 60. Its step must be the integer parameter's 1, not some other
    // interval.
    EXPECT_EQ (knob ("ERASER").getInterval(), 1.0) << "the int parameter's own step replaces the range's";
    EXPECT_EQ (button ("INPUTMODE").getButtonText(), "ERASE");
    EXPECT_EQ (button ("NG_LOG").getButtonText(), "EXP");
    EXPECT_EQ (knob ("MASTER").getSliderStyle(), juce::Slider::LinearVertical);
    // 33 knobs and the fader, one note label, 18 switches and one meter: 53 children, with nothing
    // extra added.
    EXPECT_EQ (e.getNumChildComponents(), 33 + 1 + 18 + 1);
    // Only LG is sampled here; the other controls are assumed to share its look-and-feel.
    EXPECT_NE (dynamic_cast<selkra::CustomLookAndFeel*> (&knob ("LG").getLookAndFeel()), nullptr)
        << "every control draws with the console look";
}

TEST_F (EditorLifecycle, openingCarriesParametersThatDifferIntoTheSound)
{
    // Without an editor, a host's parameter change does not reach the processing values.
    p->prepareToPlay (48000.0, 512);
    // The processor still holds its own start values (MASTER 1, left balance gain 0.5). So the
    // host's change is visible only in the parameter tree, not in the processing fields.
    setParam ("MASTER", 0.5f);
    setParam ("CROSSOVER", frequencyToPosition (150.0f, CROSSOVER_RANGE));
    EXPECT_FLOAT_EQ (p->MASTER, 1.0f);
    EXPECT_FLOAT_EQ (p->balanceGainLeft, 0.5f);

    open();
    // Opening pushes the current parameter values into the processing fields: a fader at 0.5 means
    // -20 dB, 10^(-20/20) = 0.1.
    EXPECT_NEAR (p->MASTER, 0.1f, 1e-4f) << "fader at 0.5 is -20 dB";
    EXPECT_NEAR (p->CROSSOVER, 150.0f, 0.05f);
    // At 48 kHz a 150 Hz period is 320 samples, and a quarter of it is 80. The processor keeps an
    // odd count, hence 81.
    EXPECT_EQ (p->quarterPeriod, 81) << "0.25 / 150 Hz at 48 kHz is 80, made odd";
    // The balance parameter equals its preset; its handler still runs, so the gains leave 0.5.
    EXPECT_FLOAT_EQ (p->balanceGainLeft, 1.0f);
    EXPECT_FLOAT_EQ (p->balanceGainRight, 1.0f);
    // The crossover's two band gains must stay complementary, summing to one.
    EXPECT_NEAR (p->highBandGain + p->subBandGain, 1.0f, 1e-6f);
}

TEST_F (EditorLifecycle, parameterChangeWithTheEditorOpenReachesTheOutputLevel)
{
    p->prepareToPlay (48000.0, 512);
    // The buffer is sized for the larger of the input and output channel counts. It must have at
    // least the two channels written below.
    juce::AudioBuffer<float> buffer (std::max (p->getTotalNumInputChannels(), p->getTotalNumOutputChannels()), 2048);
    juce::MidiBuffer midi;
    // Feeds four 2048-sample blocks of a 0.25-amplitude 1 kHz sine, restarted at phase 0 in each
    // block, into channels 0 and 1. It returns the RMS of channel 0's second half in the last
    // block, after the earlier blocks have let the filters and delays fill.
    const auto rmsThrough = [&]
    {
        float rms = 0.0f;
        for (int block = 0; block < 4; ++block) // let the filter designs and delays settle
        {
            buffer.clear();
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const float s = 0.25f * std::sin (2.0f * juce::MathConstants<float>::pi * 1000.0f * (float) i / 48000.0f);
                buffer.setSample (0, i, s);
                buffer.setSample (1, i, s);
            }
            p->processBlock (buffer, midi);
            rms = buffer.getRMSLevel (0, 1024, 1024);
        }
        return rms;
    };

    const float closed = rmsThrough();
    open();
    const float before = rmsThrough();
    // Doubling the gain is 20·log10(2) ≈ 6.02 dB. Here the balance gains go from 0.5 to 1 once the
    // editor opens.
    EXPECT_NEAR (20.0f * std::log10 (before / closed), 6.02f, 0.1f)
        << "the balance gains go from their start value 0.5 to the centre's 1";

    setParam ("MASTER", 0.5f); // -20 dB, as a host's automation
    const float after = rmsThrough();
    // The ratio is measured against the level with the editor open, so only the fader move is
    // counted: 0.1 linear, i.e. -20 dB.
    EXPECT_NEAR (20.0f * std::log10 (after / before), -20.0f, 0.2f);
}

TEST_F (EditorLifecycle, switchesFollowTheirParametersAndShelfSwitchesShowTheInverseBellFlag)
{
    struct Case
    {
        bool processingBell, parameter;
    };
    // Every pairing of the processor's stored flag and the parameter is covered. Whatever the
    // stored flag, the switch follows the parameter and the flag becomes its inverse.
    for (const auto c : {Case {false, true}, Case {true, true}, Case {false, false}, Case {true, false}})
    {
        p = std::make_unique<VostrelAudioProcessor>();
        open ([&] (VostrelAudioProcessor& proc)
              {
                  proc.LOWBELL = c.processingBell;
                  setParam ("LOWBELL", c.parameter ? 1.0f : 0.0f);
              });
        EXPECT_EQ (button ("LOWBELL").getToggleState(), c.parameter);
        EXPECT_EQ (p->LOWBELL, ! c.parameter) << "the LS switch is on for a shelf, i.e. not a bell";
        editor.reset();
    }
}

TEST_F (EditorLifecycle, closingLeavesNothingBehindAndReopeningWorks)
{
    // Twenty open-close cycles. Only the first round passes true as open's second argument and
    // lets 60 ms of messages run so the timers fire. Later rounds close at once to catch teardown
    // while the editor is still being built.
    for (int round = 0; round < 20; ++round)
    {
        open ({}, round == 0);
        runMessagesFor (round == 0 ? 60 : 0); // timers of the editor and meter tick once
        EXPECT_EQ (p->getActiveEditor(), editor.get());
        editor.reset();
        // Deleting the editor can post messages, so they are flushed before the next open.
        runPendingMessages();
    }

    // No attachment or control listener is left: a host change now moves the parameter only.
    const float master = p->MASTER;
    setParam ("MASTER", 0.25f);
    setParam ("BYPASS", 1.0f);
    runMessagesFor (50);
    // With no editor, a host change moves only the parameter. MASTER stays at its earlier value
    // and BYPASS stays off.
    EXPECT_FLOAT_EQ (p->MASTER, master);
    EXPECT_FALSE (p->BYPASS);
    EXPECT_EQ (p->getActiveEditor(), nullptr);
}

TEST_F (EditorLifecycle, openingOffTheMessageThreadKeepsTheHostsParameters)
{
    // A VST3 wrapper on Linux builds the editor on the host's UI thread while the plug-in's
    // message thread is another one: the attachments then take their first value later.
    p->prepareToPlay (48000.0, 512);
    setParam ("MASTER", 0.25f);
    setParam ("BALANCE", 30.0f);
    setParam ("MUTE", 1.0f);

    openOffTheMessageThread();
    ASSERT_NE (editor, nullptr);
    runMessagesFor (100);

    EXPECT_NEAR (param ("MASTER"), 0.25f, 1e-6f) << "the panel must not write its start positions into the host's values";
    EXPECT_NEAR (param ("BALANCE"), 30.0f, 1e-4f);
    // A fader at 0.25 is -40 dB, so 10^(-40/20) = 0.01.
    EXPECT_NEAR (p->MASTER, 0.01f, 1e-5f) << "and the sound follows the parameters";
    EXPECT_NEAR (p->BALANCE, 30.0f, 1e-4f);
    // The control must take the host's value, not the reverse.
    EXPECT_NEAR (knob ("MASTER").getValue(), 0.25, 1e-6);
    EXPECT_TRUE (p->MUTE);
    EXPECT_TRUE (button ("MUTE").getToggleState());
}

TEST_F (EditorLifecycle, openingKeepsTheHostsDynamicsAndGateValuesWhateverTheStoredMode)
{
    struct Case
    {
        bool processingKnee, parameterKnee, processingExp, parameterExp;
    };
    // A fresh strip (compressor parameter, limiter flag), and modes automated while closed.
    for (const auto c : {Case {false, true, true, true}, Case {true, false, true, false}, Case {false, false, false, true}})
    {
        p = std::make_unique<VostrelAudioProcessor>();
        open ([&] (VostrelAudioProcessor& proc)
              {
                  proc.KNEE = c.processingKnee;
                  proc.NG_LOG = c.processingExp;
                  proc.LIMATTACK = 1.5f;
                  proc.ATTACK = 2.5f;
                  proc.EXP_RELEASE = 40.0f;
                  proc.NG_RELEASE = 60.0f;
                  setParam ("KNEE", c.parameterKnee ? 1.0f : 0.0f);
                  setParam ("NG_LOG", c.parameterExp ? 1.0f : 0.0f);
                  setParam ("ATTACK", 7.0f);
                  setParam ("RATIO", 3.0f);
                  setParam ("NG_RELEASE", 90.0f);
              });
        // Lets the parameter handlers settle before anything is read.
        runMessagesFor (20);

        // Both mode flags end up at the host's parameter value, whatever the processor held
        // before.
        EXPECT_EQ (p->KNEE.load(), c.parameterKnee);
        EXPECT_EQ (p->NG_LOG.load(), c.parameterExp);
        EXPECT_FLOAT_EQ (param ("ATTACK"), 7.0f) << "the host's value survives the opening";
        EXPECT_FLOAT_EQ (param ("RATIO"), 3.0f);
        EXPECT_FLOAT_EQ (param ("NG_RELEASE"), 90.0f);
        // The selected mode takes the parameters; the other keeps its own values.
        EXPECT_FLOAT_EQ (c.parameterKnee ? p->ATTACK.load() : p->LIMATTACK.load(), 7.0f);
        EXPECT_FLOAT_EQ (c.parameterKnee ? p->LIMATTACK.load() : p->ATTACK.load(), c.parameterKnee ? 1.5f : 2.5f);
        EXPECT_FLOAT_EQ (c.parameterExp ? p->EXP_RELEASE.load() : p->NG_RELEASE.load(), 90.0f);
        EXPECT_FLOAT_EQ (c.parameterExp ? p->NG_RELEASE.load() : p->EXP_RELEASE.load(), c.parameterExp ? 60.0f : 40.0f);
        editor.reset();
    }
}

TEST_F (EditorLayout, formatBadgeIsShownForTheVst3BuildOnly)
{
    for (const bool vst3 : {true, false})
    {
        p = std::make_unique<VostrelAudioProcessor>();
        // Both builds must load a valid 48 by 31 logo. Only the VST3 build shows it.
        auto& e = open ([&] (VostrelAudioProcessor& proc) { proc.isVst3 = vst3; });
        EXPECT_EQ (e.isShowingFormatLogo(), vst3) << "this test process is no Cubase";
        ASSERT_TRUE (e.getFormatLogo().isValid());
        EXPECT_EQ (e.getFormatLogo().getBounds(), juce::Rectangle<int> (0, 0, 48, 31));
        editor.reset();
    }
}

TEST_F (EditorLifecycle, theHiddenWindowKnobStillCarriesItsParameter)
{
    open();
    // WINDOWS is laid out with empty bounds, so it can never be clicked. It is still a child of
    // the editor.
    EXPECT_TRUE (knob ("WINDOWS").getBounds().isEmpty());

    // The request counter is cleared first, so the value 2 below can come only from this parameter
    // change.
    p->firDesignRequest = 0;
    setParam ("WINDOWS", 9.0f); // automation, undo or a loaded state move the parameter
    EXPECT_EQ (p->WINDOWS, 9);
    EXPECT_EQ (p->firDesignRequest, 2);
}

TEST_F (EditorLifecycle, processingValuesWithoutAPositionNeverReachTheSoundAsNaN)
{
    // Off the message thread the handlers first run with the presets (see above).
    p->prepareToPlay (48000.0, 512);
    p->LOWF = 0.0f;
    p->HIGHMIDF = -5.0f;
    // Zero, a negative frequency, NaN and infinity stand for processing values that no control
    // position could produce.
    p->LOWPASS = std::numeric_limits<float>::quiet_NaN();
    p->MASTER = std::numeric_limits<float>::infinity();

    std::array<float, 4> seen {};
    // The callback captures the fields as the handlers first run off the message thread. All four
    // must already be finite by then.
    openOffTheMessageThread ([&] { seen = {p->LOWF.load(), p->HIGHMIDF.load(), p->LOWPASS, p->MASTER.load()}; });
    ASSERT_NE (editor, nullptr);
    for (const float v : seen)
        EXPECT_TRUE (std::isfinite (v)) << v;
    runMessagesFor (50);
    // After the messages run, the real parameter values replace the sanitised ones: LOWF becomes
    // 98 Hz and MASTER returns to unity.
    EXPECT_NEAR (p->LOWF, 98.0f, 0.01f) << "then the parameters take over";
    EXPECT_FLOAT_EQ (p->MASTER, 1.0f);
}
