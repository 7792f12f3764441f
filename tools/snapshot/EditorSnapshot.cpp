// The whole editor as a host would show it, after its first updates have settled: in each of
// the six colour styles at 1x and 2x (hosts on high-density screens scale the window), and the
// style changes whose shading carries over from the style shown before; and the value bubble.
#include "Galleries.h"

#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <cmath>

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

/** Half a second of a 1 kHz tone near 0 VU, so the needle and readouts show a signal. */
void playTone (VostrelAudioProcessor& processor)
{
    constexpr int blockSize = 512;
    juce::AudioBuffer<float> buffer (processor.getTotalNumInputChannels(), blockSize);
    juce::MidiBuffer midi;
    int n = 0;
    for (int block = 0; block < 48; ++block)
    {
        for (int i = 0; i < blockSize; ++i, ++n)
        {
            const auto x = 0.28f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * n / 48000.0);
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                buffer.setSample (ch, i, x);
        }
        processor.processBlock (buffer, midi);
    }
}

/** A mouse event on a control at a point of its own. */
juce::MouseEvent pointerOn (juce::Component& control, juce::Point<float> at)
{
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, {},
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &control, &control,
                             juce::Time::getCurrentTime(), at, juce::Time::getCurrentTime(), 1, false);
}

/** Brings up the value bubble of a control as a user does: a knob or the fader is pressed where
    its value already is (so it does not move), a switch is hovered until the bubble shows. */
bool showBubble (juce::Component& editor, const juce::String& id)
{
    auto* control = editor.findChildWithID (id);
    if (control == nullptr)
        return false;
    if (auto* slider = dynamic_cast<juce::Slider*> (control))
    {
        const auto centre = slider->getLocalBounds().getCentre().toFloat();
        const auto at = slider->isVertical() ? juce::Point<float> (centre.x, (float) slider->getPositionOfValue (slider->getValue()))
                                             : centre;
        slider->mouseDown (pointerOn (*slider, at));
        return true;
    }
    const auto centre = control->getLocalBounds().getCentre().toFloat();
    control->mouseEnter (pointerOn (*control, centre));
    settle (selkra::ValueBubble::hoverDelayMs + 150);
    return true;
}

/** Lets go of a control (outside it, so that no hover keeps the bubble). */
void hideBubble (juce::Component& editor, const juce::String& id)
{
    if (auto* control = editor.findChildWithID (id))
    {
        const auto outside = juce::Point<float> (-20.0f, -20.0f);
        control->mouseUp (pointerOn (*control, outside));
        control->mouseExit (pointerOn (*control, outside));
    }
}

struct Session
{
    explicit Session (int style, bool asVst3 = false)
    {
        processor->style = style;
        processor->isVst3 = asVst3; // a VST3 host's editor shows the format logo and its notice
        processor->prepareToPlay (48000.0, 512);
        editor.reset (processor->createEditor());
        settle (100); // the controls' first updates bring the processing values in line
        playTone (*processor);
        settle (100);
    }

    ~Session()
    {
        editor.reset();
        settle (20);
    }

    /** Changes the style the way a state restore does (the next paint picks it up). */
    void restoreStyle (int style)
    {
        processor->style = style;
        editor->repaint();
    }

    int write (const juce::File& folder, const juce::String& stem)
    {
        int written = 0;
        written += writeSnapshot (*editor, folder.getChildFile (stem + ".png")) ? 1 : 0;
        written += writeSnapshot (*editor, folder.getChildFile (stem + "-x2.png"), 2.0f) ? 1 : 0;
        return written;
    }

    std::unique_ptr<VostrelAudioProcessor> processor = std::make_unique<VostrelAudioProcessor>();
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};
} // namespace

namespace
{
/** The value bubble: on the HMF frequency knob in the dark style 0 and the light style 4, and a
    sheet of bubbles at the window's edges (top and bottom rows, left and right columns, the
    fader, switches) in all six styles. */
int renderBubbles (const juce::File& folder)
{
    int written = 0;
    for (const int style : { 0, 4 })
    {
        Session session (style);
        showBubble (*session.editor, "HIGHMIDF");
        written += session.write (folder, "editor-bubble-style" + juce::String (style));
        hideBubble (*session.editor, "HIGHMIDF");
    }

    const char* const ids[] = { "INPUTLVL", "ERASER", "NOISEGATE", "HIGHF", "LOWPASSQ", "THRESHOLD",
                                "NG_RANGE", "MASTER", "NG_SC", "BALANCE" };
    constexpr int cellWidth = 112, cellHeight = 150, gap = 4;
    const int columns = (int) std::size (ids);
    juce::Image sheet (juce::Image::RGB, columns * (cellWidth + gap) + gap, 6 * (cellHeight + gap) + gap, true);
    {
        juce::Graphics g (sheet);
        g.fillAll (juce::Colours::white);
        for (int style = 0; style <= 5; ++style)
        {
            Session session (style);
            auto* editor = dynamic_cast<VostrelAudioProcessorEditor*> (session.editor.get());
            for (int column = 0; column < columns; ++column)
            {
                showBubble (*editor, ids[column]);
                const auto bubble = editor->getValueBubble().getArea();
                const auto image = editor->createComponentSnapshot (editor->getLocalBounds());
                hideBubble (*editor, ids[column]);

                // The bubble with as much of its control as the cell holds (the fader is taller).
                const auto control = editor->findChildWithID (ids[column])->getBounds();
                const auto both = bubble.getUnion (control);
                const int centreY = both.getHeight() <= cellHeight ? both.getCentreY()
                                    : bubble.getY() < control.getY() ? bubble.getY() + cellHeight / 2 - 2
                                                                     : bubble.getBottom() - cellHeight / 2 + 2;
                const int top = juce::jlimit (0, editor->getHeight() - cellHeight, centreY - cellHeight / 2);
                g.drawImage (image, gap + column * (cellWidth + gap), gap + style * (cellHeight + gap), cellWidth,
                             cellHeight, 0, top, cellWidth, cellHeight);
            }
        }
    }
    juce::File sheetFile = folder.getChildFile ("editor-bubble-sheet.png");
    sheetFile.deleteFile();
    juce::FileOutputStream out (sheetFile);
    if (out.openedOk() && juce::PNGImageFormat().writeImageToStream (sheet, out))
        ++written;
    return written;
}
} // namespace

int renderEditorSnapshot (const juce::File& folder)
{
    int written = 0;

    // As a fresh instance opens (the processor's own initial style).
    {
        Session session (VostrelAudioProcessor().style);
        written += session.write (folder, "editor");
    }

    // As a VST3 host shows it (this tool is not a VST3 wrapper, so it says so itself).
    {
        Session session (VostrelAudioProcessor().style, true);
        written += session.write (folder, "editor-vst3");
    }

    // Each style in an editor opened in it.
    for (int style = 0; style <= 5; ++style)
    {
        Session session (style);
        written += session.write (folder, "editor-style" + juce::String (style));
    }

    // Carry-over: a style writes only some shading fields, so what it shows depends on what
    // was painted before. Opening in style 3 keeps the look-and-feel's own shading; style 0
    // then 3 keeps style 0's alphas and gains; style 1 then 2 keeps style 1's.
    {
        Session session (3);
        written += session.write (folder, "editor-open-style3");
    }
    const struct
    {
        int first, second;
    } sequences[] = { { 0, 3 }, { 1, 2 } };
    for (const auto& s : sequences)
    {
        Session session (s.first);
        writeSnapshot (*session.editor, folder.getChildFile ("editor-scratch.png")); // the first paint
        session.restoreStyle (s.second);
        written += session.write (folder, "editor-style" + juce::String (s.first) + "-then-" + juce::String (s.second));
    }
    folder.getChildFile ("editor-scratch.png").deleteFile();

    written += renderBubbles (folder);
    return written;
}
