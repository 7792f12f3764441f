#include "Galleries.h"

int renderMeterGallery (const juce::File&)
{
    return 0;
}
