#include "dsp/ChannelRing.h"
#include "dsp/ZeroPages.h"

#include <gtest/gtest.h>

#include <vector>

using vostrel::ZeroPages;

namespace
{
std::vector<float> contents (const ZeroPages<float>& z)
{
    return std::vector<float> (z.begin(), z.end());
}
} // namespace

// Arrays from the heap and from mapped pages (64 KiB and more) behave alike: zero when made, values
// kept where sizes overlap, zero wherever they grew, and a clear leaves nothing behind, also in
// stretches the copies skip because they held only zeros.
TEST (ZeroPages, keepsValuesAcrossResizeCopyAndClear)
{
    for (std::size_t n : {std::size_t {5}, std::size_t {3000}, std::size_t {70000}})
    {
        SCOPED_TRACE (n);
        ZeroPages<float> z (n);
        EXPECT_EQ (contents (z), std::vector<float> (n, 0.0f));

        std::vector<float> expected (n, 0.0f);
        for (std::size_t i = 0; i < n; i += 997) // isolated values between long stretches of zeros
            z[i] = expected[i] = 1.0f + (float) i;
        z[n - 1] = expected[n - 1] = -2.5f;

        ZeroPages<float> copy (z);
        EXPECT_EQ (contents (copy), expected);

        z.resize (2 * n + 3);
        std::vector<float> grown = expected;
        grown.resize (2 * n + 3, 0.0f);
        EXPECT_EQ (contents (z), grown);

        z.resize (n / 2);
        EXPECT_EQ (contents (z), std::vector<float> (expected.begin(), expected.begin() + (std::ptrdiff_t) (n / 2)));

        copy.clear();
        EXPECT_EQ (contents (copy), std::vector<float> (n, 0.0f));
        copy[n / 3] = 4.0f;
        copy.assign (n, 0.0f);
        EXPECT_EQ (contents (copy), std::vector<float> (n, 0.0f));
    }
}

// A ring resized to more channels or samples keeps each channel's history at the same positions.
TEST (ZeroPages, ringResizeKeepsEachChannelsHistory)
{
    ChannelRing ring (2, 40000);
    ring (0, 7) = 1.0f;
    ring (1, 39999) = 2.0f;
    ring.resize (4, 46000);
    EXPECT_EQ (ring (0, 7), 1.0f);
    EXPECT_EQ (ring (1, 39999), 2.0f);
    EXPECT_EQ (ring (1, 7), 0.0f);
    EXPECT_EQ (ring (3, 45999), 0.0f);
    ring.clear();
    EXPECT_EQ (ring (0, 7), 0.0f);
    EXPECT_EQ (ring (1, 39999), 0.0f);
}
