#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <array>
#include <memory>

#include "CustomLookAndFeel.h"
#include "Parameters.h"
#include "meter/VuMeter.h"

class VostrelAudioProcessor;

/** The console strip window, 112 x 896 pixels.

    The signal chain never reads the parameters: each control's callback converts the control's
    position into the processor's processing value (and the sample counts derived from it). So the
    order in construction matters: every control gets its listener before its attachment, and the
    attachment's first update runs the callback, which brings the sound in line with the parameters.

    Every slider and switch carries its parameter ID as component ID. */
class VostrelAudioProcessorEditor : public juce::AudioProcessorEditor,
                                    public juce::ComponentListener,
                                    public juce::Slider::Listener,
                                    public juce::TextEditor::Listener,
                                    public juce::Button::Listener,
                                    public juce::Timer,
                                    public juce::KeyListener,
                                    public juce::LookAndFeel_V4
{
public:
    /** The tree argument is not used: the attachments go to the processor's own tree. */
    VostrelAudioProcessorEditor (VostrelAudioProcessor&, juce::AudioProcessorValueTreeState&);
    ~VostrelAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** A click on the meter's needle steps the meter style or, after an overload, clears it. */
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    /** Blinks the COMP and FILL ticks while bypassed; colours the ERASE tick from the hum lock. */
    void timerCallback() override;

    void sliderValueChanged (juce::Slider*) override;
    void buttonClicked (juce::Button*) override;

    /** Control+Z / Control+Y undo and redo; focus is given back afterwards so the host gets keys. */
    bool keyPressed (const juce::KeyPress&, juce::Component*) override;
    using juce::Component::keyPressed;

    /** True when the panel shows the plug-in format badge and its trademark line (every VST3
        host, and Cubase in any format); false shows the maker's line. */
    bool isShowingFormatLogo() const noexcept { return showFormatLogo; }
    /** The format badge, decoded once from the embedded PNG (a null image if it did not decode). */
    const juce::Image& getFormatLogo() const noexcept { return formatLogo; }

    //==============================================================================
    // Conversions between a knob position and the value the processing uses.

    /** Level knob position -> linear gain: dB-linear on a reciprocal range (0.1 .. 10), an 81^p
        taper otherwise. Never NaN. */
    static float positionToGain (double position, const FloatRange& range);
    /** Inverse of positionToGain; always a finite position. */
    static double gainToPosition (double gain, const FloatRange& range);
    /** MASTER fader position -> gain: 20 log2 (v) dB, so 1 is 0 dB and 0 is silence. */
    static float masterGain (double position);
    /** Inverse of masterGain. */
    static double masterPosition (float gain);

    /** Sample rate the handlers convert with: the processor's, or 48 kHz until the host has
        prepared it (an editor opened before playback must not store zero lengths). */
    double conversionRate() const noexcept;

    /** Milliseconds -> samples at conversionRate(). */
    double msToSamples (float ms) const noexcept;

    /** Scales a gate or expander envelope's progress (channel 0's) to a new length, for all channels. */
    static void rescaleGate (std::atomic<int>* counters, std::atomic<float>& length, double newLength) noexcept;

    /** Compressor / limiter counterpart; newMs is the new time, oldLength the old one in samples. */
    static int rescaledDynamicsCounter (int counter, double oldLength, float newMs, const FloatRange& range,
                                        double rate) noexcept;

private:
    struct KnobRow;
    struct SwitchRow;

    /** The controls in stacking order (first = bottom) with their settings and bounds. */
    std::array<KnobRow, 33> knobRows();
    std::array<SwitchRow, 18> switchRows();

    void setUpKnob (const KnobRow&);
    void setUpSwitch (const SwitchRow&);
    float knobPreset (const juce::Slider&) const;
    bool switchPreset (const juce::Button&) const;

    void requestFirDesign() noexcept;
    void reloadDynamicsKnobs();
    void reloadGateKnobs();
    void setGateAttack (float attackMs);
    void showToggle (juce::Button&, bool state);
    static void setTickColour (juce::Button&, juce::Colour);
    void stepMeterStyle();

    //==============================================================================
    bool blinkPhase = true;

    selkra::CustomLookAndFeel customLookAndFeel;

    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;

    // Switches in stacking order, each followed by its attachment (destroyed before it).
    juce::ToggleButton epaSwitch;
    std::unique_ptr<ButtonAttachment> epaAttachment;
    juce::ToggleButton eraseSwitch; // INPUTMODE
    std::unique_ptr<ButtonAttachment> eraseAttachment;
    juce::ToggleButton compSidechainSwitch;
    std::unique_ptr<ButtonAttachment> compSidechainAttachment;
    juce::ToggleButton gateSidechainSwitch;
    std::unique_ptr<ButtonAttachment> gateSidechainAttachment;
    juce::ToggleButton lowShelfSwitch; // on = shelf, i.e. LOWBELL false
    std::unique_ptr<ButtonAttachment> lowShelfAttachment;
    juce::ToggleButton highShelfSwitch;
    std::unique_ptr<ButtonAttachment> highShelfAttachment;
    juce::ToggleButton lowMidShelfSwitch;
    std::unique_ptr<ButtonAttachment> lowMidShelfAttachment;
    juce::ToggleButton highMidShelfSwitch;
    std::unique_ptr<ButtonAttachment> highMidShelfAttachment;
    juce::ToggleButton lowpassSwitch;
    std::unique_ptr<ButtonAttachment> lowpassSwitchAttachment;
    juce::ToggleButton invertSwitch;
    std::unique_ptr<ButtonAttachment> invertAttachment;
    juce::ToggleButton bypassSwitch;
    std::unique_ptr<ButtonAttachment> bypassAttachment;
    juce::ToggleButton muteSwitch;
    std::unique_ptr<ButtonAttachment> muteAttachment;
    juce::ToggleButton compSwitch; // OUTCOMPRESSOR
    std::unique_ptr<ButtonAttachment> compAttachment;
    juce::ToggleButton fillSwitch;
    std::unique_ptr<ButtonAttachment> fillAttachment;
    juce::ToggleButton crossoverBypassSwitch;
    std::unique_ptr<ButtonAttachment> crossoverBypassAttachment;
    juce::ToggleButton kneeSwitch; // "CP": compressor on, limiter off
    std::unique_ptr<ButtonAttachment> kneeAttachment;
    juce::ToggleButton expanderSwitch; // NG_LOG: expander on, noise gate off
    std::unique_ptr<ButtonAttachment> expanderAttachment;
    juce::ToggleButton noiseGateSwitch;
    std::unique_ptr<ButtonAttachment> noiseGateAttachment;

    // Knobs and the fader in stacking order, each followed by its attachment.
    juce::Slider crossoverKnob;
    std::unique_ptr<SliderAttachment> crossoverAttachment;
    juce::Slider phaseKnob;
    std::unique_ptr<SliderAttachment> phaseAttachment;
    juce::Slider subLevelKnob;
    std::unique_ptr<SliderAttachment> subLevelAttachment;
    juce::Slider qFactorKnob;
    std::unique_ptr<SliderAttachment> qFactorAttachment;
    juce::Slider inputLevelKnob;
    std::unique_ptr<SliderAttachment> inputLevelAttachment;
    juce::Slider windowsKnob; // attached but never placed: zero size
    std::unique_ptr<SliderAttachment> windowsAttachment;
    juce::Slider eraserKnob;
    std::unique_ptr<SliderAttachment> eraserAttachment;
    juce::Slider compMixKnob;
    std::unique_ptr<SliderAttachment> compMixAttachment;
    juce::Slider thresholdKnob;
    std::unique_ptr<SliderAttachment> thresholdAttachment;
    juce::Slider ratioKnob;
    std::unique_ptr<SliderAttachment> ratioAttachment;
    juce::Slider attackKnob;
    std::unique_ptr<SliderAttachment> attackAttachment;
    juce::Slider releaseKnob;
    std::unique_ptr<SliderAttachment> releaseAttachment;
    juce::Slider gateThresholdKnob;
    std::unique_ptr<SliderAttachment> gateThresholdAttachment;
    juce::Slider gateAttackKnob;
    std::unique_ptr<SliderAttachment> gateAttackAttachment;
    juce::Slider gateHoldKnob;
    std::unique_ptr<SliderAttachment> gateHoldAttachment;
    juce::Slider gateReleaseKnob;
    std::unique_ptr<SliderAttachment> gateReleaseAttachment;
    juce::Slider gateRangeKnob;
    std::unique_ptr<SliderAttachment> gateRangeAttachment;
    juce::Slider lowQKnob;
    std::unique_ptr<SliderAttachment> lowQAttachment;
    juce::Slider lowFreqKnob;
    std::unique_ptr<SliderAttachment> lowFreqAttachment;
    juce::Slider lowGainKnob;
    std::unique_ptr<SliderAttachment> lowGainAttachment;
    juce::Slider lowMidQKnob;
    std::unique_ptr<SliderAttachment> lowMidQAttachment;
    juce::Slider lowMidFreqKnob;
    std::unique_ptr<SliderAttachment> lowMidFreqAttachment;
    juce::Slider lowMidGainKnob;
    std::unique_ptr<SliderAttachment> lowMidGainAttachment;
    juce::Slider highMidQKnob;
    std::unique_ptr<SliderAttachment> highMidQAttachment;
    juce::Slider highMidFreqKnob;
    std::unique_ptr<SliderAttachment> highMidFreqAttachment;
    juce::Slider highMidGainKnob;
    std::unique_ptr<SliderAttachment> highMidGainAttachment;
    juce::Slider highQKnob;
    std::unique_ptr<SliderAttachment> highQAttachment;
    juce::Slider highFreqKnob;
    std::unique_ptr<SliderAttachment> highFreqAttachment;
    juce::Slider highGainKnob;
    std::unique_ptr<SliderAttachment> highGainAttachment;
    juce::Slider lowpassKnob;
    std::unique_ptr<SliderAttachment> lowpassAttachment;
    juce::Slider lowpassQKnob;
    std::unique_ptr<SliderAttachment> lowpassQAttachment;
    juce::Slider balanceKnob;
    std::unique_ptr<SliderAttachment> balanceAttachment;
    juce::Slider masterFader;
    std::unique_ptr<SliderAttachment> masterAttachment;

    juce::Label channelNoteLabel;
    selkra::vu_meter vuMeter;
    juce::Image formatLogo;
    bool showFormatLogo = false;

    VostrelAudioProcessor& audioProcessor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VostrelAudioProcessorEditor)
};
