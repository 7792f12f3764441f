#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Each gallery renders its components off-screen and writes PNG files into the folder.
// They return the number of files written.
int renderLookAndFeelGallery (const juce::File& outputFolder);
int renderMeterGallery (const juce::File& outputFolder);
int renderEditorSnapshot (const juce::File& outputFolder);

/** Writes a component's off-screen snapshot as PNG; the component must already have its size. */
bool writeSnapshot (juce::Component& component, const juce::File& file, float scale = 1.0f);
