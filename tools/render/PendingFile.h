#pragma once

#include <juce_core/juce_core.h>

/** A file written beside its target under a hidden name and renamed over the target only on commit,
    so the target is either untouched or complete. A target that is a symbolic link is written
    through: the link stays and the file it names is replaced. A replaced file keeps its permissions
    (and its owner, where the process may set it). The temporary file is removed when the object dies
    uncommitted, and also when the process is stopped by SIGINT, SIGTERM or SIGHUP. */
class PendingFile
{
public:
    explicit PendingFile (const juce::File& target);
    ~PendingFile();

    /** The hidden name in the (link-resolved) target's folder, unique to this process; it always
        fits the file-name limit, however long the target's name is. */
    static juce::File temporaryFor (const juce::File& target, int processId);

    /** The file a write to `target` replaces: the target, or the file its symbolic link names. */
    static juce::File writtenFile (const juce::File& target);

    const juce::File& getTemporary() const { return temporary; }
    const juce::File& getTarget() const { return target; }

    /** Replaces the temporary file's content with these bytes through checked writes; returns an
        error or "". */
    juce::String writeAll (const void* data, size_t size);

    /** Flushes the temporary file to disk and renames it over the target; returns an error or "". */
    juce::String commit();

private:
    juce::File target, temporary;
    int slot = -1;
    bool committed = false;

    JUCE_DECLARE_NON_COPYABLE (PendingFile)
};

/** Writes a whole file as outputs are written (temporary file, checked writes, flush, rename);
    returns one error line or "". */
juce::String writeWholeFile (const juce::File& target, const juce::String& text);

/** Installs the signal handlers that remove pending files; idempotent. */
void removePendingFilesOnSignals();

/** "" when the path names a regular file; otherwise one line saying why not, starting with role
    ("input file not found: PATH", "input is not a regular file (a FIFO): PATH", ...). Never opens it. */
juce::String regularFileProblem (const juce::File&, const juce::String& role);

/** One line when a file about to be written cannot be: an overlong path, a link to nowhere; else "". */
juce::String outputPathProblem (const juce::File&, const juce::String& role);
