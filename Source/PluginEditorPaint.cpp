#include "PluginEditor.h"

#include "PluginProcessor.h"

// The faceplate behind the controls. A plain panel for now.
void VostrelAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff2b2d31));
}
