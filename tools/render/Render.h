#pragma once

#include "RenderOptions.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <ostream>
#include <vector>

/** Seams for tests: how the temporary output file is opened. */
struct RenderHooks
{
    std::function<std::unique_ptr<juce::OutputStream> (const juce::File&)> openOutput;
};

struct ChannelLevels
{
    double peakIn = 0.0, rmsIn = 0.0, peakOut = 0.0, rmsOut = 0.0; // linear
};

/** What one render did: a row of the batch summary, and the single-file report. */
struct RenderResult
{
    bool ok = false;
    int exitCode = 0;   // 1: a file could not be rendered; 2: the command line is wrong
    juce::String error; // one line, naming the file
    juce::StringArray warnings;
    juce::File input, output;
    int channels = 0;
    double sampleRate = 0.0;
    juce::int64 frames = 0;
    std::vector<ChannelLevels> levels;
    bool eraserRan = false;
    int humPeriod = 0;        // learned period in samples, when the eraser ran
    double humSwitchedOnAt = 0.0;
    double processSeconds = 0.0;
    bool raw = false;             // the strip's stream as it comes, without delay compensation
    int delay = -1;               // the strip's delay after its first block (its design), in samples
    int laterDelay = -1;          // the delay it changed to during the render (the eraser locking), or -1
    juce::int64 delayChangedAt = -1;
    juce::String description; // format, bits, block, editor, state: for the single-file report
    float vu = 0.0f, peak = 0.0f;
    bool overload = false;

    double seconds() const { return sampleRate > 0.0 ? (double) frames / sampleRate : 0.0; }
    ChannelLevels overall() const; // peak of all channels, RMS over all channels
    juce::var toJson() const;
    static RenderResult fromJson (const juce::var&);
};

/** Renders options.input into options.output. Everything is checked before the first sample is
    processed; on any failure OUTPUT and the --save-state file are untouched and nothing is left
    behind. progress (done, total) is called after each block. */
RenderResult renderFile (const RenderOptions& options, const RenderHooks& hooks = {},
                         const std::function<void (juce::int64, juce::int64)>& progress = {});

/** The single-file command: renders, prints the report to out and one-line errors and warnings to
    err; returns the process exit code (0 on success). */
int runRender (const RenderOptions& options, std::ostream& out, std::ostream& err, const RenderHooks& hooks = {});

/** "-12.3" for a linear level, "-inf" for silence. */
juce::String dbfsText (double linear);

/** One error line when the file is no state the strip would load, else "". */
juce::String checkStateFile (const juce::File&);
