#include "MirelTestHelpers.h"
#include "../../tools/calibrate/MirelCalibration.h"
#include "mirel/MirelVoicePool.h"

#include <gtest/gtest.h>

using namespace nimbrel::dsp::expanse_cal;
using nimbrel::calibrate::kReferenceRows;

TEST (Rt60Table, AgreesWithTheReferenceRows)
{
    std::vector<double> errors;
    for (const auto& row : kReferenceRows)
        for (int t = 0; t < kNumT; ++t)
        {
            const double table = kNbRt60[gridIndex (row.mod, row.diff, row.dim, t)];
            errors.push_back (std::abs (table / row.rt60[t] - 1.0));
            // Every value lies within a factor of 3 (the short, sparse responses are the loosest).
            EXPECT_LT (std::abs (std::log (table / row.rt60[t])), std::log (3.0))
                << "mod " << row.mod << " diff " << row.diff << " dim " << row.dim << " t " << kNbT[t];
        }
    std::sort (errors.begin(), errors.end());
    const double median = errors[errors.size() / 2], p90 = errors[errors.size() * 9 / 10];
    std::printf ("reference agreement: median %.1f %%, 90th percentile %.1f %%, worst %.1f %%\n",
                 100.0 * median, 100.0 * p90, 100.0 * errors.back());
    EXPECT_LT (median, 0.05);
    EXPECT_LT (p90, 0.25);
}

TEST (Rt60Table, CoversTheGridWithPlausibleValues)
{
    for (int k = 0; k < kGridSize; ++k)
    {
        ASSERT_TRUE (std::isfinite (kNbRt60[k])) << k;
        EXPECT_GT (kNbRt60[k], 0.05) << k;
        EXPECT_LT (kNbRt60[k], 150.0) << k;
    }
    // Long settings ring longer than short ones in every row.
    for (int row = 0; row < kGridSize; row += kNumT)
        EXPECT_GT (kNbRt60[row + kNumT - 1], 4.0 * kNbRt60[row + 4]) << row / kNumT;
}

// The voices as the engine drives them (short-end bend, short-decay weights, voice mapping)
// ring for the table's length at grid points, measured with the calibration estimator.
TEST (Rt60Table, PoolVoicesRingForTheCalibratedLength)
{
    struct Point { int mod, diff, dim, t; };
    const Point points[] = { { 0, 0, 0, 4 }, { 1, 1, 1, 3 }, { 2, 2, 2, 5 }, { 3, 1, 0, 1 }, { 0, 2, 1, 4 }, { 2, 0, 2, 2 } };
    const nimbrel::calibrate::Conditions c;
    for (const auto& p : points)
    {
        VaneReverb voice0;
        nimbrel::dsp::MirelVoicePool pool;
        const float phases[4] {};
        constexpr int chunk = 512;
        voice0.prepareForRender (c.rate, chunk);
        pool.prepare (c.rate, chunk, voice0, phases);
        const float dim = (float) kNbDim[p.dim], diff = (float) kNbDiff[p.diff];
        const nimbrel::dsp::MirelVoicePool::Knobs knobs { (float) kNbT[p.t], dim, diff, c.damping,
                                                          (float) kNbMod[p.mod], c.modRate, dim };

        const auto total = (size_t) (nimbrel::calibrate::renderSeconds (kNbT[p.t], kNbDim[p.dim]) * c.rate);
        std::vector<float> left (total), right (total);
        std::vector<double> l (chunk), r (chunk);
        for (size_t pos = 0; pos < total; pos += chunk)
        {
            const int n = (int) std::min<size_t> (chunk, total - pos);
            std::fill (l.begin(), l.end(), 0.0);
            std::fill (r.begin(), r.end(), 0.0);
            if (pos == 0) l[0] = r[0] = 1.0;
            pool.computeSettings (knobs, nimbrel::dsp::ShortDecay {});
            pool.process (l.data(), r.data(), n, 0, pos == 0);
            for (int i = 0; i < n; ++i) { left[pos + (size_t) i] = (float) l[(size_t) i]; right[pos + (size_t) i] = (float) r[(size_t) i]; }
        }
        const double measured = nimbrel::calibrate::fitRt60 (
            nimbrel::calibrate::schroederDb (nimbrel::calibrate::bandEnergy (left, right, c), total), c.rate, c.fitFromDb, c.fitToDb);
        const double expected = nbRt60Measured (kNbT[p.t], kNbDim[p.dim], kNbDiff[p.diff], kNbMod[p.mod]);
        EXPECT_NEAR (measured / expected, 1.0, 0.03)
            << "mod " << kNbMod[p.mod] << " diff " << diff << " dim " << dim << " t " << kNbT[p.t];
    }
}
