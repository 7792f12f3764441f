#pragma once

#include "ChannelRing.h"

/** Everything the recombination of the crossover bands needs for one sample. */
struct RoutingContext
{
    const ChannelRing& crossHigh;
    const ChannelRing& crossLow;
    float* hiNow;       // 16 slots, read and rewritten
    const float* loNow; // 16 slots
    int hiRead = 0;
    int loRead = 0;
    int ringSize = 1;
    float highGain = 0.5f;
    float subGain = 0.5f; // already negated when the sub is inverted
    int signalChannels = 1;
    int activeChannels = 1;
    bool fill = false;
    bool inputLfe = false;
    bool outputLfe = false;
    int quarterPeriod = 0;
    bool crossoverOn = false;
};

/** Recombines high and sub parts and routes them to the output channels, rewriting hiNow for the
    channels served. Channels it does not write keep their last value. */
void routeChannels (const RoutingContext& ctx) noexcept;
