// The editor's faceplate and colour themes, and the readouts of its real controls.
#include "EditorFixture.h"
#include "TextInk.h"

#include "CustomLookAndFeel.h"

#include <cmath>

namespace
{
using juce::Colour;
namespace Colours = juce::Colours;

// pi is used only for the expected light angles and elevations in the shading test.
constexpr float pi = juce::MathConstants<float>::pi;
// An opaque ARGB grey. It is style 0's panel colour and the switch tick-off colour of styles 1 and
// 2.
const Colour darkgrey { 0xff555555 };

// Returns the largest difference over the red, green and blue channels, ignoring alpha. For
// example, (10, 20, 30) against (12, 25, 29) gives 5. Every colour tolerance in these tests is
// measured this way.
int distance (Colour a, Colour b)
{
    return std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()) });
}

// A pixel counts as grey when each neighbouring pair of channels differs by at most 2. The
// bottom-band check uses this to allow only black and grey there.
bool isNeutral (Colour c) { return std::abs (c.getRed() - c.getGreen()) <= 2 && std::abs (c.getGreen() - c.getBlue()) <= 2; }

// These helpers use the editor and the processor p that the fixture's open() sets up, so every
// test calls open() before painting.
struct PanelPaint : EditorFixture
{
    selkra::CustomLookAndFeel& lookAndFeel()
    {
        // Because this is a dynamic_cast on a reference, it throws std::bad_cast if the editor
        // uses any other look-and-feel. The reference it returns lets the shading test change the
        // shading parameters in place.
        return dynamic_cast<selkra::CustomLookAndFeel&> (editor->getLookAndFeel());
    }

    /** The panel alone (no controls), painted in the processor's current style. The image may be
        wider than the editor so that strokes on its right edge can be seen. */
    juce::Image paintPanel (int width = 112)
    {
        // The height is fixed at 896. Passing true clears the image to transparent, so pixels
        // nobody paints keep alpha 0; the right-edge test depends on this.
        juce::Image image (juce::Image::ARGB, width, 896, true);
        juce::Graphics g (image);
        // Only the editor's own paint runs, so no child control is drawn into the image.
        editor->paint (g);
        return image;
    }

    juce::Image paintPanelInStyle (int style)
    {
        // The style is written just before the paint. The theme tests read colours and shading
        // after this call, so the paint is what applies a style.
        p->style = style;
        return paintPanel();
    }
};

/** The colour the shared band shading gives a panel colour at the window's centre, which lies
    halfway along the gradient. */
Colour atWindowCentre (Colour panel)
{
    // The lit and shaded ends scale the panel's brightness up and down, and the 0.5 blend takes
    // their midpoint. For darkgrey (85 per channel), 85 × 1.2360729 ≈ 105.1 and 85 × 0.7639271 ≈
    // 64.9, which average back to 85. That is why the style-zero test expects the panel colour
    // itself at the centre.
    const auto lit = panel.withMultipliedBrightness (1.2360729f);
    const auto shaded = panel.withMultipliedBrightness (0.7639271f);
    return lit.interpolatedWith (shaded, 0.5f);
}
} // namespace

TEST_F (PanelPaint, bandsTakeTheStyleColourAndTheBottomBandStaysBlack)
{
    const struct
    {
        int style;
        Colour panel;
    } cases[] = {
        { 0, darkgrey },        { 1, Colours::seashell },   { 2, Colours::snow },       { 3, Colours::floralwhite },
        { 4, Colours::whitesmoke }, { 5, Colours::ghostwhite }, { 7, Colours::whitesmoke }, { -1, Colours::whitesmoke },
    };
    // The editor is opened once, and all styles are painted on it in turn.
    open();
    for (const auto& c : cases)
    {
        const auto image = paintPanelInStyle (c.style);
        // (56, 448) is the centre of the 112 × 896 image, and a 3-step channel tolerance is
        // allowed there.
        EXPECT_LE (distance (image.getPixelAt (56, 448), atWindowCentre (c.panel)), 3) << "style " << c.style;

        // Band 3: black, with only the grey notice on it.
        int black = 0, grey = 0;
        // This scans rows 869..894 and columns 1..110, leaving out the outermost pixels. Every
        // pixel must be grey with red at most 0x82. Red at most 4 counts as black, anything else
        // as the notice's grey.
        for (int y = 869; y < 895; ++y)
            for (int x = 1; x < 111; ++x)
            {
                const auto pixel = image.getPixelAt (x, y);
                ASSERT_TRUE (isNeutral (pixel) && pixel.getRed() <= 0x82) << "style " << c.style << " at " << x << "," << y;
                (pixel.getRed() <= 4 ? black : grey) += 1;
            }
        // Black must outnumber grey, so the band is mostly black. At least 51 grey pixels show
        // that the notice was actually drawn.
        EXPECT_GT (black, grey) << "style " << c.style;
        EXPECT_GT (grey, 50) << "the notice is drawn in the bottom band, style " << c.style;
    }
}

TEST_F (PanelPaint, styleZeroIsDarkgreyShadedBrighterTowardsTheTopLeft)
{
    // Here the style is set through open's callback rather than by paintPanelInStyle.
    open ([] (VostrelAudioProcessor& p) { p.style = 0; });
    const auto image = paintPanel();

    // Plain panel points (no plate, screw or field) from the top left towards the bottom right.
    const juce::Point<int> along[] = { { 56, 10 }, { 56, 448 }, { 56, 700 } };
    // The start of 256 is above any channel value, so the first point always passes. Each later
    // point's red must then be at least 5 below the previous one.
    int previous = 256;
    for (const auto& point : along)
    {
        const auto pixel = image.getPixelAt (point.x, point.y);
        EXPECT_TRUE (isNeutral (pixel)) << point.toString();
        EXPECT_LT (pixel.getRed(), previous - 4) << point.toString();
        previous = pixel.getRed();
    }
    // This confirms the atWindowCentre reasoning for style 0: at the image centre the shading
    // gives back darkgrey.
    EXPECT_LE (distance (image.getPixelAt (56, 448), darkgrey), 2); // halfway the shading is the panel colour
}

TEST_F (PanelPaint, rowPlatesSitBetweenTheKnobColumns)
{
    // Style 4's panel is whitesmoke, so the darkening inside a plate stands out clearly.
    open ([] (VostrelAudioProcessor& p) { p.style = 4; });
    const auto image = paintPanel();
    auto brightness = [&image] (int x, int y) { return image.getPixelAt (x, y).getBrightness(); };

    // Inside a plate the panel is darkened by the translucent fill; the knob circles stay clear.
    const struct
    {
        int x, y;
        bool plate;
        const char* what;
    } points[] = {
        { 3, 112, true, "left cusp, row 1" },   { 110, 84, true, "right cusp, row 1" },
        { 4, 280, true, "left bump, row 4" },   { 109, 196, true, "right bump, row 3" },
        { 3, 616, true, "left cusp, row 10" },  { 20, 140, false, "left knob circle" },
        { 92, 168, false, "right knob circle" }, { 3, 672, false, "band 2 has no plates" },
    };
    for (const auto& pt : points)
    {
        // Each point is measured against the centre column of its own row. Plate points must fall
        // below 70% of that reference, and clear points must stay above 90%.
        const float reference = brightness (56, pt.y) + 0.02f; // the shading falls off to the right
        if (pt.plate)
            EXPECT_LT (brightness (pt.x, pt.y), 0.7f * reference) << pt.what;
        else
            EXPECT_GT (brightness (pt.x, pt.y), 0.9f * reference) << pt.what;
    }
}

TEST_F (PanelPaint, rightEdgeLineRunsOnlyAlongTheLastRow)
{
    open();
    // The image is 120 wide while the editor is 112. Columns 112..119 therefore exist and record
    // whatever the editor paints past its right edge.
    const auto image = paintPanel (120); // the line lies on x = 112, half outside the window

    // Rows 618..642 must have some ink at x = 112, rows 645 and below none. Column 114 must stay
    // empty in every row.
    for (const int y : { 618, 630, 642 })
        EXPECT_GT (image.getPixelAt (112, y).getAlpha(), 0) << y;
    for (int y = 645; y < 896; ++y)
        ASSERT_EQ (image.getPixelAt (112, y).getAlpha(), 0) << y;
    for (int y = 0; y < 896; ++y)
        ASSERT_EQ (image.getPixelAt (114, y).getAlpha(), 0) << y;
}

TEST_F (PanelPaint, screwHeadsSitOnTheCentreLineAtBothEnds)
{
    open ([] (VostrelAudioProcessor& p) { p.style = 0; });
    const auto image = paintPanel();

    // The head's extent along its row and its column, against the panel beside it.
    auto extentCentre = [&image] (bool vertical, int fixed, int from, int to)
    {
        int first = -1, last = -1;
        for (int i = from; i <= to; ++i)
        {
            const auto pixel = vertical ? image.getPixelAt (fixed, i) : image.getPixelAt (i, fixed);
            const auto panel = vertical ? image.getPixelAt (40, i) : image.getPixelAt (40, fixed);
            if (distance (pixel, panel) > 30)
            {
                if (first < 0)
                    first = i;
                last = i;
            }
        }
        return first < 0 ? -100.0f : 0.5f * (float) (first + last + 1);
    };

    const struct
    {
        float cx, cy;
    } screws[] = { { 56.0f, 65.264198f }, { 56.0f, 858.7358f } };
    for (const auto& s : screws)
    {
        // Truncating cy picks the pixel row through each screw head, for example 65 and 858.
        const int row = (int) s.cy;
        EXPECT_NEAR (extentCentre (false, row, 44, 68), s.cx, 1.0f) << s.cy;
        // The vertical scan stops at row 867, so the lower screw's search stays above the black
        // bottom band that begins at row 869.
        EXPECT_NEAR (extentCentre (true, 56, row - 10, std::min (row + 10, 867)), s.cy, 1.0f) << s.cy;
    }
}

TEST_F (PanelPaint, formatLogoCoversTheGlyphOnlyWhenShown)
{
    for (const bool vst3 : { true, false })
    {
        // Each pass builds a new processor so isVst3 can be chosen before open(). The editor from
        // the previous pass has already been reset.
        p = std::make_unique<VostrelAudioProcessor>();
        open ([vst3] (VostrelAudioProcessor& proc) { proc.isVst3 = vst3; });
        // Whether the logo is shown follows the processor's isVst3 flag.
        ASSERT_EQ (editor->isShowingFormatLogo(), vst3);
        const auto& logo = editor->getFormatLogo();
        ASSERT_TRUE (logo.isValid());
        const auto image = paintPanelInStyle (4);

        // Unscaled at (3, 612): every opaque logo pixel shows as it is when the logo is shown.
        int same = 0, opaque = 0;
        // Every fully opaque logo pixel is compared with the painted pixel at offset (3, 612). All
        // of them must match when the logo is shown, and fewer than half when it is hidden.
        for (int y = 0; y < logo.getHeight(); ++y)
            for (int x = 0; x < logo.getWidth(); ++x)
                if (logo.getPixelAt (x, y).getAlpha() == 255)
                {
                    ++opaque;
                    same += distance (image.getPixelAt (3 + x, 612 + y), logo.getPixelAt (x, y)) <= 2 ? 1 : 0;
                }
        if (vst3)
            EXPECT_EQ (same, opaque);
        else
            EXPECT_LT (same, opaque / 2);

        // The glyph (black strokes in 11.5..44.5 x 619..641) is visible only without the logo.
        int black = 0;
        // This counts pixels with brightness below 0.1 inside the glyph's box. The count is
        // checked only when the logo is hidden, because a shown logo may cover the glyph.
        for (int y = 619; y < 641; ++y)
            for (int x = 12; x < 44; ++x)
                black += image.getPixelAt (x, y).getBrightness() < 0.1f ? 1 : 0;
        if (! vst3)
            EXPECT_GT (black, 20);
        // The editor is destroyed here, before the next pass replaces p and opens a new one.
        editor.reset();
    }
}

TEST_F (PanelPaint, themeSetsFaderAndSwitchColoursAndAnUnknownStyleLeavesThem)
{
    struct Expected
    {
        Colour background, thumb, track, text, switchText, switchTickOff;
    };
    // These are the colours the controls carry before any style writes to them.
    const Expected construction { Colours::grey, Colours::grey, Colours::black, Colours::black, Colours::whitesmoke,
                                  Colours::grey };
    const Expected styleZero { Colours::black, Colours::black, Colours::silver, Colours::silver, Colours::silver,
                               Colours::black };
    const struct
    {
        // The styles are painted in order on the same editor, and the last one names the case in
        // failure messages.
        std::vector<int> styles;
        Expected expected;
    } cases[] = {
        { { 0 }, styleZero },
        { { 1 }, { Colours::black, Colours::black, Colours::firebrick, Colours::seashell, Colours::seashell, darkgrey } },
        { { 2 }, { Colours::black, Colours::black, Colours::crimson, Colours::snow, Colours::snow, darkgrey } },
        { { 3 }, { Colours::black, Colours::black, Colours::orange, Colours::floralwhite, Colours::floralwhite,
                   Colours::dimgrey } },
        { { 4 }, { Colours::black, Colours::black, Colours::whitesmoke, Colours::whitesmoke, Colours::whitesmoke,
                   Colours::grey } },
        { { 5 }, { Colours::black, Colours::black, Colours::lightskyblue, Colours::ghostwhite, Colours::ghostwhite,
                   Colours::grey } },
        { { 7 }, construction }, // nothing written: the constructors' colours stay
        { { 0, 7 }, styleZero }, // nor are the last style's colours undone
    };

    for (const auto& c : cases)
    {
        // A new processor and editor per case keep one case's colours from leaking into the next.
        p = std::make_unique<VostrelAudioProcessor>();
        open();
        for (const int style : c.styles)
            paintPanelInStyle (style);

        // "MASTER" is the fader. Its colours are read back through findColour after the paints.
        const auto& fader = knob ("MASTER");
        const juce::String label = "styles ending in " + juce::String (c.styles.back());
        EXPECT_EQ (fader.findColour (juce::Slider::backgroundColourId), c.expected.background) << label;
        EXPECT_EQ (fader.findColour (juce::Slider::thumbColourId), c.expected.thumb) << label;
        EXPECT_EQ (fader.findColour (juce::Slider::trackColourId), c.expected.track) << label;
        EXPECT_EQ (fader.findColour (juce::Slider::textBoxTextColourId), c.expected.text) << label;
        // The switches set neither colour themselves, so every one shows the look-and-feel's.
        for (const auto* id : { "EPA", "BYPASS", "NG_SC" })
        {
            EXPECT_EQ (button (id).findColour (juce::ToggleButton::textColourId), c.expected.switchText) << label;
            EXPECT_EQ (button (id).findColour (juce::ToggleButton::tickDisabledColourId), c.expected.switchTickOff)
                << label;
        }
        editor.reset();
    }
}

TEST_F (PanelPaint, shadingCarriesOverWhatAStyleDoesNotWrite)
{
    struct Shading
    {
        Colour gloss;
        float angle, elevation, highlight, shadow, bright, dark;
    };
    // These are the shading parameters as constructed, before any style has been painted.
    const Shading constructed { Colours::whitesmoke, pi / 4, pi / 4, 0.031f, 0.31f, 1.236f, 0.764f };
    const struct
    {
        std::vector<int> styles;
        Shading expected;
    } cases[] = {
        // Opening straight in style 3: only the two angles change.
        { { 3 }, { constructed.gloss, pi / 8, 3 * pi / 16, 0.031f, 0.31f, 1.236f, 0.764f } },
        // A state restore from style 0 to 3 keeps style 0's gloss, alphas and gains.
        { { 0, 3 }, { Colours::whitesmoke, pi / 8, 3 * pi / 16, 0.05f, 0.5f, 0.5f, 0.3f } },
        // The needle's cycle: after style 1, style 2 shows style 1's alphas and gains.
        { { 1, 2 }, { Colours::snow, pi / 16, pi / 8, 0.031f, 0.31f, 1.236f, 0.764f } },
        // Style 3 writes no gloss colour: it keeps the one before.
        { { 1, 3 }, { Colours::seashell, pi / 8, 3 * pi / 16, 0.031f, 0.31f, 1.236f, 0.764f } },
        { { 0, 4 }, { Colours::whitesmoke, 3 * pi / 16, pi / 4, 0.05f, 0.5f, 0.5f, 0.3f } },
        { { 0, 5 }, { Colours::ghostwhite, pi / 4, pi / 4, 0.05f, 0.5f, 0.5f, 0.3f } },
        { { 2, 0 }, { Colours::whitesmoke, pi / 4, pi / 4, 0.05f, 0.5f, 0.5f, 0.3f } },
        // An unknown style writes nothing.
        { { 7 }, constructed },
        { { 1, 9 }, { Colours::seashell, 0.0f, pi / 16, 0.031f, 0.31f, 1.236f, 0.764f } },
    };

    for (const auto& c : cases)
    {
        p = std::make_unique<VostrelAudioProcessor>();
        open();
        // sp is a reference into the look-and-feel, so the values read after painting are whatever
        // the styles wrote into it.
        auto& sp = lookAndFeel().getShadingParams();
        sp.depth = 0.9f; // never written by a theme
        // glossAlpha, like depth, is set to a marker value. It is later checked unchanged, showing
        // that no style in these cases writes it.
        sp.glossAlpha = 0.4f;
        for (const int style : c.styles)
            paintPanelInStyle (style);

        const juce::String label = "styles " + juce::String (c.styles.front()) + ".." + juce::String (c.styles.back());
        EXPECT_EQ (sp.glossColour, c.expected.gloss) << label;
        EXPECT_FLOAT_EQ (sp.lightAngle, c.expected.angle) << label;
        EXPECT_FLOAT_EQ (sp.lightElevation, c.expected.elevation) << label;
        EXPECT_FLOAT_EQ (sp.highlightAlpha, c.expected.highlight) << label;
        EXPECT_FLOAT_EQ (sp.shadowAlpha, c.expected.shadow) << label;
        EXPECT_FLOAT_EQ (sp.brightGain, c.expected.bright) << label;
        EXPECT_FLOAT_EQ (sp.darkGain, c.expected.dark) << label;
        EXPECT_FLOAT_EQ (sp.depth, 0.9f) << label;
        EXPECT_FLOAT_EQ (sp.glossAlpha, 0.4f) << label;
        editor.reset();
    }
}

//==============================================================================
// Readouts of the editor's own knobs and fader, with their real names, units, ranges and sizes.

namespace
{
// Navy and blue are marker colours. They let the recorded glyphs be sorted by the colour they were
// drawn in.
const Colour navy { 0xff000080 };
const Colour blue { 0xff0000ff };

struct Readouts : EditorFixture
{
};

/** The text a knob's readout stands for at a position, with the unit where the knob prints it. */
juce::String readoutFor (const juce::Slider& s, float position)
{
    // readoutText builds the text from the knob's name, unit suffix, range and position. Only
    // knobs in RotaryHorizontalVerticalDrag style also get the suffix appended after a space.
    auto text = juce::String (selkra::CustomLookAndFeel::readoutText (s.getName(), s.getTextValueSuffix(),
                                                                      s.getMinimum(), s.getMaximum(), position));
    if (s.getSliderStyle() == juce::Slider::RotaryHorizontalVerticalDrag)
        text << " " << s.getTextValueSuffix();
    return text;
}
} // namespace

TEST_F (Readouts, everyKnobReadoutIsWholeInsideItsKnobAndClearOfTheOtherTexts)
{
    open();
    auto& lnf = dynamic_cast<selkra::CustomLookAndFeel&> (editor->getLookAndFeel());
    int knobsChecked = 0;

    for (auto* child : editor->getChildren())
    {
        auto* slider = dynamic_cast<juce::Slider*> (child);
        // This skips non-sliders, sliders that are not rotary (such as the fader), and knobs with
        // empty bounds.
        if (slider == nullptr || ! slider->isRotary() || slider->getBounds().isEmpty())
            continue;
        ++knobsChecked;

        // Other texts in navy, the readout in its own black.
        slider->setColour (juce::Slider::textBoxTextColourId, navy);
        // The 40-pixel margin on every side means glyphs drawn outside the knob are still recorded
        // and caught by the bounds checks.
        const int w = slider->getWidth(), h = slider->getHeight(), margin = 40;

        auto* parameter = p->apvts.getParameter (slider->getComponentID());
        ASSERT_NE (parameter, nullptr) << slider->getComponentID();
        // The default comes back from the normalised value in the parameter's own units, so it can
        // be tried alongside the minimum and maximum.
        const double defaultValue = parameter->convertFrom0to1 (parameter->getDefaultValue());
        for (const double value : { slider->getMinimum(), slider->getMaximum(), defaultValue })
        {
            // The value is turned into the 0..1 slider position that drawRotarySlider expects.
            const auto position = (float) slider->valueToProportionOfLength (value);
            const auto rotary = slider->getRotaryParameters();

            juce::Image image (juce::Image::ARGB, w + 2 * margin, h + 2 * margin, true);
            // InkRecorder paints into the image and also records each glyph with its colour, font
            // and outline.
            InkRecorder ink (image);
            {
                juce::Graphics g (ink);
                // Moving the origin by the margin lets the knob draw at 0,0 as it does in the
                // editor.
                g.setOrigin (margin, margin);
                lnf.drawRotarySlider (g, 0, 0, w, h, position, rotary.startAngleRadians, rotary.endAngleRadians,
                                      *slider);
            }

            std::vector<InkGlyph> readout, others;
            // Glyphs in black are the readout and glyphs in navy are the other texts. Glyphs in
            // any other colour are ignored.
            for (const auto& glyph : ink.glyphs)
                if (glyph.colour == Colours::black)
                    readout.push_back (glyph);
                else if (glyph.colour == navy)
                    others.push_back (glyph);

            const auto text = readoutFor (*slider, position);
            const juce::String where = slider->getComponentID() + " at " + juce::String (value) + " \"" + text + "\"";
            ASSERT_FALSE (readout.empty()) << where;
            // The readout's glyph numbers must equal those of the expected text laid out in the
            // same font. A clipped or dropped character fails here.
            EXPECT_EQ (glyphNumbers (readout), glyphNumbers (readout.front().font, text)) << "not whole: " << where;

            for (const auto& glyph : readout)
            {
                // The glyph bounds are shifted back by the margin into knob coordinates. Only the
                // horizontal extent is checked against 0..w.
                const auto b = glyph.bounds().translated ((float) -margin, (float) -margin);
                EXPECT_GE (b.getX(), 0.0f) << where;
                EXPECT_LE (b.getRight(), (float) w) << where;
                for (const auto& other : others)
                    EXPECT_FALSE (inksMeet (glyph.outline, other.outline)) << "overlaps another text: " << where;
            }
        }
    }
    // The test counts the rotary knobs that were checked and expects 31.
    EXPECT_EQ (knobsChecked, 31);
}

TEST_F (Readouts, faderReadsTheGainOfItsValueWholeAtEveryEnd)
{
    open();
    auto& fader = knob ("MASTER");
    // The text-box colour goes to navy and the track colour to blue. The readout glyphs are then
    // picked out by blue.
    fader.setColour (juce::Slider::textBoxTextColourId, navy);
    fader.setColour (juce::Slider::trackColourId, blue);

    const struct
    {
        double value;
        const char* text;
    } cases[] = {
        // Values on the parameter's 0.001 grid; 0.001 gives the widest text.
        { 1.0, "0.00" }, { 1.4142135, "10.00" }, { 0.011, "-130.13" }, { 0.001, "-199.32" }, { 0.0, "-inf" },
    };
    for (const auto& c : cases)
    {
        // With dontSendNotification, no slider listener is told about the new value.
        fader.setValue (c.value, juce::dontSendNotification);
        juce::Image image (juce::Image::ARGB, fader.getWidth(), fader.getHeight(), true);
        InkRecorder ink (image);
        {
            juce::Graphics g (ink);
            // The whole fader is painted, children included, into the recording image at its own
            // size.
            fader.paintEntireComponent (g, true);
        }
        std::vector<InkGlyph> readout;
        for (const auto& glyph : ink.glyphs)
            if (glyph.colour == blue)
                readout.push_back (glyph);

        ASSERT_FALSE (readout.empty()) << c.text;
        EXPECT_EQ (glyphNumbers (readout), glyphNumbers (readout.front().font, c.text)) << c.text;
        for (const auto& glyph : readout)
        {
            // x 2 to 30 are the edges of the readout's box; the glyphs must stay inside them.
            EXPECT_GE (glyph.bounds().getX(), 2.0f) << c.text; // the readout's box: x 2 to 30
            EXPECT_LE (glyph.bounds().getRight(), 30.5f) << c.text;
        }
    }
}

TEST_F (PanelPaint, dragShowsTheValueBubbleWithTheKnobsNameAndValueAndItLeavesThePanelAsPainted)
{
    open ([] (VostrelAudioProcessor& proc) { proc.style = 0; });
    editor->setVisible (true); // as in a host's window
    auto& hmf = knob ("HIGHMIDF"); // left column, 0 224 56 56
    // This snapshot is the baseline for the pixel-by-pixel comparison at the end.
    const auto before = editor->createComponentSnapshot (editor->getLocalBounds());
    const double start = hmf.getValue();

    // Press and drag up: the bubble names the knob and reads the frequency the band now uses.
    const juce::Point<float> grip (28.0f, 28.0f);
    // pointer builds mouse events at points in the knob's own coordinates. Moving 12 pixels up
    // from the grip raises the value.
    hmf.mouseDown (pointer (hmf, grip));
    hmf.mouseDrag (pointer (hmf, grip.translated (0.0f, -12.0f)));
    ASSERT_GT (hmf.getValue(), start);
    const auto& bubble = editor->getValueBubble();
    ASSERT_EQ (bubble.getTarget(), &hmf);
    // The expected value is the processor's HIGHMIDF divided by 1000, with two decimals and "
    // kHz". The bubble must therefore show what the processor holds after the drag.
    const auto expected = juce::String (p->HIGHMIDF / 1000.0f, 2) + " kHz";
    EXPECT_EQ (bubble.getText().name, "HMF frequency");
    EXPECT_EQ (bubble.getText().value, expected);

    // What is painted: light name and white value glyphs inside the bubble, over the knobs.
    juce::Image image (juce::Image::ARGB, 112, 896, true);
    InkRecorder ink (image);
    {
        juce::Graphics g (ink);
        editor->paintEntireComponent (g, true);
    }
    const auto area = bubble.getArea().toFloat();
    EXPECT_TRUE (juce::Rectangle<float> (0.0f, 0.0f, 112.0f, 896.0f).contains (area));
    // 230 lets the bubble reach at most 6 pixels below the knob's top edge at 224.
    EXPECT_LE (area.getBottom(), 230.0f) << "above the knob, pointing at it";
    std::vector<InkGlyph> name, value;
    // Only glyphs wholly inside the bubble are kept. White ones are the value and light grey ones
    // are the name.
    for (const auto& glyph : ink.glyphs)
        if (area.contains (glyph.bounds()))
        {
            if (glyph.colour == Colours::white)
                value.push_back (glyph);
            else if (glyph.colour == Colours::lightgrey)
                name.push_back (glyph);
        }
    ASSERT_FALSE (value.empty());
    ASSERT_FALSE (name.empty());
    EXPECT_EQ (glyphNumbers (value), glyphNumbers (value.front().font, expected));
    EXPECT_EQ (glyphNumbers (name), glyphNumbers (name.front().font, "HMF frequency"));
    float digitHeight = 0.0f;
    for (const auto& glyph : value)
        digitHeight = std::max (digitHeight, glyph.bounds().getHeight());
    EXPECT_GE (digitHeight, 12.0f) << "readable: the digits stand at least 12 px";
    // The last recorded glyph lying inside the bubble shows that the bubble is drawn after every
    // control.
    EXPECT_TRUE (area.contains (ink.glyphs.back().bounds())) << "the bubble is painted last, over every control";
    // Pixel (56, 200) must differ from the snapshot, showing that the bubble changed the picture
    // there.
    EXPECT_NE (image.getPixelAt (56, 200), before.getPixelAt (56, 200));

    // Back to where the drag began and let go there: the bubble stays while the pointer rests;
    // once the pointer leaves, the panel is exactly as it was painted before.
    hmf.mouseDrag (pointer (hmf, grip));
    hmf.mouseUp (pointer (hmf, grip));
    ASSERT_EQ (hmf.getValue(), start);
    EXPECT_EQ (bubble.getTarget(), &hmf);
    // Leaving the knob at a point above it clears the bubble's target.
    hmf.mouseExit (pointer (hmf, { 28.0f, -30.0f }));
    EXPECT_EQ (bubble.getTarget(), nullptr);
    const auto after = editor->createComponentSnapshot (editor->getLocalBounds());
    int differing = 0;
    // All 112 × 896 pixels are compared, and not one may differ from the snapshot taken before the
    // drag.
    for (int y = 0; y < 896; ++y)
        for (int x = 0; x < 112; ++x)
            differing += after.getPixelAt (x, y) != before.getPixelAt (x, y) ? 1 : 0;
    EXPECT_EQ (differing, 0);
}
