#include "PluginProcessor.h"

#include <algorithm>

// The chain's delay as the read-out sees it: the hum eraser's read one sample back once it has
// locked, the gate's look-ahead, every FIR stage's half-length, and the read-out itself, which
// takes the high part baseDelay behind the write position less the PHASE advance (the same sum the
// dynamics use to align their side-chain). Surround with an LFE output and the crossover on reads
// the high parts half a quarter period further back, where the sub's envelope is taken. With PHASE
// at 0 both parts leave together, so an impulse through a linear setting comes out exactly this
// many samples later on the main channels.
int VostrelAudioProcessor::signalDelaySamples() const noexcept
{
    const int hum = (INPUTMODE && humLocked) ? humReadDelay : 0;
    const int look = NOISEGATE ? GateExpander::lookAheadShift (lookAheadSamples, std::max (1, ringSize)) : 0;
    const int fir = lowpassH + highH + highMidH + lowMidH + lowH + crossoverH;
    const bool surroundSub = BYPASS_CROSSOVER && outputLfe && std::min (signalChannelCount, ringChannels()) > 2;
    const int subEnvelope = surroundSub ? std::max (0, quarterPeriod - 1) / 2 : 0;
    return std::max (0, hum + look + fir + baseDelay - highAdvance + subEnvelope);
}
