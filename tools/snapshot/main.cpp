// vostrel-snapshot: renders the plug-in's components to PNG files without a display.
#include "Galleries.h"

#include <iostream>

bool writeSnapshot (juce::Component& component, const juce::File& file, float scale)
{
    const auto image = component.createComponentSnapshot (component.getLocalBounds(), true, scale);
    // FileOutputStream appends to an existing file, so the old image is removed first; otherwise
    // the new PNG bytes would follow the old ones.
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (! out.openedOk())
        return false;
    juce::PNGImageFormat png;
    return png.writeImageToStream (image, out);
}

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juceInit;

    // An argument starting with "-" is treated as a misplaced option rather than a folder name,
    // and usage errors exit with 2.
    if (argc != 2 || juce::String (argv[1]).startsWith ("-"))
    {
        std::cerr << "usage: vostrel-snapshot OUTPUT_FOLDER\n";
        return 2;
    }

    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    // A folder that already exists is accepted; only a failure to create it stops the run.
    if (! folder.createDirectory())
    {
        std::cerr << "vostrel-snapshot: cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }

    // Each gallery returns how many files it wrote, so failed images only lower this count and the
    // exit status stays 0.
    const int written = renderLookAndFeelGallery (folder) + renderMeterGallery (folder) + renderEditorSnapshot (folder);
    std::cout << "wrote " << written << " images to " << folder.getFullPathName() << "\n";
    return 0;
}
