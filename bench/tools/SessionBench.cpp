// A session of many strips in one process, hosted through JUCE's VST3 hosting as a DAW hosts them:
// N instances of the built bundle, stereo at 48 kHz in blocks of 128, a state loaded into each, and
// one thread that runs every instance's block in turn.
//   vostrel-session [--counts 1,8,32,64] [--seconds S] [--rounds R] [--state FILE|none] [--bundle PATH]
// Each count runs in a process of its own (the program starts itself again with --single N), so
// every row's peak RSS is that session's alone. A row: N, the CPU time of the processing thread
// per instance per audio second (median and fastest of R rounds of S audio seconds, after one
// second of warm-up), the process's peak RSS, and that peak less the RSS before the first instance
// was made, per instance.

#include <juce_audio_processors/juce_audio_processors.h>

#include "../../tests/host/HostedState.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 128;

struct Options
{
    std::vector<int> counts {1, 8, 32, 64};
    double seconds = 5.0;
    int rounds = 3;
    std::string state = std::string (VOSTREL_EXAMPLES_DIR) + "/desk-eq.xml";
    std::string bundle = VOSTREL_VST3_BUNDLE;
    int single = 0;
};

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

double peakRssMiB()
{
    rusage u {};
    getrusage (RUSAGE_SELF, &u);
    return (double) u.ru_maxrss / 1024.0; // kilobytes on Linux
}

double currentRssMiB()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose (f);
    }
    return (double) resident * (double) sysconf (_SC_PAGESIZE) / 1048576.0;
}

/** Independent pink noise per channel (Paul Kellet's filter on white noise), about -20 dBFS RMS. */
struct PinkNoise
{
    explicit PinkNoise (int seed) : random (seed) {}
    float next (int c)
    {
        auto& b = state[c];
        const float w = random.nextFloat() * 2.0f - 1.0f;
        b[0] = 0.99886f * b[0] + w * 0.0555179f;
        b[1] = 0.99332f * b[1] + w * 0.0750759f;
        b[2] = 0.96900f * b[2] + w * 0.1538520f;
        b[3] = 0.86650f * b[3] + w * 0.3104856f;
        b[4] = 0.55000f * b[4] + w * 0.5329522f;
        b[5] = -0.7616f * b[5] - w * 0.0168980f;
        const float y = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362f;
        b[6] = w * 0.115926f;
        return 0.05f * y;
    }
    juce::Random random;
    float state[2][7] = {};
};

bool parse (int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--counts" && hasValue)
        {
            o.counts.clear();
            for (const auto& t : juce::StringArray::fromTokens (argv[++i], ",", ""))
                if (t.getIntValue() > 0)
                    o.counts.push_back (t.getIntValue());
            if (o.counts.empty())
                return false;
        }
        else if (a == "--seconds" && hasValue)
            o.seconds = std::atof (argv[++i]);
        else if (a == "--rounds" && hasValue)
            o.rounds = std::atoi (argv[++i]);
        else if (a == "--state" && hasValue)
            o.state = argv[++i];
        else if (a == "--bundle" && hasValue)
            o.bundle = argv[++i];
        else if (a == "--single" && hasValue)
            o.single = std::atoi (argv[++i]);
        else
            return false;
    }
    return o.seconds > 0.0 && o.seconds <= 3600.0 && o.rounds >= 1 && o.rounds <= 100 && o.single >= 0;
}

/** Measures one session of n instances and prints its row; 0 on success. */
int runSession (const Options& o, int n)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, o.bundle);
    if (types.size() != 1)
    {
        std::fprintf (stderr, "vostrel-session: no plug-in in %s\n", o.bundle.c_str());
        return 1;
    }

    juce::MemoryBlock state;
    if (o.state != "none")
    {
        auto xml = juce::parseXML (juce::File (o.state));
        if (xml == nullptr)
        {
            std::fprintf (stderr, "vostrel-session: cannot read the state %s\n", o.state.c_str());
            return 1;
        }
        state = hostedStateBlock (*xml);
    }

    const double rssBefore = currentRssMiB();
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
    std::vector<juce::AudioBuffer<float>> buffers;
    for (int k = 0; k < n; ++k)
    {
        juce::String error;
        auto p = format.createInstanceFromDescription (*types[0], rate, block, error);
        if (p == nullptr)
        {
            std::fprintf (stderr, "vostrel-session: instance %d: %s\n", k, error.toRawUTF8());
            return 1;
        }
        // A stereo track: stereo in and out, the side-chain bus off (on where the host must keep it).
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::stereo());
        layout.inputBuses.add (juce::AudioChannelSet::disabled());
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        if (! p->setBusesLayout (layout))
        {
            layout.inputBuses.getReference (1) = juce::AudioChannelSet::stereo();
            if (! p->setBusesLayout (layout))
            {
                std::fprintf (stderr, "vostrel-session: the stereo layout is refused\n");
                return 1;
            }
        }
        if (state.getSize() > 0)
            p->setStateInformation (state.getData(), (int) state.getSize());
        p->setNonRealtime (false);
        p->prepareToPlay (rate, block);
        const int channels = std::max (p->getTotalNumInputChannels(), p->getTotalNumOutputChannels());
        buffers.emplace_back (channels, block);
        buffers.back().clear();
        instances.push_back (std::move (p));
    }

    // The same noise into every instance: one second of it, repeated, copied into each buffer per
    // block as a host would.
    PinkNoise noise (1);
    const int loop = (int) rate / block * block;
    juce::AudioBuffer<float> input (2, loop);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < loop; ++i)
            input.setSample (c, i, noise.next (c));
    juce::MidiBuffer midi;
    double outputSquares = 0.0, inputSquares = 0.0;
    long long position = 0;
    const auto runBlocks = [&] (long long blocks, bool measure)
    {
        for (long long b = 0; b < blocks; ++b)
        {
            const int from = (int) (position % loop);
            position += block;
            for (int k = 0; k < n; ++k)
            {
                auto& buffer = buffers[(size_t) k];
                for (int c = 0; c < buffer.getNumChannels(); ++c)
                    if (c < 2)
                        buffer.copyFrom (c, 0, input, c, from, block);
                    else
                        buffer.clear (c, 0, block);
                instances[(size_t) k]->processBlock (buffer, midi);
            }
            if (measure)
            {
                const double in = input.getRMSLevel (0, from, block), out = buffers[0].getRMSLevel (0, 0, block);
                inputSquares += in * in;
                outputSquares += out * out;
            }
        }
    };

    runBlocks ((long long) std::ceil (rate / block), false); // designs, merges and first touches
    const long long blocks = (long long) std::ceil (o.seconds * rate / block);
    const double audioSeconds = (double) blocks * block / rate;
    std::vector<double> perInstance;
    for (int r = 0; r < o.rounds; ++r)
    {
        const double start = threadCpuSeconds();
        runBlocks (blocks, r == 0);
        const double cpu = threadCpuSeconds() - start;
        perInstance.push_back (cpu / n / audioSeconds * 1000.0);
    }
    std::sort (perInstance.begin(), perInstance.end());
    const double median = perInstance[perInstance.size() / 2];
    const double peak = peakRssMiB();
    const double gain = inputSquares > 0.0 ? 10.0 * std::log10 (outputSquares / inputSquares) : 0.0;
    std::printf ("%4d %12.3f %10.3f %13.1f %15.2f %14.1f\n", n, median, perInstance.front(), peak,
                 (peak - rssBefore) / n, gain);
    std::fflush (stdout);
    for (auto& p : instances)
        p->releaseResources();
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    Options o;
    if (! parse (argc, argv, o))
    {
        std::fprintf (stderr, "usage: vostrel-session [--counts 1,8,32,64] [--seconds S] [--rounds R] "
                              "[--state FILE|none] [--bundle PATH]\n");
        return 2;
    }
    if (o.single > 0)
        return runSession (o, o.single);

    std::printf ("# stereo, %.0f Hz, block %d, one thread; state %s; %d rounds of %.1f s\n", rate, block,
                 o.state.c_str(), o.rounds, o.seconds);
    std::printf ("%4s %12s %10s %13s %15s %14s\n", "N", "ms/inst/s", "fastest", "peak RSS MiB",
                 "MiB/instance", "out/in dB");
    std::fflush (stdout);
    int status = 0;
    for (int n : o.counts)
    {
        const std::string seconds = std::to_string (o.seconds), rounds = std::to_string (o.rounds),
                          single = std::to_string (n);
        std::vector<const char*> args {argv[0], "--single", single.c_str(), "--seconds", seconds.c_str(),
                                       "--rounds", rounds.c_str(), "--state", o.state.c_str(),
                                       "--bundle", o.bundle.c_str(), nullptr};
        pid_t child = 0;
        if (posix_spawn (&child, "/proc/self/exe", nullptr, nullptr, const_cast<char* const*> (args.data()), environ)
            != 0)
        {
            std::fprintf (stderr, "vostrel-session: cannot start a session process\n");
            return 1;
        }
        int result = 0;
        waitpid (child, &result, 0);
        if (! WIFEXITED (result) || WEXITSTATUS (result) != 0)
            status = 1;
    }
    return status;
}
