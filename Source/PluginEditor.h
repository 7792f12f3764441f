#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class VostrelAudioProcessor;

/** The console strip window, 112 x 896 pixels. */
class VostrelAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    VostrelAudioProcessorEditor (VostrelAudioProcessor&, juce::AudioProcessorValueTreeState&);
    ~VostrelAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    VostrelAudioProcessor& processor;
    juce::AudioProcessorValueTreeState& valueTreeState;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VostrelAudioProcessorEditor)
};
