/*
 * Keeps a process-wide registry, guarded by one mutex, that pairs alias paths JUCE can hold with
 * the raw byte paths the file system uses. alias opens an O_PATH descriptor on the folder of a
 * non-UTF-8 path, caching one descriptor per folder, and records the alias "/proc/self/fd/D/NAME".
 * osPath maps an alias back to its raw bytes. readable opens the raw file once and hands out that
 * descriptor's path. showPaths rewrites aliases and descriptor paths in messages into the escaped
 * real path. The UTF-8 checker decides which paths need any of this.
 */
#include "RawNames.h"

#include <fcntl.h>
#include <map>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace rawnames
{
namespace
{
struct Entry
{
    // alias is the path the tool uses; shownPath is the escaped real path used in messages; raw
    // holds the bytes the system knows. readFd stays -1 until readable opens the file.
    juce::String alias, shownPath;
    std::string raw;
    int readFd = -1;
};

struct Registry
{
    std::mutex lock;
    std::vector<Entry> entries;
    std::map<std::string, int> folders; // real folder path -> descriptor
};

Registry& registry()
{
    // A function-local static, so it is built on first use; the language makes that initialisation
    // thread-safe.
    static Registry r;
    return r;
}

std::string workingFolder()
{
    // The working folder is read into 4096 bytes. If that fails, "." is used, so the joined path
    // is still relative to the working folder.
    char buffer[4096];
    return ::getcwd (buffer, sizeof (buffer)) != nullptr ? std::string (buffer) : std::string (".");
}

size_t validSequence (const unsigned char* s, size_t n)
{
    const unsigned char c = s[0];
    // The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and 11110xxx is
    // 4. Continuation bytes and F8..FF give 0. C0 and C1 could only start overlong two-byte forms,
    // and leads above F4 go past U+10FFFF.
    size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (length == 0 || length > n || (length == 2 && c < 0xC2) || (length == 4 && c > 0xF4))
        return 0;
    for (size_t i = 1; i < length; ++i)
        if ((s[i] & 0xC0) != 0x80)
            return 0;
    if (length == 3 && ((c == 0xE0 && s[1] < 0xA0) || (c == 0xED && s[1] >= 0xA0)))
        return 0; // overlong, or a surrogate
    // F0 with a second byte below 90 is an overlong four-byte form; F4 with 90 or above is past
    // U+10FFFF.
    if (length == 4 && ((c == 0xF0 && s[1] < 0x90) || (c == 0xF4 && s[1] >= 0x90)))
        return 0;
    return length;
}
} // namespace

// Walks the string one sequence at a time and fails at the first invalid one. An empty string
// counts as valid.
bool isValidUtf8 (const std::string& bytes)
{
    const auto* s = reinterpret_cast<const unsigned char*> (bytes.data());
    for (size_t i = 0; i < bytes.size();)
    {
        const auto n = validSequence (s + i, bytes.size() - i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

juce::String shown (const std::string& bytes)
{
    // For example, the bytes 61 FF 62 become the text a\xFFb, with a literal backslash; valid
    // sequences are copied unchanged.
    std::string out;
    const auto* s = reinterpret_cast<const unsigned char*> (bytes.data());
    for (size_t i = 0; i < bytes.size();)
    {
        const auto n = validSequence (s + i, bytes.size() - i);
        if (n > 0)
        {
            out.append (bytes, i, n);
            i += n;
            continue;
        }
        char escaped[8];
        // "\\x%02X" produces four characters plus the terminator, which fits the 8-byte buffer.
        std::snprintf (escaped, sizeof (escaped), "\\x%02X", s[i]);
        out += escaped;
        ++i;
    }
    return juce::String::fromUTF8 (out.data(), (int) out.size());
}

juce::File alias (const std::string& bytes)
{
    // A relative path is joined to the working folder first, so the path always contains a slash
    // and slash below is never npos.
    const std::string path = ! bytes.empty() && bytes[0] == '/' ? bytes : workingFolder() + "/" + bytes;
    if (isValidUtf8 (path))
        return juce::File (juce::String::fromUTF8 (path.data(), (int) path.size()));
    const auto slash = path.rfind ('/');
    // A slash at index 0 means the file sits in the root, so the folder is "/" rather than an
    // empty string.
    const std::string folder = slash == 0 ? "/" : path.substr (0, slash), name = path.substr (slash + 1);

    auto& r = registry();
    std::lock_guard<std::mutex> guard (r.lock);
    int fd = -1;
    // Folders are cached by their byte path, so every name in one folder shares a single
    // descriptor. O_PATH only names the folder; it does not open it for reading.
    if (auto known = r.folders.find (folder); known != r.folders.end())
        fd = known->second;
    else if ((fd = ::open (folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) >= 0)
        r.folders[folder] = fd;
    // A folder that cannot be opened leaves a path that is not there: "not found", shown.
    const juce::String aliasPath = fd >= 0 ? "/proc/self/fd/" + juce::String (fd) + "/" + shown (name)
                                           : "/nonexistent" + shown (path);
    // Both the descriptor form and the /nonexistent form are registered, so osPath still finds the
    // raw bytes and showPaths shows the real path.
    r.entries.push_back ({aliasPath, shown (path), path, -1});
    return juce::File (aliasPath);
}

void associate (const juce::File& standIn, const std::string& bytes)
{
    auto& r = registry();
    std::lock_guard<std::mutex> guard (r.lock);
    // Registers a path that is already valid UTF-8 as standing for other raw bytes; readFd starts
    // closed, as it does for aliases.
    r.entries.push_back ({standIn.getFullPathName(), shown (bytes), bytes, -1});
}

juce::String argument (const std::string& bytes)
{
    // Valid UTF-8 passes through as text. Only other bytes become an alias, and so a registry
    // entry.
    if (isValidUtf8 (bytes))
        return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
    return alias (bytes).getFullPathName();
}

std::string osPath (const juce::File& f)
{
    const auto path = f.getFullPathName();
    auto& r = registry();
    std::lock_guard<std::mutex> guard (r.lock);
    // An exact match of the full path; a path that is not a registered alias comes back as its own
    // UTF-8 bytes.
    for (const auto& e : r.entries)
        if (e.alias == path)
            return e.raw;
    return path.toStdString();
}

juce::File readable (const juce::File& f)
{
    const auto path = f.getFullPathName();
    auto& r = registry();
    std::lock_guard<std::mutex> guard (r.lock);
    for (auto& e : r.entries)
        if (e.alias == path)
        {
            if (e.readFd < 0)
                e.readFd = ::open (e.raw.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            return e.readFd >= 0 ? juce::File ("/proc/self/fd/" + juce::String (e.readFd)) : f;
        }
    return f;
}

juce::String showPaths (juce::String message)
{
    auto& r = registry();
    std::lock_guard<std::mutex> guard (r.lock);
    for (const auto& e : r.entries)
    {
        // Alias paths are replaced first, then the descriptor path a reader may have named in an
        // error.
        message = message.replace (e.alias, e.shownPath);
        if (e.readFd >= 0)
            message = message.replace ("/proc/self/fd/" + juce::String (e.readFd), e.shownPath);
    }
    for (const auto& [folder, fd] : r.folders)
    {
        const auto fdPath = "/proc/self/fd/" + juce::String (fd);
        // The folder descriptors are handled last. A descriptor path followed by "/" is replaced
        // anywhere in the message; one without a slash is replaced only at the very end, so
        // "/proc/self/fd/3" does not rewrite "/proc/self/fd/31".
        message = message.replace (fdPath + "/", shown (folder) + "/");
        if (message.endsWith (fdPath))
            message = message.dropLastCharacters (fdPath.length()) + shown (folder);
    }
    return message;
}
} // namespace rawnames
