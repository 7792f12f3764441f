/*
 * Rebuilds each output sample from the crossover's high and sub parts and spreads it over the
 * output channels, rewriting hiNow in place. With the crossover on, routeSplit mixes the current
 * high and low samples; otherwise routeFullBand reads the high-band ring at hiRead and loRead.
 * Stereo input can fill more channels, and an LFE output in channel 3 takes the sub, from
 * stereoFillIntoLfe or, for wider inputs, from multichannelSub.
 */
#include "Routing.h"

#include <cmath>

namespace
{
void routeFullBand (const RoutingContext& x) noexcept
{
    const auto& hi = x.crossHigh;
    float* now = x.hiNow;
    const float hG = x.highGain, sG = x.subGain;
    const int sig = x.signalChannels, act = x.activeChannels;

    if (sig == 1)
    {
        now[0] = hG * hi (0, x.hiRead) + sG * hi (0, x.loRead);
        return;
    }
    if (sig == 2)
    {
        const float mean = 0.5f * (hi (0, x.loRead) + hi (1, x.loRead));
        if (! x.fill)
        {
            for (int c = 0; c < 2; ++c)
                now[c] = hG * hi (c, x.hiRead) + sG * mean;
            return;
        }
        for (int c = 0; c < act; ++c)
            now[c] = hG * hi (c % 2, x.hiRead) + sG * mean;
        // With an odd channel count the last channel gets half the difference of the two just
        // written: act = 3 gives now[2] = 0.5 (now[0] - now[1]).
        if (act % 2 == 1)
            now[act - 1] = 0.5f * (now[0] - now[1]);
        return;
    }
    if (x.inputLfe && x.outputLfe)
    {
        for (int c = 0; c < sig; ++c)
            now[c] = (c == 3) ? sG * x.loNow[3] : hG * now[c];
        return;
    }
    if (x.inputLfe != x.outputLfe)
        return; // the read-out values pass as they are
    for (int c = 0; c < sig; ++c)
        now[c] = hG * hi (c, x.hiRead) + sG * hi (c, x.loRead);
}

void stereoFillIntoLfe (const RoutingContext& x) noexcept
{
    float* now = x.hiNow;
    const float* lo = x.loNow;
    const float hG = x.highGain, sG = x.subGain;
    const int act = x.activeChannels;
    // Read before the loop, which overwrites channels 0 and 1 first. Below five channels those get
    // the side part too: act = 4 gives now[0] = hG d, now[1] = -hG d, now[2] = hG (l + r) and
    // now[3] the sub.
    const float l = now[0], r = now[1];
    const float m = l + r;
    const float d = 0.5f * (l - r);
    const float k = act > 4 ? 2.0f : 1.0f;
    const float j = act > 6 ? 0.5f : 1.0f;

    for (int c = 0; c < act; ++c)
    {
        if (c <= 1 && act >= 5)
            now[c] = hG * now[c];
        else if (c == 2)
            now[2] = hG * m;
        else if (c == 3)
            now[3] = sG * k * (0.5f * (lo[0] - lo[1]) + lo[0] + lo[1]);
        else
            now[c] = hG * j * (c % 2 == 0 ? d : -d);
    }
}

void multichannelSub (const RoutingContext& x) noexcept
{
    const auto& hi = x.crossHigh;
    const auto& lo = x.crossLow;
    float* now = x.hiNow;
    const int sig = x.signalChannels;
    // Example: quarterPeriod 5 gives q = 4 and half = 2, so the envelope reads the low band 4
    // samples apart and the high parts come 2 samples back, midway between them. wrapLow adds
    // ringSize only once, so q must stay below it.
    const int q = x.quarterPeriod - 1;
    const int half = q / 2;
    auto wrapLow = [&] (int p) { return p < 0 ? p + x.ringSize : p; };
    const int iA = wrapLow (x.hiRead - q);
    const int iB = wrapLow (x.hiRead - half);
    const int iC = wrapLow (x.loRead - half);

    float e[ChannelRing::numChannels] = {};
    float envelopeSum = 0.0f;
    for (int c = 0; c < sig; ++c)
    {
        if (c == 3)
            continue;
        const float a = lo (c, iA), b = lo (c, x.hiRead);
        e[c] = std::sqrt (a * a + b * b);
        envelopeSum += e[c];
    }
    // Silent envelopes give nothing to spread: channel 3's high part is then not distributed.
    const float k = envelopeSum > 0.0f ? hi (3, iB) / envelopeSum : 0.0f;

    float s = 0.0f;
    for (int c = 0; c < sig; ++c)
    {
        const bool even = c % 2 == 0;
        // Envelopes 1 and 3 with hi(3) = 0.8 give k = 0.2, so those channels get 0.2 and 0.6
        // added, negated on odd channels.
        if (c != 3)
            now[c] = (e[c] * (even ? 1.0f : -1.0f) * k + hi (c, iB)) * x.highGain;
        // The sub sums the low parts of all channels, channel 3 included, subtracting the odd
        // ones.
        s = even ? s + lo (c, iC) : s - lo (c, iC);
    }
    now[3] = s * x.subGain;
}

void routeSplit (const RoutingContext& x) noexcept
{
    float* now = x.hiNow;
    const float* lo = x.loNow;
    const float hG = x.highGain, sG = x.subGain;
    const int sig = x.signalChannels, act = x.activeChannels;

    if (sig == 1)
    {
        now[0] = hG * now[0] + sG * lo[0];
        return;
    }
    if (sig == 2)
    {
        if (! x.fill)
        {
            for (int c = 0; c < 2; ++c)
                now[c] = hG * now[c] + sG * lo[c];
            return;
        }
        if (x.outputLfe)
        {
            stereoFillIntoLfe (x);
            return;
        }
        for (int c = 0; c < act; ++c)
        {
            if (c <= 1)
                now[c] = hG * now[c] + sG * lo[c];
            else if (! (act % 2 == 1 && c == act - 1))
                now[c] = now[c % 2];
        }
        return;
    }
    if (x.outputLfe)
    {
        multichannelSub (x);
        return;
    }
    for (int c = 0; c < sig; ++c)
        now[c] = hG * now[c] + sG * lo[c];
}
} // namespace

void routeChannels (const RoutingContext& ctx) noexcept
{
    if (ctx.signalChannels < 1)
        return;
    if (ctx.crossoverOn)
        routeSplit (ctx);
    else
        routeFullBand (ctx);
}
