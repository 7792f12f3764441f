#include "CustomLookAndFeel.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using selkra::CustomLookAndFeel;
using juce::Colour;
using juce::Slider;

constexpr float pi = juce::MathConstants<float>::pi;
constexpr float defaultStart = 1.2f * pi; // juce::Slider's default rotary angles
constexpr float defaultEnd = 2.8f * pi;

const Colour panel { 0xfff5f5f5 };
const Colour navy { 0xff000080 };
const Colour lime { 0xff00ff00 };
const Colour blue { 0xff0000ff };
const Colour red { 0xffff0000 };
const Colour magenta { 0xffff00ff };

::testing::AssertionResult coloursNear (Colour actual, Colour expected, int tolerance = 6)
{
    const int d = std::max ({ std::abs (actual.getRed() - expected.getRed()),
                              std::abs (actual.getGreen() - expected.getGreen()),
                              std::abs (actual.getBlue() - expected.getBlue()) });
    if (d <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << actual.toDisplayString (true) << ", expected "
                                         << expected.toDisplayString (true);
}

int colourDistance (Colour a, Colour b)
{
    return std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()) });
}

Colour pixelAt (const juce::Image& image, juce::Point<float> p)
{
    return image.getPixelAt ((int) std::floor (p.x), (int) std::floor (p.y));
}

/** The point at a clockwise angle from 12 o'clock, the way the knob painter measures angles. */
juce::Point<float> polar (float cx, float cy, float angle, float radius)
{
    return { cx + radius * std::sin (angle), cy - radius * std::cos (angle) };
}

/** A slider drawn straight through the look-and-feel into an opaque image. */
struct PaintFixture : ::testing::Test
{
    CustomLookAndFeel lnf;
    Slider slider;

    void SetUp() override { slider.setLookAndFeel (&lnf); }
    void TearDown() override { slider.setLookAndFeel (nullptr); }

    void setUpKnob (Slider::SliderStyle style, const juce::String& name, const juce::String& suffix, double start,
                    double end, int size)
    {
        slider.setSliderStyle (style);
        slider.setName (name);
        slider.setTextValueSuffix (suffix);
        slider.setRange (start, end, 0.0);
        slider.setSize (size, size);
        slider.setColour (Slider::textBoxTextColourId, navy);
        slider.setColour (Slider::thumbColourId, lime);
        slider.setColour (Slider::rotarySliderFillColourId, blue);
        slider.setColour (Slider::rotarySliderOutlineColourId, red);
    }

    juce::Image paintKnob (float sliderPos, float startAngle = defaultStart, float endAngle = defaultEnd)
    {
        juce::Image image (juce::Image::ARGB, slider.getWidth(), slider.getHeight(), true);
        juce::Graphics g (image);
        g.fillAll (panel);
        lnf.drawRotarySlider (g, 0, 0, slider.getWidth(), slider.getHeight(), sliderPos, startAngle, endAngle, slider);
        return image;
    }
};

//==============================================================================
TEST (LookAndFeelText, DecimalFormatsShortenAtTheirOwnThresholds)
{
    const double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        double x;
        const char* zero;
        const char* two;
    } cases[] = {
        { 0.0, "0", "0.00" },
        { 0.5, "0", "0.50" }, // the stream rounds half to even
        { 12.345, "12", "12.35" },
        { 999.6, "1000", "999.60" }, // the threshold tests the unrounded value
        { 1000.0, "1k", "1000.00" }, // decimal2 shortens only above 1000
        { 1000.5, "1k", "1.00k" },
        { 1500.0, "2k", "1.50k" },
        { 2500.0, "2k", "2.50k" },
        { 20000.0, "20k", "20.00k" },
        { -2500.0, "-2500", "-2500.00" }, // negatives are never shortened
        { -20.0, "-20", "-20.00" },
        { -inf, "-inf", "-inf" },
        { inf, "inf", "inf" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (CustomLookAndFeel::decimal0 (c.x), c.zero) << c.x;
        EXPECT_EQ (CustomLookAndFeel::decimal2 (c.x), c.two) << c.x;
    }
}

TEST (LookAndFeelText, EndLabelsFollowTheFirstMatchingRule)
{
    const struct
    {
        const char* name;
        const char* suffix;
        double start, end;
        const char* minLabel;
        const char* maxLabel;
    } cases[] = {
        { "G", "dB", 0.1, 10.0, "-20", "20" },            // linear gains printed in dB
        { "THRE.", "dB", 3.1622776e-7, 10.0, "-130", "20" },
        { "MASTER", "dB", 0.0, 1.4142135, "-inf", "3" },
        { "Q", "dB", 0.1, 10.0, "-20", "20" },            // the unit rule comes before the name rules
        { "Q", "", 0.0, 1.0, "0", "2" },                  // Q ranges hold half the displayed Q
        { "BALANCE", "%", 0.0, 100.0, "L", "R" },
        { "PHASE", "deg", -360.0, 360.0, "-", "+" },
        { "\xc3\xb8", "deg", -360.0, 360.0, "-", "+" },
        { "HF", "Hz", 2000.0, 20000.0, "2k", "20k" },
        { "LMF", "Hz", 100.0, 1000.0, "100", "1k" },
        { "MIX", "%", 0.0, 100.0, "0", "100" },
    };
    for (const auto& c : cases)
    {
        const auto labels = CustomLookAndFeel::endLabels (juce::String::fromUTF8 (c.name), c.suffix, c.start, c.end);
        EXPECT_EQ (labels.first, c.minLabel) << c.name << " " << c.suffix;
        EXPECT_EQ (labels.second, c.maxLabel) << c.name << " " << c.suffix;
    }
}

TEST (LookAndFeelText, ReadoutFollowsTheRangeSkewsFromThePosition)
{
    const struct
    {
        const char* name;
        const char* suffix;
        double start, end;
        float position;
        const char* text;
    } cases[] = {
        // symmetric dB range: linear in dB from -20 to +20
        { "G", "dB", 0.1, 10.0, 0.0f, "-20.00" },
        { "G", "dB", 0.1, 10.0, 0.5f, "0.00" },
        { "G", "dB", 0.1, 10.0, 0.75f, "10.00" },
        { "G", "dB", 0.1, 10.0, 1.0f, "20.00" },
        // other dB ranges: the gain grows as 81^p; 81^0.5 * 0.0125 - 0.0125 = 0.1 of the span
        { "THRE.", "dB", 3.1622776e-7, 10.0, 0.0f, "-130.00" },
        { "THRE.", "dB", 3.1622776e-7, 10.0, 0.5f, "0.00" },
        { "THRE.", "dB", 3.1622776e-7, 1.0, 0.5f, "-20.00" },
        { "THRE.", "dB", 3.1622776e-7, 10.0, 1.0f, "20.00" },
        { "MASTER", "dB", 0.0, 1.4142135, 0.0f, "-inf" },
        // frequencies: logarithmic, 20 * sqrt(10) = 63.2456
        { "LF", "Hz", 20.0, 200.0, 0.5f, "63.25" },
        { "HF", "Hz", 2000.0, 20000.0, 0.0f, "2.00k" },
        { "LMF", "Hz", 100.0, 1000.0, 1.0f, "1000.00" },
        { "Q", "", 0.0, 1.0, 0.75f, "1.50" },
        { "SECTOR", "", 40.0, 60.0, 0.0f, "AUTO" },
        { "SECTOR", "", 40.0, 60.0, 0.5f, "50 Hz" },
        { "MIX", "%", 0.0, 1.0, 0.25f, "25.00" },
        { "MIX", "%", 0.0, 1.5, 0.5f, "0.75" }, // only a maximum of exactly 1 is a fraction
        { "MIX", "%", 0.0, 100.0, 0.5f, "50.00" },
        { "ATT.", "ms", 0.001, 53.0, 1.0f, "53.00" },
        { "X", "", 10.0, 5.0, 0.7f, "10.00" }, // an inverted range collapses onto its minimum
    };
    for (const auto& c : cases)
        EXPECT_EQ (CustomLookAndFeel::readoutText (c.name, c.suffix, c.start, c.end, c.position), c.text)
            << c.name << " " << c.suffix << " at " << c.position;
}

TEST (LookAndFeelText, FaderScaleIsLinearInGainFromMinus65To3dB)
{
    // fraction = 1 - (2^(D/20) - 2^-6.5) / (2^0.5 - 2^-6.5), worked out per mark
    const struct
    {
        float db, fraction;
    } marks[] = {
        { 10.0f, 0.0f },         { 5.0f, 0.1603564f },   { 2.5f, 0.2306969f },   { 0.0f, 0.2951995f },
        { -2.5f, 0.3543486f },   { -5.0f, 0.4085885f },  { -10.0f, 0.503937f },  { -20.0f, 0.6515368f },
        { -30.0f, 0.7559055f },  { -40.0f, 0.8297054f }, { -60.0f, 0.9187897f }, { -96.0f, 0.9822913f },
    };
    for (const auto& m : marks)
        EXPECT_NEAR (CustomLookAndFeel::faderScaleFraction (m.db), m.fraction, 2.0e-6f) << m.db;
}

TEST (LookAndFeelText, FaderReadoutShowsTheGainOfItsValue)
{
    // The fader's value v is the gain 2^(dB/20), so the readout is 20 log2 v: unity reads 0.00.
    const struct
    {
        const char* suffix;
        double value;
        const char* text;
    } cases[] = {
        { "dB", 1.0, "0.00" },
        { "dB", std::sqrt (2.0), "10.00" }, // top of the range
        { "dB", std::sqrt (2.0) / 2.0, "-10.00" },
        { "dB", 0.011048543, "-130.00" }, // bottom of the printed scale, 2^-6.5
        { "dB", 0.0, "-inf" },            // bottom of the range
        { "dB", -0.5, "-inf" },           // not nan
        { "", 0.5, "0.50" },
        { "db", 0.5, "0.50" }, // the unit test is exact
    };
    for (const auto& c : cases)
        EXPECT_EQ (CustomLookAndFeel::faderReadoutText (c.suffix, c.value), c.text) << c.value;
}

//==============================================================================
// A 400-pixel knob: scale radius r = 100, line width k = 5.24, body radius r2 = 100.

TEST_F (PaintFixture, MajorTicksSitSymmetricAboutTwelveWhateverTheAngles)
{
    setUpKnob (Slider::LinearHorizontal, "", "", 0.0, 1.0, 400); // a non-rotary style draws the scale only
    const float sweep = defaultEnd - defaultStart;

    for (const float start : { defaultStart, 1.0f * pi })
    {
        const auto image = paintKnob (0.5f, start, start + sweep);
        SCOPED_TRACE (start);
        EXPECT_TRUE (coloursNear (pixelAt (image, polar (200, 200, -0.5f * sweep, 129)), Colour (0xff6b8e23)));
        EXPECT_TRUE (coloursNear (pixelAt (image, polar (200, 200, 0.0f, 129)), Colour (0xffffa500)));
        EXPECT_TRUE (coloursNear (pixelAt (image, polar (200, 200, 0.5f * sweep, 129)), Colour (0xffdc143c)));
        // a minor tick next to the first major one, in the text colour
        EXPECT_TRUE (coloursNear (pixelAt (image, polar (200, 200, -0.5f * sweep + sweep / 50, 110)), navy));
    }

    // The arc follows the angles: 198 degrees lies on it only when it starts at 180.
    const auto onArc = polar (200, 200, 1.1f * pi, 100);
    EXPECT_TRUE (coloursNear (pixelAt (paintKnob (0.5f, 1.0f * pi, 1.0f * pi + sweep), onArc), navy));
    EXPECT_TRUE (coloursNear (pixelAt (paintKnob (0.5f), onArc), panel));
}

TEST_F (PaintFixture, EachKnobDesignPointsItsBodyAtTheValueAngle)
{
    const struct
    {
        Slider::SliderStyle style;
        float radius; // along the pointer, where each design's pointer is opaque thumb colour
    } designs[] = {
        { Slider::RotaryVerticalDrag, 70.0f },   // index line from radius 44 to 100
        { Slider::Rotary, 50.0f },               // line pointer from radius 8 to 100
        { Slider::RotaryHorizontalDrag, 80.0f }, // short pointer from radius 62 to 100
    };
    for (const auto& d : designs)
    {
        setUpKnob (d.style, "", "", 0.0, 1.0, 400);
        const float angle = defaultStart + 0.25f * (defaultEnd - defaultStart);
        const auto probe = polar (200, 200, angle, d.radius);
        SCOPED_TRACE (d.style);
        EXPECT_TRUE (coloursNear (pixelAt (paintKnob (0.25f), probe), lime));
        EXPECT_GT (colourDistance (pixelAt (paintKnob (0.75f), probe), lime), 60);
    }
}

TEST_F (PaintFixture, CompactKnobHasABlackRimAndAHalfBlackPointer)
{
    setUpKnob (Slider::RotaryHorizontalVerticalDrag, "", "", 0.0, 1.0, 400);
    const auto pointed = paintKnob (0.25f);
    const auto away = paintKnob (0.75f);

    // the rim: radius r2 = 100, r2/6 thick
    EXPECT_TRUE (coloursNear (pixelAt (pointed, polar (200, 200, 0.5f * pi, 100)), Colour (0xff000000)));

    // the translucent pointer halves whatever lies beneath it
    const auto probe = polar (200, 200, defaultStart + 0.25f * (defaultEnd - defaultStart), 45);
    const auto under = pixelAt (away, probe);
    const auto over = pixelAt (pointed, probe);
    const float keep = 1.0f - 128.0f / 255.0f;
    EXPECT_NEAR (over.getRed(), under.getRed() * keep, 3.0);
    EXPECT_NEAR (over.getGreen(), under.getGreen() * keep, 3.0);
    EXPECT_GT (under.getRed(), 60); // a pointer over black would prove nothing
}

TEST_F (PaintFixture, MasterFaderScaleChequersAndCap)
{
    // 120 x 420 component; JUCE insets the travel by the thumb radius 12: area (0, 12, 120, 396).
    // Cap 40 x 80; B = 4 + 80 + 4 * 0.618034 / cos 45 = 87.4961; top = 43.7481; L = 332.5039.
    slider.setSliderStyle (Slider::LinearVertical);
    slider.setName ("MASTER");
    slider.setTextValueSuffix ("dB");
    slider.setRange (0.0, std::sqrt (2.0), 0.0);
    slider.setSize (120, 420);
    slider.setColour (Slider::textBoxTextColourId, red);
    slider.setColour (Slider::trackColourId, blue);
    slider.setColour (Slider::thumbColourId, lime);
    slider.setColour (Slider::backgroundColourId, magenta);

    auto paintAt = [&] (float sliderPos)
    {
        juce::Image image (juce::Image::ARGB, 120, 420, true);
        juce::Graphics g (image);
        g.fillAll (panel);
        lnf.drawLinearSlider (g, 0, 12, 120, 396, sliderPos, 408.0f, 408.0f, Slider::LinearVertical, slider);
        return image;
    };

    // cap at frac = (219 - 30) / (408 - 30) = 0.5: centre y = top + L/2 = 209.9999
    const auto image = paintAt (219.0f);

    // 0 dB line at top + 0.2951995 L = 141.90, 3.3 pixels thick, between xl = 30 and xr = 90
    EXPECT_TRUE (coloursNear (image.getPixelAt (45, 141), red));

    // side chequers: cell round (0.1236517 L / 10) = 4 from position(+2.5) = 120.45;
    // row 1 fills the even cells, row 2 the odd ones
    EXPECT_TRUE (coloursNear (image.getPixelAt (32, 126), blue));
    EXPECT_GT (colourDistance (image.getPixelAt (36, 126), blue), 60);
    EXPECT_TRUE (coloursNear (image.getPixelAt (36, 130), blue));
    EXPECT_GT (colourDistance (image.getPixelAt (32, 130), blue), 60);

    // cap: upper body in the thumb colour (y 186 to 210), centre line in the track colour
    EXPECT_TRUE (coloursNear (image.getPixelAt (50, 198), lime));
    EXPECT_TRUE (coloursNear (image.getPixelAt (50, 209), blue));
    EXPECT_TRUE (coloursNear (image.getPixelAt (50, 210), blue));

    // at the bottom of the travel the cap has left the middle of the scale
    EXPECT_GT (colourDistance (paintAt (408.0f).getPixelAt (50, 198), lime), 60);
}

TEST_F (PaintFixture, FaderReadoutGetsAPlateWhereTheCapWouldShowThroughIt)
{
    // The editor's fader, 56 x 196: the readout's box is x 2 to 30, y 182 to 191, and at the
    // bottom of the travel the cap (x 18.7 to 37.3, y 155 to 192) reaches into it.
    slider.setSliderStyle (Slider::LinearVertical);
    slider.setName ("MASTER");
    slider.setTextValueSuffix ("dB");
    slider.setRange (0.0, std::sqrt (2.0), 0.0);
    slider.setSize (56, 196);
    slider.setColour (Slider::textBoxTextColourId, navy);
    slider.setColour (Slider::trackColourId, blue);
    slider.setColour (Slider::thumbColourId, lime);
    slider.setColour (Slider::backgroundColourId, magenta);

    auto paintAt = [&] (double value)
    {
        slider.setValue (value, juce::dontSendNotification);
        juce::Image image (juce::Image::ARGB, 56, 196, true);
        juce::Graphics g (image);
        g.fillAll (panel);
        slider.paintEntireComponent (g, true);
        return image;
    };

    // Where readout and cap meet, only the readout (blue) on the cap's own colour (lime) shows,
    // never the cap's gloss.
    auto onPlate = [] (Colour c)
    {
        return c.getRed() < 40 && std::abs (c.getGreen() + c.getBlue() - 255) < 40;
    };
    const auto bottom = paintAt (0.001);
    for (int y = 184; y <= 189; ++y)
        for (int x = 20; x <= 27; ++x)
            EXPECT_TRUE (onPlate (bottom.getPixelAt (x, y))) << x << "," << y << " "
                                                              << bottom.getPixelAt (x, y).toDisplayString (true);

    // At unity the cap is far away and the readout sits on the plain fader plate.
    const auto unity = paintAt (1.0);
    EXPECT_FALSE (onPlate (unity.getPixelAt (24, 186)));
}

TEST_F (PaintFixture, LampShowsTheTickColourOnlyWhenTicked)
{
    juce::ToggleButton button;
    button.setLookAndFeel (&lnf);
    button.setSize (28, 14);
    button.setColour (juce::ToggleButton::tickColourId, lime);
    button.setColour (juce::ToggleButton::tickDisabledColourId, magenta);

    for (const bool ticked : { true, false })
    {
        button.setToggleState (ticked, juce::dontSendNotification);
        juce::Image image (juce::Image::ARGB, 28, 14, true);
        {
            juce::Graphics g (image);
            g.fillAll (panel);
            lnf.drawToggleButton (g, button, false, false);
        }
        SCOPED_TRACE (ticked);
        EXPECT_TRUE (coloursNear (image.getPixelAt (13, 6), ticked ? lime : magenta, 10)); // lamp centre (14, 7)
        EXPECT_TRUE (coloursNear (image.getPixelAt (1, 7), Colour (0xff000000), 10)); // outline at x = 1.41
    }
    button.setLookAndFeel (nullptr);
}

TEST (LookAndFeelPaint, ScrewHeadIsCentredOnTheStripAxis)
{
    CustomLookAndFeel lnf;
    const float top = 10.0f;
    juce::Image image (juce::Image::ARGB, 112, 40, true);
    {
        juce::Graphics g (image);
        g.fillAll (panel);
        lnf.drawScrew (g, top);
    }

    int minX = 1000, maxX = -1, minY = 1000, maxY = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (colourDistance (image.getPixelAt (x, y), panel) > 8)
            {
                minX = std::min (minX, x);
                maxX = std::max (maxX, x);
                minY = std::min (minY, y);
                maxY = std::max (maxY, y);
            }

    // a head of diameter 9.26 at (56, top + 9.264), its shadow a fraction of a pixel down-right
    EXPECT_NEAR (0.5f * (float) (minX + maxX + 1), 56.0f, 1.0f);
    EXPECT_NEAR (0.5f * (float) (minY + maxY + 1), top + 9.2641983f, 1.0f);
    EXPECT_NEAR (maxX + 1 - minX, 10, 1);
    EXPECT_LT (image.getPixelAt (56, 19).getBrightness(), 0.6f); // the slot crosses the centre
}

TEST (LookAndFeelPaint, FieldCaptionPlateIsAsWideAsItsText)
{
    auto plateIsFilledAtTopCentre = [] (std::string text)
    {
        juce::Image image (juce::Image::ARGB, 40, 120, true);
        juce::Graphics g (image);
        g.fillAll (panel);
        juce::Rectangle<float> area (6.0f, 10.0f, 28.0f, 100.0f);
        Colour textColour (panel);
        CustomLookAndFeel::drawFieldchild (g, area, std::move (text), textColour, Colour (0xff000000));
        // plate 28 x 7 for "COMP" (font height min (11, 28 / 4)); sample its left edge, clear of the letters
        return colourDistance (image.getPixelAt (7, 12), Colour (0xff000000)) < 10;
    };
    EXPECT_TRUE (plateIsFilledAtTopCentre ("COMP"));
    EXPECT_FALSE (plateIsFilledAtTopCentre ("")); // empty caption: height 11, width 0
}

TEST_F (PaintFixture, DegenerateSizesDrawNothing)
{
    setUpKnob (Slider::RotaryVerticalDrag, "G", "dB", 0.1, 10.0, 0);
    juce::Image image (juce::Image::ARGB, 8, 8, true);
    {
        juce::Graphics g (image);
        g.fillAll (panel);
        lnf.drawRotarySlider (g, 0, 0, 0, 0, 0.5f, defaultStart, defaultEnd, slider);
        lnf.drawLinearSlider (g, 0, 0, 0, 0, 0.0f, 0.0f, 0.0f, Slider::LinearVertical, slider);
        lnf.drawTickBox (g, slider, 0.0f, 0.0f, 2.0f, 2.0f, true, true, false, false); // smaller than its outline
        juce::Rectangle<float> none;
        Colour c (0xff000000);
        CustomLookAndFeel::drawSiggle (g, none, c);
    }
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ (image.getPixelAt (x, y).getARGB(), panel.getARGB()) << x << "," << y;
}

TEST_F (PaintFixture, GrazingLightKeepsCastShadowsFinite)
{
    // A light almost level with the panel makes every cast millions of pixels long; the painters
    // must still finish in a bounded number of copies.
    lnf.getShadingParams().lightElevation = 1.0e-6f;
    lnf.getShadingParams().lightAngle = 0.5f * pi; // cos = 0 in the displacement divisions

    setUpKnob (Slider::RotaryVerticalDrag, "G", "dB", 0.1, 10.0, 200);
    const auto knob = paintKnob (0.5f);
    EXPECT_TRUE (coloursNear (pixelAt (knob, polar (100, 100, 0.0f, 64.5f)), Colour (0xffffa500)));

    juce::Image image (juce::Image::ARGB, 56, 196, true);
    juce::Graphics g (image);
    slider.setSliderStyle (Slider::LinearVertical);
    slider.setSize (56, 196);
    lnf.drawLinearSlider (g, 0, 12, 56, 172, 100.0f, 184.0f, 184.0f, Slider::LinearVertical, slider);
    lnf.drawTickBox (g, slider, 0.0f, 0.0f, 28.0f, 14.0f, false, true, false, false);
    lnf.drawScrew (g, 0.0f);
    SUCCEED();
}
} // namespace
