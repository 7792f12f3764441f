#pragma once

// Reference taps worked out directly from the design formulas, per tap with the library's sin and
// exp in long double (apart from the constants that the design fixes in single precision), for
// comparison with the designed taps.

#include <cmath>
#include <vector>

namespace firref
{
enum class Type
{
    lowPass,
    highPass,
    bell
};

enum class Taper
{
    crossover,
    band,
    lowpass
};

enum class Norm
{
    sum,        // divide by |sum|
    sumMinusOne // unit centre, the rest divided by |sum - 1|
};

inline std::vector<double> taps (Type type, Taper taper, Norm norm, int N, int H, double flo = 0, double fhi = 0,
                                 int sampleRate = 48000)
{
    const long double pi = 3.141592653589793238462643383279502884L;
    const float E = std::exp (-1.0f / (8.685889f / 0.5f));
    long double D;
    if (taper == Taper::crossover)
        D = (N + 2) * 0.5L * 8.68588963806504L / 0.5L;
    else if (taper == Taper::band)
        D = (float) (N + 2) * 0.5f * 8.685889f / 0.5f;
    else
        D = (float) N * 0.5f * 8.685889f / 0.5f;
    const auto W = [&] (int n) { return (std::exp (-(long double) n / D) - E) / (1.0L - E); };

    const long double fc = 1.0L / (N + 1);
    const long double wlo = 2 * pi * flo / sampleRate, whi = 2 * pi * fhi / sampleRate;
    std::vector<double> h ((size_t) H + 1);
    for (int n = 0; n <= H; ++n)
    {
        long double v;
        if (type == Type::bell)
            v = n == 0 ? (whi - wlo) / pi : (std::sin (whi * n) - std::sin (wlo * n)) / (pi * n) * W (n);
        else
            v = n == 0 ? 2 * fc : std::sin (2 * pi * fc * n) / (pi * n) * W (n);
        if (type == Type::highPass)
            v = n == 0 ? 1 - v : -v;
        h[(size_t) n] = (double) v;
    }
    long double sum = 0;
    for (double v : h)
        sum += v;
    if (norm == Norm::sum)
    {
        for (double& v : h)
            v = (double) (v / std::abs (sum));
    }
    else
    {
        const long double s = std::abs (sum - 1);
        h[0] = (double) ((h[0] - 1) / s + 1);
        for (size_t n = 1; n < h.size(); ++n)
            h[n] = (double) (h[n] / s);
    }
    return h;
}
} // namespace firref
