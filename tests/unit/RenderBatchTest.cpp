/*
 * Runs the built render executable as a separate process against a scratch tree of generated takes
 * and checks its batch mode. The checks cover exit codes, the one-line error on standard error,
 * which files end up in out/, and the summary line. The fixture adds good, damaged, non-audio and
 * special files to the folder RenderTool creates. Each batch case then empties out/ and runs the
 * tool with --quiet --jobs 2. Further tests compare the outputs of one worker, two workers and the
 * single-file command byte for byte, read the JSON report, and stop the tool or one of its workers
 * with a signal, timing it by a pid file and /proc.
 */
#include "RenderTestSupport.h"

#include <csignal>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace
{
// Extends the scratch folder with the inputs every batch test uses. SetUp runs before each test,
// so every test starts from the same tree.
class RenderBatch : public RenderTool
{
protected:
    void SetUp() override
    {
        RenderTool::SetUp();
        // rec holds the main batch, and rec/deep is reached only with --recursive. other supplies
        // a second a.wav for name collisions, silent has no audio, and out is the usual target.
        folder.getChildFile ("rec/deep").createDirectory();
        folder.getChildFile ("other").createDirectory();
        folder.getChildFile ("silent").createDirectory();
        folder.getChildFile ("out").createDirectory();
        // One second of 50 Hz at 48 kHz and at 44.1 kHz. The report test later expects hum periods
        // of 48000 / 50 = 960 and 44100 / 50 = 882 samples.
        writeSine ("rec/a.wav", 2, 48000.0, 48000, 0.25f, 24, 50.0);
        writeSine ("rec/b.flac", 1, 44100.0, 44100, 0.5f, 16, 50.0);
        writeSine ("rec/deep/e.aiff", 2, 48000.0, 4800, 0.25f, 16);
        // A .wav holding text is counted as an input by its extension and then fails to open,
        // while notes.txt is not counted at all. So rec yields four files, one of which fails.
        folder.getChildFile ("rec/c.wav").replaceWithText ("not audio at all");
        folder.getChildFile ("rec/notes.txt").replaceWithText ("take 3 was the good one");
        const auto full = writeSine ("other/a.wav", 2, 48000.0, 4800, 0.25f, 16);
        juce::MemoryBlock bytes;
        full.loadFileAsData (bytes);
        // A 16-bit stereo frame is 4 bytes, so cutting 2400 * 4 = 9600 bytes leaves 2400 of the
        // 4800 frames the header describes. The report test expects 2400 / 48000 = 0.05 seconds
        // for d.wav.
        folder.getChildFile ("rec/d.wav").replaceWithData (bytes.getData(), bytes.getSize() - 2400 * 4);
        folder.getChildFile ("silent/readme.txt").replaceWithText ("no audio here");
        // Special files: a FIFO beside a good take, and a folder holding a link back to itself.
        folder.getChildFile ("special").createDirectory();
        // mkfifo below gives a named pipe a .wav name next to this good take. The batch case for
        // special expects the pipe to fail alone, without hanging the run.
        writeSine ("special/good.wav", 1, 48000.0, 4800, 0.25f, 16);
        ::mkfifo (folder.getChildFile ("special/pipe.wav").getFullPathName().toRawUTF8(), 0644);
        folder.getChildFile ("looped").createDirectory();
        writeSine ("looped/x.wav", 1, 48000.0, 4800, 0.25f, 16);
        // The symbolic link looped/again points back at looped, so a recursive walk that kept
        // following it would never end.
        folder.getChildFile ("looped").createSymbolicLink (folder.getChildFile ("looped/again"), true);
    }

    // Lists every file under out/ by its path relative to out, so deep/e.flac keeps its subfolder.
    // The list is sorted case-sensitively to compare with the expected string.
    juce::StringArray outputs() const
    {
        juce::StringArray names;
        for (const auto& f : folder.getChildFile ("out").findChildFiles (juce::File::findFiles, true, "*"))
            names.add (f.getRelativePathFrom (folder.getChildFile ("out")));
        names.sort (false);
        return names;
    }
};
} // namespace

TEST_F (RenderBatch, batchCases)
{
    struct Case
    {
        const char* args;
        int exitCode;
        const char* error;         // on standard error; nullptr: nothing there
        const char* outputs;       // the files in out/ afterwards, sorted
        const char* summaryLine;   // a line of the summary on standard output
    };
    // Summary counts include failures. rec holds a, b, c and d, so the first case reports four
    // files with c.wav failing; with --recursive, deep/e.aiff makes five.
    const Case cases[] = {
        // A folder with good, damaged and unreadable files: the bad one fails alone, with one line.
        {"--out-dir out rec", 1, "cannot read input as WAV, AIFF or FLAC: " , "a.wav b.flac d.wav",
         "4 files: 3 rendered, 1 failed"},
        {"--recursive --format flac --out-dir out rec", 1, "c.wav", "a.flac b.flac d.flac deep/e.flac",
         "5 files: 4 rendered, 1 failed"},
        {"--out-dir out rec/a.wav rec/d.wav", 0, nullptr, "a.wav d.wav", "2 files: 2 rendered, 0 failed"},
        // Refusals before any work.
        {"--out-dir out rec/a.wav other/a.wav", 2, "would both write", "", nullptr},
        {"--format wav --out-dir out rec/a.wav rec/b.flac other/a.wav", 2, "would both write", "", nullptr},
        {"--out-dir rec rec/a.wav", 2, "would overwrite an input: choose another --out-dir", "", nullptr},
        {"--out-dir out rec/a.wav rec/a.wav", 2, "the same input is given twice", "", nullptr},
        // Files that cannot be used exit 1, a command line that cannot work as written exits 2.
        {"--out-dir missing rec/a.wav", 1, "output folder does not exist", "", nullptr},
        {"--out-dir out silent", 1, "no WAV, AIFF or FLAC files in folder", "", nullptr},
        {"--out-dir out rec/a.wav nothing.wav", 1, "input file not found", "", nullptr},
        {"--out-dir out --state rec/notes.txt rec/a.wav", 1, "not a Vostrel state document", "", nullptr},
        {"--out-dir out --set MASTER=2 rec/a.wav", 2, "--set MASTER=2: needs a number", "", nullptr},
        {"--out-dir out --report rec/a.wav rec/a.wav", 2, "--report would overwrite a file of the batch", "", nullptr},
        {"--out-dir out --save-state s.xml rec/a.wav", 2, "--save-state writes one render's state", "", nullptr},
        {"--out-dir out --bits 32f --format flac rec/a.wav", 2, "32-bit float output needs WAV files", "", nullptr},
        {"--out-dir out --report out/a.wav rec/a.wav", 2, "--report would overwrite the output of", "", nullptr},
        // Special files: the FIFO fails alone without hanging the batch; a loop is walked once.
        {"--out-dir out special", 1, "input is not a regular file (a FIFO)", "good.wav", "2 files: 1 rendered, 1 failed"},
        {"--recursive --out-dir out looped", 0, "warning: skipped", "x.wav", "1 files: 1 rendered, 0 failed"},
    };

    for (const auto& c : cases)
    {
        folder.getChildFile ("out").deleteRecursively();
        folder.getChildFile ("out").createDirectory();
        // Every case runs with two workers and --quiet. On a wrong exit code, the tool's own
        // standard error is printed to show why.
        EXPECT_EQ (runExecutable (juce::String ("--quiet --jobs 2 ") + c.args), c.exitCode) << c.args << "\n" << err.str();
        const juce::String e (err.str()), o (out.str());
        if (c.error == nullptr)
            EXPECT_TRUE (e.isEmpty()) << c.args << ": " << e;
        else
        {
            EXPECT_TRUE (e.contains (c.error)) << c.args << ": " << e;
            // Exactly one newline on standard error: a single message, with no trace and no
            // repeated line.
            EXPECT_EQ (lines (err.str()), 1) << c.args << ": one line: " << e;
        }
        // out/ was emptied just before, so this lists only what this run wrote; refused runs must
        // leave it empty.
        EXPECT_EQ (outputs().joinIntoString (" "), c.outputs) << c.args;
        if (c.summaryLine != nullptr)
            EXPECT_TRUE (o.contains (c.summaryLine)) << c.args << ":\n" << o;
        else
            EXPECT_TRUE (o.isEmpty()) << c.args << ": refused before any work:\n" << o;
        // hiddenFiles searches the whole scratch tree, so a dot-named file left behind anywhere by
        // this run fails the case.
        EXPECT_EQ (hiddenFiles(), 0) << c.args;
    }
}

// Files rendered by two workers at once equal those of one worker and of the single-file command,
// byte for byte; the report has one row per file with what the summary shows.
TEST_F (RenderBatch, parallelOutputsEqualSingleRendersAndTheReportHasTheRows)
{
    // The path is single-quoted so the shell passes it as one argument even if it holds spaces.
    const auto hum = example ("hum-cleanup.xml").getFullPathName().quoted ('\'');
    for (const char* dir : {"one", "two"})
        folder.getChildFile (dir).createDirectory();
    // The same state and inputs are rendered with one worker into one/, then with two workers into
    // two/ plus a report. b.flac is then rendered once more through the single-file form, which
    // takes input and output positionally.
    ASSERT_EQ (runExecutable ("--quiet --state " + hum + " --jobs 1 --out-dir one rec/a.wav rec/b.flac rec/d.wav"), 0)
        << err.str();
    ASSERT_EQ (runExecutable ("--quiet --state " + hum + " --jobs 2 --out-dir two --report two/report.json "
                              "rec/a.wav rec/b.flac rec/d.wav"),
               0)
        << err.str();
    // Copied now because the next runExecutable replaces out with its own output.
    const juce::String summary (out.str());
    ASSERT_EQ (runExecutable ("--quiet --state " + hum + " rec/b.flac single.flac"), 0) << err.str();

    for (const char* name : {"a.wav", "b.flac", "d.wav"})
    {
        juce::MemoryBlock one, two;
        folder.getChildFile ("one").getChildFile (name).loadFileAsData (one);
        folder.getChildFile ("two").getChildFile (name).loadFileAsData (two);
        // The size check stops two equally empty or header-only files from passing the comparison.
        EXPECT_GT (one.getSize(), 100u) << name;
        EXPECT_TRUE (one == two) << name;
    }
    juce::MemoryBlock single, batch;
    folder.getChildFile ("single.flac").loadFileAsData (single);
    folder.getChildFile ("two/b.flac").loadFileAsData (batch);
    // The batch and single-file renders of b.flac must match, so batch mode adds nothing of its
    // own to the audio.
    EXPECT_TRUE (single == batch);

    const auto report = juce::JSON::parse (folder.getChildFile ("two/report.json"));
    const auto* rows = report["files"].getArray();
    ASSERT_NE (rows, nullptr);
    ASSERT_EQ (rows->size(), 3);
    struct Row
    {
        const char* file;
        double seconds;
        int channels;
        int humPeriod; // 0: the eraser did not run (the file ends before --learn-at)
        int warnings;
    };
    // Hum periods follow the 50 Hz takes: 48000 / 50 = 960 and 44100 / 50 = 882. d.wav lasts only
    // 0.05 seconds and carries the one warning.
    const Row expected[] = {{"a.wav", 1.0, 2, 960, 0}, {"b.flac", 1.0, 1, 882, 0}, {"d.wav", 0.05, 2, 0, 1}};
    for (int i = 0; i < 3; ++i)
    {
        const auto& row = rows->getReference (i);
        const auto& x = expected[i];
        EXPECT_EQ (row["file"].toString(), x.file);
        EXPECT_EQ (row["status"].toString(), "ok") << x.file;
        EXPECT_NEAR ((double) row["seconds"], x.seconds, 1e-9) << x.file;
        EXPECT_EQ ((int) row["channels"], x.channels) << x.file;
        // A row without humPeriod reads as void and counts as 0.
        EXPECT_EQ (row["humPeriod"].isVoid() ? 0 : (int) row["humPeriod"], x.humPeriod) << x.file;
        EXPECT_EQ (row["warnings"].size(), x.warnings) << x.file;
        // The hum taken out once the eraser ran; before it the strip at unity passes the take whole.
        if (x.humPeriod > 0)
            EXPECT_LT ((double) row["rmsOutDb"], (double) row["rmsInDb"]) << x.file;
        else
            EXPECT_NEAR ((double) row["rmsOutDb"], (double) row["rmsInDb"], 0.05) << x.file;
        // The summary captured from the two-worker run must name each file.
        EXPECT_TRUE (summary.contains (juce::String (x.file))) << summary;
    }
    EXPECT_EQ ((int) report["totals"]["files"], 3);
    EXPECT_EQ ((int) report["totals"]["failed"], 0);
}

// SIGTERM (or Ctrl-C) stops the workers; neither a partial output nor a temporary file is left.
TEST_F (RenderBatch, aStoppedBatchLeavesNoPartialOutput)
{
    folder.getChildFile ("long").createDirectory();
    // Two 20-second stereo takes at 192 kHz, 3,840,000 frames each, so both workers are still
    // writing when the signal arrives.
    writeSine ("long/one.wav", 2, 192000.0, 192000 * 20, 0.25f, 16);
    writeSine ("long/two.wav", 2, 192000.0, 192000 * 20, 0.25f, 16);
    // The tool runs in a background shell that writes its PID to pid and, once the tool ends, its
    // exit status to rc. The trailing & lets std::system return at once while the render goes on.
    const auto script = "cd " + folder.getFullPathName().quoted ('\'') + " && { sh -c '" + juce::String (VOSTREL_RENDER_EXE)
                        + " --quiet --jobs 2 --state " + example ("desk-eq.xml").getFullPathName()
                        + " --out-dir out long >/dev/null 2>&1 & echo $! > pid; wait $!; echo $? > rc' & }";
    ASSERT_EQ (std::system (script.toRawUTF8()), 0);
    const auto pidFile = folder.getChildFile ("pid"), rcFile = folder.getChildFile ("rc");
    // Polls up to 500 times at 10 ms, about five seconds, for the PID to appear.
    for (int i = 0; i < 500 && pidFile.loadFileAsString().trim().isEmpty(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    const int pid = pidFile.loadFileAsString().trim().getIntValue();
    ASSERT_GT (pid, 0);

    auto partial = [&]
    {
        juce::int64 bytes = 0;
        for (const auto& f : folder.getChildFile ("out").findChildFiles (juce::File::findFiles, false, "*"))
            bytes += f.getSize();
        return bytes;
    };
    // Waits up to about ten seconds until out/ holds more than 200000 bytes, which shows output is
    // being written before the signal is sent.
    for (int i = 0; i < 1000 && partial() < 200000; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    ASSERT_GT (partial(), 200000) << "both workers are under way";
    ::kill (pid, SIGTERM);
    // After the SIGTERM, waits for the shell to record the tool's exit status.
    for (int i = 0; i < 1000 && rcFile.loadFileAsString().trim().isEmpty(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    // 143 is 128 plus SIGTERM's number 15, the status the shell records for a child ended by that
    // signal or for one exiting with that code.
    EXPECT_EQ (rcFile.loadFileAsString().trim(), "143");
    EXPECT_EQ (folder.getChildFile ("out").getNumberOfChildFiles (juce::File::findFiles, "*"), 0);
}

// A worker that dies (here killed outright) fails its file alone: the batch goes on with the next,
// the dead worker's temporary file is removed, and the summary names the file.
TEST_F (RenderBatch, aWorkerThatDiesFailsOnlyItsFile)
{
    folder.getChildFile ("long").createDirectory();
    writeSine ("long/one.wav", 2, 192000.0, 192000 * 20, 0.25f, 16);
    // Only one.wav is long; two.wav is a tenth of a second. With --jobs 1, two.wav is rendered by
    // the next worker after the first one is killed.
    writeSine ("long/two.wav", 2, 48000.0, 4800, 0.25f, 16);
    const auto script = "cd " + folder.getFullPathName().quoted ('\'') + " && { sh -c '" + juce::String (VOSTREL_RENDER_EXE)
                        + " --quiet --jobs 1 --state " + example ("desk-eq.xml").getFullPathName()
                        + " --out-dir out long >summary 2>errors & echo $! > pid; wait $!; echo $? > rc' & }";
    // Unlike the SIGTERM test, the summary and errors go to files, so they can be read after the
    // tool ends.
    ASSERT_EQ (std::system (script.toRawUTF8()), 0);
    const auto pidFile = folder.getChildFile ("pid"), rcFile = folder.getChildFile ("rc");
    for (int i = 0; i < 500 && pidFile.loadFileAsString().trim().isEmpty(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    const auto pid = pidFile.loadFileAsString().trim();
    ASSERT_TRUE (pid.isNotEmpty());

    // On Linux this file lists the child PIDs of the tool's main thread; the first one is taken as
    // the running worker.
    const juce::File children ("/proc/" + pid + "/task/" + pid + "/children");
    auto written = [&] { return folder.getChildFile ("out").getNumberOfChildFiles (juce::File::findFiles, "*"); };
    int worker = 0;
    // Loops until a worker PID is known and a file has appeared in out/, so the kill lands
    // mid-render; at most about ten seconds.
    for (int i = 0; i < 1000 && (worker == 0 || written() == 0); ++i)
    {
        worker = children.loadFileAsString().trim().getIntValue();
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    ASSERT_GT (worker, 0) << "the first worker is under way";
    ::kill (worker, SIGKILL);
    for (int i = 0; i < 1000 && rcFile.loadFileAsString().trim().isEmpty(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    // Exit 1: a file failed, but the run itself was not stopped.
    EXPECT_EQ (rcFile.loadFileAsString().trim(), "1");
    const auto summary = folder.getChildFile ("summary").loadFileAsString();
    const auto errors = folder.getChildFile ("errors").loadFileAsString();
    EXPECT_TRUE (summary.contains ("2 files: 1 rendered, 1 failed")) << summary;
    EXPECT_TRUE (summary.contains ("failed: one.wav")) << summary;
    // Signal 9 is SIGKILL, the signal sent above.
    EXPECT_TRUE (errors.contains ("one.wav") && errors.contains ("stopped by signal 9")) << errors;
    EXPECT_EQ (lines (errors.toStdString()), 1) << errors;
    // Only two.wav remains, so the killed worker's partial output is gone.
    EXPECT_EQ (folder.getChildFile ("out").getNumberOfChildFiles (juce::File::findFiles, "*"), 1);
    // two.wav must also open as audio, not merely exist.
    EXPECT_NE (openReader (folder.getChildFile ("out/two.wav")), nullptr);
}

// A file name that is not valid UTF-8 is rendered under its own bytes, in a folder and when named;
// messages show the odd byte as \xNN.
TEST_F (RenderBatch, namesThatAreNotUtf8AreRenderedUnderTheirOwnBytes)
{
    // 0xE9 with no continuation byte after it is not valid UTF-8. std::string and the raw streams
    // below keep that byte as it is.
    const std::string odd = "caf\xE9.wav", dir = folder.getFullPathName().toStdString();
    folder.getChildFile ("odd").createDirectory();
    juce::MemoryBlock take;
    writeSine ("take.wav", 1, 48000.0, 4800, 0.25f, 16).loadFileAsData (take);
    {
        // Written with std::ofstream so the file name reaches the file system as raw bytes.
        std::ofstream raw (dir + "/odd/" + odd, std::ios::binary);
        raw.write (static_cast<const char*> (take.getData()), (std::streamsize) take.getSize());
    }
    const std::string exe = VOSTREL_RENDER_EXE;
    // Three runs chained with &&: a batch over odd/, a single render of the odd file, and a render
    // of a name that does not exist. errors collects standard error from all three; the first run
    // truncates it and the others append.
    const std::string command = "cd '" + dir + "' && " + exe + " --quiet --out-dir out odd >/dev/null 2>errors && " + exe
                                + " --quiet odd/" + odd + " single-" + odd + " >/dev/null 2>>errors && " + exe
                                + " --quiet odd/no" + odd + " x.wav 2>>errors";
    // A nonzero status with only the third run's message in errors shows that the first two runs
    // succeeded quietly.
    EXPECT_NE (std::system (command.c_str()), 0) << "the last render names a file that is not there";
    const auto errors = folder.getChildFile ("errors").loadFileAsString();
    // The odd byte appears as the four characters \xE9, and this is the only line in errors.
    EXPECT_EQ (errors.trim(), "vostrel-render: input file not found: " + folder.getFullPathName() + "/odd/nocaf\\xE9.wav");

    // Reads a file whole by its byte path, without going through juce::File.
    auto bytes = [] (const std::string& path)
    {
        std::ifstream in (path, std::ios::binary);
        return std::string (std::istreambuf_iterator<char> (in), {});
    };
    const auto batch = bytes (dir + "/out/" + odd), single = bytes (dir + "/single-" + odd);
    // The output must exceed 4800 * 2 = 9600 bytes, the size of the take's 16-bit mono samples
    // alone.
    EXPECT_GT (batch.size(), 4800u * 2);
    EXPECT_EQ (batch, single);
    for (const auto& name : {"/odd/" + odd, "/out/" + odd, "/single-" + odd})
        ::unlink ((dir + name).c_str()); // JUCE's folder walk cannot name them
}
