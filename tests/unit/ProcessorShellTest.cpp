/*
 * Builds the audio processor under a chosen plugin wrapper type and checks how it answers a host:
 * which main, side-chain and output bus layouts it accepts, how its channel count and LFE flags
 * follow an applied layout, and its fixed answers on name, MIDI, programs and buses. Each test
 * constructs its own processor, through makeAs or directly, so no state passes between tests.
 * makeAs must restore the undefined wrapper type so that a later plain construction is not tagged
 * as VST3 or AU. Layouts are built by layoutOf in bus order: main input, optional side-chain, then
 * output.
 */
#include <gtest/gtest.h>

#include "PluginProcessor.h"

namespace
{
using Set = juce::AudioChannelSet;
using Wrapper = juce::AudioProcessor::WrapperType;

// Sets the static wrapper type that the next AudioProcessor constructor reads, constructs the
// processor, then resets the type to undefined. Without the reset, the type would carry over into
// processors built later in the same test binary, such as the plainly constructed ones further
// down.
std::unique_ptr<VostrelAudioProcessor> makeAs (Wrapper type)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (type);
    auto p = std::make_unique<VostrelAudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    return p;
}

// Input buses are added in declared order, main then side-chain, so index 1 lines up with the bus
// named Sidechain. A null side-chain gives a layout with a single input bus.
juce::AudioProcessor::BusesLayout layoutOf (const Set& in, const Set& out, const Set* sidechain)
{
    juce::AudioProcessor::BusesLayout l;
    l.inputBuses.add (in);
    if (sidechain != nullptr)
        l.inputBuses.add (*sidechain);
    l.outputBuses.add (out);
    return l;
}
} // namespace

TEST (ProcessorShell, vst3AcceptsTheTablePairsWhateverTheActiveChannelCount)
{
    // A host negotiates before it prepares (and again after), so no pair may wait for the channel
    // count the strip happens to run at.
    struct Case
    {
        Set in, out;
        bool accepted;
    };
    const Set mono = Set::mono(), stereo = Set::stereo(), s51 = Set::create5point1(), s61 = Set::create6point1(),
              s71 = Set::create7point1(), s712 = Set::create7point1point2();
    // Under VST3 a pair is accepted when input and output match among mono, stereo, 5.1, 6.1, 7.1
    // and 7.1.2, or when stereo feeds 5.1, 6.1 or 7.1. Downmixes, stereo to 7.1.2, mono to stereo,
    // LCRS, quad and a disabled main input are refused.
    const Case cases[] = {
        {mono, mono, true},     {stereo, stereo, true},    {stereo, s51, true},   {stereo, s61, true},
        {stereo, s71, true},    {s51, s51, true},          {s61, s61, true},      {s71, s71, true},
        {s712, s712, true},     {s51, stereo, false},      {mono, stereo, false}, {stereo, mono, false},
        {s71, s51, false},      {stereo, s712, false},     {Set::createLCRS(), Set::createLCRS(), false},
        {Set::quadraphonic(), Set::quadraphonic(), false}, {Set::disabled(), stereo, false},
    };

    auto p = makeAs (juce::AudioProcessor::wrapperType_VST3);
    EXPECT_TRUE (p->isVst3.load());
    const Set sc = Set::stereo();
    // Five active counts times seventeen pairs gives 85 checks. activeChannelCount is set by hand
    // without preparing, and each pair must get the same verdict at every count.
    for (int active : {2, 6, 8, 10, 16})
        for (const auto& c : cases)
        {
            p->activeChannelCount = active;
            EXPECT_EQ (p->checkBusesLayoutSupported (layoutOf (c.in, c.out, &sc)), c.accepted)
                << c.in.getDescription() << " -> " << c.out.getDescription() << " n=" << active;
        }
}

TEST (ProcessorShell, defaultLayoutIsAcceptedAndSurroundReachableAfterStereo)
{
    auto p = makeAs (juce::AudioProcessor::wrapperType_VST3);
    const Set sc = Set::stereo();
    // The default layouts are read from the buses themselves, so this check stays right if the
    // declared defaults change.
    const auto defaults = layoutOf (p->getBus (true, 0)->getDefaultLayout(), p->getBus (false, 0)->getDefaultLayout(), &sc);
    EXPECT_TRUE (p->checkBusesLayoutSupported (defaults)) << "a processor must accept its own default";

    // A host that first agreed on stereo and prepared can still move the strip to 7.1 and 7.1.2.
    ASSERT_TRUE (p->setBusesLayout (layoutOf (Set::stereo(), Set::stereo(), &sc)));
    // prepareToPlay is what copies the applied layout's width into activeChannelCount; after
    // stereo it is 2.
    p->prepareToPlay (48000.0, 512);
    EXPECT_EQ (p->activeChannelCount.load(), 2);
    for (const auto& set : {Set::create7point1(), Set::create7point1point2(), Set::create5point1()})
    {
        ASSERT_TRUE (p->setBusesLayout (layoutOf (set, set, &sc))) << set.getDescription();
        p->prepareToPlay (48000.0, 512);
        // The expected count is the set's size: 8 for 7.1, 10 for 7.1.2, 6 for 5.1. This shows a
        // move both up and down after a prepare is accepted.
        EXPECT_EQ (p->activeChannelCount.load(), set.size());
    }
}

TEST (ProcessorShell, lfeFlagsFollowTheLayout)
{
    auto p = makeAs (juce::AudioProcessor::wrapperType_VST3);
    const Set sc = Set::stereo();
    struct Case
    {
        Set in, out;
        bool inLfe, outLfe;
    };
    const Case cases[] = {
        {Set::stereo(), Set::stereo(), false, false},
        {Set::stereo(), Set::create7point1(), false, true},
        {Set::create5point1(), Set::create5point1(), true, true},
        {Set::create7point1point2(), Set::create7point1point2(), true, true},
        {Set::mono(), Set::mono(), false, false},
    };
    for (const auto& c : cases)
    {
        // The LFE flags are read straight after setBusesLayout, with no prepare, so they must be
        // updated when the layout is applied. Stereo into 7.1 sets only outputLfe.
        ASSERT_TRUE (p->setBusesLayout (layoutOf (c.in, c.out, &sc)));
        EXPECT_EQ (p->inputLfe, c.inLfe) << c.in.getDescription();
        EXPECT_EQ (p->outputLfe, c.outLfe) << c.out.getDescription();
    }
}

TEST (ProcessorShell, vst3SidechainMustBeOffMonoOrStereo)
{
    auto p = makeAs (juce::AudioProcessor::wrapperType_VST3);
    const Set stereo = Set::stereo();
    const Set sidechains[] = {Set::disabled(), Set::mono(), Set::stereo(), Set::create5point1()};
    const bool accepted[] = {true, true, true, false};
    // The index i is streamed into the failure message to show which side-chain set failed.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (p->checkBusesLayoutSupported (layoutOf (stereo, stereo, &sidechains[i])), accepted[i]) << i;
    // Calls the override directly because checkBusesLayoutSupported also requires the layout to
    // hold as many buses as the processor declares, and this layout has only one input bus.
    EXPECT_TRUE (p->isBusesLayoutSupported (layoutOf (stereo, stereo, nullptr))) << "no side-chain bus at all";
}

TEST (ProcessorShell, audioUnitJudgesEachBusAlone)
{
    auto p = makeAs (juce::AudioProcessor::wrapperType_AudioUnit);
    EXPECT_FALSE (p->isVst3.load());
    const Set sc = Set::stereo();
    // Under AU each bus is checked on its own. 7.1 in with LCRS out passes, yet LCRS as an input
    // fails, so LCRS works here only as an output.
    EXPECT_TRUE (p->checkBusesLayoutSupported (layoutOf (Set::create7point1(), Set::createLCRS(), &sc)));
    EXPECT_FALSE (p->checkBusesLayoutSupported (layoutOf (Set::createLCRS(), Set::stereo(), &sc)));
    EXPECT_TRUE (p->checkBusesLayoutSupported (layoutOf (Set::mono(), Set::create7point1point2(), &sc)));
    const Set quad = Set::quadraphonic();
    // A quad side-chain fails even though the main pair is plain stereo.
    EXPECT_FALSE (p->checkBusesLayoutSupported (layoutOf (Set::stereo(), Set::stereo(), &quad)));
    // A disabled main input passes under AU, unlike the VST3 table above.
    EXPECT_TRUE (p->checkBusesLayoutSupported (layoutOf (Set::disabled(), Set::stereo(), &sc)));
}

TEST (ProcessorShell, hostAnswersAndPrograms)
{
    auto p = std::make_unique<VostrelAudioProcessor>();
    EXPECT_EQ (p->getName(), "Vostrel");
    EXPECT_EQ (p->getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (p->acceptsMidi());
    EXPECT_FALSE (p->producesMidi());
    EXPECT_FALSE (p->isMidiEffect());
    EXPECT_TRUE (p->hasEditor());
    EXPECT_EQ (p->getNumPrograms(), 1);
    // Program calls are accepted and ignored: asking for program 3 leaves the current program at
    // 0, and renaming program 0 leaves its name Default.
    p->setCurrentProgram (3);
    p->changeProgramName (0, "x");
    EXPECT_EQ (p->getCurrentProgram(), 0);
    EXPECT_EQ (p->getProgramName (0), "Default");
    // Only an input bus may be added.
    EXPECT_TRUE (p->canAddBus (true));
    EXPECT_FALSE (p->canAddBus (false));

    // Declared buses, in order, with their default layouts.
    ASSERT_EQ (p->getBusCount (true), 2);
    ASSERT_EQ (p->getBusCount (false), 1);
    EXPECT_EQ (p->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p->getBus (true, 1)->getName(), "Sidechain");
    EXPECT_EQ (p->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p->getBus (true, 0)->getDefaultLayout(), Set::stereo());
    EXPECT_EQ (p->getBus (false, 0)->getDefaultLayout(), Set::stereo());
    EXPECT_EQ (p->getBus (true, 1)->getDefaultLayout(), Set::stereo());
}

TEST (ProcessorShell, constructionValuesAndPrepare)
{
    auto p = std::make_unique<VostrelAudioProcessor>();
    EXPECT_EQ (p->style, 4);
    EXPECT_EQ (p->channelName, JucePlugin_ManufacturerWebsite);
    EXPECT_EQ (p->blockSize.load(), 2048);
    EXPECT_EQ (p->activeChannelCount.load(), 2);
    EXPECT_EQ (p->sampleRate, 0.0);
    EXPECT_EQ (p->signalChannelCount, 4); // stereo input and stereo side-chain
    EXPECT_EQ (p->firDesignRequest, 2);
    EXPECT_FLOAT_EQ (p->peakLevel.load(), -130.0f);
    EXPECT_TRUE (p->FILL.load());
    EXPECT_FALSE (p->undoManager.canUndo());

    // A zero sample rate is replaced by 48000, while the block size is taken as given; a second
    // prepare overwrites both.
    p->prepareToPlay (0.0, 512);
    EXPECT_EQ (p->sampleRate, 48000.0);
    EXPECT_EQ (p->blockSize.load(), 512);
    EXPECT_EQ (p->activeChannelCount.load(), 2);
    p->prepareToPlay (96000.0, 64);
    EXPECT_EQ (p->sampleRate, 96000.0);
    EXPECT_EQ (p->blockSize.load(), 64);
}
