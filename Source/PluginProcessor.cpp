#include "PluginProcessor.h"

#include "PluginEditor.h"
#include "StateDocument.h"
#include "dsp/Routing.h"

#include <cmath>

VostrelAudioProcessor::VostrelAudioProcessor()
    // Stereo by default: a host that starts from the default arrangement (Ardour 7 does) would
    // otherwise run a stereo track through eight channels, with fill and surround routing.
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
                          .withInput ("Sidechain", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, &undoManager, "PARAMETERSIII", vostrel::createParameterLayout())
{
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
    activeChannelCount = getTotalNumOutputChannels();
    blockSize = maximumExpectedSamplesPerBlock;
    vuLevel = 0.0f;
    vuSmoothed = 0.0f;
}

void VostrelAudioProcessor::releaseResources() {}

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

//==============================================================================
int VostrelAudioProcessor::computeQuarterPeriod (double rate, float crossover)
{
    if (! (crossover > 0.0f) || ! std::isfinite (rate))
        return 1;
    const float quotient = 0.25f / crossover;
    const double r = std::nearbyint (rate * (double) quotient); // ties to even in the default mode
    if (! (std::abs (r) < 1.0e6))
        return 1;
    const int q = (int) r;
    return q % 2 == 0 ? q + 1 : q;
}

void VostrelAudioProcessor::setFIRCoeffs (int sr, int windows)
{
    vostrel::FirDesignSettings s;
    s.sampleRate = sr;
    s.windows = windows;
    s.crossover = CROSSOVER;
    s.crossoverOn = BYPASS_CROSSOVER;
    s.highF = HIGHF;
    s.highMidF = HIGHMIDF;
    s.lowMidF = LOWMIDF;
    s.lowF = LOWF;
    s.highG = HG;
    s.highMidG = HIGHMIDG;
    s.lowMidG = LOWMIDG;
    s.lowG = LG;
    s.highBell = HIGHBELL;
    s.highMidBell = HIGHMIDBELL;
    s.lowMidBell = LOWMIDBELL;
    s.lowBell = LOWBELL;
    s.lowpassF = LOWPASS;
    s.lowpassOn = LOWPASSIN;
    s.quarterPeriod = quarterPeriod;
    s.humReadDelay = INPUTMODE ? humReadDelay : 0;
    if (NOISEGATE)
    {
        // A look-ahead beyond the ring cannot be honoured anyway; bounding it keeps the int defined.
        const float raw = lookAheadSamples.load();
        const float look = std::isfinite (raw) ? juce::jlimit (0.0f, (float) ChannelRing::capacity, raw) : 0.0f;
        s.lookAheadSamples = (int) std::nearbyint (look);
    }

    const auto d = vostrel::designFirFilters (s, firCoefficients);
    lowpassN = d.lowpass.N;
    lowpassH = d.lowpass.H;
    highN = d.high.N;
    highH = d.high.H;
    highMidN = d.highMid.N;
    highMidH = d.highMid.H;
    lowMidN = d.lowMid.N;
    lowMidH = d.lowMid.H;
    lowN = d.low.N;
    lowH = d.low.H;
    crossoverN = d.crossover.N;
    crossoverH = d.crossover.H;
    baseDelay = d.baseDelay;
    ringLast = d.ringLast;
    firDesignRequest -= 2;
}

void VostrelAudioProcessor::processFirStages (int c, int w) noexcept
{
    const vostrel::FirFrame f {w, ringSize};
    const auto& taps = firCoefficients;
    vostrel::firLowpassStage (gateRing.channel (c), lowpassRing.channel (c), taps.lowpass.data(), lowpassH,
                              lowpassRoot (LOWPASSQ), f);
    vostrel::firBandStage (lowpassRing.channel (c), highEqRing.channel (c), taps.high.data(), highH,
                           highRoot (HIGHQ), HG, f);
    vostrel::firBandStage (highEqRing.channel (c), highMidEqRing.channel (c), taps.highMid.data(), highMidH,
                           highMidRoot (HIGHMIDQ), HIGHMIDG, f);
    vostrel::firBandStage (highMidEqRing.channel (c), lowMidEqRing.channel (c), taps.lowMid.data(), lowMidH,
                           lowMidRoot (LOWMIDQ), LOWMIDG, f);
    vostrel::firBandStage (lowMidEqRing.channel (c), lowEqRing.channel (c), taps.low.data(), lowH,
                           lowRoot (LOWQ), LG, f);
    vostrel::firSplitStage (lowEqRing.channel (c), crossHighRing.channel (c), crossLowRing.channel (c),
                            taps.crossoverHigh.data(), crossoverH, crossoverRoot (QFACTOR), f);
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

void VostrelAudioProcessor::processorLayoutsChanged()
{
    updateLfeFlags();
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

void VostrelAudioProcessor::updateVu (float sum, int outputs) noexcept
{
    const int n = (outputLfe && outputs >= 4) ? outputs - 2 : outputs;
    const float target = n > 0 ? std::abs (sum) * 2.0f / (float) n : 0.0f;
    const float e = std::exp (-(1.0f / (float) sampleRate) / 0.06f);
    if (target > vuSmoothed)
        vuSmoothed = vuSmoothed + (1.0f - e) * (target - vuSmoothed);
    else if (target < vuSmoothed)
        vuSmoothed = target + e * (vuSmoothed - target);
    vuLevel = vuSmoothed;
}

void VostrelAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    // Channels that are outputs only arrive holding whatever the host's buffer held (JUCE's VST3
    // client hands over uninitialised scratch memory there); nothing may read them as signal.
    for (int c = getTotalNumInputChannels(); c < buffer.getNumChannels(); ++c)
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

    if (BYPASS || MUTE)
    {
        humEraser.forgetHistory(); // the rings skip this block
        bypassOrMute (buffer);
        return;
    }

    if (ringSize != ringLast + 1)
        humEraser.forgetHistory();
    ringSize = ringLast + 1;
    processSamples (buffer, sidechain);
}

GateExpander::Settings VostrelAudioProcessor::gateSettings() const noexcept
{
    GateExpander::Settings s;
    s.inputLevel = INPUTLVL;
    s.enabled = NOISEGATE;
    s.expanderMode = NG_LOG;
    s.sidechain = NG_SC;
    s.gateThreshold = NG_THRESHOLD;
    s.gateAttack = gateAttackSamples;
    s.gateHold = gateHoldSamples;
    s.gateRelease = gateReleaseSamples;
    s.expThreshold = EXP_THRESHOLD;
    s.expAttack = expAttackSamples;
    s.expHold = expHoldSamples;
    s.expRelease = expReleaseSamples;
    s.expRatio = EXP_RATIO;
    return s;
}

void VostrelAudioProcessor::processSamples (juce::AudioBuffer<float>& buffer, const float* sidechain)
{
    const int numSamples = buffer.getNumSamples();
    // The channel count survives all-zero blocks, so it can exceed what this buffer carries.
    const int signals = std::min ({signalChannelCount, buffer.getNumChannels(), maxChannels});
    const int outputs = std::min ({activeChannelCount.load(), buffer.getNumChannels(), maxChannels});
    float* const* channels = buffer.getArrayOfWritePointers();

    for (int i = 0; i < numSamples; ++i)
    {
        writeIndex = writeIndex >= ringLast ? 0 : writeIndex + 1;
        const int w = writeIndex;
        const bool eraserOn = INPUTMODE;
        const bool erasing = eraserOn && humLocked;
        int humRead = erasing ? w - humReadDelay : w;
        if (humRead < 0)
            humRead = ringLast;
        const int hiRead = wrapOnce (w - baseDelay + highAdvance, ringSize);
        const int loRead = wrapOnce (w - baseDelay - lowAdvance, ringSize);

        if (eraserOn && ! humLocked && humEraser.readyToLearn (ERASER, sampleRate, ringSize))
        {
            // Learning ends the block: the samples it does not visit keep their input.
            humReadDelay = 0;
            humEraser.learn (inputRing, channels, signals, i, numSamples, w, ringSize, ERASER, sampleRate);
            humReadDelay = 1;
            humLocked = true;
            writeIndex = (writeIndex + numSamples - i) % ringSize;
            return;
        }
        const bool trackPhase = EPA && (i & 1) != 0;
        gateExpander.prepare (gateSettings());
        const int lookRead = GateExpander::lookAheadRead (w, lookAheadSamples, ringSize);

        humEraser.noteInput (channels, signals, i); // before the outputs overwrite sample i
        const float sc = sidechain != nullptr ? sidechain[i] : 0.0f;
        for (int c = 0; c < signals; ++c)
        {
            const float x = channels[c][i];
            inputRing (c, w) = x;
            dehumRing (c, w) = erasing ? humEraser.erase (inputRing, c, humRead, ringSize, trackPhase) : x;
            sidechainRing (c, w) = sc;
            gateRing (c, w) = gateExpander.process (dehumRing, sidechainRing, c, w, humRead, lookRead);
            processFirStages (c, w);
            hiNow[c] = crossHighRing (c, hiRead);
            loNow[c] = crossLowRing (c, loRead);
        }

        RoutingContext route {crossHighRing, crossLowRing, hiNow, loNow};
        route.hiRead = hiRead;
        route.loRead = loRead;
        route.ringSize = ringSize;
        route.highGain = highBandGain;
        route.subGain = INVERT ? -subBandGain.load() : subBandGain.load();
        route.signalChannels = signals;
        route.activeChannels = outputs;
        route.fill = FILL;
        route.inputLfe = inputLfe;
        route.outputLfe = outputLfe;
        route.quarterPeriod = quarterPeriod;
        route.crossoverOn = BYPASS_CROSSOVER;
        routeChannels (route);

        float peak = 0.0f, sum = 0.0f;
        const float master = MASTER;
        const float left = balanceGainLeft, right = balanceGainRight;
        const bool dynamicsOn = OUTCOMPRESSOR;
        for (int c = 0; c < outputs; ++c)
        {
            if (dynamicsOn)
                dynamics.process (*this, c);
            const float g = (outputLfe && (c == 2 || c == 3)) ? master : master * (c % 2 == 0 ? left : right);
            const float y = g * hiNow[c];
            channels[c][i] = y;
            sum += y;
            const float m = std::sqrt (y * y + prevOutput[c] * prevOutput[c]);
            prevOutput[c] = y;
            peak = std::max (peak, m);
        }
        peakLevel = peak;
        if (peak > 1.0f)
            overloadFlag = true;
        updateVu (sum, outputs);
    }
}

void VostrelAudioProcessor::bypassOrMute (juce::AudioBuffer<float>& buffer)
{
    const bool muted = MUTE;
    const float master = MASTER;
    if (muted || std::abs (master) <= std::numeric_limits<float>::epsilon())
        buffer.clear();
    else if (std::abs (master - 1.0f) > std::numeric_limits<float>::epsilon())
        buffer.applyGain (master);

    const int numSamples = buffer.getNumSamples();
    const int outputs = std::min ({activeChannelCount.load(), buffer.getNumChannels(), maxChannels});
    float peak = 0.0f;
    for (int i = 0; i < numSamples; ++i)
    {
        float sum = 0.0f;
        for (int c = 0; c < outputs; ++c)
        {
            const float* ch = buffer.getReadPointer (c);
            const float x = ch[i];
            sum += x;
            const float before = i > 0 ? ch[i - 1] : prevOutput[c];
            peak = std::max (peak, std::sqrt (x * x + before * before));
        }
        for (int c = 0; c < outputs; ++c)
            prevOutput[c] = buffer.getReadPointer (c)[i];
        updateVu (sum, outputs);
    }
    peakLevel = muted ? 0.0f : peak;
}

//==============================================================================
void VostrelAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    destData.reset();
    if (auto xml = vostrel::writeStateDocument (*this))
        copyXmlToBinary (*xml, destData);
}

void VostrelAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (auto xml = vostrel::parseStateBlock (data, sizeInBytes))
        if (xml->getTagName().equalsIgnoreCase (apvts.state.getType().toString()))
            vostrel::readStateDocument (*this, *xml);

    // Whatever the block held: a fresh undo history, and filters designed for the current settings.
    undoManager.clearUndoHistory();
    quarterPeriod = computeQuarterPeriod (sampleRate, CROSSOVER);
    firDesignRequest = 2;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VostrelAudioProcessor();
}
