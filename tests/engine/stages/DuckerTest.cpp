#include "engine/Ducker.h"
#include "support/Measure.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

using namespace nimbrel::dsp;
using namespace nimbrel::test;

namespace
{
struct DuckRun
{
    std::vector<double> wetL, wetR, dryL, dryR;
};

// Runs the ducker over a wet sine keyed by the given dry signal, in chunks of 128.
DuckRun runDucker (Ducker& d, const std::vector<double>& key, double ducking, double rampEnd,
                   double rate = 48000.0)
{
    const int n = (int) key.size();
    DuckRun run { sine (300.0, rate, n, 0.5), sine (300.0, rate, n, 0.5), key, key };
    for (int p = 0; p < n; p += 128)
    {
        const int m = std::min (128, n - p);
        d.process (run.wetL.data() + p, run.wetR.data() + p, run.dryL.data() + p, run.dryR.data() + p, m,
                   ducking, rampEnd);
    }
    return run;
}
}

TEST (Ducker, LookaheadIsFiveMilliseconds)
{
    for (auto [rate, expected] : { std::pair { 48000.0, 240 }, std::pair { 44100.0, 221 }, std::pair { 96000.0, 480 },
                                   std::pair { 100.0, 1 } })
    {
        Ducker d;
        d.prepare (rate);
        EXPECT_EQ (d.getLookahead(), expected) << rate;
    }
}

TEST (Ducker, WithoutDepthTheWetIsOnlyDelayed)
{
    Ducker d;
    d.prepare (48000.0);
    const int n = 1000;
    std::vector<double> wl ((size_t) n, 0.0), wr ((size_t) n, 0.0), key ((size_t) n, 1.0);
    wl[5] = 0.75;
    wr[6] = -0.5;
    for (int p = 0; p < n; p += 100)
        d.process (wl.data() + p, wr.data() + p, key.data() + p, key.data() + p, 100, 0.0, 1.0);
    for (int i = 0; i < n; ++i)
    {
        ASSERT_EQ (wl[(size_t) i], i == 245 ? 0.75 : 0.0) << i;
        ASSERT_EQ (wr[(size_t) i], i == 246 ? -0.5 : 0.0) << i;
    }
}

TEST (Ducker, LoudDryKeyTakesTheWetDownByTheSetAmount)
{
    // A 0 dBFS key sits 60 dB above the knee centre: 57 dB of reduction asked, capped at the depth.
    struct Case { double ducking; double rampEnd; double expectedDb; };
    for (const Case c : { Case { 1.0, 1.0, -36.0 }, Case { 0.5, 1.0, -18.0 }, Case { 0.25, 1.0, -9.0 },
                          Case { 1.0, 0.5, -18.0 }, Case { 1.0, 0.0, 0.0 }, Case { 2.0, 1.0, -36.0 },
                          Case { -1.0, 1.0, 0.0 } })
    {
        Ducker d;
        d.prepare (48000.0);
        const int n = 96000;
        const auto key = sine (1000.0, 48000.0, n, 1.0);
        const auto run = runDucker (d, key, c.ducking, c.rampEnd);
        const int tail = 24000;
        const double gain = rms (run.wetL.data() + n - tail, tail) / rms (sine (300.0, 48000.0, tail, 0.5).data(), tail);
        EXPECT_NEAR (toDb (gain), c.expectedDb, 0.3) << c.ducking << " " << c.rampEnd;
        // The key (dry path) comes out bit for bit as it went in.
        for (int i = 0; i < n; i += 97)
            ASSERT_EQ (run.dryL[(size_t) i], key[(size_t) i]);
    }
}

TEST (Ducker, SoftKneeStartsAroundMinus72dBFS)
{
    struct Case { double keyDb; double expectedDb; };
    // Key at -66 dBFS: level -6, reduction 6^2 x 0.95 / 48 = 0.71 dB. At -72 dBFS and below: none.
    for (const Case c : { Case { -80.0, 0.0 }, Case { -66.0, -0.7125 }, Case { -60.0, -2.85 }, Case { -48.0, -11.4 } })
    {
        Ducker d;
        d.prepare (48000.0);
        const int n = 96000;
        const auto key = std::vector<double> ((size_t) n, std::pow (10.0, c.keyDb / 20.0));
        const auto run = runDucker (d, key, 1.0, 1.0);
        const int tail = 24000;
        const double gain = rms (run.wetL.data() + n - tail, tail) / rms (sine (300.0, 48000.0, tail, 0.5).data(), tail);
        EXPECT_NEAR (toDb (gain), c.expectedDb, 0.05) << c.keyDb;
    }
}

TEST (Ducker, BurstDipsBeforeTheDelayedWetAndRecovers)
{
    const double rate = 48000.0;
    Ducker d;
    d.prepare (rate);
    const int n = 96000, burstStart = 4800, burstLen = 480;
    std::vector<double> key ((size_t) n, 0.0);
    for (int i = burstStart; i < burstStart + burstLen; ++i)
        key[(size_t) i] = 0.9;

    std::vector<double> wl ((size_t) n, 0.5), wr ((size_t) n, 0.5);
    std::vector<double> reduction ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        d.process (wl.data() + i, wr.data() + i, key.data() + i, key.data() + i, 1, 1.0, 1.0);
        reduction[(size_t) i] = d.getLastReductionDb();
    }

    EXPECT_EQ (reduction[(size_t) burstStart - 1], 0.0);
    // Within 1 ms of the key the dip is deep, well before the 5 ms lookahead runs out.
    EXPECT_GT (reduction[(size_t) burstStart + 48], 15.0);
    EXPECT_GT (reduction[(size_t) burstStart + 240], 30.0);
    // Recovery: the fast smoother's 100 ms release takes most of it back, then the slow one's
    // 660 ms release the few dB it built up during the burst (measured: 1.17 dB after 1 s).
    const int end = burstStart + burstLen;
    EXPECT_LT (reduction[(size_t) end + 14400], 6.0);
    EXPECT_LT (reduction[(size_t) end + 48000], 1.5);
    EXPECT_LT (reduction[(size_t) n - 1], 0.5);
    for (int i = end + 4800; i < n; ++i)
        ASSERT_LE (reduction[(size_t) i], reduction[(size_t) i - 1] + 1e-12) << i;
}

TEST (Ducker, ResetClearsTheLookaheadAndTheReduction)
{
    Ducker d;
    d.prepare (48000.0);
    const auto key = sine (1000.0, 48000.0, 4800, 1.0);
    runDucker (d, key, 1.0, 1.0);
    EXPECT_GT (d.getLastReductionDb(), 30.0);
    d.reset();
    std::vector<double> wl (300, 0.0), wr (300, 0.0), silent (300, 0.0);
    d.process (wl.data(), wr.data(), silent.data(), silent.data(), 300, 1.0, 1.0);
    EXPECT_EQ (peak (wl.data(), 300), 0.0);
    EXPECT_EQ (d.getLastReductionDb(), 0.0);
}
