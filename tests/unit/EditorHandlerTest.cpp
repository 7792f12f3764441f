// What the panel's knobs, switches, keys and clicks write into the processor.
#include "EditorFixture.h"

#include "Parameters.h"

#include <cmath>
#include <limits>

namespace
{
using EditorKnobs = EditorFixture;
using EditorSwitches = EditorFixture;
using EditorInput = EditorFixture;

// Builds a press at (10, 10) in the component's own coordinates, with the component as both event
// and original component and a click count of one. Unlike the fixture's pointer, it stamps the
// current time without advancing it, so two events made in the same millisecond share a time;
// these tests pass it only to the editor's mouseDown.
juce::MouseEvent clickOn (juce::Component& component)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {10.0f, 10.0f}, {},
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &component,
                             &component, now, {10.0f, 10.0f}, now, 1, false);
}

// Reads the colour set on the button for ToggleButton::tickColourId, which the editor's timer
// callback changes to show a state; the tests compare it against named colours after calling
// timerCallback by hand.
juce::Colour tick (juce::Button& b)
{
    return b.findColour (juce::ToggleButton::tickColourId);
}

// Passed as open's `before`, so it runs before the editor exists. It writes both the processor's
// member and the NG_LOG parameter (normalised 0, i.e. off), so the two agree when the editor reads
// its first values.
void gateMode (VostrelAudioProcessor& p)
{
    p.NG_LOG = false;
    p.apvts.getParameter ("NG_LOG")->setValueNotifyingHost (0.0f);
}
} // namespace

// One editor takes every case in turn, so each case starts from whatever the earlier cases left
// behind. After a turn, the test reads the value the processor works with, not the parameter.
TEST_F (EditorKnobs, eachKnobWritesItsProcessingValue)
{
    open();
    ASSERT_TRUE (p->KNEE) << "opening a fresh strip follows the KNEE parameter: compressor";
    ASSERT_TRUE (p->NG_LOG) << "and NG_LOG: expander";

    // Loads an atomic float; it is used by the cases whose processor member is a
    // std::atomic<float>.
    const auto v = [] (std::atomic<float>& a) { return a.load(); };
    // `position` is the slider value handed to turn; `actual` reads the processor after the turn;
    // a tolerance of 0 asks for an exact match.
    struct Case
    {
        const char* id;
        double position;
        std::function<float()> actual;
        float expected, tolerance;
    };
    // Worked points: ERASER at 47 and 53 lands on the 40 and 50 modes. SUBLVL at 25 splits into
    // 0.75 high and 0.25 sub. BALANCE moves from 2/0 through 1/1 to 0/2, so left plus right stays
    // 2. MASTER maps 0.5, 1 and 1.414 to 0.1, 1 and about 3.16. NG_THRESHOLD at 0.0003 still
    // converts, to about 3.2e-7. The NG_RANGE, LOWF and LOWPASS positions come from the editor's
    // own inverse conversions.
    const Case cases[] = {
        {"ERASER", 47, [&] { return (float) p->ERASER.load(); }, 40, 0},
        {"ERASER", 53, [&] { return (float) p->ERASER.load(); }, 50, 0},
        {"ERASER", 60, [&] { return (float) p->ERASER.load(); }, 60, 0},
        {"SUBLVL", 25, [&] { return v (p->highBandGain); }, 0.75f, 1e-6f},
        {"SUBLVL", 25, [&] { return v (p->subBandGain); }, 0.25f, 1e-6f},
        {"BALANCE", 0, [&] { return v (p->balanceGainLeft); }, 2, 1e-5f},
        {"BALANCE", 0, [&] { return v (p->balanceGainRight); }, 0, 1e-5f},
        {"BALANCE", 50, [&] { return v (p->balanceGainLeft); }, 1, 1e-6f},
        {"BALANCE", 50, [&] { return v (p->balanceGainRight); }, 1, 1e-6f},
        {"BALANCE", 100, [&] { return v (p->balanceGainLeft); }, 0, 1e-5f},
        {"BALANCE", 100, [&] { return v (p->balanceGainRight); }, 2, 1e-5f},
        {"MASTER", 1, [&] { return v (p->MASTER); }, 1, 1e-6f},
        {"MASTER", 1.4142135, [&] { return v (p->MASTER); }, 3.1623f, 2e-3f}, // the fader's grid ends at 1.414
        {"MASTER", 0.5, [&] { return v (p->MASTER); }, 0.1f, 1e-6f},
        {"MASTER", 0, [&] { return v (p->MASTER); }, 0, 0},
        {"INPUTLVL", 0.1, [&] { return p->INPUTLVL; }, 0.1f, 1e-6f},
        {"INPUTLVL", 5.05, [&] { return p->INPUTLVL; }, 1.0f, 1e-6f},
        {"INPUTLVL", 10, [&] { return p->INPUTLVL; }, 10.0f, 1e-5f},
        {"LG", 5.05, [&] { return v (p->LG); }, 0.0f, 1e-6f},
        {"HG", 0.1, [&] { return v (p->HG); }, -0.9f, 1e-6f},
        {"HIGHMIDG", 10, [&] { return v (p->HIGHMIDG); }, 9.0f, 1e-5f},
        {"THRESHOLD", 8.451, [&] { return v (p->THRESHOLD); }, 5.0f, 0.01f},
        {"NG_THRESHOLD", 0.5, [&] { return v (p->EXP_THRESHOLD); }, 0.1f, 1e-6f},
        {"NG_THRESHOLD", 0.0003, [&] { return v (p->EXP_THRESHOLD); }, 3.1622776e-7f, 1e-12f}, // below the grid
        {"NG_RANGE", VostrelAudioProcessorEditor::gainToPosition (0.01, NG_RANGE_RANGE),
         [&] { return v (p->EXP_RATIO); }, 100, 0.5f},
        {"COMPMIX", 0.3, [&] { return v (p->COMPMIX); }, 0.3f, 1e-6f},
        {"RATIO", 4, [&] { return v (p->RATIO); }, 4.0f, 0},
        {"LOWF", frequencyToPosition (60.0f, LOWF_RANGE), [&] { return v (p->LOWF); }, 60.0f, 0.01f},
        {"HIGHQ", 0.7, [&] { return v (p->HIGHQ); }, 0.7f, 1e-6f},
        {"LOWPASS", frequencyToPosition (5000.0f, LOWPASS_RANGE), [&] { return p->LOWPASS; }, 5000.0f, 0.5f},
        {"WINDOWS", 9, [&] { return (float) p->WINDOWS; }, 9, 0},
        {"PHASE", -30, [&] { return p->PHASE; }, -30, 1e-4f},
    };
    // turn sets the value with a synchronous notification and then drains the message queue, so
    // the processor has been written by the time actual() runs.
    for (const auto& c : cases)
    {
        turn (c.id, c.position);
        EXPECT_NEAR (c.actual(), c.expected, c.tolerance) << c.id << " at " << c.position;
    }
    // The last ERASER case set 60, and the slider keeps it exactly, because 60 is itself a mode.
    EXPECT_EQ (knob ("ERASER").getValue(), 60.0);

    // Moving back to an in-between position checks three things at once: the slider is snapped to
    // 40, and so is the stored parameter.
    turn ("ERASER", 47);
    EXPECT_EQ (knob ("ERASER").getValue(), 40.0) << "an in-between sector goes back to the mode it stands for";
    EXPECT_EQ (param ("ERASER"), 40.0f);
}

// The PHASE knob turns the crossover's quarter period into sample advances for one band or the
// other.
TEST_F (EditorKnobs, crossoverAndPhaseGiveOddQuarterPeriodAndAdvances)
{
    open();
    const struct
    {
        double phase;
        int high, low;
    } phases[] = {{90, 122, 0}, {-90, 0, -122}, {0, 0, 0}};

    // Cleared first, so a value of 2 afterwards can only come from this crossover turn.
    p->firDesignRequest = 0;
    turn ("CROSSOVER", frequencyToPosition (98.0f, CROSSOVER_RANGE));
    EXPECT_NEAR (p->CROSSOVER, 98.0f, 0.01f);
    EXPECT_EQ (p->quarterPeriod, 123) << "0.25 / 98 x 48000 = 122.45 -> 122, even -> 123";
    EXPECT_EQ (p->firDesignRequest, 2);

    // At +90 the high band is advanced, at -90 the low band gets a negative advance, and at 0
    // neither band moves. The 122 used here is the truncated quarter period, not the odd 123
    // stored in quarterPeriod.
    for (const auto& c : phases)
    {
        turn ("PHASE", c.phase);
        EXPECT_EQ (p->highAdvance, c.high) << c.phase;
        EXPECT_EQ (p->lowAdvance, c.low) << c.phase;
    }
}

// A filter design is requested only by controls that shape filters. That includes NG_ATTACK, whose
// look-ahead follows the attack, but not NG_HOLD.
TEST_F (EditorKnobs, filterKnobsRequestADesignAndLevelKnobsDoNot)
{
    open();
    const struct
    {
        const char* id;
        double position;
        bool request;
    } cases[] = {
        {"LOWPASS", 5000, true}, {"LOWPASSQ", 0.2, true}, {"HIGHMIDF", 3000, true}, {"LOWQ", 0.9, true},
        {"QFACTOR", 0.6, true},  {"WINDOWS", 5, true},    {"NG_ATTACK", 4, true},   {"LG", 7, false},
        {"MASTER", 0.7, false},  {"SUBLVL", 70, false},   {"NG_HOLD", 40, false},
    };
    for (const auto& c : cases)
    {
        // Reset on every case, so a request left over from an earlier case cannot pass for one
        // made by this case.
        p->firDesignRequest = 0;
        turn (c.id, c.position);
        EXPECT_EQ (p->firDesignRequest, c.request ? 2 : 0) << c.id;
    }
}

TEST_F (EditorKnobs, gateAttackSetsLookAheadAndHoldInBothModes)
{
    // The processor starts in gate mode, so NG_ATTACK and NG_HOLD write the gate's own fields.
    open (gateMode);
    ASSERT_FALSE (p->NG_LOG);

    // The hold is set before the attack, which shows that an attack turn recomputes the stored
    // hold.
    turn ("NG_HOLD", 10);
    p->firDesignRequest = 0;
    turn ("NG_ATTACK", 5);
    EXPECT_FLOAT_EQ (p->NG_ATTACK, 5.0f);
    EXPECT_FLOAT_EQ (p->NG_LOOK_AHEAD, 5.0f) << "the gate looks ahead by its attack";
    // Lengths are times at 48 kHz: 5 ms × 48 = 240 samples, for both the look-ahead and the
    // attack.
    EXPECT_FLOAT_EQ (p->lookAheadSamples, 240.0f);
    EXPECT_FLOAT_EQ (p->gateAttackSamples, 240.0f);
    EXPECT_FLOAT_EQ (p->NG_HOLD, 15.0f) << "hold knob plus attack";
    // The stored hold includes the attack: 15 ms × 48 = 720 samples.
    EXPECT_FLOAT_EQ (p->gateHoldSamples, 720.0f);
    EXPECT_EQ (p->firDesignRequest, 2);

    // The position for a gain of 0.01 is taken from the editor's own conversion; in gate mode it
    // yields a ratio of about 100.
    turn ("NG_RANGE", VostrelAudioProcessorEditor::gainToPosition (0.01, NG_RANGE_RANGE));
    EXPECT_NEAR (p->NG_RATIO, 100.0f, 0.5f) << "gate mode writes the gate's ratio";

    // After the click, NG_ATTACK writes the expander's attack and look-ahead, and the shared
    // NG_LOOK_AHEAD as well: 2 ms gives 96 samples. The gate's attack and hold keep their earlier
    // values.
    click ("NG_LOG"); // expander
    turn ("NG_ATTACK", 2);
    EXPECT_FLOAT_EQ (p->EXP_ATTACK, 2.0f);
    EXPECT_FLOAT_EQ (p->EXP_LOOK_AHEAD, 2.0f);
    EXPECT_FLOAT_EQ (p->NG_LOOK_AHEAD, 2.0f);
    EXPECT_FLOAT_EQ (p->expAttackSamples, 96.0f);
    EXPECT_FLOAT_EQ (p->NG_ATTACK, 5.0f) << "the gate's own attack is kept";
    EXPECT_FLOAT_EQ (p->NG_HOLD, 15.0f);
}

// When a length changes while an envelope is running, the counter is rescaled. The progress is
// read from channel 0 and then written to every channel.
TEST_F (EditorKnobs, envelopeProgressIsScaledToTheNewLength)
{
    open (gateMode);
    // 10 ms at 48 kHz is 480 samples.
    turn ("NG_RELEASE", 10); // 480 samples
    for (auto& c : p->gateExpander.gateRel)
        c = 7;
    // The other channels hold 7, so a result of 240 on all of them proves that channel 0's
    // fraction was copied: 120 / 480 × 960 = 240.
    p->gateExpander.gateRel[0] = 120; // a quarter through the release on channel 0
    turn ("NG_RELEASE", 20);
    for (auto& c : p->gateExpander.gateRel)
        EXPECT_EQ (c.load(), 240) << "channel 0's progress, scaled, for every channel";
    EXPECT_FLOAT_EQ (p->gateReleaseSamples, 960.0f);

    // The compressor attack is rescaled the same way. 240 of 480 is halfway, so about 480 of 960
    // is expected; the slack of one allows for truncation on the millisecond grid.
    turn ("ATTACK", 10); // compressor: 480 samples
    p->compAtk[0] = 240;
    turn ("ATTACK", 20);
    EXPECT_NEAR (p->compAtk[0].load(), 480, 1) << "half-way stays half-way (millisecond grid, truncated)";
    // Index 15 is read, so the array has at least sixteen channels; that channel gets channel 0's
    // count.
    EXPECT_EQ (p->compAtk[15].load(), p->compAtk[0].load());
    EXPECT_FLOAT_EQ (p->compAttackSamples, 960.0f);
}

TEST_F (EditorKnobs, editorOpenedBeforePlaybackStoresUsableLengths)
{
    // The host has not prepared the processor: its sample rate is still 0.
    open (gateMode, false);
    // With no prepareToPlay the rate is 0, and every length below is checked against the 48 kHz
    // fallback.
    ASSERT_EQ (p->sampleRate, 0.0);

    turn ("NG_ATTACK", 5);
    turn ("NG_RELEASE", 10);
    turn ("RELEASE", 10);
    EXPECT_FLOAT_EQ (p->gateAttackSamples, 240.0f) << "lengths are computed at 48 kHz until the host says otherwise";
    EXPECT_FLOAT_EQ (p->gateReleaseSamples, 480.0f);
    EXPECT_FLOAT_EQ (p->lookAheadSamples, 240.0f);
    EXPECT_FLOAT_EQ (p->compReleaseSamples, 480.0f);
    // The quarter period is still an odd number above one, so the crossover has a usable delay
    // before playback.
    EXPECT_EQ (p->quarterPeriod % 2, 1);
    EXPECT_GT (p->quarterPeriod, 1);

    // Preparing at another rate converts the stored times anew (10 ms is then 960 samples), and
    // later rescaling divides by those lengths: 240 of 960 is a quarter of the way.
    p->prepareToPlay (96000.0, 512);
    // At 96 kHz, 10 ms becomes 960 samples for both the gate release and the compressor release.
    EXPECT_FLOAT_EQ (p->gateReleaseSamples, 960.0f);
    EXPECT_FLOAT_EQ (p->compReleaseSamples, 960.0f);
    // 240 of 960 is a quarter of the way; after the change to 20 ms (1920 samples), every channel
    // should read 480. Channel 3 is checked to show that channel 0's progress was copied across.
    p->gateExpander.gateRel[0] = 240;
    p->compRel[0] = 100;
    turn ("NG_RELEASE", 20);
    turn ("RELEASE", 20);
    EXPECT_EQ (p->gateExpander.gateRel[3].load(), 480);
    EXPECT_FLOAT_EQ (p->gateReleaseSamples, 1920.0f);
    // The compressor counter is only checked for sign, not for an exact rescaled value.
    EXPECT_GE (p->compRel[0].load(), 0);
    EXPECT_FLOAT_EQ (p->compReleaseSamples, 1920.0f);
}

// Calls the editor's static rescaling helpers directly, with no editor open, at lengths that
// cannot arise from the knobs.
TEST_F (EditorKnobs, rescalingNeverConvertsAnUndefinedValue)
{
    // Sized by ChannelRing::numChannels, matching the array type rescaleGate takes.
    std::atomic<int> counters[ChannelRing::numChannels];
    for (auto& c : counters)
        c = 5;
    std::atomic<float> length {0.0f};
    // A stored length of zero cannot be divided by, so the counters go to 0 and the new length is
    // stored as given.
    VostrelAudioProcessorEditor::rescaleGate (counters, length, 480.0);
    EXPECT_EQ (counters[0].load(), 0) << "a zero old length restarts the envelope";
    EXPECT_EQ (length.load(), 480.0f);

    length = 1.0f;
    counters[0] = 100;
    // An infinite new length clears the counters too, and the stored length stays finite.
    VostrelAudioProcessorEditor::rescaleGate (counters, length, std::numeric_limits<double>::infinity());
    EXPECT_EQ (counters[9].load(), 0);
    EXPECT_TRUE (std::isfinite (length.load()));

    // The old length snaps into the range, so it never divides by zero; a counter far beyond its
    // length stays a finite, non-negative count.
    EXPECT_GE (VostrelAudioProcessorEditor::rescaledDynamicsCounter (10, 0.0, 5.0f, ATTACK_RANGE, 48000.0), 0);
    // A counter of the largest int still comes back as a non-negative count, rather than one that
    // has wrapped.
    EXPECT_GE (VostrelAudioProcessorEditor::rescaledDynamicsCounter (std::numeric_limits<int>::max(), 1.0, 53.0f,
                                                                     ATTACK_RANGE, 48000.0),
               0);
}

TEST_F (EditorKnobs, conversionsAreFiniteAndInverse)
{
    using E = VostrelAudioProcessorEditor;
    // Each of these gain ranges is sampled at 0, 25, 50 and 90 percent of its span, and each round
    // trip must return within 1e-4 of that span.
    for (const auto* range : {&INPUTLVL_RANGE, &THRESHOLD_RANGE, &NG_THRESHOLD_RANGE, &NG_RANGE_RANGE})
        for (const double v : {0.0, 0.25, 0.5, 0.9})
        {
            const double position = range->start + v * (range->end - range->start);
            const float gain = E::positionToGain (position, *range);
            EXPECT_NEAR (E::gainToPosition (gain, *range), position, 1e-4 * (range->end - range->start));
        }
    // Zero, negative and NaN gains still give finite slider positions.
    for (const double g : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()})
        EXPECT_TRUE (std::isfinite (E::gainToPosition (g, THRESHOLD_RANGE))) << g;
    // The master fader is checked separately: a gain of 0 sits exactly at position 0, and 0.8
    // survives a round trip.
    EXPECT_EQ (E::masterPosition (0.0f), 0.0);
    EXPECT_NEAR (E::masterPosition (E::masterGain (0.8)), 0.8, 1e-6);
}

// KNEE on means compressor and off means limiter, and the ATTACK and RATIO knobs edit whichever
// mode is current.
TEST_F (EditorKnobs, compressorAndLimiterKeepTheirOwnSettingsAcrossTheModeSwitch)
{
    open();
    ASSERT_TRUE (p->KNEE);
    turn ("ATTACK", 10);
    turn ("RATIO", 4);

    // After the click the knob shows the limiter's own attack, not the 10 ms just set for the
    // compressor.
    click ("KNEE"); // limiter: the knobs show the limiter's values
    EXPECT_FALSE (p->KNEE);
    EXPECT_NEAR (knob ("ATTACK").getValue(), p->LIMATTACK.load(), 1e-3);
    turn ("ATTACK", 3);
    EXPECT_FLOAT_EQ (p->LIMATTACK, 3.0f);
    // 3 ms × 48 = 144 samples.
    EXPECT_EQ (p->limAttackSamples.load(), 144);
    EXPECT_FLOAT_EQ (p->ATTACK, 10.0f) << "the compressor's attack is kept";

    click ("KNEE");
    EXPECT_TRUE (p->KNEE);
    // Switching back puts the compressor's values on the knobs and back into the parameters.
    EXPECT_NEAR (knob ("ATTACK").getValue(), 10.0, 1e-5);
    EXPECT_NEAR (knob ("RATIO").getValue(), 4.0, 1e-5);
    EXPECT_FLOAT_EQ (param ("ATTACK"), 10.0f) << "the parameters describe the mode being edited";
    EXPECT_FLOAT_EQ (p->LIMATTACK, 3.0f);
}

// The stored hold is the knob's value plus the attack, and it is kept for each mode separately.
TEST_F (EditorKnobs, togglingTheGateModeLeavesBothHoldTimesAlone)
{
    open (gateMode);
    turn ("NG_ATTACK", 4);
    turn ("NG_HOLD", 20);
    // 20 + 4 = 24 in gate mode, and at 430, 50 + 7 = 57 in expander mode.
    ASSERT_FLOAT_EQ (p->NG_HOLD, 24.0f);
    click ("NG_LOG");
    turn ("NG_ATTACK", 7);
    turn ("NG_HOLD", 50);
    ASSERT_FLOAT_EQ (p->EXP_HOLD, 57.0f);

    // Six clicks bring the mode back to the expander, where it started. At every step the knob
    // shows the stored hold minus that mode's attack.
    for (int i = 0; i < 6; ++i)
    {
        click ("NG_LOG");
        EXPECT_FLOAT_EQ (p->NG_HOLD, 24.0f) << "switch " << i;
        EXPECT_FLOAT_EQ (p->EXP_HOLD, 57.0f) << "switch " << i;
        EXPECT_NEAR (knob ("NG_HOLD").getValue(), p->NG_LOG ? 50.0 : 20.0, 1e-5) << "the knob shows the hold alone";
        EXPECT_NEAR (knob ("NG_ATTACK").getValue(), p->NG_LOG ? 7.0 : 4.0, 1e-5);
    }
    // The sample lengths are still based on the sums: 24 × 48 and 57 × 48.
    EXPECT_FLOAT_EQ (p->gateHoldSamples, 24.0f * 48.0f);
    EXPECT_FLOAT_EQ (p->expHoldSamples, 57.0f * 48.0f);
}

// For each switch the test checks that the processor member flips, that the button shows it, that
// the parameter (read as on above 0.5) follows, and whether a filter design is requested. Only the
// low-pass and band-shape switches request one.
TEST_F (EditorSwitches, switchesNegateTheirValueAndShowIt)
{
    open();
    const struct
    {
        const char* id;
        std::function<bool()> value;
        bool request;
    } cases[] = {
        {"EPA", [&] { return p->EPA.load(); }, false},
        {"INVERT", [&] { return p->INVERT.load(); }, false},
        {"MUTE", [&] { return p->MUTE.load(); }, false},
        {"BYPASS", [&] { return p->BYPASS; }, false},
        {"OUTCOMPRESSOR", [&] { return p->OUTCOMPRESSOR.load(); }, false},
        {"NOISEGATE", [&] { return p->NOISEGATE.load(); }, false},
        {"COMP_SC", [&] { return p->COMP_SC.load(); }, false},
        {"BYPASS_CROSSOVER", [&] { return p->BYPASS_CROSSOVER.load(); }, false},
        {"LOWPASSIN", [&] { return p->LOWPASSIN; }, true},
        {"LOWBELL", [&] { return ! p->LOWBELL; }, true}, // the "LS" switch is on for a shelf
        {"HIGHMIDBELL", [&] { return ! p->HIGHMIDBELL; }, true},
    };
    // Each switch is clicked twice, so both directions are tested and it ends where it began.
    for (const auto& c : cases)
        for (int i = 0; i < 2; ++i)
        {
            p->firDesignRequest = 0;
            const bool before = c.value();
            click (c.id);
            EXPECT_EQ (c.value(), ! before) << c.id;
            EXPECT_EQ (button (c.id).getToggleState(), c.value()) << c.id;
            EXPECT_EQ (param (c.id) > 0.5f, c.value()) << c.id;
            EXPECT_EQ (p->firDesignRequest, c.request ? 2 : 0) << c.id;
        }
}

TEST_F (EditorSwitches, eraseOffForgetsTheHumAndItsTickFollowsTheLock)
{
    auto& e = open();
    click ("INPUTMODE");
    ASSERT_TRUE (p->INPUTMODE);
    // Sets the lock flag by hand; the next timer tick turns the tick yellowgreen.
    p->humLocked = true;
    e.timerCallback();
    EXPECT_EQ (tick (button ("INPUTMODE")), juce::Colours::yellowgreen);

    click ("INPUTMODE");
    EXPECT_FALSE (p->INPUTMODE);
    // Turning the eraser off clears the lock, so the next tick shows crimson.
    EXPECT_FALSE (p->humLocked) << "the eraser learns afresh when switched on again";
    e.timerCallback();
    EXPECT_EQ (tick (button ("INPUTMODE")), juce::Colours::crimson);
}

TEST_F (EditorSwitches, fillTogglesAutoAndBypassesTheCrossoverWhenNotFilling)
{
    open();
    // Both flags are forced off, so the click has to set BYPASS_CROSSOVER itself.
    p->FILL = false;
    p->BYPASS_CROSSOVER = false;
    const bool autoBefore = p->AUTO;
    // The FILL button toggles AUTO and shows AUTO's state. The processor's FILL member is left
    // alone.
    click ("FILL");
    EXPECT_EQ (p->AUTO.load(), ! autoBefore);
    EXPECT_TRUE (p->BYPASS_CROSSOVER);
    EXPECT_EQ (button ("FILL").getToggleState(), p->AUTO.load());
    EXPECT_FALSE (p->FILL) << "the fill status is the block chain's";
}

TEST_F (EditorSwitches, bypassBlinksCompAndFillInCounterPhase)
{
    auto& e = open();
    // Without bypass, both ticks are steady: dodgerblue for the compressor and crimson for the
    // fill.
    e.timerCallback();
    EXPECT_EQ (tick (button ("OUTCOMPRESSOR")), juce::Colours::dodgerblue);
    EXPECT_EQ (tick (button ("FILL")), juce::Colours::crimson);

    click ("BYPASS");
    // The compressor's other blink colour, compared against the ticks during bypass.
    const juce::Colour blue (0xff0000ff);
    juce::Colour comp[4], fill[4];
    // Four timer ticks are sampled, and neighbours are compared in a ring, so the fourth tick is
    // also checked against the first.
    for (int i = 0; i < 4; ++i)
    {
        e.timerCallback();
        comp[i] = tick (button ("OUTCOMPRESSOR"));
        fill[i] = tick (button ("FILL"));
    }
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_NE (comp[i], comp[(i + 1) % 4]) << "each colour lasts one tick";
        EXPECT_TRUE (comp[i] == blue || comp[i] == juce::Colours::dodgerblue);
        EXPECT_TRUE (fill[i] == juce::Colours::red || fill[i] == juce::Colours::crimson);
        // The fill is red exactly on the ticks where the compressor is not dodgerblue.
        EXPECT_NE (fill[i] == juce::Colours::red, comp[i] == blue) << "counter-phase";
    }

    // Leaving bypass returns both ticks to their steady colours at once.
    click ("BYPASS");
    e.timerCallback();
    EXPECT_EQ (tick (button ("OUTCOMPRESSOR")), juce::Colours::dodgerblue);
    EXPECT_EQ (tick (button ("FILL")), juce::Colours::crimson);
}

TEST_F (EditorInput, undoAndRedoKeysActOnTheParametersAndReachTheSound)
{
    auto& e = open();
    // Lets the tree's timed flush take the changes made while opening, so clearing the history
    // leaves nothing to undo.
    runMessagesFor (250);
    p->undoManager.clearUndoHistory();

    const juce::KeyPress ctrlZ ('Z', juce::ModifierKeys::ctrlModifier, 0);
    const juce::KeyPress ctrlY ('Y', juce::ModifierKeys::ctrlModifier, 0);
    // Ctrl+Z is reported as handled even with an empty history, and MASTER stays at its default of
    // 1.
    EXPECT_TRUE (e.keyPressed (ctrlZ, &e)) << "nothing to undo: still used";
    EXPECT_FLOAT_EQ (p->MASTER, 1.0f);
    // Keys without Ctrl are not handled, so the host gets them.
    EXPECT_FALSE (e.keyPressed (juce::KeyPress ('Z'), &e)) << "Z alone is the host's";
    EXPECT_FALSE (e.keyPressed (juce::KeyPress ('Y', juce::ModifierKeys::shiftModifier, 0), &e));

    // Opens a transaction, so the fader turn becomes one undo step.
    p->undoManager.beginNewTransaction();
    turn ("MASTER", 0.5);
    runMessagesFor (250); // the tree takes the parameter change on its next flush
    ASSERT_NEAR (p->MASTER, 0.1f, 1e-6f);

    // The undo reaches the slider and the processor's MASTER, and the redo sets it back to 0.1.
    EXPECT_TRUE (e.keyPressed (ctrlZ, &e));
    EXPECT_NEAR (knob ("MASTER").getValue(), 1.0, 1e-6);
    EXPECT_NEAR (p->MASTER, 1.0f, 1e-6f);
    EXPECT_TRUE (e.keyPressed (ctrlY, &e));
    EXPECT_NEAR (p->MASTER, 0.1f, 1e-6f);
    // After the keys, no component holds focus.
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), nullptr) << "keys go back to the host";
}

TEST_F (EditorInput, needleClickStepsTheStyleOrClearsAnOverload)
{
    // The style is set before the editor opens, so the meter takes it up when it is built.
    auto& e = open ([] (VostrelAudioProcessor& proc) { proc.style = 0; });
    auto* meter = dynamic_cast<selkra::vu_meter*> (e.findChildWithID ("vuMeter"));
    ASSERT_NE (meter, nullptr);
    EXPECT_EQ (meter->needle.meterStyle, 0);

    // Each needle click steps the style on by one, and after 5 it goes back to 0. The processor,
    // the needle and the face all follow.
    for (const int expected : {1, 2, 3, 4, 5, 0})
    {
        e.mouseDown (clickOn (meter->needle));
        EXPECT_EQ (p->style, expected);
        EXPECT_EQ (meter->needle.meterStyle, expected);
        EXPECT_EQ (meter->face.meterStyle, expected);
    }

    // A click on the face leaves the style at 0.
    e.mouseDown (clickOn (meter->face));
    EXPECT_EQ (p->style, 0) << "only the needle takes the click";

    // With an overload showing, a needle click clears the processor's flag, the needle's latch and
    // its peak hold, and the style stays where it was.
    p->overloadFlag = true;
    meter->needle.overloadLatch = true;
    meter->needle.peakHold = 1.5f;
    e.mouseDown (clickOn (meter->needle));
    EXPECT_FALSE (p->overloadFlag);
    EXPECT_FALSE (meter->needle.overloadLatch);
    EXPECT_EQ (meter->needle.peakHold, 0.0f);
    EXPECT_EQ (p->style, 0) << "an overload click leaves the style";
}

TEST_F (EditorInput, styleOutsideTheRangeStartsOverOnTheNextClick)
{
    auto& e = open ([] (VostrelAudioProcessor& proc) { proc.style = 9; });
    auto* meter = dynamic_cast<selkra::vu_meter*> (e.findChildWithID ("vuMeter"));
    ASSERT_NE (meter, nullptr);
    // An out-of-range 9 is shown as 5 on the needle, and the next click gives 0 rather than 10.
    EXPECT_EQ (meter->needle.meterStyle, 5);
    e.mouseDown (clickOn (meter->needle));
    EXPECT_EQ (p->style, 0);
}

TEST_F (EditorInput, editedChannelNameReachesTheProcessor)
{
    auto& e = open ([] (VostrelAudioProcessor& proc) { proc.channelName = "Kick"; });
    // The label is reached by its child index, not by a component ID.
    auto* note = dynamic_cast<juce::Label*> (e.getChildComponent (33));
    ASSERT_NE (note, nullptr);
    EXPECT_EQ (note->getText(), "Kick");
    // A synchronous text change passes the new name straight to the processor.
    note->setText ("Snare top", juce::sendNotificationSync);
    EXPECT_EQ (p->channelName, "Snare top");
}

TEST_F (EditorInput, everyKnobAndTheFaderTakeFineDragsWheelTurnsAndADoubleClickToTheirDefault)
{
    open();
    const auto shift = juce::ModifierKeys (juce::ModifierKeys::shiftModifier);
    int checked = 0;
    // Walks the parameter table and skips entries with no placed slider. Exactly 32 sliders must
    // be checked.
    for (const auto& spec : vostrel::parameterTable())
    {
        auto* s = dynamic_cast<juce::Slider*> (editor->findChildWithID (spec.id));
        if (s == nullptr || s->getBounds().isEmpty())
            continue; // a switch, or the window knob that is never placed
        SCOPED_TRACE (spec.id);
        ++checked;
        // Every value is relative to the slider's own range, and each test starts from the middle
        // of that range.
        const double span = s->getMaximum() - s->getMinimum();
        const double middle = s->getMinimum() + 0.5 * span;

        // A drag of 20 px up; with shift held the same hand movement goes a tenth as far.
        auto drag = [&] (juce::ModifierKeys mods)
        {
            s->setValue (middle, juce::sendNotificationSync);
            const double before = s->getValue();
            // A vertical slider is grabbed at x 28, at the height of its current value; other
            // sliders are grabbed at their centre. The drag then moves up in four 5 px steps and
            // lets go 20 px above the start.
            const auto from = s->isVertical() ? juce::Point<float> (28.0f, (float) s->getPositionOfValue (before))
                                              : s->getLocalBounds().getCentre().toFloat();
            s->mouseDown (pointer (*s, from, mods));
            for (int step = 1; step <= 4; ++step)
                s->mouseDrag (pointer (*s, from.translated (0.0f, -5.0f * (float) step), mods));
            s->mouseUp (pointer (*s, from.translated (0.0f, -20.0f), mods));
            return s->getValue() - before;
        };
        // An interval of at least 1% of the span marks a stepped selector. Dragging is not checked
        // on these; only the wheel and the double-click are.
        const bool selector = s->getInterval() >= 0.01 * span; // the hum frequency's three modes
        if (! selector)
        {
            const double plain = drag ({});
            const double fine = drag (shift);
            EXPECT_GT (plain, 0.0) << "dragging up raises the value";
            // The shift drag must be a tenth of the plain drag, within 2% of it plus one interval
            // for snapping.
            EXPECT_NEAR (fine, 0.1 * plain, 0.02 * plain + s->getInterval());
        }

        // A wheel notch up raises the value; with shift, by less.
        auto wheel = [&] (juce::ModifierKeys mods)
        {
            s->setValue (middle, juce::sendNotificationSync);
            const double before = s->getValue();
            // Each pointer carries a later time, so the slider does not drop this wheel turn as a
            // repeat of the last.
            s->mouseWheelMove (pointer (*s, {10.0f, 10.0f}, mods), { 0.0f, 50.0f / 256.0f, false, false, false });
            return s->getValue() - before;
        };
        const double notch = wheel ({});
        const double fineNotch = wheel (shift);
        if (selector)
        {
            // For the selector, one notch with or without shift moves by 10, to the next mode.
            EXPECT_EQ (notch, 10.0) << "a notch selects the next mode";
            EXPECT_EQ (fineNotch, 10.0);
        }
        else
        {
            EXPECT_GT (notch, 0.0);
            EXPECT_GT (fineNotch, 0.0);
            EXPECT_LT (fineNotch, notch);
        }

        // A double-click goes back to the parameter's default, and the parameter follows.
        s->mouseDoubleClick (pointer (*s, {10.0f, 10.0f}));
        runPendingMessages();
        const auto* parameter = p->apvts.getParameter (spec.id);
        // The default is stored normalised, so it is converted back to the parameter's own range.
        // Both the slider and the stored parameter must match it.
        const double expected = parameter->convertFrom0to1 (parameter->getDefaultValue());
        EXPECT_NEAR (s->getValue(), expected, 1e-6 * span);
        EXPECT_NEAR (param (spec.id), expected, 1e-6 * span);
    }
    EXPECT_EQ (checked, 32);
}

TEST_F (EditorInput, bubbleNamesFollowTheModesAndSwitchesShowTheirStateOnHover)
{
    // KNEE is set before opening, so the threshold bubble starts with the compressor's name.
    auto& e = open ([] (VostrelAudioProcessor& proc) { proc.KNEE = true; });
    const auto& bubble = e.getValueBubble();

    auto& threshold = knob ("THRESHOLD");
    // A press shows the bubble on the knob, with a mode-dependent name and a value in dB.
    threshold.mouseDown (pointer (threshold, {14.0f, 14.0f}));
    EXPECT_EQ (bubble.getTarget(), &threshold);
    EXPECT_EQ (bubble.getText().name, "Compressor threshold");
    EXPECT_TRUE (bubble.getText().value.endsWith (" dB")) << bubble.getText().value;
    threshold.mouseUp (pointer (threshold, {14.0f, 60.0f}));
    EXPECT_EQ (bubble.getTarget(), nullptr) << "let go outside the knob, the bubble goes";

    // In limiter mode the same knob shows a different name.
    click ("KNEE");
    ASSERT_FALSE (p->KNEE);
    threshold.mouseDown (pointer (threshold, {14.0f, 14.0f}));
    EXPECT_EQ (bubble.getText().name, "Limiter threshold");
    threshold.mouseUp (pointer (threshold, {14.0f, 60.0f}));

    // A switch shows nothing on a press, but its name and state once the pointer rests on it.
    auto& shelf = dynamic_cast<selkra::PanelSwitch&> (button ("LOWBELL"));
    shelf.mouseEnter (pointer (shelf, {7.0f, 7.0f}));
    EXPECT_EQ (bubble.getTarget(), nullptr) << "only after a moment";
    // Waits out the hover delay with 200 ms to spare, so the bubble can appear.
    runMessagesFor (selkra::ValueBubble::hoverDelayMs + 200);
    ASSERT_EQ (bubble.getTarget(), &shelf);
    const bool shelfOn = shelf.getToggleState();
    EXPECT_EQ (bubble.getText().name, "LF shape");
    EXPECT_EQ (bubble.getText().value, shelfOn ? "shelf" : "bell");
    click ("LOWBELL");
    // Two refresh periods plus 20 ms give the bubble time to pick up the new state.
    runMessagesFor (2 * selkra::ValueBubble::refreshMs + 20);
    EXPECT_EQ (bubble.getText().value, shelfOn ? "bell" : "shelf") << "the state follows a click";
    shelf.mouseExit (pointer (shelf, {7.0f, 30.0f}));
    EXPECT_EQ (bubble.getTarget(), nullptr);
}

// Tests the static placement alone, with no window open, over controls at typical spots in a 112 ×
// 896 window.
TEST (ValueBubblePlacement, staysInsideTheWindowAndFlipsBelowAtTheTop)
{
    using Bubble = selkra::ValueBubble;
    const juce::Rectangle<int> window (0, 0, 112, 896);
    // Every bubble must stay at least 2 px inside the window's edges.
    const juce::Rectangle<int> inside = window.reduced (2);
    const juce::Point<int> size (100, 40);
    const struct
    {
        const char* what;
        juce::Rectangle<int> control;
        bool below;
    } cases[] = {
        { "left column knob", { 0, 224, 56, 56 }, false },
        { "right column knob", { 56, 140, 56, 56 }, false },
        { "small knob at the right border", { 84, 798, 28, 28 }, false },
        { "the fader", { 28, 658, 56, 196 }, false },
        { "a knob in the top row", { 0, 56, 56, 56 }, false },
        { "a control at the very top", { 70, 4, 28, 14 }, true },
        { "a control taller than the room on either side", { 0, 20, 112, 860 }, true },
    };
    for (const auto& c : cases)
    {
        // place returns the box, whether it lies below the control, and the tip of its arrow.
        const auto placed = Bubble::place (c.control, size, window);
        EXPECT_TRUE (inside.contains (placed.box)) << c.what << ": " << placed.box.toString();
        EXPECT_EQ (placed.box.getWidth(), size.x) << c.what;
        EXPECT_EQ (placed.below, c.below) << c.what;
        // Very tall controls, such as the one that fills nearly the whole window, are not checked
        // for the arrow tip or the side.
        if (c.control.getHeight() < 200)
        {
            // The arrow points into the control, from the side the box is on.
            EXPECT_TRUE (c.control.contains (placed.arrowTip)) << c.what << ": " << placed.arrowTip.toString();
            // A box above the control must end above the control's centre, and a box below must
            // start below it.
            EXPECT_EQ (placed.below ? placed.box.getY() > c.control.getCentreY()
                                    : placed.box.getBottom() < c.control.getCentreY(),
                       true)
                << c.what;
        }
    }
    // Wider than the window: it takes the window's width.
    EXPECT_EQ (Bubble::place ({ 0, 300, 56, 56 }, { 400, 40 }, window).box, juce::Rectangle<int> (2, 256, 108, 40));
}
