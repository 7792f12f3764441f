#include "meter/Needle.h"

#include "meter/VuScale.h"

#include <cmath>
#include <iomanip>
#include <sstream>

namespace selkra
{
namespace
{
constexpr float pi = juce::MathConstants<float>::pi;

// -10 dB: the hue offset that makes a silent average readout green.
constexpr float averageHueOffset = 0.3162278f;

// Readout height: a tenth of the golden ratio of the needle radius.
constexpr float readoutFontShare = 0.1618034f;

// +1 dB and +2 dB over full scale: the bands of the latched lamp.
constexpr float plusOneDb = 1.1220185f;
constexpr float plusTwoDb = 1.2589254f;

// The 60 Hz repaint moves the average 1/180 of the way per frame: about a 3 s window.
constexpr double averageKeep = 2.9833333;
constexpr double averageTake = 0.0166667;

const juce::uint8 shadowAlpha = 0x4f;
const juce::uint8 highlightAlpha = 0x08;

const juce::String readoutTypeface ("Arial Rounded");

/** Red turned to a hue; hues that are not finite (from an infinite peak) fall back to red. */
juce::Colour redWithHue (float hue)
{
    return juce::Colours::red.withHue (std::isfinite (hue) ? hue : 0.0f);
}

void drawReadout (juce::Graphics& g, const juce::String& text, float centreX, float top, float fontHeight)
{
    const auto width = (float)text.length() * fontHeight;
    g.drawText (text,
                juce::Rectangle<int> ((int)(centreX - width / 2.0f), (int)top, (int)width, (int)fontHeight),
                juce::Justification::centred, false);
}
} // namespace

Needle::Needle() = default;

Needle::~Needle()
{
    stopTimer();
}

void Needle::timerCallback()
{
    displayLevel.store (level);
    repaint();
}

float Needle::needleAngle (float levelToShow, float refDb)
{
    const auto relative = (double)levelToShow / vuScale::referenceAmplitude (refDb);
    return -pi / 4.0f + (float)vuScale::deflectionFraction (relative) * pi / 2.0f;
}

juce::String Needle::decimal (double x, int)
{
    if (std::isnan (x))
        return "nan";
    if (std::isinf (x))
        return x > 0.0 ? "inf" : "-inf";

    std::ostringstream text;
    text << std::fixed;
    if (x < 100.0)
        text << std::setprecision (2) << x;
    else if (x < 1000.0)
        text << std::setprecision (1) << x;
    else
        text << std::setprecision (0) << x / 1000.0 << "k";
    return text.str();
}

juce::Colour Needle::lampColour (float currentPeak)
{
    if (currentPeak > 1.0f && currentPeak <= plusOneDb)
        return juce::Colours::green.withBrightness (2.0f);
    if (currentPeak > plusOneDb && currentPeak <= plusTwoDb)
        return juce::Colours::orange.withBrightness (2.0f);
    return juce::Colours::red.withBrightness (2.0f);
}

juce::Colour Needle::needleColour() const
{
    switch (meterStyle)
    {
    case 0:
        return juce::Colours::silver;
    case 1:
    case 2:
        return juce::Colours::yellow;
    case 3:
        return juce::Colours::crimson;
    case 4:
        return juce::Colours::black;
    case 5:
        return juce::Colours::lightseagreen;
    default:
        return redWithHue (averageHueOffset - paintedLevel());
    }
}

float Needle::paintedLevel() const
{
    return std::isfinite (level) ? level : 0.0f;
}

juce::String Needle::averageText() const
{
    // A negative average can only come from a negative level; it reads as silence, not "nan".
    if (averageLevel <= 0.0f)
        return "-inf";
    return decimal (20.0 * std::log10 ((double)averageLevel));
}

juce::String Needle::peakHoldText() const
{
    return decimal (20.0 * std::log10 ((double)peakHold));
}

void Needle::resetOverloadDisplay()
{
    overloadLatch = false;
    peakHold = 0.0f;
    repaint();
}

void Needle::paint (juce::Graphics& g)
{
    const auto W = (float)getWidth();
    const auto H = (float)getHeight();
    const auto m = 0.09f * H;
    const auto R = (W - 2.0f * m) / 2.0f;
    if (H <= 0.0f || R <= 0.0f)
        return;

    const juce::Point<float> pivot (W / 2.0f, H);
    const auto L = 0.8f * R + (H - R) / 2.0f;

    // 1. Overload latch.
    if (peak >= 1.0f)
        overloadLatch = true;

    // 2. Overload lamp, top centre.
    const juce::Rectangle<float> lamp (W / 2.0f - m / 2.0f, 0.0f, m, m);
    if (overloadLatch)
    {
        g.setGradientFill (juce::ColourGradient (juce::Colours::purple, lamp.getCentre(),
                                                 juce::Colours::purple.withAlpha (0.0f),
                                                 lamp.getBottomRight(), true));
        g.fillEllipse (lamp);
        g.setGradientFill (juce::ColourGradient (lampColour (peak), lamp.getCentre(),
                                                 juce::Colours::red.withBrightness (1.0f),
                                                 lamp.getBottomRight(), true));
        g.fillEllipse (lamp);
    }
    else
    {
        g.setGradientFill (juce::ColourGradient (
            juce::Colours::whitesmoke.withBrightness (1.0f), lamp.getTopLeft(),
            juce::Colours::whitesmoke.withBrightness (0.5f), lamp.getBottomRight(), false));
        g.fillEllipse (lamp);
    }

    // 3. Captions either side of the lamp.
    g.setColour (juce::Colours::whitesmoke);
    g.setFont (juce::Font (readoutTypeface, m, juce::Font::plain));
    g.drawText ("Peak:", juce::Rectangle<int> ((int)(W / 2.0f - 6.0f * m), 0, (int)(5.0f * m), (int)m),
                juce::Justification::centredRight, false);
    g.drawText ("clipping", juce::Rectangle<int> ((int)(W / 2.0f + m), 0, (int)(8.0f * m), (int)m),
                juce::Justification::centredLeft, false);

    // 4. Running average.
    const auto shownLevel = paintedLevel();
    if (averageLevel < 0.0f)
        averageLevel = shownLevel;
    averageLevel = (float)((averageKeep * averageLevel + averageTake * shownLevel) / 3.0);

    // 5. Average readout in the left box.
    const auto fh = readoutFontShare * R;
    const auto readoutTop = (H - R) / 2.0f + 5.0f * R / 6.0f - fh / 2.0f;
    g.setFont (juce::Font (readoutTypeface, fh, juce::Font::plain));
    g.setColour (redWithHue (averageHueOffset - shownLevel));
    drawReadout (g, averageText(), m + R / 3.0f, readoutTop, fh);

    // 6. Peak hold in the right box; it only rises until the click reset.
    peakHold = std::max (peakHold, peak);
    g.setColour (redWithHue (1.0f - peak));
    drawReadout (g, peakHoldText(), m + 5.0f * R / 3.0f, readoutTop, fh);

    // 7. Needle: shadow below right, faint highlight above left, then the needle itself.
    const auto nw = std::max (0.0127f * R, 1.0f);
    juce::Path needle;
    needle.addRectangle (-nw / 2.0f, -L, nw, 0.8f * L);
    const auto angle = needleAngle (displayLevel.load(), referenceDb);
    const auto placed = [&] (float offset)
    { return juce::AffineTransform::rotation (angle).translated (pivot.x + offset, pivot.y + offset); };

    g.setColour (juce::Colours::black.withAlpha (shadowAlpha));
    g.fillPath (needle, placed (nw));
    g.setColour (juce::Colours::whitesmoke.withAlpha (highlightAlpha));
    g.fillPath (needle, placed (-nw));
    g.setColour (needleColour());
    g.fillPath (needle, placed (0.0f));
}
} // namespace selkra
