/*
 * The strip's editor. Two row tables describe each knob, the fader and each lamp switch; each
 * control first shows the position computed from the processor's current values, then gets its
 * parameter attachment. Every knob change reaches sliderValueChanged, which finds the knob in
 * knobLaws, writes the converted value into processor fields and may request a filter redesign.
 * Switch clicks flip processor flags directly; KNEE and NG_LOG choose which stored set the five
 * dynamics and five gate knobs edit, so flipping them reloads those knobs and titles. A timer
 * updates lamp colours, keys undo and redo.
 */
#include "PluginEditor.h"

#include "PluginProcessor.h"
#include "ControlLaws.h"
#include "StateDocument.h"

#if VOSTREL_HAS_BINARY_DATA
 #include "BinaryData.h"
#endif

#include <cmath>
#include <iostream>
#include <limits>

namespace
{
namespace Colours = juce::Colours;
using Slider = juce::Slider;

// Timer period of the lamp refresh; the bypass blink changes phase once per tick, so a full blink
// cycle takes two ticks.
constexpr int tickPeriodMs = 41;

float snap (const FloatRange& r, double x)
{
    // Narrows to float before snapping, so the result is clamped to the range and put on its grid.
    return r.snapToLegalValue ((float) x);
}

using vostrel::toCount;

/** True when the range is symmetric in decibels (0.1 .. 10): the level knob is then linear in dB. */
bool isReciprocal (const FloatRange& r)
{
    // Unlike the parameter default rule, ends mirrored about zero don't count here: only
    // reciprocal or decibel-opposite ends select the decibel law.
    return 1.0f / r.start == r.end || 20.0f * std::log10 (r.start) == -20.0f * std::log10 (r.end);
}

/** A range constant's start, end and step, as a slider takes them. */
struct Span
{
    double start, end, interval;
};

template <typename T>
Span span (const juce::NormalisableRange<T>& r)
{
    // Widens start, end and step to double, so int ranges such as WINDOWS (1..25, step 1) feed
    // Slider::setRange the same way as float ones.
    return {(double) r.start, (double) r.end, (double) r.interval};
}

void storeCounters (std::atomic<int>* counters, int value) noexcept
{
    // Writes one value into every channel's counter, so all channels continue from the same
    // envelope point.
    for (int c = 0; c < ChannelRing::numChannels; ++c)
        counters[c].store (value);
}

/** An equaliser band's frequency: the knob holds a position on the band's log sweep. */
template <typename Value>
void storeFrequency (Value& target, const FloatRange& range, double position)
{
    // For LOWF (20..200), position 110 stores 63.25 Hz.
    target = positionToFrequency ((float) position, range);
}

/** An equaliser band's gain, held as linear gain minus 1 (0 is flat). */
template <typename Value>
void storeBandGain (Value& target, const FloatRange& range, double position)
{
    // At the position where positionToGain gives 1 the stored value is 0, the flat setting.
    target = VostrelAudioProcessorEditor::positionToGain (position, range) - 1.0f;
}
} // namespace

//==============================================================================
struct VostrelAudioProcessorEditor::KnobRow
{
    selkra::PanelSlider& slider;
    // A reference to the member pointer, so setUpKnob can create the attachment in place.
    std::unique_ptr<SliderAttachment>& attachment;
    const char* id;
    const char* name;
    const char* suffix;
    Slider::SliderStyle style;
    // Copied from the range constant, so the knob's range and grid match its parameter's.
    Span range;
    juce::Colour thumb, fill, outline;
    // Empty for the window knob, which resized then never positions.
    juce::Rectangle<int> bounds;
    const char* title; // the full name; nullptr for the knobs whose title follows a mode switch
};

struct VostrelAudioProcessorEditor::SwitchRow
{
    // Rows mirror KnobRow for the lamp switches; the button and its attachment are editor members
    // bound by reference.
    selkra::PanelSwitch& button;
    std::unique_ptr<ButtonAttachment>& attachment;
    const char* id;
    const char* text;
    juce::Colour tick;
    juce::Rectangle<int> bounds;
    const char* title;
    // State texts for the value bubble: onText when the switch is lit.
    const char* onText;
    const char* offText;
};

// Knobs and fader in stacking order (first = bottom).
std::array<VostrelAudioProcessorEditor::KnobRow, 33> VostrelAudioProcessorEditor::knobRows()
{
    // Components are added in this order, so a later row is painted above an earlier one; the
    // switches, added after all knobs, sit above them.
    return {{
        {crossoverKnob, crossoverAttachment, "CROSSOVER", "F", "Hz", Slider::RotaryVerticalDrag,
         span (CROSSOVER_RANGE), Colours::snow, Colours::indigo, Colours::indigo, {56, 476, 56, 56}, "Crossover frequency"},
        {phaseKnob, phaseAttachment, "PHASE", "PHASE", "deg", Slider::RotaryVerticalDrag,
         span (PHASE_RANGE), Colours::whitesmoke, Colours::black, Colours::black, {0, 560, 56, 56}, "Sub phase"},
        {subLevelKnob, subLevelAttachment, "SUBLVL", "MIX", "%", Slider::RotaryVerticalDrag,
         span (SUBLVL_RANGE), Colours::whitesmoke, Colours::black, Colours::black, {56, 532, 56, 56}, "Sub level"},
        {qFactorKnob, qFactorAttachment, "QFACTOR", "Q", "", Slider::RotaryVerticalDrag,
         span (QFACTOR_RANGE), Colours::whitesmoke, Colours::indigo, Colours::indigo,
         {0, 504, 56, 56}, "Crossover Q"},
        {inputLevelKnob, inputLevelAttachment, "INPUTLVL", "INPUT", "dB", Slider::RotaryVerticalDrag,
         span (INPUTLVL_RANGE), Colours::whitesmoke, Colours::black, Colours::black, {0, 56, 56, 56}, "Input level"},
        {windowsKnob, windowsAttachment, "WINDOWS", "WINDOW", "F[x]", Slider::RotaryHorizontalVerticalDrag,
         span (WINDOWS_RANGE),
         Colours::whitesmoke, Colours::purple, Colours::purple, {}, "FIR window"},
        {eraserKnob, eraserAttachment, "ERASER", "SECTOR", "", Slider::RotaryHorizontalVerticalDrag,
         span (ERASER_FREQUENCY_RANGE), Colours::whitesmoke, Colours::purple, Colours::purple,
         {42, 56, 28, 28}, "Hum frequency"},
        {compMixKnob, compMixAttachment, "COMPMIX", "MIX", "%", Slider::RotaryHorizontalVerticalDrag,
         span (COMPMIX_RANGE), Colours::black, Colours::whitesmoke, Colours::black, {0, 686, 28, 28}, nullptr},
        {thresholdKnob, thresholdAttachment, "THRESHOLD", "THRE.", "dB", Slider::RotaryHorizontalVerticalDrag,
         span (THRESHOLD_RANGE), Colours::black, Colours::whitesmoke, Colours::black,
         {0, 742, 28, 28}, nullptr},
        {ratioKnob, ratioAttachment, "RATIO", "RAT.", "x", Slider::RotaryHorizontalVerticalDrag,
         span (RATIO_RANGE), Colours::black, Colours::whitesmoke, Colours::black, {0, 714, 28, 28}, nullptr},
        {attackKnob, attackAttachment, "ATTACK", "ATT.", "ms", Slider::RotaryHorizontalVerticalDrag,
         span (ATTACK_RANGE), Colours::black, Colours::whitesmoke, Colours::black, {0, 770, 28, 28}, nullptr},
        {releaseKnob, releaseAttachment, "RELEASE", "REL.", "ms", Slider::RotaryHorizontalVerticalDrag,
         span (RELEASE_RANGE), Colours::black, Colours::whitesmoke, Colours::black, {0, 798, 28, 28}, nullptr},
        {gateThresholdKnob, gateThresholdAttachment, "NG_THRESHOLD", "THRE.", "dB",
         Slider::RotaryHorizontalVerticalDrag, span (NG_THRESHOLD_RANGE), Colours::black,
         Colours::whitesmoke, Colours::black, {84, 686, 28, 28}, nullptr},
        {gateAttackKnob, gateAttackAttachment, "NG_ATTACK", "ATT.", "ms", Slider::RotaryHorizontalVerticalDrag,
         span (NG_ATTACK_RANGE), Colours::black, Colours::whitesmoke, Colours::black,
         {84, 714, 28, 28}, nullptr},
        {gateHoldKnob, gateHoldAttachment, "NG_HOLD", "HOLD", "ms", Slider::RotaryHorizontalVerticalDrag,
         span (NG_HOLD_RANGE), Colours::black, Colours::whitesmoke, Colours::black,
         {84, 742, 28, 28}, nullptr},
        {gateReleaseKnob, gateReleaseAttachment, "NG_RELEASE", "REL.", "ms", Slider::RotaryHorizontalVerticalDrag,
         span (NG_RELEASE_RANGE), Colours::black, Colours::whitesmoke, Colours::black,
         {84, 770, 28, 28}, nullptr},
        {gateRangeKnob, gateRangeAttachment, "NG_RANGE", "RAN.", "dB", Slider::RotaryHorizontalVerticalDrag,
         span (NG_RANGE_RANGE), Colours::black, Colours::whitesmoke, Colours::black,
         {84, 798, 28, 28}, nullptr},
        {lowQKnob, lowQAttachment, "LOWQ", "Q", "", Slider::RotaryVerticalDrag, span (LOWQ_RANGE),
         Colours::snow, Colours::dodgerblue, Colours::dodgerblue, {56, 420, 56, 56}, "LF Q"},
        {lowFreqKnob, lowFreqAttachment, "LOWF", "LF", "Hz", Slider::RotaryVerticalDrag,
         span (LOWF_RANGE), Colours::snow, Colours::dodgerblue, Colours::dodgerblue,
         {0, 392, 56, 56}, "LF frequency"},
        {lowGainKnob, lowGainAttachment, "LG", "G", "dB", Slider::RotaryVerticalDrag,
         span (LOWLVL_RANGE), Colours::snow, Colours::dodgerblue, Colours::dodgerblue,
         {0, 448, 56, 56}, "LF gain"},
        {lowMidQKnob, lowMidQAttachment, "LOWMIDQ", "Q", "", Slider::RotaryVerticalDrag,
         span (LOWMIDQ_RANGE), Colours::snow, Colours::teal, Colours::teal, {0, 336, 56, 56}, "LMF Q"},
        {lowMidFreqKnob, lowMidFreqAttachment, "LOWMIDF", "LMF", "Hz", Slider::RotaryVerticalDrag,
         span (LOWMIDF_RANGE), Colours::snow, Colours::teal, Colours::teal, {56, 308, 56, 56}, "LMF frequency"},
        {lowMidGainKnob, lowMidGainAttachment, "LOWMIDG", "G", "dB", Slider::RotaryVerticalDrag,
         span (LOWMIDG_RANGE), Colours::snow, Colours::teal, Colours::teal, {56, 364, 56, 56}, "LMF gain"},
        {highMidQKnob, highMidQAttachment, "HIGHMIDQ", "Q", "", Slider::RotaryVerticalDrag,
         span (HIGHMIDQ_RANGE), Colours::whitesmoke, Colours::olivedrab, Colours::olivedrab,
         {56, 252, 56, 56}, "HMF Q"},
        {highMidFreqKnob, highMidFreqAttachment, "HIGHMIDF", "HMF", "Hz", Slider::RotaryVerticalDrag,
         span (HIGHMIDF_RANGE), Colours::whitesmoke, Colours::olivedrab, Colours::olivedrab,
         {0, 224, 56, 56}, "HMF frequency"},
        {highMidGainKnob, highMidGainAttachment, "HIGHMIDG", "G", "dB", Slider::RotaryVerticalDrag,
         span (HIGHMIDG_RANGE), Colours::whitesmoke, Colours::olivedrab, Colours::olivedrab,
         {0, 280, 56, 56}, "HMF gain"},
        {highQKnob, highQAttachment, "HIGHQ", "Q", "", Slider::RotaryVerticalDrag, span (HIGHQ_RANGE),
         Colours::whitesmoke, Colours::gold, Colours::gold, {0, 168, 56, 56}, "HF Q"},
        {highFreqKnob, highFreqAttachment, "HIGHF", "HF", "Hz", Slider::RotaryVerticalDrag,
         span (HIGHF_RANGE), Colours::whitesmoke, Colours::gold, Colours::gold, {56, 140, 56, 56}, "HF frequency"},
        {highGainKnob, highGainAttachment, "HG", "G", "dB", Slider::RotaryVerticalDrag,
         span (HIGHLVL_RANGE), Colours::whitesmoke, Colours::gold, Colours::gold, {56, 196, 56, 56}, "HF gain"},
        {lowpassKnob, lowpassAttachment, "LOWPASS", "F", "Hz", Slider::RotaryVerticalDrag,
         span (LOWPASS_RANGE), Colours::whitesmoke, Colours::orangered, Colours::orangered,
         {56, 84, 56, 56}, "Low-pass frequency"},
        {lowpassQKnob, lowpassQAttachment, "LOWPASSQ", "Q", "", Slider::RotaryVerticalDrag,
         span (LOWPASSQ_RANGE), Colours::whitesmoke, Colours::orangered, Colours::orangered,
         {0, 112, 56, 56}, "Low-pass Q"},
        {balanceKnob, balanceAttachment, "BALANCE", "BALANCE", "%", Slider::RotaryVerticalDrag,
         span (BALANCE_RANGE), Colours::black, Colours::whitesmoke, Colours::whitesmoke,
         {56, 588, 56, 56}, "Balance"},
        {masterFader, masterAttachment, "MASTER", "MASTER", "dB", Slider::LinearVertical,
         span (MASTER_RANGE), Colours::grey, Colours::black, Colours::whitesmoke, {28, 658, 56, 196}, "Master"},
    }};
}

// Switches in stacking order.
std::array<VostrelAudioProcessorEditor::SwitchRow, 18> VostrelAudioProcessorEditor::switchRows()
{
    // Every switch gets bounds here; the small 14 by 14 lamps sit inside knob areas and stay
    // clickable because switches are added after knobs.
    return {{
        {epaSwitch, epaAttachment, "EPA", "EPA", Colours::dodgerblue, {49, 84, 14, 14}, "Hum phase tracking", "on", "off"},
        {eraseSwitch, eraseAttachment, "INPUTMODE", "ERASE", Colours::dodgerblue, {70, 70, 28, 14}, "Hum eraser", "on", "off"},
        {compSidechainSwitch, compSidechainAttachment, "COMP_SC", "SC", Colours::dodgerblue, {7, 826, 14, 14}, "Dynamics side-chain", "on", "off"},
        {gateSidechainSwitch, gateSidechainAttachment, "NG_SC", "SC", Colours::crimson, {91, 826, 14, 14}, "Gate side-chain", "on", "off"},
        {lowShelfSwitch, lowShelfAttachment, "LOWBELL", "LS", Colours::dodgerblue, {49, 441, 14, 14}, "LF shape", "shelf", "bell"},
        {highShelfSwitch, highShelfAttachment, "HIGHBELL", "HS", Colours::gold, {49, 189, 14, 14}, "HF shape", "shelf", "bell"},
        {lowMidShelfSwitch, lowMidShelfAttachment, "LOWMIDBELL", "LS", Colours::teal, {49, 357, 14, 14}, "LMF shape", "shelf", "bell"},
        {highMidShelfSwitch, highMidShelfAttachment, "HIGHMIDBELL", "HS", Colours::olivedrab, {49, 273, 14, 14}, "HMF shape", "shelf", "bell"},
        {lowpassSwitch, lowpassSwitchAttachment, "LOWPASSIN", "LP", Colours::orangered, {49, 119, 14, 14}, "Low-pass filter", "on", "off"},
        {invertSwitch, invertAttachment, "INVERT", "INV", Colours::orange, {49, 567, 14, 14}, "Sub polarity", "inverted", "normal"},
        {bypassSwitch, bypassAttachment, "BYPASS", "BYPASS", Colours::red, {28, 644, 28, 14}, "Bypass", "on", "off"},
        {muteSwitch, muteAttachment, "MUTE", "MUTE", Colours::red, {56, 644, 28, 14}, "Mute", "on", "off"},
        {compSwitch, compAttachment, "OUTCOMPRESSOR", "COMP", Colours::dodgerblue, {0, 644, 28, 14}, "Dynamics", "on", "off"},
        {fillSwitch, fillAttachment, "FILL", "FILL", Colours::purple, {84, 644, 28, 14}, "Channel fill", "auto", "off"},
        {crossoverBypassSwitch, crossoverBypassAttachment, "BYPASS_CROSSOVER", "CO", Colours::indigo,
         {49, 511, 14, 14}, "Crossover", "on", "off"},
        {kneeSwitch, kneeAttachment, "KNEE", "CP", Colours::dodgerblue, {7, 672, 14, 14}, "Dynamics mode", "compressor", "limiter"},
        {expanderSwitch, expanderAttachment, "NG_LOG", "EXP", Colours::crimson, {91, 672, 14, 14}, "Gate mode", "expander", "gate"},
        {noiseGateSwitch, noiseGateAttachment, "NOISEGATE", "NOISE", Colours::crimson, {70, 56, 28, 14}, "Gate", "on", "off"},
    }};
}

//==============================================================================
VostrelAudioProcessorEditor::VostrelAudioProcessorEditor (VostrelAudioProcessor& p,
                                                          juce::AudioProcessorValueTreeState&)
    : AudioProcessorEditor (&p),
      channelNoteLabel ("CHANNELNOTE", JucePlugin_ManufacturerWebsite),
      vuMeter ([this] { return audioProcessor.vuLevel.load(); }, [this] { return audioProcessor.peakLevel.load(); }),
      audioProcessor (p)
{
#if VOSTREL_HAS_BINARY_DATA
    // Only built with embedded binary data; without it formatLogo stays an empty image.
    formatLogo = juce::ImageCache::getFromMemory (BinaryData::FormatLogo_png, BinaryData::FormatLogo_pngSize);
#endif

    const auto host = juce::PluginHostType().type;
    // The logo shows under any Cubase host type in the enumeration's span, or whenever the
    // processor reports a VST3 instance.
    showFormatLogo = (host >= juce::PluginHostType::SteinbergCubase4 && host <= juce::PluginHostType::SteinbergCubaseGeneric)
                     || audioProcessor.isVst3.load();

    // The destructor resets this to nullptr before the customLookAndFeel member is destroyed with
    // the editor.
    juce::Component::setLookAndFeel (&customLookAndFeel);
    setWantsKeyboardFocus (true);

    // The two mode flags decide which processor the five dynamics and the five gate knobs write.
    // They follow their parameters before any knob takes its value: otherwise a flag that differs
    // (a fresh strip, or a mode automated while the window was closed) would switch the mode after
    // the knobs are attached and reload them from the stored values, writing those over the
    // host's values of the five parameters.
    audioProcessor.KNEE = audioProcessor.apvts.getRawParameterValue ("KNEE")->load() >= 0.5f;
    // A raw bool value is 0 or 1, so the 0.5 threshold reads it as on or off.
    audioProcessor.NG_LOG = audioProcessor.apvts.getRawParameterValue ("NG_LOG")->load() >= 0.5f;

    // Each setUpKnob runs that knob's handler at once, so handlers run in table order.
    for (const auto& row : knobRows())
        setUpKnob (row);

    channelNoteLabel.setText (audioProcessor.channelName, juce::dontSendNotification);
    // Single-click edits, double-click does not, and losing focus throws the edit away.
    channelNoteLabel.setEditable (true, false, true);
    channelNoteLabel.setJustificationType (juce::Justification::centred);
    channelNoteLabel.setColour (juce::Label::backgroundColourId, juce::Colour (0x80ffff00));
    channelNoteLabel.setColour (juce::Label::outlineColourId, Colours::black);
    channelNoteLabel.onTextChange = [this]
    {
        // The typed name is cut to the processor's length limit before it is stored.
        audioProcessor.channelName = channelNoteLabel.getText().substring (0, vostrel::maxChannelNameLength);
    };
    addAndMakeVisible (channelNoteLabel);

    for (const auto& row : switchRows())
        setUpSwitch (row);
    // Titles come after the switches so they name the modes KNEE and NG_LOG hold now.
    showModesInTitles();

    addAndMakeVisible (vuMeter);
    // Listens to the meter and its children too, so mouseDown can catch clicks on the needle.
    vuMeter.addMouseListener (this, true);
    // A stored style outside 0..5 is clamped before the meter uses it.
    vuMeter.setMeterStyle (STYLE_RANGE.snapToLegalValue (audioProcessor.style));

    addKeyListener (this);
    // The fixed layout in resized assumes exactly this 112 by 896 size.
    setSize (112, 896);
    startTimer (tickPeriodMs);
}

VostrelAudioProcessorEditor::~VostrelAudioProcessorEditor()
{
    // Stopped first so no tick touches controls while they are being torn down.
    stopTimer();
    removeKeyListener (this);

    // Listeners come off before the members holding them are destroyed.
    for (const auto& row : knobRows())
        row.slider.removeListener (this);
    for (const auto& row : switchRows())
        row.button.removeListener (this);

    vuMeter.removeMouseListener (this);

    try
    {
        // Components must not keep a pointer to customLookAndFeel, which dies with the editor; any
        // exception is reported and swallowed, so the destructor finishes.
        juce::Component::setLookAndFeel (nullptr);
    }
    catch (const std::exception& e)
    {
        std::cerr << e.what() << std::endl;
    }
}

void VostrelAudioProcessorEditor::setUpKnob (const KnobRow& row)
{
    auto& s = row.slider;
    s.setSliderStyle (row.style);
    // The range is set before the preset so setValue clamps and snaps the preset into it.
    s.setRange (row.range.start, row.range.end, row.range.interval);
    s.setComponentID (row.id);
    s.setName (row.name);
    if (row.title != nullptr)
        s.setTitle (row.title);
    // All controls share one value bubble.
    s.setBubble (&valueBubble);
    s.setTextValueSuffix (row.suffix);
    // No text box: the look and feel paints each readout onto the knob itself.
    s.setTextBoxStyle (Slider::NoTextBox, true, 112, 22);
    // The preset is shown without a notification: a pending one would reach the attachment too,
    // and where the attachment takes its first value later (an editor built off the plug-in's
    // message thread, as in a Linux VST3 host) it would write the preset into the parameter.
    // A processing value without a position (a frequency of 0 has no logarithm) shows the range start.
    const float preset = knobPreset (s);
    s.setValue (std::isfinite (preset) ? (double) preset : row.range.start, juce::dontSendNotification);

    // Only the master fader gets a grey track background; every knob gets black.
    s.setColour (Slider::backgroundColourId, &s == &masterFader ? Colours::grey : Colours::black);
    s.setColour (Slider::trackColourId, Colours::black);
    s.setColour (Slider::textBoxTextColourId, Colours::black);
    s.setColour (Slider::textBoxBackgroundColourId, Colours::transparentWhite);
    s.setColour (Slider::textBoxHighlightColourId, Colours::yellow);
    s.setColour (Slider::textBoxOutlineColourId, Colours::transparentWhite);
    s.setColour (Slider::thumbColourId, row.thumb);
    s.setColour (Slider::rotarySliderFillColourId, row.fill);
    s.setColour (Slider::rotarySliderOutlineColourId, row.outline);

    addAndMakeVisible (s);
    s.addListener (this);
    // With ERASER's interval of 10, one wheel notch moves 40 to 50.
    if (&s == &eraserKnob)
        s.setWheelStep (ERASER_FREQUENCY_RANGE.interval); // a notch goes to the next mode
    // Last: its first update runs sliderValueChanged, which carries the parameter into the sound.
    row.attachment = std::make_unique<SliderAttachment> (audioProcessor.apvts, row.id, s);
    // A parameter equal to the preset moves nothing, so run the handler once more here: every
    // derived value (balance gains, sample lengths) is then computed from what the knob shows.
    // Running it twice with one value changes nothing.
    sliderValueChanged (&s);
}

// Like setUpKnob: the preset is shown without notification, then the attachment takes over.
void VostrelAudioProcessorEditor::setUpSwitch (const SwitchRow& row)
{
    auto& b = row.button;
    b.setName (row.text);
    b.setComponentID (row.id);
    b.setButtonText (row.text);
    b.setTitle (row.title);
    b.setStateTexts (row.onText, row.offText);
    b.setBubble (&valueBubble);
    // The lamp shows the processor's current flag, not the stored parameter.
    b.setToggleState (switchPreset (b), juce::dontSendNotification);
    b.setColour (juce::ToggleButton::tickColourId, row.tick);
    addAndMakeVisible (b);
    b.addListener (this);
    row.attachment = std::make_unique<ButtonAttachment> (audioProcessor.apvts, row.id, b);
}

void VostrelAudioProcessorEditor::resized()
{
    // A row with empty bounds is skipped, leaving that knob where it is.
    for (const auto& row : knobRows())
        if (! row.bounds.isEmpty())
            row.slider.setBounds (row.bounds);

    // The note field runs the strip's full width, below the switches and fader.
    channelNoteLabel.setBounds (0, 854, 112, 14);

    for (const auto& row : switchRows())
        row.button.setBounds (row.bounds);

    // The meter fills the top 56 rows, above the input knob at row 56.
    vuMeter.setBounds (0, 0, 112, 56);
}

//==============================================================================
// Conversions

float VostrelAudioProcessorEditor::positionToGain (double v, const FloatRange& r)
{
    // p is the position's fraction of the span, 0 at start and 1 at end.
    const double s = r.start, e = r.end;
    const double p = (v - s) / (e - s);
    if (isReciprocal (r))
    {
        const double ls = 20.0 * std::log10 (s), le = 20.0 * std::log10 (e);
        // Linear in decibels: on 0.1..10, v = 5.05 gives p = 0.5, so -20 + 0.5 * 40 = 0 dB, a gain
        // of 1.
        return (float) std::pow (10.0, (ls + p * (le - ls)) / 20.0);
    }
    // The 81^p law: p = 0 gives 81^0 * 0.0125 - 0.0125 = 0, so s; p = 1 gives 81 * 0.0125 - 0.0125
    // = 1, so e; values between rise slowly at first.
    const double g = s + (e - s) * (std::pow (81.0, p) * 0.0125 - 0.0125);
    // NaN, from a range that divides by zero, falls back to unity gain.
    return std::isnan (g) ? 1.0f : (float) g;
}

double VostrelAudioProcessorEditor::gainToPosition (double g, const FloatRange& r)
{
    const double s = r.start, e = r.end;
    double v;
    if (isReciprocal (r))
        v = s + (e - s) * (20.0 * std::log (g) - 20.0 * std::log (s)) / (20.0 * std::log (e) - 20.0 * std::log (s));
    else
        v = s + (e - s) * std::log (((g - s) / (e - s) + 0.0125) / 0.0125) / 4.394449;
    // A gain of 0 or below has no position; the knob goes to the end it is nearest to.
    if (std::isnan (v))
        return 1.0;
    // Clamped, so gains beyond the range pin the knob to an end.
    return juce::jlimit (s, e, v);
}

float VostrelAudioProcessorEditor::masterGain (double v)
{
    // Zero, negative and NaN positions all give silence.
    if (! (v > 0.0))
        return 0.0f;
    // The 20s cancel: the gain is 10 raised to log2 of the position, so 1 stays 1 and 0.5 gives
    // 0.1.
    return std::pow (10.0f, std::log2 ((float) v) * 20.0f / 20.0f);
}

double VostrelAudioProcessorEditor::masterPosition (float gain)
{
    if (! (gain > 0.0f))
        return 0.0;
    // Inverse of masterGain: a gain of 0.1 gives 2^-1 = 0.5; the result is clamped to
    // MASTER_RANGE, and non-finite results fall back to 1.
    const double v = std::pow (2.0, std::log10 ((double) gain));
    return std::isfinite (v) ? juce::jlimit ((double) MASTER_RANGE.start, (double) MASTER_RANGE.end, v) : 1.0;
}

double VostrelAudioProcessorEditor::conversionRate() const noexcept
{
    // Every millisecond-to-sample conversion in the editor goes through this rate, so all lengths
    // agree.
    return vostrel::lawRate (audioProcessor.sampleRate);
}

double VostrelAudioProcessorEditor::msToSamples (float ms) const noexcept
{
    return vostrel::msToSamples (ms, conversionRate());
}

void VostrelAudioProcessorEditor::rescaleGate (std::atomic<int>* counters, std::atomic<float>& length,
                                               double newLength) noexcept
{
    const float oldLength = length.load();
    // A length of 0 (or worse) has no progress to keep: the envelope restarts.
    const int c = oldLength > 0.0f ? toCount ((double) ((float) counters[0].load() / oldLength) * newLength) : 0;
    storeCounters (counters, c);
    // A non-finite new length is stored as 1 sample.
    length = std::isfinite (newLength) ? (float) newLength : 1.0f;
}

int VostrelAudioProcessorEditor::rescaledDynamicsCounter (int counter, double oldLength, float newMs,
                                                          const FloatRange& range, double rate) noexcept
{
    // Counter and old length go through milliseconds snapped to the range: at a rate of 48000, a
    // counter of 240 of 480 samples is 5 of 10 ms, and a new length of 20 ms gives 0.5 * 20 / 1000
    // * 48000 = 480.
    const float counterMs = snap (range, (float) counter * 1000.0 / rate);
    const float lengthMs = snap (range, oldLength * 1000.0 / rate); // at least the range start, never 0
    return toCount ((double) (counterMs / lengthMs * newMs / 1000.0f) * rate);
}

//==============================================================================
// Presets: each knob's position for the processing value it drives, the inverse of its handler.

float VostrelAudioProcessorEditor::knobPreset (const Slider& s) const
{
    // Matches the knob by address; an unknown knob gets 0. Values passed through unsnapped, such
    // as PHASE, are still clamped by setValue in setUpKnob.
    auto& p = audioProcessor;
    const auto holdPosition = [] (float storedHold, float storedAttack)
    {
        // The stored hold includes the attack (see the NG_HOLD handler); the knob shows the hold alone.
        return snap (NG_HOLD_RANGE, storedHold - snap (NG_ATTACK_RANGE, storedAttack));
    };

    if (&s == &crossoverKnob) return frequencyToPosition (p.CROSSOVER, CROSSOVER_RANGE);
    if (&s == &phaseKnob) return p.PHASE;
    if (&s == &subLevelKnob) return p.SUBLVL;
    if (&s == &qFactorKnob) return p.QFACTOR;
    // The input level is stored as a gain, so its position comes from the inverse gain law.
    if (&s == &inputLevelKnob) return (float) gainToPosition (p.INPUTLVL, INPUTLVL_RANGE);
    if (&s == &windowsKnob) return (float) p.WINDOWS;
    if (&s == &eraserKnob) return (float) p.ERASER.load();
    const bool comp = p.KNEE, exp = p.NG_LOG; // the dynamics and gate knobs show the selected mode
    if (&s == &compMixKnob) return snap (COMPMIX_RANGE, comp ? p.COMPMIX : p.LIMMIX);
    if (&s == &thresholdKnob) return (float) gainToPosition (comp ? p.THRESHOLD : p.LIMTHRESHOLD, THRESHOLD_RANGE);
    if (&s == &ratioKnob) return snap (RATIO_RANGE, comp ? p.RATIO : p.LIMRATIO);
    if (&s == &attackKnob) return snap (ATTACK_RANGE, comp ? p.ATTACK : p.LIMATTACK);
    if (&s == &releaseKnob) return snap (RELEASE_RANGE, comp ? p.RELEASE : p.limRelease);
    if (&s == &gateThresholdKnob)
        return snap (NG_THRESHOLD_RANGE, gainToPosition (exp ? p.EXP_THRESHOLD : p.NG_THRESHOLD, NG_THRESHOLD_RANGE));
    if (&s == &gateAttackKnob) return snap (NG_ATTACK_RANGE, exp ? p.EXP_ATTACK : p.NG_ATTACK);
    if (&s == &gateHoldKnob) return holdPosition (exp ? p.EXP_HOLD : p.NG_HOLD, exp ? p.EXP_ATTACK : p.NG_ATTACK);
    if (&s == &gateReleaseKnob) return snap (NG_RELEASE_RANGE, exp ? p.EXP_RELEASE : p.NG_RELEASE);
    if (&s == &gateRangeKnob) return snap (NG_RANGE_RANGE, gainToPosition (exp ? p.EXP_RANGE : p.NG_RANGE, NG_RANGE_RANGE));
    if (&s == &lowQKnob) return p.LOWQ;
    if (&s == &lowFreqKnob) return frequencyToPosition (p.LOWF, LOWF_RANGE);
    // Band gains are stored as gain minus 1, so 1 is added back before inverting.
    if (&s == &lowGainKnob) return (float) gainToPosition (p.LG + 1.0, LOWLVL_RANGE);
    if (&s == &lowMidQKnob) return p.LOWMIDQ;
    if (&s == &lowMidFreqKnob) return frequencyToPosition (p.LOWMIDF, LOWMIDF_RANGE);
    if (&s == &lowMidGainKnob) return (float) gainToPosition (p.LOWMIDG + 1.0, LOWMIDG_RANGE);
    if (&s == &highMidQKnob) return p.HIGHMIDQ;
    if (&s == &highMidFreqKnob) return frequencyToPosition (p.HIGHMIDF, HIGHMIDF_RANGE);
    if (&s == &highMidGainKnob) return (float) gainToPosition (p.HIGHMIDG + 1.0, HIGHMIDG_RANGE);
    if (&s == &highQKnob) return p.HIGHQ;
    if (&s == &highFreqKnob) return frequencyToPosition (p.HIGHF, HIGHF_RANGE);
    if (&s == &highGainKnob) return (float) gainToPosition (p.HG + 1.0, HIGHLVL_RANGE);
    if (&s == &lowpassKnob) return frequencyToPosition (p.LOWPASS, LOWPASS_RANGE);
    if (&s == &lowpassQKnob) return snap (LOWPASSQ_RANGE, p.LOWPASSQ);
    if (&s == &balanceKnob) return p.BALANCE;
    // The fader shows the position whose masterGain gives the stored gain.
    if (&s == &masterFader) return (float) masterPosition (p.MASTER);
    // Not reached for any knob in knobRows.
    return 0.0f;
}

bool VostrelAudioProcessorEditor::switchPreset (const juce::Button& b) const
{
    auto& p = audioProcessor;
    if (&b == &epaSwitch) return p.EPA;
    if (&b == &eraseSwitch) return p.INPUTMODE;
    if (&b == &compSidechainSwitch) return p.COMP_SC;
    if (&b == &gateSidechainSwitch) return p.NG_SC;
    if (&b == &lowShelfSwitch) return ! p.LOWBELL;
    if (&b == &highShelfSwitch) return ! p.HIGHBELL;
    if (&b == &lowMidShelfSwitch) return ! p.LOWMIDBELL;
    if (&b == &highMidShelfSwitch) return ! p.HIGHMIDBELL;
    if (&b == &lowpassSwitch) return p.LOWPASSIN;
    if (&b == &invertSwitch) return p.INVERT;
    if (&b == &bypassSwitch) return p.BYPASS;
    if (&b == &muteSwitch) return p.MUTE;
    if (&b == &compSwitch) return p.OUTCOMPRESSOR;
    if (&b == &fillSwitch) return p.FILL; // what the last block did, not the AUTO request
    if (&b == &crossoverBypassSwitch) return p.BYPASS_CROSSOVER;
    if (&b == &kneeSwitch) return p.KNEE;
    if (&b == &expanderSwitch) return p.NG_LOG;
    if (&b == &noiseGateSwitch) return p.NOISEGATE;
    // Not reached for any switch in switchRows.
    return false;
}

//==============================================================================
// Knob handlers

void VostrelAudioProcessorEditor::requestFirDesign() noexcept
{
    audioProcessor.firDesignRequest = 2;
}

void VostrelAudioProcessorEditor::setEraserMode (double v)
{
    // Truncates then snaps to the 40/50/60 grid: 47 becomes 47, then 40 + 10 * round (0.7) = 50.
    const int mode = ERASER_FREQUENCY_RANGE.snapToLegalValue ((int) v);
    audioProcessor.ERASER = mode;
    // Only the three modes exist: an in-between position goes back to the mode it stands for.
    if (v != (double) mode)
        eraserKnob.setValue (mode, juce::sendNotificationAsync);
}

void VostrelAudioProcessorEditor::setCrossover (double v)
{
    auto& p = audioProcessor;
    const float f = positionToFrequency ((float) v, CROSSOVER_RANGE);
    p.CROSSOVER = f;
    // The quarter period is recomputed from the new frequency at the editor's conversion rate.
    p.quarterPeriod = VostrelAudioProcessor::computeQuarterPeriod (conversionRate(), f);
}

void VostrelAudioProcessorEditor::setSubLevel (double v)
{
    auto& p = audioProcessor;
    p.SUBLVL = (float) v;
    float high = 0.0f, sub = 0.0f;
    // Both band gains come from the one position in a single call and are stored together.
    vostrel::subLevelWeights (v, high, sub);
    p.highBandGain = high;
    p.subBandGain = sub;
}

void VostrelAudioProcessorEditor::setPhase (double v)
{
    auto& p = audioProcessor;
    p.PHASE = (float) v;
    // The advances use the stored crossover frequency together with the phase.
    vostrel::phaseAdvances (v, p.CROSSOVER, conversionRate(), p.highAdvance, p.lowAdvance);
}

void VostrelAudioProcessorEditor::setBalance (double v)
{
    auto& p = audioProcessor;
    // Equal-power-like law: 81^x rises from 1, so each side's root term starts at exactly 0.
    float left = std::sqrt (juce::jmax (0.0f, std::pow (81.0f, (float) ((100.0 - v) / 100.0)) * 0.0125f - 0.0125f));
    float right = std::sqrt (juce::jmax (0.0f, std::pow (81.0f, (float) (v / 100.0)) * 0.0125f - 0.0125f));
    // Scales so left + right is always 2. At v = 50 both exponents are 0.5, 81^0.5 = 9, so each
    // root is sqrt (0.1); after scaling both are 1. At v = 0 left is 1 and right 0, so left
    // becomes 2.
    const float norm = 2.0f / (left + right);
    left *= norm;
    right *= norm;
    p.BALANCE = (float) v;
    p.balanceGainLeft = left;
    p.balanceGainRight = right;
}

void VostrelAudioProcessorEditor::setDynamicsTime (bool attack, double v)
{
    auto& p = audioProcessor;
    const double rate = conversionRate();
    const auto& range = attack ? ATTACK_RANGE : RELEASE_RANGE;
    const float ms = snap (range, v);
    // Length in samples at the conversion rate, from the snapped milliseconds.
    const double length = (double) (ms / 1000.0f) * rate;
    if (p.KNEE)
    {
        auto& counters = attack ? p.compAtk : p.compRel;
        auto& samples = attack ? p.compAttackSamples : p.compReleaseSamples;
        (attack ? p.ATTACK : p.RELEASE) = ms;
        // The running counter is rescaled against the old length before the new length is stored,
        // since the rescale needs the old one.
        storeCounters (counters.slot, rescaledDynamicsCounter (counters[0], samples, ms, range, rate));
        samples = (float) length;
    }
    else
    {
        auto& counters = attack ? p.limAtk : p.limRel;
        auto& samples = attack ? p.limAttackSamples : p.limReleaseSamples;
        (attack ? p.LIMATTACK : p.limRelease) = ms;
        storeCounters (counters.slot, rescaledDynamicsCounter (counters[0], samples, ms, range, rate));
        // The limiter keeps its length as a whole sample count; the compressor's stays fractional.
        samples = toCount (length);
    }
}

void VostrelAudioProcessorEditor::setGateAttack (float a)
{
    auto& p = audioProcessor;
    auto& gx = p.gateExpander;
    // The stored hold includes the attack, so it is rebuilt from the hold knob plus the new
    // attack.
    const float hold = snap (NG_HOLD_RANGE, gateHoldKnob.getValue()) + a;

    if (! p.NG_LOG)
    {
        p.NG_ATTACK = a;
        rescaleGate (gx.gateAtk, p.gateAttackSamples, msToSamples (a));
        p.NG_LOOK_AHEAD = a; // the gate looks ahead by exactly its attack
        // Only the gate branch sets the look-ahead length in samples.
        p.lookAheadSamples = (float) msToSamples (a);
        p.NG_HOLD = hold;
        rescaleGate (gx.gateHold, p.gateHoldSamples, msToSamples (hold));
    }
    else
    {
        p.EXP_ATTACK = a;
        rescaleGate (gx.expAtk, p.expAttackSamples, msToSamples (a));
        p.EXP_LOOK_AHEAD = a;
        // Both modes write NG_LOOK_AHEAD, so it follows the active mode's attack.
        p.NG_LOOK_AHEAD = p.EXP_LOOK_AHEAD.load();
        p.EXP_HOLD = hold;
        rescaleGate (gx.expHold, p.expHoldSamples, msToSamples (hold));
    }
}

void VostrelAudioProcessorEditor::setGateHold (double v)
{
    auto& p = audioProcessor;
    auto& gx = p.gateExpander;
    const bool expanderMode = p.NG_LOG;
    // The stored hold includes the attack.
    const float hold = snap (NG_HOLD_RANGE, v) + snap (NG_ATTACK_RANGE, gateAttackKnob.getValue());
    (expanderMode ? p.EXP_HOLD : p.NG_HOLD) = hold;
    if (expanderMode)
        rescaleGate (gx.expHold, p.expHoldSamples, msToSamples (hold));
    else
        rescaleGate (gx.gateHold, p.gateHoldSamples, msToSamples (hold));
}

void VostrelAudioProcessorEditor::setGateRelease (double v)
{
    auto& p = audioProcessor;
    auto& gx = p.gateExpander;
    const bool expanderMode = p.NG_LOG;
    // Snapped, so a host value off the grid still gives a length the presets can show again.
    const float release = snap (NG_RELEASE_RANGE, v);
    (expanderMode ? p.EXP_RELEASE : p.NG_RELEASE) = release;
    if (expanderMode)
        rescaleGate (gx.expRel, p.expReleaseSamples, msToSamples (release));
    else
        rescaleGate (gx.gateRel, p.gateReleaseSamples, msToSamples (release));
}

void VostrelAudioProcessorEditor::setGateRange (double v)
{
    auto& p = audioProcessor;
    const bool expanderMode = p.NG_LOG;
    const float range = positionToGain (v, NG_RANGE_RANGE);
    // The ratio is the reciprocal of the range gain: a range of 0.1 gives a ratio of 10; a range
    // of 0 or below gives ratio 1.
    const float ratio = range > 0.0f ? 1.0f / range : 1.0f;
    (expanderMode ? p.EXP_RANGE : p.NG_RANGE) = range;
    (expanderMode ? p.EXP_RATIO : p.NG_RATIO) = ratio;
}

// Each row: the knob, what its position writes, and whether the filters need a new design.
// The dynamics knobs write the compressor's values in compressor mode (KNEE) and the limiter's
// otherwise; the gate knobs write the gate's, or the expander's in expander mode (NG_LOG).
const std::array<VostrelAudioProcessorEditor::KnobLaw, 33>& VostrelAudioProcessorEditor::knobLaws()
{
    using E = VostrelAudioProcessorEditor;
    constexpr bool redesign = true, keep = false;
    // Built once on first use; each row names the knob by member pointer, so one table serves any
    // editor instance.
    static const std::array<KnobLaw, 33> laws {{
        { &E::inputLevelKnob,
          [] (E& e, double v) { e.audioProcessor.INPUTLVL = snap (INPUTLVL_RANGE, positionToGain (v, INPUTLVL_RANGE)); },
          keep },
        { &E::eraserKnob, [] (E& e, double v) { e.setEraserMode (v); }, keep },
        { &E::lowpassKnob,
          [] (E& e, double v) { e.audioProcessor.LOWPASS = positionToFrequency ((float) v, LOWPASS_RANGE); }, redesign },
        { &E::lowpassQKnob, [] (E& e, double v) { e.audioProcessor.LOWPASSQ = snap (LOWPASSQ_RANGE, v); }, redesign },

        // Equaliser bands: frequency (a position on a log sweep), Q as it stands, gain as linear gain minus 1.
        { &E::highFreqKnob, [] (E& e, double v) { storeFrequency (e.audioProcessor.HIGHF, HIGHF_RANGE, v); }, redesign },
        { &E::highMidFreqKnob,
          [] (E& e, double v) { storeFrequency (e.audioProcessor.HIGHMIDF, HIGHMIDF_RANGE, v); }, redesign },
        { &E::lowMidFreqKnob,
          [] (E& e, double v) { storeFrequency (e.audioProcessor.LOWMIDF, LOWMIDF_RANGE, v); }, redesign },
        { &E::lowFreqKnob, [] (E& e, double v) { storeFrequency (e.audioProcessor.LOWF, LOWF_RANGE, v); }, redesign },
        { &E::highQKnob, [] (E& e, double v) { e.audioProcessor.HIGHQ = (float) v; }, redesign },
        { &E::highMidQKnob, [] (E& e, double v) { e.audioProcessor.HIGHMIDQ = (float) v; }, redesign },
        { &E::lowMidQKnob, [] (E& e, double v) { e.audioProcessor.LOWMIDQ = (float) v; }, redesign },
        { &E::lowQKnob, [] (E& e, double v) { e.audioProcessor.LOWQ = (float) v; }, redesign },
        { &E::highGainKnob, [] (E& e, double v) { storeBandGain (e.audioProcessor.HG, HIGHLVL_RANGE, v); }, keep },
        { &E::highMidGainKnob,
          [] (E& e, double v) { storeBandGain (e.audioProcessor.HIGHMIDG, HIGHMIDG_RANGE, v); }, keep },
        { &E::lowMidGainKnob,
          [] (E& e, double v) { storeBandGain (e.audioProcessor.LOWMIDG, LOWMIDG_RANGE, v); }, keep },
        { &E::lowGainKnob, [] (E& e, double v) { storeBandGain (e.audioProcessor.LG, LOWLVL_RANGE, v); }, keep },

        // Crossover, recombination and output.
        { &E::crossoverKnob, [] (E& e, double v) { e.setCrossover (v); }, redesign },
        { &E::qFactorKnob, [] (E& e, double v) { e.audioProcessor.QFACTOR = (float) v; }, redesign },
        { &E::subLevelKnob, [] (E& e, double v) { e.setSubLevel (v); }, keep },
        { &E::phaseKnob, [] (E& e, double v) { e.setPhase (v); }, keep },
        { &E::balanceKnob, [] (E& e, double v) { e.setBalance (v); }, keep },
        { &E::masterFader, [] (E& e, double v) { e.audioProcessor.MASTER = masterGain (v); }, keep },
        { &E::windowsKnob, // the default rounding mode: ties to even
          [] (E& e, double v) { e.audioProcessor.WINDOWS = (int) std::nearbyint (v); }, redesign },

        // Compressor or limiter.
        { &E::compMixKnob,
          [] (E& e, double v)
          {
              // KNEE is read on every change, so the same knob writes whichever mode is current.
              auto& p = e.audioProcessor;
              (p.KNEE ? p.COMPMIX : p.LIMMIX) = (float) v;
          },
          keep },
        { &E::ratioKnob,
          [] (E& e, double v)
          {
              auto& p = e.audioProcessor;
              (p.KNEE ? p.RATIO : p.LIMRATIO) = (float) v;
          },
          keep },
        { &E::thresholdKnob,
          [] (E& e, double v)
          {
              auto& p = e.audioProcessor;
              (p.KNEE ? p.THRESHOLD : p.LIMTHRESHOLD) = positionToGain (v, THRESHOLD_RANGE);
          },
          keep },
        { &E::attackKnob, [] (E& e, double v) { e.setDynamicsTime (true, v); }, keep },
        { &E::releaseKnob, [] (E& e, double v) { e.setDynamicsTime (false, v); }, keep },

        // Noise gate or expander.
        { &E::gateThresholdKnob,
          [] (E& e, double v)
          {
              // The gain is snapped into NG_THRESHOLD_RANGE, so it never rises above 1.
              auto& p = e.audioProcessor;
              (p.NG_LOG ? p.EXP_THRESHOLD : p.NG_THRESHOLD)
                  = snap (NG_THRESHOLD_RANGE, positionToGain (v, NG_THRESHOLD_RANGE));
          },
          keep },
        { &E::gateAttackKnob, [] (E& e, double v) { e.setGateAttack (snap (NG_ATTACK_RANGE, v)); }, redesign },
        { &E::gateHoldKnob, [] (E& e, double v) { e.setGateHold (v); }, keep },
        { &E::gateReleaseKnob, [] (E& e, double v) { e.setGateRelease (v); }, keep },
        { &E::gateRangeKnob, [] (E& e, double v) { e.setGateRange (v); }, keep },
    }};
    return laws;
}

void VostrelAudioProcessorEditor::sliderValueChanged (Slider* slider)
{
    // A linear search by member pointer; the first match runs and a slider not in the table is
    // ignored.
    for (const auto& row : knobLaws())
        if (&(this->*row.knob) == slider)
        {
            // The attachment's updates and setUpKnob's direct call both arrive here, so host
            // automation reaches the processor along the same path as a drag.
            row.apply (*this, slider->getValue());
            if (row.redesignsFilters)
                requestFirDesign();
            return;
        }
}

//==============================================================================
// Switch handlers

void VostrelAudioProcessorEditor::showToggle (juce::Button& b, bool state)
{
    // No notification, so showing a state never calls buttonClicked again.
    b.setToggleState (state, juce::dontSendNotification);
}

void VostrelAudioProcessorEditor::buttonClicked (juce::Button* button)
{
    auto& p = audioProcessor;
    // Reads, then stores the inverse and returns it, so the caller can show the new state.
    const auto negate = [] (std::atomic<bool>& flag)
    {
        const bool now = ! flag.load();
        flag.exchange (now);
        return now;
    };

    // Each switch flips its processor flag from its current value, not from the button's state,
    // and then shows the flag.
    if (button == &epaSwitch) showToggle (epaSwitch, negate (p.EPA));
    else if (button == &invertSwitch) showToggle (invertSwitch, negate (p.INVERT));
    else if (button == &muteSwitch) showToggle (muteSwitch, negate (p.MUTE));
    else if (button == &compSwitch) showToggle (compSwitch, negate (p.OUTCOMPRESSOR));
    else if (button == &crossoverBypassSwitch) showToggle (crossoverBypassSwitch, negate (p.BYPASS_CROSSOVER));
    else if (button == &compSidechainSwitch) showToggle (compSidechainSwitch, negate (p.COMP_SC));
    else if (button == &gateSidechainSwitch) showToggle (gateSidechainSwitch, negate (p.NG_SC));
    else if (button == &noiseGateSwitch) showToggle (noiseGateSwitch, negate (p.NOISEGATE));
    else if (button == &bypassSwitch)
    {
        p.BYPASS = ! p.BYPASS;
        showToggle (bypassSwitch, p.BYPASS);
    }
    else if (button == &lowShelfSwitch || button == &lowMidShelfSwitch || button == &highMidShelfSwitch
             || button == &highShelfSwitch)
    {
        // Picks the bell flag that belongs to the clicked shape switch.
        bool& bell = button == &lowShelfSwitch ? p.LOWBELL : button == &lowMidShelfSwitch ? p.LOWMIDBELL
                     : button == &highMidShelfSwitch ? p.HIGHMIDBELL : p.HIGHBELL;
        const bool wasBell = bell;
        bell = ! wasBell;
        showToggle (*button, wasBell); // on = shelf
        // A shape change alters the filter design, so a redesign is requested.
        requestFirDesign();
    }
    else if (button == &lowpassSwitch)
    {
        p.LOWPASSIN = ! p.LOWPASSIN;
        showToggle (lowpassSwitch, p.LOWPASSIN);
        requestFirDesign();
    }
    else if (button == &eraseSwitch)
    {
        if (! negate (p.INPUTMODE))
            p.humLocked = false; // learn the hum afresh when the eraser comes back
        showToggle (eraseSwitch, p.INPUTMODE);
    }
    else if (button == &fillSwitch)
    {
        // The lamp shows the AUTO request; if the last block had no fill, crossover bypass is
        // switched on at once.
        negate (p.AUTO);
        if (! p.FILL)
            p.BYPASS_CROSSOVER = true;
        showToggle (fillSwitch, p.AUTO);
    }
    else if (button == &kneeSwitch)
    {
        // The flag flips before the reload, so the knobs read and then write the newly selected
        // mode's values.
        showToggle (kneeSwitch, negate (p.KNEE));
        reloadDynamicsKnobs();
        showModesInTitles();
    }
    else if (button == &expanderSwitch)
    {
        showToggle (expanderSwitch, negate (p.NG_LOG));
        // Same order as the dynamics switch: flag, gate knobs, then titles.
        reloadGateKnobs();
        showModesInTitles();
    }
}

void VostrelAudioProcessorEditor::reloadDynamicsKnobs()
{
    auto& p = audioProcessor;
    const bool comp = p.KNEE;
    // Async changes reach the handlers later, which write the shown values back to the same mode's
    // stores.
    const auto async = juce::sendNotificationAsync;
    // Each position uses the same snap or inverse law as knobPreset, so toggling the mode back and
    // forth leaves the values unchanged.
    compMixKnob.setValue (snap (COMPMIX_RANGE, comp ? p.COMPMIX : p.LIMMIX), async);
    ratioKnob.setValue (snap (RATIO_RANGE, comp ? p.RATIO : p.LIMRATIO), async);
    thresholdKnob.setValue (gainToPosition (comp ? p.THRESHOLD : p.LIMTHRESHOLD, THRESHOLD_RANGE), async);
    attackKnob.setValue (snap (ATTACK_RANGE, comp ? p.ATTACK : p.LIMATTACK), async);
    releaseKnob.setValue (snap (RELEASE_RANGE, comp ? p.RELEASE : p.limRelease), async);
}

void VostrelAudioProcessorEditor::showModesInTitles()
{
    // The titles name the mode each knob currently edits.
    const juce::String dynamics (audioProcessor.KNEE ? "Compressor " : "Limiter ");
    compMixKnob.setTitle (dynamics + "mix");
    thresholdKnob.setTitle (dynamics + "threshold");
    ratioKnob.setTitle (dynamics + "ratio");
    attackKnob.setTitle (dynamics + "attack");
    releaseKnob.setTitle (dynamics + "release");

    const juce::String gate (audioProcessor.NG_LOG ? "Expander " : "Gate ");
    gateThresholdKnob.setTitle (gate + "threshold");
    gateAttackKnob.setTitle (gate + "attack");
    gateHoldKnob.setTitle (gate + "hold");
    gateReleaseKnob.setTitle (gate + "release");
    gateRangeKnob.setTitle (gate + "range");
}

void VostrelAudioProcessorEditor::reloadGateKnobs()
{
    auto& p = audioProcessor;
    const bool exp = p.NG_LOG;
    const auto async = juce::sendNotificationAsync;
    const float attack = snap (NG_ATTACK_RANGE, exp ? p.EXP_ATTACK : p.NG_ATTACK);
    // The threshold knob gets the inverse of its handler's gain law, snapped to the range.
    gateThresholdKnob.setValue (
        snap (NG_THRESHOLD_RANGE, gainToPosition (exp ? p.EXP_THRESHOLD : p.NG_THRESHOLD, NG_THRESHOLD_RANGE)), async);
    gateAttackKnob.setValue (attack, async);
    // The stored hold includes the attack; the knob gets the hold alone, so that the handler's
    // knob + attack gives back the stored value and toggling the mode never drifts it.
    gateHoldKnob.setValue (snap (NG_HOLD_RANGE, (exp ? p.EXP_HOLD : p.NG_HOLD) - attack), async);
    gateReleaseKnob.setValue (snap (NG_RELEASE_RANGE, exp ? p.EXP_RELEASE : p.NG_RELEASE), async);
    gateRangeKnob.setValue (snap (NG_RANGE_RANGE, gainToPosition (exp ? p.EXP_RANGE : p.NG_RANGE, NG_RANGE_RANGE)),
                            async);
}

//==============================================================================
// Timer, keys, mouse

void VostrelAudioProcessorEditor::setTickColour (juce::Button& b, juce::Colour c)
{
    // Repaints only on an actual change, so most ticks repaint nothing.
    if (b.findColour (juce::ToggleButton::tickColourId) != c)
    {
        b.setColour (juce::ToggleButton::tickColourId, c);
        b.repaint();
    }
}

void VostrelAudioProcessorEditor::timerCallback()
{
    // While bypass is lit, the compressor and fill lamps alternate between two colours on each
    // tick; otherwise they hold their plain colours.
    if (bypassSwitch.getToggleState())
    {
        const bool before = blinkPhase;
        blinkPhase = ! blinkPhase;
        setTickColour (compSwitch, before ? juce::Colour (0xff0000ff) : Colours::dodgerblue);
        setTickColour (fillSwitch, blinkPhase ? Colours::red : Colours::crimson);
    }
    else
    {
        setTickColour (compSwitch, Colours::dodgerblue);
        setTickColour (fillSwitch, Colours::crimson);
    }
    // The eraser lamp shows whether the hum is locked.
    setTickColour (eraseSwitch, audioProcessor.humLocked ? Colours::yellowgreen : Colours::crimson);
}

bool VostrelAudioProcessorEditor::keyPressed (const juce::KeyPress& key, juce::Component* originatingComponent)
{
    // The component that saw the key takes focus first.
    if (originatingComponent != nullptr)
        originatingComponent->grabKeyboardFocus();

    const int code = key.getKeyCode();
    const bool control = key.getModifiers().isCtrlDown();
    bool used = false;
    if (control && (code == 'Z' || code == 'z'))
    {
        if (audioProcessor.undoManager.canUndo())
            audioProcessor.undoManager.undo();
        // The key counts as used even when there is nothing to undo.
        used = true;
    }
    else if (control && (code == 'Y' || code == 'y'))
    {
        if (audioProcessor.undoManager.canRedo())
            audioProcessor.undoManager.redo();
        used = true;
    }

    // Give the keys back to the host.
    juce::Component::unfocusAllComponents();
    // Keys other than Ctrl+Z and Ctrl+Y return false and go on to the host.
    return used;
}

void VostrelAudioProcessorEditor::stepMeterStyle()
{
    auto& style = audioProcessor.style;
    // Wraps after the range end: 5 becomes 0, 3 becomes 4, and a negative style becomes 0.
    style = style >= STYLE_RANGE.end ? 0 : juce::jmax (0, style + 1);
    vuMeter.setMeterStyle (style);
    repaint();
}

void VostrelAudioProcessorEditor::mouseDown (const juce::MouseEvent& e)
{
    // Only clicks on the component with ID "Needle" count.
    if (e.eventComponent == nullptr || e.eventComponent->getComponentID() != "Needle")
        return;

    // Without an overload, a needle click steps the meter style; with one, it clears the overload
    // instead.
    if (! audioProcessor.overloadFlag.load())
    {
        stepMeterStyle();
        return;
    }
    // The needle covers the meter, so the meter never sees the click itself: reset it from here.
    vuMeter.mouseDown (e.getEventRelativeTo (&vuMeter));
    // The overload flag is cleared after the meter has handled the reset.
    audioProcessor.overloadFlag.exchange (false);
}

// Empty on purpose: every click action happens on mouse down.
void VostrelAudioProcessorEditor::mouseUp (const juce::MouseEvent&) {}
