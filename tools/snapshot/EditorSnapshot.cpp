#include "Galleries.h"

#include "PluginProcessor.h"

int renderEditorSnapshot (const juce::File& folder)
{
    VostrelAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    return writeSnapshot (*editor, folder.getChildFile ("editor.png")) ? 1 : 0;
}
