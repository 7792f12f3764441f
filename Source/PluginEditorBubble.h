#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace selkra
{
/** What the value bubble says about a control: its full name and its value or state. */
struct BubbleText
{
    juce::String name, value;

    bool operator== (const BubbleText& other) const { return name == other.name && value == other.value; }
    bool operator!= (const BubbleText& other) const { return ! operator== (other); }
};

/** A control that can describe itself in the value bubble. */
class Describable
{
public:
    virtual ~Describable() = default;
    virtual BubbleText describe() const = 0;
};

/** The exact value, large, where the hand is: a box beside a control that shows its full name
    and its value while it is dragged or turned with the wheel, and after the pointer has rested
    on it for a moment (a switch shows its state, on hover only).

    It is no component of its own: the owner (the editor) draws it from paintOverChildren, so it
    lies over every control and the meter, and a repaint of the area it leaves brings back the
    panel exactly as painted. It sits above the control, or below when there is no room above,
    moved sideways so that it never leaves the window. Message thread only. */
class ValueBubble : private juce::Timer
{
public:
    enum class Gesture
    {
        enter,
        move,
        exit,
        press,
        drag,
        release,
        wheel
    };

    /** Where a bubble goes: its box, and the tip of the arrow that points at the control. */
    struct Placement
    {
        juce::Rectangle<int> box;
        juce::Point<int> arrowTip;
        bool below = false;
    };

    static constexpr int hoverDelayMs = 450;
    static constexpr int refreshMs = 50;
    static constexpr float nameHeight = 13.0f;  // font height of the name lines
    static constexpr float valueHeight = 20.0f; // font height of the value (its digits stand 12.5 px)

    explicit ValueBubble (juce::Component& owner);
    ~ValueBubble() override;

    /** A pointer event on a control, as the control saw it (e in its own coordinates). Knobs and
        the fader show the bubble at once on a press or a wheel turn; switches only on hover. */
    void pointer (juce::Component& control, Gesture, const juce::MouseEvent& e, bool showsOnPress);

    /** Draws the bubble, if one is showing, in the owner's coordinates. */
    void paint (juce::Graphics&) const;

    /** The control it shows, or nullptr. */
    juce::Component* getTarget() const noexcept { return target.getComponent(); }
    const BubbleText& getText() const noexcept { return text; }
    /** The area it covers in the owner, shadow included; empty when hidden. */
    juce::Rectangle<int> getArea() const noexcept;

    /** Places a box of the given size for a control inside the window (all in one coordinate
        system): above the control, below when it would leave the window's top, clamped into
        the window's width. */
    static Placement place (juce::Rectangle<int> control, juce::Point<int> size, juce::Rectangle<int> window);

private:
    void timerCallback() override;
    void show (juce::Component& control);
    void hide();
    void refresh();
    void layOut();

    juce::Font nameFont() const;
    juce::Font valueFont() const;

    juce::Component& owner;
    juce::Component::SafePointer<juce::Component> target, hovered;
    bool dragging = false;
    BubbleText text;
    juce::StringArray nameLines;
    float fittedValueHeight = valueHeight;
    Placement placement;
};
} // namespace selkra
