/*
 * Writes outputs so a target is either untouched or complete. A PendingFile resolves a symlinked
 * target to the file it names and picks a hidden temporary name beside it that carries the process
 * id. It writes there with checked POSIX writes, and commit copies the old file's mode and owner,
 * fsyncs, and renames over the target. Each temporary path is also copied into a fixed table of
 * slots that a signal handler walks to unlink unfinished files; removePendingFilesOnSignals
 * installs that handler. The destructor deletes an uncommitted temporary and frees its slot. The
 * remaining functions check input and output paths with stat and lstat and turn failures into
 * one-line messages that begin with a role word.
 */
#include "PendingFile.h"

#include "RawNames.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Paths the signal handler may unlink: fixed storage, since a handler may not allocate.
constexpr int maxPending = 8;
// Eight slots of PATH_MAX bytes. A file whose slot claim failed is still removed by its
// destructor, but not by the signal handler.
char pendingPaths[maxPending][PATH_MAX];
std::atomic<bool> pendingInUse[maxPending];

// Runs in signal context and calls only unlink, signal and raise. Restoring the default action and
// re-raising makes the process still end with that signal's usual status once the files are gone.
extern "C" void removePendingAndDie (int sig)
{
    for (int i = 0; i < maxPending; ++i)
        if (pendingInUse[i].load())
            ::unlink (pendingPaths[i]);
    ::signal (sig, SIG_DFL);
    ::raise (sig);
}

// Returns -1 when the path needs PATH_MAX bytes or more (no room for the terminator) or when all
// eight slots are taken. The path is copied before the flag is set, so the handler only sees
// complete paths.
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

juce::String errorText (int error)
{
    return juce::String (std::strerror (error));
}

/** The first `bytes` bytes of a name, cut before a UTF-8 continuation byte. */
juce::String utf8Prefix (const juce::String& name, size_t bytes)
{
    const char* raw = name.toRawUTF8();
    size_t n = std::min (bytes, std::strlen (raw));
    // Steps back while raw[n] is a continuation byte (10xxxxxx), so the cut never splits a
    // character. For example, "aé" is 61 C3 A9; a cut at 2 lands on A9 and backs up to 1, giving
    // "a". Reading raw[n] is in bounds because n is at most strlen and the string is
    // NUL-terminated.
    while (n > 0 && (static_cast<unsigned char> (raw[n]) & 0xC0) == 0x80)
        --n;
    return juce::String::fromUTF8 (raw, (int) n);
}

juce::String fileKind (mode_t mode)
{
    if (S_ISFIFO (mode))
        return "a FIFO";
    if (S_ISSOCK (mode))
        return "a socket";
    if (S_ISCHR (mode) || S_ISBLK (mode))
        return "a device";
    return "not a plain file";
}

// Only the first 60 characters of the path are echoed, so an overlong path does not flood the
// message.
juce::String tooLong (const juce::File& f, const juce::String& role)
{
    return role + " path is too long (" + juce::String ((int) f.getFullPathName().getNumBytesAsUTF8())
           + " bytes; the limit is " + juce::String (PATH_MAX - 1) + "): " + f.getFullPathName().substring (0, 60)
           + "...";
}
} // namespace

void removePendingFilesOnSignals()
{
    // A static flag makes repeated calls no-ops. The handler has an empty mask and no flags, and
    // it covers SIGINT, SIGTERM and SIGHUP.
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

juce::File PendingFile::writtenFile (const juce::File& target)
{
    struct stat st {};
    const auto path = rawnames::osPath (target);
    // lstat tells a link apart from a file; anything that is not a link, or cannot be lstat'ed, is
    // returned as given.
    if (::lstat (path.c_str(), &st) != 0 || ! S_ISLNK (st.st_mode))
        return target;
    char resolved[PATH_MAX];
    // realpath follows the whole chain of links and relative parts. A resolved path that is not
    // valid UTF-8 cannot become a juce::String, so the target is kept as given in that case.
    if (::realpath (path.c_str(), resolved) != nullptr && rawnames::isValidUtf8 (resolved))
        return juce::File (juce::String::fromUTF8 (resolved));
    return target; // a link to nowhere: outputPathProblem refuses it before any write
}

juce::File PendingFile::temporaryFor (const juce::File& target, int processId)
{
    const auto written = writtenFile (target);
    const auto name = written.getFileName();
    // For example, target "take.wav" and process 4242 give ".take.wav.4242.vostrel-tmp".
    const auto suffix = "." + juce::String (processId) + ".vostrel-tmp";
    auto temporary = "." + name + suffix;
    // Within the file-name limit (255 bytes) and the path limit: a long name is cut and told apart
    // from others cut alike by a hash of the whole name.
    const auto folderBytes = written.getParentDirectory().getFullPathName().getNumBytesAsUTF8() + 1;
    // room is the smaller of the 255-byte name limit and what the path limit leaves after the
    // folder. folderBytes is capped at PATH_MAX - 64, so room is never below 63 bytes.
    const size_t room = std::min<size_t> (255, PATH_MAX - 1 - std::min<size_t> (folderBytes, PATH_MAX - 64));
    if (temporary.getNumBytesAsUTF8() > room)
    {
        const auto hash = juce::String::toHexString (name.hashCode64());
        const auto tail = "~" + hash + suffix;
        // The name is cut so that the leading dot, the prefix and the tail fit in room; keep drops
        // to 0 when the tail alone fills room. The hash of the whole name keeps two long names
        // that share a prefix apart.
        const size_t keep = room > tail.getNumBytesAsUTF8() + 1 ? room - tail.getNumBytesAsUTF8() - 1 : 0;
        temporary = "." + utf8Prefix (name, keep) + tail;
    }
    return written.getSiblingFile (temporary);
}

// Both members go through writtenFile, so the temporary sits in the folder of the file that will
// be replaced, and the final rename stays within one folder.
PendingFile::PendingFile (const juce::File& t)
    : target (writtenFile (t)), temporary (temporaryFor (t, (int) ::getpid()))
{
    // The slot is claimed before the stale file is deleted, so from here on a signal also removes
    // whatever this object writes.
    slot = claimSlot (temporary);
    // A leftover of an earlier process with the same id must not be appended to, nor a link followed.
    temporary.deleteFile();
}

PendingFile::~PendingFile()
{
    // A committed temporary has already been renamed away, so only an unfinished one is deleted.
    // The slot is freed in either case.
    if (! committed)
        temporary.deleteFile();
    if (slot >= 0)
        pendingInUse[slot] = false;
}

juce::String PendingFile::writeAll (const void* data, size_t size)
{
    // O_NOFOLLOW refuses a link placed at the temporary name. O_TRUNC means a second writeAll
    // replaces the first content; openOutputs in Render.cpp writes an empty state file first and
    // its real content later.
    const int fd = ::open (temporary.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                           0666);
    if (fd < 0)
        return "cannot write into " + temporary.getParentDirectory().getFullPathName() + ": " + errorText (errno);
    const char* p = static_cast<const char*> (data);
    size_t done = 0;
    int error = 0;
    // Partial writes continue from where they stopped and EINTR retries. A write that returns 0
    // counts as EIO, so the loop cannot spin forever.
    while (done < size && error == 0)
    {
        const auto n = ::write (fd, p + done, size - done);
        if (n > 0)
            done += (size_t) n;
        else if (n < 0 && errno != EINTR)
            error = errno;
        else if (n == 0)
            error = EIO;
    }
    // A close error is reported only when no write failed before it, so the first cause is the one
    // shown.
    if (::close (fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
        return "write error in " + temporary.getFullPathName() + ": " + errorText (error);
    return {};
}

juce::String PendingFile::commit()
{
    const auto path = temporary.getFullPathName();
    // The file is reopened read-only because fchmod, fchown and fsync need only a descriptor.
    // ENOENT with the folder gone gets its own message.
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT && ! temporary.getParentDirectory().isDirectory()
                   ? "the folder " + temporary.getParentDirectory().getFullPathName() + " vanished while it was written"
                   : "cannot reopen " + path + ": " + errorText (errno);

    // A replaced file keeps its permissions and, where allowed, its owner.
    struct stat old {};
    const auto targetPath = rawnames::osPath (target);
    // Only a regular file's permissions are copied; the mask keeps the set-id and sticky bits
    // along with rwx. When the target does not exist, the temporary keeps the mode it was created
    // with.
    if (::stat (targetPath.c_str(), &old) == 0 && S_ISREG (old.st_mode))
    {
        ::fchmod (fd, old.st_mode & 07777);
        if (::fchown (fd, old.st_uid, old.st_gid) == 0)
            ::fchmod (fd, old.st_mode & 07777); // chown clears set-id bits
    }
    const bool synced = ::fsync (fd) == 0;
    // errno is saved right after fsync, because close may change it before the message is built.
    const int syncError = errno;
    ::close (fd);
    if (! synced)
        return "cannot flush " + path + " to disk: " + errorText (syncError);

    // rename within one folder replaces the target in one step, so readers see either the old file
    // or the complete new one.
    if (::rename (path.toRawUTF8(), targetPath.c_str()) != 0)
        return "cannot move the finished file to " + target.getFullPathName() + ": " + errorText (errno);
    committed = true;
    return {};
}

juce::String writeWholeFile (const juce::File& target, const juce::String& text)
{
    PendingFile pending (target);
    // Any error from writing returns at once, and the PendingFile destructor deletes the
    // temporary.
    if (auto error = pending.writeAll (text.toRawUTF8(), text.getNumBytesAsUTF8()); error.isNotEmpty())
        return error;
    return pending.commit();
}

juce::String regularFileProblem (const juce::File& file, const juce::String& role)
{
    const auto path = file.getFullPathName();
    const auto bytes = rawnames::osPath (file);
    // A path of PATH_MAX bytes or more leaves no room for the terminator, so it is refused before
    // any system call.
    if (bytes.size() >= PATH_MAX)
        return tooLong (file, role);
    struct stat st {};
    // stat follows links, so a link to a regular file passes. The errno cases turn the common
    // failures into plain messages.
    if (::stat (bytes.c_str(), &st) != 0)
    {
        switch (errno)
        {
            case ENOENT: return role + " file not found: " + path;
            case ENAMETOOLONG: return role + " path has a name longer than the file-name limit: " + path;
            case ENOTDIR: return role + " file not found (a part of its path is not a folder): " + path;
            case ELOOP: return role + " path runs into a loop of symbolic links: " + path;
            default: return "cannot reach " + role + " file " + path + ": " + errorText (errno);
        }
    }
    if (S_ISDIR (st.st_mode))
        return role + " is a folder: " + path;
    if (! S_ISREG (st.st_mode))
        return role + " is not a regular file (" + fileKind (st.st_mode) + "): " + path;
    return {};
}

juce::String outputPathProblem (const juce::File& file, const juce::String& role)
{
    const auto path = file.getFullPathName();
    const auto bytes = rawnames::osPath (file);
    if (bytes.size() >= PATH_MAX)
        return tooLong (file, role);
    // When the path has no slash, rfind gives npos and npos + 1 wraps to 0, so the whole path
    // counts as the name. More than 255 bytes in the last component is refused.
    if (bytes.size() - (bytes.rfind ('/') + 1) > 255)
        return role + " name is longer than the file-name limit (255 bytes): " + path;
    struct stat st {};
    // lstat sees a link and the following stat fails: the link leads nowhere. A write to it would
    // not reach any file.
    if (::lstat (bytes.c_str(), &st) == 0 && S_ISLNK (st.st_mode) && ::stat (bytes.c_str(), &st) != 0)
        return role + " is a symbolic link to a file that cannot be reached: " + path;
    // A folder passes this check; checkFiles in Render.cpp rejects folders separately with their
    // own message.
    if (::stat (bytes.c_str(), &st) == 0 && ! S_ISREG (st.st_mode) && ! S_ISDIR (st.st_mode))
        return role + " is not a regular file (" + fileKind (st.st_mode) + "): " + path;
    return {};
}
