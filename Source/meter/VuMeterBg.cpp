/*
 * Paints the meter's printed face. paint derives every measure from the component size, packs them
 * into a Face and calls six drawing steps in order, each layering over the last. numberedMarks
 * decides which scale numbers fit: it builds each label's ink box in face coordinates and keeps
 * labels in a fixed precedence only when their box overlaps none already kept. drawMarks then
 * reads that mask. Mark angles come from the vuScale law, so the face and the needle agree.
 */
#include "meter/VuMeterBg.h"

#include "meter/VuScale.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace selkra
{
namespace
{
// The printed scale converts degrees with this factor rather than pi/180; the 0.05 %
// difference is under a hundredth of a pixel at any size the editor uses.
constexpr float printedRadiansPerDegree = 3.14f / 180.0f;

constexpr float legendFontShare = 0.1618034f;
constexpr float goldenSection = 0.618034f;
constexpr float phi = 1.618034f;

// Alphas of the two black outlines drawn under the frame, one shifted down-right and one up-left;
// the frame covers most of each, so only the offset edges show.
const juce::uint8 shadowAlpha = 0x4f;
const juce::uint8 highlightAlpha = 0x08;

const juce::String legendTypeface ("Arial Rounded MT Bold");

/** One run of text in several colours, centred horizontally on centreX. */
struct TextPiece
{
    juce::String text;
    juce::Colour colour;
};

// Widths are summed first so the run as a whole is centred: for pieces 6 and 18 pixels wide, the
// first starts at centreX - 12 and the second at centreX - 6. Each box gets one pixel of slack
// beyond its measured width.
void drawCentredRun (juce::Graphics& g, std::initializer_list<TextPiece> pieces, float centreX, float top,
                     float height)
{
    const auto font = g.getCurrentFont();
    auto total = 0.0f;
    for (const auto& piece : pieces)
        total += font.getStringWidthFloat (piece.text);

    auto x = centreX - total / 2.0f;
    for (const auto& piece : pieces)
    {
        const auto width = font.getStringWidthFloat (piece.text);
        g.setColour (piece.colour);
        g.drawText (piece.text, juce::Rectangle<float> (x, top, width + 1.0f, height),
                    juce::Justification::centredLeft, false);
        x += width;
    }
}

/** The maker's watermark: a Z of three strokes (two bars at right angles to the vertical and
    a diagonal at pi/4), size s, centred on centre. */
juce::Path watermarkGlyph (juce::Point<float> centre, float s)
{
    const auto half = s / 2.0f;
    juce::Path glyph;
    glyph.startNewSubPath (centre.x - half, centre.y - half);
    glyph.lineTo (centre.x + half, centre.y - half);
    glyph.startNewSubPath (centre.x + half, centre.y - half);
    glyph.lineTo (centre.x - half, centre.y + half);
    glyph.startNewSubPath (centre.x - half, centre.y + half);
    glyph.lineTo (centre.x + half, centre.y + half);
    return glyph;
}
} // namespace

VuMeterBg::VuMeterBg() = default;

VuMeterBg::~VuMeterBg()
{
    stopTimer();
}

VuMeterBg::Palette VuMeterBg::paletteFor (int style)
{
    namespace C = juce::Colours;
    // Fields are centre, outer, primary, secondary. Style 0 is the one dark face with light
    // printing; 4 and any unknown style share the white face.
    switch (style)
    {
    case 0:
        return {C::black, C::darkgrey, C::silver, C::black};
    case 1:
        return {C::orange, C::crimson, C::black, C::orange};
    case 2:
        return {C::burlywood, C::orangered, C::black, C::burlywood};
    case 3:
        return {C::khaki, C::orange, C::black, C::khaki};
    case 5:
        return {C::lightcyan, C::lightskyblue, C::black, C::lightcyan};
    case 4:
    default:
        return {C::white, C::lightgrey, C::black, C::whitesmoke};
    }
}

namespace
{
using Quad = std::array<juce::Point<float>, 4>;

/** True when two convex quads share interior area (separating axis test). */
bool quadsOverlap (const Quad& a, const Quad& b)
{
    // Separating axis test over the eight edge normals of both quads. Each axis is an edge turned
    // a quarter turn and left unnormalised, since both projections use the same axis. Projections
    // that only touch count as apart, so two labels may just meet.
    for (const auto* shape : {&a, &b})
        for (size_t i = 0; i < shape->size(); ++i)
        {
            const auto edge = (*shape)[(i + 1) % shape->size()] - (*shape)[i];
            const juce::Point<float> axis (-edge.y, edge.x);
            auto project = [&axis] (const Quad& q)
            {
                auto lo = std::numeric_limits<float>::max(), hi = std::numeric_limits<float>::lowest();
                for (const auto& p : q)
                {
                    const auto d = p.x * axis.x + p.y * axis.y;
                    lo = std::min (lo, d);
                    hi = std::max (hi, d);
                }
                return juce::Range<float> (lo, hi);
            };
            const auto pa = project (a), pb = project (b);
            if (pa.getEnd() <= pb.getStart() || pb.getEnd() <= pa.getStart())
                return false;
        }
    return true;
}

// The +4 mark prints "+", the left end prints "-", and every other mark prints its magnitude
// without sign, so -20 prints "20".
juce::String markLabel (int v)
{
    return v == 4 ? juce::String ("+") : v == -130 ? juce::String ("-") : juce::String (std::abs (v));
}
} // namespace

std::array<bool, VuMeterBg::markTable.size()> VuMeterBg::numberedMarks (int width, int height)
{
    std::array<bool, markTable.size()> numbered{};
    const auto W = (float)width;
    const auto H = (float)height;
    // Must use the same measures as paint and drawMarks (margin, inner height, font, radius,
    // pivot); otherwise the boxes tested here are not where the numbers are drawn.
    const auto m = 0.09f * H;
    const auto Hi = H - 2.0f * m;
    if (W - 2.0f * m <= 0.0f || Hi <= 0.0f)
        return numbered;

    const auto fs = legendFontShare * Hi;
    const auto Ra = 0.8f * Hi + m;
    const juce::Point<float> pivot (W / 2.0f, H);
    const juce::Font font (legendTypeface, fs, juce::Font::bold);

    // The box around a label's glyphs as printed on the face (centred in its slot, in the frame
    // rotated to its mark), with a little air so neighbours do not touch.
    auto labelBox = [&] (int v)
    {
        const auto text = markLabel (v);
        juce::GlyphArrangement glyphs;
        // Glyphs are laid out centred on x = 0 with the baseline at y = 0, matching drawMarks,
        // which centres its text on the radial line.
        glyphs.addLineOfText (font, text, -font.getStringWidthFloat (text) / 2.0f, 0.0f);
        juce::Path outline;
        glyphs.createPath (outline);

        const auto isSign = v == 4 || v == -130;
        // Top of the label's slot: one font height above its bottom at -Ra, or one height further
        // out for the end signs, as drawMarks places it.
        const auto slotTop = -Ra - (isSign ? fs : 0.0f) - fs;
        // The outline moves to the slot's baseline, one ascent below its top, and grows by a
        // quarter pixel on every side.
        const auto ink = outline.getBounds().translated (0.0f, slotTop + font.getAscent()).expanded (0.25f);
        const auto toFace =
            juce::AffineTransform::rotation ((float)markAngleDegrees (v) * printedRadiansPerDegree).translated (pivot);
        return Quad{ink.getTopLeft().transformedBy (toFace), ink.getTopRight().transformedBy (toFace),
                    ink.getBottomRight().transformedBy (toFace), ink.getBottomLeft().transformedBy (toFace)};
    };

    // The end signs first, then 0 VU and the round numbers, then the rest from right to left.
    constexpr int precedence[] = {4, -130, 0, -20, -10, -5, 3, -3, -7, 2, 1, -1, -2, -4, -6};
    std::vector<Quad> kept;
    // Each label is kept only if its box clears every box already kept. For example, if the boxes
    // of 7 and 10 would overlap, 10 wins because it comes earlier, and 7 keeps only its tick.
    for (const auto v : precedence)
    {
        const auto box = labelBox (v);
        const auto clashes = std::any_of (kept.begin(), kept.end(),
                                          [&box] (const Quad& other) { return quadsOverlap (box, other); });
        if (clashes)
            continue;
        kept.push_back (box);
        // Every precedence value appears once in markTable, so the index is always valid and each
        // mark is decided exactly once.
        const auto index = std::find (markTable.begin(), markTable.end(), v) - markTable.begin();
        numbered[(size_t)index] = true;
    }
    return numbered;
}

// dB relative to 0 VU become an amplitude ratio before the scale law: -130 gives about 3.2e-7, so
// the left-end mark sits a hair right of -45 degrees.
double VuMeterBg::markAngleDegrees (int v)
{
    return vuScale::angleDegrees (std::pow (10.0, v / 20.0));
}

namespace
{
/** The face's measures, all from its size: margin, inner face, legend font, pivot, palette. */
struct Face
{
    float W, H, m, Wi, Hi, fs;
    juce::Rectangle<float> face;
    juce::Point<float> pivot;
    VuMeterBg::Palette palette;
    juce::Font legendFont;
};

/** 1. Frame: shadow, highlight, then the frame itself lit from its top-left corner. */
void drawFrame (juce::Graphics& g, const Face& f)
{
    const auto m = f.m;
    // Inset by m / 2 and stroked m wide, the outline covers exactly the outer margin band from 0
    // to m.
    const juce::Rectangle<float> frame (m / 2.0f, m / 2.0f, f.W - m, f.H - m);
    g.setColour (juce::Colours::black.withAlpha (shadowAlpha));
    g.drawRoundedRectangle (frame.translated (1.0f, phi), m / 2.0f, m);
    g.setColour (juce::Colours::black.withAlpha (highlightAlpha));
    g.drawRoundedRectangle (frame.translated (-1.0f, -phi), m / 2.0f, m);
    // A radial gradient from the light top-left corner to a point 1.5 m inside it; anything
    // farther out shows the dark end colour.
    g.setGradientFill (juce::ColourGradient (
        juce::Colours::white.withMultipliedBrightness (0.6180364f), frame.getTopLeft(),
        juce::Colours::black.withMultipliedBrightness (0.7639271f), {m / 2.0f + m, m / 2.0f + m}, true));
    g.drawRoundedRectangle (frame, m / 2.0f, m);
}

/** 2. Background, and the watermark glyph nearly in the background's own colour. */
void drawBackground (juce::Graphics& g, const Face& f)
{
    g.setGradientFill (
        juce::ColourGradient (f.palette.centre, f.face.getCentre(), f.palette.outer, f.face.getBottomRight(), true));
    g.fillRect (f.face);

    // The glyph fits both dimensions: with Hi 200 and Wi 400 it is min (62.5, 80) / 1.25 = 50 px,
    // stroked 5 px wide, and the stroke never drops below one pixel.
    const auto glyphSize = std::min (0.3125f * f.Hi, f.Wi / 5.0f) / 1.25f;
    g.setColour (f.palette.secondary);
    g.strokePath (watermarkGlyph (f.face.getCentre(), glyphSize),
                  juce::PathStrokeType (std::max (glyphSize / 10.0f, 1.0f), juce::PathStrokeType::mitered,
                                        juce::PathStrokeType::square));
}

/** 3. Legend row on the face centre: "+4" VU "=". */
void drawLegend (juce::Graphics& g, const Face& f)
{
    const auto fs = f.fs;
    g.setFont (f.legendFont);
    const auto vuWidth = f.legendFont.getStringWidthFloat ("VU");
    // "VU" is centred on the face. "+4" is right-aligned in a three-font-height box ending 0.15 fs
    // left of it, and "=" starts the same gap to its right.
    const auto legendTop = f.face.getCentreY() - fs / 2.0f;
    const auto gap = 0.15f * fs;
    g.setColour (f.palette.primary);
    g.drawText ("VU", juce::Rectangle<float> (f.face.getCentreX() - vuWidth / 2.0f, legendTop, vuWidth, fs),
                juce::Justification::centred, false);
    g.setColour (juce::Colours::orangered);
    g.drawText ("+4",
                juce::Rectangle<float> (f.face.getCentreX() - vuWidth / 2.0f - gap - 3.0f * fs, legendTop,
                                        3.0f * fs, fs),
                juce::Justification::centredRight, false);
    g.drawText ("=",
                juce::Rectangle<float> (f.face.getCentreX() + vuWidth / 2.0f + gap, legendTop, 3.0f * fs, fs),
                juce::Justification::centredLeft, false);
}

/** 4. Readout boxes (the needle layer writes into them) and the bottom-row labels. */
void drawReadoutBoxes (juce::Graphics& g, const Face& f)
{
    const auto fs = f.fs, Wi = f.Wi, m = f.m;
    // Box height scales with the inner face: Hi 200 gives about 53.9 px. The boxes take the outer
    // thirds of the inner width and sit on its bottom edge.
    const auto b = (f.Hi / 6.0f) / goldenSection;
    const auto boxTop = m + f.Hi - b;
    const juce::Rectangle<float> leftBox (m, boxTop, Wi / 3.0f, b);
    const juce::Rectangle<float> rightBox (m + 2.0f * Wi / 3.0f, boxTop, Wi / 3.0f, b);
    for (const auto& box : {leftBox, rightBox})
    {
        g.setColour (juce::Colours::black);
        g.fillRect (box);
        g.setColour (juce::Colours::dimgrey);
        g.drawRect (box, 1.0f);
    }

    const auto labelTop = boxTop - fs;
    const auto primary = f.palette.primary;
    drawCentredRun (g, {{"_Avg_", primary}}, leftBox.getCentreX(), labelTop, fs);
    drawCentredRun (g, {{"_Peak_", primary}}, rightBox.getCentreX(), labelTop, fs);
    drawCentredRun (g, {{"~", juce::Colours::orangered}, {"-14", juce::Colours::orangered}},
                    f.face.getCentreX(), labelTop, fs);
    drawCentredRun (g, {{"_dB_", primary}, {"FS", primary}}, f.face.getCentreX(), boxTop, fs);
}

/** Thickness of the scale arc and radius of the marks' outer ends. */
float arcThickness (const Face& f) { return std::max (0.0127f * f.Hi, 1.0f); }
float markRadius (const Face& f) { return 0.8f * f.Hi + f.m; }

/** 5. Scale arc up to 0 VU, the red zone above it, and the hub. */
void drawScaleArc (juce::Graphics& g, const Face& f)
{
    const auto t = arcThickness (f);
    const auto Ra = markRadius (f);
    const auto Hi = f.Hi;
    const auto pivot = f.pivot;
    // Arc angles are in radians clockwise from straight up, like the mark angles, so the black arc
    // runs from the left end stop to 0 VU.
    const auto zeroVu = (float) VuMeterBg::markAngleDegrees (0) * printedRadiansPerDegree;
    const auto endStop = 45.0f * printedRadiansPerDegree;

    juce::Path arc;
    const auto arcRadius = Ra + t / 2.0f - 0.127f * Hi;
    arc.addCentredArc (pivot.x, pivot.y, arcRadius, arcRadius, 0.0f, -endStop, zeroVu, true);
    g.setColour (f.palette.primary);
    g.strokePath (arc, juce::PathStrokeType (t));

    juce::Path redZone;
    // This arc lies one stroke further out than the black arc and is three times as thick, so both
    // share the inner edge Ra - 0.127 Hi and the red band grows outwards.
    const auto redRadius = Ra + 1.5f * t - 0.127f * Hi;
    redZone.addCentredArc (pivot.x, pivot.y, redRadius, redRadius, 0.0f, endStop, zeroVu, true);
    g.setColour (juce::Colours::crimson);
    g.strokePath (redZone, juce::PathStrokeType (3.0f * t));

    juce::Path hub;
    // A half circle of radius m stroked 2 m wide fills a half disc of radius 2 m above the pivot
    // on the bottom edge.
    hub.addCentredArc (pivot.x, pivot.y, f.m, f.m, 0.0f, -1.57f, 1.57f, true);
    g.setColour (juce::Colours::black);
    g.strokePath (hub, juce::PathStrokeType (2.0f * f.m));
}

/** 6. Marks with their numbers, each drawn in the frame rotated to its angle; numbers take the
    colour of their tick, the end signs sit one font height further out. */
void drawMarks (juce::Graphics& g, const Face& f, const std::array<bool, VuMeterBg::markTable.size()>& numbered)
{
    const auto fs = f.fs;
    const auto Ra = markRadius (f);
    g.setFont (f.legendFont);
    for (size_t index = 0; index < VuMeterBg::markTable.size(); ++index)
    {
        const auto v = VuMeterBg::markTable[index];
        const auto rotation =
            juce::AffineTransform::rotation ((float) VuMeterBg::markAngleDegrees (v) * printedRadiansPerDegree)
                .translated (f.pivot);
        const auto colour = v >= 0 ? juce::Colours::crimson : f.palette.primary;

        juce::Path tick;
        // The tick is 0.1 fs wide, centred on the radial line, and runs from radius Ra inwards by
        // 0.1 Hi.
        tick.addRectangle (-0.05f * fs, -Ra, 0.1f * fs, 0.1f * f.Hi);
        g.setColour (colour);
        g.fillPath (tick, rotation);

        if (! numbered[index])
            continue;
        const auto isSign = v == 4 || v == -130;
        const auto labelBottom = -Ra - (isSign ? fs : 0.0f);

        // Restores the transform after each number so the rotations do not add up across marks.
        juce::Graphics::ScopedSaveState state (g);
        g.addTransform (rotation);
        g.drawText (markLabel (v), juce::Rectangle<float> (-fs, labelBottom - fs, 2.0f * fs, fs),
                    juce::Justification::centred, false);
    }
}
} // namespace

void VuMeterBg::paint (juce::Graphics& g)
{
    const auto W = (float)getWidth();
    const auto H = (float)getHeight();
    const auto m = 0.09f * H;
    const auto Wi = W - 2.0f * m;
    const auto Hi = H - 2.0f * m;
    if (Wi <= 0.0f || Hi <= 0.0f)
        return;

    const auto fs = legendFontShare * Hi;
    const Face face {W, H, m, Wi, Hi, fs, {m, m, Wi, Hi}, {W / 2.0f, H}, paletteFor (meterStyle),
                     juce::Font (legendTypeface, fs, juce::Font::bold)};

    drawFrame (g, face);
    drawBackground (g, face);
    drawLegend (g, face);
    drawReadoutBoxes (g, face);
    drawScaleArc (g, face);
    // Recomputed on every paint from the current size, so which numbers show follows resizing.
    drawMarks (g, face, numberedMarks (getWidth(), getHeight()));
}
} // namespace selkra
