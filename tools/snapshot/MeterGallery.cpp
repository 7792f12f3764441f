#include "Galleries.h"

#include "meter/VuMeter.h"

#include <map>

namespace
{
struct MeterState
{
    const char* name;
    float level;
    float peak;
};

// 0 VU is -14 dBFS; +4 VU pins the needle; the overload peak (+1.2 dBFS) lights the orange band.
const MeterState meterStates[] = {
    {"0vu", 0.1995262f, 0.5f},
    {"plus4vu", 0.3162278f, 0.8f},
    {"overload", 0.2511886f, 1.15f},
};

struct MeterSize
{
    int width, height, sheetZoom;
};

const MeterSize meterSizes[] = {{112, 56, 3}, {448, 224, 1}};

juce::Image renderMeter (int style, const MeterState& state, const MeterSize& size, const juce::File* file)
{
    selkra::vu_meter meter ([level = state.level] { return level; }, [peak = state.peak] { return peak; });
    meter.setSize (size.width, size.height);
    meter.setMeterStyle (style);

    // One tick of each timer, and the average as if the level had been steady for a while.
    meter.timerCallback();
    meter.needle.timerCallback();
    meter.needle.averageLevel = state.level;

    if (file != nullptr)
        writeSnapshot (meter, *file);
    return meter.createComponentSnapshot (meter.getLocalBounds());
}

/** All styles (and one unknown style) against all states in one picture, small sizes
    enlarged pixel for pixel so that they can be judged by eye. */
bool writeSheet (const juce::File& folder, const MeterSize& size, const juce::Array<int>& styles,
                 const std::map<std::pair<int, int>, juce::Image>& cells)
{
    const int cellW = size.width * size.sheetZoom, cellH = size.height * size.sheetZoom, gap = 8;
    juce::Image sheet (juce::Image::ARGB, (int)std::size (meterStates) * (cellW + gap) + gap,
                       styles.size() * (cellH + gap) + gap, true);
    juce::Graphics g (sheet);
    g.fillAll (juce::Colour (0xff2b2d31));

    for (int row = 0; row < styles.size(); ++row)
        for (int column = 0; column < (int)std::size (meterStates); ++column)
        {
            const auto& cell = cells.at ({styles[row], column});
            g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
            g.drawImage (cell, gap + column * (cellW + gap), gap + row * (cellH + gap), cellW, cellH, 0, 0,
                         cell.getWidth(), cell.getHeight());
        }

    const auto file = folder.getChildFile ("meter-sheet-" + juce::String (size.width) + "x" +
                                           juce::String (size.height) + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (sheet, out);
}
} // namespace

int renderMeterGallery (const juce::File& folder)
{
    // The six styles, then an unknown one (white face, level-coloured needle) for the sheets only.
    const juce::Array<int> styles{0, 1, 2, 3, 4, 5, 7};
    int written = 0;

    for (const auto& size : meterSizes)
    {
        std::map<std::pair<int, int>, juce::Image> cells;
        for (const auto style : styles)
            for (int column = 0; column < (int)std::size (meterStates); ++column)
            {
                const auto& state = meterStates[column];
                const auto file = folder.getChildFile ("meter-style" + juce::String (style) + "-" +
                                                       state.name + "-" + juce::String (size.width) + "x" +
                                                       juce::String (size.height) + ".png");
                const bool knownStyle = style <= 5;
                cells[{style, column}] = renderMeter (style, state, size, knownStyle ? &file : nullptr);
                written += knownStyle && file.existsAsFile() ? 1 : 0;
            }

        written += writeSheet (folder, size, styles, cells) ? 1 : 0;
    }
    return written;
}
