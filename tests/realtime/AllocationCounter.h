#pragma once

/** Counts heap allocations and blocking calls made by one thread while a ScopedCounting lives on
    it. The counting replaces the global operator new and interposes malloc and the blocking
    pthread and sleep calls for the whole test executable, so it sees what JUCE and the standard
    library do on that thread as well as the plug-in's own code. */
namespace rt
{
struct Counts
{
    long allocations = 0;
    long blockingCalls = 0;
};

class ScopedCounting
{
public:
    ScopedCounting();
    ~ScopedCounting();
    Counts counts() const;

    ScopedCounting (const ScopedCounting&) = delete;
    ScopedCounting& operator= (const ScopedCounting&) = delete;
};
} // namespace rt
