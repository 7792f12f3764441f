#pragma once

#include "Render.h"

/** INPUT... --out-dir DIR: every file rendered by a worker process (the same executable, one file
    each, at most options.jobs at once), one progress line, a summary table on out, failures and
    refusals as one line each on err. Returns 0 when every file rendered, 1 when any failed, 2 when
    the batch was refused before any work. */
int runBatch (const RenderOptions& options, std::ostream& out, std::ostream& err, const juce::File& workerExecutable);

/** The worker side: renders options.input to options.output, writes "p FRAMES TOTAL" progress
    lines and one final "r JSON" result line to options.workerFd; returns the exit code. */
int runWorker (const RenderOptions& options);
