/*
 * Paints the panel's controls through JUCE's LookAndFeel: rotary knobs with a printed scale and
 * curved lettering, faders with a printed decibel scale and a shaded cap, buttons, tick lamps,
 * panel headers, a logo glyph, captions and screws. Most shaded elements are painted as a shadow
 * copy, a highlight copy and then the element itself, offset by the light angle, elevation, depth
 * and alphas held in the owned ShadingParams. Knob and fader painting first gather their measures
 * into a KnobFace or Fader struct, then run paint steps in a fixed order; later steps depend on
 * the font state and label boxes that earlier steps leave. Static helpers turn ranges, slider
 * positions and values into label and readout text.
 */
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
        // Example: 1 / 0 gives infinity and 0 / 0 gives NaN, and both return 0, so an offset
        // divided by a zero cosine collapses to no offset instead of reaching infinity.
        const float q = a / b;
        return std::isfinite (q) ? q : 0.0f;
    }

    /** Number of cast copies for a shadow of the given length in pixels. */
    int castCount (float length) noexcept
    {
        if (! std::isfinite (length))
            return 0;
        // The magnitude is rounded to whole pixels: a length of 3.6 gives 4 copies and -300 gives
        // 256; a NaN length gives 0, so the copy loops do not run.
        return std::clamp ((int) std::lround (std::abs (length)), 0, maxCastCopies);
    }

    std::string formatFixed (double x, int decimals)
    {
        std::ostringstream s;
        // The classic locale keeps a dot as the decimal point and adds no digit grouping whatever
        // the global locale, so 1234.5 at 2 decimals prints "1234.50".
        s.imbue (std::locale::classic());
        s << std::fixed << std::setprecision (decimals) << x;
        return s.str();
    }

    /** Turns the juce::String into a std::string as UTF-8. */
    std::string utf8 (const juce::String& s) { return s.toStdString(); }

    bool isVerticalStyle (juce::Slider::SliderStyle style) noexcept
    {
        // Every style not listed, including the rotary and horizontal ones, counts as horizontal;
        // this picks the track's direction and whether its width comes from the area's height or
        // width.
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
        // The step's sign follows the direction from a1 to a2, so the arc can run either way;
        // angles are clockwise from straight up, since x uses sin and y minus cos. Example: a1 =
        // 0, a2 = 0.12 adds points at 0, 0.05 and 0.10, then 0.12.
        const float step = a2 >= a1 ? 0.05f : -0.05f;
        for (int i = 0;; ++i)
        {
            const float a = a1 + (float) i * step;
            // The test runs before a point is added, so no loop point passes a2; with a1 equal to
            // a2 the loop adds nothing and only the final point is drawn.
            if (step > 0.0f ? a >= a2 : a <= a2)
                break;
            p.lineTo (cx + radius * std::sin (a), cy - radius * std::cos (a));
        }
        p.lineTo (cx + radius * std::sin (a2), cy - radius * std::cos (a2));
    }

    /** Horizontal extent of the convex quad inside the band y0..y1; empty when they do not meet. */
    std::optional<juce::Range<float>> spanInBand (const std::array<Point<float>, 4>& quad, float y0, float y1)
    {
        // lo starts above any x and hi below, so when no vertex lies in the band and no edge
        // crosses its top or bottom they never meet, and lo > hi reports no overlap.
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
                    // Example: a = (0, 0), b = (10, 20) and edge 5 give xAt = 0 + 10 * 5 / 20 =
                    // 2.5. A quad taller than the band on both sides is found through these
                    // crossings alone.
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
        // A null face makes embeddedFont and getTypefaceForFont fall back to the standard fonts.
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
    // Index of the "dB" entry in faderMajorLines; drawMajorLines paints the band chequers just
    // before this line, so the index must follow the table's order.
    constexpr size_t unityLineIndex = 2;
} // namespace

//==============================================================================
CustomLookAndFeel::CustomLookAndFeel()
    : shadingParams (std::make_unique<ShadingParams>())
{
#if VOSTREL_HAS_BINARY_DATA
    // Without the binary data these faces are never loaded, and each font request falls through to
    // the system fonts.
    regularFace = loadFace (BinaryData::DejaVuSans_ttf, BinaryData::DejaVuSans_ttfSize);
    boldFace = loadFace (BinaryData::DejaVuSansBold_ttf, BinaryData::DejaVuSansBold_ttfSize);
#endif

    using namespace palette;
    using juce::Slider;

    // These colour IDs are defaults that the draw methods read back with findColour, so a
    // component can replace any one by setting its own colour; textBoxTextColourId, for one,
    // becomes the knob's tick and lettering colour.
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
    // A bold request uses boldFace and a plain one regularFace; when that face is null a system
    // font of the same height and weight is built instead.
    if (auto face = bold ? boldFace : regularFace)
        return juce::Font (face).withHeight (height);
    return juce::Font (height, bold ? juce::Font::bold : juce::Font::plain);
}

juce::Typeface::Ptr CustomLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    // Only fonts asking for the default sans-serif name are redirected to the embedded faces, so a
    // font naming another typeface keeps it; a null embedded face also hands the request to the V4
    // base.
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
    // Values below 1000, infinities and NaN print without shortening; 1234 prints as "1k".
    return formatFixed (x, 0);
}

std::string CustomLookAndFeel::decimal2 (double x)
{
    // The test is strictly greater, unlike decimal0, so exactly 1000 prints "1000.00" while 2500
    // prints "2.50k".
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
    // Example: a Q range from 0.35 to 5 labels its ends "1" and "10".
    if (name == "Q")
        return { decimal0 (2.0 * minimum), decimal0 (2.0 * maximum) };
    if (name == "BALANCE")
        return { "L", "R" };
    if (name == "PHASE" || name == juce::String::fromUTF8 ("\xc3\xb8"))
        return { "-", "+" };
    // Any other range prints its ends rounded to whole numbers, with thousands shortened to "k".
    return { decimal0 (minimum), decimal0 (maximum) };
}

std::string CustomLookAndFeel::readoutText (const juce::String& name, const juce::String& suffix,
                                            double minimum, double maximum, float sliderPos)
{
    // Derived from the position with the same skews as the parameter ranges, not from the value.
    const float fmin = (float) minimum;
    // A reversed or empty range has fmax raised to fmin, so v stays at fmin instead of running
    // backwards.
    const float fmax = std::max ((float) maximum, fmin);
    // v is the linear value at the position; the branches below replace it with a skewed law where
    // one applies.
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
        // Other dB ranges follow an 81^pos taper scaled to run from 0 at position 0 to 0.0125 * 80
        // = 1 at position 1; a range 0 to 2 at position 0.5 gives gain 2 * (9 * 0.0125 - 0.0125) =
        // 0.2, read "-13.98".
        const float taper = std::pow (81.0f, sliderPos) * 0.0125f - 0.0125f;
        return decimal2 (20.0f * std::log10 (fmin + (fmax - fmin) * taper));
    }
    if (suffix == "Hz")
    {
        // Example: 20 to 20000 Hz at position 0.5 gives 20 * 1000^0.5 = 632.46, printed "632.46".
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
    // The gain 2^(db/20) is placed linearly between faderGainBottom at the foot and 2^0.5 at the
    // top. Example: +10 dB maps to 0, and 0 dB to 1 - (1 - 0.011049) / 1.403165 = 0.2952, the "dB"
    // line's fraction.
    return 1.0f - (std::pow (2.0f, db / 20.0f) - faderGainBottom) / faderGainSpan;
}

std::string CustomLookAndFeel::faderReadoutText (const juce::String& suffix, double value)
{
    if (suffix == "dB")
        return decimal2 (20.0 * std::log2 (std::max (value, 0.0))); // a gain of 0 (or below) reads -inf, not nan
    // Other suffixes print the raw value to two decimals.
    return decimal2 (value);
}

float CustomLookAndFeel::fittedFontHeight (const juce::Font& font, const juce::String& text, float maxWidth)
{
    const float height = font.getHeight();
    const float width = font.getStringWidthFloat (text);
    // The negated test also returns the height unchanged when maxWidth is NaN, and an infinite
    // width keeps it as well.
    if (! (width > maxWidth) || ! std::isfinite (width))
        return height;
    // Advances scale with the height, so one division finds the height that fits.
    return std::max (1.0f, height * std::max (maxWidth, 0.0f) / width);
}

//==============================================================================
// The knob, in the order it is painted: metrics, end labels, ticks, unit caption, scale arc,
// name lettering, end-label lettering, body, value readout. The steps share the knob's
// Graphics state: each one sets the font it needs, except the caption, which prints in the
// font the ticks step leaves, and the readout, which keeps the typeface the lettering left.
namespace
{
    using Quad = std::array<Point<float>, 4>;

    /** Step 1 and 2: what every later step of one knob's paint reads. */
    struct KnobFace
    {
        // The drawing area as passed to drawRotarySlider; x, width and height later bound and
        // place the readout.
        int x, width, height;
        float r;   // scale radius
        float fh;  // base font height
        float k;   // scale unit: the thickness of every scale line
        float ox, oy; // displacement of the shadow and highlight copies of scale elements
        float cx, cy;
        // Radians clockwise from 12 o'clock, as the rotary parameters are given; sweep is negative
        // when the end angle lies below the start.
        float startAngle, endAngle, sweep, sliderPos;
        juce::String name, suffix;
        juce::Range<double> range;
        juce::Slider::SliderStyle style;
        bool compact; // the small dynamics knobs: no caption, no end labels, unit in the readout
        Colour textColour, fill, outline, thumb, shadow, textHighlight;
        std::pair<std::string, std::string> labels;
    };

    KnobFace knobMetrics (const ShadingParams& sp, int x, int y, int width, int height, float sliderPos,
                          float rotaryStartAngle, float rotaryEndAngle, const juce::Slider& slider)
    {
        using namespace palette;
        KnobFace f;
        f.x = x;
        f.width = width;
        f.height = height;
        const int hw = width / 2;
        const int hh = height / 2;
        // Each side is halved as an int first, so r is a quarter of the smaller side rounded down
        // a little: a width of 101 gives hw = 50 and r = 25 when that side is the smaller.
        f.r = 0.5f * (float) std::min (hw, hh);
        const float s = std::min (0.5f * (float) width, 0.5f * (float) height);
        // The base font height is what is left between the scale and the area's edge after a gap
        // of phiInv2 * r.
        f.fh = s - f.r - phiInv2 * f.r;
        // The scale diameter is split into scaleUnits equal units.
        f.k = 2.0f * f.r / scaleUnits;
        // ox grows with the depth and the scale unit; oy is ox over the cosine of the light angle,
        // and safeDiv makes it 0 where that cosine is 0.
        f.ox = sp.depth * f.k * 0.5f * phiInv;
        f.oy = safeDiv (f.ox, std::cos (sp.lightAngle));
        f.cx = (float) x + 0.5f * (float) width;
        f.cy = (float) y + 0.5f * (float) height;
        f.startAngle = rotaryStartAngle;
        f.endAngle = rotaryEndAngle;
        f.sweep = rotaryEndAngle - rotaryStartAngle;
        f.sliderPos = sliderPos;

        f.name = slider.getName();
        f.suffix = slider.getTextValueSuffix();
        f.range = slider.getRange();
        f.style = slider.getSliderStyle();
        // Only RotaryHorizontalVerticalDrag is compact, and drawKnobBody gives the same style the
        // T-pointer body.
        f.compact = f.style == juce::Slider::RotaryHorizontalVerticalDrag;

        f.textColour = slider.findColour (juce::Slider::textBoxTextColourId);
        f.fill = slider.findColour (juce::Slider::rotarySliderFillColourId);
        f.outline = slider.findColour (juce::Slider::rotarySliderOutlineColourId);
        f.thumb = slider.findColour (juce::Slider::thumbColourId);
        f.shadow = black.withAlpha (sp.shadowAlpha);
        // The ticks take their highlight in white, but caption, arc and lettering take it in the
        // text colour at the highlight alpha.
        f.textHighlight = f.textColour.withAlpha (sp.highlightAlpha);

        // The end labels are worked out for compact knobs too, though those never letter them.
        f.labels = CustomLookAndFeel::endLabels (f.name, f.suffix, f.range.getStart(), f.range.getEnd());
        return f;
    }

    /** Step 3: minor then major ticks, symmetric about 12 o'clock whatever the rotary angles;
        only a tick's inner end is displaced for its shadow and highlight. */
    void drawKnobTicks (juce::Graphics& g, const KnobFace& f, const ShadingParams& sp)
    {
        using namespace palette;
        auto drawTicks = [&] (int count, float outerRadius, auto colourOfTick)
        {
            for (int i = 0; i <= count; ++i)
            {
                // phi runs from -sweep/2 to +sweep/2 in count steps, so count + 1 ticks are drawn
                // with both ends included: 51 minor and 11 major.
                const float phi = -0.5f * f.sweep + (float) i * f.sweep / (float) count;
                const float sn = std::sin (phi), cs = std::cos (phi);
                const Point<float> inner (f.cx + f.r * sn, f.cy - f.r * cs);
                const Point<float> outer (f.cx + outerRadius * f.r * sn, f.cy - outerRadius * f.r * cs);

                // Shadow first, then highlight, then the tick itself, so the tick covers both
                // where they overlap; all three share the outer end.
                g.setColour (f.shadow);
                g.drawLine (inner.x + f.ox, inner.y + f.oy, outer.x, outer.y, f.k);
                g.setColour (white.withAlpha (sp.highlightAlpha));
                g.drawLine (inner.x - f.ox, inner.y - f.oy, outer.x, outer.y, f.k);
                g.setColour (colourOfTick (i));
                g.drawLine (inner.x, inner.y, outer.x, outer.y, f.k);
            }
        };
        // Minor ticks go first so the longer major ticks paint over the ones they share an angle
        // with.
        drawTicks (50, minorTickRadius, [&] (int) { return f.textColour; });
        drawTicks (10, majorTickRadius, [&] (int i) {
            // Major ticks 0, 5 and 10, the start, middle and end, get their own colours; the rest
            // use the text colour.
            return i == 0 ? olivedrab : i == 5 ? orange : i == 10 ? crimson : f.textColour;
        });
    }

    /** Step 4: the unit centred under the knob, in the font the ticks step set. */
    void drawUnitCaption (juce::Graphics& g, const KnobFace& f)
    {
        // n counts the suffix's characters, one f2 of box width each.
        const float n = (float) f.suffix.length();
        const float f2 = 0.8333333f * f.fh;
        auto captionBox = [&] (float dx, float dy)
        {
            // Each box is truncated to whole pixels after its offset is added, so a copy's shift
            // can round differently from the caption's; the box is centred on cx with its top at
            // the major tick radius below the centre.
            return Rectangle<float> ((float) (int) (f.cx - 0.5f * n * f2 + dx),
                                     (float) (int) (f.cy + palette::majorTickRadius * f.r + dy),
                                     (float) (int) (n * f2), (float) (int) f2);
        };
        g.setColour (f.shadow);
        g.drawText (f.suffix, captionBox (f.ox, f.oy), juce::Justification::centred, true);
        g.setColour (f.textHighlight);
        g.drawText (f.suffix, captionBox (-f.ox, -f.oy), juce::Justification::centred, true);
        g.setColour (f.textColour);
        g.drawText (f.suffix, captionBox (0.0f, 0.0f), juce::Justification::centred, true);
    }

    /** Step 5: the arc from the start to the end angle at the scale radius. */
    void drawScaleArc (juce::Graphics& g, const KnobFace& f)
    {
        const PathStrokeType stroke (f.k, PathStrokeType::curved, PathStrokeType::rounded);
        auto strokeArc = [&] (float dx, float dy, Colour colour)
        {
            Path arc;
            // addCentredArc uses the same clockwise-from-top angles as the rotary, so the arc ends
            // at the actual start and end angles while the ticks are centred on 12 o'clock.
            arc.addCentredArc (f.cx + dx, f.cy + dy, f.r, f.r, 0.0f, f.startAngle, f.endAngle, true);
            g.setColour (colour);
            g.strokePath (arc, stroke);
        };
        strokeArc (f.ox, f.oy, f.shadow);
        strokeArc (-f.ox, -f.oy, f.textHighlight);
        strokeArc (0.0f, 0.0f, f.textColour);
    }

    /** Letters standing upright relative to the centre: each is drawn in a frame rotated to its
        angle, as shadow, highlight and letter. With `placed`, each letter's box as it lands on
        the panel is recorded. */
    template <typename AngleOfLetter>
    void drawLetterRing (juce::Graphics& g, const KnobFace& f, const juce::String& word, Rectangle<float> box,
                         AngleOfLetter angleOfLetter, std::vector<Quad>* placed)
    {
        const int n = word.length();
        for (int i = 0; i < n; ++i)
        {
            const auto letter = juce::String::charToString (word[i]);
            const float angle = angleOfLetter (i, n);
            if (placed != nullptr)
            {
                // toPanel is the drawing transform without a shadow offset, so each recorded quad
                // is where the plain letter lands in panel coordinates.
                const auto toPanel = juce::AffineTransform::rotation (angle).translated (f.cx, f.cy);
                placed->push_back ({ box.getTopLeft().transformedBy (toPanel), box.getTopRight().transformedBy (toPanel),
                                     box.getBottomRight().transformedBy (toPanel),
                                     box.getBottomLeft().transformedBy (toPanel) });
            }
            auto drawAt = [&] (float dx, float dy, Colour colour)
            {
                // ScopedSaveState undoes the added transform after each copy, so rotations never
                // build up across copies or letters.
                juce::Graphics::ScopedSaveState state (g);
                g.addTransform (juce::AffineTransform::rotation (angle).translated (f.cx + dx, f.cy + dy));
                g.setColour (colour);
                g.drawText (letter, box, juce::Justification::centred, false);
            };
            drawAt (f.ox, f.oy, f.shadow);
            drawAt (-f.ox, -f.oy, f.textHighlight);
            drawAt (0.0f, 0.0f, f.textColour);
        }
    }

    /** Step 6: the name, bold, centred on 12 o'clock along the top of the scale. */
    void drawNameLettering (juce::Graphics& g, const KnobFace& f, const CustomLookAndFeel& lnf)
    {
        using namespace palette;
        // Compact knobs letter the name smaller, at majorTickRadius times the base height.
        const float h3 = f.compact ? majorTickRadius * f.fh : f.fh;
        g.setFont (lnf.embeddedFont (h3, true));
        // r4 puts the letters' centres half a letter outside the major tick radius; pitch is the
        // angle whose arc at r4 equals phiInv times the letter height, so spacing along the ring
        // stays the same at any size.
        const float r4 = majorTickRadius * f.r + 0.5f * h3;
        const float pitch = safeDiv (phiInv * h3, r4);
        // The box sits above the origin, centred at radius r4 once rotated; the angle law centres
        // the word on 12 o'clock, so three letters go at -1, 0 and +1 pitch.
        drawLetterRing (g, f, f.name, { -0.5f * h3, -(r4 + 0.5f * h3), h3, h3 },
                        [&] (int i, int n) { return ((float) i + 0.5f - 0.5f * (float) n) * pitch; }, nullptr);
    }

    /** Step 7: the end labels, lettered upright near the bottom, each running from its end tick
        towards the middle. Returns the letters' boxes, which the readout keeps clear of. */
    std::vector<Quad> drawEndLabelLettering (juce::Graphics& g, const KnobFace& f, const CustomLookAndFeel& lnf)
    {
        using namespace palette;
        std::vector<Quad> labelBoxes;
        g.setFont (lnf.embeddedFont (0.8333333f * f.fh));
        const float h4 = 0.8333333f * f.fh;
        const float r5 = majorTickRadius * f.r + 0.5f * h4;
        const float pitch = safeDiv (phiInv * h4, r5);
        // The box hangs below the centre, so turning it by an angle minus pi lands it at that
        // angle on the dial with the letter's top towards the centre.
        const Rectangle<float> box (-0.5f * h4, majorTickRadius * f.r, h4, h4);
        drawLetterRing (
            g, f, juce::String::fromUTF8 (f.labels.first.c_str()), box,
            [&] (int i, int n) { return f.startAngle - pi + ((float) (n - i) - 0.5f) * pitch; }, &labelBoxes);
        drawLetterRing (
            g, f, juce::String::fromUTF8 (f.labels.second.c_str()), box,
            [&] (int i, int) { return f.endAngle - pi - ((float) i + 0.5f) * pitch; }, &labelBoxes);
        return labelBoxes;
    }

    /** Step 8: the body's size comes from the slider component, not from the drawing rectangle. */
    struct KnobBody
    {
        float W, H;
        // r2 is a quarter of the component's smaller side; k2 splits the body's diameter into
        // scaleUnits units and sets its pointer widths.
        float r2, k2;
        float a; // value angle
        // Turns a shape drawn pointing up from the origin to the value angle and moves it to the
        // knob's centre.
        juce::AffineTransform aboutCentre;
        // Cosine and sine of the light angle: the direction shadows are cast in, with highlights
        // and gloss on the opposite side.
        float lightX, lightY;
        float halfElevation; // cos ((elevation + pi/2) / 2): how far a gloss spot sits off centre
    };

    /** 8a: shaded disc, black rim, translucent T pointer. */
    void drawDiscWithTPointer (juce::Graphics& g, const KnobFace& f, const KnobBody& b, const ShadingParams& sp)
    {
        using namespace palette;
        const float cx = f.cx, cy = f.cy, r2 = b.r2, k2 = b.k2;
        // The gloss gradient runs from a point towards the light to the opposite point, q *
        // halfElevation off centre, with q five sixths of r2; a higher light brings both points
        // nearer the centre.
        const float q = r2 - r2 / 6.0f;
        const Point<float> d (q * b.halfElevation * b.lightX, q * b.halfElevation * b.lightY);
        g.setGradientFill (juce::ColourGradient (sp.glossColour.withAlpha (sp.glossAlpha), cx - d.x, cy - d.y,
                                                 dimgrey, cx + d.x, cy + d.y, false));
        g.fillEllipse (cx - r2, cy - r2, 2.0f * r2, 2.0f * r2);

        g.setColour (black);
        // The rim is stroked r2/6 wide, centred on the disc's edge.
        g.drawEllipse (cx - r2, cy - r2, 2.0f * r2, 2.0f * r2, r2 / 6.0f);

        Path pointer;
        // An arrow head from phiInv3 * r2 above the centre to the top edge, both moved down by k2,
        // plus a rounded bar across the centre, all drawn upright and then turned by aboutCentre.
        pointer.addArrow ({ 0.0f, -phiInv3 * r2 + k2, 0.0f, -r2 + k2 }, 0.0f, 0.763932f * r2, 0.763932f * r2);
        pointer.addRoundedRectangle (-0.809017f * r2, -halfPhiInv2 * r2, phi * r2, phiInv2 * r2,
                                     halfPhiInv2 * r2, halfPhiInv2 * r2, true, true, true, true);
        pointer.applyTransform (b.aboutCentre);
        g.setColour (smoke);
        g.fillPath (pointer);
    }

    /** 8b: rim ring, soft cast shadow, face with a gloss spot, tapered bar with its own cast
        shadow, index line. */
    void drawDiscWithBarPointer (juce::Graphics& g, const KnobFace& f, const KnobBody& b, const ShadingParams& sp)
    {
        using namespace palette;
        const float cx = f.cx, cy = f.cy, r2 = b.r2;
        const Colour fill = f.fill;
        // v is this design's unit: the diameter 2 * r2 in 18 parts, times 0.4864865; the face
        // radius r6 is 9.75 v and the rim 10.125 v.
        const float v = (2.0f * r2 / 18.0f) * 0.4864865f;
        const float r6 = 9.75f * v;
        const float diameter = 19.5f * v;
        // lift is the depth-scaled height of the face above the panel, which lengthens both cast
        // shadows.
        const float lift = 1.1f * sp.depth * v;

        const Rectangle<float> rim (cx - 10.125f * v, cy - 10.125f * v, 20.25f * v, 20.25f * v);
        // The rim is stroked three times in the same place: shadow colour, outline at the
        // highlight alpha, then a gradient from gloss at the top-left to the outline at the
        // centre, each over the last.
        g.setColour (f.shadow);
        g.drawEllipse (rim, 0.75f * v);
        g.setColour (f.outline.withAlpha (sp.highlightAlpha));
        g.drawEllipse (rim, 0.75f * v);
        g.setGradientFill (juce::ColourGradient (sp.glossColour.withAlpha (sp.glossAlpha), cx - 10.5f * v,
                                                 cy - 10.5f * v, f.outline, cx, cy, false));
        g.drawEllipse (rim, 0.75f * v);

        // Example: with the light at 45 degrees, r6 = 10 and lift 2, the length is (0.707 * 10 +
        // 2) / 1 - (1 - 0.707) * 10 = 6.14, so 6 copies; at elevation 0 safeDiv zeroes the first
        // term and the shadow vanishes.
        const float castLength = safeDiv (std::sin (sp.lightElevation) * r6 + lift, std::tan (sp.lightElevation))
                                 - (1.0f - std::cos (sp.lightElevation)) * r6;
        const Point<float> cast (castLength * b.lightX, castLength * b.lightY);
        const int copies = castCount (cast.getDistanceFromOrigin());
        // Copy i sits at cast / i with alpha shadowAlpha / i; the near copies overlap all the far
        // ones, so the stacked shadow is darkest next to the face and thins towards its tip.
        for (int i = 1; i <= copies; ++i)
        {
            g.setColour (black.withAlpha (sp.shadowAlpha / (float) i));
            g.fillEllipse (cx - r6 + cast.x / (float) i, cy - r6 + cast.y / (float) i, diameter, diameter);
        }
        // The same copies mirrored to the lit side, in the fill colour at the highlight alpha.
        for (int i = 1; i <= copies; ++i)
        {
            g.setColour (fill.withAlpha (sp.highlightAlpha / (float) i));
            g.fillEllipse (cx - r6 - cast.x / (float) i, cy - r6 - cast.y / (float) i, diameter, diameter);
        }

        g.setColour (fill);
        g.fillEllipse (cx - r6, cy - r6, diameter, diameter);
        // A radial gloss from the lit side of the face, halfElevation of r6 off centre, fading to
        // the fill colour at the centre.
        g.setGradientFill (juce::ColourGradient (sp.glossColour.withAlpha (sp.glossAlpha),
                                                 cx - r6 * b.halfElevation * b.lightX, cy - r6 * b.halfElevation * b.lightY,
                                                 fill, cx, cy, true));
        g.fillEllipse (cx - r6, cy - r6, diameter, diameter);

        Path bar;
        // A trapezoid 9 v wide at y = 18.5 v narrowing to 2.5 v at y = -18.5 v, its narrow end
        // pointing up before rotation; the path starts and closes at the origin.
        bar.startNewSubPath (0.0f, 0.0f);
        bar.lineTo (4.5f * v, 18.5f * v);
        bar.lineTo (-4.5f * v, 18.5f * v);
        bar.lineTo (-1.25f * v, -18.5f * v);
        bar.lineTo (1.25f * v, -18.5f * v);
        bar.lineTo (4.5f * v, 18.5f * v);
        bar.closeSubPath();
        bar.applyTransform (b.aboutCentre);

        // Example: with v = 1, lift 1.1 and the light at 45 degrees the bar's cast is 17.4 px, so
        // 17 copies.
        const float barCastLength = safeDiv (16.3f * v + lift, std::tan (sp.lightElevation));
        const Point<float> barCast (barCastLength * b.lightX, barCastLength * b.lightY);
        const int barCopies = castCount (barCast.getDistanceFromOrigin());
        if (barCopies >= 1)
        {
            // The bar path itself is moved: the first loop steps it out to the full cast, the
            // second steps back two steps per copy to the mirrored side, and the last translation
            // returns it to zero, so these three moves must stay together. Here the nearest copy
            // is the darkest.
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
        // A half-transparent white gradient over the solid bar lightens its top-left end.
        g.setGradientFill (juce::ColourGradient (Colour (0x80ffffff), cx - 10.5f * v, cy - 10.5f * v, fill, cx, cy,
                                                 false));
        g.fillPath (bar);

        // The index line's length loses a term in v squared, so it shortens faster on big knobs.
        Path index;
        index.addRectangle (-0.4166667f * v, -r2, 0.8333333f * v, 16.3f * v - 1.1f * sp.depth * v * v);
        index.applyTransform (b.aboutCentre);
        g.setColour (f.thumb);
        g.fillPath (index);
    }

    /** 8c: six-notched cap, inner disc, line pointer. */
    void drawNotchedCap (juce::Graphics& g, const KnobFace& f, const KnobBody& b, const ShadingParams& sp)
    {
        using namespace palette;
        const float cx = f.cx, cy = f.cy, r2 = b.r2, k2 = b.k2;
        // u = r2 / 12 is this design's unit; p0, rho and alpha shape one cap segment made of
        // straight runs and an arc.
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
        // The cap is turned 60 degrees before each segment is added, so the six segments end up at
        // 300, 240, ... 0 degrees, one at each multiple of 60.
        for (int i = 0; i < 6; ++i)
        {
            cap.applyTransform (juce::AffineTransform::rotation (pi / 3.0f));
            cap.addPath (segment);
        }

        const PathStrokeType edge (k2, PathStrokeType::curved, PathStrokeType::butt);
        auto capAt = [&] (float dx, float dy, Colour colour)
        {
            Path copy (cap);
            // The whole cap turns with the value angle b.a; its three copies differ only in
            // translation.
            copy.applyTransform (juce::AffineTransform::rotation (b.a).translated (cx + dx, cy + dy));
            g.setColour (colour);
            g.fillPath (copy);
            g.strokePath (copy, edge);
        };
        // Pixel offsets: the cap stands proud of the panel by a fixed height.
        const float capX = 1.44f * sp.depth;
        // capY is capX over the cosine of the light angle, as the scale's oy is; where that cosine
        // is 0 safeDiv drops it to 0.
        const float capY = safeDiv (1.44f * sp.depth, b.lightX);
        capAt (capX, capY, f.shadow);
        capAt (-capX, -capY, white.withAlpha (sp.highlightAlpha));
        capAt (0.0f, 0.0f, f.outline);

        // The inner disc is 3.5 u smaller in radius than the cap and shifted by the depth alone,
        // less than the cap's 1.44 * depth, so its shadow is shorter.
        const float rho2 = r2 - 3.5f * u;
        const float discX = sp.depth;
        const float discY = safeDiv (sp.depth, b.lightX);
        auto discAt = [&] (float dx, float dy, Colour colour)
        {
            g.setColour (colour);
            g.fillEllipse (cx + dx - rho2, cy + dy - rho2, 2.0f * rho2, 2.0f * rho2);
        };
        discAt (discX, discY, f.shadow);
        discAt (-discX, -discY, white.withAlpha (sp.highlightAlpha));
        discAt (0.0f, 0.0f, f.fill);

        Path line;
        // The pointer runs from u inside the top edge down to the centre, k2 wide.
        line.addRectangle (-0.5f * k2, u - r2, k2, r2 - u);
        line.applyTransform (b.aboutCentre);
        g.setColour (f.thumb);
        g.fillPath (line);
    }

    /** 8d: gradient disc, gradient rim ring, short line pointer. The three discs are kept
        concentric with the ring, the shadow and highlight displaced against each other by the depth. */
    void drawGradientDisc (juce::Graphics& g, const KnobFace& f, const KnobBody& b, const ShadingParams& sp)
    {
        using namespace palette;
        const float cx = f.cx, cy = f.cy, r2 = b.r2, k2 = b.k2;
        const float t = r2 / 6.0f;
        const Point<float> p1 (cx - 0.7071068f * r2, cy - 0.7071068f * r2);
        // The face takes half the component's width and height less the depth terms, clamped at 0,
        // so a non-square component gives an oval face while the ring below stays a circle of
        // radius r2.
        const float dw = std::max (0.5f * b.W - 2.0f * sp.depth, 0.0f);
        // Vertical measures use depth / phiInv where horizontal ones use depth, in both the face
        // size and the copies' shift.
        const float dh = std::max (0.5f * b.H - 2.0f * sp.depth / phiInv, 0.0f);
        const float shiftX = sp.depth;
        const float shiftY = sp.depth / phiInv;
        const Rectangle<float> face (cx - 0.5f * dw, cy - 0.5f * dh, dw, dh);

        g.setColour (f.shadow);
        g.fillEllipse (face.translated (shiftX, shiftY));
        g.setColour (f.fill.withAlpha (sp.highlightAlpha));
        g.fillEllipse (face.translated (-shiftX, -shiftY));
        // A radial gradient from white scaled by brightGain at p1, the ring's top-left point, to
        // the fill colour scaled by darkGain.
        g.setGradientFill (juce::ColourGradient (white.withMultipliedBrightness (sp.brightGain), p1.x, p1.y,
                                                 f.fill.withMultipliedBrightness (sp.darkGain),
                                                 cx - r2 + r2 / 1.414f, cy - r2 + r2 / 1.414f, true));
        g.fillEllipse (face);

        g.setGradientFill (juce::ColourGradient (white.withMultipliedBrightness (sp.brightGain), p1.x, p1.y,
                                                 f.outline.withMultipliedBrightness (sp.darkGain), cx - 0.5f * r2,
                                                 cy - 0.5f * r2, false));
        // The path is inset by t/2 and stroked t wide, so the stroke's outer edge lies on radius
        // r2.
        g.drawEllipse (cx - r2 + 0.5f * t, cy - r2 + 0.5f * t, 2.0f * r2 - t, 2.0f * r2 - t, t);

        Path line;
        // The pointer runs from the top edge at -r2 inward by phiInv2 * r2.
        line.addRectangle (-0.5f * k2, -r2, k2, phiInv2 * r2);
        line.applyTransform (b.aboutCentre);
        g.setColour (f.thumb);
        g.fillPath (line);
    }

    /** Step 8: the body design the slider style asks for; other styles have none. Returns the
        scale unit of the body, which decides whether the readout may end in an ellipsis. */
    float drawKnobBody (juce::Graphics& g, const KnobFace& f, const juce::Slider& slider, const ShadingParams& sp)
    {
        KnobBody b;
        b.W = (float) slider.getWidth();
        b.H = (float) slider.getHeight();
        // Example: a 100 x 80 component gives r2 = 20, whatever the drawing area passed in.
        b.r2 = std::min (0.25f * b.W, 0.25f * b.H);
        b.k2 = 2.0f * b.r2 / palette::scaleUnits;
        // Example: start -2.4, end 2.4 and position 0.5 give a = 0, the pointer straight up.
        b.a = f.startAngle + f.sliderPos * f.sweep;
        b.aboutCentre = juce::AffineTransform::rotation (b.a).translated (f.cx, f.cy);
        b.lightX = std::cos (sp.lightAngle);
        b.lightY = std::sin (sp.lightAngle);
        b.halfElevation = std::cos ((sp.lightElevation + 0.5f * pi) * 0.5f);

        // A zero-sized component skips the body; k2 is 0 then too, and the readout gets no
        // ellipsis. A style not listed draws no body but still returns k2.
        if (b.r2 > 0.0f)
        {
            if (f.style == juce::Slider::RotaryHorizontalVerticalDrag)
                drawDiscWithTPointer (g, f, b, sp);
            else if (f.style == juce::Slider::RotaryVerticalDrag)
                drawDiscWithBarPointer (g, f, b, sp);
            else if (f.style == juce::Slider::Rotary)
                drawNotchedCap (g, f, b, sp);
            else if (f.style == juce::Slider::RotaryHorizontalDrag)
                drawGradientDisc (g, f, b, sp);
        }
        return b.k2;
    }

    /** Step 9: the value readout. The box keeps its place; the font shrinks when the text would
        not fit the knob's width, the box, or (on knobs with end labels) the gap between the labels.
        The typeface is the one the lettering left; only the height is set here. */
    void drawValueReadout (juce::Graphics& g, const KnobFace& f, const std::vector<Quad>& labelBoxes, float k2)
    {
        using namespace palette;
        const float cx = f.cx, cy = f.cy;
        // Only the starting height; the fitting below may shrink it.
        const float fs = f.compact ? majorTickRadius * f.fh : 0.9090909f * f.fh;
        g.setFont (fs);
        std::string text = CustomLookAndFeel::readoutText (f.name, f.suffix, f.range.getStart(), f.range.getEnd(),
                                                           f.sliderPos);
        // Example: a compact readout of 12 with the suffix ms reads "12.00 ms".
        if (f.compact)
            text += " " + utf8 (f.suffix);
        // m counts UTF-8 bytes, so a multi-byte character widens the box by more than one
        // character's share.
        const float m = (float) text.size();
        // The box is phiInv * fs per byte wide, starting 0.309017 * m * fs left of cx; its top
        // sits a quarter of the area's height below the centre, lower still on compact knobs.
        const Rectangle<float> box ((float) (int) (cx - 0.309017f * m * fs),
                                    (float) (int) (cy + 0.25f * (float) f.height + (f.compact ? phiInv2 * f.r : 0.0f)),
                                    (float) (int) (phiInv * fs * m), (float) (int) fs);

        constexpr float gap = 1.0f; // clear space kept to each side, also covers the shadow copies
        // halfRoom starts as the distance from cx to the area's nearer side, less the gap.
        float halfRoom = std::min (cx - (float) f.x, (float) (f.x + f.width) - cx) - gap;
        const float rowTop = box.getCentreY() - 0.5f * fs;
        for (const auto& letterBox : labelBoxes)
        {
            const auto span = spanInBand (letterBox, rowTop, rowTop + fs);
            if (! span)
                continue;
            // A letter overlapping the text row narrows halfRoom to its distance from cx; one
            // straddling cx leaves none, and the height then bottoms out at 1 px. Example: cx = 50
            // and a letter spanning 70 to 78 give 70 - 50 - 1 = 19.
            halfRoom = std::min (halfRoom, span->getStart() > cx ? span->getStart() - cx - gap
                                           : span->getEnd() < cx ? cx - span->getEnd() - gap
                                                                 : 0.0f);
        }
        // Example: halfRoom 19 and a box 45 wide give a room of 38.
        const float room = std::min (2.0f * halfRoom, box.getWidth());

        const auto readout = juce::String::fromUTF8 (text.c_str());
        g.setFont (CustomLookAndFeel::fittedFontHeight (g.getCurrentFont(), readout, room));
        g.setColour (black);
        // The last argument allows an ellipsis only when the body's unit is non-zero.
        g.drawText (readout, box, juce::Justification::centred, k2 != 0.0f);
    }
} // namespace

void CustomLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    // Negative sides would give negative radii and font heights in the metrics.
    if (width <= 0 || height <= 0)
        return;

    const auto& sp = *shadingParams;
    const auto face = knobMetrics (sp, x, y, width, height, sliderPos, rotaryStartAngle, rotaryEndAngle, slider);

    drawKnobTicks (g, face, sp);
    // drawUnitCaption sets no font, so this call fixes the caption's face and height.
    g.setFont (embeddedFont (0.8333333f * face.fh));
    if (! face.compact)
        drawUnitCaption (g, face);
    drawScaleArc (g, face);
    drawNameLettering (g, face, *this);
    std::vector<Quad> labelBoxes;
    if (! face.compact)
        labelBoxes = drawEndLabelLettering (g, face, *this);
    // The body is painted after all lettering and before the readout, so the readout lies on top.
    const float bodyUnit = drawKnobBody (g, face, slider, sp);
    drawValueReadout (g, face, labelBoxes, bodyUnit);
}

//==============================================================================
// The fader, in the order it is painted: plate, printed scale (minor ticks with the side
// chequers, major lines with the band chequers), the bar styles' bar, track, cap with its
// readout, range pointers.
namespace
{
    /** What every paint step of one fader reads: the slider area, the component's own size,
        its colours and the derived measures of the scale and cap. */
    struct Fader
    {
        float fx, fy, w, h; // slider area
        float Wc, Hc;       // the whole component
        juce::Slider::SliderStyle style;
        bool vertical;
        Colour background, thumb, track, textColour;
        float A;         // cap width; the minor ticks are A/5 long
        float capHeight;
        float top, L;    // upper end and length of the scale
        float xl, xr;    // edges of the scale band
        float T;         // track stroke width
        float corner;    // corner of the cap pieces, width of the cap's centre line

        /** Where a scale value of db decibels sits. */
        float position (float db) const { return top + L * CustomLookAndFeel::faderScaleFraction (db); }
    };

    Fader faderMetrics (const ShadingParams& sp, int x, int y, int width, int height, juce::Slider::SliderStyle style,
                        const juce::Slider& slider)
    {
        Fader f;
        f.fx = (float) x, f.fy = (float) y, f.w = (float) width, f.h = (float) height;
        f.Wc = (float) slider.getWidth();
        f.Hc = (float) slider.getHeight();
        f.style = style;
        f.vertical = isVerticalStyle (style);

        f.background = slider.findColour (juce::Slider::backgroundColourId);
        f.thumb = slider.findColour (juce::Slider::thumbColourId);
        f.track = slider.findColour (juce::Slider::trackColourId);
        f.textColour = slider.findColour (juce::Slider::textBoxTextColourId);

        // A slider named MASTER gets a cap a third of the component's width; others get two thirds
        // of it over 1.618. Example: a 60 px component gives 20 for MASTER and about 24.7
        // otherwise.
        f.A = slider.getName() == "MASTER" ? f.Wc / 3.0f : (2.0f * f.Wc / 3.0f) / 1.618f;
        f.capHeight = 2.0f * f.Wc / 3.0f;
        // B is the margin kept off the scale: 4 px, the cap height and the cap's vertical shading
        // offset. Example: Hc = 300, Wc = 60 and depth 0 give capHeight 40, B = 44, top 22 and L
        // 256.
        const float B = 4.0f + f.capHeight + safeDiv (4.0f * sp.depth * palette::phiInv, std::cos (sp.lightAngle));
        f.top = 0.5f * B;
        f.L = f.Hc - B;
        // The scale band is the middle half of the component's width, moved by the area's x.
        f.xl = f.fx + f.Wc / 4.0f;
        f.xr = f.fx + 3.0f * f.Wc / 4.0f;
        // The track is a sixtieth of the area's length along its direction.
        f.T = f.vertical ? f.h / 60.0f : f.w / 60.0f;
        f.corner = f.capHeight / 40.0f;
        return f;
    }

    /** Step 1. Its gradient stops are black with scaled brightness, i.e. black: a flat fill. */
    void drawFaderPlate (juce::Graphics& g, const Fader& f)
    {
        // The plate reaches w/5 above the area and w/5 below it, with corners of radius w/2.5.
        const Rectangle<float> plate (f.fx, f.fy - f.w / 5.0f, f.w, f.h + f.w / 2.5f);
        g.setColour (palette::smoke);
        g.fillRoundedRectangle (plate, f.w / 2.5f);
        g.setColour (palette::black);
        g.drawRoundedRectangle (plate, f.w / 2.5f, 1.0f);
    }

    /** Step 2.3: the chequered strips beside the unity zone, in the track colour. */
    void drawSideChequers (juce::Graphics& g, const Fader& f, float tickLength)
    {
        // The cell is a tenth of the distance from +2.5 dB down to -2.5 dB, rounded to whole
        // pixels; below 1 px no chequer is drawn. Example: positions 40 px apart give 4 px cells.
        const float cell = std::round ((f.position (-2.5f) - f.position (2.5f)) / 10.0f);
        if (cell < 1.0f)
            return;
        g.setColour (f.track);
        const float cellsPerStrip = tickLength / cell;
        // Eight rows start one cell below +2.5 dB. Odd rows fill even cells and even rows odd
        // cells, so the rows form a chequer; a strip rounds its cell count up and stops at 1024
        // cells.
        for (int j = 1; j <= 8; ++j)
        {
            const float rowY = f.position (2.5f) + (float) j * cell;
            for (const float stripX : { f.xl, f.xr - tickLength })
                for (int i = 0; (float) i < cellsPerStrip && i < 1024; ++i)
                    if ((i % 2 == 0) == (j % 2 == 1))
                        g.fillRect (Rectangle<float> (stripX + (float) i * cell, rowY, cell, cell));
        }
        // Sets back the colour the tick loop is drawing in, since the chequers are painted
        // mid-loop.
        g.setColour (f.textColour);
    }

    /** Step 2.2: the minor ticks every 2.5 dB at both edges of the scale band; the side chequers
        go in right after the tick just below +2.5 dB. */
    void drawMinorTicks (juce::Graphics& g, const Fader& f)
    {
        const float tickLength = f.A / 5.0f;
        for (int step = 1; step <= 41; ++step)
        {
            // Steps 1 to 41 give +7.5 dB down to -92.5 dB in 2.5 dB steps; +10 dB is left to its
            // major line.
            const float db = 10.0f - 2.5f * (float) step;
            const float ty = f.position (db);
            // Minor ticks are a quarter of the area's height over 60 thick, half the major lines.
            g.drawLine (f.xl, ty, f.xl + tickLength, ty, (f.h / 60.0f) * 0.25f);
            g.drawLine (f.xr - tickLength, ty, f.xr, ty, (f.h / 60.0f) * 0.25f);

            // Step 3 is the +2.5 dB tick, so every later tick is drawn over the chequers.
            if (step == 3)
                drawSideChequers (g, f, tickLength);
        }
    }

    /** Three rows of chequer cells across the scale band below bandTop, in the current colour. */
    void drawBandChequer (juce::Graphics& g, const Fader& f, float cell, float bandTop)
    {
        if (cell < 1.0f)
            return;
        // Half the component's width is the scale band's width, so the band holds as many whole
        // cells as fit across it; three rows start one cell below bandTop.
        const int cells = (int) ((f.Wc / 2.0f) / cell);
        for (int row = 1; row <= 3; ++row)
            for (int i = 0; i < cells; ++i)
                if ((i % 2 == 0) == (row % 2 == 1))
                    g.fillRect (Rectangle<float> (f.xl + (float) i * cell, bandTop + (float) row * cell, cell, cell));
    }

    /** Step 2.4: the major lines with their unsigned numbers; the two band chequers go in
        between the "5" above unity and the unity line. */
    void drawMajorLines (juce::Graphics& g, const Fader& f)
    {
        const float majorThickness = (f.h / 60.0f) * 0.5f;
        for (size_t index = 0; index < std::size (faderMajorLines); ++index)
        {
            const auto& line = faderMajorLines[index];
            // Lines come straight from the table's fractions, not through position(), so each
            // fraction has to agree with faderScaleFraction for the value it marks.
            const float ly = f.top + line.fraction * f.L;
            if (index == unityLineIndex)
            {
                g.setColour (f.track);
                // The first band has three rows below +5 dB with cells a fifth of the +5 to +2.5
                // dB gap; the second does the same below -2.5 dB with a fifth of the -2.5 to -5 dB
                // gap.
                drawBandChequer (g, f, std::round ((f.position (2.5f) - f.position (5.0f)) / 5.0f), f.position (5.0f));
                drawBandChequer (g, f, std::round ((f.position (-5.0f) - f.position (-2.5f)) / 5.0f),
                                 f.position (-2.5f));
                g.setColour (f.textColour);
            }
            g.drawLine (f.xl, ly, f.xr, ly, majorThickness);
            // Each label goes left-justified in a 17 by 8 box starting 8.53 px left of the band's
            // edge, vertically centred on its line.
            g.drawText (juce::String::fromUTF8 (line.label),
                        juce::Rectangle<int> ((int) (f.xl - 8.528869f), (int) (ly - 4.264435f), 17, 8),
                        juce::Justification::centredLeft, false);
        }
    }

    /** Step 2, LinearVertical only. */
    void drawPrintedScale (juce::Graphics& g, const Fader& f, const CustomLookAndFeel& lnf)
    {
        // Ticks and labels draw in this font and text colour; the chequer steps change the colour
        // and set it back.
        g.setFont (lnf.embeddedFont (8.52887f));
        g.setColour (f.textColour);
        drawMinorTicks (g, f);
        drawMajorLines (g, f);
    }

    /** Step 3: the bar styles' filled bar, which is all they draw. */
    void drawBar (juce::Graphics& g, const Fader& f, float sliderPos)
    {
        g.setColour (f.track);
        // LinearBar fills from the left edge to the value; the vertical bar style fills from the
        // value down to the bottom. Each is inset half a pixel across the bar.
        if (f.style == juce::Slider::LinearBar)
            g.fillRect (Rectangle<float> (f.fx, f.fy + 0.5f, sliderPos - f.fx, f.h - 1.0f));
        else
            g.fillRect (Rectangle<float> (f.fx + 0.5f, sliderPos, f.w - 1.0f, f.fy + f.h - sliderPos));
    }

    /** Step 4: the background track end to end, then the value track over it. */
    void drawTrack (juce::Graphics& g, const Fader& f, float sliderPos, float minSliderPos, float maxSliderPos)
    {
        const float fx = f.fx, fy = f.fy, w = f.w, h = f.h;
        const bool vertical = f.vertical;
        const bool twoValue = isTwoValueStyle (f.style);
        const bool threeValue = isThreeValueStyle (f.style);
        // The track runs bottom to top on vertical sliders and left to right otherwise, through
        // the middle of the area.
        const Point<float> start = vertical ? Point<float> (fx + 0.5f * w, fy + h) : Point<float> (fx, fy + 0.5f * h);
        const Point<float> end = vertical ? Point<float> (fx + 0.5f * w, fy) : Point<float> (fx + w, fy + 0.5f * h);
        const PathStrokeType stroke (f.T, PathStrokeType::curved, PathStrokeType::rounded);

        Path backgroundTrack;
        backgroundTrack.startNewSubPath (start);
        backgroundTrack.lineTo (end);
        g.setColour (f.background);
        g.strokePath (backgroundTrack, stroke);

        Path valueTrack;
        if (twoValue || threeValue)
        {
            // These points take half the area's size without its origin.
            auto at = [&] (float pos) { return vertical ? Point<float> (0.5f * w, pos) : Point<float> (pos, 0.5f * h); };
            valueTrack.startNewSubPath (at (minSliderPos));
            // A three-value slider strokes from the minimum to the current value, a two-value
            // slider from the minimum to the maximum.
            valueTrack.lineTo (threeValue ? at (sliderPos) : at (maxSliderPos));
        }
        else
        {
            valueTrack.startNewSubPath (start);
            // Single-value sliders fill from the bottom or left end to the value.
            valueTrack.lineTo (vertical ? Point<float> (fx + 0.5f * w, sliderPos) : Point<float> (sliderPos, fy + 0.5f * h));
        }
        g.setColour (f.track);
        g.strokePath (valueTrack, stroke);
    }

    /** The cap's rectangle: width A, height capHeight, centred at (capCx, capCy). */
    struct Cap
    {
        // The cap's centre and its top-left corner.
        float capCx, capCy, x0, y0;
    };

    /** Step 5.1: the cap runs along the printed scale; with no travel to measure it rests at the top. */
    Cap capPlace (const Fader& f, float sliderPos, float maxSliderPos)
    {
        // travel is the maximum position's distance from a quarter of the area's width, and frac
        // maps the value with the same origin. Example: w = 40, maxSliderPos 290 and sliderPos 150
        // give travel 280 and frac (150 - 10) / 280 = 0.5, the cap mid-scale.
        const float travel = std::abs (maxSliderPos - 0.25f * f.w);
        const float frac = travel > 0.0f ? (sliderPos - 0.25f * f.w) / travel : 0.0f;
        Cap c;
        // The cap is centred in the component's width, not the drawing area's.
        c.capCx = 0.5f * f.Wc;
        c.capCy = f.top + f.L * frac;
        c.x0 = c.capCx - 0.5f * f.A;
        c.y0 = c.capCy - 0.5f * f.capHeight;
        return c;
    }

    /** Steps 5.2 to 5.4: cast shadow and highlight, the four body pieces top to bottom, centre line. */
    void drawFaderCap (juce::Graphics& g, const Fader& f, const Cap& c, const ShadingParams& sp)
    {
        using namespace palette;
        const float A = f.A, capHeight = f.capHeight, corner = f.corner, x0 = c.x0, y0 = c.y0;
        const Colour thumb = f.thumb;

        // Half the cap's smaller side plus a depth term scaled by the component's width, over the
        // tangent of the elevation. Example: capHeight 40, A 24.7, depth 1 and Wc 60 give 12.36 +
        // 3.3 = 15.66 at 45 degrees, so 16 copies.
        const float castLength = safeDiv (std::min (capHeight, A) * 0.5f + sp.depth * 1.1f * (f.Wc / 2.0f) / 10.0f,
                                          std::tan (sp.lightElevation));
        const Point<float> cast (castLength * std::cos (sp.lightAngle), castLength * std::sin (sp.lightAngle));
        const int copies = castCount (cast.getDistanceFromOrigin());
        // As on the knob faces, copy i sits at cast / i with alpha over i; then the highlight
        // copies go to the lit side in the thumb colour.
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

        // Top to bottom the cap is a band of 0.2 cap height, two halves of what is left, and
        // another band: a 40 px cap gives 8, 12, 12 and 8.
        const float band = 0.2f * capHeight;
        const float half = (capHeight - 2.0f * band) / 2.0f;
        const Colour gloss = sp.glossColour.withMultipliedBrightness (sp.brightGain);

        // The top band grades from the thumb colour to the gloss over its height and is drawn 1 px
        // taller, overlapping the next piece.
        g.setGradientFill (juce::ColourGradient (thumb, x0, y0, gloss, x0, y0 + 1.0f + band, false));
        g.fillRoundedRectangle (x0, y0, A, 1.0f + band, corner);
        g.setColour (thumb);
        g.fillRoundedRectangle (x0, y0 + band, A, half, corner);
        // The lower half grades from thumb to gloss downwards; the bottom band, the thumb darkened
        // by darkGain, ends 1 px above the cap's bottom.
        g.setGradientFill (juce::ColourGradient (thumb, c.capCx, y0 + band + half, gloss, c.capCx,
                                                 y0 + band + 2.0f * half, false));
        g.fillRoundedRectangle (x0, y0 + band + half, A, half, corner);
        g.setColour (thumb.withMultipliedBrightness (sp.darkGain));
        g.fillRoundedRectangle (x0, c.capCy + 0.5f * capHeight - band - 1.0f, A, band, corner);

        g.setColour (f.track);
        // The centre line across the cap is as thick as the corner radius.
        g.drawLine (x0, c.capCy, x0 + A, c.capCy, corner);
    }

    /** Step 5.5: the readout shows the value itself (the cap's travel does not start where the
        scale does), shrinks to its box rather than losing glyphs, and gets a plate in the cap's
        colour where the cap would otherwise show through it. */
    void drawFaderReadout (juce::Graphics& g, const Fader& f, const Cap& c, const juce::Slider& slider,
                           const CustomLookAndFeel& lnf)
    {
        // Ten corners are a quarter of the cap's height: 10 px for a 40 px cap.
        g.setFont (lnf.embeddedFont (10.0f * f.corner));
        const float fh = g.getCurrentFont().getHeight();
        // The box is 1.5 A wide and starts 0.75 A plus 1.236 font heights left of the cap's
        // centre; its top sits at Hc - Wc/3 plus half a font height, so it does not move with the
        // cap.
        const juce::Rectangle<int> box ((int) (c.capCx - 0.75f * f.A - 1.236068f * fh),
                                        (int) (f.Hc - f.Wc / 3.0f + 0.5f * fh), (int) (1.5f * f.A), (int) fh);
        const auto text = juce::String::fromUTF8 (
            CustomLookAndFeel::faderReadoutText (slider.getTextValueSuffix(), slider.getValue()).c_str());
        // After fitting, the text is drawn left-justified from the box's left edge at the new
        // height.
        g.setFont (g.getCurrentFont().withHeight (
            CustomLookAndFeel::fittedFontHeight (g.getCurrentFont(), text, (float) box.getWidth())));

        const auto& font = g.getCurrentFont();
        // ink estimates the glyphs: from the box's left, the text's measured width, centred on the
        // box's middle row. Only when it meets the cap does a thumb-coloured plate, 1 px wider on
        // each side, go behind the text.
        const Rectangle<float> ink ((float) box.getX(), box.toFloat().getCentreY() - 0.5f * font.getHeight(),
                                    font.getStringWidthFloat (text), font.getHeight());
        if (ink.intersects (Rectangle<float> (c.x0, c.y0, f.A, f.capHeight)))
        {
            g.setColour (f.thumb);
            g.fillRoundedRectangle (ink.expanded (1.0f, 0.0f), f.corner);
        }
        g.setColour (f.track);
        g.drawText (text, box, juce::Justification::centredLeft, false);
    }

    /** Step 6: the pointers of two- and three-value sliders. */
    void drawRangePointers (juce::Graphics& g, const Fader& f, float minSliderPos, float maxSliderPos)
    {
        const float fx = f.fx, fy = f.fy, w = f.w, h = f.h, T = f.T;
        // sr is the track width, held to at most 0.4 of the area's thickness across the track.
        const float sr = std::min (T, 0.4f * (f.vertical ? w : h));
        if (f.vertical)
        {
            // On vertical sliders the minimum pointer sits left of the track, held at x >= 0,
            // pointing right; the maximum sits right of it pointing left. Horizontal ones put the
            // minimum above pointing down and the maximum below pointing up.
            CustomLookAndFeel::drawPointer (g, std::max (0.0f, fx + 0.5f * w - 2.0f * T), minSliderPos - T, 2.0f * T,
                                            f.thumb, 1);
            CustomLookAndFeel::drawPointer (g, std::min (fx + w - 2.0f * T, fx + 0.5f * w), maxSliderPos - sr,
                                            2.0f * T, f.thumb, 3);
        }
        else
        {
            CustomLookAndFeel::drawPointer (g, minSliderPos - sr, std::max (0.0f, fy + 0.5f * h - 2.0f * T), 2.0f * T,
                                            f.thumb, 2);
            CustomLookAndFeel::drawPointer (g, maxSliderPos - T, std::min (fy + h - 2.0f * T, fy + 0.5f * h),
                                            2.0f * T, f.thumb, 4);
        }
    }
} // namespace

void CustomLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                          float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                          juce::Slider& slider)
{
    // The component's size is checked too, because the cap and scale are measured from it.
    if (width <= 0 || height <= 0 || slider.getWidth() <= 0 || slider.getHeight() <= 0)
        return;

    const auto& sp = *shadingParams;
    const auto fader = faderMetrics (sp, x, y, width, height, style, slider);

    drawFaderPlate (g, fader);
    // Only the plain vertical style gets the printed scale; the bar styles get the plate and then
    // only their bar.
    if (style == juce::Slider::LinearVertical)
        drawPrintedScale (g, fader, *this);

    if (style == juce::Slider::LinearBar || style == juce::Slider::LinearBarVertical)
    {
        drawBar (g, fader, sliderPos);
        return;
    }

    drawTrack (g, fader, sliderPos, minSliderPos, maxSliderPos);
    // Two-value sliders get pointers but no cap or readout; three-value sliders get the cap at the
    // current value and the pointers.
    if (! isTwoValueStyle (style))
    {
        const auto cap = capPlace (fader, sliderPos, maxSliderPos);
        drawFaderCap (g, fader, cap, sp);
        drawFaderReadout (g, fader, cap, slider, *this);
    }
    if (isTwoValueStyle (style) || isThreeValueStyle (style))
        drawRangePointers (g, fader, minSliderPos, maxSliderPos);
}

void CustomLookAndFeel::drawPointer (juce::Graphics& g, float x, float y, float diameter, const juce::Colour& colour,
                                     int direction)
{
    Path p;
    // The pentagon is built pointing up in a diameter-sized square: apex at the top centre,
    // shoulders at 0.6 of the height, flat base.
    p.startNewSubPath (x + diameter * 0.5f, y);
    p.lineTo (x + diameter, y + diameter * 0.6f);
    p.lineTo (x + diameter, y + diameter);
    p.lineTo (x, y + diameter);
    p.lineTo (x, y + diameter * 0.6f);
    p.closeSubPath();
    // Turned by direction quarter turns clockwise about the square's centre: 1 points right, 2
    // down, 3 left, and 0 or 4 up.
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
    // The face is 2 px narrower and 3.236068 px shorter than the button, starting 1 px in and phi
    // down, leaving room for the shading copies.
    const float bh = H - 3.236068f;
    if (bw <= 0.0f || bh <= 0.0f)
        return;

    const Rectangle<float> face (1.0f, phi, bw, bh);
    const float corner = halfPhiInv2 * std::min (bw, bh);
    // Pressing pulls the copies closer: 0.5 px across when the depth is non-zero and 0.809017 px
    // down instead of phi.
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
    // A radial gradient from the face colour at the centre to the rim colour at the face's
    // bottom-right corner, so the edges are half transparent unless hovered.
    g.setGradientFill (juce::ColourGradient (inner, 0.5f * W, 0.5f * H, rim, 0.5f * W + 0.5f * bw, 0.5f * H + 0.5f * bh,
                                             true));
    g.fillRoundedRectangle (face, corner);

    g.setColour (black);
    // The outline is phi px wide.
    g.drawRoundedRectangle (face, corner, phi);
}

void CustomLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const int W = button.getWidth();
    const int H = button.getHeight();

    auto font = getTextButtonFont (button, H);
    // Only a font left at the default sans-serif name is swapped for the embedded face, keeping
    // its height and weight.
    if (font.getTypefaceName() == juce::Font::getDefaultSansSerifFontName())
        font = embeddedFont (font.getHeight(), font.isBold());
    g.setFont (font);

    auto colour = button.findColour (button.getToggleState() ? juce::TextButton::textColourOnId
                                                             : juce::TextButton::textColourOffId);
    // A disabled button prints its label at half alpha.
    if (! button.isEnabled())
        colour = colour.withMultipliedAlpha (0.5f);
    g.setColour (colour);

    // Example: a 100 x 30 button with an 18 px font gives yIndent min (4, 6) = 4, cornerSize 15,
    // fontHeight 11 and side indents min (11, 2 + 7) = 9 when not connected.
    const int yIndent = std::min (4, juce::roundToInt ((float) H * 0.19f));
    const int cornerSize = std::min (W, H) / 2;
    const int fontHeight = juce::roundToInt (font.getHeight() * 0.62f);
    const int leftIndent = std::min (fontHeight, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
    const int rightIndent = std::min (fontHeight, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));
    const int textWidth = W - leftIndent - rightIndent;

    // The text gets up to two lines and may be squashed down to any horizontal scale; a zero or
    // negative width draws nothing.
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

    // drawTickBox gets the whole button and ignores the enabled flag, so a disabled state shows
    // only in the label's opacity.
    drawTickBox (g, button, 0.0f, 0.0f, (float) W, (float) H, button.getToggleState(), enabled,
                 shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);

    // The label is printed over the lamp.
    g.setColour (button.findColour (juce::ToggleButton::textColourId));
    // The label is half the button's height, on one line and never squashed narrower.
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

    // The lamp is inset by 1.4142 px on each side.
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
    // Example: s = 20 and depth 1, unticked, give lift 10 + 10 = 20; at 45 degrees the cast would
    // be 20 but is held to 2, giving 2 copies. Ticking halves the lift first.
    const float castLength = std::min (2.0f, safeDiv (lift, std::tan (sp.lightElevation)));
    const Point<float> cast (castLength * std::cos (sp.lightAngle), castLength * std::sin (sp.lightAngle));
    const int copies = castCount (cast.getDistanceFromOrigin());
    // Unlike the knob and cap shadows, every copy here has the full shadow alpha.
    g.setColour (black.withAlpha (sp.shadowAlpha));
    for (int i = 1; i <= copies; ++i)
        g.fillRoundedRectangle (lamp.translated (cast.x / (float) i, cast.y / (float) i), corner);
    g.setColour (white.withAlpha (sp.highlightAlpha));
    for (int i = 1; i <= copies; ++i)
        g.fillRoundedRectangle (lamp.translated (-cast.x / (float) i, -cast.y / (float) i), corner);

    // The lamp's colour follows the tick state alone; tickDisabledColourId serves as the unticked
    // colour whether or not the button is enabled.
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
    // Starts from the V2 text box, then drops its border and outlines and sets red text on black.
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
    // Only the first panel's header gets rounded top corners; every header's bottom corners are
    // square.
    const bool first = concertina.getPanel (0) == &panel;

    Path header;
    header.addRoundedRectangle (bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight(), 4.0f, 4.0f,
                                first, first, false, false);
    // A vertical gradient from white at alpha 0x66 when hovered, 0x33 otherwise, to a faint dark
    // grey at the bottom.
    g.setGradientFill (juce::ColourGradient::vertical (palette::white.withAlpha ((juce::uint8) (isMouseOver ? 0x66 : 0x33)),
                                                       (float) area.getY(),
                                                       palette::darkgrey.withAlpha ((juce::uint8) 0x1a),
                                                       (float) area.getBottom()));
    g.fillPath (header);
}

//==============================================================================
void CustomLookAndFeel::drawSiggle (juce::Graphics& g, juce::Rectangle<float>& area, juce::Colour& colour)
{
    // The glyph box is 1.25 times as wide as it is high and fits inside the area; b is its width,
    // c its height. Example: an 80 x 40 area gives b = 50, c = 40, hw 25, hh 20 and d 5.
    const float b = std::min (1.25f * area.getHeight(), area.getWidth());
    // The negated test returns on NaN as well as on an empty area.
    if (! (b > 0.0f))
        return;

    const float c = b / 1.25f;
    const float hw = 0.5f * b;
    const float hh = 0.5f * c;
    const float d = hw - hh;

    // One open path of straight runs and three arcs of radius hh from addStepArc, built around the
    // origin and then moved to the area's centre.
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
    // The stroke is a tenth of the glyph's height wide, with butt ends.
    g.strokePath (glyph, PathStrokeType (c / 10.0f, PathStrokeType::curved, PathStrokeType::butt));
}

void CustomLookAndFeel::drawFieldchild (juce::Graphics& g, juce::Rectangle<float>& area, std::string text,
                                        juce::Colour& textColour, juce::Colour outlineColour)
{
    // n counts the caption's UTF-8 bytes.
    const float n = (float) text.size();

    g.setColour (outlineColour);
    g.drawRect (area, 1.1f);

    // One font height per character; an empty caption keeps the full height and a plate of width 0.
    const float fh = n > 0.0f ? std::min (11.0f, area.getWidth() / n) : 11.0f;
    // The plate, in the outline colour, is centred across the top and no wider than the area.
    // Example: a 100 px area and a 5-byte caption give fh = min (11, 20) = 11 and a 55 px plate
    // starting 22.5 px in.
    g.fillRect (Rectangle<float> (area.getX() + (area.getWidth() - n * fh) / 2.0f, area.getY(),
                                  std::min (n * fh, area.getWidth()), fh));

    // The caption keeps the caller's typeface; only its height is set here.
    g.setColour (textColour);
    g.setFont (fh);
    // The caption is centred along the top edge, over the plate.
    g.drawText (juce::String::fromUTF8 (text.c_str()), area, juce::Justification::centredTop, false);
}

void CustomLookAndFeel::drawScrew (juce::Graphics& g, float top)
{
    using namespace palette;
    const auto& sp = *shadingParams;

    constexpr float diameter = 9.2641983f;
    constexpr float radius = 4.632099f;
    // The centre is fixed at x = 56 and one diameter below top, so the head spans top + radius to
    // top + 3 * radius.
    const Point<float> c (56.0f, top + diameter);

    // The copies' offsets grow with the depth; the vertical part is divided by the cosine of the
    // light angle, as on the knobs, and drops to 0 where it is 0.
    const float t = sp.depth * radius * 0.125f * phiInv;
    const Point<float> o (t, safeDiv (t, std::cos (sp.lightAngle)));
    auto head = [&] (Point<float> centre)
    {
        return Rectangle<float> (centre.x - radius, centre.y - radius, diameter, diameter);
    };

    g.setColour (black.withAlpha (sp.shadowAlpha));
    // A corner equal to the radius makes each rounded rectangle a circle.
    g.fillRoundedRectangle (head (c + o), radius);
    g.setColour (white.withAlpha (sp.highlightAlpha));
    g.fillRoundedRectangle (head (c - o), radius);
    g.setColour (lightgrey);
    g.fillRoundedRectangle (head (c), radius);

    // Two radial gradients from the head's top-left corner: white fading to transparent, then
    // transparent deepening to smoke towards the far side.
    g.setGradientFill (juce::ColourGradient (white, c.x - radius, c.y - radius, transparentWhite, c.x + radius,
                                             c.y + radius, true));
    g.fillRoundedRectangle (head (c), radius);
    g.setGradientFill (juce::ColourGradient (transparent, c.x - radius, c.y - radius, smoke, c.x + radius,
                                             c.y + radius, true));
    g.fillRoundedRectangle (head (c), radius);

    g.setColour (smoke);
    // The slot is one 1 px line through the centre, sloping down to the right.
    g.drawLine (c.x - 3.6415164f, c.y - 2.8628132f, c.x + 3.6415164f, c.y + 2.8628132f, 1.0f);
}
} // namespace selkra
