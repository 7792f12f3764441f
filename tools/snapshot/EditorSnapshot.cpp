// The whole editor as a host would show it, after its first updates have settled.
#include "Galleries.h"

#include "PluginProcessor.h"

namespace juce
{
// JUCE's message pump for one message (defined in its Linux event loop, not in a header).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
/** Runs the pending messages: the controls' first asynchronous updates and a few timer ticks. */
void settle (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}
} // namespace

int renderEditorSnapshot (const juce::File& folder)
{
    auto processor = std::make_unique<VostrelAudioProcessor>();
    processor->prepareToPlay (48000.0, 512);
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
    settle (200);

    int written = 0;
    written += writeSnapshot (*editor, folder.getChildFile ("editor.png")) ? 1 : 0;
    written += writeSnapshot (*editor, folder.getChildFile ("editor-x2.png"), 2.0f) ? 1 : 0;
    editor.reset();
    return written;
}
