// The bare-FFT floor for a stereo FIR: uniformly partitioned overlap-save with both channels as the
// real and imaginary part of one complex signal, through the plug-in's own FFTW plans, and nothing
// else (no rings, no routing, no settings). What the strip's routed filter costs over this is its
// overhead.
//   vostrel-fft-floor [--taps L] [--partition P] [--block B] [--seconds S] [--runs R]
//                     [--paired [--ahead A]]
// Defaults: 627 taps (the desk EQ's routed filter), the partition the strip picks for L when the
// input is known far enough ahead (the largest power of two below L, 32 ... 1024), host blocks of
// 512, 30 s of stereo noise at 48 kHz, 7 runs. Partitions are computed whole when their first
// output is due, reading the input up to P - 1 samples ahead, as the strip does; every output is
// the convolution of the input with no latency.
// Before timing, a short stretch is checked against the direct convolution (in double) through the
// same blocks; a mismatch stops with exit status 1. Prints the fastest run's time of the
// convolution loop alone as "processing X s" (microsecond steps, as vostrel-render prints its own),
// every run's time and a checksum of the output.
// --paired times the strip's own kernel instead, vostrel::PairedFir, fed as the strip feeds it: both
// channels written into rings block by block, A samples (default 516, the desk EQ's) ahead of the
// output, and the partition it picks for L and A. Between the two lies the kernel's own overhead;
// between it and the strip, the rest of the strip.

#include "dsp/PairedFir.h"
#include "dsp/Spectra.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
using vostrel::spectra::ComplexBuffer;
using vostrel::spectra::complexes;

/** Two channels through L real taps as one complex signal, in partitions of P samples. The input
    signals are whole arrays indexed by time, with P zeros before time 0 and P - 1 past their end. */
class BareOverlapSave
{
public:
    BareOverlapSave (const std::vector<float>& g, int partition)
        : P (partition), N (2 * partition), K ((int) ((g.size() + (size_t) partition - 1) / (size_t) partition)),
          planIndex (vostrel::spectra::log2Of (partition) - vostrel::spectra::smallestLog2),
          forward (vostrel::spectra::FftPlans::shared().complexForward[planIndex]),
          backward (vostrel::spectra::FftPlans::shared().complexBackward[planIndex]),
          time (complexes (N)), sum (complexes (N)), out (complexes (N))
    {
        // Partition k of the filter, zero-padded to 2P, with the inverse's 1 / 2P folded in.
        const float scale = 1.0f / (float) N;
        for (int k = 0; k < K; ++k)
        {
            std::memset (time.get(), 0, sizeof (fftwf_complex) * (size_t) N);
            for (int n = k * P; n < std::min ((int) g.size(), (k + 1) * P); ++n)
                time[n - k * P][0] = g[(size_t) n] * scale;
            filter.push_back (complexes (N));
            fftwf_execute_dft (forward, time.get(), filter.back().get());
            input.push_back (complexes (N));
        }
        reset();
    }

    void reset()
    {
        for (auto& x : input)
            std::memset (x.get(), 0, sizeof (fftwf_complex) * (size_t) N);
        newest = 0;
        ready = -1;
    }

    /** y[t] for t = first ... first + count - 1, from a[t - n] and b[t - n] (pointers at time 0). */
    void process (const float* a, const float* b, long long first, int count, float* ya, float* yb) noexcept
    {
        ya += first;
        yb += first;
        for (int i = 0; i < count;)
        {
            const long long t = first + i;
            const long long start = t - t % P;
            const int phase = (int) (t - start), segment = std::min (count - i, P - phase);
            if (ready != start)
            {
                partitionAt (a, b, start);
                ready = start;
            }
            const fftwf_complex* y = out.get() + P + phase;
            for (int j = 0; j < segment; ++j)
            {
                ya[i + j] = y[j][0];
                yb[i + j] = y[j][1];
            }
            i += segment;
        }
    }

    int partitions() const noexcept { return K; }
    int partition() const noexcept { return P; }

private:
    void partitionAt (const float* a, const float* b, long long start) noexcept
    {
        // The 2P inputs up to the partition's last output, a as the real part and b as the imaginary.
        const float* ra = a + start - P;
        const float* rb = b + start - P;
        for (int j = 0; j < N; ++j)
        {
            time[j][0] = ra[j];
            time[j][1] = rb[j];
        }
        newest = newest + 1 == K ? 0 : newest + 1;
        fftwf_execute_dft (forward, time.get(), input[(size_t) newest].get());
        // sum = sum over k of H_k X_(newest - k): the filter's partition k meets the input k partitions back.
        for (int k = 0, row = newest; k < K; ++k, row = row == 0 ? K - 1 : row - 1)
            multiplyAdd (&filter[(size_t) k][0][0], &input[(size_t) row][0][0], &sum[0][0], N, k == 0);
        fftwf_execute_dft (backward, sum.get(), out.get());
    }

    __attribute__ ((target_clones ("avx2", "default"))) static void multiplyAdd (const float* __restrict h,
                                                                                  const float* __restrict x,
                                                                                  float* __restrict acc, int bins,
                                                                                  bool first) noexcept
    {
        if (first)
            for (int k = 0; k < 2 * bins; k += 2)
            {
                acc[k] = h[k] * x[k] - h[k + 1] * x[k + 1];
                acc[k + 1] = h[k] * x[k + 1] + h[k + 1] * x[k];
            }
        else
            for (int k = 0; k < 2 * bins; k += 2)
            {
                acc[k] += h[k] * x[k] - h[k + 1] * x[k + 1];
                acc[k + 1] += h[k] * x[k + 1] + h[k + 1] * x[k];
            }
    }

    const int P, N, K, planIndex;
    const fftwf_plan forward, backward;
    ComplexBuffer time, sum, out;
    std::vector<ComplexBuffer> filter, input; // K spectra each; input is a ring, newest at `newest`
    int newest = 0;
    long long ready = -1; // the partition whose output `out` holds
};

/** The strip's kernel on the same signals: each block's input goes into two rings `ahead` samples
    before its output is asked for, as the strip's gate ring holds it. */
class PairedThroughRings
{
public:
    /** Rings long enough for a block, the input ahead and the two partitions read behind. */
    PairedThroughRings (const std::vector<float>& g, int aheadSamples, int block)
        : ahead (aheadSamples), ringSize (block + aheadSamples + 2 * vostrel::PairedFir::longestPartition + 1),
          ring {std::vector<float> ((size_t) ringSize), std::vector<float> ((size_t) ringSize)}
    {
        fir.allocate (1, (int) g.size());
        ok = fir.setTaps (g.data(), (int) g.size(), ahead);
        K = ok ? ((int) g.size() + partition() - 1) / partition() : 0;
    }

    bool active() const noexcept { return ok; }
    int partition() const noexcept { return fir.partitionLength(); }
    int partitions() const noexcept { return K; }

    void reset()
    {
        for (auto& r : ring)
            std::fill (r.begin(), r.end(), 0.0f);
        written = 0;
        // Nothing written yet: the input of time -1 sits at the ring's last position.
        fir.rebuild (0, ring[0].data(), ring[1].data(), ringSize, ringSize - 1, -1);
    }

    void process (const float* a, const float* b, long long first, int count, float* ya, float* yb) noexcept
    {
        // The rings take the input up to `ahead` past the block's last output.
        const long long until = first + count + ahead;
        const float* in[2] = {a, b};
        for (int c = 0; c < 2; ++c)
        {
            float* r = ring[(size_t) c].data();
            for (long long t = written; t < until;)
            {
                const int pos = (int) (t % ringSize), run = (int) std::min<long long> (until - t, ringSize - pos);
                std::memcpy (r + pos, in[c] + t, sizeof (float) * (size_t) run);
                t += run;
            }
        }
        written = until;
        fir.process (0, ring[0].data(), ring[1].data(), ringSize, (int) (first % ringSize), first, count, ya + first,
                     yb + first);
    }

private:
    vostrel::PairedFir fir;
    int ahead, ringSize, K = 0;
    std::vector<float> ring[2];
    long long written = 0;
    bool ok = false;
};

/** A channel's samples with `pad` zeros before time 0 and past the end: data() + pad is time 0. */
struct Signal
{
    Signal (long long length, int padding) : pad (padding), v ((size_t) (length + 2 * padding), 0.0f) {}
    float* at0() noexcept { return v.data() + pad; }
    int pad;
    std::vector<float> v;
};

struct Options
{
    int taps = 627, partition = 0, block = 512, runs = 7, ahead = 516;
    bool paired = false;
    double seconds = 30.0;
    static constexpr int rate = 48000;
};

bool parseInt (const char* text, int lo, int hi, int& out)
{
    char* end = nullptr;
    const long v = std::strtol (text, &end, 10);
    if (end == text || *end != '\0' || v < lo || v > hi)
        return false;
    out = (int) v;
    return true;
}

int usage (const char* problem)
{
    std::fprintf (stderr, "vostrel-fft-floor: %s\n"
                          "usage: vostrel-fft-floor [--taps L] [--partition P] [--block B] [--seconds S] [--runs R]\n"
                          "                         [--paired [--ahead A]]\n"
                          "  L 2 ... 20000 (627), P a power of two 32 ... 1024 (largest below L), B 1 ... 65536 (512),\n"
                          "  S above 0 up to 3600 (30), R 1 ... 1000 (7), A 0 ... 65536 (516)\n",
                  problem);
    return 2;
}

bool parse (int argc, char** argv, Options& o, std::string& problem)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--paired")
        {
            o.paired = true;
            continue;
        }
        if (i + 1 >= argc)
        {
            problem = a == "--help" || a == "-h" ? "help" : "missing value after " + a;
            return false;
        }
        const char* v = argv[++i];
        bool ok = true;
        if (a == "--taps")
            ok = parseInt (v, 2, 20000, o.taps);
        else if (a == "--partition")
            ok = parseInt (v, 32, 1024, o.partition) && (o.partition & (o.partition - 1)) == 0;
        else if (a == "--block")
            ok = parseInt (v, 1, 65536, o.block);
        else if (a == "--runs")
            ok = parseInt (v, 1, 1000, o.runs);
        else if (a == "--ahead")
            ok = parseInt (v, 0, 65536, o.ahead);
        else if (a == "--seconds")
        {
            char* end = nullptr;
            o.seconds = std::strtod (v, &end);
            ok = end != v && *end == '\0' && std::isfinite (o.seconds) && o.seconds > 0.0 && o.seconds <= 3600.0;
        }
        else
        {
            problem = "unknown option " + a;
            return false;
        }
        if (! ok)
        {
            problem = "bad value for " + a + ": " + v;
            return false;
        }
    }
    return true;
}

std::vector<float> windowedSinc (int L)
{
    // A low-pass at a quarter of the rate, Hann-windowed; only the length matters for the time.
    std::vector<float> g ((size_t) L);
    const double centre = 0.5 * (L - 1), pi = 3.14159265358979323846;
    for (int n = 0; n < L; ++n)
    {
        const double x = n - centre;
        const double sinc = x == 0.0 ? 0.5 : std::sin (0.5 * pi * x) / (pi * x);
        g[(size_t) n] = (float) (sinc * (0.5 - 0.5 * std::cos (2.0 * pi * (n + 0.5) / L)));
    }
    return g;
}

void noise (Signal& a, Signal& b, long long length, unsigned seed, float levelB)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> u (-0.5f, 0.5f);
    for (long long t = 0; t < length; ++t)
    {
        a.at0()[t] = u (rng);
        b.at0()[t] = levelB * u (rng);
    }
}

template <typename Engine>
void run (Engine& fir, Signal& a, Signal& b, long long length, int block, float* ya, float* yb)
{
    fir.reset();
    for (long long t = 0; t < length; t += block)
        fir.process (a.at0(), b.at0(), t, (int) std::min<long long> (block, length - t), ya, yb);
}

/** Makes the engine for taps g: the bare one in partitions of P, or the strip's kernel with the input
    `ahead` samples ahead. Null when the strip's kernel refuses the filter. */
struct Make
{
    const Options& o;
    template <typename Engine>
    std::unique_ptr<Engine> operator() (const std::vector<float>& g, int block) const;
};

template <>
std::unique_ptr<BareOverlapSave> Make::operator() (const std::vector<float>& g, int) const
{
    return std::make_unique<BareOverlapSave> (g, o.partition);
}

template <>
std::unique_ptr<PairedThroughRings> Make::operator() (const std::vector<float>& g, int block) const
{
    auto fir = std::make_unique<PairedThroughRings> (g, o.ahead, block);
    return fir->active() ? std::move (fir) : nullptr;
}

/** The engine through the given blocks against the direct sums, both channels, the second 40 dB
    below the first so that a part of one leaking into the other shows. Returns the largest error
    relative to the bound, or -1 for a non-finite output. */
template <typename Engine>
double check (const Make& make, int block)
{
    // Random taps: every one counts, the last partition's as much as the first's.
    const int L = make.o.taps, pad = 2048 + make.o.ahead;
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    std::vector<float> g ((size_t) L);
    for (float& v : g)
        v = u (rng) / std::sqrt ((float) L);
    const long long length = 5LL * 1024 + L + 37;
    Signal a (length, pad), b (length, pad);
    noise (a, b, length, 11, 0.01f);
    std::vector<float> y[2] = {std::vector<float> ((size_t) length), std::vector<float> ((size_t) length)};
    auto fir = make.operator()<Engine> (g, block);
    run (*fir, a, b, length, block, y[0].data(), y[1].data());
    double energy = 0.0;
    for (float v : g)
        energy += (double) v * v;
    // Rounding of transforms of 2P points, at the louder channel's level (peak 0.5).
    const double bound = 2.0e-6 * 0.5 * std::sqrt (energy) * std::sqrt ((double) g.size());
    double worst = 0.0;
    const Signal* in[2] = {&a, &b};
    for (int c = 0; c < 2; ++c)
        for (long long t = 0; t < length; ++t)
        {
            double exact = 0.0;
            for (long long n = 0; n < (long long) g.size() && n <= t; ++n)
                exact += (double) g[(size_t) n] * in[c]->v[(size_t) (in[c]->pad + t - n)];
            const float out = y[c][(size_t) t];
            if (! std::isfinite (out))
                return -1.0;
            worst = std::max (worst, std::abs (out - exact) / bound);
        }
    return worst;
}

template <typename Engine>
int measure (const Options& o, const std::string& what)
{
    const Make make {o};
    const std::vector<float> g = windowedSinc (o.taps);
    auto fir = make.operator()<Engine> (g, o.block);
    if (fir == nullptr)
    {
        std::fprintf (stderr, "vostrel-fft-floor: the strip's kernel takes no filter of %d taps with %d samples ahead\n",
                      o.taps, o.ahead);
        return 1;
    }

    // The same engine through the blocks timed, a sample at a time and in odd blocks.
    for (int b : {o.block, 1, 17, 3 * fir->partition() + 5})
    {
        const double e = check<Engine> (make, b);
        if (e < 0.0 || e > 1.0)
        {
            std::fprintf (stderr, "vostrel-fft-floor: the convolution in blocks of %d does not match the direct one (%s)\n",
                          b, e < 0.0 ? "non-finite output" : "error above the rounding bound");
            return 1;
        }
    }

    const long long length = (long long) std::llround (o.seconds * Options::rate);
    Signal a (length, 2048 + o.ahead), b (length, 2048 + o.ahead);
    noise (a, b, length, 1, 1.0f);
    std::vector<float> ya ((size_t) length), yb ((size_t) length);
    std::vector<double> times;
    for (int r = 0; r < o.runs; ++r)
    {
        const auto start = std::chrono::steady_clock::now();
        run (*fir, a, b, length, o.block, ya.data(), yb.data());
        times.push_back (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    }
    double checksum = 0.0;
    for (long long t = 0; t < length; ++t)
    {
        if (! std::isfinite (ya[(size_t) t]) || ! std::isfinite (yb[(size_t) t]))
        {
            std::fprintf (stderr, "vostrel-fft-floor: non-finite output at sample %lld\n", t);
            return 1;
        }
        checksum += (double) ya[(size_t) t] + 0.5 * (double) yb[(size_t) t];
    }

    const double fastest = *std::min_element (times.begin(), times.end());
    std::printf ("vostrel-fft-floor: %s, %d taps, partition %d x %d, two channels as one complex signal\n", what.c_str(),
                 o.taps, fir->partition(), fir->partitions());
    std::printf ("  %g s of stereo noise at %d Hz, block %d; checked against the direct convolution\n", o.seconds,
                 Options::rate, o.block);
    std::printf ("  runs:");
    for (double t : times)
        std::printf (" %.6f", t);
    std::printf (" s\n  checksum %.9g\n", checksum);
    std::printf ("  processing %.6f s, real-time factor %.1fx\n", fastest, fastest > 0.0 ? o.seconds / fastest : 0.0);
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    Options o;
    std::string problem;
    if (! parse (argc, argv, o, problem))
        return usage (problem.c_str());
    if (o.paired)
    {
        if (o.partition != 0)
            return usage ("--paired takes the partition the strip's kernel picks (--ahead sets it)");
        return measure<PairedThroughRings> (o, "the strip's PairedFir through rings, " + std::to_string (o.ahead)
                                                   + " samples ahead");
    }
    if (o.partition == 0)
        for (o.partition = 32; o.partition < 1024 && 2 * o.partition < o.taps;)
            o.partition *= 2;
    return measure<BareOverlapSave> (o, "bare overlap-save");
}
