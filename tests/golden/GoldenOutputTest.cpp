#include <gtest/gtest.h>

#include "PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// Golden outputs: fixed signals through fixed settings, in every layout, block pattern and path,
// hashed bit for bit and compared with the hashes stored beside this file. Moving code around,
// splitting a loop or reordering members must keep every hash; a change of the sound changes one.
//
// A difference that is meant (a fixed fault, a new design) is recorded by running the test once
// with VOSTREL_GOLDEN_WRITE=1, which rewrites the stored hashes of the cases it ran. To see where
// one arises, run the old code and then the new with VOSTREL_GOLDEN_DUMP=DIR (see dumpOrCompare).

namespace juce
{
// JUCE's message pump for one message (defined in its Linux event loop, not in a header).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
using Set = juce::AudioChannelSet;

constexpr double sampleRate = 48000.0;
constexpr int signalLength = 72000;  // 1.5 s
constexpr int erasePressedAt = 24000; // where a setting has ERASE on, it is pressed at 0.5 s,
constexpr int hummingFrom = 12000;    // after 0.25 s of hum under faint noise to learn from
constexpr int checkpointSpacing = 9000;

//==============================================================================
/** The test's only contact with the strip beyond the host's calls (construction, layout, state,
    prepare, editor, block). */
struct StripAccess
{
    /** A host offers this many channels before it negotiates the layout. */
    static void offerChannels (VostrelAudioProcessor& p, int channels) { p.activeChannelCount = channels; }

    static void usePerSampleReference (VostrelAudioProcessor& p) { p.perSampleReference = true; }

    /** A loaded setting with ERASE on would learn at once, from an empty history; like the render
        tool, keep ERASE off until the signal has played a while (true when it was on). */
    static bool holdEraser (VostrelAudioProcessor& p)
    {
        if (! p.INPUTMODE)
            return false;
        p.INPUTMODE = false;
        p.humLocked = false;
        p.firDesignRequest = 2;
        return true;
    }

    /** ERASE pressed, as the panel's switch does it. */
    static void pressErase (VostrelAudioProcessor& p)
    {
        p.humLocked = false;
        p.INPUTMODE = true;
        p.firDesignRequest = 2;
    }

    static bool eraserLearned (const VostrelAudioProcessor& p) { return p.humLocked; }

    /** What the panel's meters read after a block. */
    static void meters (const VostrelAudioProcessor& p, float& vu, float& peak, bool& overload)
    {
        vu = p.vuLevel.load();
        peak = p.peakLevel.load();
        overload = p.overloadFlag.load();
    }
};

//==============================================================================
/** xorshift64*: the same numbers from every compiler and library. */
struct Generator
{
    std::uint64_t state;

    std::uint64_t next()
    {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 2685821657736338717ull;
    }

    /** Uniform in [-1, 1), exactly representable in float (24 bits). */
    float uniform() { return (float) ((int) (next() >> 40) - (1 << 23)) / 8388608.0f; }

    int between (int low, int high) { return low + (int) ((next() >> 33) % (std::uint64_t) (high - low + 1)); }
};

/** One period of 50 Hz at 48 kHz (960 samples) of a sine, from its power series in double precision:
    no library function, so the signal is the same wherever the test runs. */
const std::vector<double>& humPeriod()
{
    static const std::vector<double> table = []
    {
        constexpr double pi = 3.14159265358979323846;
        std::vector<double> t (960);
        for (int k = 0; k < 960; ++k)
        {
            const double x = 2.0 * pi * (k < 480 ? k : k - 960) / 960.0; // -pi ... pi
            double term = x, sum = x;
            for (int n = 1; n < 20; ++n)
            {
                term = -term * x * x / (double) ((2 * n) * (2 * n + 1));
                sum += term;
            }
            t[(size_t) k] = sum;
        }
        return t;
    }();
    return table;
}

/** Noise in bursts: loud, quiet and silent stretches of random length, different per channel. */
void addBursts (std::vector<float>& x, std::uint64_t seed, const std::vector<float>& levels)
{
    Generator g {seed * 0x9E3779B97F4A7C15ull + 1};
    size_t level = (size_t) g.between (0, (int) levels.size() - 1);
    for (int start = 0; start < signalLength;)
    {
        const int end = std::min (signalLength, start + g.between (1500, 9000));
        const float a = levels[level];
        for (int i = start; i < end; ++i)
            x[(size_t) i] += a * g.uniform();
        level = (level + 1) % levels.size();
        start = end;
    }
}

/** Digital silence on every channel from 1.2 s to 1.3 s: the hum stops too (a muted input). */
constexpr int silenceFrom = 57600, silenceTo = 62400;

/** Main channel c: 50 Hz hum with its 3rd and 5th harmonics, phase and mix per channel, under
    noise bursts. */
std::vector<float> mainSignal (int c)
{
    const auto& s = humPeriod();
    const double a = 0.02 + 0.004 * c, fifth = 0.1 + 0.02 * c;
    auto hum = [&] (int i)
    {
        const size_t k = (size_t) (i + 41 * c);
        return (float) (a * (s[k % 960] + 0.4 * s[(3 * k) % 960] + fifth * s[(5 * k) % 960]));
    };
    std::vector<float> x ((size_t) signalLength, 0.0f);
    addBursts (x, (std::uint64_t) (c + 1), {0.5f, 0.0f, 0.02f, 0.0f, 0.15f, 0.004f});
    // Hum under faint noise for the 0.25 s before ERASE is pressed: what the eraser learns from.
    Generator g {(std::uint64_t) (c + 1) * 0xD1B54A32D192ED03ull};
    for (int i = hummingFrom; i < erasePressedAt; ++i)
        x[(size_t) i] = 0.002f * g.uniform();
    for (int i = 0; i < signalLength; ++i)
        x[(size_t) i] += hum (i);
    std::fill (x.begin() + silenceFrom, x.begin() + silenceTo, 0.0f);
    return x;
}

/** Side-chain channel c: bursts only, on their own schedule. */
std::vector<float> sidechainSignal (int c)
{
    std::vector<float> x ((size_t) signalLength, 0.0f);
    addBursts (x, (std::uint64_t) (100 + c), {0.7f, 0.0f, 0.1f, 0.0f});
    std::fill (x.begin() + silenceFrom, x.begin() + silenceTo, 0.0f);
    return x;
}

//==============================================================================
/** FNV-1a, 64 bits, over the bytes of each value (little-endian whatever the machine). */
struct Fnv
{
    std::uint64_t h = 0xcbf29ce484222325ull;

    void byte (std::uint8_t b)
    {
        h ^= b;
        h *= 0x100000001b3ull;
    }

    void add (float v)
    {
        std::uint32_t bits;
        std::memcpy (&bits, &v, sizeof bits);
        for (int i = 0; i < 4; ++i)
            byte ((std::uint8_t) (bits >> (8 * i)));
    }
};

std::string hex (std::uint64_t v, int digits)
{
    static const char* d = "0123456789abcdef";
    std::string s ((size_t) digits, '0');
    for (int i = digits - 1; i >= 0; --i, v >>= 4)
        s[(size_t) i] = d[v & 15];
    return s;
}

//==============================================================================
struct Setting
{
    const char* name;
    const char* document; // in tests/golden/settings/, or nullptr: a fresh strip as construction leaves it
    bool window;          // the editor open, as a DAW with the plug-in window open
};

struct Layout
{
    const char* name;
    Set main, sidechain;
};

struct Blocks
{
    const char* name;
    std::vector<int> sizes; // used cyclically
};

struct Case
{
    std::string name;
    const Setting* setting;
    const Layout* layout;
    const Blocks* blocks;
    bool reference;
};

// The shipped examples (copies, so the hashes stay tied to these documents), two settings that run
// the gate with its side-chain and the expander with the automatic eraser, all with the window
// open: the panel's handlers compute the values the chain takes from the loaded controls.
const Setting settings[] = {
    {"construction", nullptr, false},
    {"desk-eq", "desk-eq.xml", true},
    {"drum-bus", "drum-bus.xml", true},
    {"hum-cleanup", "hum-cleanup.xml", true},
    {"gate-sidechain", "gate-sidechain.xml", true},
    {"expander-limiter", "expander-limiter.xml", true},
};

// The same documents with the window closed: only the loaded values drive the chain.
const Setting closedWindowSettings[] = {
    {"desk-eq-closed", "desk-eq.xml", false},
    {"drum-bus-closed", "drum-bus.xml", false},
    {"hum-cleanup-closed", "hum-cleanup.xml", false},
    {"gate-sidechain-closed", "gate-sidechain.xml", false},
    {"expander-limiter-closed", "expander-limiter.xml", false},
};

const Layout layouts[] = {
    {"mono", Set::mono(), Set::disabled()},
    {"stereo", Set::stereo(), Set::disabled()},
    {"stereo+sc", Set::stereo(), Set::stereo()},
    {"7.1.2", Set::create7point1point2(), Set::disabled()},
};

const Blocks blockPatterns[] = {
    {"b1", {1}},
    {"b17", {17}},
    {"b64", {64}},
    {"b512", {512}},
    {"varying", {3, 500, 1, 128, 17, 64, 512, 255}},
};

std::vector<Case> allCases()
{
    std::vector<Case> cases;
    auto add = [&] (const Setting& s, const Layout& l, const Blocks& b)
    {
        for (bool reference : {false, true})
            cases.push_back ({std::string (s.name) + "/" + l.name + "/" + b.name + (reference ? "/reference" : "/block"),
                              &s, &l, &b, reference});
    };
    for (const auto& s : settings)
        for (const auto& l : layouts)
            for (const auto& b : blockPatterns)
                add (s, l, b);
    for (const auto& s : closedWindowSettings)
        for (const auto& l : layouts)
            add (s, l, blockPatterns[2]);
    return cases;
}

const std::vector<Case>& cases()
{
    static const auto all = allCases();
    return all;
}

//==============================================================================
/** Hashes of one render: every output sample, the meters after every block, and the audio hash at
    every checkpoint (to tell where a difference begins). */
struct Result
{
    std::uint64_t audio = 0, meters = 0;
    std::vector<std::uint32_t> checkpoints;
    std::vector<int> checkpointEnds; // sample position each checkpoint was taken at (a block's end)
    bool erasePressed = false, eraserLearned = false;
    std::vector<std::vector<float>> output; // per output channel, the whole render

    std::string line (const std::string& name) const
    {
        std::string s = name + " " + hex (audio, 16) + " " + hex (meters, 16);
        for (size_t i = 0; i < checkpoints.size(); ++i)
            s += (i == 0 ? " " : ",") + hex (checkpoints[i], 8);
        return s;
    }
};

/** The state block a host stores: the document's text wrapped as JUCE wraps XML. */
juce::MemoryBlock stateBlock (const char* document)
{
    const auto file = juce::File (VOSTREL_GOLDEN_DIR).getChildFile ("settings").getChildFile (document);
    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.isNotEmpty()) << "missing " << file.getFullPathName();
    juce::MemoryBlock block;
    {
        juce::MemoryOutputStream out (block, false);
        out.write ("VC2!", 4);
        out.writeInt ((int) text.getNumBytesAsUTF8());
        out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
        out.writeByte (0);
    }
    return block;
}

/** Runs the message loop until the editor's handlers stop changing the strip's state. */
void settleHandlers (VostrelAudioProcessor& p)
{
    juce::MemoryBlock previous;
    int quietRounds = 0;
    for (int round = 0; round < 400 && quietRounds < 2; ++round)
    {
        bool dispatched = false;
        for (int i = 0; i < 10000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
            dispatched = true;
        juce::MemoryBlock now;
        p.getStateInformation (now);
        quietRounds = (! dispatched && now == previous) ? quietRounds + 1 : 0;
        previous = now;
    }
}

Result render (const Case& c)
{
    const auto& layout = *c.layout;
    const int mainChannels = layout.main.size(), sideChannels = layout.sidechain.size();
    int longestBlock = 0;
    for (int n : c.blocks->sizes)
        longestBlock = std::max (longestBlock, n);

    // As a host opening a project: layout, saved setting, prepare, then the window.
    auto p = std::make_unique<VostrelAudioProcessor>();
    StripAccess::offerChannels (*p, mainChannels);
    juce::AudioProcessor::BusesLayout buses;
    buses.inputBuses.add (layout.main);
    buses.inputBuses.add (layout.sidechain);
    buses.outputBuses.add (layout.main);
    EXPECT_TRUE (p->setBusesLayout (buses)) << layout.name;
    if (c.setting->document != nullptr)
    {
        const auto block = stateBlock (c.setting->document);
        p->setStateInformation (block.getData(), (int) block.getSize());
    }
    if (c.reference)
        StripAccess::usePerSampleReference (*p);
    p->prepareToPlay (sampleRate, longestBlock);
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    if (c.setting->window)
    {
        editor.reset (p->createEditor());
        settleHandlers (*p);
    }
    Result result;
    result.erasePressed = StripAccess::holdEraser (*p);
    bool erasePending = result.erasePressed;

    std::vector<std::vector<float>> input;
    for (int ch = 0; ch < mainChannels; ++ch)
        input.push_back (mainSignal (ch));
    for (int ch = 0; ch < sideChannels; ++ch)
        input.push_back (sidechainSignal (ch));

    const int bufferChannels = std::max (p->getTotalNumInputChannels(), p->getTotalNumOutputChannels());
    const int outputs = p->getTotalNumOutputChannels();
    juce::AudioBuffer<float> buffer (bufferChannels, longestBlock);
    juce::MidiBuffer midi;
    Fnv audio, meters;
    result.output.assign ((size_t) outputs, std::vector<float> ((size_t) signalLength));
    size_t b = 0;
    for (int position = 0; position < signalLength; ++b)
    {
        const int n = std::min (c.blocks->sizes[b % c.blocks->sizes.size()], signalLength - position);
        buffer.setSize (bufferChannels, n, false, false, true);
        buffer.clear();
        for (int ch = 0; ch < (int) input.size(); ++ch)
            buffer.copyFrom (ch, 0, input[(size_t) ch].data() + position, n);

        if (erasePending && position >= erasePressedAt)
        {
            StripAccess::pressErase (*p);
            erasePending = false;
        }
        p->processBlock (buffer, midi);

        for (int ch = 0; ch < outputs; ++ch)
        {
            const float* y = buffer.getReadPointer (ch);
            for (int i = 0; i < n; ++i)
                audio.add (y[i]);
            std::copy (y, y + n, result.output[(size_t) ch].begin() + position);
        }
        float vu = 0.0f, peak = 0.0f;
        bool overload = false;
        StripAccess::meters (*p, vu, peak, overload);
        meters.add (vu);
        meters.add (peak);
        meters.byte (overload ? 1 : 0);

        const int before = position;
        position += n;
        if (position / checkpointSpacing != before / checkpointSpacing || position == signalLength)
        {
            result.checkpoints.push_back ((std::uint32_t) audio.h);
            result.checkpointEnds.push_back (position);
        }
    }
    result.audio = audio.h;
    result.meters = meters.h;
    result.eraserLearned = StripAccess::eraserLearned (*p);
    editor.reset();
    return result;
}

//==============================================================================
juce::File hashFile()
{
    return juce::File (VOSTREL_GOLDEN_DIR).getChildFile ("hashes.txt");
}

bool writing()
{
    const char* w = std::getenv ("VOSTREL_GOLDEN_WRITE");
    return w != nullptr && std::string (w) == "1";
}

/** Case name -> its whole line. */
std::map<std::string, std::string> readHashes()
{
    std::map<std::string, std::string> stored;
    std::istringstream in (hashFile().loadFileAsString().toStdString());
    for (std::string line; std::getline (in, line);)
    {
        if (! line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        const auto space = line.find (' ');
        if (space != std::string::npos)
            stored[line.substr (0, space)] = line;
    }
    return stored;
}

std::map<std::string, std::string>& storedHashes()
{
    static auto stored = readHashes();
    return stored;
}

/** In writing mode, the lines of the cases run replace theirs; the others keep what was stored. */
std::map<std::string, std::string>& newLines()
{
    static std::map<std::string, std::string> lines;
    return lines;
}

struct WriteHashesOnExit : ::testing::Environment
{
    void TearDown() override
    {
        if (! writing() || newLines().empty())
            return;
        std::string text = "# Golden output hashes (tests/golden/GoldenOutputTest.cpp): case, FNV-1a 64 of every output\n"
                           "# sample, of the meters after every block, then the audio hash's low 32 bits at every\n"
                           "# checkpoint. VOSTREL_GOLDEN_WRITE=1 vostrel_golden_tests rewrites the lines of the cases it runs.\n";
        for (const auto& c : cases())
        {
            if (const auto now = newLines().find (c.name); now != newLines().end())
                text += now->second + "\n";
            else if (const auto was = storedHashes().find (c.name); was != storedHashes().end())
                text += was->second + "\n";
        }
        if (! hashFile().replaceWithText (text, false, false, "\n"))
            ADD_FAILURE() << "cannot write " << hashFile().getFullPathName();
        else
            std::printf ("wrote %d case(s) into %s\n", (int) newLines().size(), hashFile().getFullPathName().toRawUTF8());
    }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment (new WriteHashesOnExit);

/** The stored line's fields: name, audio, meters, checkpoints. */
std::vector<std::string> fields (const std::string& line)
{
    std::vector<std::string> f;
    std::istringstream in (line);
    for (std::string w; in >> w;)
        f.push_back (w);
    return f;
}

/** With VOSTREL_GOLDEN_DUMP=DIR, each case's output is kept in DIR (raw floats, channel after
    channel) by a first run, and a later run (of other code) reports where its output departs from
    the kept one: run the old code once, then the new. */
void dumpOrCompare (const Case& c, const Result& result)
{
    const char* dir = std::getenv ("VOSTREL_GOLDEN_DUMP");
    if (dir == nullptr || *dir == 0)
        return;
    auto name = c.name;
    std::replace (name.begin(), name.end(), '/', '_');
    const auto file = juce::File (juce::String::fromUTF8 (dir)).getChildFile (name + ".f32");
    juce::MemoryBlock now;
    for (const auto& channel : result.output)
        now.append (channel.data(), channel.size() * sizeof (float));
    if (! file.existsAsFile())
    {
        file.getParentDirectory().createDirectory();
        EXPECT_TRUE (file.replaceWithData (now.getData(), now.getSize())) << file.getFullPathName();
        return;
    }
    juce::MemoryBlock kept;
    ASSERT_TRUE (file.loadFileAsData (kept) && kept.getSize() == now.getSize()) << file.getFullPathName();
    const auto* a = static_cast<const float*> (kept.getData());
    const auto* b = static_cast<const float*> (now.getData());
    const size_t count = now.getSize() / sizeof (float);
    size_t first = count, differing = 0;
    double largest = 0.0, peak = 0.0;
    for (size_t i = 0; i < count; ++i)
    {
        peak = std::max (peak, (double) std::abs (a[i]));
        if (std::memcmp (a + i, b + i, sizeof (float)) == 0)
            continue;
        first = std::min (first, i);
        ++differing;
        largest = std::max (largest, std::abs ((double) a[i] - (double) b[i]));
    }
    if (differing > 0)
        ADD_FAILURE() << c.name << ": " << differing << " of " << count << " samples differ from "
                      << file.getFullPathName() << "; the first at channel " << first / signalLength << ", sample "
                      << first % signalLength << " (" << a[first] << " there, now " << b[first]
                      << "); the largest difference " << largest << ", the kept output's peak " << peak;
}

class GoldenOutput : public ::testing::TestWithParam<size_t>
{
};

TEST_P (GoldenOutput, matchesStoredHashes)
{
    const auto& c = cases()[GetParam()];
    const auto result = render (c);
    const auto line = result.line (c.name);
    dumpOrCompare (c, result);

    // Where the setting has ERASE on, the eraser must have learned, or the case hashes an idle eraser.
    if (result.erasePressed)
        EXPECT_TRUE (result.eraserLearned) << c.name;

    if (writing())
    {
        newLines()[c.name] = line;
        return;
    }
#if VOSTREL_GOLDEN_COMPARE
    const auto stored = storedHashes().find (c.name);
    ASSERT_NE (stored, storedHashes().end())
        << c.name << ": no stored hash; record it with VOSTREL_GOLDEN_WRITE=1 (" << line << ")";
    if (stored->second == line)
        return;

    const auto was = fields (stored->second), now = fields (line);
    std::ostringstream why;
    why << c.name << ": output differs from the stored one\n  stored " << stored->second << "\n  now    " << line;
    if (was.size() == 4 && now.size() == 4 && was[1] != now[1])
    {
        // The first checkpoint that differs bounds where the audio first differs.
        std::vector<std::string> a, b;
        std::istringstream sa (was[3]), sb (now[3]);
        for (std::string t; std::getline (sa, t, ',');)
            a.push_back (t);
        for (std::string t; std::getline (sb, t, ',');)
            b.push_back (t);
        for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
            if (a[i] != b[i])
            {
                why << "\n  audio first differs between samples " << (i == 0 ? 0 : result.checkpointEnds[i - 1])
                    << " and " << result.checkpointEnds[i] << " (of each channel)";
                break;
            }
    }
    else if (was.size() == 4 && now.size() == 4)
    {
        why << "\n  the audio is the same; the meters differ";
    }
    ADD_FAILURE() << why.str();
#else
    GTEST_SKIP() << "hashes are not compared in this build (" << line << ")";
#endif
}

std::vector<size_t> caseIndices()
{
    std::vector<size_t> i (cases().size());
    for (size_t k = 0; k < i.size(); ++k)
        i[k] = k;
    return i;
}

INSTANTIATE_TEST_SUITE_P (Cases, GoldenOutput, ::testing::ValuesIn (caseIndices()),
                          [] (const ::testing::TestParamInfo<size_t>& info)
                          {
                              std::string name = cases()[info.param].name;
                              for (auto& ch : name)
                                  if (! std::isalnum ((unsigned char) ch))
                                      ch = '_';
                              return name;
                          });
} // namespace
