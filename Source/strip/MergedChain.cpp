#include "MergedChain.h"

#include <algorithm>
#include <cmath>

namespace vostrel
{
namespace
{
/** 64-bit words for a mark per distance 0 ... length behind the write position. */
constexpr size_t markWords (int length) noexcept
{
    return ((size_t) length + 1 + 63) / 64;
}
} // namespace

MergedChain::MergedChain (RingBank& r, const LinearStages& l, const StripSettings& s, const StripChannels& c,
                          bool* staleMarks, float* lowNow) noexcept
    : rings (r), linear (l), cfg (s), lay (c), stale (staleMarks), loNow (lowNow)
{
}

void MergedChain::allocate (int channels, const int* longestH, int length, int newBlockSize, int outputChannels,
                            int longestRun)
{
    // The rings between the stages get back what the merged filter skipped before they move.
    unmergeAll();
    blockSize = newBlockSize;

    // Room for the longest chain at this rate, up to a bound past which the merge itself would cost
    // more than the stages it saves.
    int totalH = 0;
    for (int k = 0; k < firStageCount; ++k)
    {
        totalH += longestH[k];
        mergedStageTaps[k].assign ((size_t) longestH[k] + 1, 0.0f);
    }
    const int mergedRoom = std::min (totalH, longestMergedH);
    firCascade.prepare (mergedRoom);
    // The routed filter is the merged one with the read-out delays of its two parts; it is used
    // while the parts lie at most longestRouteShift apart.
    mergedConvolver.allocate (channels, mergedRoom, 2, blockSize);
    routeTaps.assign ((size_t) (2 * mergedRoom + 1 + longestRouteShift), 0.0f);
    // Every output channel that recombines its own parts belongs to a pair.
    routedPairs.allocate ((std::clamp (outputChannels, 1, channels) + 1) / 2, (int) routeTaps.size());
    for (auto& half : mergedHalves)
        half.assign ((size_t) mergedRoom + 1, 0.0f);
    mergedScratch.assign ((size_t) longestRun, 0.0f);
    // The shadow keeps its samples while its size stays; otherwise merged stretches before now
    // can no longer be rebuilt.
    const int shadow = 2 * mergedRoom + 2;
    if (shadow != shadowLength || gateShadow.size() != (size_t) channels * (size_t) shadow)
    {
        shadowLength = shadow;
        gateShadow.assign ((size_t) channels * (size_t) shadowLength, 0.0f);
        mergedUntil = mergedFrom - 1;
        routeUntil = routeFrom - 1;
    }
    for (auto& scratch : skippedScratch)
        scratch.assign ((size_t) (shadowLength + longestRun + 1), 0.0f);
    restoreMarks.assign ((size_t) firStageCount * markWords (length), 0);
}

void MergedChain::unmergeAll() noexcept
{
    if (merged())
        unmergeChain (true);
}

void MergedChain::beforeBlock (bool perSample) noexcept
{
    const ChainShape shape = currentChainShape();
    if (! (shape == chainShape))
    {
        chainShape = shape;
        chainSettled = 0;
        mergeRefused = false;
    }
    if (merged() && (perSample || ! (shape == mergedShape)))
        unmergeChain (false);
}

void MergedChain::afterPerSampleBlock (bool learned, int numSamples) noexcept
{
    markFirSpectraStale(); // the rings moved on without the block path's spectra
    // A learning skips the rest of its block: the rings hold older samples there.
    chainSettled = learned ? 0 : chainSettled + numSamples;
}

void MergedChain::beforeRuns (int signals, int outputs) noexcept
{
    if (! merged() && ! mergeRefused && chainSettled >= settleLength())
        mergeRefused = ! mergeChain();
    updateRouteMerge (signals, outputs);
}

void MergedChain::afterRun (int length, int signals) noexcept
{
    if (merged())
    {
        mergedWrites += length;
        mergedChannels = std::max (mergedChannels, signals);
        mergedUntil = rings.writeCount + length;
    }
    else
        chainSettled += length;
    if (routed())
    {
        routeWrites += length;
        routeUntil = rings.writeCount + length;
    }
}

void MergedChain::reset() noexcept
{
    std::fill (gateShadow.begin(), gateShadow.end(), 0.0f);
    state = Mode::stages;
    mergeRefused = false;
    chainShape = ChainShape();
    chainSettled = mergedWrites = routeWrites = 0;
    mergedChannels = 0;
    mergedFrom = routeFrom = rings.writeCount + 1;
    mergedUntil = routeUntil = rings.writeCount;
}

int MergedChain::partitionLength() const noexcept
{
    if (! merged())
        return 0;
    return routed() ? 1 : mergedConvolver.partitionLength(); // the routed pairs look ahead
}

long long MergedChain::reach() const noexcept
{
    if (routed())
        return (long long) routedPairs.reach() + routeDelay;
    if (mergedConvolver.active())
        return (long long) mergedConvolver.reach() + mergedDelay;
    return 0;
}

void MergedChain::rebuildStale (int signals, int newest, long long gridTime) noexcept
{
    const int size = rings.ringSize;
    if (routed())
        for (int c = 0; c < signals; c += 2)
        {
            // A pair without its second channel takes it as silent. The partner's part never reaches
            // the first channel's output, so a pair that loses its second channel goes on as it is;
            // one that regains it was marked stale while the channel was skipped.
            const bool second = c + 1 < signals;
            if (stale[c] || (second && stale[c + 1]))
                routedPairs.rebuild (c / 2, rings[gateRing].channel (c), second ? rings[gateRing].channel (c + 1) : nullptr,
                                     size, wrapOnce (newest - routeDelay, size), gridTime - 1);
            stale[c] = false;
            if (second)
                stale[c + 1] = false;
        }
    for (int c = 0; c < signals; ++c)
        if (stale[c])
        {
            mergedConvolver.rebuild (c, rings[gateRing].channel (c), size, wrapOnce (newest - mergedDelay, size),
                                     gridTime - 1);
            stale[c] = false;
        }
}

void MergedChain::keepOverwrittenSample (int c, int w) noexcept
{
    gateShadow[(size_t) c * shadowLength + (size_t) (rings.writeCount % shadowLength)] = rings[gateRing] (c, w);
}

void MergedChain::runPair (int c, int count, int first, int length, long long gridTime, PairedFir::Outputs& out) noexcept
{
    const int size = rings.ringSize;
    if (count < 2)
        out.b = nullptr;
    routedPairs.process (c / 2, rings[gateRing].channel (c), count > 1 ? rings[gateRing].channel (c + 1) : nullptr, size,
                         wrapOnce (first - routeDelay, size), gridTime, length, out);
}

void MergedChain::markFirSpectraStale() noexcept
{
    std::fill_n (stale, ChannelRing::numChannels, true);
}

bool MergedChain::ChainShape::operator== (const ChainShape& o) const noexcept
{
    for (int k = 0; k < firStageCount; ++k)
        if (H[k] != o.H[k] || ! (q[k] == o.q[k]) || ! (gain[k] == o.gain[k]))
            return false;
    return size == o.size && design == o.design;
}

MergedChain::ChainShape MergedChain::currentChainShape() const noexcept
{
    ChainShape s;
    for (int k = 0; k < firStageCount; ++k)
    {
        const int H = linear.half (k);
        s.H[k] = vostrel::firStageActive (H, rings.ringSize) ? H : 0;
        s.q[k] = LinearStages::stageQ (cfg, k);
        s.gain[k] = LinearStages::stageGain (cfg, k);
    }
    s.size = rings.ringSize;
    s.design = linear.designCount;
    return s;
}

void MergedChain::stageShapes (const ChainShape& shape, const float* const* taps,
                                         vostrel::FirStageShape* out) const noexcept
{
    using Kind = vostrel::FirStageShape::Kind;
    for (int k = 0; k < firStageCount; ++k)
    {
        auto& st = out[k];
        st.kind = k == lowpassStage ? Kind::lowpass : k == crossoverStage ? Kind::split : Kind::band;
        st.h = taps[k];
        st.H = shape.H[k];
        st.root = std::sqrt (shape.q[k]); // as the stages take it
        st.gain = shape.gain[k];
    }
}

long long MergedChain::settleLength() const noexcept
{
    // The last stage's ring holds what the merged filter gives once every stage after the first
    // has run its 2H past the last change; the merged filter's spectra reach three of its
    // partitions further back than its length, into samples written at the current ring length.
    int partition = vostrel::PartitionedFir::shortestPartition;
    while (partition < vostrel::PartitionedFir::longestPartition && partition * 2 <= blockSize)
        partition *= 2;
    long long reach = 1 + 3LL * partition;
    for (int k = 0; k < firStageCount; ++k)
        reach += 2LL * chainShape.H[k];
    return reach;
}

bool MergedChain::mergeChain() noexcept
{
    const float* rows[firStageCount];
    for (int k = 0; k < firStageCount; ++k)
        rows[k] = linear.taps (k);
    vostrel::FirStageShape stages[firStageCount];
    stageShapes (chainShape, rows, stages);
    int total = 0;
    for (const auto& st : stages)
        total += st.H;
    for (int k = 0; k < firStageCount; ++k)
        if (chainShape.H[k] + 1 > (int) mergedStageTaps[k].size())
            return false;
    if (total == 0 || total > firCascade.capacity()
        || vostrel::FirCascade::mergeCost (stages, firStageCount) > longestMergeCost)
        return false;

    const int T = firCascade.merge (stages, firStageCount, mergedHalves[0].data(), mergedHalves[1].data());
    if (T < 0)
        return false;
    // Without the split both parts are the same filter.
    mergedPartitioned = chainShape.H[crossoverStage] > 0 ? 2 : 1;
    mergedTotalH = T;
    if (! setSplitFilters())
        return false;
    // Its spectra are rebuilt from up to three partitions more than its length of gateRing.
    if (mergedDelay + 2 * mergedAppliedH + 1 + 3 * mergedConvolver.partitionLength() >= rings.ringSize)
        return false;
    for (int k = 0; k < firStageCount; ++k)
        std::copy_n (rows[k], chainShape.H[k] + 1, mergedStageTaps[k].begin());
    mergedShape = chainShape;
    mergedWrites = 0;
    mergedChannels = 0;
    mergedFrom = rings.writeCount + 1;
    mergedUntil = rings.writeCount;
    state = Mode::merged;
    markFirSpectraStale();
    return true;
}

void MergedChain::unmergeChain (bool everyPosition) noexcept
{
    if (routed())
        unrouteMerge (everyPosition);
    state = Mode::stages;
    markFirSpectraStale();

    // Ring positions as distances behind the last written one, in the ring length the merged
    // filter ran at (S0); the stages read them next in the current length (S1).
    const int S0 = mergedShape.size, S1 = rings.ringSize, w = rings.writeIndex;
    const long long written = std::min<long long> (mergedWrites, S0);
    const int ringLength = rings[inputRing].length();
    if (written <= 0 || S0 < 1 || S0 > ringLength || S1 < 1 || w < 0 || w >= S0)
        return;
    const size_t words = markWords (ringLength);
    const auto marks = [&] (int ring) { return restoreMarks.data() + (size_t) ring * words; };
    std::fill_n (restoreMarks.data(), (size_t) firStageCount * words, std::uint64_t {0});
    const auto mark = [] (std::uint64_t* m, int d) { m[d >> 6] |= std::uint64_t {1} << (d & 63); };
    const auto marked = [] (const std::uint64_t* m, int d) { return ((m[d >> 6] >> (d & 63)) & 1u) != 0; };

    // What the stages read next: up to `need` positions behind the next write.
    const int nextWrite = w >= S1 - 1 ? 0 : w + 1;
    for (int j = 1; j < firStageCount; ++j)
    {
        int need = S1 - 1;
        if (! everyPosition)
        {
            const int H = chainShape.H[j];
            need = 2 * H + 1 + (linear.partitioned[j] ? 3 * linear.convolvers[j].partitionLength() : 0);
            need = std::min (need, S1 - 1);
        }
        std::uint64_t* m = marks (j);
        for (int e = 1; e <= need; ++e)
        {
            int pos = nextWrite - e;
            if (pos < 0)
                pos += S1;
            if (pos >= S0)
                continue; // never written at the merged length
            int d = w - pos;
            if (d < 0)
                d += S0;
            mark (m, d);
        }
    }
    // Rebuilding ring j + 1 at distance d reads ring j at d ... d + 2H of the stage between them.
    for (int j = firStageCount - 1; j >= 2; --j)
    {
        const std::uint64_t* from = marks (j);
        std::uint64_t* to = marks (j - 1);
        const int reach = 2 * mergedShape.H[j - 1];
        int filledTo = 0; // marks below this distance in `to` are set already
        for (int d = 0; d < written; ++d)
            if (marked (from, d))
                for (int e = std::max (d, filledTo), end = std::min (d + reach + 1, S0); e < end; ++e, filledTo = e)
                    mark (to, e);
    }

    const int channels = std::min (mergedChannels, rings.channels());
    for (int j = 1; j < firStageCount; ++j)
    {
        const int k = j - 1; // the stage that writes ring j
        const int H = mergedShape.H[k];
        const float root = std::sqrt (mergedShape.q[k]);
        const float gain = mergedShape.gain[k];
        const float* h = mergedStageTaps[k].data();
        const std::uint64_t* m = marks (j);
        auto& out = rings[stageInput[j]];
        for (int d = 0; d < written; ++d)
        {
            // Positions whose window reaches past the write position were filtered from samples the
            // ring no longer holds.
            if (! marked (m, d) || d + 2 * H >= S0)
                continue;
            int p = w - d;
            if (p < 0)
                p += S0;
            const vostrel::FirFrame f {p, S0};
            for (int c = 0; c < channels; ++c)
            {
                if (k == lowpassStage)
                    vostrel::firLowpassStage (rings[stageInput[k]].channel (c), out.channel (c), h, H, root, f);
                else
                    vostrel::firBandStage (rings[stageInput[k]].channel (c), out.channel (c), h, H, root, gain, f);
            }
        }
    }
}

void MergedChain::keepOverwrittenGate (int c, int first, int length) noexcept
{
    const float* gate = rings[gateRing].channel (c);
    float* shadow = gateShadow.data() + (size_t) c * shadowLength;
    int w = first;
    int s = (int) ((rings.writeCount + 1) % shadowLength);
    for (int i = 0; i < length;)
    {
        const int n = std::min ({length - i, rings.ringSize - w, shadowLength - s});
        std::copy_n (gate + w, n, shadow + s);
        i += n;
        w = w + n == rings.ringSize ? 0 : w + n;
        s = s + n == shadowLength ? 0 : s + n;
    }
}

void MergedChain::restoreSkippedPositions (int w, int skipped) noexcept
{
    // Positions w ... w + skipped were last written one ring length ago, at these write counts.
    const int S0 = mergedShape.size;
    const long long firstOld = rings.writeCount - S0, lastOld = firstOld + skipped;
    if (S0 != rings.ringSize || mergedUntil < mergedFrom || lastOld < mergedFrom || firstOld > mergedUntil)
        return;
    int span = 0;
    for (int k = 0; k < firStageCount; ++k)
        span += 2 * mergedShape.H[k];
    const int count = span + skipped + 1;
    const long long oldest = firstOld - span;
    if (span + 1 > shadowLength || count > (int) skippedScratch[0].size() || count >= S0
        || oldest + S0 < rings.writeCount - shadowLength)
        return;

    const auto positionOf = [&] (long long time)
    {
        long long p = (long long) w + (time - firstOld);
        p %= S0;
        return (int) (p < 0 ? p + S0 : p);
    };
    const int channels = std::min (mergedChannels, rings.channels());
    for (int c = 0; c < channels; ++c)
    {
        // The gate samples as they were then: those overwritten since come from the shadow.
        float* a = skippedScratch[0].data();
        float* b = skippedScratch[1].data();
        const float* shadow = gateShadow.data() + (size_t) c * shadowLength;
        for (int i = 0; i < count; ++i)
        {
            const long long time = oldest + i, overwritten = time + S0;
            a[i] = overwritten < rings.writeCount ? shadow[overwritten % shadowLength] : rings[gateRing] (c, positionOf (time));
        }
        // The stages one after the other over the same stretch of time, written back where the merged
        // filter stood in for them.
        for (int k = 0; k < crossoverStage; ++k)
        {
            const int H = mergedShape.H[k];
            const float root = std::sqrt (mergedShape.q[k]);
            const float* h = mergedStageTaps[k].data();
            for (int i = 2 * H; i < count; ++i)
            {
                const vostrel::FirFrame f {i, count};
                if (k == lowpassStage)
                    vostrel::firLowpassStage (a, b, h, H, root, f);
                else
                    vostrel::firBandStage (a, b, h, H, root, mergedShape.gain[k], f);
            }
            for (long long time = std::max (firstOld, mergedFrom); time <= std::min (lastOld, mergedUntil); ++time)
                rings[stageInput[k + 1]] (c, positionOf (time)) = b[time - oldest];
            std::swap (a, b);
        }
        // Where the routed filter stood in for the split as well, its two rings too.
        float* low = skippedScratch[2].data();
        const int H = mergedShape.H[crossoverStage];
        const float root = std::sqrt (mergedShape.q[crossoverStage]);
        for (long long time = std::max (firstOld, routeFrom); time <= std::min (lastOld, routeUntil); ++time)
        {
            const int i = (int) (time - oldest);
            vostrel::firSplitStage (a, b, low, mergedStageTaps[crossoverStage].data(), H, root,
                                    vostrel::FirFrame {i, count});
            rings[crossHighRing] (c, positionOf (time)) = b[i];
            rings[crossLowRing] (c, positionOf (time)) = low[i];
        }
    }
}

bool MergedChain::setSplitFilters() noexcept
{
    // The outermost taps of a long chain are products of every stage's smallest ones: cut where
    // they stop mattering, the filter reads that much further back instead.
    const float* halves[2] = {mergedHalves[0].data(), mergedHalves[1].data()};
    mergedAppliedH = vostrel::FirCascade::trimmedHalfLength (halves, mergedPartitioned, mergedTotalH);
    mergedDelay = mergedTotalH - mergedAppliedH;
    markFirSpectraStale();
    return mergedConvolver.setFilters (halves, mergedPartitioned, mergedAppliedH, blockSize);
}

bool routesPerChannel (const StripSettings& s, const StripChannels& lay, int signals, int outputs) noexcept
{
    if (outputs != signals || signals < 1)
        return false;
    if (s.BYPASS_CROSSOVER)
        return ! (signals >= 2 && lay.outputLfe && (signals >= 3 || lay.fill));
    return ! (signals >= 3 && (lay.inputLfe || lay.outputLfe));
}

void MergedChain::updateRouteMerge (int signals, int outputs) noexcept
{
    bool wanted = merged();
    RouteShape shape;
    if (wanted)
    {
        wanted = routesPerChannel (cfg, lay, signals, outputs);
        // Without the split, two channels share the mean of both as their sub.
        shape.mean = ! cfg.BYPASS_CROSSOVER && signals == 2;
        shape.high = cfg.highBandGain;
        shape.sub = cfg.INVERT ? -cfg.subBandGain : cfg.subBandGain;
        shape.highDelay = linear.baseDelay - cfg.highAdvance;
        shape.lowDelay = linear.baseDelay + cfg.lowAdvance;
        wanted = wanted && shape.highDelay >= 0 && shape.lowDelay >= 0; // an advance beyond the delay looks ahead
        // The read-out reads the split's rings this far back: the positions there must hold what the
        // merged filter gives, not what the stages wrote before the chain settled on its settings.
        wanted = wanted && mergedWrites > std::max (shape.highDelay, shape.lowDelay);
        wanted = wanted && (signals + 1) / 2 <= routedPairs.pairCount(); // more channels than prepared for
    }
    if (routed() && ! wanted)
        unrouteMerge (false);
    if (wanted && ! (routed() && shape == mergedRoute) && ! routeMerge (shape) && routed())
        unrouteMerge (false);
}

bool MergedChain::routeMerge (const RouteShape& shape) noexcept
{
    // taps[n] = high x F_H[n - (highDelay - d)] + sub x F_L[n - (lowDelay - d)], read d behind.
    // A stereo pair whose sub is the mean of both high parts goes through F_H alone, its channels
    // mixed before the filter with the same gains and delays (x_c' = high x_c(-hs) + sub x mean(-ls)).
    const int T = mergedTotalH, d = std::min (shape.highDelay, shape.lowDelay);
    const int hs = shape.highDelay - d, ls = shape.lowDelay - d;
    const int shifts = std::max (hs, ls);
    const int L = 2 * T + 1 + (shape.mean ? 0 : shifts);
    if (L > (int) routeTaps.size() || d + L + shifts + 3 * vostrel::PartitionedFir::longestPartition >= rings.ringSize)
        return false;
    const float* highHalf = mergedHalves[0].data();
    const float* lowHalf = mergedHalves[mergedPartitioned - 1].data();
    std::fill_n (routeTaps.begin(), L, 0.0f);
    for (int n = 0; n <= 2 * T; ++n)
    {
        const int k = std::abs (n - T);
        if (shape.mean)
            routeTaps[(size_t) n] = highHalf[k];
        else
        {
            routeTaps[(size_t) (n + hs)] += shape.high * highHalf[k];
            routeTaps[(size_t) (n + ls)] += shape.sub * lowHalf[k];
        }
    }
    int first = 0, end = L;
    vostrel::FirCascade::trimmedEnds (routeTaps.data(), L, first, end);
    const float* taps = routeTaps.data() + first;
    PairedFir::InputMix mix;
    if (shape.mean)
        mix = {true, shape.high, shape.sub, hs, ls};
    routedPairs.setInputMix (mix);
    // The filter reads gateRing d + first behind the newest sample: that much of its input is known
    // ahead of each output.
    if (d + first + (end - first) + shifts + 3 * vostrel::PairedFir::longestPartition >= rings.ringSize
        || ! routedPairs.setTaps (taps, end - first, d + first))
        return false;
    if (! routed())
    {
        routeWrites = 0;
        routeFrom = rings.writeCount + 1;
        routeUntil = rings.writeCount;
    }
    state = Mode::routed;
    mergedRoute = shape;
    routeDelay = d + first;
    markFirSpectraStale();
    return true;
}

void MergedChain::unrouteMerge (bool everyPosition) noexcept
{
    state = Mode::merged;
    markFirSpectraStale(); // the split's filter did not follow the rings meanwhile

    // The split's rings at what the read-out reads next (and the last routed read-out), from
    // gateRing through the merged high and low filters.
    const int S0 = mergedShape.size, S1 = rings.ringSize, w = rings.writeIndex, T = mergedTotalH;
    const long long written = std::min<long long> (routeWrites, S0);
    if (written <= 0 || S0 < 1 || S0 > rings[inputRing].length() || S1 < 1 || w < 0 || w >= S0 || T < 1 || 2 * T >= S0)
        return;
    int need = S1 - 1;
    if (! everyPosition)
    {
        const int reads = linear.baseDelay + std::max (cfg.lowAdvance, 0) + std::max (cfg.quarterPeriod, 0) + 2;
        need = std::min (S1 - 1, std::max (reads, mergedRoute.lowDelay + 1));
        // A read-out ahead of the write position (an advance beyond the delay) reads what was written
        // a ring length ago: every position.
        if (cfg.highAdvance > linear.baseDelay || -cfg.lowAdvance > linear.baseDelay)
            need = S1 - 1;
    }
    const int channels = std::min (mergedChannels, rings.channels());
    const float* highHalf = mergedHalves[0].data();
    const float* lowHalf = mergedHalves[mergedPartitioned - 1].data();
    const auto restore = [&] (int pos)
    {
        int d = w - pos;
        if (d < 0)
            d += S0;
        if (d >= written)
            return;
        if (d + 2 * T < S0)
        {
            const int m = pos - T < 0 ? pos - T + S0 : pos - T;
            for (int c = 0; c < channels; ++c)
            {
                const float* gate = rings[gateRing].channel (c);
                rings[crossHighRing] (c, pos) = vostrel::firConvolve (gate, highHalf, T, m, S0);
                rings[crossLowRing] (c, pos) = vostrel::firConvolve (gate, lowHalf, T, m, S0);
            }
            return;
        }
        // A position nearly a ring length back (which a read-out ahead of the write position reads):
        // the oldest gate samples of its window were overwritten since, and come from the shadow.
        const int span = 2 * T + 1;
        if (d + 2 * T - S0 >= shadowLength || span > (int) skippedScratch[0].size())
            return;
        float* x = skippedScratch[0].data();
        for (int c = 0; c < channels; ++c)
        {
            const float* gate = rings[gateRing].channel (c);
            const float* shadow = gateShadow.data() + (size_t) c * shadowLength;
            for (int i = 0; i < span; ++i)
            {
                const int e = d + 2 * T - i; // distance behind the newest sample, oldest first
                x[i] = e < S0 ? gate[w - e < 0 ? w - e + S0 : w - e]
                              : shadow[(rings.writeCount - e + S0) % shadowLength];
            }
            rings[crossHighRing] (c, pos) = vostrel::firConvolve (x, highHalf, T, T, span);
            rings[crossLowRing] (c, pos) = vostrel::firConvolve (x, lowHalf, T, T, span);
        }
    };
    const int nextWrite = w >= S1 - 1 ? 0 : w + 1;
    for (int e = 1; e <= need; ++e)
    {
        const int pos = nextWrite - e < 0 ? nextWrite - e + S1 : nextWrite - e;
        if (pos < S0)
            restore (pos);
    }
    // The low part the last routed sample read out.
    const int lastLow = wrapOnce (w - mergedRoute.lowDelay, S0);
    restore (lastLow);
    for (int c = 0; c < channels; ++c)
        loNow[c] = rings[crossLowRing] (c, lastLow);
}


void MergedChain::runMerged (int c, int first, int length, long long gridTime, float* scratch) noexcept
{
    const int size = rings.ringSize;
    const float* in = rings[gateRing].channel (c);
    const long long t = gridTime;
    float* high = rings[crossHighRing].channel (c);
    float* low = rings[crossLowRing].channel (c);
    if (first + length <= size)
    {
        // The run does not wrap: the filter writes the rings themselves.
        float* const parts[2] = {high + first, low + first};
        mergedConvolver.process (c, in, size, wrapOnce (first - mergedDelay, size), t, length, parts);
        if (mergedPartitioned == 1) // without the split both parts are the same
            std::copy_n (high + first, length, low + first);
        return;
    }
    float* const outputs[2] = {scratch, mergedScratch.data()};
    mergedConvolver.process (c, in, size, wrapOnce (first - mergedDelay, size), t, length, outputs);
    const float* lowPart = outputs[mergedPartitioned - 1];
    int w = first;
    for (int i = 0; i < length;)
    {
        const int n = std::min (length - i, size - w);
        std::copy_n (scratch + i, n, high + w);
        std::copy_n (lowPart + i, n, low + w);
        i += n;
        w = w + n == size ? 0 : w + n;
    }
}

} // namespace vostrel
