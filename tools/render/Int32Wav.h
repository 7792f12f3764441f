#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

/** A writer of 32-bit integer PCM WAV (JUCE's WAV writer turns 32 bits into float), switching to
    RF64 past 4 GiB. Owns `out`, as JUCE's writers do. */
juce::AudioFormatWriter* createInt32WavWriter (juce::OutputStream* out, double sampleRate, int channels);
