#include "FirCascade.h"

#include <algorithm>
#include <cmath>

namespace vostrel
{
namespace
{
/** Full kernel (2H + 1 taps, centre at H) of a stage's output as the stage computes it: the mix
    blends the filtered sample with the centre sample, a band adds its gain times that to the
    centre sample. */
int stageKernel (const FirStageShape& s, double* k) noexcept
{
    const int H = s.H;
    const double r = s.root;
    for (int n = 0; n <= 2 * H; ++n)
        k[n] = r * (double) s.h[n < H ? H - n : n - H];
    k[H] += 1.0 - r;
    if (s.kind == FirStageShape::Kind::band)
    {
        const double g = s.gain;
        for (int n = 0; n <= 2 * H; ++n)
            k[n] *= g;
        k[H] += 1.0;
    }
    return 2 * H + 1;
}

/** out = a * b (full linear convolution), out holding la + lb - 1 values. */
void convolve (const double* a, int la, const double* b, int lb, double* out) noexcept
{
    std::fill (out, out + la + lb - 1, 0.0);
    for (int n = 0; n < la; ++n)
    {
        const double an = a[n];
        double* o = out + n;
        for (int m = 0; m < lb; ++m)
            o[m] += an * b[m];
    }
}
} // namespace

void FirCascade::prepare (int longestTotalH)
{
    room = std::max (longestTotalH, 0);
    const size_t length = (size_t) (2 * room + 1);
    prefix.assign (length, 0.0);
    next.assign (length, 0.0);
    kernel.assign (length, 0.0);
}

double FirCascade::mergeCost (const FirStageShape* stages, int count) noexcept
{
    double cost = 0.0, length = 1.0;
    for (int i = 0; i < count; ++i)
        if (stages[i].H > 0)
        {
            cost += length * (2.0 * stages[i].H + 1.0);
            length += 2.0 * stages[i].H;
        }
    return cost;
}

int FirCascade::merge (const FirStageShape* stages, int count, float* highHalf, float* lowHalf) noexcept
{
    long long total = 0;
    for (int i = 0; i < count; ++i)
        total += std::max (stages[i].H, 0);
    if (count < 1 || total > room)
        return -1;

    // Everything before the split.
    int length = 1;
    prefix[0] = 1.0;
    for (int i = 0; i + 1 < count; ++i)
    {
        if (stages[i].H <= 0)
            continue;
        const int lk = stageKernel (stages[i], kernel.data());
        convolve (prefix.data(), length, kernel.data(), lk, next.data());
        length += lk - 1;
        prefix.swap (next);
    }

    // The split: high = prefix * k, low = prefix delayed by the split's H, minus high.
    const FirStageShape& split = stages[count - 1];
    const int T = (int) total;
    if (split.H <= 0)
    {
        for (int j = 0; j <= T; ++j)
            highHalf[j] = lowHalf[j] = (float) prefix[(size_t) (T + j)];
        return T;
    }
    const int lk = stageKernel (split, kernel.data());
    convolve (prefix.data(), length, kernel.data(), lk, next.data());
    const int prefixCentre = (length - 1) / 2;
    for (int j = 0; j <= T; ++j)
    {
        const double high = next[(size_t) (T + j)];
        // prefix delayed by H: its centre moves from prefixCentre to T.
        const int n = prefixCentre + j;
        const double delayed = n < length ? prefix[(size_t) n] : 0.0;
        highHalf[j] = (float) high;
        lowHalf[j] = (float) (delayed - high);
    }
    return T;
}
int FirCascade::trimmedHalfLength (const float* const* halves, int count, int T) noexcept
{
    int keep = std::min (T, 1);
    for (int f = 0; f < count; ++f)
    {
        const float* h = halves[f];
        double total = std::abs ((double) h[0]);
        for (int j = 1; j <= T; ++j)
            total += 2.0 * std::abs ((double) h[j]);
        double dropped = 0.0;
        int k = T;
        while (k > 1 && dropped + 2.0 * std::abs ((double) h[k]) <= negligibleShare * total)
            dropped += 2.0 * std::abs ((double) h[k--]);
        keep = std::max (keep, k);
    }
    return keep;
}

void FirCascade::trimmedEnds (const float* g, int L, int& first, int& end) noexcept
{
    double total = 0.0;
    for (int n = 0; n < L; ++n)
        total += std::abs ((double) g[n]);
    // Half the share for each end.
    const double budget = 0.5 * negligibleShare * total;
    first = 0;
    end = L;
    double dropped = 0.0;
    while (end - first > 1 && dropped + std::abs ((double) g[first]) <= budget)
        dropped += std::abs ((double) g[first++]);
    dropped = 0.0;
    while (end - first > 1 && dropped + std::abs ((double) g[end - 1]) <= budget)
        dropped += std::abs ((double) g[--end]);
}
} // namespace vostrel
