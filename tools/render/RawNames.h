#pragma once

#include <juce_core/juce_core.h>

#include <string>

/** File names the file system holds that are not valid UTF-8, which JUCE's strings cannot carry.
    Such a file is known to the tool by an alias, "/proc/self/fd/D/NAME": D is an open descriptor of
    its folder and NAME its name with the odd bytes shown as \xNN. Writing beside the alias writes
    into the real folder; what must reach the file itself (stat, rename, reading) asks osPath or
    readable; messages show the real path through showPaths. Valid names pass through untouched. */
namespace rawnames
{
/** A command-line argument: its UTF-8 text, or an alias when it is a path that is not UTF-8. */
juce::String argument (const std::string& bytes);

/** The alias of a path given as bytes (relative paths from the working folder). */
juce::File alias (const std::string& bytes);

/** Makes `standIn` (a path of valid UTF-8) stand for the file `bytes` in messages and for osPath. */
void associate (const juce::File& standIn, const std::string& bytes);

/** The bytes the system knows the file by: the real path behind an alias, else the UTF-8 path. */
std::string osPath (const juce::File&);

/** A path JUCE can open for reading the same file (an open descriptor's path for an alias). */
juce::File readable (const juce::File&);

/** The name with every byte that is not part of valid UTF-8 written as \xNN. */
juce::String shown (const std::string& bytes);

/** The message with every alias path replaced by the real path, shown. */
juce::String showPaths (juce::String message);

bool isValidUtf8 (const std::string&);
} // namespace rawnames
