#include "PendingFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace
{
// Paths the signal handler may unlink: fixed storage, since a handler may not allocate.
constexpr int maxPending = 8;
char pendingPaths[maxPending][PATH_MAX];
std::atomic<bool> pendingInUse[maxPending];

extern "C" void removePendingAndDie (int sig)
{
    for (int i = 0; i < maxPending; ++i)
        if (pendingInUse[i].load())
            ::unlink (pendingPaths[i]);
    ::signal (sig, SIG_DFL);
    ::raise (sig);
}

int claimSlot (const juce::File& f)
{
    const auto path = f.getFullPathName();
    if (path.getNumBytesAsUTF8() >= PATH_MAX)
        return -1;
    for (int i = 0; i < maxPending; ++i)
    {
        if (pendingInUse[i].load())
            continue;
        std::strcpy (pendingPaths[i], path.toRawUTF8());
        pendingInUse[i] = true;
        return i;
    }
    return -1;
}
} // namespace

void removePendingFilesOnSignals()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    struct sigaction action {};
    action.sa_handler = removePendingAndDie;
    sigemptyset (&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction (sig, &action, nullptr);
}

juce::File PendingFile::temporaryFor (const juce::File& target, int processId)
{
    return target.getSiblingFile ("." + target.getFileName() + "." + juce::String (processId) + ".vostrel-tmp");
}

PendingFile::PendingFile (const juce::File& t) : target (t), temporary (temporaryFor (t, (int) ::getpid()))
{
    slot = claimSlot (temporary);
    // A leftover of an earlier process with the same id must not be appended to, nor a link followed.
    temporary.deleteFile();
}

PendingFile::~PendingFile()
{
    if (! committed)
        temporary.deleteFile();
    if (slot >= 0)
        pendingInUse[slot] = false;
}

juce::String PendingFile::commit()
{
    const int fd = ::open (temporary.getFullPathName().toRawUTF8(), O_RDONLY);
    if (fd < 0)
        return "cannot reopen " + temporary.getFullPathName();
    const bool synced = ::fsync (fd) == 0;
    const int syncError = errno;
    ::close (fd);
    if (! synced)
        return "cannot flush " + temporary.getFullPathName() + " to disk: " + juce::String (std::strerror (syncError));

    if (::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        return "cannot move the finished file to " + target.getFullPathName() + ": " + juce::String (std::strerror (errno));
    committed = true;
    return {};
}
