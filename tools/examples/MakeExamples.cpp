// vostrel-make-examples FOLDER: writes the shipped channel settings (examples/*.xml).
//
// Each setting is made as a user makes it: the parameters are moved with the window open, so that
// the panel's handlers write the processing values, and the state is saved. The saved document is
// then loaded and saved once more without the window; the result must load and save unchanged.
// Knob positions are chosen on each knob's own grid so that the level the panel computes is one
// the loader keeps: the loader bounds band gains, thresholds and ranges on a grid of 0.001 of the
// linear value, which the panel does not, and a setting between two grid values would sound
// differently with the window open and closed.
#include "Parameters.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "StateDocument.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <iostream>
#include <thread>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
using Editor = VostrelAudioProcessorEditor;

juce::String documentText (VostrelAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    return xml != nullptr ? xml->toString() : juce::String();
}

void load (VostrelAudioProcessor& p, const juce::String& text)
{
    juce::MemoryBlock block;
    if (auto xml = juce::parseXML (text))
        juce::AudioProcessor::copyXmlToBinary (*xml, block);
    p.setStateInformation (block.getData(), (int) block.getSize());
}

/** Runs the message loop until the panel's handlers stop changing the strip. */
void settle (VostrelAudioProcessor& p)
{
    juce::String previous;
    for (int round = 0, quiet = 0; round < 400 && quiet < 2; ++round)
    {
        bool dispatched = false;
        for (int i = 0; i < 10000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
            dispatched = true;
        const auto now = documentText (p);
        quiet = ! dispatched && now == previous ? quiet + 1 : 0;
        previous = now;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
}

const vostrel::StateAttribute& attribute (const char* name)
{
    for (const auto& a : vostrel::stateAttributes())
        if (std::strcmp (a.name, name) == 0)
            return a;
    throw juce::String ("no attribute ") + name;
}

VostrelAudioProcessor* scratch = nullptr; // set by main

/** A processing value after a save and a load. */
double afterSaveAndLoad (const char* name, float value)
{
    const auto& a = attribute (name);
    a.set (*scratch, value);
    juce::MemoryBlock block;
    scratch->getStateInformation (block);
    scratch->setStateInformation (block.getData(), (int) block.getSize());
    return a.get (*scratch);
}

/** True when a save and a load bring the value back within `tolerance` times `scale`. */
bool kept (const char* name, float value, double scale, double tolerance = 1.0e-6)
{
    return std::abs (afterSaveAndLoad (name, value) - (double) value) <= tolerance * scale;
}

/** The grid position nearest to `wanted` that `good` accepts. */
double nearestGood (const FloatRange& range, double wanted, const std::function<bool (double)>& good)
{
    const long centre = std::lround ((wanted - range.start) / range.interval);
    for (long k = 0; k < 20000; ++k)
        for (long n : {centre - k, centre + k})
        {
            const double v = range.start + range.interval * (double) n;
            if (v >= range.start && v <= range.end && good (v))
                return v;
        }
    throw juce::String ("no kept position near ") + juce::String (wanted);
}

/** Knob position of a band gain in dB. */
double bandGain (const char* id, const FloatRange& range, double dB)
{
    return nearestGood (range, Editor::gainToPosition (std::pow (10.0, dB / 20.0), range),
                        [&] (double v)
                        {
                            const float x = Editor::positionToGain (v, range) - 1.0f;
                            return kept (id, x, 1.0 + x);
                        });
}

/** Knob position of the compressor threshold in dBFS. */
double threshold (double dB)
{
    return nearestGood (THRESHOLD_RANGE, Editor::gainToPosition (std::pow (10.0, dB / 20.0), THRESHOLD_RANGE),
                        [] (double v)
                        {
                            // The loader puts the threshold on a grid of 0.001 of the linear
                            // value; a ten-thousandth of it moves the compressed output by
                            // less than -120 dB.
                            const float t = Editor::positionToGain (v, THRESHOLD_RANGE);
                            return kept ("THRESHOLD", t, t, 1.0e-4);
                        });
}

/** Knob position of the expander's range (an attenuation in dB); its ratio is the inverse gain. */
double expanderRange (double dB)
{
    return nearestGood (NG_RANGE_RANGE, Editor::gainToPosition (std::pow (10.0, dB / 20.0), NG_RANGE_RANGE),
                        [] (double v)
                        {
                            const float g = Editor::positionToGain (v, NG_RANGE_RANGE), ratio = 1.0f / g;
                            // Both are loaded on grids of 0.001 of the linear value.
                            return ratio >= 1.0f && kept ("EXP_RANGE", g, g, 1.0e-4)
                                   && kept ("EXP_RATIO", ratio, ratio, 1.0e-4);
                        });
}

double frequency (const FloatRange& range, double hz)
{
    return range.snapToLegalValue (frequencyToPosition ((float) hz, range));
}

struct Setting
{
    const char* id; // nullptr: let the panel's handlers run first
    double value;   // the parameter's own value: a knob position, 0 or 1 for a switch
};

const Setting handlersRun {nullptr, 0};

/** The document keeps one release time for the compressor and the limiter (the limiter's), and a
    loaded state sets both from it: the limiter's release is set to the compressor's first, in
    limiter mode, so that the document's release is the one the compressor runs with. */
std::vector<Setting> release (double ms)
{
    return {{"KNEE", 0}, handlersRun, {"RELEASE", ms}, handlersRun, {"KNEE", 1}, handlersRun};
}

std::vector<Setting> operator+ (std::vector<Setting> a, const std::vector<Setting>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

struct Example
{
    const char* file;
    const char* channelName;
    std::vector<Setting> settings;
};

/** Neither example uses the expander, but its range knob must stand where its ratio is a ratio:
    the default position is a gain of +14 dB, whose inverse lies below the ratio range. */
std::vector<Example> examples()
{
    const double range = expanderRange (-20.0);
    return {
        {"desk-eq.xml",
         "Desk EQ",
         release (20.0) + std::vector<Setting> {{"HIGHF", frequency (HIGHF_RANGE, 10000.0)},
          {"HIGHQ", 1.0},
          {"HG", bandGain ("HG", HIGHLVL_RANGE, 3.0)},
          {"HIGHBELL", 1}, // HS: shelf
          {"HIGHMIDF", frequency (HIGHMIDF_RANGE, 3000.0)},
          {"HIGHMIDQ", 1.0},
          {"HIGHMIDG", bandGain ("HIGHMIDG", HIGHMIDG_RANGE, 3.0)},
          {"HIGHMIDBELL", 0}, // bell
          {"LOWMIDF", frequency (LOWMIDF_RANGE, 400.0)},
          {"LOWMIDQ", 1.0},
          {"LOWMIDG", bandGain ("LOWMIDG", LOWMIDG_RANGE, -6.0)},
          {"LOWMIDBELL", 0}, // bell
          {"LOWF", frequency (LOWF_RANGE, 100.0)},
          {"LOWQ", 1.0},
          {"LG", bandGain ("LG", LOWLVL_RANGE, 6.0)},
          {"LOWBELL", 1}, // LS: shelf
          {"LOWPASSIN", 1},
          {"LOWPASS", frequency (LOWPASS_RANGE, 18000.0)},
          {"LOWPASSQ", 1.0},
          {"BYPASS_CROSSOVER", 1}, // CO: the sub crossover at 98 Hz, half and half
          {"NG_RANGE", range}}},
        {"drum-bus.xml",
         "Drum bus",
         release (80.0) + std::vector<Setting> {{"HG", bandGain ("HG", HIGHLVL_RANGE, 3.0)},
          {"LG", bandGain ("LG", LOWLVL_RANGE, 4.0)},
          {"OUTCOMPRESSOR", 1},
          {"COMPMIX", 0.7},
          {"RATIO", 4.0},
          {"THRESHOLD", threshold (-18.0)},
          {"ATTACK", 5.0},
          {"RELEASE", 80.0},
          {"NG_RANGE", range}}},
        {"hum-cleanup.xml",
         "Hum clean-up 50 Hz",
         release (20.0) + std::vector<Setting> {{"ERASER", 50}, // learns one period of 960 samples at 48 kHz
          {"INPUTMODE", 1},
          {"EPA", 0}, // the learned period as it stands: tracking its phase smears it under music
          {"NG_RANGE", range}}},
    };
}

juce::String make (const Example& e)
{
    juce::String made;
    {
        VostrelAudioProcessor p;
        p.prepareToPlay (48000.0, 512);
        std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditorIfNeeded());
        settle (p);
        for (const auto& s : e.settings)
        {
            if (s.id == nullptr)
            {
                settle (p);
                continue;
            }
            auto* param = p.apvts.getParameter (s.id);
            if (param == nullptr)
                throw juce::String ("no parameter ") + s.id;
            param->setValueNotifyingHost (param->convertTo0to1 ((float) s.value));
        }
        p.channelName = e.channelName;
        settle (p);
        editor.reset();
        made = documentText (p);
    }

    // The document as the loader keeps it, which must then stay as it is.
    VostrelAudioProcessor once, twice;
    load (once, made);
    const auto kept = documentText (once);
    load (twice, kept);
    if (documentText (twice) != kept)
        throw juce::String (e.file) + " changes on every load and save";
    return kept;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juceInit; // the editor and the parameter tree need a message manager
    if (argc != 2 || juce::String (argv[1]).startsWith ("-"))
    {
        std::cerr << "usage: vostrel-make-examples FOLDER\n";
        return 2;
    }
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    auto processor = std::make_unique<VostrelAudioProcessor>();
    scratch = processor.get();
    try
    {
        for (const auto& e : examples())
        {
            const auto file = folder.getChildFile (e.file);
            if (! file.replaceWithText (make (e)))
                throw "cannot write " + file.getFullPathName();
            std::cout << "wrote " << file.getFullPathName() << "\n";
        }
    }
    catch (const juce::String& error)
    {
        std::cerr << "vostrel-make-examples: " << error << "\n";
        return 1;
    }
    return 0;
}
