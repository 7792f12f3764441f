#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace selkra
{
/** The printed face of the meter: frame, coloured background, legend, readout boxes, scale
    arc with its red zone, hub, marks and numbers. It changes only with its size and style.
*/
class VuMeterBg : public juce::Component, public juce::Timer
{
public:
    /** Colours of one face style: background gradient centre and edge, the printing colour
        of legend and scale, and the colour of the watermark glyph. */
    struct Palette
    {
        juce::Colour centre, outer, primary, secondary;
    };

    VuMeterBg();
    ~VuMeterBg() override;

    void paint (juce::Graphics&) override;
    void timerCallback() override {}

    /** Palette for a style; unknown styles get the white face. */
    static Palette paletteFor (int style);

    /** Angle in degrees, clockwise from straight up, of the mark for v dB relative to 0 VU. */
    static double markAngleDegrees (int v);

    /** Scale marks in dB relative to 0 VU, right to left; -130 marks the left end. */
    static constexpr std::array<int, 15> markTable{4, 3, 2, 1, 0, -1, -2, -3, -4, -5, -6, -7, -10, -20, -130};

    /** Which marks of markTable carry their number on a face of this size. A number whose box
        would overlap a neighbour's is left out (its tick stays); the end signs, 0 and the round
        numbers take precedence. */
    static std::array<bool, markTable.size()> numberedMarks (int width, int height);

    int meterStyle = 3;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VuMeterBg)
};
} // namespace selkra
