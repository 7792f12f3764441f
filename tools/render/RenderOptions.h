#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** One --set ID=TEXT: a parameter moved as host automation would move it. */
struct ParameterSetting
{
    juce::String id, text;
};

/** Command line of vostrel-render. */
struct RenderOptions
{
    juce::File input, output, state, saveState, sidechain;
    std::vector<ParameterSetting> settings; // in command-line order; a later one for the same ID wins
    int blockSize = 512;
    double learnAt = 0.5; // seconds of audio before a loaded hum eraser learns
    int bits = 0;          // 0: as the input
    bool floatOutput = false;
    bool openEditor = true;
    bool quiet = false;
    bool raw = false;      // the strip's stream as it comes: no delay compensation
    bool help = false;

    // Batch mode: INPUT... --out-dir DIR
    bool batch = false;
    juce::Array<juce::File> inputs; // files and folders as given
    juce::File outDir, report;
    juce::String format;            // "wav", "aiff", "flac" or empty: as the input
    bool recursive = false;
    int jobs = 0;                   // 0: one per core

    // A batch worker reports progress and its result row on this descriptor instead of printing.
    int workerFd = -1;
};

/** Parses argv; returns an error message, or an empty string on success. */
juce::String parseRenderOptions (const juce::StringArray& args, const juce::File& workingDirectory,
                                 RenderOptions& options);

/** The options a batch worker needs to render one file as the batch would, without INPUT/OUTPUT. */
juce::StringArray workerArguments (const RenderOptions& options);

extern const char* const renderUsage;
