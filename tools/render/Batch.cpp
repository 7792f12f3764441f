/*
 * Plans and runs a batch render. Planning checks the options every file shares, collects the input
 * files from folders and single paths, and gives each one an output path below the output folder.
 * Any problem found while planning throws a Refusal, which runBatch turns into an exit code before
 * any folder is created. Each accepted file is then rendered by a child process of the same
 * executable, which reports "p" progress lines and one "r" result line over a pipe on descriptor
 * 3. BatchRun reads these lines into the shared Item records, which the summary and the JSON
 * report later read. A stop signal only sets stopSignal; the run loop sees it, ends the workers
 * and deletes their temporary outputs.
 */
#include "Batch.h"

#include "AudioInput.h"
#include "ParameterSettings.h"
#include "PendingFile.h"
#include "RawNames.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iomanip>
#include <dirent.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

// The process environment, passed unchanged to each worker by posix_spawn.
extern char** environ;

namespace
{
/** A batch refused before any work: exit 2 for a command line that cannot work as written, 1 for
    files that cannot be used. */
struct Refusal
{
    juce::String message;
    // 2 or 1 as described above; refuse defaults to 1.
    int exitCode;
};

// Throws instead of returning, so any planning step can abandon the whole batch; only runBatch
// catches it.
[[noreturn]] void refuse (const juce::String& message, int exitCode = 1)
{
    throw Refusal {message, exitCode};
}

// Gives a path key under which two spellings of one file compare equal, for example
// out/../out/a.wav and out/a.wav. realpath resolves links and dot segments, but only for a path
// that exists. An output that does not exist yet is handled by resolving its parent and appending
// the name. If neither resolves, the path is returned as given.
juce::File canonical (const juce::File& f)
{
    char resolved[PATH_MAX];
    if (realpath (f.getFullPathName().toRawUTF8(), resolved) != nullptr)
        return juce::File (juce::String::fromUTF8 (resolved));
    if (realpath (f.getParentDirectory().getFullPathName().toRawUTF8(), resolved) != nullptr)
        return juce::File (juce::String::fromUTF8 (resolved)).getChildFile (f.getFileName());
    return f;
}

// The "/" prefix lets a bare name or an extension become a juce::File. The comparison ignores
// case, so "Take.WAV" gives ".wav" and counts.
bool isAudioName (const juce::String& name)
{
    const auto e = juce::File ("/" + name).getFileExtension().toLowerCase();
    return e == ".wav" || e == ".aif" || e == ".aiff" || e == ".flac";
}

// One file of the batch. Planning fills it, BatchRun updates it from the worker, and the summary
// and report read it.
struct Item
{
    juce::File input, output;
    juce::String relative; // output path below DIR, as shown in the summary
    juce::String failure;  // set when the file is refused without a worker (not a regular file)
    std::string rawRelative; // the relative path's bytes when the name is not UTF-8
    // totalFrames starts from the file header and is replaced by the worker's own total;
    // doneFrames follows the progress lines.
    juce::int64 totalFrames = 0, doneFrames = 0;
    // Stays 0 when no reader could open the file, which leaves the file out of the progress line's
    // audio time.
    double sampleRate = 0.0;
    RenderResult result;
    // Set whether the file rendered, failed, or never got a worker.
    bool finished = false;
};

struct Plan
{
    std::vector<Item> items;
    juce::StringArray warnings; // one line each, printed before the work starts
    // Device and inode pairs of every folder taken so far, so that a folder reached again through
    // a link is not walked twice.
    std::set<std::pair<dev_t, ino_t>> foldersWalked;
};

// The output stays empty here; mapOutputs fills it in later.
void addItem (Plan& plan, const juce::File& input, const juce::String& relative, const juce::String& failure = {})
{
    Item item;
    item.input = input;
    item.relative = relative;
    item.failure = failure;
    plan.items.push_back (item);
}

/** The audio files of a folder, in name order; every name the folder holds is looked at. Folders
    reached again through a link (a loop) are skipped with a warning. Returns the files found. */
int walkFolder (Plan& plan, const juce::File& root, const juce::File& folder, bool recursive)
{
    // Names are kept as raw bytes, so names that are not UTF-8 survive and the sort below is by
    // byte value ("B" sorts before "a").
    std::vector<std::string> names;
    if (DIR* d = ::opendir (folder.getFullPathName().toRawUTF8()))
    {
        while (const dirent* e = ::readdir (d))
            if (e->d_name[0] != '.') // hidden files and folders, "." and ".." among them
                names.emplace_back (e->d_name);
        ::closedir (d);
    }
    else
        refuse ("cannot read folder " + folder.getFullPathName() + ": " + juce::String (std::strerror (errno)));
    std::sort (names.begin(), names.end());

    int found = 0;
    for (const auto& raw : names)
    {
        // A name that is not UTF-8 is rendered through an alias, and shown with its odd bytes as \xNN.
        const bool valid = rawnames::isValidUtf8 (raw);
        const auto name = valid ? juce::String::fromUTF8 (raw.data(), (int) raw.size()) : rawnames::shown (raw);
        // Built from the system's bytes, so stat sees the real entry even when the shown name
        // differs from it.
        const auto rawPath = rawnames::osPath (folder) + "/" + raw;
        const auto file = valid ? folder.getChildFile (name) : rawnames::alias (rawPath);
        struct stat st {};
        // stat follows links, so a link to a folder counts as a folder and records its target's
        // inode. A broken link is not a folder and falls through to the audio-name test.
        const bool reachable = ::stat (rawPath.c_str(), &st) == 0;
        if (reachable && S_ISDIR (st.st_mode))
        {
            // Without --recursive, subfolders are passed over with no warning.
            if (! recursive)
                continue;
            if (! valid)
            {
                plan.warnings.add ("skipped folder " + file.getFullPathName() + ": its name is not valid UTF-8");
                continue;
            }
            // insert reports false when the pair is already present, which happens for a link back
            // to a folder already walked.
            if (! plan.foldersWalked.insert ({st.st_dev, st.st_ino}).second)
            {
                plan.warnings.add ("skipped " + file.getFullPathName() + ": a link back to a folder already taken");
                continue;
            }
            // root is passed down unchanged, so relative paths stay relative to the folder the
            // user gave; the files found below count toward this folder's total.
            found += walkFolder (plan, root, file, recursive);
            continue;
        }
        if (! isAudioName (name))
            continue;
        // A file with a problem is not refused here. It becomes an item whose failure text makes
        // it fail in the summary without a worker.
        addItem (plan, file, folder.getChildFile (name).getRelativePathFrom (root), regularFileProblem (file, "input"));
        // Keeps the raw bytes of the relative path, e.g. "sub/" plus the raw name, or just the raw
        // name directly under root; mapOutputs uses it to name the output.
        if (! valid)
            plan.items.back().rawRelative
                = (folder == root ? std::string() : folder.getRelativePathFrom (root).toStdString() + "/") + raw;
        ++found;
    }
    return found;
}

/** The files of the command line: folders walked, single files taken as given. */
void collectInputs (Plan& plan, const RenderOptions& o)
{
    for (const auto& given : o.inputs)
    {
        struct stat st {};
        if (given.isDirectory())
        {
            // Recording the given folder first means a link inside it that points back to it is
            // skipped.
            if (::stat (given.getFullPathName().toRawUTF8(), &st) == 0)
                plan.foldersWalked.insert ({st.st_dev, st.st_ino});
            // A folder with no audio files refuses the batch with exit 1.
            if (walkFolder (plan, given, given, o.recursive) == 0)
                refuse ("no WAV, AIFF or FLAC files in folder " + given.getFullPathName()
                        + (o.recursive ? juce::String() : juce::String (" (add --recursive for its subfolders)")));
            continue;
        }
        const auto problem = regularFileProblem (given, "input");
        // A path that exists but has a problem becomes a failed item; a path that does not exist
        // at all refuses the batch.
        if (problem.isNotEmpty() && ::stat (given.getFullPathName().toRawUTF8(), &st) != 0)
            refuse (problem); // not there at all
        // Only the file name is kept, so two single inputs with the same name in different folders
        // clash in mapOutputs.
        addItem (plan, given, given.getFileName(), problem);
    }
}

// Tries a small write through PendingFile at target; any error refuses the batch with the given
// message.
void probeWritable (const juce::File& target, const juce::String& what)
{
    PendingFile probe (target);
    if (probe.writeAll ("probe", 5).isNotEmpty())
        refuse (what);
}

/** Every output's name, and the refusals of names that clash. */
void mapOutputs (std::vector<Item>& items, const RenderOptions& o)
{
    // Both maps go from a canonical path to an item index. The first loop fills inputs so the
    // second can check every output against all of them.
    std::map<juce::String, size_t> outputs, inputs;
    for (size_t i = 0; i < items.size(); ++i)
    {
        const auto key = canonical (items[i].input).getFullPathName();
        // Two entries with one canonical path refuse the batch with exit 2. The message says
        // whether the same spelling was given twice or two paths lead to one file.
        if (auto seen = inputs.find (key); seen != inputs.end())
            refuse (items[seen->second].input == items[i].input
                        ? "the same input is given twice: " + items[i].input.getFullPathName()
                        : "the same input is reached twice: " + items[seen->second].input.getFullPathName() + " and "
                              + items[i].input.getFullPathName() + " are one file",
                    2);
        inputs[key] = i;
    }

    for (size_t i = 0; i < items.size(); ++i)
    {
        auto& item = items[i];
        // --format wins over the input's extension: "take.flac" with --format wav gets ".wav".
        const juce::String extension = o.format.isNotEmpty() ? "." + o.format : item.input.getFileExtension();
        // The "x" prefix tests the extension alone. An input with no extension and no --format
        // gives "x", which is refused.
        if (! isAudioName ("x" + extension))
            refuse ("cannot tell the output format of " + item.input.getFullPathName()
                        + " from its name: add --format wav, aiff or flac",
                    2);
        // Swaps the extension on the relative path, so "sub/take.aif" with ".wav" becomes
        // "sub/take.wav" below the output folder.
        item.relative = item.relative.upToLastOccurrenceOf (".", false, false) + extension;
        item.output = o.outDir.getChildFile (item.relative);
        // For a name that is not UTF-8, ties the output to the raw bytes below the output folder,
        // with the extension swapped in the same way.
        if (! item.rawRelative.empty())
            rawnames::associate (item.output, rawnames::osPath (o.outDir) + "/"
                                                  + item.rawRelative.substr (0, item.rawRelative.rfind ('.'))
                                                  + extension.toStdString());

        // Each output is checked in turn against the inputs, the earlier outputs, the report, the
        // state file and the side-chain file.
        const auto key = canonical (item.output).getFullPathName();
        if (inputs.count (key) != 0)
            refuse ("output " + item.output.getFullPathName() + " would overwrite an input: choose another --out-dir", 2);
        if (auto seen = outputs.find (key); seen != outputs.end())
            refuse (items[seen->second].input.getFullPathName() + " and " + item.input.getFullPathName()
                        + " would both write " + item.output.getFullPathName(),
                    2);
        outputs[key] = i;
        if (o.report != juce::File() && canonical (o.report) == canonical (item.output))
            refuse ("--report would overwrite the output of " + item.input.getFullPathName() + ": "
                        + o.report.getFullPathName(),
                    2);
        for (const auto& other : {o.state, o.sidechain})
            if (other != juce::File() && canonical (other) == canonical (item.output))
                refuse ("output " + item.output.getFullPathName() + " would overwrite the "
                            + (other == o.state ? "state" : "side-chain") + " file",
                        2);
        // An existing folder at the output path refuses with exit 1, since this is a problem with
        // a file rather than with the command line.
        if (item.output.isDirectory())
            refuse ("output is a folder: " + item.output.getFullPathName());
        if (auto problem = outputPathProblem (item.output, "output"); problem.isNotEmpty())
            refuse (problem);
    }

    // The report gets the same checks as an output, plus a test write, before any work starts.
    if (o.report != juce::File())
    {
        const auto key = canonical (o.report).getFullPathName();
        if (inputs.count (key) != 0 || (o.state != juce::File() && canonical (o.state) == canonical (o.report))
            || (o.sidechain != juce::File() && canonical (o.sidechain) == canonical (o.report)))
            refuse ("--report would overwrite a file of the batch: " + o.report.getFullPathName(), 2);
        if (o.report.isDirectory())
            refuse ("--report names a folder: " + o.report.getFullPathName());
        if (auto problem = outputPathProblem (o.report, "--report"); problem.isNotEmpty())
            refuse (problem);
        probeWritable (o.report, "cannot write the report into " + o.report.getParentDirectory().getFullPathName());
    }
}

/** What every file shares is checked once, here. */
void checkShared (const RenderOptions& o)
{
    // Only checked when --format is given.
    if (o.floatOutput && o.format.isNotEmpty() && o.format != "wav")
        refuse ("32-bit float output needs WAV files: use --format wav", 2);
    if (auto error = checkParameterSettings (o.settings); error.isNotEmpty())
        refuse (error, 2);
    if (o.state != juce::File())
        if (auto error = checkStateFile (o.state); error.isNotEmpty())
            refuse (error);
    if (o.sidechain != juce::File())
    {
        juce::AudioFormatManager formats;
        registerRenderFormats (formats);
        // openAudioInput reports a failure by throwing a juce::String, which becomes a Refusal
        // with exit 1.
        try
        {
            openAudioInput (formats, o.sidechain, "side-chain");
        }
        catch (const juce::String& e)
        {
            refuse (e);
        }
    }
}

/** The files of the command line, with their outputs, after every refusal check. */
Plan planBatch (const RenderOptions& o)
{
    // The order is: shared options, then inputs, then the output folder's existence and
    // writability, then output names. The first problem found is the one reported.
    checkShared (o);
    Plan plan;
    collectInputs (plan, o);
    if (! o.outDir.isDirectory())
        refuse ("output folder does not exist: " + o.outDir.getFullPathName());
    probeWritable (o.outDir.getChildFile ("probe"), "output folder is not writable: " + o.outDir.getFullPathName());
    mapOutputs (plan.items, o);

    // Lengths for the progress line; a file that does not open fails in its worker with its own line.
    juce::AudioFormatManager formats;
    registerRenderFormats (formats);
    // Items that already have a failure are skipped; files that do not open keep a sample rate of
    // 0.
    for (auto& item : plan.items)
        if (item.failure.isEmpty())
            if (std::unique_ptr<juce::AudioFormatReader> r (formats.createReaderFor (rawnames::readable (item.input)));
                r != nullptr)
            {
                // A negative header length is clamped to 0.
                item.totalFrames = std::max<juce::int64> (0, r->lengthInSamples);
                item.sampleRate = r->sampleRate;
            }
    return plan;
}

// Written only by the signal handler and read by the run loop; 0 means no stop was asked for.
std::atomic<int> stopSignal {0};

// Only records the signal. Killing workers and deleting files happen in BatchRun::stopAll, outside
// the handler.
extern "C" void noteStop (int sig)
{
    stopSignal = sig;
}

// One running child process. Its two pipes are read by pollWorkers, and gotResult tells
// finishWorker whether an "r" line arrived.
struct Worker
{
    pid_t pid = -1;
    size_t item = 0;
    int statusFd = -1, errorFd = -1;
    // statusBuffer holds a partial line until its newline arrives; errorText collects the child's
    // stderr for the failure message.
    std::string statusBuffer, errorText;
    bool gotResult = false;
};

// Returns false if either pipe or the spawn fails; every descriptor opened up to that point is
// closed first, and the caller marks the item failed.
bool startWorker (Worker& w, const juce::File& exe, const RenderOptions& o, const Item& item)
{
    int status[2], errors[2];
    // O_CLOEXEC keeps the pipe ends out of the child except where they are duplicated below. A
    // descriptor made by dup2 does not carry the flag, so it stays open in the child.
    if (pipe2 (status, O_CLOEXEC) != 0)
        return false;
    if (pipe2 (errors, O_CLOEXEC) != 0)
    {
        close (status[0]);
        close (status[1]);
        return false;
    }

    juce::StringArray args;
    args.add (exe.getFullPathName());
    args.addArray (workerArguments (o));
    // "--" ends the options, so a path beginning with '-' is still taken as a path.
    args.addArray ({"--worker-fd", "3", "--"});
    // Owns the argument bytes for as long as argv points into them.
    std::vector<std::string> storage;
    for (const auto& a : args)
        storage.push_back (a.toStdString());
    // The files by the bytes the system knows them by: the worker makes its own aliases.
    storage.push_back (rawnames::osPath (item.input));
    storage.push_back (rawnames::osPath (item.output));
    std::vector<char*> argv;
    for (auto& s : storage)
        argv.push_back (s.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // Status goes to descriptor 3, matching "--worker-fd 3". stdout is discarded and stderr goes
    // into the error pipe.
    posix_spawn_file_actions_adddup2 (&actions, status[1], 3);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2 (&actions, errors[1], 2);
    const int rc = posix_spawn (&w.pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    // The parent must drop its copies of the write ends, or a read would never see end of file
    // after the child exits.
    close (status[1]);
    close (errors[1]);
    if (rc != 0)
    {
        close (status[0]);
        close (errors[0]);
        return false;
    }
    w.statusFd = status[0];
    w.errorFd = errors[0];
    return true;
}

// Formats whole seconds as H:MM:SS and clamps negatives to 0; for example, 3725.4 rounds to 3725,
// which gives "1:02:05".
juce::String clockText (double seconds)
{
    const auto s = (long) std::llround (std::max (0.0, seconds));
    return juce::String::formatted ("%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
}

juce::String levelText (double linear)
{
    return dbfsText (linear);
}

void printSummary (const std::vector<Item>& items, double wallSeconds, std::ostream& out)
{
    // The name column is at least as wide as "file" and at most 60 characters; longer names push
    // the later columns right.
    size_t width = 4;
    for (const auto& item : items)
        width = std::max (width, (size_t) item.relative.length());
    width = std::min<size_t> (width, 60);

    out << std::left << std::setw ((int) width) << "file" << std::right << "  status  seconds  in peak   in RMS  out peak"
        << "  out RMS  hum  notes\n";
    double audio = 0.0, processing = 0.0;
    int failed = 0;
    for (const auto& item : items)
    {
        const auto& r = item.result;
        const auto all = r.overall();
        out << std::left << std::setw ((int) width) << item.relative << std::right << "  " << std::setw (6)
            << (r.ok ? "ok" : "FAILED");
        if (r.ok)
        {
            out << std::setw (9) << std::fixed << std::setprecision (2) << r.seconds() << std::setw (9)
                << levelText (all.peakIn) << std::setw (9) << levelText (all.rmsIn) << std::setw (10)
                << levelText (all.peakOut) << std::setw (9) << levelText (all.rmsOut) << std::setw (5)
                << (r.eraserRan ? juce::String (r.humPeriod) : juce::String ("-"));
            // Totals include only files that rendered, so failed files add no audio time.
            audio += r.seconds();
            processing += r.processSeconds;
        }
        else
        {
            out << std::setw (9) << "-" << std::setw (9) << "-" << std::setw (9) << "-" << std::setw (10) << "-"
                << std::setw (9) << "-" << std::setw (5) << "-";
            ++failed;
        }
        juce::StringArray notes (r.warnings);
        if (! r.ok)
            notes.insert (0, r.error);
        out << "  " << notes.joinIntoString ("; ") << "\n";
    }
    out << std::fixed << std::setprecision (2);
    // Two factors are shown. With 120 s of audio, 30 s of wall time and 90 s of summed worker
    // processing time, they read "4.0x overall (1.3x per process)". A zero denominator prints 0.
    out << items.size() << " files: " << (items.size() - (size_t) failed) << " rendered, " << failed << " failed; "
        << audio << " s of audio in " << wallSeconds << " s, real-time factor "
        << std::setprecision (1) << (wallSeconds > 0.0 ? audio / wallSeconds : 0.0) << "x overall ("
        << (processing > 0.0 ? audio / processing : 0.0) << "x per process)\n";
    if (failed > 0)
    {
        juce::StringArray names;
        for (const auto& item : items)
            if (! item.result.ok)
                names.add (item.relative);
        out << "failed: " << names.joinIntoString (", ") << "\n";
    }
}

// Returns an empty string on success, otherwise a message. Each row is the file's result JSON with
// "levels" removed and "file" set to the relative path.
juce::String writeReport (const std::vector<Item>& items, double wallSeconds, const juce::File& file)
{
    juce::Array<juce::var> rows;
    double audio = 0.0;
    int failed = 0;
    for (const auto& item : items)
    {
        auto row = item.result.toJson();
        if (auto* o = row.getDynamicObject())
        {
            o->removeProperty ("levels");
            o->setProperty ("file", item.relative);
        }
        rows.add (row);
        audio += item.result.ok ? item.result.seconds() : 0.0;
        failed += item.result.ok ? 0 : 1;
    }
    // The var objects below take reference-counted ownership of these DynamicObjects.
    auto* totals = new juce::DynamicObject();
    totals->setProperty ("files", (int) items.size());
    totals->setProperty ("rendered", (int) items.size() - failed);
    totals->setProperty ("failed", failed);
    totals->setProperty ("seconds", audio);
    totals->setProperty ("wallSeconds", wallSeconds);
    totals->setProperty ("realTimeFactor", wallSeconds > 0.0 ? audio / wallSeconds : 0.0);
    auto* root = new juce::DynamicObject();
    root->setProperty ("files", rows);
    root->setProperty ("totals", juce::var (totals));

    if (auto error = writeWholeFile (file, juce::JSON::toString (juce::var (root)) + "\n"); error.isNotEmpty())
        return "cannot write the report " + file.getFullPathName() + ": " + error;
    return {};
}
} // namespace

int runWorker (const RenderOptions& options)
{
    const int fd = options.workerFd;
    // Writes the whole line, retrying after EINTR. It gives up without a word if the pipe fails or
    // closes, so the render still finishes.
    auto send = [fd] (const juce::String& line)
    {
        const std::string s = line.toStdString() + "\n";
        size_t done = 0;
        while (done < s.size())
        {
            const auto n = ::write (fd, s.data() + done, s.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            done += (size_t) n;
        }
    };

    auto last = std::chrono::steady_clock::now();
    const auto result = renderFile (options, {}, [&] (juce::int64 done, juce::int64 total)
    {
        const auto now = std::chrono::steady_clock::now();
        // Progress is sent at most every 100 ms, but the final call (done >= total) is always
        // sent.
        if (now - last < std::chrono::milliseconds (100) && done < total)
            return;
        last = now;
        send ("p " + juce::String (done) + " " + juce::String (total));
    });
    // Paths are rewritten for display only in the copy that is sent; the exit code comes from the
    // unchanged result.
    auto shown = result;
    shown.error = rawnames::showPaths (shown.error);
    for (auto& w : shown.warnings)
        w = rawnames::showPaths (w);
    send ("r " + juce::JSON::toString (shown.toJson(), true));
    return result.ok ? 0 : 1;
}

namespace
{
/** One batch under way: the workers, their pipes, the progress line and Ctrl-C. */
class BatchRun
{
public:
    BatchRun (const RenderOptions& o, std::vector<Item>& i, std::ostream& e, const juce::File& exe)
        : options (o), items (i), err (e), executable (exe)
    {
        // Caps the number of jobs at the file count and keeps it at least 1; with 3 files, 8 CPUs
        // and no --jobs, 3 run at once.
        jobs = std::max (1, std::min ((int) items.size(), o.jobs > 0 ? o.jobs : juce::SystemStats::getNumCpus()));
        // The progress line is drawn only to a terminal and never with --quiet.
        showProgress = ! o.quiet && isatty (STDERR_FILENO);
        struct sigaction stop {};
        stop.sa_handler = noteStop;
        sigemptyset (&stop.sa_mask);
        // The old handlers are kept so the destructor can restore them.
        sigaction (SIGINT, &stop, &oldInt);
        sigaction (SIGTERM, &stop, &oldTerm);
        sigaction (SIGHUP, &stop, &oldHup);
        stopSignal = 0;
    }

    ~BatchRun()
    {
        sigaction (SIGINT, &oldInt, nullptr);
        sigaction (SIGTERM, &oldTerm, nullptr);
        sigaction (SIGHUP, &oldHup, nullptr);
    }

    /** Runs every file; returns 0, or 128 + the signal that stopped the batch. */
    int run()
    {
        // Each round fills free slots, redraws, then waits up to 200 ms for worker output. A stop
        // is noticed at the start of the next round.
        while ((next < items.size() || ! running.empty()) && stopSignal == 0)
        {
            startWorkers();
            drawProgress (false);
            if (! running.empty())
                pollWorkers();
        }
        if (stopSignal != 0)
            return stopAll();
        drawProgress (true);
        if (showProgress)
            err << "\n";
        return 0;
    }

private:
    void startWorkers()
    {
        while (running.size() < (size_t) jobs && next < items.size())
        {
            Worker w;
            w.item = next++;
            auto& item = items[w.item];
            // A file refused during planning, or one whose spawn fails, is finished at once with
            // an error and counts as done.
            if (item.failure.isEmpty() && startWorker (w, executable, options, item))
            {
                running.push_back (std::move (w));
                continue;
            }
            item.finished = true;
            item.result.input = item.input;
            item.result.output = item.output;
            item.result.error = item.failure.isNotEmpty() ? item.failure
                                                          : "cannot start a worker process for " + item.input.getFullPathName();
            printError (item.result.error);
            ++done;
        }
    }

    void pollWorkers()
    {
        std::vector<pollfd> fds;
        for (const auto& w : running)
        {
            // Each worker takes two entries, so running[i] matches fds[2i] for status and
            // fds[2i+1] for errors.
            fds.push_back ({w.statusFd, POLLIN, 0});
            fds.push_back ({w.errorFd, POLLIN, 0});
        }
        if (poll (fds.data(), (nfds_t) fds.size(), 200) < 0)
            return; // a signal: the loop condition looks at it

        std::vector<size_t> ended;
        // Any revents counts as ready, including hang-up, so the read that returns 0 runs and
        // marks the pipe closed.
        for (size_t i = 0; i < running.size(); ++i)
            if (! readWorker (running[i], fds[2 * i].revents != 0, fds[2 * i + 1].revents != 0))
                ended.push_back (i);
        // Erasing from the back keeps the smaller indexes still waiting in ended valid.
        for (auto i = ended.rbegin(); i != ended.rend(); ++i)
        {
            finishWorker (running[*i]);
            running.erase (running.begin() + (long) *i);
        }
    }

    /** Takes what the worker sent; false once its status pipe has closed. */
    bool readWorker (Worker& w, bool statusReady, bool errorReady)
    {
        bool statusOpen = true;
        char chunk[4096];
        // At most one 4096-byte read per pipe per round; a read error leaves the pipe counted as
        // open.
        if (statusReady)
        {
            const auto n = ::read (w.statusFd, chunk, sizeof (chunk));
            if (n > 0)
                w.statusBuffer.append (chunk, (size_t) n);
            else if (n == 0)
                statusOpen = false;
        }
        if (errorReady)
        {
            const auto n = ::read (w.errorFd, chunk, sizeof (chunk));
            // Appending stops once 64 KiB is held, though a single chunk may carry it a little
            // past that.
            if (n > 0 && w.errorText.size() < 65536)
                w.errorText.append (chunk, (size_t) n);
        }

        for (auto eol = w.statusBuffer.find ('\n'); eol != std::string::npos; eol = w.statusBuffer.find ('\n'))
        {
            const auto line = juce::String::fromUTF8 (w.statusBuffer.data(), (int) eol);
            w.statusBuffer.erase (0, eol + 1);
            auto& item = items[w.item];
            if (line.startsWith ("p "))
            {
                // The worker knows what the file really holds, which a damaged header may not.
                const auto numbers = juce::StringArray::fromTokens (line.substring (2), " ", "");
                // "p DONE TOTAL": the worker's total replaces the header's length.
                item.doneFrames = numbers[0].getLargeIntValue();
                if (numbers.size() > 1)
                    item.totalFrames = numbers[1].getLargeIntValue();
            }
            else if (line.startsWith ("r "))
            {
                item.result = RenderResult::fromJson (juce::JSON::parse (line.substring (2)));
                w.gotResult = true;
                // A failed result with no error text still gets a message that names the file.
                if (item.result.error.isEmpty() && ! item.result.ok)
                    item.result.error = "rendering " + item.input.getFullPathName() + " failed";
            }
        }
        return statusOpen;
    }

    void finishWorker (Worker& w)
    {
        int status = 0;
        // Reaps the child, retrying after EINTR, so its exit status is available below.
        while (waitpid (w.pid, &status, 0) < 0 && errno == EINTR) {}
        auto& item = items[w.item];
        item.finished = true;
        if (! w.gotResult)
        {
            // No result line: the worker died. Its temporary output goes with it.
            PendingFile::temporaryFor (item.output, (int) w.pid).deleteFile();
            // For example: "rendering /in/a.wav exited with status 1 (last stderr line)".
            const auto why = WIFSIGNALED (status) ? "stopped by signal " + juce::String (WTERMSIG (status))
                                                  : "exited with status " + juce::String (WEXITSTATUS (status));
            const auto lastLine = juce::String (w.errorText).trim().fromLastOccurrenceOf ("\n", false, false);
            item.result.input = item.input;
            item.result.output = item.output;
            item.result.error = "rendering " + item.input.getFullPathName() + " " + why
                                + (lastLine.isNotEmpty() ? " (" + lastLine + ")" : juce::String());
        }
        // Prefixes the input path unless the message already holds the file name.
        if (! item.result.ok && ! item.result.error.contains (item.input.getFileName()))
            item.result.error = item.input.getFullPathName() + ": " + item.result.error;
        if (! item.result.ok)
            printError (item.result.error);
        ++done;
        close (w.statusFd);
        close (w.errorFd);
    }

    int stopAll()
    {
        // All workers are signalled first and then reaped, so they stop together rather than one
        // at a time.
        for (auto& w : running)
            kill (w.pid, SIGTERM);
        for (auto& w : running)
        {
            int status = 0;
            while (waitpid (w.pid, &status, 0) < 0 && errno == EINTR) {}
            PendingFile::temporaryFor (items[w.item].output, (int) w.pid).deleteFile();
            close (w.statusFd);
            close (w.errorFd);
        }
        if (showProgress)
            err << "\n";
        err << "vostrel-render: stopped; " << done << " of " << items.size()
            << " files were finished, no partial output was left\n";
        // For example, Ctrl-C (SIGINT, 2) gives 130.
        return 128 + stopSignal;
    }

    void printError (const juce::String& message)
    {
        // Returns to the start of the line and erases the progress line, so the message does not
        // mix with it.
        if (showProgress)
            err << "\r\x1b[2K";
        err << "vostrel-render: " << rawnames::showPaths (message) << "\n";
    }

    void drawProgress (bool force)
    {
        if (! showProgress)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (! force && now - lastDraw < std::chrono::milliseconds (200))
            return;
        lastDraw = now;
        double seconds = 0.0, totalSeconds = 0.0;
        for (const auto& item : items)
            if (item.sampleRate > 0.0)
            {
                // A finished file counts its full length; a file with no sample rate counts in
                // neither sum.
                seconds += (double) (item.finished ? item.totalFrames : item.doneFrames) / item.sampleRate;
                totalSeconds += (double) item.totalFrames / item.sampleRate;
            }
        err << "\r\x1b[2K" << done << "/" << items.size() << " files, " << clockText (seconds) << " of "
            << clockText (totalSeconds) << " audio, " << running.size() << " running" << std::flush;
    }

    const RenderOptions& options;
    std::vector<Item>& items;
    std::ostream& err;
    juce::File executable;
    int jobs = 1;
    bool showProgress = false;
    struct sigaction oldInt {}, oldTerm {}, oldHup {};
    std::vector<Worker> running;
    size_t next = 0, done = 0;
    // Starts one second in the past so the first draw is never held back by the 200 ms limit.
    std::chrono::steady_clock::time_point lastDraw = std::chrono::steady_clock::now() - std::chrono::seconds (1);
};
} // namespace

int runBatch (const RenderOptions& options, std::ostream& out, std::ostream& err, const juce::File& exe)
{
    Plan plan;
    try
    {
        // Nothing has been created or started yet, so a refusal leaves no trace on disk.
        plan = planBatch (options);
    }
    catch (const Refusal& r)
    {
        err << "vostrel-render: " << rawnames::showPaths (r.message) << "\n";
        return r.exitCode;
    }
    for (const auto& w : plan.warnings)
        err << "vostrel-render: warning: " << rawnames::showPaths (w) << "\n";
    auto& items = plan.items;

    // Folders below DIR for --recursive inputs: made now that the batch is accepted.
    for (const auto& item : items)
        item.output.getParentDirectory().createDirectory();

    const auto started = std::chrono::steady_clock::now();
    // A stopped batch returns its signal code with no summary and no report.
    if (const int stopped = BatchRun (options, items, err, exe).run(); stopped != 0)
        return stopped;
    const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    printSummary (items, wall, out);

    bool anyFailed = false;
    for (const auto& item : items)
        anyFailed = anyFailed || ! item.result.ok;
    // A report that cannot be written makes the exit code 1 even when every file rendered.
    if (options.report != juce::File())
        if (auto error = writeReport (items, wall, options.report); error.isNotEmpty())
        {
            err << "vostrel-render: " << error << "\n";
            return 1;
        }
    return anyFailed ? 1 : 0;
}
