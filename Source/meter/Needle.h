#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

namespace selkra
{
/** The meter's moving layer: needle, overload lamp with its captions, and the average and
    peak-hold readouts. It keeps the display-side states (latch, hold, running average) itself;
    the level and peak arrive already smoothed from the processor through the container.
    Message thread only.
*/
class Needle : public juce::Component, public juce::Timer
{
public:
    Needle();
    ~Needle() override;

    void paint (juce::Graphics&) override;

    /** Copies the level for the next paint and repaints. */
    void timerCallback() override;

    /** Needle angle in radians, clockwise from straight up: -pi/4 at silence, +pi/4 at +4 VU
        and beyond. A NaN level shows no deflection. */
    static float needleAngle (float level, float referenceDb);

    /** Fixed-point text of x: 2 decimals below 100, 1 below 1000, else thousands with "k".
        The int argument is unused. */
    static juce::String decimal (double x, int unused = 0);

    /** Centre colour of the latched lamp for the current peak: green up to +1 dB over full
        scale, orange up to +2 dB, red otherwise (a peak of exactly 1.0 shows red). */
    static juce::Colour lampColour (float currentPeak);

    /** Colour of the needle for meterStyle; unknown styles follow the level's hue. */
    juce::Colour needleColour() const;

    /** Texts of the two readouts as the last paint left the states. */
    juce::String averageText() const;
    juce::String peakHoldText() const;

    /** Clears the overload latch and the peak hold (the click reset). */
    void resetOverloadDisplay();

    // Written by the container's timer.
    float level = 0.0f;
    float peak = 0.0f;
    float referenceDb = -12.0f;

    /** Snapshot of level taken by this layer's own timer; what the needle shows. */
    std::atomic<float> displayLevel{0.0f};

    float averageLevel = 0.0f;
    float peakHold = 0.0f;
    bool overloadLatch = false;

    int meterStyle = 3;

private:
    /** Level as the paint uses it: non-finite values count as silence so that the average
        cannot get stuck on NaN or infinity. */
    float paintedLevel() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Needle)
};
} // namespace selkra
