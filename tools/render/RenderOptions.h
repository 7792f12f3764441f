#pragma once

#include <juce_core/juce_core.h>

/** Command line of vostrel-render. */
struct RenderOptions
{
    juce::File input, output, state, saveState, sidechain;
    int blockSize = 512;
    double learnAt = 0.5; // seconds of audio before a loaded hum eraser learns
    int bits = 0;          // 0: as the input
    bool floatOutput = false;
    bool openEditor = true;
    bool quiet = false;
    bool help = false;
};

/** Parses argv; returns an error message, or an empty string on success. */
juce::String parseRenderOptions (const juce::StringArray& args, const juce::File& workingDirectory,
                                 RenderOptions& options);

extern const char* const renderUsage;
