#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

/** The three formats the tool reads and writes; nothing else is registered. */
void registerRenderFormats (juce::AudioFormatManager&);

/** The output format an extension names (".wav", ".aif", ".aiff", ".flac", any case), or nullptr. */
juce::AudioFormat* formatForExtension (juce::AudioFormatManager&, const juce::String& extension);

/** An audio file opened for rendering, with the length it can really deliver. */
struct AudioInput
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    int channels = 0;
    double sampleRate = 0.0;
    juce::int64 frames = 0;       // what the file really holds; never more than the header declares
    juce::int64 declaredFrames = 0;
    juce::String warning;         // set when the file holds less than it declares
};

/** Opens and checks a WAV, AIFF or FLAC file. Throws juce::String (one line, naming the file) when the
    file is unusable: not audio, an impossible sample format or channel count, or FLAC decode errors.
    A file that holds fewer frames than its header declares is usable: frames says what is there.
    knownFormat reads a file whose name does not tell its format (a temporary file). */
AudioInput openAudioInput (juce::AudioFormatManager&, const juce::File&, const juce::String& role,
                           juce::AudioFormat* knownFormat = nullptr);
