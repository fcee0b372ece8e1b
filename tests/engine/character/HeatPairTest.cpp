#include "StageSignals.h"
#include "engine/character/TapeTransport.h"
#include "dsp/RationalTanh.h"
#include "dsp/SimdPath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

// The MIREL stage runs its two heat channels together (SSE2 lanes, and AVX for the curves where
// the processor has it); every sample must come out exactly as each channel alone produces it.
TEST (HeatChannelPair, MatchesEachChannelRunAlone)
{
    struct Case { double heat, bias, topCut, squeeze; int block; };
    const Case cases[] {
        { 0.3, 0.2, 0.1, 0.4, 128 },   // every section
        { 1.0, 0.0, 0.0, 0.0, 37 },    // odd chunks: the curve span ends on a single sample
        { 0.05, 1.0, 0.6, 0.0, 1 },
        { 0.0, 0.0, 0.5, 0.9, 64 },    // no curves at all
        { 0.7, 0.5, 0.0, 1.0, 31 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "heat " << c.heat << ", bias " << c.bias << ", top cut " << c.topCut
                                         << ", squeeze " << c.squeeze << ", chunk " << c.block);
        HeatChannel pairL, pairR, aloneL, aloneR;
        for (auto* h : { &pairL, &aloneL })
            h->prepare (48000.0, HeatChannel::kLeft);
        for (auto* h : { &pairR, &aloneR })
            h->prepare (48000.0, HeatChannel::kRight);
        for (auto* h : { &pairL, &pairR, &aloneL, &aloneR })
            h->setAmounts (c.heat, c.bias, c.topCut, c.squeeze);

        std::mt19937 rng (3);
        std::normal_distribution<double> noise (0.0, 0.4);
        const int total = 4800;
        std::vector<double> l ((size_t) total), r ((size_t) total);
        for (int i = 0; i < total; ++i)
        {
            // Loud bursts over quiet noise, so the envelope, knee and squeeze all move.
            const double swell = (i / 600) % 2 == 0 ? 3.0 : 0.1;
            l[(size_t) i] = swell * noise (rng);
            r[(size_t) i] = -0.7 * swell * noise (rng);
        }
        std::vector<double> pl = l, pr = r, al = l, ar = r;
        for (int pos = 0; pos < total; pos += c.block)
        {
            const int n = std::min (c.block, total - pos);
            HeatChannel::processPair (pairL, pairR, pl.data() + pos, pr.data() + pos, n);
            aloneL.process (al.data() + pos, n);
            aloneR.process (ar.data() + pos, n);
        }
        int mismatches = 0;
        double changed = 0.0;
        for (int i = 0; i < total; ++i)
        {
            mismatches += (pl[(size_t) i] != al[(size_t) i]) + (pr[(size_t) i] != ar[(size_t) i]);
            changed = std::max (changed, std::abs (al[(size_t) i] - l[(size_t) i]));
        }
        EXPECT_EQ (mismatches, 0);
        EXPECT_GT (changed, 1e-3) << "the stage did something to the signal";
    }
}

// Below a ceiling of 0.99 the heat stage takes the ceiling for its level compensation without
// working out h / tanh (h); that holds only while the tanh approximation never exceeds its input
// by 1 %. Checked over the envelope's whole range (h >= 0; the approximation is odd).
TEST (HeatChannelPair, CompensationNeverFallsBelowTheCappedCeiling)
{
    double lowest = 1e9, at = 0.0;
    for (int k = 0; k <= 400000; ++k)
    {
        const double h = 1e-4 * k;   // 0 to 40: saturated to +-1 beyond 9
        const double th = nimbrel::rationalTanh (h);
        if (th > 0.01 && h / th < lowest)
        {
            lowest = h / th;
            at = h;
        }
    }
    EXPECT_GE (lowest, 0.99) << "at h = " << at;
}

// The tape curve runs four samples at a time where the processor has AVX-512F, two with AVX, one
// otherwise: every sample of the MIREL stage's tape and heat pair must come out the same whichever
// runs, over whole spans, remainders of one to three samples, hiss and a drive that moves.
TEST (HeatChannelPair, WideAndNarrowCurvesAgreeBitForBit)
{
    if (nimbrel::simd::activePath() < nimbrel::simd::Path::avx512)
        GTEST_SKIP() << "the AVX-512 curves do not run here, so both runs would take the same path: "
                     << nimbrel::simd::describe();
    struct Case { double heat, bias, topCut, squeeze, drive, noise; int block; };
    const Case cases[] {
        { 0.08, 0.1, 0.1, 0.1, 1.5, 0.0, 512 },   // capped heat, the default's neighbourhood
        { 0.25, 1.0, 0.45, 0.35, 3.0, 0.03, 37 }, // uncapped, hiss on
        { 0.18, 0.5, 0.0, 0.0, 6.0, 0.0, 3 },
        { 0.2, 0.0, 0.3, 0.3, 1.0, 0.01, 1 },
        { 0.05, 0.2, 0.0, 0.2, 2.0, 0.0, 30 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "heat " << c.heat << ", drive " << c.drive << ", chunk " << c.block);
        auto run = [&] (bool wide)
        {
            TapeTransport::useWideCurves (wide);
            TapeTransport tapeL, tapeR;
            HeatChannel heatL, heatR;
            tapeL.prepare (48000.0, 512);
            tapeR.prepare (48000.0, 512);
            tapeR.setGenerator (99u);
            heatL.prepare (48000.0, HeatChannel::kLeft);
            heatR.prepare (48000.0, HeatChannel::kRight);
            std::mt19937 rng (7);
            std::normal_distribution<double> noise (0.0, 0.5);
            std::vector<double> l (4800), r (4800);
            for (size_t i = 0; i < l.size(); ++i)
            {
                const double swell = (i / 500) % 2 == 0 ? 2.5 : 0.05;
                l[i] = swell * noise (rng);
                r[i] = -swell * noise (rng);
            }
            for (int pos = 0, k = 0; pos < (int) l.size(); pos += c.block, ++k)
            {
                const int n = std::min (c.block, (int) l.size() - pos);
                const double drive = c.drive * (1.0 + 0.1 * (k % 3));
                for (auto* t : { &tapeL, &tapeR })
                {
                    t->setDrive (drive);
                    t->setEmphasis (0.2);
                    t->setNoise (c.noise);
                    t->setHissLevel (c.noise > 0.0 ? 0.5 : 0.0);
                }
                heatL.setAmounts (c.heat, c.bias, c.topCut, c.squeeze);
                heatR.setAmounts (c.heat, c.bias, c.topCut, c.squeeze);
                TapeTransport::processPair (tapeL, tapeR, l.data() + pos, r.data() + pos, n);
                HeatChannel::processPair (heatL, heatR, l.data() + pos, r.data() + pos, n);
            }
            return std::make_pair (l, r);
        };
        const auto narrow = run (false), wide = run (true);
        TapeTransport::useWideCurves (true);
        EXPECT_EQ (stages_test::mismatches (narrow, wide), 0);
    }
}
