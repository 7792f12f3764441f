#pragma once

// Shared by the fuzz targets: one processor for the whole run (building one costs far more than
// a state load), and the check that a loaded state left every value usable.
#include "PluginProcessor.h"
#include "StateDocument.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace juce
{
// JUCE's own message pump (the project builds without modal loops).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace fuzz
{
/** Runs what the parameter tree queued for the message thread, as a host's event loop would;
    left alone the queue would only grow. */
inline void drainMessages()
{
    for (int i = 0; i < 100000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

/** Aborts the run (libFuzzer saves the input) with a line that says what broke. */
[[noreturn]] inline void fail (const char* what, const char* name, double value)
{
    std::fprintf (stderr, "\n*** %s: %s = %.17g\n", what, name, value);
    std::fflush (stderr);
    std::abort();
}

/** A processor that lives for the whole run, with JUCE's message manager it needs. Never
    destroyed: libFuzzer may exit from anywhere. It starts from a loaded (nearly empty) document, since
    the checks hold for loaded values; a block the loader refuses must leave them as they were. */
inline VostrelAudioProcessor& processor()
{
    static auto* juceInit = new juce::ScopedJuceInitialiser_GUI();
    static auto* p = []
    {
        auto* created = new VostrelAudioProcessor();
        // Unmuted: a missing MUTE attribute loads as on, and a muted strip processes nothing.
        juce::XmlElement start ("PARAMETERSIII");
        start.setAttribute ("MUTE", 0);
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (start, block);
        created->setStateInformation (block.getData(), (int) block.getSize());
        return created;
    }();
    (void) juceInit;
    return *p;
}

inline bool inside (double v, double low, double high)
{
    // Ranges are floats; their ends widened to double may sit a rounding step off.
    const double slack = 1.0e-6 * std::max (1.0, std::max (std::abs (low), std::abs (high)));
    return v >= low - slack && v <= high + slack;
}

/** Every processing value that the document carries is finite and inside the range that bounds
    it, the sample rate is one the strip can run at, and every parameter is a finite position. */
inline void checkLoadedState (VostrelAudioProcessor& p)
{
    using E = vostrel::StateEncoding;
    for (const auto& a : vostrel::stateAttributes())
    {
        if (a.get == nullptr)
            continue;
        const double v = a.get (p);
        if (! std::isfinite (v))
            fail ("non-finite processing value", a.name, v);
        if (a.floatRange != nullptr)
        {
            const double x = a.encoding == E::decibelsPlusOne ? v + 1.0 : v;
            if (! inside (x, a.floatRange->start, a.floatRange->end))
                fail ("processing value outside its range", a.name, v);
        }
        else if (a.intRange != nullptr)
        {
            if (! inside (v, a.intRange->start, a.intRange->end))
                fail ("processing value outside its range", a.name, v);
        }
        else if (a.encoding == E::switchValue && v != 0.0 && v != 1.0)
            fail ("switch neither on nor off", a.name, v);
    }

    if (! (p.sampleRate >= 8000.0 && p.sampleRate <= 192000.0))
        fail ("sample rate the strip cannot run at", "sampleRate", p.sampleRate);
    if (p.quarterPeriod < 1)
        fail ("quarter period below one sample", "quarterPeriod", p.quarterPeriod);
    if (p.channelName.length() > vostrel::maxChannelNameLength)
        fail ("channel name too long", "ChannelName", p.channelName.length());

    for (auto* param : p.getParameters())
    {
        const float v = param->getValue();
        if (! (v >= 0.0f && v <= 1.0f))
            fail ("parameter outside 0 ... 1", param->getName (64).toRawUTF8(), v);
    }
}
} // namespace fuzz
