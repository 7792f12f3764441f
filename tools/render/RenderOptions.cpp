#include "RenderOptions.h"

const char* const renderUsage =
    R"(usage: vostrel-render [options] INPUT OUTPUT

Runs an audio file (WAV, AIFF or FLAC) through the Vostrel channel strip.

  --state FILE       load a saved channel setting first (the XML state document written by
                     --save-state, or a raw state block as a host stores it)
  --save-state FILE  write the strip's state document after processing
  --sidechain FILE   feed the side-chain input from this file (mono or stereo, same sample rate)
  --block N          block size in samples (1 to 65536, default 512)
  --learn-at S       when the loaded setting has the hum eraser on, press ERASE after S seconds
                     of audio (default 0.5), so it learns the hum from what came before
  --bits B           output sample format: 16, 24 or 32f (default: as the input)
  --no-editor        render as a host with the plug-in window closed
  --quiet            no progress bar
  -h, --help         this text

The strip applies its controls through its panel: a parameter reaches the sound only while the
editor exists, or when a state is loaded. vostrel-render therefore opens the editor off-screen
(no display needed), as a DAW with the plug-in window open; --no-editor renders as a host with
the window closed, where only the loaded state drives the sound.

The hum eraser learns one hum period from the audio just before it is switched on. A setting
loaded with ERASE on would learn from silence at the first sample, so the render keeps the eraser
off for the first --learn-at seconds and then switches it on, as you would on the desk.

The output is written in the format its extension names (.wav, .aif/.aiff, .flac), through a
temporary file in the same folder that replaces OUTPUT only when the render is complete.
)";

juce::String parseRenderOptions (const juce::StringArray& args, const juce::File& cwd, RenderOptions& o)
{
    juce::StringArray positional;
    for (int i = 0; i < args.size(); ++i)
    {
        const juce::String& a = args[i];
        auto value = [&] (juce::String& out) -> bool
        {
            if (i + 1 >= args.size())
                return false;
            out = args[++i];
            return true;
        };

        juce::String v;
        if (a == "-h" || a == "--help")
            o.help = true;
        else if (a == "--quiet")
            o.quiet = true;
        else if (a == "--no-editor")
            o.openEditor = false;
        else if (a == "--state" || a == "--save-state" || a == "--sidechain")
        {
            if (! value (v) || v.isEmpty())
                return a + " needs a file name";
            const auto f = cwd.getChildFile (v);
            (a == "--state" ? o.state : a == "--save-state" ? o.saveState : o.sidechain) = f;
        }
        else if (a == "--block")
        {
            if (! value (v) || ! v.containsOnly ("0123456789") || v.length() > 6)
                return "--block needs a whole number from 1 to 65536";
            o.blockSize = v.getIntValue();
            if (o.blockSize < 1 || o.blockSize > 65536)
                return "--block needs a whole number from 1 to 65536";
        }
        else if (a == "--learn-at")
        {
            if (! value (v) || ! v.containsOnly ("0123456789.") || v.isEmpty())
                return "--learn-at needs a number of seconds from 0 to 3600";
            o.learnAt = v.getDoubleValue();
            if (! (o.learnAt >= 0.0 && o.learnAt <= 3600.0))
                return "--learn-at needs a number of seconds from 0 to 3600";
        }
        else if (a == "--bits")
        {
            if (! value (v))
                return "--bits needs 16, 24 or 32f";
            if (v == "16" || v == "24")
                o.bits = v.getIntValue();
            else if (v == "32f")
            {
                o.bits = 32;
                o.floatOutput = true;
            }
            else
                return "--bits needs 16, 24 or 32f, not '" + v + "'";
        }
        else if (a.startsWith ("-") && a != "-")
            return "unknown option '" + a + "' (see --help)";
        else
            positional.add (a);
    }

    if (o.help)
        return {};
    if (positional.size() != 2)
        return "expected INPUT and OUTPUT (see --help)";
    o.input = cwd.getChildFile (positional[0]);
    o.output = cwd.getChildFile (positional[1]);
    return {};
}
