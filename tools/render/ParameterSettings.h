#pragma once

#include "RenderOptions.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** Checks every --set before anything is processed: the ID must name one of the strip's parameters
    and the text must be one the parameter's own conversion reads as meant (a number inside the
    range, an on/off word, one of the eraser's mode names). Returns one error line, or "". */
juce::String checkParameterSettings (const std::vector<ParameterSetting>&);

/** Moves each parameter as host automation does: the parameter's text-to-value conversion, then
    setValueNotifyingHost, so attached controls (and their handlers) follow. */
void applyParameterSettings (juce::AudioProcessorValueTreeState&, const std::vector<ParameterSetting>&);
