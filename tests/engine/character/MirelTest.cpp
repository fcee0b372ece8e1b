#include "StageSignals.h"
#include "engine/character/MasterWow.h"
#include "engine/character/MirelEffect.h"
#include "engine/character/MirelStage.h"
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>

using namespace stages_test;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kChunk = 256;

MirelSettings amountOnly (float mirel, float hiss = 0.0f, float saturation = 1.0f)
{
    return { mirel, mirel, hiss, hiss, saturation, saturation, 0.1f, 1.0f };
}

std::unique_ptr<MirelStage> makeStage (std::uint32_t seed = 0)
{
    auto stage = std::make_unique<MirelStage>();
    const double phases[3] = { 0.0, 0.0, 0.0 };
    stage->setVoice (seed, phases);
    stage->prepare (kRate, kChunk);
    return stage;
}

// A wow at start phases 0 and seed 0.
MasterWow makeWow (double depth, double rateHz, double random)
{
    MasterWow wow;
    const double phases[3] = { 0.0, 0.0, 0.0 };
    wow.setVoice (phases, 0u);
    wow.prepare (kRate);
    wow.setDepth (depth);
    wow.setRate (rateHz);
    wow.setRandom (random);
    return wow;
}

Stereo run (MirelStage& stage, Stereo s, const MirelSettings& settings)
{
    inChunks (s.left, s.right, kChunk, [&] (double* l, double* r, int len, int) { stage.process (l, r, len, settings); });
    return s;
}
} // namespace

TEST (MirelStage, ZeroAmountPassesTheSignalUnchanged)
{
    auto stage = makeStage();
    const Stereo in { sine (440.0, kRate, 8192, 0.8), sine (550.0, kRate, 8192, 0.3) };
    const auto out = run (*stage, in, amountOnly (0.0f, 1.0f));
    EXPECT_EQ (out.left, in.left);
    EXPECT_EQ (out.right, in.right);
    EXPECT_FALSE (stage->isActive());
}

TEST (MirelStage, LevelMatchHoldsTheOutputAtTheInputLevel)
{
    for (float amount : { 0.3f, 0.6f, 1.0f })
    {
        auto stage = makeStage();
        const int n = 48000;
        const Stereo in { sine (700.0, kRate, n, 0.5), sine (700.0, kRate, n, 0.5) };
        const auto out = run (*stage, in, amountOnly (amount));
        double peak = 0.0;
        for (int i = n / 2; i < n; ++i)
            peak = std::max (peak, std::abs (out.left[(size_t) i]));
        EXPECT_NEAR (toDb (peak / 0.5), 0.0, 0.5) << amount;
    }
}

TEST (MirelStage, MatchGainGlidesBackToUnityInSilence)
{
    auto stage = makeStage();
    const int n = 24000;
    run (*stage, { sine (300.0, kRate, n, 0.9), sine (300.0, kRate, n, 0.9) }, amountOnly (1.0f));
    const float loudGain = stage->getMatch().current;
    EXPECT_GT (std::abs (loudGain - 1.0f), 0.05f);

    // Envelopes fall below 1e-5 within about 2.3 s of silence (200 ms release from 0.9),
    // then the gain takes 100 ms to return to 1.
    run (*stage, { std::vector<double> (144000, 0.0), std::vector<double> (144000, 0.0) }, amountOnly (1.0f));
    EXPECT_EQ (stage->getMatch().current, 1.0f);
}

// Tape noise only enters above 0.8, scaled by the hiss squared.
TEST (MirelStage, HissOnlyAboveFourFifthsOfTheAmount)
{
    const int n = 24000;
    const Stereo silence { std::vector<double> ((size_t) n, 0.0), std::vector<double> ((size_t) n, 0.0) };
    auto noiseWith = [&] (float amount, float hiss)
    {
        auto stage = makeStage();
        return run (*stage, silence, amountOnly (amount, hiss));
    };

    EXPECT_EQ (noiseWith (0.7f, 1.0f).left, noiseWith (0.7f, 0.0f).left);
    const double full = rms (noiseWith (1.0f, 1.0f).left, n / 2, n);
    const double half = rms (noiseWith (1.0f, 0.5f).left, n / 2, n);
    const double none = rms (noiseWith (1.0f, 0.0f).left, n / 2, n);
    EXPECT_GT (full, 1e-6);
    EXPECT_LT (full, 1e-2);
    EXPECT_GT (toDb (full / std::max (none, 1e-30)), 20.0);
    EXPECT_NEAR (toDb (full / half), 12.0, 2.0);  // hiss level = hiss^2
}

TEST (MirelStage, PairSeedsDecorrelateTheHiss)
{
    const int n = 4096;
    const Stereo silence { std::vector<double> ((size_t) n, 0.0), std::vector<double> ((size_t) n, 0.0) };
    auto pair0 = makeStage (0);
    auto pair1 = makeStage (0x9E3779B9u);
    const auto a = run (*pair0, silence, amountOnly (1.0f, 1.0f));
    const auto b = run (*pair1, silence, amountOnly (1.0f, 1.0f));
    EXPECT_NE (a.left, b.left);
    EXPECT_NE (a.left, a.right);
}

TEST (MirelStage, SmallAmountsFadeTheEffectIn)
{
    // Below 0.01 the effect is mixed with the dry copy in proportion to the amount.
    const int n = 16 * kChunk;
    const Stereo in { sine (5000.0, kRate, n, 0.5), sine (5000.0, kRate, n, 0.5) };
    auto deviation = [&] (double amount)
    {
        MirelEffect fx;
        fx.prepare (kRate, kChunk);
        fx.setAmount (amount, amount);
        fx.setHiss (0.0, 0.0);
        fx.setSaturation (1.0, 1.0);
        auto s = in;
        inChunks (s.left, s.right, kChunk, [&] (double* l, double* r, int len, int) { fx.process (l, r, len); });
        std::vector<double> diff ((size_t) n);
        for (int i = 0; i < n; ++i)
            diff[(size_t) i] = s.left[(size_t) i] - in.left[(size_t) i];
        return rms (diff, n / 2, n);
    };
    const double full = deviation (0.01);
    EXPECT_GT (full, 1e-3);
    EXPECT_NEAR (deviation (0.005) / full, 0.5, 0.05);
    EXPECT_NEAR (deviation (0.002) / full, 0.2, 0.03);
    EXPECT_EQ (deviation (0.00009), 0.0);
}

TEST (MasterWow, DepthZeroIsAWriteThrough)
{
    MasterWow wow;
    const double phases[3] = { 0.1, 0.2, 0.3 };
    wow.setVoice (phases, 7u);
    wow.prepare (kRate);
    wow.setDepth (0.0);
    auto l = sine (300.0, kRate, 4096, 0.5), r = sine (301.0, kRate, 4096, 0.5);
    const auto inL = l, inR = r;
    wow.processStereo (l.data(), r.data(), 4096);
    EXPECT_EQ (l, inL);
    EXPECT_EQ (r, inR);
    EXPECT_EQ (wow.getLength(), 4804);
}

// With the delay allowed below one sample, one interpolation tap reads the oldest sample of
// the 100 ms ring: every click comes back about 100 ms later.
TEST (MasterWow, DeepFastWowLeavesNoGhostEcho)
{
    // The deepest the MIREL amount gives; the LFO alone swings the delay between -7 and +9 samples.
    auto wow = makeWow (std::pow (0.44, 3.0), 4.0, 0.0);

    const int period = 9600;  // a click every 200 ms
    const int n = 20 * period;
    std::vector<double> l ((size_t) n, 0.0), r ((size_t) n, 0.0);
    for (int i = 0; i < n; i += period)
        l[(size_t) i] = r[(size_t) i] = 1.0;
    const auto in = l;
    for (int pos = 0; pos < n; pos += 512)
        wow.processStereo (l.data() + pos, r.data() + pos, std::min (512, n - pos));

    double nearEnergy = 0.0, ghostEnergy = 0.0;
    for (int click = 0; click < n; click += period)
        for (int k = 0; k < period; ++k)
        {
            const double e = l[(size_t) (click + k)] * l[(size_t) (click + k)] + r[(size_t) (click + k)] * r[(size_t) (click + k)];
            (k < 64 ? nearEnergy : ghostEnergy) += e;
        }
    EXPECT_GT (nearEnergy, 10.0);
    EXPECT_EQ (ghostEnergy, 0.0);
}

TEST (MasterWow, DelayDriftsWithTheLfo)
{
    // A 1 kHz tone through a swinging delay spreads into sidebands around 1 kHz.
    auto wow = makeWow (0.085, 4.0, 0.0);
    const int n = 48000;
    auto l = sine (1000.0, kRate, n, 0.5), r = l;
    wow.processStereo (l.data(), r.data(), n);
    const double carrier = amplitudeAt (l, 1000.0, kRate, 0, n);
    EXPECT_LT (carrier, 0.49);
    EXPECT_GT (amplitudeAt (l, 1002.0, kRate, 0, n) + amplitudeAt (l, 998.0, kRate, 0, n), 0.01);
}

// The wow's depth follows the amount: taken at a chunk's start, the delay stepped by a few
// samples at once and the tone clicked. It now glides over the chunk.
TEST (MasterWow, ADepthChangeGlidesOverTheCallWithoutAStep)
{
    for (const double to : { 0.085, 1.4e-5 })
    {
        const double from = to > 0.01 ? 1.4e-5 : 0.085;   // the depths of the MIREL amount 0.01 and 1
        auto wow = makeWow (from, 0.1, 1.0);
        const int chunk = 512, n = 40 * chunk;
        auto l = sine (440.0, kRate, n, 0.5), r = l;
        for (int pos = 0, c = 0; pos < n; pos += chunk, ++c)
        {
            wow.setDepth (c < 20 ? from : to);
            wow.processStereo (l.data() + pos, r.data() + pos, chunk);
        }
        // A 440 Hz tone of 0.5 has second differences up to 0.5 (2 pi 440 / 48000)^2 = 0.00166;
        // the glide bends the pitch by a few per cent at most.
        const double tone = 0.5 * std::pow (2.0 * kPi * 440.0 / kRate, 2.0);
        EXPECT_LT (maxSecondDifference (l, 19 * chunk, 22 * chunk), 1.2 * tone) << to;
        EXPECT_LT (maxSecondDifference (r, 19 * chunk, 22 * chunk), 1.2 * tone) << to;
    }
}

// MOD (the walk's randomness) jumps 0 -> 4 and back, as the engine's 20 ms smoother hands it
// over: one value per chunk. The walk is worth tens of samples of delay at full depth, so a value
// taken at a chunk's start stepped the read (6-16x the steady second difference); it now glides
// over the chunk like the depth.
TEST (MasterWow, ARandomnessJumpGlidesOverTheCallWithoutAStep)
{
    for (const double to : { 4.0, 0.0 })
    {
        const double from = 4.0 - to;
        auto wow = makeWow (0.085, 0.1, from);   // the depth of the MIREL amount 1
        const int chunk = 512, n = 400 * chunk, jump = 380;
        auto l = sine (440.0, kRate, n, 0.5), r = l;
        for (int pos = 0, c = 0; pos < n; pos += chunk, ++c)
        {
            // The smoother's values at the chunks' ends: 20 ms is a little under two chunks.
            const double t = std::clamp ((c + 1 - jump) * chunk / (0.02 * kRate), 0.0, 1.0);
            wow.setRandom (from + (to - from) * t);
            wow.processStereo (l.data() + pos, r.data() + pos, chunk);
        }
        const double steady = std::max (maxSecondDifference (l, (jump - 20) * chunk, jump * chunk),
                                         maxSecondDifference (r, (jump - 20) * chunk, jump * chunk));
        EXPECT_LT (maxSecondDifference (l, jump * chunk, (jump + 6) * chunk), 1.5 * steady) << to;
        EXPECT_LT (maxSecondDifference (r, jump * chunk, (jump + 6) * chunk), 1.5 * steady) << to;
    }
}

// A MIREL amount jump reaches the stage as one chunk whose amount runs from the old value to the
// new one (the engine's 5 ms smoother within one chunk), as host automation lands.
namespace
{
struct AmountJump
{
    float from, to;
    int jumpChunk;
};

MirelSettings chunkOf (const AmountJump& j, int chunk)
{
    const float start = chunk <= j.jumpChunk ? j.from : j.to;
    const float end = chunk < j.jumpChunk ? j.from : j.to;
    return { start, end, 0.0f, 0.0f, 1.0f, 1.0f, 0.1f, 1.0f };
}
} // namespace

// The level match catches up while the amount moves: over its 100 ms glide a jump from 0.01 to
// 1 played the tone up to 10 dB loud for a tenth of a second. Now the match follows within the
// chunk and settles within 20 ms.
TEST (MirelStage, AnAmountJumpKeepsTheLevelWhileTheMatchCatchesUp)
{
    // The jump comes once the match has settled (320 ms in).
    for (const AmountJump jump : { AmountJump { 0.01f, 1.0f, 60 }, AmountJump { 0.01f, 0.5f, 60 }, AmountJump { 1.0f, 0.01f, 60 } })
    {
        auto stage = makeStage();
        const int chunk = kChunk, n = 120 * chunk, at = jump.jumpChunk * chunk, settled = at + (int) (0.02 * kRate);
        auto l = sine (440.0, kRate, n, 0.25), r = l;
        for (int pos = 0, c = 0; pos < n; pos += chunk, ++c)
            stage->process (l.data() + pos, r.data() + pos, chunk, chunkOf (jump, c));
        auto peakDb = [&] (int from, int to) {
            double p = 0.0;
            for (int i = from; i < to; ++i)
                p = std::max ({ p, std::abs (l[(size_t) i]), std::abs (r[(size_t) i]) });
            return toDb (p / 0.25);
        };
        EXPECT_LT (peakDb (at, n), 3.5) << jump.from << " -> " << jump.to;
        EXPECT_LT (peakDb (settled, n), 1.0) << jump.from << " -> " << jump.to;
        // Down, the output envelope falls with its 200 ms release and the level comes back from
        // below, as it did before.
        if (jump.to > jump.from)
            EXPECT_GT (peakDb (settled, n), -1.0) << jump.from << " -> " << jump.to;
    }
}
