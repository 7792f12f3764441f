/*
 * Stacks two layers of the meter's full size, the face below and the needle above. Every 16 ms it
 * copies the polled level, peak and reference into the needle's public fields, which the needle's
 * own timer and paint then read. Clicks and style changes go straight to the layers.
 */
#include "meter/VuMeter.h"

namespace selkra
{
vu_meter::vu_meter (std::function<float()> levelSourceToUse, std::function<float()> peakSourceToUse)
    : levelSource (std::move (levelSourceToUse)), peakSource (std::move (peakSourceToUse))
{
    setComponentID ("vuMeter");

    addAndMakeVisible (face);
    face.setAlwaysOnTop (false);

    needle.setComponentID ("Needle");
    needle.setAlwaysOnTop (true);
    addAndMakeVisible (needle);
    needle.referenceDb = referenceDb;

    startTimer (16);
    needle.startTimer (16);
    face.startTimer (1000);
}

vu_meter::~vu_meter()
{
    stopTimer();
    removeChildComponent (&needle);
    removeChildComponent (&face);
}

void vu_meter::resized()
{
    face.setBounds (0, 0, getWidth(), getHeight());
    needle.setBounds (0, 0, getWidth(), getHeight());
}

void vu_meter::timerCallback()
{
    if (levelSource)
        needle.level = levelSource();
    // Copied on every tick, so a new referenceDb reaches the needle within one tick without a
    // setter.
    needle.referenceDb = referenceDb;
    if (peakSource)
        needle.peak = peakSource();
}

void vu_meter::mouseDown (const juce::MouseEvent&)
{
    needle.resetOverloadDisplay();
}

void vu_meter::setMeterStyle (int style)
{
    needle.meterStyle = style;
    face.meterStyle = style;
    needle.repaint();
    face.repaint();
}
} // namespace selkra
