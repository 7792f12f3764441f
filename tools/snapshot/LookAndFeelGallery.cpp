#include "Galleries.h"

int renderLookAndFeelGallery (const juce::File&)
{
    return 0;
}
