// The look-and-feel gallery: every knob design at several sizes and positions, the master
// fader along its travel, switches and the panel primitives, each written at 1x and 4x.
#include "Galleries.h"

#include "CustomLookAndFeel.h"

#include <functional>
#include <vector>

namespace
{
using juce::Colour;
namespace Colours = juce::Colours;
using juce::Slider;

/** A plain panel that paints a background and, optionally, some direct drawing on top. */
struct Canvas : juce::Component
{
    // A component paints itself before its children, so the background and painter lie under the
    // controls added to the canvas.
    Colour background { Colours::whitesmoke };
    std::function<void (juce::Graphics&)> painter;

    void paint (juce::Graphics& g) override
    {
        g.fillAll (background);
        if (painter)
            painter (g);
    }
};

struct KnobSpec
{
    // Stored as raw UTF-8 bytes; addSlider turns them into a String with fromUTF8.
    const char* name; // UTF-8
    const char* suffix;
    double start, end;
    Colour thumb, fill, outline;
};

class Gallery
{
public:
    // One look-and-feel is shared by every panel, and owned holds the controls added since the
    // last clear(). Each render helper clears owned once it has written its canvas.
    explicit Gallery (const juce::File& folderToUse) : folder (folderToUse) {}

    Slider& addSlider (Canvas& canvas, Slider::SliderStyle style, const KnobSpec& spec, double position,
                       juce::Rectangle<int> bounds)
    {
        // The slider lives in owned, not in the canvas, so it survives this call and is deleted on
        // owned.clear(); the canvas only shows it.
        auto* s = new Slider();
        owned.add (s);
        s->setSliderStyle (style);
        s->setTextBoxStyle (Slider::NoTextBox, true, 112, 22);
        // An interval of 0 makes the range continuous, so the position below is used exactly.
        s->setRange (spec.start, spec.end, 0.0);
        s->setName (juce::String::fromUTF8 (spec.name));
        s->setTextValueSuffix (spec.suffix);
        s->setColour (Slider::thumbColourId, spec.thumb);
        s->setColour (Slider::rotarySliderFillColourId, spec.fill);
        s->setColour (Slider::rotarySliderOutlineColourId, spec.outline);
        s->setColour (Slider::backgroundColourId, Colours::black);
        s->setColour (Slider::trackColourId, Colours::black);
        s->setColour (Slider::textBoxTextColourId, Colours::black);
        // The position is a fraction of the range: HF at 0.25 gives 2000 + 0.25 × 18000 = 6500 Hz.
        // dontSendNotification fits because no listener is attached.
        s->setValue (spec.start + position * (spec.end - spec.start), juce::dontSendNotification);
        s->setBounds (bounds);
        canvas.addAndMakeVisible (s);
        return *s;
    }

    int write (Canvas& canvas, const juce::String& stem)
    {
        // Child controls without their own look-and-feel draw with the canvas's one. It is set
        // only while writing and is cleared before the canvas can outlive this call.
        canvas.setLookAndFeel (&lookAndFeel);
        int written = 0;
        written += writeSnapshot (canvas, folder.getChildFile (stem + ".png"), 1.0f) ? 1 : 0;
        written += writeSnapshot (canvas, folder.getChildFile (stem + "-x4.png"), 4.0f) ? 1 : 0;
        canvas.setLookAndFeel (nullptr);
        // Gives the number of files written, from 0 to 2.
        return written;
    }

    // Declared before owned, so owned is destroyed first: the controls go before the look-and-feel
    // they were drawn with.
    selkra::CustomLookAndFeel lookAndFeel;
    juce::OwnedArray<juce::Component> owned;

private:
    juce::File folder;
};

// Five stops across each range, used by renderKnobDesign for each row.
constexpr double positions[] = { 0.0, 0.25, 0.5, 0.75, 1.0 };
// One row of knobs per size, smallest at the top.
constexpr int knobSizes[] = { 28, 56, 112 };

int renderKnobDesign (Gallery& gallery, Slider::SliderStyle style, const KnobSpec& spec, const juce::String& stem)
{
    Canvas canvas;
    int y = 4;
    for (const int size : knobSizes)
    {
        // Each row is size + 8 pixels tall, and the knobs sit in 120-pixel columns. For size 56
        // the cell is 64, the offset is (120 − 64) / 2 = 28, and the third knob starts at 4 + 240
        // + 28 = 272.
        const int cell = size + 8;
        for (size_t i = 0; i < std::size (positions); ++i)
            gallery.addSlider (canvas, style, spec, positions[i], { 4 + (int) i * 120 + (120 - cell) / 2, y, size, size });
        y += size + 8;
    }
    // The rows add up to y = 4 + 36 + 64 + 120 = 224, so the canvas is 604 × 224.
    canvas.setSize (4 + 5 * 120, y);
    const int written = gallery.write (canvas, stem);
    // Deletes the fifteen knobs before the next design reuses the gallery.
    gallery.owned.clear();
    return written;
}

/** One big knob of each design, for a close look at the bodies (written at 4x). */
int renderKnobDetail (Gallery& gallery, const juce::File& folder)
{
    // The same four designs that renderLookAndFeelGallery passes to renderKnobDesign, each at 112
    // pixels and 30% of its range.
    const struct
    {
        Slider::SliderStyle style;
        KnobSpec spec;
    } designs[] = {
        { Slider::RotaryHorizontalVerticalDrag, { "THRE.", "dB", 3.1622776e-7, 10, Colours::black, Colours::whitesmoke, Colours::black } },
        { Slider::RotaryVerticalDrag, { "G", "dB", 0.1, 10, Colours::snow, Colours::dodgerblue, Colours::dodgerblue } },
        { Slider::Rotary, { "HF", "Hz", 2000, 20000, Colours::whitesmoke, Colours::gold, Colours::gold } },
        { Slider::RotaryHorizontalDrag, { "Q", "", 0, 1, Colours::whitesmoke, Colours::orangered, Colours::orangered } },
    };
    Canvas canvas;
    for (int i = 0; i < 4; ++i)
        gallery.addSlider (canvas, designs[i].style, designs[i].spec, 0.3, { (i % 2) * 120 + 4, (i / 2) * 120 + 4, 112, 112 });
    canvas.setSize (240, 240);
    // Writes the 4x file alone, without gallery.write, so the look-and-feel is set and cleared
    // here directly.
    canvas.setLookAndFeel (&gallery.lookAndFeel);
    const int written = writeSnapshot (canvas, folder.getChildFile ("lnf-knob-detail-x4.png"), 4.0f) ? 1 : 0;
    canvas.setLookAndFeel (nullptr);
    gallery.owned.clear();
    return written;
}

/** The editor's 31 visible knobs with their own names, units, ranges and colours. */
int renderEditorKnobs (Gallery& gallery)
{
    const auto snow = Colours::snow, smoke = Colours::whitesmoke, black = Colours::black;
    // Twenty large knobs fill two rows of ten, each 56 pixels square.
    const KnobSpec big[] = {
        { "F", "Hz", 20, 200, snow, Colours::indigo, Colours::indigo },
        { "PHASE", "deg", -360, 360, smoke, black, black },
        { "MIX", "%", 0, 100, smoke, black, black },
        { "Q", "", 0, 1, smoke, Colours::indigo, Colours::indigo },
        { "INPUT", "dB", 0.1, 10, smoke, black, black },
        { "Q", "", 0, 1, snow, Colours::dodgerblue, Colours::dodgerblue },
        { "LF", "Hz", 20, 200, snow, Colours::dodgerblue, Colours::dodgerblue },
        { "G", "dB", 0.1, 10, snow, Colours::dodgerblue, Colours::dodgerblue },
        { "Q", "", 0, 1, snow, Colours::teal, Colours::teal },
        { "LMF", "Hz", 100, 1000, snow, Colours::teal, Colours::teal },
        { "G", "dB", 0.1, 10, snow, Colours::teal, Colours::teal },
        { "Q", "", 0, 1, smoke, Colours::olivedrab, Colours::olivedrab },
        { "HMF", "Hz", 1000, 10000, smoke, Colours::olivedrab, Colours::olivedrab },
        { "G", "dB", 0.1, 10, smoke, Colours::olivedrab, Colours::olivedrab },
        { "Q", "", 0, 1, smoke, Colours::gold, Colours::gold },
        { "HF", "Hz", 2000, 20000, smoke, Colours::gold, Colours::gold },
        { "G", "dB", 0.1, 10, smoke, Colours::gold, Colours::gold },
        { "F", "Hz", 200, 20000, smoke, Colours::orangered, Colours::orangered },
        { "Q", "", 0, 1, smoke, Colours::orangered, Colours::orangered },
        { "BALANCE", "%", 0, 100, black, smoke, smoke },
    };
    // Eleven small knobs fill one row of 28-pixel knobs under the large ones.
    const KnobSpec small[] = {
        { "SECTOR", "", 40, 60, smoke, Colours::purple, Colours::purple },
        { "MIX", "%", 0, 1, black, smoke, black },
        { "THRE.", "dB", 3.1622776e-7, 10, black, smoke, black },
        { "RAT.", "x", 1, 100, black, smoke, black },
        { "ATT.", "ms", 0.001, 53, black, smoke, black },
        { "REL.", "ms", 0.001, 500, black, smoke, black },
        { "THRE.", "dB", 3.1622776e-7, 1, black, smoke, black },
        { "ATT.", "ms", 0.03, 53, black, smoke, black },
        { "HOLD", "ms", 0.03, 500, black, smoke, black },
        { "REL.", "ms", 0.03, 500, black, smoke, black },
        { "RAN.", "dB", 3.1622776e-7, 10, black, smoke, black },
    };

    Canvas canvas;
    int i = 0;
    for (const auto& spec : big)
    {
        // Positions cycle through 0, 0.25, 0.5, 0.75 and 1 by i % 5, so the sixth knob (i = 5)
        // starts again at 0.
        const double position = (double) (i % 5) / 4.0;
        // i % 10 gives the column and i / 10 the row: i = 12 lands at (112, 56).
        gallery.addSlider (canvas, Slider::RotaryVerticalDrag, spec, position, { (i % 10) * 56, (i / 10) * 56, 56, 56 });
        ++i;
    }
    i = 0;
    for (const auto& spec : small)
    {
        const double position = (double) (i % 5) / 4.0;
        // The small row starts at y = 120 and steps 42 pixels from x = 14, so the last knob (i =
        // 10) ends at 434 + 28 = 462.
        gallery.addSlider (canvas, Slider::RotaryHorizontalVerticalDrag, spec, position,
                           { 14 + i * 42, 2 * 56 + 8, 28, 28 });
        ++i;
    }
    // The canvas is 560 × 156, enough for the small row's bottom edge at 148.
    canvas.setSize (10 * 56, 2 * 56 + 44);
    const int written = gallery.write (canvas, "lnf-knobs-editor");
    gallery.owned.clear();
    return written;
}

/** The master fader along its travel, in the constructor's colours and in the style-0 theme. */
int renderFader (Gallery& gallery)
{
    // Each gain is divided by the range's end to give a fraction of the travel: 0 sits at the
    // bottom, master.end at the top, and 0.5 at about 0.354.
    constexpr double gains[] = { 0.0, 0.0110485, 0.1, 0.5, 1.0, 1.4142135 };
    const KnobSpec master { "MASTER", "dB", 0.0, 1.4142135, Colours::grey, Colours::black, Colours::whitesmoke };

    Canvas canvas;
    for (size_t i = 0; i < std::size (gains); ++i)
    {
        // The upper row starts at y = 4 and the lower row at y = 208, in 64-pixel columns of 56 ×
        // 196 faders.
        auto& light = gallery.addSlider (canvas, Slider::LinearVertical, master, gains[i] / master.end,
                                         { 4 + (int) i * 64, 4, 56, 196 });
        light.setColour (Slider::backgroundColourId, Colours::grey);

        auto& dark = gallery.addSlider (canvas, Slider::LinearVertical, master, gains[i] / master.end,
                                        { 4 + (int) i * 64, 208, 56, 196 });
        dark.setColour (Slider::backgroundColourId, Colours::black);
        dark.setColour (Slider::thumbColourId, Colours::black);
        dark.setColour (Slider::trackColourId, Colours::silver);
        dark.setColour (Slider::textBoxTextColourId, Colours::silver);
    }
    // Covers the whole background: whitesmoke above y = 204 and a dark band below it that sits
    // behind the lower row. The band is 400 wide, more than the 388-pixel canvas.
    canvas.painter = [] (juce::Graphics& g) { g.fillAll (Colours::whitesmoke); g.setColour (Colour (0xff555555)); g.fillRect (0, 204, 400, 204); };
    canvas.setSize (4 + 6 * 64, 408);
    const int written = gallery.write (canvas, "lnf-fader");
    gallery.owned.clear();
    return written;
}

/** The linear styles that the editor does not use: a narrower cap and no printed scale. */
int renderOtherLinearStyles (Gallery& gallery)
{
    const KnobSpec plain { "LEVEL", "", 0.0, 1.0, Colours::grey, Colours::black, Colours::whitesmoke };
    Canvas canvas;
    // The value positions are fractions of the range 0 to 1.
    gallery.addSlider (canvas, Slider::LinearVertical, plain, 0.5, { 4, 4, 56, 196 });
    gallery.addSlider (canvas, Slider::LinearBarVertical, plain, 0.3, { 68, 4, 28, 196 });
    gallery.addSlider (canvas, Slider::LinearHorizontal, plain, 0.5, { 104, 4, 196, 56 });
    gallery.addSlider (canvas, Slider::LinearBar, plain, 0.7, { 104, 68, 196, 28 });

    auto& two = gallery.addSlider (canvas, Slider::TwoValueHorizontal, plain, 0.5, { 104, 104, 196, 40 });
    // The two-value style draws its minimum and maximum, set here after addSlider has placed the
    // single value.
    two.setMinAndMaxValues (0.2, 0.8, juce::dontSendNotification);
    auto& three = gallery.addSlider (canvas, Slider::ThreeValueVertical, plain, 0.5, { 308, 4, 40, 196 });
    // The value 0.5 from addSlider lies between this minimum and maximum.
    three.setMinAndMaxValues (0.1, 0.9, juce::dontSendNotification);

    // Wide enough for the three-value slider at x = 308 plus its width of 40.
    canvas.setSize (356, 208);
    const int written = gallery.write (canvas, "lnf-linear-styles");
    gallery.owned.clear();
    return written;
}

/** Switches on and off, hovered and not, text buttons and the panel primitives. */
int renderSwitchesAndPrimitives (Gallery& gallery)
{
    struct SwitchSpec
    {
        const char* text;
        Colour tick;
        int width;
    };
    // Fourteen switches per row, each 14 or 28 pixels wide with a 6-pixel gap.
    const SwitchSpec switches[] = {
        { "EPA", Colours::dodgerblue, 14 }, { "ERASE", Colours::dodgerblue, 28 }, { "SC", Colours::crimson, 14 },
        { "LS", Colours::dodgerblue, 14 },  { "HS", Colours::gold, 14 },          { "LP", Colours::orangered, 14 },
        { "INV", Colours::orange, 14 },     { "BYPASS", Colours::red, 28 },       { "MUTE", Colours::red, 28 },
        { "COMP", Colours::dodgerblue, 28 }, { "FILL", Colours::purple, 28 },     { "CO", Colours::indigo, 14 },
        { "EXP", Colours::crimson, 14 },    { "NOISE", Colours::crimson, 28 },
    };

    Canvas canvas;
    auto& lnf = gallery.lookAndFeel;
    std::vector<juce::ToggleButton*> hovered;

    // Rows: off, on, on while hovered, disabled (on). Rows 0-3 on whitesmoke, 4-7 on the style-0 panel.
    for (int theme = 0; theme < 2; ++theme)
    {
        for (int row = 0; row < 4; ++row)
        {
            int x = 4;
            for (const auto& spec : switches)
            {
                auto* b = new juce::ToggleButton (spec.text);
                gallery.owned.add (b);
                b->setName (spec.text);
                b->setColour (juce::ToggleButton::tickColourId, spec.tick);
                if (theme == 1)
                {
                    b->setColour (juce::ToggleButton::textColourId, Colours::silver);
                    b->setColour (juce::ToggleButton::tickDisabledColourId, Colours::black);
                }
                // Row 0 is off and every other row is on; only row 3 is disabled.
                b->setToggleState (row > 0, juce::dontSendNotification);
                b->setEnabled (row != 3);
                // Rows are 20 pixels apart: theme 1, row 2 lands at y = 4 + 6 × 20 = 124.
                b->setBounds (x, 4 + (theme * 4 + row) * 20, spec.width, 14);
                x += spec.width + 6;
                if (row == 2)
                {
                    // Row 2 is never added to the canvas. Its buttons get the look-and-feel
                    // directly, and the painter draws them with the highlighted flag, so they show
                    // the hover state without a real mouse.
                    b->setLookAndFeel (&lnf); // painted by the canvas with the hover flag
                    hovered.push_back (b);
                }
                else
                    canvas.addAndMakeVisible (b);
            }
        }
    }

    // Text buttons: up, hovered, held down, toggled on; painted directly so the flags are exact.
    juce::TextButton push ("PUSH");
    // push is never added to the canvas either; the painter draws it in four states.
    push.setLookAndFeel (&lnf);
    push.setSize (56, 24);

    // Captures locals by reference. This is sound because the painter runs only inside
    // gallery.write below, while push and hovered still exist.
    canvas.painter = [&lnf, &push, &hovered] (juce::Graphics& g)
    {
        g.fillAll (Colours::whitesmoke);
        g.setColour (Colour (0xff555555));
        // A band from y = 82 for 82 pixels lies behind theme 1's rows, which run from y = 84 to
        // 158.
        g.fillRect (0, 82, 400, 82);

        for (auto* b : hovered)
        {
            // drawToggleButton draws in the button's own coordinates, so the graphics are moved to
            // the button's position. Saving the state stops the translations from adding up from
            // one button to the next.
            juce::Graphics::ScopedSaveState state (g);
            g.addTransform (juce::AffineTransform::translation ((float) b->getX(), (float) b->getY()));
            lnf.drawToggleButton (g, *b, true, false);
        }

        for (int i = 0; i < 4; ++i)
        {
            juce::Graphics::ScopedSaveState state (g);
            g.addTransform (juce::AffineTransform::translation (4.0f + 60.0f * (float) i, 172.0f));
            // Setting the toggle state inside paint is harmless because push is shown only by
            // these calls. i = 0 is up, 1 highlighted, 2 held down and 3 toggled on.
            push.setToggleState (i == 3, juce::dontSendNotification);
            lnf.drawButtonBackground (g, push, Colours::red, i == 1, i == 2);
            lnf.drawButtonText (g, push, i == 1, i == 2);
        }

        // The logo glyph as the panel draws it: shadow, highlight, glyph.
        juce::Rectangle<float> shade (12.118034f, 204.0f, 33.0f, 22.0f), light (10.881966f, 202.0f, 33.0f, 22.0f),
            main (11.5f, 203.0f, 33.0f, 22.0f);
        Colour shadeColour (0x80000000), lightColour (0x80ffffff), mainColour (Colours::black);
        // Drawn in this order so the main glyph lies on top of its shadow and highlight.
        selkra::CustomLookAndFeel::drawSiggle (g, shade, shadeColour);
        selkra::CustomLookAndFeel::drawSiggle (g, light, lightColour);
        selkra::CustomLookAndFeel::drawSiggle (g, main, mainColour);

        // Framed fields, with the panel's caption font height.
        g.setFont (lnf.embeddedFont (11.0f));
        Colour caption (Colours::whitesmoke);
        juce::Rectangle<float> comp (60.0f, 200.0f, 28.0f, 100.0f), noise (96.0f, 200.0f, 28.0f, 100.0f),
            empty (132.0f, 200.0f, 28.0f, 100.0f);
        // Three 28 × 100 fields at x = 60, 96 and 132; the last one is given an empty caption.
        selkra::CustomLookAndFeel::drawFieldchild (g, comp, "COMP", caption, Colours::black);
        selkra::CustomLookAndFeel::drawFieldchild (g, noise, "NOISE", caption, Colours::black);
        selkra::CustomLookAndFeel::drawFieldchild (g, empty, "", caption, Colours::black);

        // Screws: the head is centred on x = 56, so shift the frame for a row of them.
        for (int i = 0; i < 3; ++i)
        {
            juce::Graphics::ScopedSaveState state (g);
            // Each screw is moved right by 120 + 24 × i pixels, and its argument grows by 30 per
            // screw.
            g.addTransform (juce::AffineTransform::translation (120.0f + 24.0f * (float) i, 0.0f));
            lnf.drawScrew (g, 200.0f + 30.0f * (float) i);
        }
    };

    canvas.setSize (4 + 330, 304);
    // The canvas is set to 334 × 304 before the write so the snapshot has a size to capture.
    const int written = gallery.write (canvas, "lnf-switches");
    // The look-and-feel is cleared from these buttons before owned.clear() deletes them, while the
    // hovered pointers are still valid.
    push.setLookAndFeel (nullptr);
    for (auto* b : hovered)
        b->setLookAndFeel (nullptr);
    gallery.owned.clear();
    return written;
}
} // namespace

int renderLookAndFeelGallery (const juce::File& outputFolder)
{
    // One gallery serves every panel; each helper clears owned before the next one begins.
    Gallery gallery (outputFolder);
    int written = 0;

    // Each design call adds up to 2 files, renderKnobDetail 1 and each later helper 2, so a full
    // run returns at most 17.
    written += renderKnobDesign (gallery, Slider::RotaryHorizontalVerticalDrag,
                                 { "THRE.", "dB", 3.1622776e-7, 10, Colours::black, Colours::whitesmoke, Colours::black },
                                 "lnf-knob-8a-horizontal-vertical");
    written += renderKnobDesign (gallery, Slider::RotaryVerticalDrag,
                                 { "G", "dB", 0.1, 10, Colours::snow, Colours::dodgerblue, Colours::dodgerblue },
                                 "lnf-knob-8b-vertical");
    written += renderKnobDesign (gallery, Slider::Rotary,
                                 { "HF", "Hz", 2000, 20000, Colours::whitesmoke, Colours::gold, Colours::gold },
                                 "lnf-knob-8c-rotary");
    written += renderKnobDesign (gallery, Slider::RotaryHorizontalDrag,
                                 { "Q", "", 0, 1, Colours::whitesmoke, Colours::orangered, Colours::orangered },
                                 "lnf-knob-8d-horizontal");
    written += renderKnobDetail (gallery, outputFolder);
    written += renderEditorKnobs (gallery);
    written += renderFader (gallery);
    written += renderOtherLinearStyles (gallery);
    written += renderSwitchesAndPrimitives (gallery);
    return written;
}
