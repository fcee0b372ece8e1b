/*
 * Checks the chamber's tap layouts and the loops that sum them. The early tests compare the energy
 * table with measured figures and then the taps buildEarly makes from it; the late tests build
 * layouts through late() and check level, delay limits, repeatability and scaling with size. The
 * last test reads both kinds of layout from one noise-filled ring and demands identical output
 * from the wide and narrow sums. Delays are in samples at 48 kHz throughout.
 */
#include "reverbs/chamber/ChamberLayouts.h"
#include "dsp/SimdPath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

using namespace nimbrel::chamber;

namespace
{
// A power of two, so that kRing - 1 works as an index mask. It holds about 2.7 s at 48 kHz, more
// than the 1.5 s the late delays may reach.
constexpr int32_t kRing = 131072;

double medianOf (std::vector<double> v)
{
    // The vector is taken by value, so sorting leaves the caller's order alone. It must not be
    // empty, since the even branch reads n / 2 - 1.
    std::sort (v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

struct Late
{
    FdLayout layout {};
    GroupFilters filters {};
};

std::unique_ptr<Late> late (double decay, double size, double bloom = 1.0, double ratio = 0.83, double pole = 0.0)
{
    auto l = std::make_unique<Late>();
    buildLate (l->layout, l->filters, kBuild, decay, size, bloom, ratio, pole, 48000.0, kRing);
    return l;
}

double directEnergy (const FdLayout& f)
{
    double e = 0.0;
    // The mean of the left and right energies, from the direct gains alone; the cross gains are
    // left out because the level checked against this covers only the direct taps.
    for (int j = 0; j < kFdCells; ++j)
        e += 0.5 * ((double) f.leftDirect[j] * f.leftDirect[j] + (double) f.rightDirect[j] * f.rightDirect[j]);
    return e;
}
} // namespace

TEST (ChamberLayouts, EarlyEnergyTableHasTheMeasuredCharacter)
{
    struct Group { int onset, peakStep; double peak, sum, median; };
    const Group groups[4] { { 13, 23, 0.00389, 0.0207, 2.6e-5 }, { 34, 45, 0.00224, 0.0080, 1.6e-5 },
                            { 34, 45, 0.00215, 0.0064, 2.3e-6 }, { 13, 23, 0.00420, 0.0199, 4.0e-6 } };
    for (int g = 0; g < 4; ++g)
    {
        SCOPED_TRACE (g);
        const Group& want = groups[g];
        const double* e = kErEnergy + g * kErSteps;
        const double* top = std::max_element (e, e + kErSteps);
        // The pointer difference is the step number within this group, comparable with peakStep.
        EXPECT_EQ (top - e, want.peakStep);
        EXPECT_NEAR (*top, want.peak, 1e-6);

        double sum = 0.0;
        for (int i = 0; i < kErSteps; ++i)
        {
            EXPECT_GT (e[i], 0.0) << i;
            sum += e[i];
        }
        EXPECT_NEAR (sum, want.sum, 0.005 * want.sum);

        // Before the first reflection: far below audibility, at least 65 dB under the peak.
        for (int i = 0; i < want.onset; ++i)
        {
            EXPECT_GE (e[i], 1e-19) << i;
            // These are energies, so 65 dB is a factor of 10^-6.5. For group 0 that allows 1.23e-9
            // and the fixed 1e-9 is the tighter limit; for group 2 it allows 6.8e-10 and takes
            // over.
            EXPECT_LE (e[i], std::min (1e-9, want.peak * std::pow (10.0, -6.5))) << i;
        }
        EXPECT_GT (e[want.onset], want.peak * 1e-4);

        // From the peak on, scattered over decades rather than falling smoothly.
        const std::vector<double> tail (e + want.peakStep, e + kErSteps);
        EXPECT_NEAR (medianOf (tail), want.median, 0.02 * want.median);
        int rises = 0;
        for (size_t i = 1; i < tail.size(); ++i)
            rises += tail[i] > tail[i - 1];
        // A smooth decay would have no rises at all, so more than a quarter of the steps going up
        // shows the scatter.
        EXPECT_GT (rises, (int) tail.size() / 4);
        // The peak itself is skipped, so the spread of 100 has to come from the steps after it.
        const auto [lo, hi] = std::minmax_element (tail.begin() + 1, tail.end());
        EXPECT_GT (*hi / *lo, 100.0);
    }
    // The direct sides carry most of the energy.
    double sums[4] {};
    for (int g = 0; g < 4; ++g)
        for (int i = 0; i < kErSteps; ++i)
            sums[g] += kErEnergy[g * kErSteps + i];
    EXPECT_GT (std::min (sums[0], sums[3]), 2.0 * std::max (sums[1], sums[2]));
}

TEST (ChamberLayouts, EarlyLayoutFillsEveryGroupAndScalesWithSize)
{
    auto a = std::make_unique<ErLayout>();
    auto b = std::make_unique<ErLayout>();
    auto big = std::make_unique<ErLayout>();
    buildEarly (*a, kErEnergy, 1.0, 48000.0, kRing);
    buildEarly (*b, kErEnergy, 1.0, 48000.0, kRing);
    buildEarly (*big, kErEnergy, 2.0, 48000.0, kRing);
    for (int g = 0; g < kErGroups; ++g)
    {
        SCOPED_TRACE (g);
        EXPECT_EQ (a->count[g], 256);
        // At two taps per step, 256 taps cover 128 steps and the split falls after 60 of them. The
        // delay checks below place that split at 30 ms, 0.03 x 48000 = 1440 samples.
        EXPECT_EQ (a->split[g], 120);
        double energy = 0.0, layoutEnergy = 0.0;
        for (int i = 0; i < kErSteps; ++i)
            energy += kErEnergy[g * kErSteps + i];
        for (int k = 0; k < a->count[g]; ++k)
        {
            EXPECT_EQ (a->delay[g][k], b->delay[g][k]);
            EXPECT_EQ (a->gain[g][k], b->gain[g][k]);
            EXPECT_NEAR (big->delay[g][k], 2.0 * a->delay[g][k], 1.0);
            EXPECT_LE (a->delay[g][k], (int) std::lround (0.064 * 48000.0));
            if (k < a->split[g])
                EXPECT_LE (a->delay[g][k], 1440) << k;   // within the first 30 ms
            else
                EXPECT_GE (a->delay[g][k], 1440) << k;
            layoutEnergy += (double) a->gain[g][k] * a->gain[g][k];
        }
        // Two taps of a quarter of the step's energy each: half the group's energy.
        EXPECT_NEAR (layoutEnergy, 0.5 * energy, 1e-6 * energy);
    }
}

TEST (ChamberLayouts, LateLayoutMeetsItsLevelAndStaysWithinTheRing)
{
    struct Case { double decay, size; };
    for (const auto c : { Case { 0.1, 1.0 }, Case { 0.216, 1.0 }, Case { 2.083, 1.0 }, Case { 5.0, 0.5 },
                          Case { 12.5, 2.0 }, Case { 60.0, 2.0 } })
    {
        SCOPED_TRACE (testing::Message() << "decay " << c.decay << ", size " << c.size);
        const auto l = late (c.decay, c.size);
        // Level lambda, extrapolated in the log of the decay below the first and above the last row.
        int k = 5;
        // Finds the first pair of rows whose upper decay is not below the wanted one. A decay
        // under the first row stops at pair 0, and one above the last row finds no match and keeps
        // pair 5.
        for (int r = 0; r < 5; ++r)
            if (std::log (c.decay) <= std::log (kBuild[r + 1][0]))
            {
                k = r;
                break;
            }
        // The position between the two rows in log decay: with rows at 1 s and 4 s, a decay of 2 s
        // gives 0.5. It is negative below the first row and above 1 past the last, which extends
        // the line outwards.
        const double u = std::log (c.decay / kBuild[k][0]) / std::log (kBuild[k + 1][0] / kBuild[k][0]);
        const double lambda = kBuild[k][4] + (kBuild[k + 1][4] - kBuild[k][4]) * u;
        EXPECT_NEAR (10.0 * std::log10 (directEnergy (l->layout)), lambda, 0.01);

        int32_t longest = 0;
        for (int j = 0; j < kFdCells; ++j)
        {
            longest = std::max ({ longest, l->layout.leftDelay[j], l->layout.rightDelay[j] });
            // The left delays must never step backwards from cell to cell; the right ones are only
            // checked for length.
            if (j > 0)
                EXPECT_GE (l->layout.leftDelay[j], l->layout.leftDelay[j - 1]);
        }
        EXPECT_LE (longest, (int32_t) (1.5 * 48000.0));
        EXPECT_GT (longest, (int32_t) (0.06 * 48000.0 * c.size));
    }
}

TEST (ChamberLayouts, LateLayoutIsRepeatableAndItsGroupFiltersRestartEachBuild)
{
    // Built twice in a row with the same settings: identical taps and identical group filters.
    const double pole = -0.2;
    const auto a = late (3.0, 1.3, 1.0, 1.5, pole);
    auto b = late (3.0, 1.3, 1.0, 1.5, pole);
    // The second build goes into filters that already hold a result. If buildLate carried on from
    // them instead of starting over, b would differ from a, which was built once.
    buildLate (b->layout, b->filters, kBuild, 3.0, 1.3, 1.0, 1.5, pole, 48000.0, kRing);
    for (int j = 0; j < kFdCells; ++j)
    {
        EXPECT_EQ (a->layout.leftDelay[j], b->layout.leftDelay[j]);
        EXPECT_EQ (a->layout.rightCross[j], b->layout.rightCross[j]);
    }
    for (int g = 0; g < kFdGroups; ++g)
    {
        EXPECT_EQ (a->filters.b0[g], b->filters.b0[g]);
        EXPECT_EQ (a->filters.b1[g], b->filters.b1[g]);
    }

    // Each group filter passes 0 Hz unchanged; later groups lose more at half the rate.
    double previous = 1.0;
    for (int g = 0; g < kFdGroups; ++g)
    {
        // The filter is (b0 + b1 z) / (1 + pole z) with z a one-sample delay: z = 1 at 0 Hz and -1
        // at half the rate. With the pole at -0.2 the denominators are 0.8 and 1.2.
        const double dc = (a->filters.b0[g] + a->filters.b1[g]) / (1.0 + pole);
        const double nyquist = (a->filters.b0[g] - a->filters.b1[g]) / (1.0 - pole);
        EXPECT_NEAR (dc, 1.0, 1e-12) << g;
        // As previous starts at 1, even the first group has to lose something at half the rate.
        EXPECT_LT (nyquist, previous) << g;
        previous = nyquist;
    }
}

TEST (ChamberLayouts, SizeTwoDoublesTheLateDelaysUntilTheRingLimit)
{
    const auto one = late (1.0, 0.9);
    const auto two = late (1.0, 1.8);
    int compared = 0;
    for (int j = 0; j < kFdCells; ++j)
        if (one->layout.leftDelay[j] * 2 < (int32_t) (1.4 * 48000.0))
        {
            // Delays are whole samples, so doubling a rounded value can miss by one: 10.4 becomes
            // 10 and doubles to 20, while 20.8 becomes 21.
            EXPECT_NEAR (two->layout.leftDelay[j], 2.0 * one->layout.leftDelay[j], 1.0) << j;
            ++compared;
        }
    // Guards the filter above: no cell may have been skipped for nearing the limit, so all of them
    // were really compared.
    EXPECT_EQ (compared, kFdCells);
}

TEST (ChamberLayouts, TapSumsAgreeBitForBitAcrossVectorBuildsBlockSizesAndFades)
{
    // The widest build the processor runs against the 8-float one, over blocks that fill whole
    // tiles, leave remainders or are single samples, alone and crossfading into the next layout;
    // and a fresh sum against one added onto cleared channels.
    constexpr int32_t kMask = kRing - 1;
    constexpr int kMax = 512;
    std::vector<float> ringL (kRing + kMax), ringR (kRing + kMax);
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    for (int32_t i = 0; i < kRing; ++i)
        ringL[(size_t) i] = noise (rng), ringR[(size_t) i] = noise (rng);
    // The first kMax samples are repeated after the ring's end, so a block can be read straight
    // through without wrapping: starting at the last index, 512 samples end at kRing + 510.
    std::copy (ringL.begin(), ringL.begin() + kMax, ringL.begin() + kRing);
    std::copy (ringR.begin(), ringR.begin() + kMax, ringR.begin() + kRing);
    std::vector<float> ramp (kMax);
    for (int i = 0; i < kMax; ++i)
        ramp[(size_t) i] = (float) (i + 1) / kMax;

    auto er = std::make_unique<ErLayout>();
    auto er2 = std::make_unique<ErLayout>();
    std::vector<double> energy (kErEnergy, kErEnergy + kErGroups * kErSteps);
    buildEarly (*er, energy.data(), 1.0, 48000.0, kRing);
    buildEarly (*er2, energy.data(), 1.7, 48000.0, kRing);
    const auto fd = late (2.0, 1.0), fd2 = late (3.0, 1.4);

    // Both layouts' sums into 20 channels of n samples each.
    auto run = [&] (bool narrow, bool fade, bool fresh, int n, int32_t write) {
        useNarrowTapSums (narrow);
        // A fresh sum must overwrite its channels, so they start at 123 and any leftover would
        // show. A sum that adds needs them at zero.
        std::vector<float> work (20 * (size_t) n, fresh ? 123.0f : 0.0f);
        float* ch[20];
        for (int c = 0; c < 20; ++c)
            ch[c] = work.data() + (size_t) c * (size_t) n;
        sumEarly (*er, ringL.data(), ringR.data(), kMask, write, n, ch, fade ? ramp.data() : nullptr, fresh);
        sumLate (fd->layout, ringL.data(), ringR.data(), kMask, write, n, ch + 4, fade ? ramp.data() : nullptr, fresh);
        if (fade)
        {
            // The next layout is added onto the first, so it must come second and never as a fresh
            // sum, which would wipe what is there.
            sumEarly (*er2, ringL.data(), ringR.data(), kMask, write, n, ch, ramp.data(), false);
            sumLate (fd2->layout, ringL.data(), ringR.data(), kMask, write, n, ch + 4, ramp.data(), false);
        }
        // The switch outlives this call, so it is put back before the next run.
        useNarrowTapSums (false);
        return work;
    };
    for (const int n : { 512, 496, 37, 16, 1 })
        for (const bool fade : { false, true })
        {
            SCOPED_TRACE (testing::Message() << n << " samples" << (fade ? ", crossfading" : ""));
            const int32_t write = (int32_t) (rng() & (uint32_t) kMask);
            const auto wide = run (false, fade, true, n, write);
            const auto narrow = run (true, fade, true, n, write);
            const auto cleared = run (false, fade, false, n, write);
            EXPECT_EQ (wide, narrow);
            EXPECT_EQ (wide, cleared);
            double e = 0.0;
            for (const float v : wide)
                e += (double) v * v;
            // Two silent results would also be equal; this makes sure the taps read something.
            EXPECT_GT (e, 0.0);
        }
    // The sums above were still checked against clearing and for energy.
    if (nimbrel::simd::activePath() < nimbrel::simd::Path::avx512)
        GTEST_SKIP() << "the AVX-512 tap sums do not run here, so wide and narrow took the same path: "
                     << nimbrel::simd::describe();
}
