#pragma once

#include "meter/Needle.h"
#include "meter/VuMeterBg.h"

#include <functional>

namespace selkra
{
/** The VU meter: the printed face with the needle layer on top. It polls the processor's
    smoothed level and peak through two sources every 16 ms; the needle maps them linearly in
    amplitude so that referenceDb reads 0 VU. Message thread only.
*/
class vu_meter : public juce::Component, public juce::ComponentListener, public juce::Timer
{
public:
    /** Installs both level sources (linear amplitudes, 1.0 = full scale) and then starts the
        timers of the meter, the needle and the face, so no tick ever runs without them. */
    vu_meter (std::function<float()> levelSourceToUse, std::function<float()> peakSourceToUse);
    ~vu_meter() override;

    void paint (juce::Graphics&) override {}
    void paintOverChildren (juce::Graphics&) override {}
    void resized() override;

    /** Polls the sources into the needle. An empty source is skipped, so a meter without a
        source sits still instead of throwing inside the host. */
    void timerCallback() override;

    /** The click reset: clears the overload lamp and the peak hold. */
    void mouseDown (const juce::MouseEvent&) override;

    /** Gives the face and the needle the same style and repaints them. */
    void setMeterStyle (int style);

    std::function<float()> levelSource;
    std::function<float()> peakSource;

    /** The dBFS level that reads 0 VU. */
    float referenceDb = -14.0f;

    VuMeterBg face;
    Needle needle;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (vu_meter)
};
} // namespace selkra
