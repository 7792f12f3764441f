#pragma once

#include "PluginEditorBubble.h"

namespace selkra
{
/** A knob or the fader of the panel: a slider that also takes fine steps (shift-drag and
    shift-wheel move it a tenth as far) and tells the value bubble about the pointer.
    The double-click to the default comes from the parameter attachment. */
class PanelSlider : public juce::Slider, public Describable
{
public:
    /** How much of a drag or wheel turn a shift-drag or shift-wheel takes. */
    static constexpr float fineRatio = 0.1f;

    void setBubble (ValueBubble* b) noexcept { bubble = b; }
    /** For a selector whose positions lie apart (the hum frequency's three modes): each wheel
        notch moves it by this much, a whole step. 0 leaves the wheel to the slider. */
    void setWheelStep (double step) noexcept { wheelStep = step; }

    /** The title (full name) and the value as the panel reads it, with its unit. */
    BubbleText describe() const override;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

private:
    void tell (ValueBubble::Gesture, const juce::MouseEvent&);

    ValueBubble* bubble = nullptr;
    double wheelStep = 0.0;
    // The slider sees the pointer where it would be had every shift-drag step been a tenth as
    // long, so the value goes on from where it is when shift is pressed or let go.
    juce::Point<float> draggedTo, lastPointer;
};

/** A switch of the panel: shows its title and state in the value bubble on hover. */
class PanelSwitch : public juce::ToggleButton, public Describable
{
public:
    void setBubble (ValueBubble* b) noexcept { bubble = b; }
    /** The words for the two states, as the bubble shows them ("on"/"off", "shelf"/"bell"). */
    void setStateTexts (const juce::String& on, const juce::String& off);

    BubbleText describe() const override;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

private:
    void tell (ValueBubble::Gesture, const juce::MouseEvent&);

    ValueBubble* bubble = nullptr;
    juce::String onText { "on" }, offText { "off" };
};

/** A readout number with its unit as the bubble shows it: a thousands "k" joins the unit
    ("4.90k" and "Hz" give "4.90 kHz"), degrees take their sign, a ratio reads "n:1". */
juce::String withUnit (const std::string& number, const juce::String& suffix);
} // namespace selkra
