#pragma once

#include <algorithm>
#include <cmath>

namespace selkra
{
/** The one angle law that both the printed scale and the needle follow.

    The meter is linear in amplitude: an amplitude x relative to the 0 VU level sits at
    deflectionFraction (x) of the full 90 degree swing, so 0 VU lands at +11.79 degrees and the
    swing ends at +4 VU.
*/
namespace vuScale
{
/** 10^(-4/20): the share of the swing at which the 0 VU amplitude sits, so the end stop is +4 VU. */
constexpr double fullScaleRatio = 1.227653 / 1.945699;

constexpr double startDegrees = -45.0;
constexpr double spanDegrees = 90.0;

/** Amplitude of the 0 VU level for a reference in dBFS. */
inline double referenceAmplitude (double referenceDb)
{
    return std::pow (10.0, referenceDb / 20.0);
}

/** Share of the swing, 0 to 1, for an amplitude relative to the 0 VU level. The sign of the
    amplitude is ignored and a NaN shows no deflection. */
inline double deflectionFraction (double relativeAmplitude)
{
    // Tested before the clamp: std::min (1.0, NaN) is 1.0, which would pin the needle.
    if (std::isnan (relativeAmplitude))
        return 0.0;
    return std::min (1.0, std::abs (relativeAmplitude) * fullScaleRatio);
}

/** Angle in degrees, clockwise from straight up, for an amplitude relative to the 0 VU level. */
inline double angleDegrees (double relativeAmplitude)
{
    return startDegrees + spanDegrees * deflectionFraction (relativeAmplitude);
}
} // namespace vuScale
} // namespace selkra
