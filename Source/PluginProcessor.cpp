#include "PluginProcessor.h"

#include "ControlLaws.h"
#include "PluginEditor.h"
#include "StateDocument.h"

#include <cmath>
#include <cstdint>
#include <cstring>

VostrelAudioProcessor::VostrelAudioProcessor()
    // Stereo by default: a host that starts from the default arrangement (Ardour 7 does) would
    // otherwise run a stereo track through eight channels, with fill and surround routing.
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
                          .withInput ("Sidechain", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, &undoManager, "PARAMETERSIII", vostrel::createParameterLayout())
{
    // Until the host prepares: the default layout at the rate a block without preparation uses.
    sizeRings (48000.0);
    undoManager.clearUndoHistory();
    isVst3 = wrapperType == wrapperType_VST3;
    vuLevel = 0.0f;
    signalChannelCount = getTotalNumInputChannels();
    updateLfeFlags();
}

VostrelAudioProcessor::~VostrelAudioProcessor() = default;

const juce::String VostrelAudioProcessor::getName() const
{
    return "Vostrel";
}

void VostrelAudioProcessor::prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    // Lengths in samples, phase advances and the quarter period follow the host's rate, and the
    // filters are designed for it, whatever rate the settings were made at.
    vostrel::deriveValues (*this);
    firDesignRequest = 2;
    activeChannelCount = getTotalNumOutputChannels();
    blockSize = maximumExpectedSamplesPerBlock;
    sizeRings (sampleRate);
    vuLevel = 0.0f;
    strip.restartVu();
}

void VostrelAudioProcessor::releaseResources() {}

void VostrelAudioProcessor::reset()
{
    // A host's reset (a stop, a relocation, the next file of a batch): no audio from before it may
    // come out after it. Settings, the design and the learned hum stay. The audio thread is stopped.
    strip.reset();
    vuLevel = 0.0f;
    peakLevel = strip.meterState().lastPeak;
}

void VostrelAudioProcessor::processorLayoutsChanged()
{
    updateLfeFlags();
    sizeRings (sampleRate > 0.0 ? sampleRate : 48000.0);
}

namespace
{
vostrel::DesignBounds designBounds() noexcept
{
    vostrel::DesignBounds b;
    b.crossover = CROSSOVER_RANGE.start;
    b.highF = HIGHF_RANGE.start;
    b.highMidF = HIGHMIDF_RANGE.start;
    b.lowMidF = LOWMIDF_RANGE.start;
    b.lowF = LOWF_RANGE.start;
    b.lowpassF = LOWPASS_RANGE.start;
    b.longestLookAheadMs = std::max (NG_LOOK_AHEAD_RANGE.end, NG_ATTACK_RANGE.end);
    return b;
}
} // namespace

int VostrelAudioProcessor::ringLengthFor (double rate)
{
    return vostrel::Strip::ringLengthFor (rate, designBounds());
}

void VostrelAudioProcessor::sizeRings (double rate)
{
    strip.bounds = designBounds();
    strip.prepare (rate, blockSize, std::max (getTotalNumInputChannels(), getTotalNumOutputChannels()),
                   getTotalNumOutputChannels(), *this);
}

bool VostrelAudioProcessor::canAddBus (bool isInput) const
{
    return isInput && wrapperType != wrapperType_Standalone;
}

double VostrelAudioProcessor::getTailLengthSeconds() const
{
    return 0.0;
}

bool VostrelAudioProcessor::acceptsMidi() const
{
    return false;
}

bool VostrelAudioProcessor::producesMidi() const
{
    return false;
}

bool VostrelAudioProcessor::isMidiEffect() const
{
    return false;
}

juce::AudioProcessorEditor* VostrelAudioProcessor::createEditor()
{
    return new VostrelAudioProcessorEditor (*this, apvts);
}

bool VostrelAudioProcessor::hasEditor() const
{
    return true;
}

int VostrelAudioProcessor::getNumPrograms()
{
    return 1;
}

int VostrelAudioProcessor::getCurrentProgram()
{
    return 0;
}

void VostrelAudioProcessor::setCurrentProgram (int) {}

const juce::String VostrelAudioProcessor::getProgramName (int)
{
    // Hosts list the one program by this name; an empty name shows as a blank preset.
    return "Default";
}

void VostrelAudioProcessor::changeProgramName (int, const juce::String&) {}

bool VostrelAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    using Set = juce::AudioChannelSet;

    if (wrapperType == wrapperType_AudioUnit || wrapperType == wrapperType_AudioUnitv3)
    {
        const auto inputOk = [] (const Set& s)
        {
            return s.isDisabled() || s == Set::mono() || s == Set::stereo() || s == Set::create5point1()
                   || s == Set::create6point1() || s == Set::create7point1() || s == Set::create7point1point2();
        };
        const auto outputOk = [] (const Set& s)
        {
            return s.isDisabled() || s == Set::mono() || s == Set::stereo() || s == Set::createLCRS()
                   || s == Set::create5point1() || s == Set::create6point1() || s == Set::create7point1()
                   || s == Set::create7point1point2();
        };
        for (const auto& s : layouts.inputBuses)
            if (! inputOk (s))
                return false;
        for (const auto& s : layouts.outputBuses)
            if (! outputOk (s))
                return false;
        return true;
    }

    // Every pair is offered whatever the strip runs at now: a host asks for a layout before it
    // prepares, so a pair that waited for the active channel count could never be reached.
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();

    struct Pair
    {
        Set in, out;
    };
    const Pair pairs[] = {
        {Set::mono(), Set::mono()},
        {Set::stereo(), Set::stereo()},
        {Set::stereo(), Set::create5point1()},
        {Set::stereo(), Set::create6point1()},
        {Set::stereo(), Set::create7point1()},
        {Set::create5point1(), Set::create5point1()},
        {Set::create6point1(), Set::create6point1()},
        {Set::create7point1(), Set::create7point1()},
        {Set::create7point1point2(), Set::create7point1point2()},
    };

    bool allowed = false;
    for (const auto& p : pairs)
        if (in == p.in && out == p.out)
            allowed = true;
    if (! allowed)
        return false;

    if (layouts.inputBuses.size() > 1)
    {
        const auto& sc = layouts.inputBuses.getReference (1);
        return sc.isDisabled() || sc == Set::mono() || sc == Set::stereo();
    }
    return true;
}

void VostrelAudioProcessor::updateChannelCounts (const juce::AudioBuffer<float>& buffer)
{
    const int numSamples = buffer.getNumSamples();
    if (numSamples > 0)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            const float first = buffer.getReadPointer (c)[0];
            if (first != 0.0f) // NaN counts as signal too
                signalChannelCount = c + 1;
        }
    }

    FILL = AUTO.load() && signalChannelCount == 2;
    const int outputs = getTotalNumOutputChannels();
    activeChannelCount = AUTO ? outputs : std::min (signalChannelCount, outputs);
}

void VostrelAudioProcessor::updateLfeFlags() noexcept
{
    // Reads the buses' own sets in place: a copy of the whole layout allocates.
    const auto lfeAt3 = [] (const Bus* bus)
    {
        if (bus == nullptr)
            return false;
        const auto& set = bus->getCurrentLayout();
        return set.size() >= 4 && set.getTypeOfChannel (3) == juce::AudioChannelSet::LFE;
    };
    inputLfe = lfeAt3 (getBus (true, 0));
    outputLfe = lfeAt3 (getBus (false, 0));
}

//==============================================================================
int VostrelAudioProcessor::computeQuarterPeriod (double rate, float crossover)
{
    return vostrel::Strip::computeQuarterPeriod (rate, crossover);
}

void VostrelAudioProcessor::setFIRCoeffs (int sr, int windows)
{
    vostrel::StripSettings s;
    read (s);
    strip.design (s, sr, windows);
    firDesignRequest -= 2;
}

void VostrelAudioProcessor::read (vostrel::StripSettings& s) const noexcept
{
    s.INPUTLVL = INPUTLVL;
    s.INPUTMODE = INPUTMODE;
    s.ERASER = ERASER;
    s.EPA = EPA;
    s.NOISEGATE = NOISEGATE;
    s.NG_LOG = NG_LOG;
    s.NG_SC = NG_SC;
    s.NG_THRESHOLD = NG_THRESHOLD;
    s.EXP_THRESHOLD = EXP_THRESHOLD;
    s.EXP_RATIO = EXP_RATIO;
    s.lookAheadSamples = lookAheadSamples;
    s.gateAttackSamples = gateAttackSamples;
    s.gateHoldSamples = gateHoldSamples;
    s.gateReleaseSamples = gateReleaseSamples;
    s.expAttackSamples = expAttackSamples;
    s.expHoldSamples = expHoldSamples;
    s.expReleaseSamples = expReleaseSamples;

    s.LOWPASSIN = LOWPASSIN;
    s.LOWPASS = LOWPASS;
    s.LOWPASSQ = LOWPASSQ;
    s.HIGHF = HIGHF;
    s.HIGHMIDF = HIGHMIDF;
    s.LOWMIDF = LOWMIDF;
    s.LOWF = LOWF;
    s.HG = HG;
    s.HIGHMIDG = HIGHMIDG;
    s.LOWMIDG = LOWMIDG;
    s.LG = LG;
    s.HIGHQ = HIGHQ;
    s.HIGHMIDQ = HIGHMIDQ;
    s.LOWMIDQ = LOWMIDQ;
    s.LOWQ = LOWQ;
    s.HIGHBELL = HIGHBELL;
    s.HIGHMIDBELL = HIGHMIDBELL;
    s.LOWMIDBELL = LOWMIDBELL;
    s.LOWBELL = LOWBELL;
    s.CROSSOVER = CROSSOVER;
    s.BYPASS_CROSSOVER = BYPASS_CROSSOVER;
    s.QFACTOR = QFACTOR;
    s.WINDOWS = WINDOWS;

    s.highBandGain = highBandGain;
    s.subBandGain = subBandGain;
    s.highAdvance = highAdvance;
    s.lowAdvance = lowAdvance;
    s.quarterPeriod = quarterPeriod;
    s.INVERT = INVERT;
    s.AUTO = AUTO;

    s.OUTCOMPRESSOR = OUTCOMPRESSOR;
    s.KNEE = KNEE;
    s.COMP_SC = COMP_SC;
    s.THRESHOLD = THRESHOLD;
    s.RATIO = RATIO;
    s.COMPMIX = COMPMIX;
    s.LIMTHRESHOLD = LIMTHRESHOLD;
    s.LIMRATIO = LIMRATIO;
    s.LIMMIX = LIMMIX;
    s.compAttackSamples = compAttackSamples;
    s.compReleaseSamples = compReleaseSamples;
    s.limAttackSamples = limAttackSamples;
    s.limReleaseSamples = limReleaseSamples;

    s.balanceGainLeft = balanceGainLeft;
    s.balanceGainRight = balanceGainRight;
    s.MASTER = MASTER;
    s.MUTE = MUTE;
    s.BYPASS = BYPASS;
}

int VostrelAudioProcessor::signalDelaySamples() const noexcept
{
    vostrel::StripChannels layout;
    layout.signals = signalChannelCount;
    layout.outputLfe = outputLfe;
    return strip.signalDelay (settings(), layout);
}

void VostrelAudioProcessor::publish (const vostrel::Strip::Meters& m) noexcept
{
    peakLevel = m.peak;
    vuLevel = m.vu;
    if (m.overload)
        overloadFlag = true;
}

void VostrelAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    // Channels that are outputs only arrive holding whatever the host's buffer held (JUCE's VST3
    // client hands over uninitialised scratch memory there); nothing may read them as signal.
    // Channels beyond the outputs too (a buffer wider than the layout) are left as they came.
    const int outputsEnd = std::min (getTotalNumOutputChannels(), buffer.getNumChannels());
    for (int c = getTotalNumInputChannels(); c < outputsEnd; ++c)
        buffer.clear (c, 0, buffer.getNumSamples());

    if (! (sampleRate > 0.0))
        sampleRate = 48000.0; // processing before prepareToPlay

    const auto* sidechainBus = getBus (true, 1);
    const int sidechainBusIndex = (sidechainBus != nullptr && sidechainBus->getNumberOfChannels() > 0) ? 1 : 0;
    auto sidechainView = getBusBuffer (buffer, true, sidechainBusIndex);
    const float* sidechain = sidechainView.getNumChannels() > 0 ? sidechainView.getReadPointer (0) : nullptr;

    if (firDesignRequest > 0)
        setFIRCoeffs ((int) sampleRate, WINDOWS);

    updateChannelCounts (buffer);

    const int numSamples = buffer.getNumSamples();
    float* const* channels = buffer.getArrayOfWritePointers();
    if (BYPASS || MUTE)
    {
        publish (strip.bypassOrMute (channels, buffer.getNumChannels(), numSamples, activeChannelCount, MUTE, MASTER,
                                     outputLfe, sampleRate));
        return;
    }

    vostrel::StripChannels layout;
    layout.signals = std::min (signalChannelCount, buffer.getNumChannels());
    layout.outputs = std::min (activeChannelCount.load(), buffer.getNumChannels());
    layout.fill = FILL;
    layout.inputLfe = inputLfe;
    layout.outputLfe = outputLfe;
    publish (strip.process (channels, numSamples, sidechain, layout, sampleRate, *this));
}

//==============================================================================
void VostrelAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    destData.reset();
    if (auto xml = vostrel::writeStateDocument (*this, apvts))
        copyXmlToBinary (*xml, destData);
}

void VostrelAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (auto xml = vostrel::parseStateBlock (data, sizeInBytes))
        if (xml->getTagName().equalsIgnoreCase (apvts.state.getType().toString()))
            vostrel::readStateDocument (*this, apvts, *xml);

    // Whatever the block held: a fresh undo history, every derived value from the settings as the
    // editor would compute them (so a saved state sounds the same whether the window was ever
    // opened), and filters designed for the current settings.
    undoManager.clearUndoHistory();
    vostrel::deriveValues (*this);
    firDesignRequest = 2;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VostrelAudioProcessor();
}
