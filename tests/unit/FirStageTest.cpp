/*
 * Tests the plugin's FIR stages, from the single convolution kernels up to the whole processor.
 * Kernels are checked against a double-precision symmetric sum on a wrapping ring. The processor
 * tests work in four steps: build a mono or stereo instance with makeProcessor, set stage fields
 * directly, feed noise or an impulse through run in 512-sample blocks, then read the rings by
 * position with back or compare the output with taps from firref. PathScope forces one convolution
 * path and puts the automatic choice back when it goes out of scope.
 */
#include <gtest/gtest.h>

#include "FirReference.h"
#include "PluginProcessor.h"
#include "dsp/FirStage.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

using vostrel::FirConvolutionPath;

namespace
{
// Returns the linear gain minus one, the form the stage gain fields take: the checks expect a
// stage to give (1 + G) times its input, so 0 dB gives G = 0 and +6 dB gives about 0.995.
float gainFromDb (float dB)
{
    return std::pow (10.0f, dB / 20.0f) - 1.0f;
}

/** Restores the automatic convolution when a test has switched paths. */
struct PathScope
{
    // ok records whether the path was accepted; the chain comparison asserts it before trusting
    // that the forced path ran.
    explicit PathScope (FirConvolutionPath p) { ok = vostrel::setFirConvolutionPath (p); }
    // Restoring in the destructor means a failed ASSERT, which returns from the test early, still
    // leaves the automatic path in place for later tests.
    ~PathScope() { vostrel::setFirConvolutionPath (FirConvolutionPath::automatic); }
    bool ok;
};

std::unique_ptr<VostrelAudioProcessor> makeProcessor (int channels, double sampleRate)
{
    auto p = std::make_unique<VostrelAudioProcessor>();
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.inputBuses.add (juce::AudioChannelSet::disabled());
    layout.outputBuses.add (set);
    // The second input bus is added disabled; setBusesLayout must accept this layout or the test
    // fails here.
    EXPECT_TRUE (p->setBusesLayout (layout));
    p->prepareToPlay (sampleRate, 512);
    // Unity balance gains keep the expected values free of any balance factor.
    p->balanceGainLeft = 1.0f;
    p->balanceGainRight = 1.0f;
    // quarterPeriod follows CROSSOVER, so tests whose setup changes CROSSOVER compute it again
    // afterwards.
    p->quarterPeriod = VostrelAudioProcessor::computeQuarterPeriod (sampleRate, p->CROSSOVER);
    p->firDesignRequest = 2;
    return p;
}

/** Runs the signal through the processor in blocks of 512 and returns the output. */
std::vector<std::vector<float>> run (VostrelAudioProcessor& p, const std::vector<std::vector<float>>& input)
{
    const int channels = (int) input.size();
    const int length = (int) input[0].size();
    std::vector<std::vector<float>> output (input.size(), std::vector<float> ((size_t) length));
    juce::AudioBuffer<float> buffer (channels, 512);
    juce::MidiBuffer midi;
    for (int start = 0; start < length; start += 512)
    {
        // The last block is shorter when the length is not a multiple of 512; 20000 samples give
        // 39 full blocks and one of 32.
        const int n = std::min (512, length - start);
        // With avoidReallocating set, the short last block reuses the 512-sample allocation.
        buffer.setSize (channels, n, false, false, true);
        for (int c = 0; c < channels; ++c)
            std::copy_n (input[(size_t) c].data() + start, n, buffer.getWritePointer (c));
        p.processBlock (buffer, midi);
        for (int c = 0; c < channels; ++c)
            std::copy_n (buffer.getReadPointer (c), n, output[(size_t) c].data() + start);
    }
    return output;
}

std::vector<std::vector<float>> noise (int channels, int length, unsigned seed)
{
    // A fixed seed gives the same noise on every call, so paths compared in one test see identical
    // input.
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> u (-0.5f, 0.5f);
    std::vector<std::vector<float>> x ((size_t) channels, std::vector<float> ((size_t) length));
    for (auto& ch : x)
        for (auto& v : ch)
            v = u (rng);
    return x;
}

/** Position t samples before the last write. */
int back (const VostrelAudioProcessor& p, int t)
{
    // C++ % can return a negative value, so one ringSize is added back: writeIndex 3, t 5,
    // ringSize 1031 gives -2 and then 1029. Because % keeps the magnitude below ringSize, one
    // addition is enough for any t.
    const int pos = (p.strip.rings.writeIndex - t) % p.strip.rings.ringSize;
    return pos < 0 ? pos + p.strip.rings.ringSize : pos;
}

void setDesk (VostrelAudioProcessor& p)
{
    // Sets frequencies and gains for the low, low-mid, high-mid and high stages, the low-pass and
    // the crossover, so one run exercises many stages together.
    p.LOWF = 100.0f, p.LG = gainFromDb (6), p.LOWBELL = false;
    p.LOWMIDF = 400.0f, p.LOWMIDG = gainFromDb (-6), p.LOWMIDBELL = true;
    p.HIGHMIDF = 3000.0f, p.HIGHMIDG = gainFromDb (3), p.HIGHMIDBELL = true;
    p.HIGHF = 10000.0f, p.HG = gainFromDb (3), p.HIGHBELL = false;
    p.LOWPASS = 18000.0f, p.LOWPASSIN = true;
    p.CROSSOVER = 98.0f, p.BYPASS_CROSSOVER = true;
}
} // namespace

TEST (FirStage, fastConvolutionMatchesTheTapFormula)
{
    constexpr int ringSize = 1031;
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    std::vector<float> x (ringSize), h (600);
    for (auto& v : x)
        v = u (rng);
    for (auto& v : h)
        v = u (rng);

    std::vector<FirConvolutionPath> paths {FirConvolutionPath::scalar, FirConvolutionPath::portable,
                                           FirConvolutionPath::automatic};
    // AVX2 is tested only where firConvolutionFor offers a kernel for it; otherwise it returns
    // nullptr.
    if (vostrel::firConvolutionFor (FirConvolutionPath::avx2) != nullptr)
        paths.push_back (FirConvolutionPath::avx2);

    // Orders on both sides of 8 and 32, plus 515, where 2H + 1 = 1031 covers the whole ring
    // exactly.
    for (int H : {1, 2, 7, 8, 9, 31, 32, 33, 40, 100, 245, 515})
    {
        // Centres at both ends of the ring and in between, so that either side wraps or neither.
        for (int m : {0, 1, H - 1, H, H + 1, 300, ringSize - H - 2, ringSize - H - 1, ringSize - H, ringSize - 2,
                      ringSize - 1})
        {
            if (m < 0 || m >= ringSize)
                continue;
            // magnitude sums the absolute products, so the tolerance scales with the size of the
            // terms even when the result cancels to near zero.
            double exact = (double) h[0] * x[(size_t) m], magnitude = std::abs (exact);
            for (int k = 1; k <= H; ++k)
            {
                // Adding ringSize keeps the left index non-negative; this is enough because m is
                // at least 0 and k at most 515, below 1031.
                const double left = x[(size_t) ((m - k + ringSize) % ringSize)];
                const double right = x[(size_t) ((m + k) % ringSize)];
                exact += (left + right) * h[(size_t) k];
                magnitude += (std::abs (left) + std::abs (right)) * std::abs (h[(size_t) k]);
            }
            for (const auto path : paths)
            {
                const float y = vostrel::firConvolutionFor (path) (x.data(), h.data(), H, m, ringSize);
                ASSERT_NEAR (y, exact, 1.0e-6 * magnitude) << "path " << (int) path << " H " << H << " m " << m;
            }
        }
    }
}

TEST (FirStage, ringIdentities)
{
    struct Case
    {
        const char* name;
        std::function<void (VostrelAudioProcessor&)> setup;
        std::function<void (const VostrelAudioProcessor&, int t)> check;
    };
    // The checks show the chain order: the low-pass reads the gate ring, the high-mid reads the
    // high ring, the low reads the low-mid ring, and the crossover reads the low ring. Each check
    // compares a stage's output at t with its input H samples further back.
    const Case cases[] = {
        {"low-pass with Q 0 is a pure delay of H",
         [] (auto& p) { p.LOWPASSIN = true, p.LOWPASS = 2000.0f, p.LOWPASSQ = 0.0f; },
         [] (const auto& p, int t)
         {
             ASSERT_EQ (p.strip.lowpassH, 12); // 24.5 -> 24 -> L 25
             ASSERT_EQ (p.strip.rings[vostrel::lowpassRing] (0, back (p, t)), p.strip.rings[vostrel::gateRing] (0, back (p, t + p.strip.lowpassH)));
         }},
        {"band with Q 0 at +6 dB amplifies by its linear gain",
         [] (auto& p) { p.LOWF = 200.0f, p.LG = gainFromDb (6), p.LOWQ = 0.0f; },
         [] (const auto& p, int t)
         {
             // With Q 0 only the centre path remains, so the output is the input lowH back, scaled
             // by 1 + LG, about 1.995 for +6 dB.
             const float in = p.strip.rings[vostrel::lowMidEqRing] (0, back (p, t + p.strip.lowH));
             ASSERT_NEAR (p.strip.rings[vostrel::lowEqRing] (0, back (p, t)), (1.0f + p.LG) * in, 1.0e-6f);
         }},
        {"band with Q 1 adds G times the filtered sample to the centre",
         [] (auto& p) { p.HIGHMIDF = 5000.0f, p.HIGHMIDG = -0.5f, p.HIGHMIDQ = 1.0f; },
         [] (const auto& p, int t)
         {
             const auto& in = p.strip.rings[vostrel::highEqRing];
             const auto* h = p.strip.firCoefficients.highMid.data();
             // Rebuilds the symmetric filter in double from the stored half-taps around the sample
             // highMidH back. With HIGHMIDG = -0.5, the expected output is that centre sample plus
             // G times the filtered value.
             double y = h[0] * in (0, back (p, t + p.strip.highMidH));
             for (int k = 1; k <= p.strip.highMidH; ++k)
                 y += h[k] * ((double) in (0, back (p, t + p.strip.highMidH + k)) + in (0, back (p, t + p.strip.highMidH - k)));
             ASSERT_NEAR (p.strip.rings[vostrel::highMidEqRing] (0, back (p, t)), in (0, back (p, t + p.strip.highMidH)) - 0.5 * y, 1.0e-6);
         }},
        {"crossover with Q 0 sends everything to the high part",
         [] (auto& p) { p.BYPASS_CROSSOVER = true, p.QFACTOR = 0.0f; },
         [] (const auto& p, int t)
         {
             ASSERT_EQ (p.strip.rings[vostrel::crossHighRing] (0, back (p, t)), p.strip.rings[vostrel::lowEqRing] (0, back (p, t + p.strip.crossoverH)));
             ASSERT_EQ (p.strip.rings[vostrel::crossLowRing] (0, back (p, t)), 0.0f);
         }},
        {"high and low parts add up to the delayed input",
         [] (auto& p)
         {
             setDesk (p);
             p.CROSSOVER = 150.0f, p.QFACTOR = 0.37f;
         },
         [] (const auto& p, int t)
         {
             // High and low parts must be exact complements apart from float rounding in the two
             // paths.
             ASSERT_NEAR (p.strip.rings[vostrel::crossHighRing] (0, back (p, t)) + p.strip.rings[vostrel::crossLowRing] (0, back (p, t)),
                          p.strip.rings[vostrel::lowEqRing] (0, back (p, t + p.strip.crossoverH)), 2.0e-7f);
         }},
        {"all stages off copy without delay",
         [] (auto&) {},
         [] (const auto& p, int t)
         {
             // With no stage on, the strip adds no delay, so every ring holds the gate sample at
             // the same position.
             ASSERT_EQ (p.strip.baseDelay, 0);
             const int i = back (p, t);
             const float x = p.strip.rings[vostrel::gateRing] (0, i);
             for (const auto* r : {&p.strip.rings[vostrel::lowpassRing], &p.strip.rings[vostrel::highEqRing], &p.strip.rings[vostrel::highMidEqRing], &p.strip.rings[vostrel::lowMidEqRing], &p.strip.rings[vostrel::lowEqRing],
                                   &p.strip.rings[vostrel::crossHighRing], &p.strip.rings[vostrel::crossLowRing]})
                 ASSERT_EQ ((*r) (0, i), x);
         }},
    };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        auto p = makeProcessor (1, 48000.0);
        // The block path applies the stages as one filter once the settings stand still and then
        // leaves the rings between them alone; the per-sample form writes every ring.
        p->perSampleReference = true;
        k.setup (*p);
        // Recomputed because a setup may change CROSSOVER.
        p->quarterPeriod = VostrelAudioProcessor::computeQuarterPeriod (48000.0, p->CROSSOVER);
        // Long enough for the write position to wrap around the ring at least once.
        run (*p, noise (1, 2 * (p->strip.rings.ringLast + 1) + 20000, 3));
        // Only the last 2000 positions are checked, all written long after the start, so every
        // delayed read lands on data from this run.
        for (int t = 0; t < 2000; ++t)
            k.check (*p, t);
    }
}

TEST (FirStage, impulseResponsesThroughTheProcessor)
{
    using firref::Norm;
    using firref::Taper;
    using firref::Type;

    // Every response is a * (centre impulse) + b * (the symmetric taps), delayed by baseDelay.
    struct Case
    {
        const char* name;
        std::function<void (VostrelAudioProcessor&)> setup;
        std::vector<double> taps;
        double a, b;
    };
    // Gains stay double for the expected values and are cast to float for the processor fields.
    const double g6 = gainFromDb (6), gm6 = gainFromDb (-6), g3 = gainFromDb (3);
    // The low-pass and low-mid cases leave Q as the processor has it; their a and b assume 0.41.
    const double r41 = std::sqrt (0.41f), r70 = std::sqrt (0.7f);
    // With r = √Q, shelf and bell responses are a centre of 1 + G(1 − r) plus G·r times the taps;
    // Q 1 gives a = 1 and b = G. The low-pass is a mix of 1 − r dry centre and r filtered.
    const std::vector<Case> cases {
        {"low-pass 12249.86 Hz, Q 0.41", [] (auto& p) { p.LOWPASSIN = true; },
         firref::taps (Type::lowPass, Taper::lowpass, Norm::sum, 4, 2), 1 - r41, r41},
        {"LOW shelf 100 Hz +6 dB, Q 1",
         [g6] (auto& p) { p.LOWF = 100.0f, p.LG = (float) g6, p.LOWQ = 1.0f; },
         firref::taps (Type::lowPass, Taper::band, Norm::sum, 480, 240), 1, g6},
        {"LOWMID bell 400 Hz -6 dB, Q 0.41",
         [gm6] (auto& p) { p.LOWMIDF = 400.0f, p.LOWMIDG = (float) gm6; },
         firref::taps (Type::bell, Taper::band, Norm::sumMinusOne, 170, 85, 400.0f * 0.6464466f, 400.0f * 1.3535534f),
         1 + gm6 * (1 - r41), gm6 * r41},
        {"HIGH shelf 10 kHz +3 dB, Q 0.7",
         [g3] (auto& p) { p.HIGHF = 10000.0f, p.HG = (float) g3, p.HIGHQ = 0.7f; },
         firref::taps (Type::highPass, Taper::band, Norm::sumMinusOne, 4, 2), 1 + g3 * (1 - r70), g3 * r70},
    };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        auto p = makeProcessor (1, 48000.0);
        k.setup (*p);
        std::vector<std::vector<float>> x (1, std::vector<float> (2048, 0.0f));
        x[0][0] = 1.0f;
        const auto y = run (*p, x)[0];

        const int H = (int) k.taps.size() - 1;
        // Only one stage is on per case, so the strip delay equals that stage's H.
        ASSERT_EQ (p->strip.baseDelay, H);
        double peak = 0;
        for (double v : k.taps)
            peak = std::max (peak, std::abs (v) * std::abs (k.b));
        for (int n = 0; n < (int) y.size(); ++n)
        {
            // With H 2 and baseDelay 2, samples n = 2..6 give j = 0..4 and tap indices 2, 1, 0, 1,
            // 2; a is added at j = 2, n = 4.
            const int j = n - p->strip.baseDelay; // index into the full symmetric response
            double expected = 0;
            if (j >= 0 && j <= 2 * H)
                expected = k.b * k.taps[(size_t) std::abs (j - H)] + (j == H ? k.a : 0.0);
            // The tolerance is 2e-6 of the largest filtered tap, but never below 2e-6 absolute.
            ASSERT_NEAR (y[(size_t) n], expected, 2.0e-6 * std::max (1.0, peak)) << "sample " << n;
        }
    }
}

TEST (FirStage, lowShelfGainAtDcAndNyquist)
{
    auto p = makeProcessor (1, 48000.0);
    const float G = gainFromDb (6);
    p->LOWF = 100.0f, p->LG = G, p->LOWQ = 1.0f;
    std::vector<std::vector<float>> x (1, std::vector<float> (2048, 0.0f));
    x[0][0] = 1.0f;
    // 2048 samples hold the 240-sample delay plus the 481-sample response, so both sums see all of
    // it.
    const auto y = run (*p, x)[0];
    double dc = 0, nyquist = 0;
    for (size_t n = 0; n < y.size(); ++n)
    {
        dc += y[n];
        // The alternating sum gives the gain at Nyquist. Its sign depends on the parity of where
        // the response sits, so only the magnitude is compared.
        nyquist += (n % 2 == 0 ? 1.0 : -1.0) * y[n];
    }
    // The stored half-response sums to 1, so the symmetric filter passes 2 - h0 at DC and the shelf
    // gives 1 + G (2 - h0); the top of the band is left alone.
    const auto h = firref::taps (firref::Type::lowPass, firref::Taper::band, firref::Norm::sum, 480, 240);
    EXPECT_NEAR (dc, 1.0 + G * (2.0 - h[0]), 1.0e-5);
    EXPECT_NEAR (std::abs (nyquist), 1.0, 1.0e-3);
}

TEST (FirStage, fastChainMatchesTheScalarChain)
{
    std::vector<std::vector<std::vector<float>>> outputs;
    const auto input = noise (2, 20000, 11);
    std::vector<FirConvolutionPath> paths {FirConvolutionPath::scalar, FirConvolutionPath::portable,
                                           FirConvolutionPath::automatic};
    for (const auto path : paths)
    {
        // The scope lasts one iteration: each processor runs with its own forced path, and
        // automatic is back before the next one.
        PathScope scope (path);
        ASSERT_TRUE (scope.ok);
        auto p = makeProcessor (2, 48000.0);
        setDesk (*p);
        outputs.push_back (run (*p, input));
        ASSERT_LT (p->strip.rings.ringLast + 1, 20000); // the ring wrapped during the run
    }
    float peak = 0;
    for (const auto& ch : outputs[0])
        for (float v : ch)
            peak = std::max (peak, std::abs (v));
    // A peak above 0.1 proves the desk passes signal, so the 1e-5 * peak tolerance cannot be met
    // by silence alone.
    ASSERT_GT (peak, 0.1f);
    // Each path is compared with the scalar path, which is outputs[0].
    for (size_t i = 1; i < outputs.size(); ++i)
        for (size_t c = 0; c < 2; ++c)
            for (size_t n = 0; n < input[0].size(); ++n)
                ASSERT_NEAR (outputs[i][c][n], outputs[0][c][n], 1.0e-5f * peak) << i << " " << c << " " << n;
}

TEST (FirStage, lowestCornersAt192kHzStayFinite)
{
    // Pushes every corner down to its lowest and the look-ahead up, then checks the ring's limits
    // and that the output stays finite.
    auto p = makeProcessor (2, 192000.0);
    p->CROSSOVER = 20.0f, p->BYPASS_CROSSOVER = true;
    p->LOWF = 20.0f, p->LOWBELL = true, p->LG = 1.0f, p->WINDOWS = 4;
    p->LOWMIDF = 100.0f, p->LOWMIDG = -0.5f;
    p->HIGHMIDF = 1000.0f, p->HIGHMIDG = 1.0f;
    p->HIGHF = 2000.0f, p->HG = 1.0f, p->HIGHBELL = true;
    p->LOWPASS = 200.0f, p->LOWPASSIN = true;
    p->NOISEGATE = true;
    p->lookAheadSamples = 19200.0f; // 100 ms
    p->quarterPeriod = VostrelAudioProcessor::computeQuarterPeriod (192000.0, 20.0f);
    const auto y = run (*p, noise (2, 50000, 5));
    // The ring must not outgrow ChannelRing's fixed capacity.
    EXPECT_LE (p->strip.rings.ringLast, ChannelRing::capacity - 1);
    for (int H : {p->strip.lowpassH, p->strip.highH, p->strip.highMidH, p->strip.lowMidH, p->strip.lowH, p->strip.crossoverH})
        EXPECT_LT (2 * H, p->strip.rings.ringSize);
    for (const auto& ch : y)
        for (float v : ch)
            ASSERT_TRUE (std::isfinite (v));
}
