#include "Strip.h"

#include "dsp/Routing.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace vostrel
{
namespace
{
/** The multichannel sub distribution over n samples: channel 3's high part spread over the other
    channels in proportion to their low parts' envelopes (quadrature pairs lowA, lowHi), and the
    sum of the low parts with alternating signs (lowC) into channel 3. The same operations in the
    same order as the per-sample routing, in either build. */
__attribute__ ((target_clones ("avx2", "default"))) void
    distributeSub (const float* const* lowA, const float* const* lowHi, const float* const* lowC,
                   const float* const* highB, float* const* y, int signals, int n, float hG, float sG,
                   float* envelopes, float* total, float* share, float* sub) noexcept
{
    std::fill_n (total, n, 0.0f);
    for (int c = 0; c < signals; ++c)
    {
        if (c == 3)
            continue;
        const float* a = lowA[c];
        const float* b = lowHi[c];
        float* e = envelopes + (size_t) c * (size_t) n;
        for (int j = 0; j < n; ++j)
        {
            e[j] = std::sqrt (a[j] * a[j] + b[j] * b[j]);
            total[j] += e[j];
        }
    }
    const float* high3 = highB[3];
    for (int j = 0; j < n; ++j)
        share[j] = total[j] > 0.0f ? high3[j] / total[j] : 0.0f;
    std::fill_n (sub, n, 0.0f);
    for (int c = 0; c < signals; ++c)
    {
        const bool even = c % 2 == 0;
        const float* low = lowC[c];
        if (even)
            for (int j = 0; j < n; ++j)
                sub[j] = sub[j] + low[j];
        else
            for (int j = 0; j < n; ++j)
                sub[j] = sub[j] - low[j];
        if (c == 3)
            continue;
        const float sign = even ? 1.0f : -1.0f;
        const float* e = envelopes + (size_t) c * (size_t) n;
        const float* hi = highB[c];
        float* out = y[c];
        for (int j = 0; j < n; ++j)
            out[j] = (e[j] * sign * share[j] + hi[j]) * hG;
    }
    float* y3 = y[3];
    for (int j = 0; j < n; ++j)
        y3[j] = sub[j] * sG;
}

/** y[j] = g x[j], j < n: the same products in either build. */
__attribute__ ((target_clones ("avx2", "default"))) void scaledCopy (const float* __restrict x, int n, float g,
                                                                     float* __restrict y) noexcept
{
    for (int j = 0; j < n; ++j)
        y[j] = g * x[j];
}

/** Every length grows as its corner falls, so the lowest corners with every stage on give the
    longest chain; bells are longer than shelves at the same corner, but both are tried. */
vostrel::FirDesignSettings longestChainSettings (double rate, bool bells, const DesignBounds& bounds)
{
    vostrel::FirDesignSettings s;
    s.sampleRate = (int) rate;
    s.windows = 2; // widened HIGH and LOW bells
    s.crossover = bounds.crossover;
    s.crossoverOn = true;
    s.highF = bounds.highF;
    s.highMidF = bounds.highMidF;
    s.lowMidF = bounds.lowMidF;
    s.lowF = bounds.lowF;
    s.highG = s.highMidG = s.lowMidG = s.lowG = 1.0f;
    s.highBell = s.highMidBell = s.lowMidBell = s.lowBell = bells;
    s.lowpassF = bounds.lowpassF;
    s.lowpassOn = true;
    s.quarterPeriod = Strip::computeQuarterPeriod (rate, bounds.crossover);
    s.humReadDelay = 1;
    const double look = std::ceil (bounds.longestLookAheadMs / 1000.0 * rate);
    s.lookAheadSamples = (int) std::min (look, (double) ChannelRing::capacity);
    return s;
}
} // namespace

Strip::Strip() = default;

int Strip::ringLengthFor (double rate, const DesignBounds& bounds)
{
    int longest = 1;
    for (bool bells : {true, false})
        longest = std::max (longest, vostrel::firRingLengthWanted (longestChainSettings (rate, bells, bounds)));
    return longest;
}

void Strip::prepare (double newRate, int newBlockSize, int bufferChannels, int outputs, const SettingsSource& settings)
{
    settings.read (cfg);
    blockSize = newBlockSize;
    outputChannels = outputs;
    sizeRings (newRate, bufferChannels);
}

void Strip::sizeRings (double rate, int bufferChannels)
{
    // Every buffer channel can become a signal channel, and slot 3 is read for LFE layouts.
    const int channels = std::clamp (bufferChannels, 4, maxChannels);
    // The rings between the stages get back what the merged filter skipped before they move.
    chain.unmergeAll();

    // The current design keeps working until the next one, whatever the new rate.
    const int length = std::max (ringLengthFor (rate, bounds), rings.ringLast + 1);
    rings.resize (channels, length);
    humEraser.setChannelCount (channels);

    // Room for the longest filter each stage can get at this rate, or has now.
    int longestH[firStageCount];
    for (int k = 0; k < firStageCount; ++k)
        longestH[k] = linear.half (k);
    for (bool bells : {true, false})
    {
        int H[6]; // crossover, HIGH, HIGHMID, LOWMID, LOW, low-pass
        vostrel::firWantedHalfLengths (longestChainSettings (rate, bells, bounds), H);
        const int byStage[firStageCount] = {H[5], H[1], H[2], H[3], H[4], H[0]};
        for (int k = 0; k < firStageCount; ++k)
            longestH[k] = std::max (longestH[k], std::min (byStage[k], (length - 1) / 2));
    }
    linear.allocate (channels, longestH, blockSize);
    firScratch.assign ((size_t) longestRun, 0.0f);

    chain.allocate (channels, longestH, length, blockSize, outputChannels, longestRun);
    multichannelScratch.assign ((size_t) (maxChannels + 3) * multichannelChunk, 0.0f);
    aheadKeep.assign ((size_t) 2 * maxChannels * longestRun, 0.0f);
    setPartitionedFilters();
}

void Strip::setPartitionedFilters() noexcept
{
    linear.setPartitioned (rings.ringLast + 1, blockSize);
    markFirSpectraStale();
}

void Strip::markFirSpectraStale() noexcept
{
    std::fill (std::begin (firSpectraStale), std::end (firSpectraStale), true);
}

//==============================================================================
int Strip::computeQuarterPeriod (double rate, float crossover)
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

void Strip::design (const StripSettings& settings, int sr, int windows)
{
    cfg = settings;
    vostrel::FirDesignSettings s;
    s.sampleRate = sr;
    s.windows = windows;
    s.crossover = cfg.CROSSOVER;
    s.crossoverOn = cfg.BYPASS_CROSSOVER;
    s.highF = cfg.HIGHF;
    s.highMidF = cfg.HIGHMIDF;
    s.lowMidF = cfg.LOWMIDF;
    s.lowF = cfg.LOWF;
    s.highG = cfg.HG;
    s.highMidG = cfg.HIGHMIDG;
    s.lowMidG = cfg.LOWMIDG;
    s.lowG = cfg.LG;
    s.highBell = cfg.HIGHBELL;
    s.highMidBell = cfg.HIGHMIDBELL;
    s.lowMidBell = cfg.LOWMIDBELL;
    s.lowBell = cfg.LOWBELL;
    s.lowpassF = cfg.LOWPASS;
    s.lowpassOn = cfg.LOWPASSIN;
    s.quarterPeriod = cfg.quarterPeriod;
    s.humReadDelay = cfg.INPUTMODE ? humReadDelay : 0;
    s.ringCapacity = rings[inputRing].length();
    if (cfg.NOISEGATE)
    {
        // A look-ahead beyond the ring cannot be honoured anyway; bounding it keeps the int defined.
        const float raw = cfg.lookAheadSamples;
        const float look = std::isfinite (raw) ? std::clamp (raw, 0.0f, (float) ChannelRing::capacity) : 0.0f;
        s.lookAheadSamples = (int) std::nearbyint (look);
    }

    const auto d = linear.design (s);
    rings.ringLast = d.ringLast;
    setPartitionedFilters();
}



Strip::Meters Strip::process (float* const* channels, int numSamples, const float* sidechain,
                              const StripChannels& layout, double sampleRate, const SettingsSource& source)
{
    source.read (cfg);
    lay = layout;
    rate = sampleRate;
    Meters meters;
    meters.peak = meter.lastPeak;
    meters.vu = meter.vu;

    if (rings.ringSize != rings.ringLast + 1)
        humEraser.forgetHistory();
    rings.ringSize = rings.ringLast + 1;
    // Learning ends the block at the sample where it happens, which only the per-sample form models.
    const bool perSample = perSampleReference || (cfg.INPUTMODE && ! humLocked);

    chain.beforeBlock (perSample);

    // The channel count survives all-zero blocks, so it can exceed what this buffer carries; channels
    // beyond the rings' slots (a layout the host did not prepare for) pass through.
    const int signals = std::min (layout.signals, ringChannels());
    const int outputs = std::min (layout.outputs, ringChannels());
    if (perSample)
    {
        const bool learned = humLocked;
        processSamples (channels, numSamples, sidechain, signals, outputs, source, meters);
        chain.afterPerSampleBlock (! learned && humLocked, numSamples);
    }
    else
        processBlockMajor (channels, numSamples, sidechain, signals, outputs, source, meters);
    meter.lastPeak = meters.peak;
    return meters;
}

void Strip::runRoutedPair (int c, int signals, int first, int length, float* const* outputs,
                                           const float* gains, bool dynamicsOn) noexcept
{
    const int count = std::min (2, signals - c);
    if (! dynamicsOn)
    {
        // Without dynamics the filter writes the outputs themselves, at their gains.
        PairedFir::Outputs out {outputs[c], count > 1 ? outputs[c + 1] : nullptr, gains[c], count > 1 ? gains[c + 1] : 1.0f};
        chain.runPair (c, count, first, length, firTime - firGridOrigin, out);
        hiNow[c] = out.lastA;
        if (count > 1)
            hiNow[c + 1] = out.lastB;
        return;
    }
    float* x[2] = {firScratch.data(), chain.scratch()};
    PairedFir::Outputs out {x[0], x[1]};
    chain.runPair (c, count, first, length, firTime - firGridOrigin, out);
    for (int k = 0; k < count; ++k)
    {
        runDynamics (c + k, x[k], length, first);
        scaledCopy (x[k], length, gains[c + k], outputs[c + k]);
        hiNow[c + k] = x[k][length - 1];
    }
}

GateExpander::Settings Strip::gateSettings() const noexcept
{
    GateExpander::Settings s;
    s.inputLevel = cfg.INPUTLVL;
    s.enabled = cfg.NOISEGATE;
    s.expanderMode = cfg.NG_LOG;
    s.sidechain = cfg.NG_SC;
    s.gateThreshold = cfg.NG_THRESHOLD;
    s.gateAttack = cfg.gateAttackSamples;
    s.gateHold = cfg.gateHoldSamples;
    s.gateRelease = cfg.gateReleaseSamples;
    s.expThreshold = cfg.EXP_THRESHOLD;
    s.expAttack = cfg.expAttackSamples;
    s.expHold = cfg.expHoldSamples;
    s.expRelease = cfg.expReleaseSamples;
    s.expRatio = cfg.EXP_RATIO;
    return s;
}

RoutingContext Strip::routingContext (int size, int signals, int outputs) noexcept
{
    RoutingContext route {rings[crossHighRing], rings[crossLowRing], hiNow, loNow};
    route.ringSize = size;
    route.highGain = cfg.highBandGain;
    route.subGain = cfg.INVERT ? -cfg.subBandGain : cfg.subBandGain;
    route.signalChannels = signals;
    route.activeChannels = outputs;
    route.fill = lay.fill;
    route.inputLfe = lay.inputLfe;
    route.outputLfe = lay.outputLfe;
    route.quarterPeriod = cfg.quarterPeriod;
    route.crossoverOn = cfg.BYPASS_CROSSOVER;
    return route;
}

void Strip::processSamples (float* const* channels, int numSamples, const float* sidechain, int signals,
                            int outputs, const SettingsSource& source, Meters& meters)
{
    const float e = meter.vuCoefficientAt (rate);
    for (int i = 0; i < numSamples; ++i)
    {
        source.read (cfg);
        rings.writeIndex = rings.writeIndex >= rings.ringLast ? 0 : rings.writeIndex + 1;
        ++rings.writeCount;
        const int w = rings.writeIndex;
        const bool eraserOn = cfg.INPUTMODE;
        const bool erasing = eraserOn && humLocked;
        int humRead = erasing ? w - humReadDelay : w;
        if (humRead < 0)
            humRead = rings.ringLast;
        const int hiRead = wrapOnce (w + highReadOffset(), rings.ringSize);
        const int loRead = wrapOnce (w + lowReadOffset(), rings.ringSize);

        if (eraserOn && ! humLocked && humEraser.readyToLearn (cfg.ERASER, rate, rings.ringSize))
        {
            // Learning ends the block: the samples it does not visit keep their input.
            humReadDelay = 0;
            humEraser.learn (rings[inputRing], channels, signals, i, numSamples, w, rings.ringSize, cfg.ERASER, rate);
            humReadDelay = 1;
            humLocked = true;
            chain.restoreSkippedPositions (w, numSamples - i);
            rings.writeIndex = (rings.writeIndex + numSamples - i) % rings.ringSize;
            rings.writeCount += numSamples - i;
            return;
        }
        const bool trackPhase = cfg.EPA && (i & 1) != 0;
        gateExpander.prepare (gateSettings());
        const int lookRead = GateExpander::lookAheadRead (w, cfg.lookAheadSamples, rings.ringSize);

        humEraser.noteInput (channels, signals, i); // before the outputs overwrite sample i
        const float sc = sidechain != nullptr ? sidechain[i] : 0.0f;
        for (int c = 0; c < signals; ++c)
        {
            const float x = channels[c][i];
            rings[inputRing] (c, w) = x;
            rings[dehumRing] (c, w) = erasing ? humEraser.erase (rings[inputRing], c, humRead, rings.ringSize, trackPhase) : x;
            rings[sidechainRing] (c, w) = sc;
            chain.keepOverwrittenSample (c, w);
            rings[gateRing] (c, w) = gateExpander.process (rings[dehumRing], rings[sidechainRing], c, w, humRead, lookRead);
            linear.processSample (rings, c, w, cfg);
            hiNow[c] = rings[crossHighRing] (c, hiRead);
            loNow[c] = rings[crossLowRing] (c, loRead);
        }

        auto route = routingContext (rings.ringSize, signals, outputs);
        route.hiRead = hiRead;
        route.loRead = loRead;
        routeChannels (route);

        float peak = 0.0f, sum = 0.0f;
        const bool dynamicsOn = cfg.OUTCOMPRESSOR;
        for (int c = 0; c < outputs; ++c)
        {
            if (dynamicsOn)
                runDynamics (c);
            const float y = outputGain (c) * hiNow[c];
            channels[c][i] = y;
            sum += y;
            peak = std::max (peak, meter.peakSquare (c, y));
        }
        meter.sample (peak, sum, OutputMeters::vuChannels (outputs, lay.outputLfe), e, true, meters);
        meters.vu = meter.vu;
    }
}

//==============================================================================
namespace
{
/** Distance, in samples behind the write position, of a read at writeIndex + offset. */
int distanceBehind (long long offset, int ringSize) noexcept
{
    // Within a ring length either way without a division: this runs a dozen times a block.
    const long long d = -offset;
    if (d >= 0 && d < ringSize)
        return (int) d;
    if (d < 0 && d >= -(long long) ringSize)
        return (int) (d + ringSize);
    const long long r = d % ringSize;
    return (int) (r < 0 ? r + ringSize : r);
}

} // namespace

int Strip::longestSafeRun (int signals, int outputs) const noexcept
{
    // Running a stage over n samples before the next stage starts gives the per-sample result as
    // long as no later stage reads a ring position that the run has already overwritten: a read d
    // samples behind the write position is safe for runs up to ringSize - d. Reads ahead of the
    // write position (an advance beyond baseDelay) are d = ringSize - ahead, so the runs shrink to
    // the advance's overshoot, unless the read-out gets the overwritten positions kept aside.
    const int size = rings.ringSize;
    int longest = size;
    const auto reads = [&] (long long offset) { longest = std::min (longest, size - distanceBehind (offset, size)); };

    reads (-2LL * linear.baseDelay); // FIR windows reach 2H behind; baseDelay is the largest H
    for (int k = 0; k < firStageCount; ++k)
        if (linear.partitioned[k])
            reads (-(long long) linear.convolvers[k].reach());
    reads (-chain.reach());
    const long long hi = (long long) cfg.highAdvance - linear.baseDelay;
    const long long lo = -(long long) linear.baseDelay - cfg.lowAdvance;
    if (! chain.routed() && routesPerChannel (cfg, lay, signals, outputs))
    {
        // The per-channel read-out takes what it reads ahead of the write position from a copy
        // made before the run, so the run may go on until it would overwrite those positions a
        // second time.
        for (long long offset : {hi, lo})
            if (offset > 0 && offset < size)
                longest = (int) std::min<long long> (longest, size - offset);
            else
                reads (offset);
    }
    else
    {
        reads (hi);
        reads (lo);
    }
    // The multichannel sub distribution reads a quarter period and half of one behind the read-out;
    // only where it runs (a quarter period of 0, before anything computed one, reads ahead).
    if (cfg.BYPASS_CROSSOVER && lay.outputLfe && std::min (lay.signals, ringChannels()) >= 3)
    {
        const int q = cfg.quarterPeriod - 1;
        reads (hi - q);
        reads (hi - q / 2);
        reads (lo - q / 2);
    }
    for (int c : {0, 3})
        reads ((long long) sidechainPosition (c, rings.writeIndex) - rings.writeIndex);
    return std::clamp (longest, 1, longestRun);
}

void Strip::keepAheadReads (Run& r) noexcept
{
    const int high = highReadOffset(), low = lowReadOffset();
    r.highAhead = high > 0 && high < r.size;
    r.lowAhead = low > 0 && low < r.size;
    const int channels = std::min (r.signals, rings.channels());
    const auto keep = [&] (const ChannelRing& ring, int c, int offset, float* kept)
    {
        vostrel::spectra::linearise (ring.channel (c), r.size, (long long) r.first + offset, r.length, kept);
    };
    for (int c = 0; c < channels; ++c)
    {
        if (r.highAhead)
            keep (rings[crossHighRing], c, high, aheadLine (0, c));
        if (r.lowAhead)
        {
            // The low position reads the low part, or without the split the high part again.
            keep (rings[cfg.BYPASS_CROSSOVER ? crossLowRing : crossHighRing], c, low, aheadLine (1, c));
            r.lowAheadLast[c] = rings[crossLowRing] (c, wrapOnce (r.first + low + r.length - 1, r.size));
        }
    }
}

void Strip::processRun (float* const* channels, const float* sidechain, int start, int length, int signals,
                        int outputs, float vuCoefficient, MeterReading& reading) noexcept
{
    const int size = rings.ringSize;
    const int first = rings.writeIndex >= rings.ringLast ? 0 : rings.writeIndex + 1;
    Run r {channels, sidechain, start, length, first, size, signals, outputs, vuCoefficient, reading};
    // Output gains and the dynamics, which the routed merged filter feeds channel by channel.
    for (int c = 0; c < outputs; ++c)
        r.gains[c] = outputGain (c);
    r.dynamicsOn = cfg.OUTCOMPRESSOR;

    matchSpectra (r);
    const bool perChannel = ! chain.routed() && routesPerChannel (cfg, lay, signals, outputs);
    if (perChannel)
        keepAheadReads (r);
    inputStages (r);
    if (chain.routed())
    {
        // The routed filter writes the output, so it runs once every channel's input is in the
        // rings: without a side-chain bus the side-chain is the first input channel.
        float* outs[maxChannels];
        for (int c = 0; c < signals; ++c)
            outs[c] = channels[c] + start;
        for (int c = 0; c < signals; c += 2)
            runRoutedPair (c, signals, first, length, outs, r.gains, r.dynamicsOn);
    }
    chain.afterRun (length, signals);

    // Read-out, routing, dynamics, output gain and meters. Where every output channel is its own
    // recombination (no fill into more outputs, no LFE distribution), the read-out, routing and
    // dynamics run channel by channel over the run (the dynamics keep their state per channel);
    // the meters then follow from the written output. The multichannel sub distribution runs over
    // stretches; every other routing one sample at a time.
    if (chain.routed())
        metersFromOutput (r); // the routed merged filter wrote the output already
    else if (perChannel)
        readOutPerChannel (r);
    else if (cfg.BYPASS_CROSSOVER && lay.outputLfe && signals >= 3 && outputs == signals)
        readOutMultichannel (r);
    else
        readOutPerSample (r);
    firTime += length;
    rings.writeCount += length;
}

void Strip::matchSpectra (Run& r) noexcept
{
    const int length = r.length, first = r.first, size = r.size, signals = r.signals;
    // Spectra that no longer match the rings are rebuilt from them before the run overwrites any
    // history; channels this run skips fall out of step with their rings.
    const int newest = first == 0 ? size - 1 : first - 1;
    // A run long enough for whole partitions that starts off the grid (after an odd block) moves
    // the grid to its start, so that steady blocks from now on cover whole partitions.
    int partition = 1;
    if (chain.merged())
        partition = chain.partitionLength();
    else
        for (int k = 0; k < firStageCount; ++k)
            if (linear.partitioned[k])
                partition = std::max (partition, linear.convolvers[k].partitionLength());
    if (((firTime - firGridOrigin) & (partition - 1)) != 0 && length >= partition)
    {
        firGridOrigin = firTime;
        markFirSpectraStale();
    }
    const long long gridTime = firTime - firGridOrigin;
    if (chain.merged())
        chain.rebuildStale (signals, newest, gridTime);
    for (int c = 0; c < maxChannels; ++c)
    {
        if (c >= signals)
            firSpectraStale[c] = true;
        else if (firSpectraStale[c])
        {
            for (int k = 0; k < firStageCount; ++k)
                if (linear.partitioned[k])
                    linear.convolvers[k].rebuild (c, rings[stageInput[k]].channel (c), size, newest, gridTime - 1);
            firSpectraStale[c] = false;
        }
    }
}

void Strip::inputStages (Run& r) noexcept
{
    float* const* channels = r.channels;
    const int start = r.start, length = r.length, first = r.first, size = r.size;
    const int signals = r.signals;
    const float* sidechain = r.sidechain;
    const auto runLinearStages = [&] (int c)
    {
        if (chain.routed())
            return;
        if (chain.merged())
            chain.runMerged (c, first, length, firTime - firGridOrigin, firScratch.data());
        else
            linear.run (rings, c, first, length, cfg, firTime - firGridOrigin, firScratch.data());
    };

    // Input, hum eraser, side-chain copy and gate, channel by channel over the run.
    const bool eraserOn = cfg.INPUTMODE;
    const int humDelay = (eraserOn && humLocked) ? humReadDelay : 0;
    const bool epa = cfg.EPA;
    const int lookShift = GateExpander::lookAheadShift (cfg.lookAheadSamples, size);
    gateExpander.prepare (gateSettings());
    const bool levelOnly = gateExpander.levelOnly() && ! eraserOn;
    const float level = gateExpander.level();
    int reach = std::max (lookShift, humDelay); // gate: dehum at lookRead, the side-chain at humRead
    if (eraserOn && epa && humEraser.epaCompareLength > 0)
        reach = std::max (reach, humDelay + humEraser.epaCompareLength - 1); // the phase tracking's history
    const int stretch = reach < size ? size - reach : 1;
    for (int c = 0; c < signals; ++c)
    {
        const float* x = channels[c];
        chain.keepOverwrittenGate (c, first, length);
        if (levelOnly)
        {
            // Neither eraser nor gate: the rings get the input, the side-chain and the level.
            float* in = rings[inputRing].channel (c);
            float* dehum = rings[dehumRing].channel (c);
            float* side = rings[sidechainRing].channel (c);
            float* gated = rings[gateRing].channel (c);
            int w = first;
            for (int i = start; i < start + length;)
            {
                const int n = std::min (start + length - i, size - w);
                std::copy_n (x + i, n, in + w);
                std::copy_n (x + i, n, dehum + w);
                if (sidechain != nullptr)
                    std::copy_n (sidechain + i, n, side + w);
                else
                    std::fill_n (side + w, n, 0.0f);
                scaledCopy (x + i, n, level, gated + w);
                i += n;
                w = w + n == size ? 0 : w + n;
            }
            runLinearStages (c);
            continue;
        }
        // The stages one after the other over stretches: input and side-chain copies, the eraser,
        // then the gate. A stage reading b positions behind the write position sees what the
        // per-sample order gives it as long as the stretch is at most size - b long (it has not come
        // round to that position yet); reach is the largest such b.
        float* in = rings[inputRing].channel (c);
        float* dehum = rings[dehumRing].channel (c);
        float* side = rings[sidechainRing].channel (c);
        float* gated = rings[gateRing].channel (c);
        int w = first;
        for (int i0 = start; i0 < start + length;)
        {
            const int m = std::min (start + length - i0, stretch);
            const int w0 = w;
            for (int i = i0, p = w0; i < i0 + m;)
            {
                const int n = std::min (i0 + m - i, size - p);
                std::copy_n (x + i, n, in + p);
                if (sidechain != nullptr)
                    std::copy_n (sidechain + i, n, side + p);
                else
                    std::fill_n (side + p, n, 0.0f);
                if (! eraserOn)
                    std::copy_n (x + i, n, dehum + p);
                i += n;
                p = p + n == size ? 0 : p + n;
            }
            if (eraserOn)
                for (int i = i0, p = w0; i < i0 + m;)
                {
                    const int n = std::min (i0 + m - i, size - p);
                    const int humRead = p - humDelay < 0 ? p - humDelay + size : p - humDelay;
                    // Sample i is the ring's write number writeCount + 1 + (i - start).
                    humEraser.eraseRun (rings[inputRing], c, humRead, size, epa, i, rings.writeCount + 1 + (i - start),
                                        dehum + p, n);
                    i += n;
                    p = p + n == size ? 0 : p + n;
                }
            int p = w0;
            int h = p - humDelay < 0 ? p - humDelay + size : p - humDelay;
            int l = p - lookShift < 0 ? p - lookShift + size : p - lookShift;
            for (int k = 0; k < m;)
            {
                const int n = std::min ({m - k, size - p, size - h, size - l});
                gateExpander.processRun (c, dehum + p, side + h, dehum + l, gated + p, n);
                k += n;
                p = p + n == size ? 0 : p + n;
                h = h + n == size ? 0 : h + n;
                l = l + n == size ? 0 : l + n;
            }
            w = p;
            i0 += m;
        }
        runLinearStages (c);
    }
}

void Strip::metersFromOutput (Run& r) noexcept
{
    // The sums and peak measures channel by channel over stretches of samples, the VU over each
    // stretch at once.
    meter.overOutput (r.channels, r.start, r.length, r.outputs, OutputMeters::vuChannels (r.outputs, lay.outputLfe),
                      r.vuCoefficient, r.reading);
    rings.writeIndex = wrapOnce (r.first + r.length - 1, r.size);
}

void Strip::readOutPerChannel (Run& r) noexcept
{
    float* const* channels = r.channels;
    const int start = r.start, length = r.length, first = r.first, size = r.size;
    const int signals = r.signals, outputs = r.outputs;
    const bool dynamicsOn = r.dynamicsOn;
    const float* gains = r.gains;
    const bool crossoverOn = cfg.BYPASS_CROSSOVER;
    const auto route = routingContext (size, signals, outputs);
    const int high = highReadOffset(), low = lowReadOffset();
    const float hG = route.highGain, sG = route.subGain;
    const bool stereoMean = ! crossoverOn && signals == 2; // the sub is the mean of both channels
    const int hiFirst = wrapOnce (first + high, size), loFirst = wrapOnce (first + low, size);
    for (int c = 0; c < signals; ++c)
    {
        const float* a = rings[crossHighRing].channel (c);
        const float* b = crossoverOn ? rings[crossLowRing].channel (c) : rings[crossHighRing].channel (c);
        const float* m0 = rings[crossHighRing].channel (0);
        const float* m1 = rings[crossHighRing].channel (std::min (1, signals - 1));
        const float g = gains[c];
        float* y = channels[c];
        int hi = hiFirst, lo = loFirst;
        float last = 0.0f;
        for (int i = start; i < start + length;)
        {
            const int n = std::min ({start + length - i, size - hi, size - lo});
            // Reads ahead of the write position come from the copies made before the run.
            const int k = i - start;
            const float* ah = r.highAhead ? aheadLine (0, c) + k : a + hi;
            const float* bl = r.lowAhead ? aheadLine (1, c) + k : b + lo;
            const float* m0l = r.lowAhead ? aheadLine (1, 0) + k : m0 + lo;
            const float* m1l = r.lowAhead ? aheadLine (1, std::min (1, signals - 1)) + k : m1 + lo;
            if (dynamicsOn)
            {
                float* x = y + i;
                if (stereoMean)
                    for (int j = 0; j < n; ++j)
                        x[j] = hG * ah[j] + sG * (0.5f * (m0l[j] + m1l[j]));
                else
                    for (int j = 0; j < n; ++j)
                        x[j] = hG * ah[j] + sG * bl[j];
                runDynamics (c, x, n, wrapOnce (first + (i - start), size));
                for (int j = 0; j < n; ++j)
                    x[j] = g * x[j];
            }
            else if (stereoMean)
                for (int j = 0; j < n; ++j)
                    y[i + j] = g * (hG * ah[j] + sG * (0.5f * (m0l[j] + m1l[j])));
            else
                for (int j = 0; j < n; ++j)
                    y[i + j] = g * (hG * ah[j] + sG * bl[j]);
            const int l = lo + n - 1;
            last = dynamicsOn ? hiNow[c] : hG * ah[n - 1] + sG * (stereoMean ? 0.5f * (m0l[n - 1] + m1l[n - 1]) : bl[n - 1]);
            loNow[c] = r.lowAhead ? r.lowAheadLast[c] : rings[crossLowRing] (c, l);
            i += n;
            hi = hi + n == size ? 0 : hi + n;
            lo = lo + n == size ? 0 : lo + n;
        }
        hiNow[c] = last;
    }
    metersFromOutput (r);
}

void Strip::readOutMultichannel (Run& r) noexcept
{
    float* const* channels = r.channels;
    const int start = r.start, length = r.length, first = r.first, size = r.size;
    const int signals = r.signals, outputs = r.outputs;
    const bool dynamicsOn = r.dynamicsOn;
    const float* gains = r.gains;
    const auto route = routingContext (size, signals, outputs);
    const int high = highReadOffset(), low = lowReadOffset();
    // The sub distribution of a multichannel layout, over stretches of the run in which every
    // position it reads moves on without wrapping: the same operations in the same order as
    // routeChannels, one channel at a time.
    const int q = cfg.quarterPeriod - 1, half = q / 2;
    const float hG = route.highGain, sG = route.subGain;
    const auto behind = [size] (int p) { return p < 0 ? p + size : p; };
    int hiPos = wrapOnce (first + high, size), loPos = wrapOnce (first + low, size);
    int aPos = behind (hiPos - q), bPos = behind (hiPos - half), cPos = behind (loPos - half);
    float* envelopes = multichannelScratch.data();
    float* total = envelopes + (size_t) maxChannels * multichannelChunk;
    float* share = total + multichannelChunk;
    float* sub = share + multichannelChunk;
    for (int i = 0; i < length;)
    {
        const int n = std::min ({length - i, multichannelChunk, size - hiPos, size - loPos, size - aPos,
                                 size - bPos, size - cPos});
        const float* lowA[maxChannels];
        const float* lowHi[maxChannels];
        const float* lowC[maxChannels];
        const float* highB[maxChannels];
        float* y[maxChannels];
        for (int c = 0; c < std::max (signals, 4); ++c) // slot 3 (the LFE) is read and written as well
        {
            lowA[c] = rings[crossLowRing].channel (c) + aPos;
            lowHi[c] = rings[crossLowRing].channel (c) + hiPos;
            lowC[c] = rings[crossLowRing].channel (c) + cPos;
            highB[c] = rings[crossHighRing].channel (c) + bPos;
            y[c] = channels[c] + start + i;
        }
        distributeSub (lowA, lowHi, lowC, highB, y, signals, n, hG, sG, envelopes, total, share, sub);

        // Dynamics and output gain, channel by channel; y holds the routed signal until here.
        for (int c = 0; c < outputs; ++c)
        {
            float* y = channels[c] + start + i;
            if (dynamicsOn)
                runDynamics (c, y, n, wrapOnce (first + i, size));
            else
                hiNow[c] = y[n - 1];
            const float g = gains[c];
            for (int j = 0; j < n; ++j)
                y[j] = g * y[j];
        }
        i += n;
        const auto step = [&] (int& p) { p = p + n == size ? 0 : p + n; };
        step (hiPos), step (loPos), step (aPos), step (bPos), step (cPos);
    }
    for (int c = 0; c < signals; ++c)
        loNow[c] = rings[crossLowRing] (c, behind (loPos - 1));
    metersFromOutput (r);
}

void Strip::readOutPerSample (Run& r) noexcept
{
    float* const* channels = r.channels;
    const int start = r.start, length = r.length, first = r.first, size = r.size;
    const int signals = r.signals, outputs = r.outputs;
    const bool dynamicsOn = r.dynamicsOn;
    const float* gains = r.gains;
    auto route = routingContext (size, signals, outputs);
    const int high = highReadOffset(), low = lowReadOffset();
    const int vuChannels = OutputMeters::vuChannels (outputs, lay.outputLfe);
    int w = first;
    for (int i = start; i < start + length; ++i)
    {
        const int hiRead = wrapOnce (w + high, size);
        const int loRead = wrapOnce (w + low, size);
        for (int c = 0; c < signals; ++c)
        {
            hiNow[c] = rings[crossHighRing] (c, hiRead);
            loNow[c] = rings[crossLowRing] (c, loRead);
        }
        route.hiRead = hiRead;
        route.loRead = loRead;
        routeChannels (route);

        rings.writeIndex = w; // the dynamics' side-chain read follows it
        float peak = 0.0f, sum = 0.0f;
        for (int c = 0; c < outputs; ++c)
        {
            if (dynamicsOn)
                runDynamics (c);
            const float y = gains[c] * hiNow[c];
            channels[c][i] = y;
            sum += y;
            // The peak measure matters for the block's last sample and wherever it can pass 1;
            // the square root of anything at most 1 is at most 1.
            peak = std::max (peak, meter.peakSquare (c, y));
        }
        meter.sample (peak, sum, vuChannels, r.vuCoefficient, i == start + length - 1, r.reading);
        if (++w == size)
            w = 0;
    }
}

void Strip::processBlockMajor (float* const* channels, int numSamples, const float* sidechain, int signals,
                               int outputs, const SettingsSource& source, Meters& meters)
{
    if (numSamples <= 0)
        return;

    // The eraser follows the stretch of signal whatever path runs, so that switching ERASE on
    // during steady hum learns at once instead of waiting for a stretch the rings already hold.
    humEraser.noteInputs (channels, signals, 0, numSamples);

    chain.beforeRuns (signals, outputs);

    const float e = meter.vuCoefficientAt (rate);
    const int longest = longestSafeRun (signals, outputs);
    MeterReading reading;
    for (int start = 0; start < numSamples;)
    {
        const int length = std::min (longest, numSamples - start);
        if (start > 0)
            source.read (cfg);
        processRun (channels, sidechain, start, length, signals, outputs, e, reading);
        start += length;
    }

    // Published once per block: the same values the last sample leaves behind.
    meters.peak = reading.peak;
    meters.vu = meter.vu;
    meters.overload = reading.overload;
}

Strip::Meters Strip::bypassOrMute (float* const* channels, int numChannels, int numSamples, int outputs, bool muted,
                                   float master, bool outputLfe, double sampleRate) noexcept
{
    rate = sampleRate;
    humEraser.forgetHistory(); // the rings skip this block
    if (muted || std::abs (master) <= std::numeric_limits<float>::epsilon())
    {
        for (int c = 0; c < numChannels; ++c)
            std::fill_n (channels[c], numSamples, 0.0f);
    }
    else if (std::abs (master - 1.0f) > std::numeric_limits<float>::epsilon())
    {
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < numSamples; ++i)
                channels[c][i] *= master;
    }

    outputs = std::min ({outputs, numChannels, maxChannels});
    const int vuChannels = OutputMeters::vuChannels (outputs, outputLfe);
    const float e = meter.vuCoefficientAt (rate);
    const float peak = numSamples > 0 ? meter.overBypassed (channels, numSamples, outputs, vuChannels, e) : 0.0f;
    meter.lastPeak = muted ? 0.0f : std::sqrt (peak);
    return {meter.lastPeak, meter.vu, false};
}

//==============================================================================
namespace
{
int roundedLookAhead (float samples) noexcept
{
    const float r = std::nearbyint (samples); // ties to even, as the gate's read position
    return r > 0.0f && r < (float) ChannelRing::capacity ? (int) r : 0;
}
} // namespace

int Strip::sidechainPosition (int c, int w) const noexcept
{
    const int size = rings.ringSize;
    if (size < 1)
        return 0;

    const int firDelay = linear.lowpassH + linear.highH + linear.highMidH + linear.lowMidH + linear.crossoverH + linear.lowH;
    const int humDelay = cfg.INPUTMODE ? humReadDelay : 0;
    const int lookAhead = cfg.NOISEGATE ? roundedLookAhead (cfg.lookAheadSamples) : 0;
    int position = w + cfg.highAdvance - linear.baseDelay - humDelay - lookAhead - firDelay;

    // The LFE channel carries the sub part, which is read at the low position.
    if (c == 3 && lay.outputLfe)
        position -= cfg.highAdvance + cfg.lowAdvance;

    // A large advance can also push the position past the end of the ring; wrap both ways.
    if (position < 0)
        position += size;
    else if (position >= size)
        position -= size;
    if (position < 0 || position >= size)
    {
        position %= size;
        if (position < 0)
            position += size;
    }
    return position;
}

DynamicsSettings Strip::dynamicsSettings() const noexcept
{
    DynamicsSettings s;
    s.knee = cfg.KNEE;
    s.sidechain = cfg.COMP_SC;
    s.comp = {cfg.THRESHOLD, cfg.RATIO, cfg.COMPMIX, cfg.compAttackSamples, cfg.compReleaseSamples};
    s.lim = {cfg.LIMTHRESHOLD, cfg.LIMRATIO, cfg.LIMMIX, cfg.limAttackSamples, cfg.limReleaseSamples};
    return s;
}

void Strip::runDynamics (int c) noexcept
{
    const auto s = dynamicsSettings();
    const float side = s.sidechain ? rings[sidechainRing] (c, sidechainPosition (c, rings.writeIndex)) : 0.0f;
    dynamics.process (s, hiNow[c], side, {compLast[c], compAtk[c], compRel[c]}, {limLast[c], limAtk[c], limRel[c]});
}

void Strip::runDynamics (int c, float* x, int n, int firstWrite) noexcept
{
    if (n <= 0)
        return;
    const auto s = dynamicsSettings();
    // The side-chain read moves on with the write position, one sample at a time.
    const int position = s.sidechain ? sidechainPosition (c, firstWrite) : 0;
    dynamics.processRun (s, x, n, rings[sidechainRing].channel (c), position, rings.ringSize, {compLast[c], compAtk[c], compRel[c]},
                         {limLast[c], limAtk[c], limRel[c]});
    hiNow[c] = x[n - 1];
}

int Strip::signalDelay (const StripSettings& s, const StripChannels& layout) const noexcept
{
    // The hum eraser's read one sample back once it has locked, the gate's look-ahead, every FIR
    // stage's half-length, and the read-out, which takes the high part baseDelay behind the write
    // position less the PHASE advance. Surround with an LFE output and the crossover on reads the
    // high parts half a quarter period further back, where the sub's envelope is taken. With PHASE
    // at 0 both parts leave together, so an impulse through a linear setting comes out exactly this
    // many samples later on the main channels.
    const int hum = (s.INPUTMODE && humLocked) ? humReadDelay : 0;
    const int look = s.NOISEGATE ? GateExpander::lookAheadShift (s.lookAheadSamples, std::max (1, rings.ringSize)) : 0;
    const int fir = linear.lowpassH + linear.highH + linear.highMidH + linear.lowMidH + linear.lowH + linear.crossoverH;
    const bool surroundSub = s.BYPASS_CROSSOVER && layout.outputLfe && std::min (layout.signals, ringChannels()) > 2;
    const int subEnvelope = surroundSub ? std::max (0, s.quarterPeriod - 1) / 2 : 0;
    return std::max (0, hum + look + fir + linear.baseDelay - s.highAdvance + subEnvelope);
}

void Strip::reset() noexcept
{
    // The signal history, everywhere it is kept: every ring and the shadow of the gate samples,
    // the read-out's current samples, the envelopes and counters, the meters.
    rings.clear();
    rings.writeIndex = 0;
    rings.writeCount = 0;
    std::fill (std::begin (hiNow), std::end (hiNow), 0.0f);
    std::fill (std::begin (loNow), std::end (loNow), 0.0f);
    std::fill (std::begin (compLast), std::end (compLast), 0.0f);
    std::fill (std::begin (limLast), std::end (limLast), 0.0f);
    for (auto* counters : {&compAtk, &compRel, &limAtk, &limRel})
        counters->restart();
    gateExpander.clearCounters();
    humEraser.forgetHistory(); // its learned period and template stay
    meter = OutputMeters();

    // The linear stages start again as separate stages on the same design, their convolutions'
    // spectra rebuilt from the silent rings on the grid a new strip starts on.
    chain.reset();
    firTime = firGridOrigin = 0;
    markFirSpectraStale();
}

} // namespace vostrel
