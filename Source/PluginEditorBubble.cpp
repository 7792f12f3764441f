/*
 * Draws and manages the value bubble for its owner. Controls report pointer gestures through
 * pointer(), which decides when a control becomes the target and when the bubble goes away. One
 * timer serves two roles: with no target it is the hover wait, and with a target it polls
 * describe() every refreshMs. Each change of text runs layOut, which wraps the name, fits the
 * value's font height to the window and asks place() for a box and an arrow tip; the areas left
 * and entered are repainted together. The owner must call paint from its own painting, since the
 * bubble is not a component.
 */
#include "PluginEditorBubble.h"

#include "CustomLookAndFeel.h"

#include <cmath>

namespace selkra
{
namespace
{
    constexpr int margin = 2;      // kept clear to the window's edges
    constexpr int padding = 5;     // text to box edge, sideways
    constexpr int leading = 2;     // text to box edge, top and bottom
    constexpr int arrowLength = 5; // the arrow reaches 1 px into the control's bounds
    constexpr int arrowHalfWidth = 5;
    constexpr float corner = 3.0f;

    // Light text on a near-black box: 18:1 for the value and 12:1 for the name, whatever the
    // panel style; the light rim sets the box off the dark style-0 panel too.
    const juce::Colour boxColour { 0xff141414 };
    const juce::Colour rimColour { 0xd9f5f5f5 };
    const juce::Colour nameColour { palette::lightgrey };
    const juce::Colour valueColour { palette::white };

    /** Greedy word wrap of text into lines no wider than width (a longer word gets a line of its own). */
    juce::StringArray wrap (const juce::String& text, const juce::Font& font, float width)
    {
        juce::StringArray words, lines;
        words.addTokens (text, " ", "");
        words.removeEmptyStrings();
        juce::String line;
        for (const auto& word : words)
        {
            const auto candidate = line.isEmpty() ? word : line + " " + word;
            // The first word of a line is always taken, even when wider than width. For example,
            // if "Low Mid" fits but "Low Mid Gain" does not, then "Low Mid Gain" gives the lines
            // "Low Mid" and "Gain".
            if (line.isNotEmpty() && font.getStringWidthFloat (candidate) > width)
            {
                lines.add (line);
                line = word;
            }
            else
            {
                line = candidate;
            }
        }
        if (line.isNotEmpty())
            lines.add (line);
        return lines;
    }

    /** The box with the arrow on the side that faces the control, as one outline. */
    juce::Path outline (const ValueBubble::Placement& p)
    {
        const auto box = p.box.toFloat();
        const auto tip = p.arrowTip.toFloat();
        // The arrow's base lies on the box edge that faces the control: the top edge when the box
        // is below the control, the bottom edge when it is above.
        const float edge = p.below ? box.getY() : box.getBottom();
        juce::Path path;
        path.addRoundedRectangle (box, corner);
        juce::Path arrow;
        arrow.addTriangle (tip.x - (float) arrowHalfWidth, edge, tip.x + (float) arrowHalfWidth, edge, tip.x, tip.y);
        path.addPath (arrow);
        return path;
    }
} // namespace

ValueBubble::ValueBubble (juce::Component& ownerToDrawIn) : owner (ownerToDrawIn) {}

ValueBubble::~ValueBubble()
{
    stopTimer();
}

juce::Font ValueBubble::nameFont() const
{
    // The embedded font is used only under the project's own look-and-feel; any other falls back
    // to a default font at the same height. Layout and painting both go through these functions,
    // so they measure with the same font.
    if (auto* lnf = dynamic_cast<CustomLookAndFeel*> (&owner.getLookAndFeel()))
        return lnf->embeddedFont (nameHeight);
    return juce::Font (nameHeight);
}

juce::Font ValueBubble::valueFont() const
{
    if (auto* lnf = dynamic_cast<CustomLookAndFeel*> (&owner.getLookAndFeel()))
        return lnf->embeddedFont (valueHeight);
    return juce::Font (valueHeight);
}

void ValueBubble::pointer (juce::Component& control, Gesture gesture, const juce::MouseEvent& e, bool showsOnPress)
{
    switch (gesture)
    {
    case Gesture::enter:
    case Gesture::move:
        // The pointer has to rest: every move restarts the wait until the bubble shows.
        hovered = &control;
        // A move over the control already shown does not restart the wait, so the refreshMs
        // polling that show started keeps its interval; during a drag no hover wait starts.
        if (! dragging && getTarget() != &control)
            startTimer (hoverDelayMs);
        break;
    case Gesture::exit:
        if (hovered == &control)
            hovered = nullptr;
        // During a drag the pointer may leave the control, and the bubble stays until release.
        if (! dragging)
            hide();
        break;
    case Gesture::press:
        // Switches pass false, so a press leaves the bubble as hovering left it.
        if (showsOnPress)
        {
            dragging = true;
            show (control);
        }
        break;
    case Gesture::drag:
    case Gesture::wheel:
        if (showsOnPress && getTarget() != &control)
            show (control);
        refresh();
        break;
    case Gesture::release:
        dragging = false;
        // Let go over the control, the bubble stays as if the pointer had rested there.
        if (control.getLocalBounds().contains (e.getPosition()))
        {
            refresh();
        }
        else
        {
            // Clearing hovered keeps a pending hover wait from bringing the bubble back.
            hovered = nullptr;
            hide();
        }
        break;
    }
}

void ValueBubble::timerCallback()
{
    // With no target the timer was the hover wait: it fires once for the control last rested on,
    // if that control still exists, and show restarts the timer at refreshMs.
    if (getTarget() == nullptr)
    {
        stopTimer();
        if (auto* control = hovered.getComponent())
            show (*control);
        return;
    }
    refresh(); // host automation or a mode switch may change what it shows
}

void ValueBubble::show (juce::Component& control)
{
    if (getTarget() != nullptr && getTarget() != &control)
        hide();
    target = &control;
    // Clearing the text makes the next refresh see a change and lay out, even when the new control
    // reads the same as the old one.
    text = {};
    startTimer (refreshMs);
    refresh();
}

void ValueBubble::hide()
{
    // The area is taken before the target is cleared, because getArea is empty once there is no
    // target.
    const auto area = getArea();
    target = nullptr;
    text = {};
    stopTimer();
    if (! area.isEmpty())
        owner.repaint (area);
}

void ValueBubble::refresh()
{
    auto* control = getTarget();
    auto* describable = dynamic_cast<Describable*> (control);
    // A control that is not Describable, or has no parent, is never laid out, and its text stays
    // empty.
    if (describable == nullptr || control->getParentComponent() == nullptr)
        return;
    const auto now = describable->describe();
    if (now == text)
        return;
    // The old area is taken before layOut moves the placement, so one repaint covers both where
    // the bubble was and where it now is.
    const auto before = getArea();
    text = now;
    layOut();
    owner.repaint (before.getUnion (getArea()));
}

void ValueBubble::layOut()
{
    auto* control = getTarget();
    const auto window = owner.getLocalBounds();
    // This is the room for text inside the margins, the padding and the 1 px rim on each side; in
    // a 112 px wide window it is 112 - 4 - 10 - 2 = 96 px.
    const float textRoom = (float) (window.getWidth() - 2 * margin - 2 * padding - 2);

    const auto names = nameFont();
    nameLines = wrap (text.name, names, textRoom);
    const auto values = valueFont();
    fittedValueHeight = CustomLookAndFeel::fittedFontHeight (values, text.value, textRoom);

    float widest = values.withHeight (fittedValueHeight).getStringWidthFloat (text.value);
    for (const auto& line : nameLines)
        widest = std::max (widest, names.getStringWidthFloat (line));
    // The height is made of leading and rim, the name lines and the fitted value; for two name
    // lines and a 20 px value that is 4 + 2 + 26 + 20 = 52 px.
    const juce::Point<int> size ((int) std::ceil (widest) + 2 * padding + 2,
                                 2 * leading + 2 + (int) std::ceil (nameHeight * (float) nameLines.size())
                                     + (int) std::ceil (fittedValueHeight));
    placement = place (owner.getLocalArea (control, control->getLocalBounds()), size, window);
}

juce::Rectangle<int> ValueBubble::getArea() const noexcept
{
    if (getTarget() == nullptr)
        return {};
    const auto arrow = juce::Rectangle<int>::leftTopRightBottom (placement.arrowTip.x - arrowHalfWidth - 1,
                                                                 std::min (placement.arrowTip.y, placement.box.getY()),
                                                                 placement.arrowTip.x + arrowHalfWidth + 1,
                                                                 std::max (placement.arrowTip.y, placement.box.getBottom()));
    // The area is extended right and down to cover the shadow's offset, then by 1 px all round for
    // the rim stroke.
    return placement.box.getUnion (arrow).withTrimmedRight (-2).withTrimmedBottom (-3).expanded (1);
}

ValueBubble::Placement ValueBubble::place (juce::Rectangle<int> control, juce::Point<int> size,
                                           juce::Rectangle<int> window)
{
    const auto inner = window.reduced (margin);
    const int w = std::min (size.x, inner.getWidth());
    const int h = size.y;
    // The box is centred on the control and clamped into the inner window. For a control centred
    // at x = 10 with w = 60 and inner x = 2, x is 2.
    const int x = juce::jlimit (inner.getX(), std::max (inner.getX(), inner.getRight() - w), control.getCentreX() - w / 2);

    Placement p;
    // The tip sits 1 px inside the control's top, with the box arrowLength above it.
    int tipY = control.getY() + 1;
    int y = tipY - arrowLength - h;
    if (y < inner.getY())
    {
        p.below = true;
        tipY = control.getBottom() - 1;
        y = tipY + arrowLength;
        if (y + h > inner.getBottom()) // no room either way: the box stays inside and covers the control
            y = std::max (inner.getY(), inner.getBottom() - h);
    }
    p.box = { x, y, w, h };
    // The tip's x is clamped so that the arrow's base stays clear of the box's rounded corners.
    const int tipLeft = x + arrowHalfWidth + (int) corner;
    p.arrowTip = { juce::jlimit (tipLeft, std::max (tipLeft, x + w - arrowHalfWidth - (int) corner), control.getCentreX()),
                   tipY };
    return p;
}

void ValueBubble::paint (juce::Graphics& g) const
{
    if (getTarget() == nullptr)
        return;

    // Shadow down-right, as the panel's other raised parts cast theirs.
    const auto shape = outline (placement);
    g.setColour (palette::black.withAlpha (0.31f));
    g.fillPath (shape, juce::AffineTransform::translation (1.0f, palette::phi));
    g.setColour (boxColour);
    g.fillPath (shape);
    g.setColour (rimColour);
    g.strokePath (shape, juce::PathStrokeType (1.0f));

    // These insets match the padding, leading and rim that layOut added, so the lines fill the box
    // exactly.
    auto area = placement.box.reduced (padding + 1, leading + 1).toFloat();
    g.setColour (nameColour);
    g.setFont (nameFont());
    for (const auto& line : nameLines)
        g.drawText (line, area.removeFromTop (nameHeight), juce::Justification::centred, false);
    g.setColour (valueColour);
    g.setFont (valueFont().withHeight (fittedValueHeight));
    g.drawText (text.value, area.removeFromTop (std::ceil (fittedValueHeight)), juce::Justification::centred, false);
}
} // namespace selkra
