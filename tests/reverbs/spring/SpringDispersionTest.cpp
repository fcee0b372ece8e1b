#include "reverbs/spring/SpringDispersion.h"
#include "dsp/SimdPath.h"

#include <gtest/gtest.h>
#include <cmath>
#include <complex>
#include <cstring>
#include <thread>
#include <vector>

using namespace nimbrel::torsion;

namespace
{
constexpr double kPi = 3.141592653589793;

// Group delay (samples) at w of a finite impulse response h: Re(sum n h[n] e^-jwn / H).
double groupDelay (const std::vector<float>& h, double w)
{
    std::complex<double> H, nH;
    for (size_t n = 0; n < h.size(); ++n)
    {
        const std::complex<double> e = std::polar (1.0, -w * (double) n);
        H += (double) h[n] * e;
        nH += (double) n * h[n] * e;
    }
    return (nH / H).real();
}

std::vector<float> bankImpulse (AllpassBank& bank, size_t length)
{
    std::vector<float> h (length);
    for (size_t n = 0; n < length; ++n)
    {
        float lanes[8] { n == 0 ? 1.0f : 0.0f, 0, 0, 0, 0, 0, 0, 0 };
        bank.process (lanes);
        h[n] = lanes[0];
    }
    return h;
}
// A real design of up to 128 sections (a strong chirp); returns its count.
int realChain (std::vector<float>& a1, std::vector<float>& a2)
{
    DispersionTarget target;
    target.build (0.8);
    a1.assign (128, 0.0f);
    a2.assign (128, 0.0f);
    double dc = 0.0;
    return designDispersion (target, 900.0, 5.0, 1.7, 128, a1.data(), a2.data(), dc, 0.5);
}
} // namespace

TEST (SpringDispersion, HelixCurveStartsFlatAndRisesSteeply)
{
    const HelixCurve& h = helix();
    EXPECT_NEAR (h.delay[0], 0.0, 1e-9);
    EXPECT_DOUBLE_EQ (h.phase[0], 0.0);
    for (int i = 1; i <= HelixCurve::kSteps; ++i)
        ASSERT_GT (h.delay[i], h.delay[i - 1]) << i;
    EXPECT_GT (h.delay[HelixCurve::kSteps], 10.0 * h.delay[HelixCurve::kSteps / 2]);
    const double step = 0.95 / 4096.0;
    EXPECT_NEAR (h.phase[1], (h.delay[0] + h.delay[1]) / 2.0 * step, 1e-15);
    // The slope at the half-way point of the normalised axis, from f(e) = e(1 - e^2)/sqrt(1 + e^2).
    EXPECT_LT (h.delay[2048], 1.0);
}

// Every entry is the excess delay 1/f'(e) - 1 at the e where f(e) = v, f(e) = e(1 - e^2)/sqrt(1 + e^2)
// and v runs linearly up to 0.95 of f's peak. Solved here by Newton's method, at the ends and
// around the edges of the groups of eight that the table is built in.
TEST (SpringDispersion, HelixEntriesSolveTheCurveEachAtItsOwnPoint)
{
    auto f = [] (long double e) { return e * (1 - e * e) / std::sqrt (1 + e * e); };
    auto slope = [] (long double e)
    {
        const long double d = e * e;
        return (1 - 3 * d - 2 * d * d) / std::pow (1 + d, 1.5L);
    };
    const long double ePeak = std::sqrt ((std::sqrt (17.0L) - 3) / 4), fPeak = f (ePeak);
    const HelixCurve& h = helix();
    for (int i : { 1, 2, 7, 8, 9, 15, 16, 17, 1000, 2048, 3001, 4088, 4095, 4096 })
    {
        const long double v = (long double) i / HelixCurve::kSteps * HelixCurve::kTop * fPeak;
        long double e = v;
        for (int k = 0; k < 60; ++k)
            e -= (f (e) - v) / slope (e);
        const double expected = (double) (1 / slope (e) - 1);
        EXPECT_NEAR (h.delay[i], expected, 1e-9 * std::max (1.0, expected)) << i;
    }
}

TEST (SpringDispersion, HelixIsBuiltOnceAcrossThreads)
{
    const HelixCurve* a = nullptr;
    const HelixCurve* b = nullptr;
    std::thread t1 ([&a] { a = &helix(); });
    std::thread t2 ([&b] { b = &helix(); });
    t1.join();
    t2.join();
    EXPECT_EQ (a, b);
}

TEST (SpringDispersion, TargetTopIsClampedAndTapered)
{
    DispersionTarget high, top, low, bottom;
    high.build (1.2);
    top.build (0.95);
    low.build (0.01);
    bottom.build (0.05);
    EXPECT_EQ (high.top, 0.95);
    EXPECT_EQ (low.top, 0.05);
    for (int j = 0; j <= DispersionTarget::kSteps; j += 64)
    {
        EXPECT_EQ (high.delay[j], top.delay[j]);
        EXPECT_EQ (low.delay[j], bottom.delay[j]);
    }
    EXPECT_NEAR (top.delay[DispersionTarget::kSteps], 0.0, 1e-12);
    // Below the taper (0.8 of the top) the target is the helix curve itself.
    EXPECT_NEAR (top.delay[1024], helix().delay[2048], 1e-6);
}

TEST (SpringDispersion, DegenerateInputsGiveAnEmptyChain)
{
    DispersionTarget t;
    t.build (0.86);
    std::vector<float> a1 (128), a2 (128);
    double dc = 99.0;
    const double omega = 2.0 * kPi * 6602.0 / 24000.0;
    EXPECT_EQ (designDispersion (t, 450.0, 0.0, omega, 128, a1.data(), a2.data(), dc, 0.125), 0);
    EXPECT_EQ (dc, 0.0);
    EXPECT_EQ (designDispersion (t, 450.0, -2.0, omega, 128, a1.data(), a2.data(), dc, 0.125), 0);
    EXPECT_EQ (designDispersion (t, 0.0, 1.0, omega, 128, a1.data(), a2.data(), dc, 0.125), 0);
    EXPECT_EQ (designDispersion (t, 450.0, 1.0, 0.0, 128, a1.data(), a2.data(), dc, 0.125), 0);

    AllpassBank bank;
    bank.prepare();
    float x[8] { 0.5f, -0.25f, 1, 2, 3, 4, 5, 6 };
    bank.process (x);
    EXPECT_EQ (x[0], 0.5f);
    EXPECT_EQ (x[7], 6.0f);
}

TEST (SpringDispersion, SectionCountIsCappedAndSectionsAreStable)
{
    DispersionTarget t;
    t.build (0.86);
    std::vector<float> a1 (128), a2 (128);
    double dc = 0.0;
    const double omega = 2.0 * kPi * 6602.0 / 24000.0;
    const int n = designDispersion (t, 1.0e5, 5.0, omega, 128, a1.data(), a2.data(), dc, 0.5);
    EXPECT_EQ (n, 128);
    for (int k = 0; k < n; ++k)
    {
        EXPECT_LT (a2[(size_t) k], 1.0f);
        EXPECT_GT (a2[(size_t) k], 0.0f);
        EXPECT_LT (std::abs (a1[(size_t) k]), 1.0f + a2[(size_t) k]);
    }
    EXPECT_GT (dc, 0.0);
}

TEST (SpringDispersion, OffsetsInterleaveThePhasePoints)
{
    // Sections sit at phase points (k + offset) 2 pi / X: four offsets a quarter step apart
    // interleave, so the k-th pole angle grows with the offset and stays below the next k.
    DispersionTarget t;
    t.build (0.86);
    const double omega = 2.0 * kPi * 6602.0 / 24000.0;
    const double offsets[4] { 0.125, 0.375, 0.625, 0.875 };
    std::vector<float> a1[4], a2[4];
    int counts[4];
    for (int i = 0; i < 4; ++i)
    {
        a1[i].assign (128, 0.0f);
        a2[i].assign (128, 0.0f);
        double dc = 0.0;
        counts[i] = designDispersion (t, 450.0, 1.0, omega, 128, a1[i].data(), a2[i].data(), dc, offsets[i]);
        EXPECT_GT (counts[i], 8);
    }
    auto angle = [] (float c1, float c2) { return std::acos (-c1 / (2.0 * std::sqrt ((double) c2))); };
    for (int k = 0; k + 1 < counts[3]; ++k)
    {
        double previous = -1.0;
        for (int i = 0; i < 4; ++i)
        {
            const double a = angle (a1[i][(size_t) k], a2[i][(size_t) k]);
            EXPECT_GT (a, previous) << "k " << k << " offset " << offsets[i];
            previous = a;
        }
        EXPECT_LT (previous, angle (a1[0][(size_t) k + 1], a2[0][(size_t) k + 1]));
    }
    // Each design alone covers the whole band: within one phase step of each other in size.
    for (int i = 1; i < 4; ++i)
        EXPECT_LE (std::abs (counts[i] - counts[0]), 1);
}

TEST (SpringDispersion, ChainDelaysHighFrequenciesMoreThanLowOnes)
{
    // A spring's chirp: measured group delay of the designed chain grows with frequency over the band.
    const double rate = 24000.0;
    const double omega = 2.0 * kPi * 6602.0 / rate;
    DispersionTarget t;
    t.build (std::min ({ 0.96 * kPi / omega, 0.93 * 6000.0 / 6602.0, 0.86 }));
    std::vector<float> a1 (128), a2 (128);
    double dc = 0.0;
    AllpassBank bank;
    bank.prepare();
    const int n = designDispersion (t, 0.01875 * rate, 1.0, omega, 128, a1.data(), a2.data(), dc, 0.5);
    bank.setCoefficients (a1.data(), a2.data(), n);
    const auto h = bankImpulse (bank, 1 << 15);

    const double freqs[] { 300.0, 1000.0, 2000.0, 3000.0, 4000.0 };
    double previous = 0.0;
    for (double f : freqs)
    {
        const double d = groupDelay (h, 2.0 * kPi * f / rate);
        EXPECT_GT (d, previous + 1.0) << f << " Hz";
        previous = d;
    }
    EXPECT_NEAR (groupDelay (h, 1e-4), dc, 0.05 * dc + 0.5);
    // Allpass: flat magnitude.
    std::complex<double> H;
    for (size_t k = 0; k < h.size(); ++k)
        H += (double) h[k] * std::polar (1.0, -2.0 * kPi * 2500.0 / rate * (double) k);
    EXPECT_NEAR (std::abs (H), 1.0, 1e-3);
}

TEST (SpringDispersion, ChebyshevLowpassHasUnitRippleGainAndClampsItsCutoff)
{
    Cheby1<5> a, b;
    a.lowpass (30000.0, 48000.0);
    b.lowpass (0.45 * 48000.0, 48000.0);
    for (int k = 0; k < 5; ++k)
    {
        EXPECT_EQ (a.sections[k].b0, b.sections[k].b0);
        EXPECT_EQ (a.sections[k].a1, b.sections[k].a1);
        const auto& s = a.sections[k];
        EXPECT_NEAR ((s.b0 + s.b1 + s.b2) / (1.0 + s.a1 + s.a2), 1.0, 1e-9);
    }
    EXPECT_DOUBLE_EQ (a.gain, 1.1220184543019636);

    Cheby1<4> lp;
    lp.lowpass (9600.0, 48000.0);
    auto levelAt = [&lp] (double f) {
        lp.reset();
        double peak = 0.0;
        for (int i = 0; i < 48000; ++i)
        {
            const double y = lp.process (std::sin (2.0 * kPi * f * i / 48000.0));
            if (i > 24000)
                peak = std::max (peak, std::abs (y));
        }
        return 20.0 * std::log10 (peak);
    };
    // Every section has unit gain at DC, so the filter's DC gain is its output gain, +1 dB.
    EXPECT_NEAR (levelAt (1.0), 20.0 * std::log10 (a.gain), 0.05);
    EXPECT_GT (levelAt (5000.0), -0.1);
    EXPECT_LT (levelAt (14000.0), -40.0);
}

TEST (SpringDispersion, TwoLaneRunsGiveTheFiguresOfSampleBySampleProcessing)
{
    // A real design of up to 128 sections, cut to counts around the eight-section groups, run
    // over spans shorter and longer than a group's skew, from a state left by earlier samples;
    // alone, and together with a second bank of another count (more groups, fewer, or as many).
    std::vector<float> a1, a2;
    const int designed = realChain (a1, a2);
    ASSERT_GE (designed, 64);
    a1.resize (131);   // the second bank's design starts three sections in
    a2.resize (131);
    for (int count : { 0, 1, 7, 8, 9, 19, designed })
        for (int n : { 0, 1, 3, 8, 37, 256 })
        {
            const int otherCount = (count * 5 + 3) % (designed + 1);
            AllpassBank stepped, run, otherStepped, together, other;
            for (AllpassBank* b : { &stepped, &run, &together })
            {
                b->prepare();
                b->setCoefficients (a1.data(), a2.data(), count);
            }
            for (AllpassBank* b : { &otherStepped, &other })
            {
                b->prepare();
                b->setCoefficients (a1.data() + 3, a2.data() + 3, otherCount);
            }
            std::vector<float> l (300), r (300);
            uint32_t seed = 99;
            for (size_t i = 0; i < l.size(); ++i)
            {
                seed = seed * 1664525u + 1013904223u;
                l[i] = (float) (int32_t) seed * 1e-10f;
                r[i] = i % 17 == 0 ? 0.5f : 0.0f;
            }
            auto steps = [] (AllpassBank& bank, float* x, float* y, int from, int to) {
                for (int i = from; i < to; ++i)
                {
                    float lanes[8] { x[i], y[i], 0, 0, 0, 0, 0, 0 };
                    bank.process (lanes);
                    x[i] = lanes[0];
                    y[i] = lanes[1];
                }
            };
            std::vector<float> sl = l, sr = r, rl = l, rr = r, tl = l, tr = r;
            std::vector<float> ol (r.rbegin(), r.rend()), orr (l.rbegin(), l.rend()), osl = ol, osr = orr;
            steps (stepped, sl.data(), sr.data(), 0, 20 + n);
            steps (otherStepped, osl.data(), osr.data(), 0, 20 + n);
            run.runTwoLanes (rl.data(), rr.data(), 0, 1, 20);
            run.runTwoLanes (rl.data() + 20, rr.data() + 20, 0, 1, n);
            AllpassBank::runTwoLanesTogether (together, tl.data(), tr.data(), other, ol.data(), orr.data(), 20);
            AllpassBank::runTwoLanesTogether (together, tl.data() + 20, tr.data() + 20, other, ol.data() + 20, orr.data() + 20, n);
            const std::vector<float>* pairs[][2] { { &sl, &rl }, { &sr, &rr }, { &sl, &tl }, { &sr, &tr }, { &osl, &ol }, { &osr, &orr } };
            for (const auto& pair : pairs)
                for (int i = 0; i < 20 + n; ++i)
                    ASSERT_EQ (std::memcmp (&(*pair[0])[(size_t) i], &(*pair[1])[(size_t) i], 4), 0)
                        << count << " and " << otherCount << " sections, " << n << " samples, at " << i;
            EXPECT_EQ (stepped.state, run.state) << count << " sections, " << n << " samples";
            EXPECT_EQ (stepped.state, together.state) << count << " sections, " << n << " samples";
            EXPECT_EQ (otherStepped.state, other.state) << otherCount << " sections, " << n << " samples";
        }
}

TEST (SpringDispersion, FourBanksInPairsGiveTheFiguresOfFourSideBySide)
{
    // A line's four banks run two to a register where the processor has AVX-512: every lane
    // and every history must match the eight-lane steps, whatever the banks' section counts.
    if (! AllpassBank::fourInPairs())
        GTEST_SKIP() << "the AVX-512 path does not run here (processFour is the eight-lane steps themselves): "
                     << nimbrel::simd::describe();
    std::vector<float> a1, a2;
    ASSERT_GE (realChain (a1, a2), 28);
    const int countSets[][4] { { 9, 9, 9, 8 }, { 9, 9, 9, 9 }, { 0, 3, 5, 12 }, { 1, 0, 0, 2 }, { 24, 7, 0, 19 }, { 0, 0, 0, 0 } };
    for (const auto& counts : countSets)
    {
        AllpassBank paired[4], sideBySide[4];
        for (int b = 0; b < 4; ++b)
            for (AllpassBank* bank : { &paired[b], &sideBySide[b] })
            {
                bank->prepare();
                bank->setCoefficients (a1.data() + b, a2.data() + b, counts[b]);
            }
        AllpassBank* const pairedList[4] { &paired[0], &paired[1], &paired[2], &paired[3] };
        AllpassBank* const sideList[4] { &sideBySide[0], &sideBySide[1], &sideBySide[2], &sideBySide[3] };
        uint32_t seed = 5;
        for (int step = 0; step < 400; ++step)
        {
            alignas (32) float p[4][8], s[4][8];
            for (int b = 0; b < 4; ++b)
                for (int lane = 0; lane < 8; ++lane)
                {
                    seed = seed * 1664525u + 1013904223u;
                    p[b][lane] = s[b][lane] = step < 200 ? (float) (int32_t) seed * 1e-9f : 0.0f;
                }
            float* const pl[4] { p[0], p[1], p[2], p[3] };
            float* const sl[4] { s[0], s[1], s[2], s[3] };
            AllpassBank::processFour (pairedList, pl);
            AllpassBank::processSideBySide (sideList, sl, 4, nullptr);
            ASSERT_EQ (std::memcmp (p, s, sizeof p), 0) << counts[0] << " " << counts[1] << " " << counts[2] << " " << counts[3]
                                                       << " sections, step " << step;
        }
        for (int b = 0; b < 4; ++b)
            EXPECT_EQ (paired[b].state, sideBySide[b].state) << "bank " << b;
    }
}
