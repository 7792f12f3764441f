#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace vostrel
{
struct ProcessingValues;
}

namespace vostrel
{
/** How a root attribute of the saved document is written and read back. */
enum class StateEncoding
{
    intValue,  // decimal integer
    switchValue, // 0 or 1
    number,    // the value as a double
    decibels,  // 20 log10 (x)
    decibelsPlusOne, // 20 log10 (x + 1), for band gains held as gain - 1
    text       // a string, unchanged
};

struct StateAttribute
{
    const char* name;
    StateEncoding encoding;
    double missingDefault; // the stored number used when the attribute is absent
    const juce::NormalisableRange<float>* floatRange; // snapping before writing / bounding after reading
    const juce::NormalisableRange<int>* intRange;
    bool snapBeforeWriting;
    double (*get) (const ProcessingValues&);
    void (*set) (ProcessingValues&, double);
};

constexpr int numStateAttributes = 72;

/** The root attributes, in document order. "RELEASE" appears twice: the second setting wins. */
const std::array<StateAttribute, numStateAttributes>& stateAttributes();

/** Longest channel name a document may set. */
constexpr int maxChannelNameLength = 256;

/** Builds the document's root element from the parameter tree and the processing values. */
std::unique_ptr<juce::XmlElement> writeStateDocument (const ProcessingValues&, juce::AudioProcessorValueTreeState&);

/** Unwraps and parses a state block; nullptr when the block is not a usable document. */
std::unique_ptr<juce::XmlElement> parseStateBlock (const void* data, int sizeInBytes);

/** Applies a parsed document whose root tag has already been checked. */
void readStateDocument (ProcessingValues&, juce::AudioProcessorValueTreeState&, const juce::XmlElement& root);
} // namespace vostrel
