/*
 * Parses the render tool's command line into RenderOptions, and turns those options back into the
 * argument list for a batch worker. parseRenderOptions moves a shared Reading cursor over the
 * arguments. Plain names collect as positional files, and each option goes through readOption,
 * which hands file options to readFileOption and valued options to readValueOption. Both advance
 * the cursor past the value they take. Only when every option has been read does takeFiles choose
 * between batch and single-file mode, because --out-dir may come after the files. workerArguments
 * writes the per-render options back out so that a child process reads the same settings.
 */
#include "RenderOptions.h"

#include <cmath>
#include <cstdlib>

// Printed as it stands for -h and --help. Every option it lists is a name readOption accepts;
// --worker-fd is accepted but left out of this text.
const char* const renderUsage =
    R"(usage: vostrel-render [options] INPUT OUTPUT
       vostrel-render [options] INPUT... --out-dir DIR

Runs audio files (WAV, AIFF or FLAC) through the Vostrel channel strip.

  --state FILE       load a saved channel setting first (the XML state document written by
                     --save-state, or a raw state block as a host stores it)
  --set ID=TEXT      move one parameter as host automation would, with the parameter's own text
                     (for example --set MASTER=0.5 --set ERASER="50 Hz" --set LOWPASSIN=on);
                     repeatable, applied after --state, so it overrides the loaded setting
  --save-state FILE  write the strip's state document after processing (single file only)
  --sidechain FILE   feed the side-chain input from this file (mono or stereo, same sample rate)
  --block N          block size in samples (1 to 65536, default 512)
  --learn-at S       when the loaded setting has the hum eraser on, press ERASE after S seconds
                     of audio (default 0.5), so it learns the hum from what came before; it is
                     pressed at the first block start from S on, and the report gives that time
  --bits B           output sample format: 16, 24 or 32f (default: as the input)
  --no-editor        render as a host with the plug-in window closed
  --raw              write the strip's stream as it comes out: delayed by the strip's latency and
                     cut at the input's length (default: aligned with the input, see below)
  --quiet            no progress display
  -h, --help         this text

Batch mode (INPUT... are files, or folders of WAV, AIFF and FLAC files):
  --out-dir DIR      write each output into DIR under its input's name
  --format F         output format wav, aiff or flac (default: as each input)
  --jobs N           files rendered at once, each in its own process (default: one per core)
  --recursive        also take the audio files in the folders' subfolders
  --report FILE      write the summary rows as JSON

The strip applies its controls through its panel: a parameter reaches the sound only while the
editor exists, or when a state is loaded. vostrel-render therefore opens the editor off-screen
(no display needed), as a DAW with the plug-in window open, and lets its handlers settle before
the first block; --no-editor renders as a host with the window closed, where only the loaded state
drives the sound (--set then changes the parameters but not the sound).

The hum eraser learns one hum period from the audio before it, once that audio carries signal
for long enough. With a setting loaded with ERASE on, the render keeps the eraser off for the
first --learn-at seconds and then switches it on, as you would on the desk (0 lets it learn
from the start of the file).

The strip delays the signal (its linear-phase filters, the gate's look-ahead, the eraser); the
report prints the delay in samples and milliseconds. By default the render compensates it as a DAW
does: the delay's worth of silence follows the input and the first samples of the stream are
dropped, so the output has the input's length and an impulse comes out where it went in. The delay
is the strip's after its first block, when its filters are designed; should it change later (the
hum eraser reads one sample further back once it has locked), the report says from when.

The output is written in the format its extension names (.wav, .aif/.aiff, .flac) with the input's
sample format unless --bits says otherwise, through a temporary file in the same folder that
replaces OUTPUT only when the render is complete and read back intact; a replaced OUTPUT keeps its
permissions, and an OUTPUT that is a symbolic link is written through to the file it names. A
damaged input (truncated, or a header that disagrees with the sound data it holds) is rendered for
the audio it really holds, with a warning; what is not a regular file (a FIFO, a device) is refused.

Exit status: 0 when every file was rendered (warnings may have been printed), 1 when a file could
not be rendered (missing, unreadable, unwritable, a state the strip refuses), 2 when the command
line itself is wrong (an unknown option, a bad value or --set text, names that clash, such as an
OUTPUT that is the INPUT); the same in both modes. Every failure is one line on standard error.
)";

namespace
{
juce::String doubleText (double v)
{
    // Seventeen significant digits let a double survive the round trip through strtod in a worker
    // unchanged. For example, 0.1 is written as 0.10000000000000001.
    return juce::String::formatted ("%.17g", v);
}

/** The whole text read as one number, or false (a text read only half-way is no number). */
bool wholeNumberText (const juce::String& text, double& value)
{
    // strtod stops at the first character it cannot use, so end shows how much of the text was
    // read. "0.5s" stops at 's' and is refused.
    const char* start = text.toRawUTF8();
    char* end = nullptr;
    value = std::strtod (start, &end);
    // end == start means nothing was read at all. isfinite refuses "inf", "nan" and values so
    // large that strtod returns HUGE_VAL.
    return text.isNotEmpty() && end != start && *end == 0 && std::isfinite (value);
}
} // namespace

namespace
{
/** The command line as it is read: the arguments, where the reading is, what was seen. */
struct Reading
{
    // These are references, so a Reading must not outlive the arguments, folder or options it was
    // built from.
    const juce::StringArray& args;
    const juce::File& cwd;
    RenderOptions& o;
    // The cursor is shared with the option readers. value() moves it onto the option's value, so
    // the main loop's ++r.i then steps past that value.
    int i = 0;
    juce::StringArray positional;
    // These record options that only batch mode allows. The mode is known only after all arguments
    // are read, so takeFiles checks them then.
    bool sawFormat = false, sawJobs = false, sawRecursive = false;

    /** The value after the option at i, moving past it; false when there is none. */
    bool value (juce::String& out)
    {
        // When the option is the last argument there is no value, and the cursor stays where it
        // is.
        if (i + 1 >= args.size())
            return false;
        out = args[++i];
        return true;
    }
};

/** A whole number of at most `digits` digits from `low` to `high`, else false. */
bool wholeNumber (const juce::String& v, int digits, int low, int high, int& out)
{
    // The digit cap refuses a value before getIntValue could overflow: "99999999999" is too long
    // for --block's six digits. The digit-only check also refuses signs, spaces and empty text.
    if (v.isEmpty() || ! v.containsOnly ("0123456789") || v.length() > digits)
        return false;
    out = v.getIntValue();
    return out >= low && out <= high;
}

/** Options that name a file or folder. */
juce::String readFileOption (Reading& r, const juce::String& a)
{
    juce::String v;
    // An empty value such as --state "" counts as missing.
    if (! r.value (v) || v.isEmpty())
        return a + (a == "--out-dir" ? " needs a folder name" : " needs a file name");
    // A relative name is resolved against the working directory given to the parser; an absolute
    // one stays as it is.
    const auto f = r.cwd.getChildFile (v);
    auto& o = r.o;
    // Repeating one of these options overwrites the earlier value, so the last one wins.
    if (a == "--state")
        o.state = f;
    else if (a == "--save-state")
        o.saveState = f;
    else if (a == "--sidechain")
        o.sidechain = f;
    else if (a == "--out-dir")
    {
        o.outDir = f;
        // --out-dir alone switches to batch mode, wherever it stands on the line.
        o.batch = true;
    }
    else
        o.report = f;
    return {};
}

/** Options that take a number or a word. */
juce::String readValueOption (Reading& r, const juce::String& a)
{
    auto& o = r.o;
    juce::String v;
    // The value is taken before the dispatch, so every branch can check whether one was present.
    const bool given = r.value (v);
    if (a == "--block")
        return given && wholeNumber (v, 6, 1, 65536, o.blockSize) ? "" : "--block needs a whole number from 1 to 65536";
    if (a == "--jobs")
    {
        r.sawJobs = true;
        return given && wholeNumber (v, 3, 1, 256, o.jobs) ? "" : "--jobs needs a whole number from 1 to 256";
    }
    // Any value from 0 to 9999 is kept, and main treats a non-negative descriptor as the signal to
    // run as a worker.
    if (a == "--worker-fd")
        return given && wholeNumber (v, 4, 0, 9999, o.workerFd) ? "" : "--worker-fd needs a descriptor number";
    if (a == "--learn-at")
    {
        // The character filter runs first to refuse texts that strtod would otherwise accept, such
        // as leading spaces, "inf", "nan" or hexadecimal. "1e3" passes and gives 1000 seconds;
        // "1e4" parses to 10000 and then fails the range check.
        if (! given || ! v.containsOnly ("0123456789.eE+-") || ! wholeNumberText (v, o.learnAt)
            || ! (o.learnAt >= 0.0 && o.learnAt <= 3600.0))
            return "--learn-at needs a number of seconds from 0 to 3600";
        return {};
    }
    if (a == "--format")
    {
        if (! given)
            return "--format needs wav, aiff or flac";
        // The name is case-insensitive: "AIF" becomes "aif" and then "aiff". The error message
        // repeats the lowercased text.
        v = v.toLowerCase();
        if (v == "aif")
            v = "aiff";
        if (v != "wav" && v != "aiff" && v != "flac")
            return "--format needs wav, aiff or flac, not '" + v + "'";
        o.format = v;
        r.sawFormat = true;
        return {};
    }
    // --bits
    if (! given)
        return "--bits needs 16, 24 or 32f";
    // Only the exact texts are accepted, so "016" and "24bit" are refused.
    if (v == "16" || v == "24")
        o.bits = v.getIntValue();
    else if (v == "32f")
    {
        // floatOutput is what lets workerArguments write "32f" again rather than "32".
        o.bits = 32;
        o.floatOutput = true;
    }
    else
        return "--bits needs 16, 24 or 32f, not '" + v + "'";
    return {};
}

/** One option at r.i, its value read too; returns an error, or "". */
juce::String readOption (Reading& r, const juce::String& a)
{
    auto& o = r.o;
    // Flags take no value, and giving one twice does no harm.
    if (a == "-h" || a == "--help")
        o.help = true;
    else if (a == "--quiet")
        o.quiet = true;
    else if (a == "--no-editor")
        o.openEditor = false;
    else if (a == "--raw")
        o.raw = true;
    else if (a == "--recursive")
        o.recursive = r.sawRecursive = true;
    else if (a == "--state" || a == "--save-state" || a == "--sidechain" || a == "--out-dir" || a == "--report")
        return readFileOption (r, a);
    else if (a == "--set")
    {
        juce::String v;
        // The ID must be non-empty once trimmed, but TEXT may be empty. The split is at the first
        // '=', so "A=b=c" gives the ID "A" and the text "b=c".
        if (! r.value (v) || ! v.containsChar ('=') || v.upToFirstOccurrenceOf ("=", false, false).trim().isEmpty())
            return "--set needs ID=TEXT, for example --set MASTER=0.5";
        // TEXT is kept untrimmed, so quoted spaces such as "50 Hz" reach the parameter as typed.
        o.settings.push_back ({v.upToFirstOccurrenceOf ("=", false, false).trim(),
                               v.fromFirstOccurrenceOf ("=", false, false)});
    }
    else if (a == "--block" || a == "--jobs" || a == "--worker-fd" || a == "--learn-at" || a == "--format"
             || a == "--bits")
        return readValueOption (r, a);
    else
        return "unknown option '" + a + "' (see --help)";
    return {};
}

/** The files, once every option is read: batch or single file, and what belongs to which. */
juce::String takeFiles (Reading& r)
{
    auto& o = r.o;
    if (o.batch)
    {
        // Batch mode needs at least one file or folder, given before or after --out-dir.
        if (r.positional.isEmpty())
            return "--out-dir needs at least one INPUT file or folder (see --help)";
        if (o.saveState != juce::File())
            return "--save-state writes one render's state; it cannot be used with --out-dir";
        // Names are resolved against the working directory but kept as given, with folders not yet
        // expanded.
        for (const auto& p : r.positional)
            o.inputs.add (r.cwd.getChildFile (p));
        return {};
    }

    // Single-file mode refuses batch-only options even when their values are valid. --report is
    // spotted through its file, since only --report sets that field.
    if (r.sawFormat || r.sawJobs || r.sawRecursive || o.report != juce::File())
        return "--format, --jobs, --recursive and --report belong to batch mode: add --out-dir DIR (see --help)";
    // Exactly two names are needed; the message says whether there were too many or too few.
    if (r.positional.size() != 2)
        return r.positional.size() > 2 ? "more than two files: render many with INPUT... --out-dir DIR (see --help)"
                                        : "expected INPUT and OUTPUT (see --help)";
    o.input = r.cwd.getChildFile (r.positional[0]);
    o.output = r.cwd.getChildFile (r.positional[1]);
    return {};
}
} // namespace

juce::String parseRenderOptions (const juce::StringArray& args, const juce::File& cwd, RenderOptions& o)
{
    Reading r {args, cwd, o};
    bool onlyFiles = false;
    for (; r.i < args.size(); ++r.i)
    {
        const juce::String& a = args[r.i];
        // A lone "-" counts as a file name, as does everything after "--".
        if (onlyFiles || ! a.startsWith ("-") || a == "-")
            r.positional.add (a);
        else if (a == "--")
            onlyFiles = true; // what follows are file names, even those that start with '-'
        else if (auto error = readOption (r, a); error.isNotEmpty())
            return error;
    }
    // With --help the file checks are skipped, so "--help" alone succeeds. An option error met
    // earlier in the loop is still returned, so "--help --bogus" fails.
    return o.help ? juce::String() : takeFiles (r);
}

juce::StringArray workerArguments (const RenderOptions& o)
{
    // The list carries only per-render options: no INPUT or OUTPUT, no batch options and no
    // --worker-fd.
    juce::StringArray a;
    if (o.state != juce::File())
        a.addArray ({"--state", o.state.getFullPathName()});
    // Settings keep their order, so a later --set for the same ID still wins in the worker.
    for (const auto& s : o.settings)
        a.addArray ({"--set", s.id + "=" + s.text});
    if (o.sidechain != juce::File())
        a.addArray ({"--sidechain", o.sidechain.getFullPathName()});
    // The block size and --learn-at are always written, defaults included, so the worker does not
    // depend on its own defaults.
    a.addArray ({"--block", juce::String (o.blockSize), "--learn-at", doubleText (o.learnAt)});
    // bits 0 means "as the input" and is left out, because --bits has no text for it.
    if (o.bits != 0)
        a.addArray ({"--bits", o.floatOutput ? juce::String ("32f") : juce::String (o.bits)});
    if (! o.openEditor)
        a.add ("--no-editor");
    if (o.raw)
        a.add ("--raw");
    a.add ("--quiet");
    return a;
}
