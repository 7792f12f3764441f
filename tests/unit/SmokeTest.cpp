/*
 * Checks that the processor constructs and exposes 57 parameters.
 */
#include <gtest/gtest.h>
#include "PluginProcessor.h"

TEST (Smoke, constructs)
{
    VostrelAudioProcessor p;
    EXPECT_EQ (p.getParameters().size(), 57);
}
