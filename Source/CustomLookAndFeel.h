#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>

namespace selkra
{
/** Named colours and proportions of the console look, kept in one place so the
    knob, fader and switch painters agree with each other and with the panel. */
namespace palette
{
    // Named colours as ARGB, matching juce::Colours where a name exists there.
    inline const juce::Colour black { 0xff000000 };
    inline const juce::Colour white { 0xffffffff };
    inline const juce::Colour snow { 0xfffffafa };
    inline const juce::Colour yellow { 0xffffff00 };
    inline const juce::Colour red { 0xffff0000 };
    inline const juce::Colour grey { 0xff808080 };
    inline const juce::Colour silver { 0xffc0c0c0 };
    inline const juce::Colour lightgrey { 0xffd3d3d3 };
    inline const juce::Colour darkgrey { 0xff555555 };
    inline const juce::Colour dimgrey { 0xff696969 };
    inline const juce::Colour olivedrab { 0xff6b8e23 };
    inline const juce::Colour yellowgreen { 0xff9acd32 };
    inline const juce::Colour greenyellow { 0xffadff2f };
    inline const juce::Colour whitesmoke { 0xfff5f5f5 };
    inline const juce::Colour orange { 0xffffa500 };
    inline const juce::Colour crimson { 0xffdc143c };
    inline const juce::Colour transparent { 0x00000000 };
    inline const juce::Colour transparentWhite { 0x00ffffff };

    /** Half-transparent black: pointers, plates, screw shading. */
    inline const juce::Colour smoke { 0x80000000 };

    // Golden-section proportions that size every element of a knob.
    constexpr float phi = 1.618034f;       // golden ratio
    constexpr float phiInv = 0.618034f;    // 1 / phi
    constexpr float phiInv2 = 0.381966f;   // 1 / phi^2
    constexpr float phiInv3 = 0.236068f;   // 1 / phi^3
    constexpr float halfPhiInv2 = 0.190983f;
    constexpr float minorTickRadius = 1.190983f; // outer end of a minor tick, in scale radii
    constexpr float majorTickRadius = 1.381966f; // outer end of a major tick and the lettering radius
    constexpr float scaleUnits = 38.196598f;     // scale diameter in line widths
} // namespace palette

/** Light and gloss settings shared by every painter: each element is drawn as a dark
    copy displaced along the light, a faint light copy displaced against it, then itself. */
struct ShadingParams
{
    juce::Colour glossColour { palette::whitesmoke };
    float depth = 1.0f;
    float lightAngle = juce::MathConstants<float>::pi / 4.0f;     // shadows fall down-right
    float lightElevation = juce::MathConstants<float>::pi / 4.0f; // cast length = height / tan
    float glossAlpha = 0.5f;
    float highlightAlpha = 0.031f;
    float shadowAlpha = 0.31f;
    float brightGain = 1.236f;
    float darkGain = 0.764f;
};

/** The console look: knobs with printed scales, the master fader, lamp switches and
    the panel primitives (logo glyph, framed fields, screws). */
class CustomLookAndFeel : public juce::LookAndFeel_V4
{
public:
    CustomLookAndFeel();
    ~CustomLookAndFeel() override;

    /** The shading record; the panel painter rewrites it per colour theme. */
    ShadingParams& getShadingParams() noexcept { return *shadingParams; }
    const ShadingParams& getShadingParams() const noexcept { return *shadingParams; }

    /** Fixed notation without decimals; x >= 1000 prints in thousands with "k". */
    static std::string decimal0 (double x);
    /** Fixed notation with two decimals; x > 1000 prints in thousands with "k". */
    static std::string decimal2 (double x);

    /** Scale end labels of a knob, as printed at its two ends. */
    static std::pair<std::string, std::string> endLabels (const juce::String& name, const juce::String& suffix,
                                                          double minimum, double maximum);
    /** The knob's readout text at the proportional position (before the unit is appended). */
    static std::string readoutText (const juce::String& name, const juce::String& suffix,
                                    double minimum, double maximum, float sliderPos);

    /** Where a scale value of db decibels sits on the fader, as a fraction of the scale from its top. */
    static float faderScaleFraction (float db) noexcept;
    /** The fader's readout for its value: with the unit "dB" the value is a gain of 2^(dB/20),
        so unity reads 0.00; with any other unit the plain value. */
    static std::string faderReadoutText (const juce::String& suffix, double value);

    /** Height at or below font's own at which text is no wider than maxWidth, so a readout
        shrinks to its room instead of being cut; never below 1 pixel. */
    static float fittedFontHeight (const juce::Font& font, const juce::String& text, float maxWidth);

    // juce::LookAndFeel overrides
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle,
                           juce::Slider&) override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted,
                           bool shouldDrawButtonAsDown) override;
    void drawTickBox (juce::Graphics&, juce::Component&, float x, float y, float w, float h, bool ticked,
                      bool isEnabled, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    juce::Label* createSliderTextBox (juce::Slider&) override;

    void drawConcertinaPanelHeader (juce::Graphics&, const juce::Rectangle<int>& area, bool isMouseOver,
                                    bool isMouseDown, juce::ConcertinaPanel&, juce::Component& panel) override;

    /** Maps the default sans-serif face to the embedded one, so text looks the same on every machine. */
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;

    /** Range pointer of two- and three-value sliders; direction 0 up, 1 right, 2 down, 3 left. */
    static void drawPointer (juce::Graphics& g, float x, float y, float diameter, const juce::Colour& colour,
                             int direction);

    /** The maker's logo glyph, stroked into the area. */
    static void drawSiggle (juce::Graphics& g, juce::Rectangle<float>& area, juce::Colour& colour);

    /** An outlined field with its caption on a plate centred at the top edge. */
    static void drawFieldchild (juce::Graphics& g, juce::Rectangle<float>& area, std::string text,
                                juce::Colour& textColour, juce::Colour outlineColour);

    /** A screw head centred on the strip's vertical centre line, its box's top edge at top. */
    void drawScrew (juce::Graphics& g, float top);

    /** The embedded face (regular or bold) at the given height; falls back to the system default. */
    juce::Font embeddedFont (float height, bool bold = false) const;

private:
    std::unique_ptr<ShadingParams> shadingParams;
    juce::Typeface::Ptr regularFace, boldFace;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomLookAndFeel)
};
} // namespace selkra
