/*
 * Shared test fixture for the render tests. Each test gets a fresh scratch folder, writes
 * generated takes into it in the format their extension names, and runs the render tool. The tool
 * runs either in-process through parseRenderOptions and runRender, or as the built executable
 * through the shell. Both paths clear the out and err streams first and leave that run's standard
 * output and error there, so checks after a run read only that run. Free helpers open rendered
 * files and read them back.
 */
#pragma once

#include <gtest/gtest.h>

#include "Render.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdio>
#include <sstream>

/** A scratch folder with small generated audio files, and the render tool run in-process or as the
    built executable. */
class RenderTool : public ::testing::Test
{
protected:
    /* createTempFile only picks an unused name; createDirectory then makes it a folder, and a
       failure ends the test here. */
    void SetUp() override
    {
        folder = juce::File::createTempFile ("vostrel-render-test");
        ASSERT_TRUE (folder.createDirectory());
    }

    void TearDown() override
    {
        /* Write permission is restored throughout the tree first, so files a test made read-only
           do not stop deleteRecursively. */
        folder.setReadOnly (false, true);
        folder.deleteRecursively();
    }

    /** A sine of 441 Hz (a period of 100 samples at 44.1 kHz) in the format the extension names. */
    juce::File writeSine (const juce::String& name, int channels, double rate, int length, float amplitude,
                          int bits = 24, double frequency = 441.0)
    {
        /* Every channel gets the same sine, with sample i = amplitude * sin(2π * frequency * i /
           rate). With frequency 50 and rate 48000 the period is 960 samples. */
        juce::AudioBuffer<float> b (channels, length);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < length; ++i)
                b.setSample (c, i, amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / rate));
        return writeAudio (name, b, rate, bits);
    }

    juce::File writeAudio (const juce::String& name, const juce::AudioBuffer<float>& b, double rate, int bits = 24)
    {
        auto file = folder.getChildFile (name);
        /* Deleted first because a FileOutputStream opened on an existing file appends rather than
           replacing it. */
        file.deleteFile();
        juce::AudioFormatManager m;
        m.registerBasicFormats();
        /* The format is chosen by the file extension; an extension no registered format claims
           gives null. */
        auto* format = m.findFormatForFileExtension (file.getFileExtension());
        EXPECT_NE (format, nullptr) << name;
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        std::unique_ptr<juce::AudioFormatWriter> w (
            format->createWriterFor (stream.get(), rate, (unsigned) b.getNumChannels(), bits, {}, 0));
        EXPECT_NE (w, nullptr) << name;
        /* The created writer owns the stream, so the unique_ptr gives it up. The writer's
           destruction at the end of this function flushes and closes the file before it is
           returned. */
        stream.release();
        w->writeFromAudioSampleBuffer (b, 0, b.getNumSamples());
        return file;
    }

    int run (std::initializer_list<juce::String> args, const RenderHooks& hooks = {})
    {
        juce::StringArray a;
        for (auto& s : args)
            a.add (s);
        return run (a, hooks);
    }

    /* Mirrors the executable: a parse error goes to err and returns 2, the code for a refused
       command line. Otherwise quiet is forced on and runRender writes into out and err. */
    int run (const juce::StringArray& args, const RenderHooks& hooks = {})
    {
        RenderOptions options;
        out.str ({});
        err.str ({});
        const auto parseError = parseRenderOptions (args, folder, options);
        if (parseError.isNotEmpty())
        {
            err << parseError;
            return 2;
        }
        options.quiet = true;
        return runRender (options, out, err, hooks);
    }

    /** Runs the built executable in the scratch folder; stdout and stderr land in out and err. */
    int runExecutable (const juce::String& arguments)
    {
        /* The capture files are siblings of the scratch folder, not inside it, so they never show
           up among its files or in hiddenFiles. */
        const auto stdoutFile = folder.getSiblingFile (folder.getFileName() + ".stdout");
        const auto stderrFile = folder.getSiblingFile (folder.getFileName() + ".stderr");
        /* Runs from the scratch folder so relative paths in the arguments resolve there. Standard
           input comes from /dev/null so the tool never waits on a terminal. */
        const auto command = "cd " + folder.getFullPathName().quoted ('\'') + " && " + juce::String (VOSTREL_RENDER_EXE)
                             + " " + arguments + " >" + stdoutFile.getFullPathName().quoted ('\'') + " 2>"
                             + stderrFile.getFullPathName().quoted ('\'') + " </dev/null";
        const int status = std::system (command.toRawUTF8());
        out.str (stdoutFile.loadFileAsString().toStdString());
        err.str (stderrFile.loadFileAsString().toStdString());
        stdoutFile.deleteFile();
        stderrFile.deleteFile();
        /* A status that is not a normal exit, such as death by a signal, maps to -1. */
        return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }

    /* Counts files whose names start with a dot, anywhere under the scratch folder. */
    int hiddenFiles() const
    {
        int n = 0;
        for (const auto& f : folder.findChildFiles (juce::File::findFiles, true, "*"))
            n += f.getFileName().startsWith (".") ? 1 : 0;
        return n;
    }

    /* Counts newline characters, so one message ending in a newline counts as one line and text
       with no newline counts as zero. */
    static int lines (const std::string& text) { return (int) std::count (text.begin(), text.end(), '\n'); }

    static juce::File example (const char* name)
    {
        return juce::File (VOSTREL_SOURCE_DIR).getChildFile ("examples").getChildFile (name);
    }

    juce::File folder;
    std::ostringstream out, err;
};

/* Returns null when no registered format can read the file. */
inline std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& f)
{
    juce::AudioFormatManager m;
    m.registerBasicFormats();
    return std::unique_ptr<juce::AudioFormatReader> (m.createReaderFor (f));
}

/* An unreadable file gives an empty buffer. Otherwise every sample of every channel is read, with
   the length cast to int. */
inline juce::AudioBuffer<float> readAll (const juce::File& f)
{
    auto r = openReader (f);
    if (r == nullptr)
        return {};
    juce::AudioBuffer<float> b ((int) r->numChannels, (int) r->lengthInSamples);
    r->read (&b, 0, (int) r->lengthInSamples, 0, true, true);
    return b;
}
