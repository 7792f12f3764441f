#pragma once

#include "RenderOptions.h"

#include <ostream>

/** Renders options.input through the strip into options.output. Prints the report to out and one-line
    errors to err; returns the process exit code (0 on success). */
int runRender (const RenderOptions& options, std::ostream& out, std::ostream& err);
