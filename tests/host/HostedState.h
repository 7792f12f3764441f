#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/** How many plug-ins the VST3 bundle at path holds (one for a good build); the first goes into
    description. */
inline int pluginsInBundle (juce::AudioPluginFormat& format, const juce::String& path, juce::PluginDescription& description)
{
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, path);
    if (! types.isEmpty())
        description = *types[0];
    return types.size();
}

/** A state document as a host hands it to JUCE's VST3 hosting: the plug-in's own block travels as
    the component state ("IComponent", base64) of the hosting code's document. A bare block would be
    read as that document, find no component state and be ignored. */
inline juce::MemoryBlock hostedStateBlock (const juce::XmlElement& xml)
{
    juce::MemoryBlock own, hosted;
    juce::AudioProcessor::copyXmlToBinary (xml, own);
    juce::XmlElement wrapper ("VST3PluginState");
    wrapper.createNewChildElement ("IComponent")->addTextElement (own.toBase64Encoding());
    juce::AudioProcessor::copyXmlToBinary (wrapper, hosted);
    return hosted;
}

/** The plug-in's own state document inside a block of JUCE's VST3 hosting; nullptr when it has none. */
inline std::unique_ptr<juce::XmlElement> hostedStateDocument (const juce::MemoryBlock& hosted)
{
    juce::MemoryBlock own;
    const auto wrapper = juce::AudioProcessor::getXmlFromBinary (hosted.getData(), (int) hosted.getSize());
    if (wrapper == nullptr || wrapper->getChildByName ("IComponent") == nullptr
        || ! own.fromBase64Encoding (wrapper->getChildByName ("IComponent")->getAllSubText()))
        return nullptr;
    // The component state may carry JUCE's private data after the block; the block's length field
    // says where it ends.
    return juce::AudioProcessor::getXmlFromBinary (own.getData(), (int) own.getSize());
}
