/*
 * Exercises the VU meter's needle, face and wrapper through their public members: the angle law
 * that needle and printed marks share, readout text, the overload lamp, peak hold, the running
 * average, colours by style, and how the wrapper's timer pulls level and peak from two source
 * callbacks. Most needle state is driven by painting into an off-screen image with paintOnce,
 * because the expectations show the latch, hold and average changing on paint. The needle's own
 * timerCallback is what moves displayLevel. The face test records glyph outlines with InkRecorder
 * to check that rotated scale labels never overlap.
 */
#include <gtest/gtest.h>

#include "meter/VuMeter.h"
#include "TextInk.h"

#include <cmath>
#include <limits>
#include <map>

using selkra::Needle;
using selkra::vu_meter;
using selkra::VuMeterBg;

namespace
{
// NaN and infinity probe the guards: the tests expect NaN to read as silence and infinity to pin
// the needle, but to count as silence in the running average.
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

// 0 VU is -14 dBFS, and the swing ends 4 dB above it.
constexpr float zeroVu = 0.1995262f;
// zeroVu is 10^(-14/20) ≈ 0.1995 and plusFourVu is 10^(-10/20) ≈ 0.3162, exactly 4 dB louder.
constexpr float plusFourVu = 0.3162278f;

// -45 + 90 * 10^(-4/20): where 0 VU sits on the 90 degree swing.
constexpr double zeroVuDegrees = -45.0 + 90.0 * 0.6309573;

// needleAngle returns radians, while the marks' law and every expected value are in degrees, so
// tolerances stay in degrees.
double toDegrees (float radians)
{
    return radians * 180.0 / juce::MathConstants<double>::pi;
}

/** Runs one needle paint into an off-screen image, the way the host's repaint would. */
juce::Image paintOnce (juce::Component& layer)
{
    // Both sides are clamped to at least 1 so that the 0x0 meter in tinySizesPaintSafely still
    // gets an image to draw into.
    juce::Image image (juce::Image::ARGB, std::max (layer.getWidth(), 1), std::max (layer.getHeight(), 1),
                       true);
    juce::Graphics g (image);
    // paint is called directly, with no window or repaint, so its side effects (latch, hold,
    // average) are visible as soon as this returns.
    layer.paint (g);
    return image;
}

juce::MouseEvent clickOn (juce::Component& component)
{
    const auto now = juce::Time::getCurrentTime();
    // A synthetic single click at (10,10), with the component as both event and origin component.
    // It is only handed to mouseDown directly; nothing is dispatched through the desktop.
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {10.0f, 10.0f}, {},
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &component,
                             &component, now, {10.0f, 10.0f}, now, 1, false);
}

struct NeedleFixture : ::testing::Test
{
    NeedleFixture()
    {
        needle.setSize (112, 56);
        // The same -14 dBFS reference that the wrapper sets by default, as
        // timerFeedsTheNeedleFromTheSources checks.
        needle.referenceDb = -14.0f;
    }

    void paintWith (float level, float peak)
    {
        needle.level = level;
        needle.peak = peak;
        paintOnce (needle);
    }

    Needle needle;
};
} // namespace

TEST (VuAngleLaw, needleFollowsAmplitudeLinearly)
{
    struct Case
    {
        float level, referenceDb;
        double degrees;
    };
    // The angle is linear in amplitude: -45 + 90 * 0.6309573 * level / 10^(ref/20). For example,
    // 0.1 at -14 dBFS gives 0.1 / 0.1995 = 0.501, then -45 + 56.79 * 0.501 ≈ -16.5 degrees. The
    // -12 case uses 10^(-12/20) = 0.2512, so it lands on the 0 mark again.
    const Case cases[] = {
        {zeroVu, -14.0f, zeroVuDegrees},  // the reference sits on the 0 mark
        {-zeroVu, -14.0f, zeroVuDegrees}, // sign of the amplitude is ignored
        {plusFourVu, -14.0f, 45.0},       // +4 VU reaches the end stop
        {1.0f, -14.0f, 45.0},             // and anything louder stays pinned there
        {infinity, -14.0f, 45.0},
        {0.0f, -14.0f, -45.0},               // silence rests at the left stop
        {notANumber, -14.0f, -45.0},         // a NaN shows no deflection
        {0.2511886f, -12.0f, zeroVuDegrees}, // the law moves with the reference
        {0.1f, -14.0f, -45.0 + 90.0 * 0.6309573 * 0.1 / 0.1995262},
    };
    for (const auto& c : cases)
        EXPECT_NEAR (toDegrees (Needle::needleAngle (c.level, c.referenceDb)), c.degrees, 0.01)
            << "level " << c.level << " at " << c.referenceDb << " dBFS";
}

TEST (VuAngleLaw, printedMarksShareTheNeedlesLaw)
{
    struct Case
    {
        int dbVu;
        double degrees;
    };
    // A mark at v dB VU sits where amplitude 10^(v/20) of the reference would put the needle: -10
    // gives the factor 0.3162. For -130 the deflection is about 0.00002 degrees, within 0.001 of
    // the left stop.
    const Case cases[] = {
        {4, 45.0},
        {0, zeroVuDegrees},
        {-10, -45.0 + 90.0 * 0.6309573 * 0.3162278},
        {-20, -45.0 + 90.0 * 0.6309573 * 0.1},
        {-130, -45.0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR (VuMeterBg::markAngleDegrees (c.dbVu), c.degrees, 0.001) << c.dbVu << " VU";

    // Each table entry is turned back into an amplitude at -14 dBFS and fed to the needle's law,
    // so the face and the needle cannot drift apart.
    for (const auto v : VuMeterBg::markTable)
        EXPECT_NEAR (VuMeterBg::markAngleDegrees (v),
                     toDegrees (Needle::needleAngle (zeroVu * std::pow (10.0f, (float)v / 20.0f), -14.0f)),
                     0.01)
            << "mark " << v << " and the needle at that level disagree";
}

TEST (VuAngleLaw, paintedNeedleLiesOnTheLawsAngle)
{
    Needle needle;
    needle.setSize (448, 224);
    needle.referenceDb = -14.0f;
    // Style 3 draws a crimson needle (0xffdc143c, as NeedleColour checks), which is what the red >
    // 180, green < 60 probe looks for.
    needle.meterStyle = 3;

    // With W = 448 and H = 224: m = 20.16, R = 203.84 and L ≈ 173.15, so the probe below sits
    // about 103.9 px from the bottom-centre pivot.
    const auto W = 448.0f, H = 224.0f, m = 0.09f * H, R = (W - 2.0f * m) / 2.0f;
    const auto L = 0.8f * R + (H - R) / 2.0f;

    for (const auto degrees : {zeroVuDegrees, 45.0})
    {
        // 2.0 lies far past +4 VU, so the needle pins at 45 degrees. The needle's timer runs first
        // because only it copies level into displayLevel.
        needle.level = degrees > 40.0 ? 2.0f : zeroVu;
        needle.timerCallback();
        const auto image = paintOnce (needle);

        const auto onNeedle = [&] (double angleDegrees)
        {
            const auto a = juce::degreesToRadians (angleDegrees);
            const auto r = 0.6 * L;
            // Angles are measured clockwise from vertical about the bottom centre: at 45 degrees
            // the probe is near (297, 151).
            const auto pixel = image.getPixelAt ((int)std::lround (W / 2.0 + r * std::sin (a)),
                                                 (int)std::lround (H - r * std::cos (a)));
            return pixel.getRed() > 180 && pixel.getGreen() < 60 && pixel.getAlpha() > 200;
        };
        EXPECT_TRUE (onNeedle (degrees)) << degrees;
        // The mirrored angle must not be red, which rules out a needle drawn with the wrong sign;
        // 0 VU is about +11.8 degrees against -11.8 for its mirror.
        EXPECT_FALSE (onNeedle (-degrees)) << "mirror of " << degrees;
    }
}

TEST (NeedleDecimal, switchesPrecisionWithMagnitude)
{
    struct Case
    {
        double x;
        const char* text;
    };
    // Two decimals below 100, one up to 999.9, then whole thousands with "k" (12345 gives "12k").
    // Rounding keeps 99.994 at "99.99".
    const Case cases[] = {
        {0.0, "0.00"},     {-6.0206, "-6.02"}, {-14.004, "-14.00"}, {99.994, "99.99"},   {100.0, "100.0"},
        {999.94, "999.9"}, {1000.0, "1k"},     {12345.0, "12k"},    {-infinity, "-inf"}, {infinity, "inf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ (Needle::decimal (c.x, 7), c.text) << c.x;
}

TEST_F (NeedleFixture, overloadLatchesAtFullScaleAndClearsOnClick)
{
    // The lamp latches at a peak of exactly 1.0; 0.999 is not enough.
    paintWith (0.1f, 0.999f);
    EXPECT_FALSE (needle.overloadLatch);

    paintWith (0.1f, 1.0f);
    EXPECT_TRUE (needle.overloadLatch);

    paintWith (0.1f, 0.2f);
    EXPECT_TRUE (needle.overloadLatch) << "the lamp stays on after the peak falls";

    // One wrapper tick copies the level of 0.1 and the peak of 1.1 into the needle, and the paint
    // then latches the lamp and raises peakHold above 1.
    vu_meter meter ([] { return 0.1f; }, [] { return 1.1f; });
    meter.setSize (112, 56);
    meter.timerCallback();
    paintOnce (meter.needle);
    ASSERT_TRUE (meter.needle.overloadLatch);
    ASSERT_GT (meter.needle.peakHold, 1.0f);

    // A click clears both the latch and the hold, and a hold of 0 reads as "-inf".
    meter.mouseDown (clickOn (meter.needle));
    EXPECT_FALSE (meter.needle.overloadLatch);
    EXPECT_EQ (meter.needle.peakHold, 0.0f);
    EXPECT_EQ (meter.needle.peakHoldText(), "-inf");
}

TEST (NeedleLamp, colourBandsAboveFullScale)
{
    const auto green = juce::Colours::green.withBrightness (2.0f);
    // withBrightness(2.0) clamps to pure 0xff00ff00, which the green cases below depend on.
    EXPECT_EQ (green, juce::Colour (0xff00ff00));

    struct Case
    {
        float peak;
        juce::Colour colour;
    };
    // Above 1.0 and up to +1 dB (1.122) the lamp is green, up to +2 dB (1.259) it is orange, and
    // higher it is red. 1.15 is about +1.21 dB and 1.3 about +2.28 dB. Exactly 1.0, peaks below it
    // and NaN all show red.
    const Case cases[] = {
        {1.0f, juce::Colours::red}, // exactly full scale latches but is not in the green band
        {1.0001f, green},
        {1.1220185f, green}, // +1 dB
        {1.15f, juce::Colours::orange},
        {1.2589254f, juce::Colours::orange}, // +2 dB
        {1.3f, juce::Colours::red},
        {0.5f, juce::Colours::red}, // latched earlier, peak has fallen since
        {notANumber, juce::Colours::red},
    };
    for (const auto& c : cases)
        EXPECT_EQ (Needle::lampColour (c.peak), c.colour) << c.peak;
}

TEST_F (NeedleFixture, peakHoldOnlyRises)
{
    // The hold keeps the maximum seen; NaN and -130 neither lower it nor replace it.
    const float peaks[] = {0.5f, 0.25f, 0.7f, 0.1f, notANumber, -130.0f};
    const float holds[] = {0.5f, 0.5f, 0.7f, 0.7f, 0.7f, 0.7f};
    for (size_t i = 0; i < std::size (peaks); ++i)
    {
        paintWith (0.0f, peaks[i]);
        EXPECT_EQ (needle.peakHold, holds[i]) << "after peak " << peaks[i];
    }
    // 20 log10 0.7 = -3.098, printed to two decimals.
    EXPECT_EQ (needle.peakHoldText(), "-3.10"); // 20 log10 0.7
}

TEST_F (NeedleFixture, runningAverageMovesOneHundredEightiethPerPaint)
{
    paintWith (1.0f, 0.0f);
    // Each paint moves the average 1/180 of the way toward the level: from 0 with level 1 it
    // becomes 1/180 ≈ 0.00556.
    EXPECT_NEAR (needle.averageLevel, 1.0 / 180.0, 1.0e-6);

    for (int i = 1; i < 180; ++i)
        paintWith (1.0f, 0.0f);
    // After 180 paints: 1 - (179/180)^180 ≈ 1 - e^-1 ≈ 0.633.
    EXPECT_NEAR (needle.averageLevel, 1.0 - std::pow (179.0 / 180.0, 180.0), 1.0e-4);

    // NaN and infinite levels count as silence: the average decays instead of sticking.
    for (const auto level : {notANumber, infinity})
    {
        const auto before = needle.averageLevel;
        paintWith (level, 0.0f);
        // A non-finite level is treated as 0, so one paint scales the average by 179/180.
        EXPECT_NEAR (needle.averageLevel, before * 179.0 / 180.0, 1.0e-5) << level;
    }

    needle.averageLevel = 0.1f;
    // At an average of 0.1 with a level of 0.1 the average holds still, and 20 log10 0.1 = -20 is
    // shown.
    paintWith (0.1f, 0.0f);
    EXPECT_EQ (needle.averageText(), "-20.00");
}

TEST (NeedleColour, followsStyleAndLevelOutsideTheKnownStyles)
{
    Needle needle;
    struct Case
    {
        int style;
        juce::Colour colour;
    };
    const Case known[] = {
        {0, juce::Colour (0xffc0c0c0)}, {1, juce::Colour (0xffffff00)}, {2, juce::Colour (0xffffff00)},
        {3, juce::Colour (0xffdc143c)}, {4, juce::Colour (0xff000000)}, {5, juce::Colour (0xff20b2aa)},
    };
    for (const auto& c : known)
    {
        needle.meterStyle = c.style;
        EXPECT_EQ (needle.needleColour(), c.colour) << "style " << c.style;
    }

    // Unknown styles: full red turned to the hue 0.3162278 - level.
    struct LevelCase
    {
        float level;
        juce::Colour colour;
    };
    // Hue is 0.3162278 - level, wrapped into [0, 1): level 0.5 gives -0.1838, that is 0.8162,
    // while level 0.3162278 gives hue 0 (pure red). NaN behaves like level 0.
    const LevelCase levels[] = {
        {0.0f, juce::Colour::fromHSV (0.3162278f, 1.0f, 1.0f, 1.0f)},
        {notANumber, juce::Colour::fromHSV (0.3162278f, 1.0f, 1.0f, 1.0f)},
        {0.3162278f, juce::Colour (0xffff0000)},
        {0.5f, juce::Colour::fromHSV (1.0f - 0.1837722f, 1.0f, 1.0f, 1.0f)},
    };
    // Every one of these out-of-range styles, negative or large, takes the level-driven hue.
    for (const auto style : {6, 7, -1, 1000})
        for (const auto& c : levels)
        {
            needle.meterStyle = style;
            needle.level = c.level;
            EXPECT_EQ (needle.needleColour(), c.colour) << "style " << style << ", level " << c.level;
        }
}

TEST (FacePalette, stylesAndTheWhiteFaceForUnknownOnes)
{
    namespace C = juce::Colours;
    struct Case
    {
        int style;
        VuMeterBg::Palette palette;
    };
    // Styles 7 and -1 share style 4's white face.
    const Case cases[] = {
        {0, {C::black, C::darkgrey, C::silver, C::black}},
        {1, {C::orange, C::crimson, C::black, C::orange}},
        {2, {C::burlywood, C::orangered, C::black, C::burlywood}},
        {3, {C::khaki, C::orange, C::black, C::khaki}},
        {4, {C::white, C::lightgrey, C::black, C::whitesmoke}},
        {5, {C::lightcyan, C::lightskyblue, C::black, C::lightcyan}},
        {7, {C::white, C::lightgrey, C::black, C::whitesmoke}},
        {-1, {C::white, C::lightgrey, C::black, C::whitesmoke}},
    };
    for (const auto& c : cases)
    {
        const auto p = VuMeterBg::paletteFor (c.style);
        EXPECT_EQ (p.centre, c.palette.centre) << c.style;
        EXPECT_EQ (p.outer, c.palette.outer) << c.style;
        EXPECT_EQ (p.primary, c.palette.primary) << c.style;
        EXPECT_EQ (p.secondary, c.palette.secondary) << c.style;
    }
}

TEST (VuMeter, bothReadoutsShowMinusInfinityWithoutSignal)
{
    // The processor starts with a level of 0 and a peak of -130.
    for (const auto startPeak : {-130.0f, 0.0f})
    {
        // Both starting peaks, -130 and 0, must read "-inf" after three frames of both timers and
        // a paint, without latching.
        vu_meter meter ([] { return 0.0f; }, [startPeak] { return startPeak; });
        meter.setSize (112, 56);
        for (int frame = 0; frame < 3; ++frame)
        {
            meter.timerCallback();
            meter.needle.timerCallback();
            paintOnce (meter.needle);
        }
        EXPECT_EQ (meter.needle.averageText(), "-inf");
        EXPECT_EQ (meter.needle.peakHoldText(), "-inf");
        EXPECT_FALSE (meter.needle.overloadLatch);
    }
}

TEST (VuMeter, timerFeedsTheNeedleFromTheSources)
{
    float level = 0.25f, peak = 0.5f;
    vu_meter meter ([&] { return level; }, [&] { return peak; });
    meter.setSize (112, 56);

    // The wrapper names its children, keeps the needle on top of the face, and makes both fill the
    // meter.
    EXPECT_EQ (meter.getComponentID(), "vuMeter");
    EXPECT_EQ (meter.needle.getComponentID(), "Needle");
    EXPECT_TRUE (meter.needle.isAlwaysOnTop());
    EXPECT_EQ (meter.needle.getBounds(), meter.getLocalBounds());
    EXPECT_EQ (meter.face.getBounds(), meter.getLocalBounds());
    EXPECT_EQ (meter.needle.referenceDb, -14.0f) << "the reference must be set before the first paint";

    // A wrapper tick copies the reference as well as level and peak, but displayLevel stays at 0
    // until the needle's own timer runs.
    meter.referenceDb = -18.0f;
    meter.timerCallback();
    EXPECT_EQ (meter.needle.level, 0.25f);
    EXPECT_EQ (meter.needle.peak, 0.5f);
    EXPECT_EQ (meter.needle.referenceDb, -18.0f);
    EXPECT_EQ (meter.needle.displayLevel.load(), 0.0f) << "only the needle's own timer moves the needle";

    meter.needle.timerCallback();
    EXPECT_EQ (meter.needle.displayLevel.load(), 0.25f);

    // setMeterStyle forwards one style to both the needle and the face.
    meter.setMeterStyle (5);
    EXPECT_EQ (meter.needle.meterStyle, 5);
    EXPECT_EQ (meter.face.meterStyle, 5);
}

TEST (VuMeter, emptySourceIsSkippedInsteadOfThrowing)
{
    // Empty std::function sources are skipped, so the needle keeps the level, peak and reference
    // it already had.
    vu_meter meter ({}, {});
    meter.needle.level = 0.3f;
    meter.needle.peak = 0.4f;
    EXPECT_NO_THROW (meter.timerCallback());
    EXPECT_EQ (meter.needle.level, 0.3f);
    EXPECT_EQ (meter.needle.peak, 0.4f);
    EXPECT_EQ (meter.needle.referenceDb, -14.0f);

    // One empty source does not stop the other from being read.
    vu_meter levelOnly ([] { return 0.2f; }, {});
    EXPECT_NO_THROW (levelOnly.timerCallback());
    EXPECT_EQ (levelOnly.needle.level, 0.2f);
}

TEST (VuMeter, tinySizesPaintSafely)
{
    // 0x0, a narrow 8x56 and a 1-pixel-high meter; a peak of 2.0 also drives the overload paths
    // while painting.
    for (const auto& size : {juce::Point<int> (0, 0), juce::Point<int> (8, 56), juce::Point<int> (112, 1)})
    {
        vu_meter meter ([] { return 0.5f; }, [] { return 2.0f; });
        meter.setSize (size.x, size.y);
        meter.timerCallback();
        meter.needle.timerCallback();
        EXPECT_NO_THROW (paintOnce (meter.face));
        EXPECT_NO_THROW (paintOnce (meter.needle));
    }
}

TEST (FaceNumbers, noTwoScaleNumbersShareInkAndTheMainOnesStay)
{
    // The face's scale labels are the only text drawn in a rotated frame; glyphs sharing a
    // rotation belong to one label.
    const struct
    {
        int width, height;
    } sizes[] = {{112, 56}, {448, 224}, {60, 30}};
    for (const auto& size : sizes)
    {
        VuMeterBg face;
        face.setSize (size.width, size.height);
        juce::Image image (juce::Image::ARGB, size.width, size.height, true);
        // InkRecorder keeps every glyph drawn even where the clip hides it, so a cut label still
        // counts.
        InkRecorder ink (image);
        {
            juce::Graphics g (ink);
            face.paint (g);
        }

        // Only mat00 and mat01 form the key, so glyphs of one label at different offsets fall into
        // the same group.
        std::map<std::pair<float, float>, std::vector<const InkGlyph*>> labels;
        for (const auto& glyph : ink.glyphs)
            if (glyph.isRotated())
                labels[{glyph.transform.mat00, glyph.transform.mat01}].push_back (&glyph);

        const auto where = juce::String (size.width) + "x" + juce::String (size.height);
        // Every glyph of one label is compared with every glyph of each other label; glyphs within
        // a label may touch.
        for (auto a = labels.begin(); a != labels.end(); ++a)
            for (auto b = std::next (a); b != labels.end(); ++b)
                for (const auto* ga : a->second)
                    for (const auto* gb : b->second)
                        EXPECT_FALSE (inksMeet (ga->outline, gb->outline)) << where;

        // Both end signs, the 0 mark and most numbers remain; the numbered marks are what is drawn.
        const auto numbered = VuMeterBg::numberedMarks (size.width, size.height);
        // The labels found must match the marks numberedMarks reports as numbered, and at least 9
        // must survive even at 60x30.
        const auto count = std::count (numbered.begin(), numbered.end(), true);
        EXPECT_EQ ((size_t)count, labels.size()) << where;
        EXPECT_GE (count, 9) << where;
        for (const auto v : {4, 0, -130})
        {
            // +4, 0 and -130 are looked up in markTable, and each must be numbered at every size.
            const auto index = std::find (VuMeterBg::markTable.begin(), VuMeterBg::markTable.end(), v) -
                               VuMeterBg::markTable.begin();
            EXPECT_TRUE (numbered[(size_t)index]) << where << " mark " << v;
        }
    }
}
