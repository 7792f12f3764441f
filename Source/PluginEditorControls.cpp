/*
 * Connects the panel's knobs, fader and switches to the value bubble. Each mouse override first
 * lets the JUCE base class handle the event, then passes the gesture on, if a bubble is set;
 * sliders ask to be shown on a press, switches do not. describe() builds the bubble's text from
 * the control's title and its readout, with withUnit joining the number and its suffix.
 */
#include "PluginEditorControls.h"

#include "CustomLookAndFeel.h"

#include <cmath>

namespace selkra
{
juce::String withUnit (const std::string& number, const juce::String& suffix)
{
    auto text = juce::String::fromUTF8 (number.c_str());
    juce::String prefix;
    // A trailing "k" moves in front of the unit, so "2.5k" with "Hz" gives "2.5 kHz". The "deg"
    // suffix appends a fixed symbol with no space, and "x" turns "4" into "4:1".
    if (text.endsWithChar ('k'))
    {
        text = text.dropLastCharacters (1);
        prefix = "k";
    }
    if (suffix == "deg")
        return text + juce::String::fromUTF8 ("\xc2\xb0");
    if (suffix == "x")
        return text + ":1";
    if (suffix.isEmpty() && prefix.isEmpty())
        return text;
    return text + " " + prefix + suffix;
}

//==============================================================================
BubbleText PanelSlider::describe() const
{
    const auto suffix = getTextValueSuffix();
    // Faders use the fader readout of the value; rotary knobs use the panel readout, taken from
    // their proportion of travel.
    if (isHorizontal() || isVertical())
        return { getTitle(), withUnit (CustomLookAndFeel::faderReadoutText (suffix, getValue()), suffix) };

    // The knob's own readout: the same conversion of its position that the panel prints.
    // (JUCE's proportion lookup is not const, though it changes nothing.)
    const auto position = (float) const_cast<PanelSlider*> (this)->valueToProportionOfLength (getValue());
    const auto readout = CustomLookAndFeel::readoutText (getName(), suffix, getMinimum(), getMaximum(), position);
    return { getTitle(), withUnit (readout, suffix) };
}

void PanelSlider::tell (ValueBubble::Gesture gesture, const juce::MouseEvent& e)
{
    if (bubble != nullptr)
        bubble->pointer (*this, gesture, e, true);
}

void PanelSlider::mouseEnter (const juce::MouseEvent& e)
{
    Slider::mouseEnter (e);
    tell (ValueBubble::Gesture::enter, e);
}

void PanelSlider::mouseMove (const juce::MouseEvent& e)
{
    Slider::mouseMove (e);
    tell (ValueBubble::Gesture::move, e);
}

void PanelSlider::mouseExit (const juce::MouseEvent& e)
{
    Slider::mouseExit (e);
    tell (ValueBubble::Gesture::exit, e);
}

void PanelSlider::mouseDown (const juce::MouseEvent& e)
{
    // draggedTo is a virtual pointer position that the base class sees; lastPointer tracks the
    // real pointer so that each step can be measured.
    draggedTo = lastPointer = e.position;
    Slider::mouseDown (e);
    tell (ValueBubble::Gesture::press, e);
}

void PanelSlider::mouseDrag (const juce::MouseEvent& e)
{
    const auto step = e.position - lastPointer;
    lastPointer = e.position;
    // With Shift held, each real step is scaled by fineRatio before it is added. With a ratio of
    // 0.25, an 8 px move advances the slider as 2 px would.
    draggedTo += e.mods.isShiftDown() ? step * fineRatio : step;
    Slider::mouseDrag (e.withNewPosition (draggedTo));
    tell (ValueBubble::Gesture::drag, e);
}

void PanelSlider::mouseUp (const juce::MouseEvent& e)
{
    Slider::mouseUp (e);
    tell (ValueBubble::Gesture::release, e);
}

void PanelSlider::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // The larger axis wins, and the horizontal delta is negated. A reversed wheel flips the sign.
    const float amount = (std::abs (wheel.deltaX) > std::abs (wheel.deltaY) ? -wheel.deltaX : wheel.deltaY)
                         * (wheel.isReversed ? -1.0f : 1.0f);
    // With a positive wheelStep, each notch moves exactly one step in its direction, whatever its
    // size. The ScopedDragNotification brackets the change as one gesture. This does not apply
    // while a mouse button is held down.
    if (wheelStep > 0.0 && isEnabled() && ! e.mods.isAnyMouseButtonDown())
    {
        if (amount != 0.0f)
        {
            const ScopedDragNotification gesture (*this);
            setValue (getValue() + (amount > 0.0f ? wheelStep : -wheelStep), juce::sendNotificationSync);
        }
        // The bubble is told even when the delta is zero.
        tell (ValueBubble::Gesture::wheel, e);
        return;
    }

    auto turn = wheel;
    if (e.mods.isShiftDown())
    {
        turn.deltaX *= fineRatio;
        turn.deltaY *= fineRatio;
    }
    Slider::mouseWheelMove (e, turn);
    tell (ValueBubble::Gesture::wheel, e);
}

//==============================================================================
void PanelSwitch::setStateTexts (const juce::String& on, const juce::String& off)
{
    onText = on;
    offText = off;
}

BubbleText PanelSwitch::describe() const
{
    // The state texts stay empty until setStateTexts is called.
    return { getTitle(), getToggleState() ? onText : offText };
}

void PanelSwitch::tell (ValueBubble::Gesture gesture, const juce::MouseEvent& e)
{
    if (bubble != nullptr)
        bubble->pointer (*this, gesture, e, false);
}

void PanelSwitch::mouseEnter (const juce::MouseEvent& e)
{
    ToggleButton::mouseEnter (e);
    tell (ValueBubble::Gesture::enter, e);
}

void PanelSwitch::mouseMove (const juce::MouseEvent& e)
{
    ToggleButton::mouseMove (e);
    tell (ValueBubble::Gesture::move, e);
}

void PanelSwitch::mouseExit (const juce::MouseEvent& e)
{
    ToggleButton::mouseExit (e);
    tell (ValueBubble::Gesture::exit, e);
}

void PanelSwitch::mouseDown (const juce::MouseEvent& e)
{
    ToggleButton::mouseDown (e);
    tell (ValueBubble::Gesture::press, e);
}

void PanelSwitch::mouseUp (const juce::MouseEvent& e)
{
    ToggleButton::mouseUp (e);
    tell (ValueBubble::Gesture::release, e);
}
} // namespace selkra
