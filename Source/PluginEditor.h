#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <array>
#include <memory>

#include "CustomLookAndFeel.h"
#include "Parameters.h"
#include "PluginEditorControls.h"
#include "meter/VuMeter.h"

class VostrelAudioProcessor;

/** The console strip window, 112 x 896 pixels.

    The signal chain never reads the parameters: each control's callback converts the control's
    position into the processor's processing value (and the sample counts derived from it). So the
    order in construction matters: every control gets its listener before its attachment, and the
    attachment's first update runs the callback, which brings the sound in line with the parameters.

    Every slider and switch carries its parameter ID as component ID, and its full name as title,
    which the value bubble shows with the value. */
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
    /** The value bubble, over every control and the meter. */
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;

    /** A click on the meter's needle steps the meter style or, after an overload, clears it. */
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    /** Blinks the COMP and FILL ticks while bypassed; colours the ERASE tick from the hum lock. */
    void timerCallback() override;

    /** Runs the control law of the knob that moved (see knobLaws). */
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

    /** The bubble that shows a control's full name and value while it is dragged or hovered. */
    const selkra::ValueBubble& getValueBubble() const noexcept { return valueBubble; }

private:
    struct KnobRow;
    struct SwitchRow;

    /** A knob's control law: what its position writes into the processor. */
    struct KnobLaw
    {
        selkra::PanelSlider VostrelAudioProcessorEditor::*knob;
        void (*apply) (VostrelAudioProcessorEditor&, double position);
        bool redesignsFilters; // a filter setting: the FIR design runs again at the next block
    };
    /** The law of every knob and the fader, in the order of the handler's description. */
    static const std::array<KnobLaw, 33>& knobLaws();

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
    /** The dynamics and gate knobs' titles name the processor their mode selects. */
    void showModesInTitles();

    // The control laws that take more than one step.
    void setEraserMode (double position);
    void setCrossover (double position);
    void setSubLevel (double position);
    void setPhase (double position);
    void setBalance (double position);
    void setDynamicsTime (bool attack, double position);
    void setGateAttack (float attackMs);
    void setGateHold (double position);
    void setGateRelease (double position);
    void setGateRange (double position);
    void showToggle (juce::Button&, bool state);
    static void setTickColour (juce::Button&, juce::Colour);
    void stepMeterStyle();

    //==============================================================================
    bool blinkPhase = true;

    selkra::CustomLookAndFeel customLookAndFeel;
    selkra::ValueBubble valueBubble { *this }; // outlives the controls that point to it

    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;

    // Switches in stacking order, each followed by its attachment (destroyed before it).
    selkra::PanelSwitch epaSwitch;
    std::unique_ptr<ButtonAttachment> epaAttachment;
    selkra::PanelSwitch eraseSwitch; // INPUTMODE
    std::unique_ptr<ButtonAttachment> eraseAttachment;
    selkra::PanelSwitch compSidechainSwitch;
    std::unique_ptr<ButtonAttachment> compSidechainAttachment;
    selkra::PanelSwitch gateSidechainSwitch;
    std::unique_ptr<ButtonAttachment> gateSidechainAttachment;
    selkra::PanelSwitch lowShelfSwitch; // on = shelf, i.e. LOWBELL false
    std::unique_ptr<ButtonAttachment> lowShelfAttachment;
    selkra::PanelSwitch highShelfSwitch;
    std::unique_ptr<ButtonAttachment> highShelfAttachment;
    selkra::PanelSwitch lowMidShelfSwitch;
    std::unique_ptr<ButtonAttachment> lowMidShelfAttachment;
    selkra::PanelSwitch highMidShelfSwitch;
    std::unique_ptr<ButtonAttachment> highMidShelfAttachment;
    selkra::PanelSwitch lowpassSwitch;
    std::unique_ptr<ButtonAttachment> lowpassSwitchAttachment;
    selkra::PanelSwitch invertSwitch;
    std::unique_ptr<ButtonAttachment> invertAttachment;
    selkra::PanelSwitch bypassSwitch;
    std::unique_ptr<ButtonAttachment> bypassAttachment;
    selkra::PanelSwitch muteSwitch;
    std::unique_ptr<ButtonAttachment> muteAttachment;
    selkra::PanelSwitch compSwitch; // OUTCOMPRESSOR
    std::unique_ptr<ButtonAttachment> compAttachment;
    selkra::PanelSwitch fillSwitch;
    std::unique_ptr<ButtonAttachment> fillAttachment;
    selkra::PanelSwitch crossoverBypassSwitch;
    std::unique_ptr<ButtonAttachment> crossoverBypassAttachment;
    selkra::PanelSwitch kneeSwitch; // "CP": compressor on, limiter off
    std::unique_ptr<ButtonAttachment> kneeAttachment;
    selkra::PanelSwitch expanderSwitch; // NG_LOG: expander on, noise gate off
    std::unique_ptr<ButtonAttachment> expanderAttachment;
    selkra::PanelSwitch noiseGateSwitch;
    std::unique_ptr<ButtonAttachment> noiseGateAttachment;

    // Knobs and the fader in stacking order, each followed by its attachment.
    selkra::PanelSlider crossoverKnob;
    std::unique_ptr<SliderAttachment> crossoverAttachment;
    selkra::PanelSlider phaseKnob;
    std::unique_ptr<SliderAttachment> phaseAttachment;
    selkra::PanelSlider subLevelKnob;
    std::unique_ptr<SliderAttachment> subLevelAttachment;
    selkra::PanelSlider qFactorKnob;
    std::unique_ptr<SliderAttachment> qFactorAttachment;
    selkra::PanelSlider inputLevelKnob;
    std::unique_ptr<SliderAttachment> inputLevelAttachment;
    selkra::PanelSlider windowsKnob; // attached but never placed: zero size
    std::unique_ptr<SliderAttachment> windowsAttachment;
    selkra::PanelSlider eraserKnob;
    std::unique_ptr<SliderAttachment> eraserAttachment;
    selkra::PanelSlider compMixKnob;
    std::unique_ptr<SliderAttachment> compMixAttachment;
    selkra::PanelSlider thresholdKnob;
    std::unique_ptr<SliderAttachment> thresholdAttachment;
    selkra::PanelSlider ratioKnob;
    std::unique_ptr<SliderAttachment> ratioAttachment;
    selkra::PanelSlider attackKnob;
    std::unique_ptr<SliderAttachment> attackAttachment;
    selkra::PanelSlider releaseKnob;
    std::unique_ptr<SliderAttachment> releaseAttachment;
    selkra::PanelSlider gateThresholdKnob;
    std::unique_ptr<SliderAttachment> gateThresholdAttachment;
    selkra::PanelSlider gateAttackKnob;
    std::unique_ptr<SliderAttachment> gateAttackAttachment;
    selkra::PanelSlider gateHoldKnob;
    std::unique_ptr<SliderAttachment> gateHoldAttachment;
    selkra::PanelSlider gateReleaseKnob;
    std::unique_ptr<SliderAttachment> gateReleaseAttachment;
    selkra::PanelSlider gateRangeKnob;
    std::unique_ptr<SliderAttachment> gateRangeAttachment;
    selkra::PanelSlider lowQKnob;
    std::unique_ptr<SliderAttachment> lowQAttachment;
    selkra::PanelSlider lowFreqKnob;
    std::unique_ptr<SliderAttachment> lowFreqAttachment;
    selkra::PanelSlider lowGainKnob;
    std::unique_ptr<SliderAttachment> lowGainAttachment;
    selkra::PanelSlider lowMidQKnob;
    std::unique_ptr<SliderAttachment> lowMidQAttachment;
    selkra::PanelSlider lowMidFreqKnob;
    std::unique_ptr<SliderAttachment> lowMidFreqAttachment;
    selkra::PanelSlider lowMidGainKnob;
    std::unique_ptr<SliderAttachment> lowMidGainAttachment;
    selkra::PanelSlider highMidQKnob;
    std::unique_ptr<SliderAttachment> highMidQAttachment;
    selkra::PanelSlider highMidFreqKnob;
    std::unique_ptr<SliderAttachment> highMidFreqAttachment;
    selkra::PanelSlider highMidGainKnob;
    std::unique_ptr<SliderAttachment> highMidGainAttachment;
    selkra::PanelSlider highQKnob;
    std::unique_ptr<SliderAttachment> highQAttachment;
    selkra::PanelSlider highFreqKnob;
    std::unique_ptr<SliderAttachment> highFreqAttachment;
    selkra::PanelSlider highGainKnob;
    std::unique_ptr<SliderAttachment> highGainAttachment;
    selkra::PanelSlider lowpassKnob;
    std::unique_ptr<SliderAttachment> lowpassAttachment;
    selkra::PanelSlider lowpassQKnob;
    std::unique_ptr<SliderAttachment> lowpassQAttachment;
    selkra::PanelSlider balanceKnob;
    std::unique_ptr<SliderAttachment> balanceAttachment;
    selkra::PanelSlider masterFader;
    std::unique_ptr<SliderAttachment> masterAttachment;

    juce::Label channelNoteLabel;
    selkra::vu_meter vuMeter;
    juce::Image formatLogo;
    bool showFormatLogo = false;

    VostrelAudioProcessor& audioProcessor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VostrelAudioProcessorEditor)
};
