#pragma once

#include <gtest/gtest.h>

#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <functional>
#include <memory>

namespace juce
{
// JUCE's message pump for one message (defined in its Linux event loop, not in a header).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

/** Runs every message that is already pending (asynchronous control updates), without waiting. */
inline void runPendingMessages()
{
    for (int i = 0; i < 10000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

/** Runs the message loop for a while, so that timers (the parameter tree's 10 Hz flush) fire too. */
inline void runMessagesFor (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

/** A processor (prepared at 48 kHz unless asked not to) with its editor, reached through the
    component IDs the editor gives its controls. */
struct EditorFixture : ::testing::Test
{
    void TearDown() override
    {
        editor.reset();
        runPendingMessages();
    }

    /** Opens the editor; `before` runs on the processor first, as a host or a state load would. */
    VostrelAudioProcessorEditor& open (const std::function<void (VostrelAudioProcessor&)>& before = {},
                                      bool prepared = true)
    {
        if (prepared)
            p->prepareToPlay (48000.0, 512);
        if (before)
            before (*p);
        editor.reset (dynamic_cast<VostrelAudioProcessorEditor*> (p->createEditorIfNeeded()));
        EXPECT_NE (editor, nullptr);
        runPendingMessages();
        return *editor;
    }

    /** Opens the editor the way a Linux VST3 wrapper does: on another thread holding the message
        manager's lock, so that the attachments take their first values later, from the message
        loop. `inside` runs on that thread right after construction. */
    void openOffTheMessageThread (const std::function<void()>& inside = {})
    {
        struct Opener : juce::Thread
        {
            Opener (EditorFixture& f, const std::function<void()>& fn) : juce::Thread ("opener"), fixture (f), then (fn) {}
            void run() override
            {
                const juce::MessageManagerLock lock (this);
                if (! lock.lockWasGained())
                    return;
                fixture.editor.reset (dynamic_cast<VostrelAudioProcessorEditor*> (fixture.p->createEditorIfNeeded()));
                if (then)
                    then();
            }
            EditorFixture& fixture;
            std::function<void()> then;
        } opener (*this, inside);

        opener.startThread();
        while (opener.isThreadRunning())
            runMessagesFor (5);
        ASSERT_NE (editor, nullptr);
    }

    juce::Slider& knob (const juce::String& id)
    {
        auto* s = dynamic_cast<juce::Slider*> (editor->findChildWithID (id));
        EXPECT_NE (s, nullptr) << id;
        return *s;
    }

    juce::Button& button (const juce::String& id)
    {
        auto* b = dynamic_cast<juce::Button*> (editor->findChildWithID (id));
        EXPECT_NE (b, nullptr) << id;
        return *b;
    }

    /** Turns a knob as the user's drag does, then lets the asynchronous follow-ups run. */
    void turn (const juce::String& id, double value)
    {
        knob (id).setValue (value, juce::sendNotificationSync);
        runPendingMessages();
    }

    /** Clicks a switch as the mouse does. */
    void click (const juce::String& id)
    {
        auto& b = button (id);
        b.setToggleState (! b.getToggleState(), juce::sendNotificationSync);
        runPendingMessages();
    }

    /** A mouse event on a control at a point of its own, as the window system delivers it. Each
        event gets a later time (the slider drops a wheel turn with the same time as the last). */
    juce::MouseEvent pointer (juce::Component& control, juce::Point<float> at, juce::ModifierKeys mods = {})
    {
        const auto when = juce::Time (juce::Time::currentTimeMillis() + ++eventCount);
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, mods,
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &control, &control,
                                 when, at, when, 1, false);
    }

    float param (const juce::String& id) { return p->apvts.getRawParameterValue (id)->load(); }

    /** Sets a parameter from the host side (normalised through its own range). */
    void setParam (const juce::String& id, float value)
    {
        auto* param = p->apvts.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }

    std::unique_ptr<VostrelAudioProcessor> p = std::make_unique<VostrelAudioProcessor>();
    std::unique_ptr<VostrelAudioProcessorEditor> editor;
    juce::int64 eventCount = 0;
};
