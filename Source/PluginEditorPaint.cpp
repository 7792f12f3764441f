// The faceplate behind the controls, and the colour theme that goes with it.
#include "PluginEditor.h"

#include "PluginProcessor.h"

#include <optional>

namespace
{
using juce::Colour;
using juce::Path;

constexpr float pi = juce::MathConstants<float>::pi;

//==============================================================================
// Themes. A theme writes only the shading fields it names; the others keep whatever an
// earlier theme (or the look-and-feel's constructor) left there, so the look of styles 2 to 5
// depends on the styles shown before them.

struct Shading
{
    std::optional<Colour> glossColour;
    float lightAngle, lightElevation;
    std::optional<float> highlightAlpha, shadowAlpha, brightGain, darkGain;
};

struct Theme
{
    Colour panel, faderTrack, faderText, switchText, switchTickDisabled;
    Shading shading;
};

const Colour darkgrey { 0xff555555 };

const Theme& themeFor (int style)
{
    namespace C = juce::Colours;
    static const Theme themes[] = {
        { darkgrey, C::silver, C::silver, C::silver, C::black,
          { C::whitesmoke, pi / 4.0f, pi / 4.0f, 0.05f, 0.5f, 0.5f, 0.3f } },
        { C::seashell, C::firebrick, C::seashell, C::seashell, darkgrey,
          { C::seashell, 0.0f, pi / 16.0f, 0.031f, 0.31f, 1.236f, 0.764f } },
        { C::snow, C::crimson, C::snow, C::snow, darkgrey, { C::snow, pi / 16.0f, pi / 8.0f, {}, {}, {}, {} } },
        { C::floralwhite, C::orange, C::floralwhite, C::floralwhite, C::dimgrey,
          { std::nullopt, pi / 8.0f, 3.0f * pi / 16.0f, {}, {}, {}, {} } },
        { C::whitesmoke, C::whitesmoke, C::whitesmoke, C::whitesmoke, C::grey,
          { C::whitesmoke, 3.0f * pi / 16.0f, pi / 4.0f, {}, {}, {}, {} } },
        { C::ghostwhite, C::lightskyblue, C::ghostwhite, C::ghostwhite, C::grey,
          { C::ghostwhite, pi / 4.0f, pi / 4.0f, {}, {}, {}, {} } },
    };
    return themes[juce::jlimit (0, 5, style)];
}

void applyShading (selkra::ShadingParams& params, const Shading& s)
{
    if (s.glossColour)
        params.glossColour = *s.glossColour;
    params.lightAngle = s.lightAngle;
    params.lightElevation = s.lightElevation;
    if (s.highlightAlpha)
        params.highlightAlpha = *s.highlightAlpha;
    if (s.shadowAlpha)
        params.shadowAlpha = *s.shadowAlpha;
    if (s.brightGain)
        params.brightGain = *s.brightGain;
    if (s.darkGain)
        params.darkGain = *s.darkGain;
}

//==============================================================================
// The row pattern of band 1: translucent plates and link lines behind the zig-zag of knobs.
// Every arc has the 56-pixel knobs' radius; apart from the bumps' middle arcs the centres lie
// on the two knob columns x = 28 and x = 84. Angles are clockwise from 12 o'clock.

constexpr float knobRadius = 28.0f;
constexpr float bumpAngle = pi / 6.0f;      // the 30 degrees a bump takes from a column arc
constexpr float linkAngle = 0.5493061f;     // atanh 0.5: where a link leaves its arc tangentially
constexpr float leftBumpCentre = -20.497423f;
constexpr float rightBumpCentre = 132.497423f;

void arc (Path& p, float cx, float cy, float from, float to)
{
    p.addCentredArc (cx, cy, knobRadius, knobRadius, 0.0f, from, to, false);
}

Path leftCusp (float y)
{
    Path p;
    p.startNewSubPath (0.0f, y - 28.0f);
    arc (p, 28.0f, y - 28.0f, 1.5f * pi, pi);
    arc (p, 28.0f, y + 28.0f, 0.0f, -0.5f * pi);
    p.closeSubPath();
    return p;
}

Path leftBump (float y)
{
    Path p;
    p.startNewSubPath (0.0f, y - 28.0f);
    arc (p, 28.0f, y - 28.0f, 1.5f * pi, 1.5f * pi - bumpAngle);
    arc (p, leftBumpCentre, y, pi / 3.0f, 2.0f * pi / 3.0f);
    arc (p, 28.0f, y + 28.0f, -pi / 3.0f, -0.5f * pi);
    p.closeSubPath();
    return p;
}

Path rightCusp (float y)
{
    Path p;
    p.startNewSubPath (84.0f, y - 28.0f);
    arc (p, 84.0f, y - 56.0f, pi, 0.5f * pi);
    p.lineTo (112.0f, y);
    arc (p, 84.0f, y, 0.5f * pi, 0.0f);
    p.closeSubPath();
    return p;
}

Path rightBump (float y)
{
    Path p;
    p.startNewSubPath (112.0f, y - 56.0f);
    arc (p, 84.0f, y - 56.0f, 0.5f * pi, 0.5f * pi + bumpAngle);
    arc (p, rightBumpCentre, y - 28.0f, -pi / 3.0f, -2.0f * pi / 3.0f);
    arc (p, 84.0f, y, pi / 3.0f, 0.5f * pi);
    p.closeSubPath();
    return p;
}

Path linkUp (float y)
{
    Path p;
    p.startNewSubPath (28.0f, y);
    arc (p, 28.0f, y - 28.0f, pi, pi - linkAngle);
    p.lineTo (69.381324f, y - 23.880836f);
    arc (p, 84.0f, y, -linkAngle, 0.0f);
    return p;
}

Path linkDown (float y)
{
    Path p;
    p.startNewSubPath (28.0f, y);
    arc (p, 28.0f, y + 28.0f, 0.0f, linkAngle);
    p.lineTo (69.381324f, y + 23.880836f);
    arc (p, 84.0f, y, 2.0f * pi - (pi - linkAngle), 0.5f * pi);
    return p;
}

Path edgeLine (float y)
{
    Path p;
    p.startNewSubPath (112.0f, y);
    p.lineTo (112.0f, y + 28.0f);
    return p;
}

enum class Shape
{
    leftCusp,
    leftBump,
    rightCusp,
    rightBump,
    linkUp,
    linkDown,
    edgeLine,
    leftBumpAbove // a left bump on the previous row line, under the meter
};

/** Rows 0 to 10 of band 1, row r on the row line y = 56 + 56 r. Only the last row has the edge line. */
const std::initializer_list<Shape> rowTable[] = {
    { Shape::leftBumpAbove, Shape::leftBump, Shape::rightBump },
    { Shape::leftCusp, Shape::linkUp, Shape::rightCusp },
    { Shape::leftCusp, Shape::linkUp, Shape::rightCusp },
    { Shape::leftCusp, Shape::linkDown, Shape::rightBump },
    { Shape::leftBump, Shape::rightCusp },
    { Shape::leftCusp, Shape::linkUp, Shape::rightCusp },
    { Shape::leftCusp, Shape::linkDown, Shape::rightBump },
    { Shape::leftBump, Shape::rightCusp },
    { Shape::leftCusp, Shape::linkUp, Shape::rightCusp },
    { Shape::leftBump, Shape::rightBump },
    { Shape::edgeLine, Shape::leftCusp, Shape::linkUp, Shape::rightCusp },
};

void drawShape (juce::Graphics& g, Shape shape, float y)
{
    const Colour smoke (0x80000000);
    const juce::PathStrokeType outline (1.0f, juce::PathStrokeType::curved, juce::PathStrokeType::butt);

    Path path;
    bool closed = true;
    switch (shape)
    {
    case Shape::leftCusp: path = leftCusp (y); break;
    case Shape::leftBump: path = leftBump (y); break;
    case Shape::leftBumpAbove: path = leftBump (y - 56.0f); break;
    case Shape::rightCusp: path = rightCusp (y); break;
    case Shape::rightBump: path = rightBump (y); break;
    case Shape::linkUp: path = linkUp (y); closed = false; break;
    case Shape::linkDown: path = linkDown (y); closed = false; break;
    case Shape::edgeLine: path = edgeLine (y); closed = false; break;
    }

    g.setColour (smoke);
    if (closed)
        g.fillPath (path);
    g.strokePath (path, outline);
}

//==============================================================================
struct Band
{
    float top, height;
};

constexpr Band bands[] = { { 0.0f, 56.0f }, { 56.0f, 588.0f }, { 644.0f, 224.0f }, { 868.0f, 28.0f } };

// One radial shading for all bands, along the window's diagonal at the golden slope, so the
// three panel bands read as one plate lit from the top left.
constexpr float gradientInnerX = -181.35995f, gradientInnerY = 63.942413f;
constexpr float gradientOuterX = 293.35995f, gradientOuterY = 832.05762f;
constexpr float litGain = 1.2360729f, shadedGain = 0.7639271f;

constexpr float screwSize = 18.52839739456762f;
} // namespace

void VostrelAudioProcessorEditor::paint (juce::Graphics& g)
{
    // 1. Caption font; drawFieldchild keeps its typeface and sets only the height.
    g.setFont (juce::Font ("Arial Rounded MT Bold", 13.82f, juce::Font::plain));
    g.setFont (11.0f);

    // 2. Theme. A style outside 0..5 only changes the panel colour.
    const int style = audioProcessor.style;
    const bool known = style >= 0 && style <= 5;
    const Colour panel = known ? themeFor (style).panel : juce::Colours::whitesmoke;
    if (known)
    {
        const auto& theme = themeFor (style);
        masterFader.setColour (juce::Slider::backgroundColourId, juce::Colours::black);
        masterFader.setColour (juce::Slider::thumbColourId, juce::Colours::black);
        masterFader.setColour (juce::Slider::trackColourId, theme.faderTrack);
        masterFader.setColour (juce::Slider::textBoxTextColourId, theme.faderText);
        customLookAndFeel.setColour (juce::ToggleButton::textColourId, theme.switchText);
        customLookAndFeel.setColour (juce::ToggleButton::tickDisabledColourId, theme.switchTickDisabled);
        applyShading (customLookAndFeel.getShadingParams(), theme.shading);
    }

    // 3. Bands, top to bottom; the bottom band is black whatever the style.
    for (size_t i = 0; i < std::size (bands); ++i)
    {
        const auto& band = bands[i];
        const Colour colour = i == 3 ? juce::Colours::black : panel;
        g.setGradientFill (juce::ColourGradient (colour.withMultipliedBrightness (litGain), gradientInnerX,
                                                 gradientInnerY, colour.withMultipliedBrightness (shadedGain),
                                                 gradientOuterX, gradientOuterY, true));
        g.fillRect (juce::Rectangle<float> (0.0f, band.top, 112.0f, band.height));

        if (i == 1)
        {
            // The logo glyph above the band's bottom edge: shadow, highlight, glyph.
            const float glyphTop = band.top + band.height - 25.0f;
            juce::Rectangle<float> shadowArea (12.118034f, glyphTop + 1.0f, 33.0f, 22.0f);
            juce::Rectangle<float> highlightArea (10.881966f, glyphTop - 1.0f, 33.0f, 22.0f);
            juce::Rectangle<float> glyphArea (11.5f, glyphTop, 33.0f, 22.0f);
            Colour shadow (0x80000000), highlight (0x80ffffff), ink (juce::Colours::black);
            selkra::CustomLookAndFeel::drawSiggle (g, shadowArea, shadow);
            selkra::CustomLookAndFeel::drawSiggle (g, highlightArea, highlight);
            selkra::CustomLookAndFeel::drawSiggle (g, glyphArea, ink);

            // Rows while r < 588 / 56 = 10.5, i.e. rows 0 to 10.
            for (int row = 0; (float) row < band.height / 56.0f; ++row)
                for (const auto shape : rowTable[row])
                    drawShape (g, shape, band.top + 56.0f * (float) row);

            customLookAndFeel.drawScrew (g, band.top);
        }
        else if (i == 2)
        {
            customLookAndFeel.drawScrew (g, band.top + band.height - screwSize);
        }
    }

    // 4. Fields behind the compressor and gate columns.
    {
        juce::Rectangle<float> comp (0.0f, 658.0f, 28.0f, 196.0f), noise (84.0f, 658.0f, 28.0f, 196.0f);
        Colour caption (juce::Colours::whitesmoke);
        selkra::CustomLookAndFeel::drawFieldchild (g, comp, "COMP", caption, juce::Colours::black);
        selkra::CustomLookAndFeel::drawFieldchild (g, noise, "NOISE", caption, juce::Colours::black);
    }

    // 5. Border, over the bands, screws and fields.
    g.setColour (juce::Colours::black);
    g.drawRect (juce::Rectangle<float> (0.0f, 0.0f, 112.0f, 896.0f), 1.0f);

    // 6. Notice in the bottom band.
    g.setFont (juce::Font (28.0f, juce::Font::plain));
    g.setColour (juce::Colours::grey);
    const juce::String notice = showFormatLogo
                                    ? juce::String ("VST is a trademark of Steinberg Media Technologies GmbH")
                                    : juce::String (JucePlugin_Name " " JucePlugin_VersionString " by " JucePlugin_Manufacturer
                                                                    " - " JucePlugin_ManufacturerWebsite);
    g.drawFittedText (notice, juce::Rectangle<int> (0, 868, 112, 28), juce::Justification::centred, 3, 0.0f);

    // 7. Format logo, unscaled, over the logo glyph.
    if (showFormatLogo && formatLogo.isValid())
        g.drawImageTransformed (formatLogo, juce::AffineTransform::translation (3.0f, 612.0f));
}

void VostrelAudioProcessorEditor::paintOverChildren (juce::Graphics& g)
{
    valueBubble.paint (g);
}
