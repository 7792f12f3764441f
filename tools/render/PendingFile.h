#pragma once

#include <juce_core/juce_core.h>

/** A file written beside its target under a hidden name and renamed over the target only on commit,
    so the target is either untouched or complete. The temporary file is removed when the object dies
    uncommitted, and also when the process is stopped by SIGINT, SIGTERM or SIGHUP. */
class PendingFile
{
public:
    explicit PendingFile (const juce::File& target);
    ~PendingFile();

    /** The hidden name in the target's folder, unique to this process. */
    static juce::File temporaryFor (const juce::File& target, int processId);

    const juce::File& getTemporary() const { return temporary; }
    const juce::File& getTarget() const { return target; }

    /** Flushes the temporary file to disk and renames it over the target; returns an error or "". */
    juce::String commit();

private:
    juce::File target, temporary;
    int slot = -1;
    bool committed = false;

    JUCE_DECLARE_NON_COPYABLE (PendingFile)
};

/** Installs the signal handlers that remove pending files; idempotent. */
void removePendingFilesOnSignals();
