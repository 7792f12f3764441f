#pragma once

// Where painted text really lands: a software renderer that also records, for every glyph it
// is asked to draw, the glyph's outline in image coordinates, its colour and glyph number.
// Glyphs are recorded whether or not the clip would let them show, so a cut text is caught.

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

struct InkGlyph
{
    int glyph;
    juce::Font font;
    juce::Path outline; // image coordinates
    juce::Colour colour;
    juce::AffineTransform transform; // glyph frame to image, without the font scale

    juce::Rectangle<float> bounds() const { return outline.getBounds(); }
    bool isRotated() const { return transform.mat01 != 0.0f || transform.mat10 != 0.0f; }
};

class InkRecorder : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    explicit InkRecorder (const juce::Image& image) : LowLevelGraphicsSoftwareRenderer (image) {}

    void drawGlyph (int glyphNumber, const juce::AffineTransform& t) override
    {
        const auto font = getFont();
        const auto toImage = stack->transform.getTransformWith (t);
        juce::Path outline;
        if (auto face = font.getTypefacePtr())
            face->getOutlineForGlyph (glyphNumber, outline);
        outline.applyTransform (juce::AffineTransform::scale (font.getHeight() * font.getHorizontalScale(),
                                                              font.getHeight())
                                    .followedBy (toImage));
        glyphs.push_back ({ glyphNumber, font, outline, stack->fillType.colour, toImage });
        LowLevelGraphicsSoftwareRenderer::drawGlyph (glyphNumber, t);
    }

    std::vector<InkGlyph> glyphs;
};

/** Glyph numbers of the visible characters of text (whitespace draws no glyph). */
inline std::vector<int> glyphNumbers (const juce::Font& font, const juce::String& text)
{
    juce::Array<int> numbers;
    juce::Array<float> offsets;
    font.getGlyphPositions (text.removeCharacters (" "), numbers, offsets);
    return { numbers.begin(), numbers.end() };
}

/** Glyph numbers of a run of recorded glyphs. */
inline std::vector<int> glyphNumbers (const std::vector<InkGlyph>& glyphs)
{
    std::vector<int> numbers;
    for (const auto& g : glyphs)
        numbers.push_back (g.glyph);
    return numbers;
}

/** True when the outline's ink and the rectangle share area (edges crossing or one inside the other). */
inline bool inkMeetsRect (const juce::Path& outline, juce::Rectangle<float> rect)
{
    if (! outline.getBounds().intersects (rect))
        return false;
    const juce::Line<float> edges[] = { { rect.getTopLeft(), rect.getTopRight() },
                                        { rect.getTopRight(), rect.getBottomRight() },
                                        { rect.getBottomRight(), rect.getBottomLeft() },
                                        { rect.getBottomLeft(), rect.getTopLeft() } };
    for (juce::PathFlatteningIterator it (outline); it.next();)
    {
        const juce::Line<float> segment (it.x1, it.y1, it.x2, it.y2);
        if (rect.contains (segment.getStart()))
            return true;
        for (const auto& edge : edges)
            if (segment.intersects (edge))
                return true;
    }
    return outline.contains (rect.getCentre());
}

/** True when two glyph outlines share ink. */
inline bool inksMeet (const juce::Path& a, const juce::Path& b)
{
    if (! a.getBounds().intersects (b.getBounds()))
        return false;
    std::vector<juce::Line<float>> segmentsOfB;
    for (juce::PathFlatteningIterator it (b); it.next();)
        segmentsOfB.emplace_back (it.x1, it.y1, it.x2, it.y2);
    for (juce::PathFlatteningIterator it (a); it.next();)
    {
        const juce::Line<float> segment (it.x1, it.y1, it.x2, it.y2);
        for (const auto& other : segmentsOfB)
            if (segment.intersects (other))
                return true;
    }
    // No crossing edges: they meet only if one lies inside the other.
    auto firstPoint = [] (const juce::Path& p)
    {
        juce::PathFlatteningIterator it (p);
        return it.next() ? juce::Point<float> (it.x1, it.y1) : juce::Point<float>();
    };
    return (! a.isEmpty() && b.contains (firstPoint (a))) || (! b.isEmpty() && a.contains (firstPoint (b)));
}
