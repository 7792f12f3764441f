// vostrel-render: the channel strip as a batch tool for audio files.
#include "Batch.h"
#include "RawNames.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <iostream>

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juceInit; // the editor and the parameter tree need a message manager
    // A closed standard output is a failed write, not the end of the process: the exit status then
    // still tells what happened to the files.
    std::signal (SIGPIPE, SIG_IGN);

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (rawnames::argument (argv[i])); // a file name that is not UTF-8 gets an alias

    RenderOptions options;
    const auto error = parseRenderOptions (args, juce::File::getCurrentWorkingDirectory(), options);
    if (error.isNotEmpty())
    {
        std::cerr << "vostrel-render: " << error << "\n";
        return 2;
    }
    if (options.help)
    {
        std::cout << renderUsage;
        return 0;
    }
    if (options.workerFd >= 0)
        return runWorker (options);
    if (options.batch)
        return runBatch (options, std::cout, std::cerr,
                         juce::File::getSpecialLocation (juce::File::currentExecutableFile));
    return runRender (options, std::cout, std::cerr);
}
