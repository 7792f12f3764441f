#include "CustomLookAndFeel.h"

#if VOSTREL_HAS_BINARY_DATA
    #include "BinaryData.h"
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <iomanip>
#include <limits>
#include <locale>
#include <optional>
#include <sstream>
#include <vector>

namespace selkra
{
namespace
{
    using juce::Colour;
    using juce::Path;
    using juce::PathStrokeType;
    using juce::Point;
    using juce::Rectangle;

    constexpr float pi = juce::MathConstants<float>::pi;

    // A cast shadow is drawn as one translucent copy per pixel of its length. A light
    // grazing the panel (elevation near 0) would make that length unbounded, so the
    // number of copies is capped; beyond a few hundred pixels the shadow is invisible anyway.
    constexpr int maxCastCopies = 256;

    /** a / b, or 0 when the quotient is not finite (a light angle of 90 degrees, elevation 0). */
    float safeDiv (float a, float b) noexcept
    {
        const float q = a / b;
        return std::isfinite (q) ? q : 0.0f;
    }

    /** Number of cast copies for a shadow of the given length in pixels. */
    int castCount (float length) noexcept
    {
        if (! std::isfinite (length))
            return 0;
        return std::clamp ((int) std::lround (std::abs (length)), 0, maxCastCopies);
    }

    std::string formatFixed (double x, int decimals)
    {
        std::ostringstream s;
        s.imbue (std::locale::classic());
        s << std::fixed << std::setprecision (decimals) << x;
        return s.str();
    }

    /** Turns the juce::String into a std::string as UTF-8. */
    std::string utf8 (const juce::String& s) { return s.toStdString(); }

    bool isVerticalStyle (juce::Slider::SliderStyle style) noexcept
    {
        return style == juce::Slider::LinearVertical || style == juce::Slider::LinearBarVertical
               || style == juce::Slider::TwoValueVertical || style == juce::Slider::ThreeValueVertical;
    }

    bool isTwoValueStyle (juce::Slider::SliderStyle style) noexcept
    {
        return style == juce::Slider::TwoValueHorizontal || style == juce::Slider::TwoValueVertical;
    }

    bool isThreeValueStyle (juce::Slider::SliderStyle style) noexcept
    {
        return style == juce::Slider::ThreeValueHorizontal || style == juce::Slider::ThreeValueVertical;
    }

    /** Arc of the logo glyph: points every 0.05 rad from a1 towards a2, then a2 itself. */
    void addStepArc (Path& p, float cx, float cy, float radius, float a1, float a2)
    {
        const float step = a2 >= a1 ? 0.05f : -0.05f;
        for (int i = 0;; ++i)
        {
            const float a = a1 + (float) i * step;
            if (step > 0.0f ? a >= a2 : a <= a2)
                break;
            p.lineTo (cx + radius * std::sin (a), cy - radius * std::cos (a));
        }
        p.lineTo (cx + radius * std::sin (a2), cy - radius * std::cos (a2));
    }

    /** Horizontal extent of the convex quad inside the band y0..y1; empty when they do not meet. */
    std::optional<juce::Range<float>> spanInBand (const std::array<Point<float>, 4>& quad, float y0, float y1)
    {
        float lo = std::numeric_limits<float>::max();
        float hi = std::numeric_limits<float>::lowest();
        for (size_t i = 0; i < quad.size(); ++i)
        {
            const auto a = quad[i];
            const auto b = quad[(i + 1) % quad.size()];
            if (a.y >= y0 && a.y <= y1)
            {
                lo = std::min (lo, a.x);
                hi = std::max (hi, a.x);
            }
            for (const float edge : { y0, y1 })
                if ((a.y - edge) * (b.y - edge) < 0.0f)
                {
                    const float xAt = a.x + (b.x - a.x) * (edge - a.y) / (b.y - a.y);
                    lo = std::min (lo, xAt);
                    hi = std::max (hi, xAt);
                }
        }
        if (lo > hi)
            return std::nullopt;
        return juce::Range<float> (lo, hi);
    }

    juce::Typeface::Ptr loadFace (const void* data, int size)
    {
        if (data == nullptr || size <= 0)
            return nullptr;
        return juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
    }

    // The fader's printed scale: gain law end points and the marked values.
    constexpr float faderGainBottom = 0.011048543f; // 2^-6.5
    constexpr float faderGainSpan = 1.403165f;      // 2^0.5 - 2^-6.5

    struct MajorLine
    {
        float fraction;
        const char* label; // UTF-8
    };

    // Fractions of the scale from its top for +10, +5, 0, -5, -10, -20, -30, -40, -60, -96 dB.
    // Numbers are unsigned: the "dB" line separates boost from cut.
    constexpr MajorLine faderMajorLines[] = {
        { 0.0f, "10" },        { 0.1603564f, "5" },  { 0.2951995f, "dB" }, { 0.4085885f, "5" },
        { 0.503937f, "10" },   { 0.6515368f, "20" }, { 0.7559055f, "30" }, { 0.8297054f, "40" },
        { 0.9187897f, "60" },  { 0.9822913f, "\xe2\x88\x9e" },
    };
    constexpr size_t unityLineIndex = 2;
} // namespace

//==============================================================================
CustomLookAndFeel::CustomLookAndFeel()
    : shadingParams (std::make_unique<ShadingParams>())
{
#if VOSTREL_HAS_BINARY_DATA
    regularFace = loadFace (BinaryData::DejaVuSans_ttf, BinaryData::DejaVuSans_ttfSize);
    boldFace = loadFace (BinaryData::DejaVuSansBold_ttf, BinaryData::DejaVuSansBold_ttfSize);
#endif

    using namespace palette;
    using juce::Slider;

    setColour (Slider::backgroundColourId, black);
    setColour (Slider::thumbColourId, snow);
    setColour (Slider::trackColourId, black);
    setColour (Slider::rotarySliderFillColourId, black);
    setColour (Slider::rotarySliderOutlineColourId, black);
    setColour (Slider::textBoxTextColourId, black);
    setColour (Slider::textBoxBackgroundColourId, transparent);
    setColour (Slider::textBoxHighlightColourId, yellow);
    setColour (Slider::textBoxOutlineColourId, transparent);

    setColour (juce::TextEditor::backgroundColourId, transparent);
    setColour (juce::TextEditor::textColourId, red);
    setColour (juce::TextEditor::highlightColourId, yellow);
    setColour (juce::TextEditor::highlightedTextColourId, black);
    setColour (juce::TextEditor::outlineColourId, transparent);
    setColour (juce::TextEditor::focusedOutlineColourId, transparent);
    setColour (juce::TextEditor::shadowColourId, smoke);

    setColour (juce::ComboBox::backgroundColourId, black);
    setColour (juce::ComboBox::textColourId, white);
    setColour (juce::ComboBox::outlineColourId, grey);
    setColour (juce::ComboBox::buttonColourId, grey);
    setColour (juce::ComboBox::arrowColourId, silver);
    setColour (juce::ComboBox::focusedOutlineColourId, yellow);

    setColour (juce::PopupMenu::backgroundColourId, black);
    setColour (juce::PopupMenu::textColourId, black);
    setColour (juce::PopupMenu::headerTextColourId, black);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, yellow);
    setColour (juce::PopupMenu::highlightedTextColourId, black);

    setColour (juce::TextButton::buttonColourId, olivedrab);
    setColour (juce::TextButton::buttonOnColourId, yellowgreen);
    setColour (juce::TextButton::textColourOffId, black);
    setColour (juce::TextButton::textColourOnId, black);

    setColour (juce::Label::backgroundColourId, transparent);
    setColour (juce::Label::textColourId, black);
    setColour (juce::Label::outlineColourId, transparent);
    setColour (juce::Label::backgroundWhenEditingColourId, transparent);
    setColour (juce::Label::textWhenEditingColourId, black);
    setColour (juce::Label::outlineWhenEditingColourId, yellow);

    setColour (juce::ToggleButton::textColourId, whitesmoke);
    setColour (juce::ToggleButton::tickColourId, greenyellow);
    setColour (juce::ToggleButton::tickDisabledColourId, grey);
}

CustomLookAndFeel::~CustomLookAndFeel()
{
    shadingParams.reset();
}

juce::Font CustomLookAndFeel::embeddedFont (float height, bool bold) const
{
    if (auto face = bold ? boldFace : regularFace)
        return juce::Font (face).withHeight (height);
    return juce::Font (height, bold ? juce::Font::bold : juce::Font::plain);
}

juce::Typeface::Ptr CustomLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    if (font.getTypefaceName() == juce::Font::getDefaultSansSerifFontName())
        if (auto face = font.isBold() ? boldFace : regularFace)
            return face;
    return LookAndFeel_V4::getTypefaceForFont (font);
}

//==============================================================================
std::string CustomLookAndFeel::decimal0 (double x)
{
    // Shortening applies to the unrounded value, so 999.6 prints as "1000", not "1k".
    if (x >= 1000.0 && std::isfinite (x))
        return formatFixed (x / 1000.0, 0) + "k";
    return formatFixed (x, 0);
}

std::string CustomLookAndFeel::decimal2 (double x)
{
    if (x > 1000.0 && std::isfinite (x))
        return formatFixed (x / 1000.0, 2) + "k";
    return formatFixed (x, 2);
}

std::pair<std::string, std::string> CustomLookAndFeel::endLabels (const juce::String& name,
                                                                  const juce::String& suffix,
                                                                  double minimum, double maximum)
{
    // dB ranges hold linear gains; Q ranges hold half the displayed Q.
    if (suffix == "dB")
        return { decimal0 (20.0f * std::log10 ((float) minimum)), decimal0 (20.0f * std::log10 ((float) maximum)) };
    if (name == "Q")
        return { decimal0 (2.0 * minimum), decimal0 (2.0 * maximum) };
    if (name == "BALANCE")
        return { "L", "R" };
    if (name == "PHASE" || name == juce::String::fromUTF8 ("\xc3\xb8"))
        return { "-", "+" };
    return { decimal0 (minimum), decimal0 (maximum) };
}

std::string CustomLookAndFeel::readoutText (const juce::String& name, const juce::String& suffix,
                                            double minimum, double maximum, float sliderPos)
{
    // Derived from the position with the same skews as the parameter ranges, not from the value.
    const float fmin = (float) minimum;
    const float fmax = std::max ((float) maximum, fmin);
    const float v = fmin + (fmax - fmin) * sliderPos;

    if (suffix == "dB")
    {
        // fmin > 0 keeps the symmetry test away from 1/0 and log10 of a negative gain.
        const bool symmetric = fmin > 0.0f
                               && (1.0f / fmin == fmax || 20.0f * std::log10 (fmin) == -20.0f * std::log10 (fmax));
        if (symmetric)
        {
            const float l1 = 20.0f * std::log10 (fmin);
            const float db = l1 + (20.0f * std::log10 (fmax) - l1) * sliderPos;
            return decimal2 (20.0f * std::log10 (std::pow (10.0f, db / 20.0f)));
        }
        const float taper = std::pow (81.0f, sliderPos) * 0.0125f - 0.0125f;
        return decimal2 (20.0f * std::log10 (fmin + (fmax - fmin) * taper));
    }
    if (suffix == "Hz")
    {
        if (fmin > 0.0f)
            return decimal2 (fmin * std::pow (fmax / fmin, sliderPos));
        return decimal2 (v); // a log sweep needs a positive start; show the plain value
    }
    if (name == "Q")
        return decimal2 (2.0f * v);
    if (name == "SECTOR")
        return v == 40.0f ? std::string ("AUTO") : decimal0 (v) + " Hz";
    if (suffix == "%" && fmax == 1.0f)
        return decimal2 (100.0f * v);
    return decimal2 (v);
}

float CustomLookAndFeel::faderScaleFraction (float db) noexcept
{
    return 1.0f - (std::pow (2.0f, db / 20.0f) - faderGainBottom) / faderGainSpan;
}

std::string CustomLookAndFeel::faderReadoutText (const juce::String& suffix, double value)
{
    if (suffix == "dB")
        return decimal2 (20.0 * std::log2 (std::max (value, 0.0))); // a gain of 0 (or below) reads -inf, not nan
    return decimal2 (value);
}

float CustomLookAndFeel::fittedFontHeight (const juce::Font& font, const juce::String& text, float maxWidth)
{
    const float height = font.getHeight();
    const float width = font.getStringWidthFloat (text);
    if (! (width > maxWidth) || ! std::isfinite (width))
        return height;
    // Advances scale with the height, so one division finds the height that fits.
    return std::max (1.0f, height * std::max (maxWidth, 0.0f) / width);
}

//==============================================================================
void CustomLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    if (width <= 0 || height <= 0)
        return;

    using namespace palette;
    const auto& sp = *shadingParams;

    // 1. Metrics
    const int hw = width / 2;
    const int hh = height / 2;
    const float r = 0.5f * (float) std::min (hw, hh);
    const float s = std::min (0.5f * (float) width, 0.5f * (float) height);
    const float fh = s - r - phiInv2 * r;
    const float k = 2.0f * r / scaleUnits;
    const float ox = sp.depth * k * 0.5f * phiInv;
    const float oy = safeDiv (ox, std::cos (sp.lightAngle));
    const float cx = (float) x + 0.5f * (float) width;
    const float cy = (float) y + 0.5f * (float) height;
    const float sweep = rotaryEndAngle - rotaryStartAngle;

    const auto name = slider.getName();
    const auto suffix = slider.getTextValueSuffix();
    const auto range = slider.getRange();
    const auto style = slider.getSliderStyle();
    const bool compact = style == juce::Slider::RotaryHorizontalVerticalDrag;

    const Colour textColour = slider.findColour (juce::Slider::textBoxTextColourId);
    const Colour fill = slider.findColour (juce::Slider::rotarySliderFillColourId);
    const Colour outline = slider.findColour (juce::Slider::rotarySliderOutlineColourId);
    const Colour thumb = slider.findColour (juce::Slider::thumbColourId);
    const Colour shadow = black.withAlpha (sp.shadowAlpha);
    const Colour textHighlight = textColour.withAlpha (sp.highlightAlpha);

    // 2. End labels
    const auto labels = endLabels (name, suffix, range.getStart(), range.getEnd());

    // 3. Ticks, symmetric about 12 o'clock whatever the rotary angles
    auto drawTicks = [&] (int count, float outerRadius, auto colourOfTick)
    {
        for (int i = 0; i <= count; ++i)
        {
            const float phi = -0.5f * sweep + (float) i * sweep / (float) count;
            const float sn = std::sin (phi), cs = std::cos (phi);
            const Point<float> inner (cx + r * sn, cy - r * cs);
            const Point<float> outer (cx + outerRadius * r * sn, cy - outerRadius * r * cs);

            g.setColour (shadow);
            g.drawLine (inner.x + ox, inner.y + oy, outer.x, outer.y, k);
            g.setColour (white.withAlpha (sp.highlightAlpha));
            g.drawLine (inner.x - ox, inner.y - oy, outer.x, outer.y, k);
            g.setColour (colourOfTick (i));
            g.drawLine (inner.x, inner.y, outer.x, outer.y, k);
        }
    };
    drawTicks (50, minorTickRadius, [&] (int) { return textColour; });
    drawTicks (10, majorTickRadius, [&] (int i) {
        return i == 0 ? olivedrab : i == 5 ? orange : i == 10 ? crimson : textColour;
    });

    g.setFont (embeddedFont (0.8333333f * fh));

    // 4. Unit caption
    if (! compact)
    {
        const float n = (float) suffix.length();
        const float f2 = 0.8333333f * fh;
        auto captionBox = [&] (float dx, float dy)
        {
            return Rectangle<float> ((float) (int) (cx - 0.5f * n * f2 + dx), (float) (int) (cy + majorTickRadius * r + dy),
                                     (float) (int) (n * f2), (float) (int) f2);
        };
        g.setColour (shadow);
        g.drawText (suffix, captionBox (ox, oy), juce::Justification::centred, true);
        g.setColour (textHighlight);
        g.drawText (suffix, captionBox (-ox, -oy), juce::Justification::centred, true);
        g.setColour (textColour);
        g.drawText (suffix, captionBox (0.0f, 0.0f), juce::Justification::centred, true);
    }

    // 5. Scale arc
    {
        const PathStrokeType stroke (k, PathStrokeType::curved, PathStrokeType::rounded);
        auto strokeArc = [&] (float dx, float dy, Colour colour)
        {
            Path arc;
            arc.addCentredArc (cx + dx, cy + dy, r, r, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
            g.setColour (colour);
            g.strokePath (arc, stroke);
        };
        strokeArc (ox, oy, shadow);
        strokeArc (-ox, -oy, textHighlight);
        strokeArc (0.0f, 0.0f, textColour);
    }

    // Boxes of the end-label letters as placed on the panel; the readout keeps clear of them.
    std::vector<std::array<Point<float>, 4>> labelBoxes;

    // Letters stand upright relative to the centre: each is drawn in a frame rotated to its angle.
    auto letterRing = [&] (const juce::String& word, Rectangle<float> box, auto angleOfLetter,
                           std::vector<std::array<Point<float>, 4>>* placed)
    {
        const int n = word.length();
        for (int i = 0; i < n; ++i)
        {
            const auto letter = juce::String::charToString (word[i]);
            const float angle = angleOfLetter (i, n);
            if (placed != nullptr)
            {
                const auto toPanel = juce::AffineTransform::rotation (angle).translated (cx, cy);
                placed->push_back ({ box.getTopLeft().transformedBy (toPanel), box.getTopRight().transformedBy (toPanel),
                                     box.getBottomRight().transformedBy (toPanel),
                                     box.getBottomLeft().transformedBy (toPanel) });
            }
            auto drawAt = [&] (float dx, float dy, Colour colour)
            {
                juce::Graphics::ScopedSaveState state (g);
                g.addTransform (juce::AffineTransform::rotation (angle).translated (cx + dx, cy + dy));
                g.setColour (colour);
                g.drawText (letter, box, juce::Justification::centred, false);
            };
            drawAt (ox, oy, shadow);
            drawAt (-ox, -oy, textHighlight);
            drawAt (0.0f, 0.0f, textColour);
        }
    };

    // 6. Name lettering, centred on 12 o'clock along the top of the scale
    {
        const float h3 = compact ? majorTickRadius * fh : fh;
        g.setFont (embeddedFont (h3, true));
        const float r4 = majorTickRadius * r + 0.5f * h3;
        const float pitch = safeDiv (phiInv * h3, r4);
        letterRing (name, { -0.5f * h3, -(r4 + 0.5f * h3), h3, h3 },
                    [&] (int i, int n) { return ((float) i + 0.5f - 0.5f * (float) n) * pitch; }, nullptr);
    }

    // 7. End labels, lettered upright near the bottom, running from each end tick towards the middle
    if (! compact)
    {
        g.setFont (embeddedFont (0.8333333f * fh));
        const float h4 = 0.8333333f * fh;
        const float r5 = majorTickRadius * r + 0.5f * h4;
        const float pitch = safeDiv (phiInv * h4, r5);
        const Rectangle<float> box (-0.5f * h4, majorTickRadius * r, h4, h4);
        letterRing (
            juce::String::fromUTF8 (labels.first.c_str()), box,
            [&] (int i, int n) { return rotaryStartAngle - pi + ((float) (n - i) - 0.5f) * pitch; }, &labelBoxes);
        letterRing (
            juce::String::fromUTF8 (labels.second.c_str()), box,
            [&] (int i, int) { return rotaryEndAngle - pi - ((float) i + 0.5f) * pitch; }, &labelBoxes);
    }

    // 8. Knob body, sized from the component rather than the drawing rectangle
    const float W = (float) slider.getWidth();
    const float H = (float) slider.getHeight();
    const float r2 = std::min (0.25f * W, 0.25f * H);
    const float k2 = 2.0f * r2 / scaleUnits;
    const float a = rotaryStartAngle + sliderPos * sweep;
    const auto aboutCentre = juce::AffineTransform::rotation (a).translated (cx, cy);
    const float lightX = std::cos (sp.lightAngle);
    const float lightY = std::sin (sp.lightAngle);
    const float halfElevation = std::cos ((sp.lightElevation + 0.5f * pi) * 0.5f);

    if (r2 > 0.0f)
    {
        if (style == juce::Slider::RotaryHorizontalVerticalDrag)
        {
            // 8a. Shaded disc, black rim, translucent T pointer
            const float q = r2 - r2 / 6.0f;
            const Point<float> d (q * halfElevation * lightX, q * halfElevation * lightY);
            g.setGradientFill (juce::ColourGradient (sp.glossColour.withAlpha (sp.glossAlpha), cx - d.x, cy - d.y,
                                                     dimgrey, cx + d.x, cy + d.y, false));
            g.fillEllipse (cx - r2, cy - r2, 2.0f * r2, 2.0f * r2);

            g.setColour (black);
            g.drawEllipse (cx - r2, cy - r2, 2.0f * r2, 2.0f * r2, r2 / 6.0f);

            Path pointer;
            pointer.addArrow ({ 0.0f, -phiInv3 * r2 + k2, 0.0f, -r2 + k2 }, 0.0f, 0.763932f * r2, 0.763932f * r2);
            pointer.addRoundedRectangle (-0.809017f * r2, -halfPhiInv2 * r2, phi * r2, phiInv2 * r2,
                                         halfPhiInv2 * r2, halfPhiInv2 * r2, true, true, true, true);
            pointer.applyTransform (aboutCentre);
            g.setColour (smoke);
            g.fillPath (pointer);
        }
        else if (style == juce::Slider::RotaryVerticalDrag)
        {
            // 8b. Soft-shadowed disc with a rim ring and a long tapered bar
            const float v = (2.0f * r2 / 18.0f) * 0.4864865f;
            const float r6 = 9.75f * v;
            const float diameter = 19.5f * v;
            const float lift = 1.1f * sp.depth * v;

            const Rectangle<float> rim (cx - 10.125f * v, cy - 10.125f * v, 20.25f * v, 20.25f * v);
            g.setColour (shadow);
            g.drawEllipse (rim, 0.75f * v);
            g.setColour (outline.withAlpha (sp.highlightAlpha));
            g.drawEllipse (rim, 0.75f * v);
            g.setGradientFill (juce::ColourGradient (sp.glossColour.withAlpha (sp.glossAlpha), cx - 10.5f * v,
                                                     cy - 10.5f * v, outline, cx, cy, false));
            g.drawEllipse (rim, 0.75f * v);

            const float castLength = safeDiv (std::sin (sp.lightElevation) * r6 + lift, std::tan (sp.lightElevation))
                                     - (1.0f - std::cos (sp.lightElevation)) * r6;
            const Point<float> cast (castLength * lightX, castLength * lightY);
            const int copies = castCount (cast.getDistanceFromOrigin());
            for (int i = 1; i <= copies; ++i)
            {
                g.setColour (black.withAlpha (sp.shadowAlpha / (float) i));
                g.fillEllipse (cx - r6 + cast.x / (float) i, cy - r6 + cast.y / (float) i, diameter, diameter);
            }
            for (int i = 1; i <= copies; ++i)
            {
                g.setColour (fill.withAlpha (sp.highlightAlpha / (float) i));
                g.fillEllipse (cx - r6 - cast.x / (float) i, cy - r6 - cast.y / (float) i, diameter, diameter);
            }

            g.setColour (fill);
            g.fillEllipse (cx - r6, cy - r6, diameter, diameter);
            g.setGradientFill (juce::ColourGradient (sp.glossColour.withAlpha (sp.glossAlpha),
                                                     cx - r6 * halfElevation * lightX, cy - r6 * halfElevation * lightY,
                                                     fill, cx, cy, true));
            g.fillEllipse (cx - r6, cy - r6, diameter, diameter);

            Path bar;
            bar.startNewSubPath (0.0f, 0.0f);
            bar.lineTo (4.5f * v, 18.5f * v);
            bar.lineTo (-4.5f * v, 18.5f * v);
            bar.lineTo (-1.25f * v, -18.5f * v);
            bar.lineTo (1.25f * v, -18.5f * v);
            bar.lineTo (4.5f * v, 18.5f * v);
            bar.closeSubPath();
            bar.applyTransform (aboutCentre);

            const float barCastLength = safeDiv (16.3f * v + lift, std::tan (sp.lightElevation));
            const Point<float> barCast (barCastLength * lightX, barCastLength * lightY);
            const int barCopies = castCount (barCast.getDistanceFromOrigin());
            if (barCopies >= 1)
            {
                const Point<float> step = barCast / (float) barCopies;
                for (int j = 1; j <= barCopies; ++j)
                {
                    bar.applyTransform (juce::AffineTransform::translation (step));
                    g.setColour (black.withAlpha (sp.shadowAlpha / (float) j));
                    g.fillPath (bar);
                }
                for (int j = 1; j <= barCopies; ++j)
                {
                    bar.applyTransform (juce::AffineTransform::translation (-2.0f * step));
                    g.setColour (fill.withAlpha (sp.highlightAlpha / (float) j));
                    g.fillPath (bar);
                }
                bar.applyTransform (juce::AffineTransform::translation (barCast));
            }
            g.setColour (fill);
            g.fillPath (bar);
            g.setGradientFill (juce::ColourGradient (Colour (0x80ffffff), cx - 10.5f * v, cy - 10.5f * v, fill, cx, cy,
                                                     false));
            g.fillPath (bar);

            // The index line's length loses a term in v squared, so it shortens faster on big knobs.
            Path index;
            index.addRectangle (-0.4166667f * v, -r2, 0.8333333f * v, 16.3f * v - 1.1f * sp.depth * v * v);
            index.applyTransform (aboutCentre);
            g.setColour (thumb);
            g.fillPath (index);
        }
        else if (style == juce::Slider::Rotary)
        {
            // 8c. Six-notched cap, inner disc, line pointer
            const float u = r2 / 12.0f;
            const Point<float> p0 (-1.7071068f * u, r2 - 1.7071068f * u);
            const float rho = p0.getDistanceFromOrigin();
            const float alpha = std::atan (p0.y / p0.x) + 0.5f * pi; // p0.x < 0 whenever r2 > 0

            Path segment;
            segment.startNewSubPath (0.0f, 0.0f);
            segment.lineTo (p0);
            segment.lineTo (p0.x + 0.7071068f * u, p0.y - 0.7071068f * u);
            segment.lineTo (p0.x + 0.7071068f * u + 2.0f * u, p0.y - 0.7071068f * u);
            segment.lineTo (p0.x + 2.0f * (0.7071068f + 1.0f) * u, p0.y);
            segment.addCentredArc (0.0f, 0.0f, rho, rho, 0.0f, alpha, pi / 3.0f - alpha, false);
            segment.closeSubPath();

            Path cap;
            for (int i = 0; i < 6; ++i)
            {
                cap.applyTransform (juce::AffineTransform::rotation (pi / 3.0f));
                cap.addPath (segment);
            }

            const PathStrokeType edge (k2, PathStrokeType::curved, PathStrokeType::butt);
            auto capAt = [&] (float dx, float dy, Colour colour)
            {
                Path copy (cap);
                copy.applyTransform (juce::AffineTransform::rotation (a).translated (cx + dx, cy + dy));
                g.setColour (colour);
                g.fillPath (copy);
                g.strokePath (copy, edge);
            };
            // Pixel offsets: the cap stands proud of the panel by a fixed height.
            const float capX = 1.44f * sp.depth;
            const float capY = safeDiv (1.44f * sp.depth, lightX);
            capAt (capX, capY, shadow);
            capAt (-capX, -capY, white.withAlpha (sp.highlightAlpha));
            capAt (0.0f, 0.0f, outline);

            const float rho2 = r2 - 3.5f * u;
            const float discX = sp.depth;
            const float discY = safeDiv (sp.depth, lightX);
            auto discAt = [&] (float dx, float dy, Colour colour)
            {
                g.setColour (colour);
                g.fillEllipse (cx + dx - rho2, cy + dy - rho2, 2.0f * rho2, 2.0f * rho2);
            };
            discAt (discX, discY, shadow);
            discAt (-discX, -discY, white.withAlpha (sp.highlightAlpha));
            discAt (0.0f, 0.0f, fill);

            Path line;
            line.addRectangle (-0.5f * k2, u - r2, k2, r2 - u);
            line.applyTransform (aboutCentre);
            g.setColour (thumb);
            g.fillPath (line);
        }
        else if (style == juce::Slider::RotaryHorizontalDrag)
        {
            // 8d. Gradient disc, gradient rim ring, short line pointer.
            // The three discs are kept concentric with the ring, the shadow and highlight
            // displaced against each other by the depth.
            const float t = r2 / 6.0f;
            const Point<float> p1 (cx - 0.7071068f * r2, cy - 0.7071068f * r2);
            const float dw = std::max (0.5f * W - 2.0f * sp.depth, 0.0f);
            const float dh = std::max (0.5f * H - 2.0f * sp.depth / phiInv, 0.0f);
            const float shiftX = sp.depth;
            const float shiftY = sp.depth / phiInv;
            const Rectangle<float> face (cx - 0.5f * dw, cy - 0.5f * dh, dw, dh);

            g.setColour (shadow);
            g.fillEllipse (face.translated (shiftX, shiftY));
            g.setColour (fill.withAlpha (sp.highlightAlpha));
            g.fillEllipse (face.translated (-shiftX, -shiftY));
            g.setGradientFill (juce::ColourGradient (white.withMultipliedBrightness (sp.brightGain), p1.x, p1.y,
                                                     fill.withMultipliedBrightness (sp.darkGain),
                                                     cx - r2 + r2 / 1.414f, cy - r2 + r2 / 1.414f, true));
            g.fillEllipse (face);

            g.setGradientFill (juce::ColourGradient (white.withMultipliedBrightness (sp.brightGain), p1.x, p1.y,
                                                     outline.withMultipliedBrightness (sp.darkGain), cx - 0.5f * r2,
                                                     cy - 0.5f * r2, false));
            g.drawEllipse (cx - r2 + 0.5f * t, cy - r2 + 0.5f * t, 2.0f * r2 - t, 2.0f * r2 - t, t);

            Path line;
            line.addRectangle (-0.5f * k2, -r2, k2, phiInv2 * r2);
            line.applyTransform (aboutCentre);
            g.setColour (thumb);
            g.fillPath (line);
        }
    }

    // 9. Value readout. The box keeps its place; the font shrinks when the text would not fit
    // the knob's width, the box, or (on knobs with end labels) the gap between the labels.
    {
        const float fs = compact ? majorTickRadius * fh : 0.9090909f * fh;
        g.setFont (fs);
        std::string text = readoutText (name, suffix, range.getStart(), range.getEnd(), sliderPos);
        if (compact)
            text += " " + utf8 (suffix);
        const float m = (float) text.size();
        const Rectangle<float> box ((float) (int) (cx - 0.309017f * m * fs),
                                    (float) (int) (cy + 0.25f * (float) height + (compact ? phiInv2 * r : 0.0f)),
                                    (float) (int) (phiInv * fs * m), (float) (int) fs);

        constexpr float gap = 1.0f; // clear space kept to each side, also covers the shadow copies
        float halfRoom = std::min (cx - (float) x, (float) (x + width) - cx) - gap;
        const float rowTop = box.getCentreY() - 0.5f * fs;
        for (const auto& letterBox : labelBoxes)
        {
            const auto span = spanInBand (letterBox, rowTop, rowTop + fs);
            if (! span)
                continue;
            halfRoom = std::min (halfRoom, span->getStart() > cx ? span->getStart() - cx - gap
                                           : span->getEnd() < cx ? cx - span->getEnd() - gap
                                                                 : 0.0f);
        }
        const float room = std::min (2.0f * halfRoom, box.getWidth());

        const auto readout = juce::String::fromUTF8 (text.c_str());
        g.setFont (fittedFontHeight (g.getCurrentFont(), readout, room));
        g.setColour (black);
        g.drawText (readout, box, juce::Justification::centred, k2 != 0.0f);
    }
}

//==============================================================================
void CustomLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                          float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                          juce::Slider& slider)
{
    const float Wc = (float) slider.getWidth();
    const float Hc = (float) slider.getHeight();
    if (width <= 0 || height <= 0 || Wc <= 0.0f || Hc <= 0.0f)
        return;

    using namespace palette;
    const auto& sp = *shadingParams;

    const float fx = (float) x, fy = (float) y, w = (float) width, h = (float) height;
    const bool vertical = isVerticalStyle (style);

    const Colour background = slider.findColour (juce::Slider::backgroundColourId);
    const Colour thumb = slider.findColour (juce::Slider::thumbColourId);
    const Colour track = slider.findColour (juce::Slider::trackColourId);
    const Colour textColour = slider.findColour (juce::Slider::textBoxTextColourId);

    const float A = slider.getName() == "MASTER" ? Wc / 3.0f : (2.0f * Wc / 3.0f) / 1.618f;
    const float capHeight = 2.0f * Wc / 3.0f;
    const float B = 4.0f + capHeight + safeDiv (4.0f * sp.depth * phiInv, std::cos (sp.lightAngle));
    const float top = 0.5f * B;
    const float L = Hc - B;
    const float xl = fx + Wc / 4.0f;
    const float xr = fx + 3.0f * Wc / 4.0f;
    const float T = vertical ? h / 60.0f : w / 60.0f;
    const float corner = capHeight / 40.0f;
    auto position = [&] (float db) { return top + L * faderScaleFraction (db); };

    // 1. Plate. Its gradient stops are black with scaled brightness, i.e. black: a flat fill.
    {
        const Rectangle<float> plate (fx, fy - w / 5.0f, w, h + w / 2.5f);
        g.setColour (smoke);
        g.fillRoundedRectangle (plate, w / 2.5f);
        g.setColour (black);
        g.drawRoundedRectangle (plate, w / 2.5f, 1.0f);
    }

    // 2. Printed scale
    if (style == juce::Slider::LinearVertical)
    {
        g.setFont (embeddedFont (8.52887f));
        g.setColour (textColour);

        const float tickLength = A / 5.0f;
        for (int step = 1; step <= 41; ++step)
        {
            const float db = 10.0f - 2.5f * (float) step;
            const float ty = position (db);
            g.drawLine (xl, ty, xl + tickLength, ty, (h / 60.0f) * 0.25f);
            g.drawLine (xr - tickLength, ty, xr, ty, (h / 60.0f) * 0.25f);

            if (step == 3) // just below +2.5 dB: the chequered strips beside the unity zone
            {
                const float cell = std::round ((position (-2.5f) - position (2.5f)) / 10.0f);
                if (cell >= 1.0f)
                {
                    g.setColour (track);
                    const float cellsPerStrip = tickLength / cell;
                    for (int j = 1; j <= 8; ++j)
                    {
                        const float rowY = position (2.5f) + (float) j * cell;
                        for (const float stripX : { xl, xr - tickLength })
                            for (int i = 0; (float) i < cellsPerStrip && i < 1024; ++i)
                                if ((i % 2 == 0) == (j % 2 == 1))
                                    g.fillRect (Rectangle<float> (stripX + (float) i * cell, rowY, cell, cell));
                    }
                    g.setColour (textColour);
                }
            }
        }

        auto bandChequer = [&] (float cell, float bandTop)
        {
            if (cell < 1.0f)
                return;
            const int cells = (int) ((Wc / 2.0f) / cell);
            for (int row = 1; row <= 3; ++row)
                for (int i = 0; i < cells; ++i)
                    if ((i % 2 == 0) == (row % 2 == 1))
                        g.fillRect (Rectangle<float> (xl + (float) i * cell, bandTop + (float) row * cell, cell, cell));
        };

        const float majorThickness = (h / 60.0f) * 0.5f;
        for (size_t index = 0; index < std::size (faderMajorLines); ++index)
        {
            const auto& line = faderMajorLines[index];
            const float ly = top + line.fraction * L;
            if (index == unityLineIndex) // the band chequers go between "5" and the unity line
            {
                g.setColour (track);
                bandChequer (std::round ((position (2.5f) - position (5.0f)) / 5.0f), position (5.0f));
                bandChequer (std::round ((position (-5.0f) - position (-2.5f)) / 5.0f), position (-2.5f));
                g.setColour (textColour);
            }
            g.drawLine (xl, ly, xr, ly, majorThickness);
            g.drawText (juce::String::fromUTF8 (line.label),
                        juce::Rectangle<int> ((int) (xl - 8.528869f), (int) (ly - 4.264435f), 17, 8),
                        juce::Justification::centredLeft, false);
        }
    }

    // 3. Bar styles: a filled bar and nothing else
    if (style == juce::Slider::LinearBar || style == juce::Slider::LinearBarVertical)
    {
        g.setColour (track);
        if (style == juce::Slider::LinearBar)
            g.fillRect (Rectangle<float> (fx, fy + 0.5f, sliderPos - fx, h - 1.0f));
        else
            g.fillRect (Rectangle<float> (fx + 0.5f, sliderPos, w - 1.0f, fy + h - sliderPos));
        return;
    }

    // 4. Track
    const bool twoValue = isTwoValueStyle (style);
    const bool threeValue = isThreeValueStyle (style);
    {
        const Point<float> start = vertical ? Point<float> (fx + 0.5f * w, fy + h) : Point<float> (fx, fy + 0.5f * h);
        const Point<float> end = vertical ? Point<float> (fx + 0.5f * w, fy) : Point<float> (fx + w, fy + 0.5f * h);
        const PathStrokeType stroke (T, PathStrokeType::curved, PathStrokeType::rounded);

        Path backgroundTrack;
        backgroundTrack.startNewSubPath (start);
        backgroundTrack.lineTo (end);
        g.setColour (background);
        g.strokePath (backgroundTrack, stroke);

        Path valueTrack;
        if (twoValue || threeValue)
        {
            // These points take half the area's size without its origin.
            auto at = [&] (float pos) { return vertical ? Point<float> (0.5f * w, pos) : Point<float> (pos, 0.5f * h); };
            valueTrack.startNewSubPath (at (minSliderPos));
            valueTrack.lineTo (threeValue ? at (sliderPos) : at (maxSliderPos));
        }
        else
        {
            valueTrack.startNewSubPath (start);
            valueTrack.lineTo (vertical ? Point<float> (fx + 0.5f * w, sliderPos) : Point<float> (sliderPos, fy + 0.5f * h));
        }
        g.setColour (track);
        g.strokePath (valueTrack, stroke);
    }

    // 5. Cap and readout
    if (! twoValue)
    {
        // The cap runs along the printed scale; with no travel to measure it rests at the top.
        const float travel = std::abs (maxSliderPos - 0.25f * w);
        const float frac = travel > 0.0f ? (sliderPos - 0.25f * w) / travel : 0.0f;
        const float capCx = 0.5f * Wc;
        const float capCy = top + L * frac;
        const float x0 = capCx - 0.5f * A;
        const float y0 = capCy - 0.5f * capHeight;

        const float castLength = safeDiv (std::min (capHeight, A) * 0.5f + sp.depth * 1.1f * (Wc / 2.0f) / 10.0f,
                                          std::tan (sp.lightElevation));
        const Point<float> cast (castLength * std::cos (sp.lightAngle), castLength * std::sin (sp.lightAngle));
        const int copies = castCount (cast.getDistanceFromOrigin());
        for (int i = 1; i <= copies; ++i)
        {
            g.setColour (black.withAlpha (sp.shadowAlpha / (float) i));
            g.fillRoundedRectangle (x0 + cast.x / (float) i, y0 + cast.y / (float) i, A, capHeight, corner);
        }
        for (int i = 1; i <= copies; ++i)
        {
            g.setColour (thumb.withAlpha (sp.highlightAlpha / (float) i));
            g.fillRoundedRectangle (x0 - cast.x / (float) i, y0 - cast.y / (float) i, A, capHeight, corner);
        }

        const float band = 0.2f * capHeight;
        const float half = (capHeight - 2.0f * band) / 2.0f;
        const Colour gloss = sp.glossColour.withMultipliedBrightness (sp.brightGain);

        g.setGradientFill (juce::ColourGradient (thumb, x0, y0, gloss, x0, y0 + 1.0f + band, false));
        g.fillRoundedRectangle (x0, y0, A, 1.0f + band, corner);
        g.setColour (thumb);
        g.fillRoundedRectangle (x0, y0 + band, A, half, corner);
        g.setGradientFill (juce::ColourGradient (thumb, capCx, y0 + band + half, gloss, capCx, y0 + band + 2.0f * half,
                                                 false));
        g.fillRoundedRectangle (x0, y0 + band + half, A, half, corner);
        g.setColour (thumb.withMultipliedBrightness (sp.darkGain));
        g.fillRoundedRectangle (x0, capCy + 0.5f * capHeight - band - 1.0f, A, band, corner);

        g.setColour (track);
        g.drawLine (x0, capCy, x0 + A, capCy, corner);

        // The readout shows the value itself (the cap's travel does not start where the scale
        // does), shrinks to its box rather than losing glyphs, and gets a plate in the cap's
        // colour where the cap would otherwise show through it.
        g.setFont (embeddedFont (10.0f * corner));
        const float fh = g.getCurrentFont().getHeight();
        const juce::Rectangle<int> box ((int) (capCx - 0.75f * A - 1.236068f * fh), (int) (Hc - Wc / 3.0f + 0.5f * fh),
                                        (int) (1.5f * A), (int) fh);
        const auto text = juce::String::fromUTF8 (
            faderReadoutText (slider.getTextValueSuffix(), slider.getValue()).c_str());
        g.setFont (g.getCurrentFont().withHeight (fittedFontHeight (g.getCurrentFont(), text, (float) box.getWidth())));

        const auto& font = g.getCurrentFont();
        const Rectangle<float> ink ((float) box.getX(), box.toFloat().getCentreY() - 0.5f * font.getHeight(),
                                    font.getStringWidthFloat (text), font.getHeight());
        if (ink.intersects (Rectangle<float> (x0, y0, A, capHeight)))
        {
            g.setColour (thumb);
            g.fillRoundedRectangle (ink.expanded (1.0f, 0.0f), corner);
        }
        g.setColour (track);
        g.drawText (text, box, juce::Justification::centredLeft, false);
    }

    // 6. Range pointers
    if (twoValue || threeValue)
    {
        const float sr = std::min (T, 0.4f * (vertical ? w : h));
        if (vertical)
        {
            drawPointer (g, std::max (0.0f, fx + 0.5f * w - 2.0f * T), minSliderPos - T, 2.0f * T, thumb, 1);
            drawPointer (g, std::min (fx + w - 2.0f * T, fx + 0.5f * w), maxSliderPos - sr, 2.0f * T, thumb, 3);
        }
        else
        {
            drawPointer (g, minSliderPos - sr, std::max (0.0f, fy + 0.5f * h - 2.0f * T), 2.0f * T, thumb, 2);
            drawPointer (g, maxSliderPos - T, std::min (fy + h - 2.0f * T, fy + 0.5f * h), 2.0f * T, thumb, 4);
        }
    }
}

void CustomLookAndFeel::drawPointer (juce::Graphics& g, float x, float y, float diameter, const juce::Colour& colour,
                                     int direction)
{
    Path p;
    p.startNewSubPath (x + diameter * 0.5f, y);
    p.lineTo (x + diameter, y + diameter * 0.6f);
    p.lineTo (x + diameter, y + diameter);
    p.lineTo (x, y + diameter);
    p.lineTo (x, y + diameter * 0.6f);
    p.closeSubPath();
    p.applyTransform (juce::AffineTransform::rotation ((float) direction * 0.5f * pi, x + diameter * 0.5f,
                                                       y + diameter * 0.5f));
    g.setColour (colour);
    g.fillPath (p);
}

//==============================================================================
void CustomLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    using namespace palette;
    const auto& sp = *shadingParams;
    const float W = (float) button.getWidth();
    const float H = (float) button.getHeight();
    const float bw = W - 2.0f;
    const float bh = H - 3.236068f;
    if (bw <= 0.0f || bh <= 0.0f)
        return;

    const Rectangle<float> face (1.0f, phi, bw, bh);
    const float corner = halfPhiInv2 * std::min (bw, bh);
    const float dx = shouldDrawButtonAsDown && sp.depth != 0.0f ? 0.5f : 1.0f;
    const float dy = shouldDrawButtonAsDown ? 0.809017f : phi;

    g.setColour (black.withAlpha (sp.shadowAlpha));
    g.fillRoundedRectangle (face.translated (dx, dy), corner);
    g.setColour (white.withAlpha (sp.highlightAlpha));
    g.fillRoundedRectangle (face.translated (-dx, -dy), corner);

    // The face colour follows the press, not the toggle state; hovering lifts the rim's alpha.
    const Colour inner = button.findColour (shouldDrawButtonAsDown ? juce::TextButton::buttonOnColourId
                                                                    : juce::TextButton::buttonColourId);
    const Colour rim = inner.withAlpha ((juce::uint8) (shouldDrawButtonAsHighlighted ? 0xff : 0x80));
    g.setGradientFill (juce::ColourGradient (inner, 0.5f * W, 0.5f * H, rim, 0.5f * W + 0.5f * bw, 0.5f * H + 0.5f * bh,
                                             true));
    g.fillRoundedRectangle (face, corner);

    g.setColour (black);
    g.drawRoundedRectangle (face, corner, phi);
}

void CustomLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const int W = button.getWidth();
    const int H = button.getHeight();

    auto font = getTextButtonFont (button, H);
    if (font.getTypefaceName() == juce::Font::getDefaultSansSerifFontName())
        font = embeddedFont (font.getHeight(), font.isBold());
    g.setFont (font);

    auto colour = button.findColour (button.getToggleState() ? juce::TextButton::textColourOnId
                                                             : juce::TextButton::textColourOffId);
    if (! button.isEnabled())
        colour = colour.withMultipliedAlpha (0.5f);
    g.setColour (colour);

    const int yIndent = std::min (4, juce::roundToInt ((float) H * 0.19f));
    const int cornerSize = std::min (W, H) / 2;
    const int fontHeight = juce::roundToInt (font.getHeight() * 0.62f);
    const int leftIndent = std::min (fontHeight, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
    const int rightIndent = std::min (fontHeight, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));
    const int textWidth = W - leftIndent - rightIndent;

    if (textWidth > 0)
        g.drawFittedText (button.getButtonText(), leftIndent, yIndent, textWidth, H - yIndent * 2,
                          juce::Justification::centred, 2, 0.0f);
}

void CustomLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button,
                                          bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const int W = button.getWidth();
    const int H = button.getHeight();
    const bool enabled = button.isEnabled();

    drawTickBox (g, button, 0.0f, 0.0f, (float) W, (float) H, button.getToggleState(), enabled,
                 shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);

    // The label is printed over the lamp.
    g.setColour (button.findColour (juce::ToggleButton::textColourId));
    g.setFont (embeddedFont ((float) H / 2.0f));
    if (! enabled)
        g.setOpacity (0.5f);
    g.drawFittedText (button.getButtonText(), 0, 0, W, H, juce::Justification::centred, 1, 1.0f);
}

void CustomLookAndFeel::drawTickBox (juce::Graphics& g, juce::Component& component, float x, float y, float w,
                                     float h, bool ticked, bool, bool shouldDrawButtonAsHighlighted, bool)
{
    using namespace palette;
    const auto& sp = *shadingParams;

    const float bw = w - 2.8284271f;
    const float bh = h - 2.8284271f;
    if (bw <= 0.0f || bh <= 0.0f)
        return;

    const Point<float> c (x + 0.5f * w, y + 0.5f * h);
    const float s = std::min (bw, bh);
    const float corner = halfPhiInv2 * s;
    const Rectangle<float> lamp (c.x - 0.5f * bw, c.y - 0.5f * bh, bw, bh);

    // A lit lamp sits lower, so its cast is shorter; the cast never exceeds 2 pixels.
    const float lift = (0.5f * s + sp.depth * 0.5f * s) * (ticked ? 0.5f : 1.0f);
    const float castLength = std::min (2.0f, safeDiv (lift, std::tan (sp.lightElevation)));
    const Point<float> cast (castLength * std::cos (sp.lightAngle), castLength * std::sin (sp.lightAngle));
    const int copies = castCount (cast.getDistanceFromOrigin());
    g.setColour (black.withAlpha (sp.shadowAlpha));
    for (int i = 1; i <= copies; ++i)
        g.fillRoundedRectangle (lamp.translated (cast.x / (float) i, cast.y / (float) i), corner);
    g.setColour (white.withAlpha (sp.highlightAlpha));
    for (int i = 1; i <= copies; ++i)
        g.fillRoundedRectangle (lamp.translated (-cast.x / (float) i, -cast.y / (float) i), corner);

    const Colour inner = component.findColour (ticked ? juce::ToggleButton::tickColourId
                                                      : juce::ToggleButton::tickDisabledColourId);
    const Colour rim = inner.withAlpha ((juce::uint8) (shouldDrawButtonAsHighlighted ? 0xff : 0x80));
    g.setGradientFill (juce::ColourGradient (inner, c.x, c.y, rim, c.x + 0.5f * bw, c.y + 0.5f * bh, true));
    g.fillRoundedRectangle (lamp, corner);

    g.setColour (black);
    g.drawRoundedRectangle (lamp, corner, 1.4142135f);
}

juce::Label* CustomLookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    auto* label = LookAndFeel_V2::createSliderTextBox (slider);
    label->setBorderSize (juce::BorderSize<int> (0));
    label->setColour (juce::Label::outlineColourId, palette::transparentWhite);
    label->setColour (juce::Label::outlineWhenEditingColourId, palette::transparentWhite);
    label->setColour (juce::Label::textColourId, palette::red);
    label->setColour (juce::Label::backgroundColourId, palette::black);
    return label;
}

void CustomLookAndFeel::drawConcertinaPanelHeader (juce::Graphics& g, const juce::Rectangle<int>& area,
                                                   bool isMouseOver, bool, juce::ConcertinaPanel& concertina,
                                                   juce::Component& panel)
{
    const auto bounds = area.toFloat().reduced (0.5f);
    const bool first = concertina.getPanel (0) == &panel;

    Path header;
    header.addRoundedRectangle (bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight(), 4.0f, 4.0f,
                                first, first, false, false);
    g.setGradientFill (juce::ColourGradient::vertical (palette::white.withAlpha ((juce::uint8) (isMouseOver ? 0x66 : 0x33)),
                                                       (float) area.getY(),
                                                       palette::darkgrey.withAlpha ((juce::uint8) 0x1a),
                                                       (float) area.getBottom()));
    g.fillPath (header);
}

//==============================================================================
void CustomLookAndFeel::drawSiggle (juce::Graphics& g, juce::Rectangle<float>& area, juce::Colour& colour)
{
    const float b = std::min (1.25f * area.getHeight(), area.getWidth());
    if (! (b > 0.0f))
        return;

    const float c = b / 1.25f;
    const float hw = 0.5f * b;
    const float hh = 0.5f * c;
    const float d = hw - hh;

    Path glyph;
    glyph.startNewSubPath (-d, -hh);
    glyph.lineTo (-d, hh);
    addStepArc (glyph, -hw, hh, hh, 0.5f * pi, 0.0f);
    glyph.lineTo (hw, 0.0f);
    addStepArc (glyph, hw, -hh, hh, pi, 1.5f * pi);
    glyph.lineTo (d, hh);
    addStepArc (glyph, hw, hh, hh, -0.5f * pi, -0.25f * pi);
    glyph.applyTransform (juce::AffineTransform::translation (area.getCentre()));

    g.setColour (colour);
    g.strokePath (glyph, PathStrokeType (c / 10.0f, PathStrokeType::curved, PathStrokeType::butt));
}

void CustomLookAndFeel::drawFieldchild (juce::Graphics& g, juce::Rectangle<float>& area, std::string text,
                                        juce::Colour& textColour, juce::Colour outlineColour)
{
    const float n = (float) text.size();

    g.setColour (outlineColour);
    g.drawRect (area, 1.1f);

    // One font height per character; an empty caption keeps the full height and a plate of width 0.
    const float fh = n > 0.0f ? std::min (11.0f, area.getWidth() / n) : 11.0f;
    g.fillRect (Rectangle<float> (area.getX() + (area.getWidth() - n * fh) / 2.0f, area.getY(),
                                  std::min (n * fh, area.getWidth()), fh));

    // The caption keeps the caller's typeface; only its height is set here.
    g.setColour (textColour);
    g.setFont (fh);
    g.drawText (juce::String::fromUTF8 (text.c_str()), area, juce::Justification::centredTop, false);
}

void CustomLookAndFeel::drawScrew (juce::Graphics& g, float top)
{
    using namespace palette;
    const auto& sp = *shadingParams;

    constexpr float diameter = 9.2641983f;
    constexpr float radius = 4.632099f;
    const Point<float> c (56.0f, top + diameter);

    const float t = sp.depth * radius * 0.125f * phiInv;
    const Point<float> o (t, safeDiv (t, std::cos (sp.lightAngle)));
    auto head = [&] (Point<float> centre)
    {
        return Rectangle<float> (centre.x - radius, centre.y - radius, diameter, diameter);
    };

    g.setColour (black.withAlpha (sp.shadowAlpha));
    g.fillRoundedRectangle (head (c + o), radius);
    g.setColour (white.withAlpha (sp.highlightAlpha));
    g.fillRoundedRectangle (head (c - o), radius);
    g.setColour (lightgrey);
    g.fillRoundedRectangle (head (c), radius);

    g.setGradientFill (juce::ColourGradient (white, c.x - radius, c.y - radius, transparentWhite, c.x + radius,
                                             c.y + radius, true));
    g.fillRoundedRectangle (head (c), radius);
    g.setGradientFill (juce::ColourGradient (transparent, c.x - radius, c.y - radius, smoke, c.x + radius,
                                             c.y + radius, true));
    g.fillRoundedRectangle (head (c), radius);

    g.setColour (smoke);
    g.drawLine (c.x - 3.6415164f, c.y - 2.8628132f, c.x + 3.6415164f, c.y + 2.8628132f, 1.0f);
}
} // namespace selkra
