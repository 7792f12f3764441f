#include "PluginEditor.h"

#include "PluginProcessor.h"

VostrelAudioProcessorEditor::VostrelAudioProcessorEditor (VostrelAudioProcessor& p,
                                                          juce::AudioProcessorValueTreeState& state)
    : AudioProcessorEditor (&p), processor (p), valueTreeState (state)
{
    setSize (112, 896);
}

VostrelAudioProcessorEditor::~VostrelAudioProcessorEditor() = default;

void VostrelAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff2b2d31));
    g.setColour (juce::Colours::white);
    g.setFont (12.0f);
    g.drawFittedText (processor.channelName, getLocalBounds().removeFromTop (24), juce::Justification::centred, 1);
}

void VostrelAudioProcessorEditor::resized() {}
