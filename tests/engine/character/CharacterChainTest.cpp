/*
 * Checks how the character chain orders, fades and splits its stages by comparing runs of separate
 * chains on the same two-tone signal. A reference is built from single stages, from a chain left
 * fully on, or from a run cut into regular chunks, and the chain under test has to match it, in
 * most cases to the last bit. Stage state carries over from chunk to chunk, so every run needs a
 * newly made chain and has to feed its chunks in order.
 */
#include "StageSignals.h"
#include "engine/character/CharacterChain.h"
#include <gtest/gtest.h>
#include <array>
#include <memory>
#include <string>

using namespace stages_test;

namespace
{
constexpr double kRate = 48000.0;
// The chains are prepared for this length, so no chunk passed to them may be longer.
constexpr int kChunk = 256;

// All three stages are set well away from zero so that a swapped order shows in the output. The
// derez amount starts and ends at the same value, which keeps it steady across chunk borders.
CharacterControls busyControls()
{
    CharacterControls c;
    c.drive = { 0.9, 0.9, false, 0, 1000.0, 1 };
    c.mirel = { 0.9f, 0.9f, 0.5f, 0.5f, 1.0f, 1.0f, 2.0f, 1.0f };
    c.derezStart = c.derezEnd = 0.8f;
    return c;
}

// Exact comparisons between two runs hold only if both chains start from the same state, so a
// chain is never shared between runs.
std::unique_ptr<CharacterChain> makeChain()
{
    auto chain = std::make_unique<CharacterChain>();
    chain->prepare (kRate, kChunk);
    return chain;
}

// The channels differ in frequency and level, so swapped or mixed channels would fail the
// comparisons.
Stereo testSignal (int n)
{
    return { sine (440.0, kRate, n, 0.6), sine (660.0, kRate, n, 0.5, 0.3) };
}

// The stages applied one after another, each by its own chain instance.
Stereo runReference (const std::array<int, 3>& stages, const CharacterControls& c, int n)
{
    auto s = testSignal (n);
    std::array<std::unique_ptr<CharacterChain>, 3> single { makeChain(), makeChain(), makeChain() };
    inChunks (s.left, s.right, kChunk, [&] (double* l, double* r, int len, int)
    {
        // All three stages finish one chunk before the next begins, each taking the output of the
        // one before. The default ramp leaves a stage fully on.
        for (int k = 0; k < 3; ++k)
            single[(size_t) k]->runStage (stages[(size_t) k], l, r, len, c, {});
    });
    return s;
}

// One chain handles the whole signal, so the state of its stages runs on across the chunk borders.
Stereo runOrder (int order, const CharacterControls& c, int n)
{
    auto s = testSignal (n);
    auto chain = makeChain();
    inChunks (s.left, s.right, kChunk, [&] (double* l, double* r, int len, int)
    {
        chain->runOrdered (order, l, r, len, c, {});
    });
    return s;
}
} // namespace

// Every order is the composition of its three stages in the stated sequence, and no two
// orders sound alike because none of the stages commute.
TEST (CharacterChain, EachOrderRunsItsStagesInItsSequence)
{
    struct Case { int order; std::array<int, 3> stages; const char* name; };
    const Case cases[] = {
        { 0, { CharacterChain::drive, CharacterChain::mirel, CharacterChain::derez }, "drive, MIREL, derez" },
        { 1, { CharacterChain::drive, CharacterChain::derez, CharacterChain::mirel }, "drive, derez, MIREL" },
        { 2, { CharacterChain::mirel, CharacterChain::drive, CharacterChain::derez }, "MIREL, drive, derez" },
        { 3, { CharacterChain::mirel, CharacterChain::derez, CharacterChain::drive }, "MIREL, derez, drive" },
        { 4, { CharacterChain::derez, CharacterChain::drive, CharacterChain::mirel }, "derez, drive, MIREL" },
        { 5, { CharacterChain::derez, CharacterChain::mirel, CharacterChain::drive }, "derez, MIREL, drive" },
    };
    const auto controls = busyControls();
    // Eight chunks, 2048 samples, so that state carried over chunk borders is part of the
    // comparison.
    const int n = 8 * kChunk;
    std::vector<Stereo> outputs;
    for (const auto& c : cases)
    {
        const auto got = runOrder (c.order, controls, n);
        const auto expected = runReference (c.stages, controls, n);
        EXPECT_EQ (got.left, expected.left) << c.name;
        EXPECT_EQ (got.right, expected.right) << c.name;
        outputs.push_back (got);
    }
    // Compares all 15 pairs of the six outputs. The difference must exceed a thousandth of the
    // first output's level, that is -60 dB, which is far above rounding noise.
    for (size_t a = 0; a < outputs.size(); ++a)
        for (size_t b = a + 1; b < outputs.size(); ++b)
        {
            std::vector<double> diff (outputs[a].left.size());
            for (size_t i = 0; i < diff.size(); ++i)
                diff[i] = outputs[a].left[i] - outputs[b].left[i];
            EXPECT_GT (rms (diff), 1e-3 * rms (outputs[a].left)) << "orders " << a << " and " << b;
        }

    // Out-of-range orders clamp to the first and last rows.
    EXPECT_EQ (runOrder (-3, controls, n).left, outputs[0].left);
    EXPECT_EQ (runOrder (9, controls, n).left, outputs[5].left);
}

// Derez ends in 7 kHz low-passes, drive makes new harmonics: with derez last the top octave
// stays clean, with drive last it fills with the harmonics of the held steps.
TEST (CharacterChain, DriveBeforeDerezSoundsDarkerThanDerezBeforeDrive)
{
    CharacterControls c;
    c.drive = { 1.0, 1.0, false, 0, 1000.0, 1 };
    c.mirel = {};
    c.derezStart = c.derezEnd = 1.0f;
    const int n = 16 * kChunk;

    // Adds the power at 29 spot frequencies from 13 to 20 kHz in 250 Hz steps. That is no full
    // band energy, but it serves for a ratio between two orders. The first quarter of the signal
    // is left out so that the start-up does not count.
    auto highBandLevel = [&] (int order)
    {
        auto s = runOrder (order, c, n);
        double sum = 0.0;
        for (double f = 13000.0; f <= 20000.0; f += 250.0)
            sum += std::pow (amplitudeAt (s.left, f, kRate, n / 4, n), 2.0);
        return std::sqrt (sum);
    };

    // Orders 0 and 2 end in derez, 3 and 5 in drive; all four pairings must differ by more than 10
    // dB.
    for (int derezLast : { 0, 2 })
        for (int driveLast : { 3, 5 })
            EXPECT_GT (toDb (highBandLevel (driveLast) / highBandLevel (derezLast)), 10.0)
                << "order " << driveLast << " against order " << derezLast;
}

TEST (CharacterChain, RampFullyOffPassesTheInputWhileTheStagesKeepRunning)
{
    const auto controls = busyControls();
    const int n = 8 * kChunk;
    auto always = testSignal (n);
    auto switched = testSignal (n);
    const auto input = testSignal (n);

    auto a = makeChain();
    auto b = makeChain();
    // Start and target are both 0, so the ramp stays at 0 and its change per sample has no effect.
    const CharacterRamp off { 0.0, 0.0, 1.0 / 960.0 };
    auto chainOff = testSignal (n);
    auto c = makeChain();
    inChunks (always.left, always.right, kChunk, [&] (double* l, double* r, int len, int)
    {
        a->runStage (CharacterChain::drive, l, r, len, controls, {});
    });
    inChunks (switched.left, switched.right, kChunk, [&] (double* l, double* r, int len, int pos)
    {
        // Chunks 0 to 3 are fully off and chunks 4 to 7 fully on, with no fade between them.
        // Sample 1024 must therefore already match the chain that was on throughout; a stage that
        // had paused would start from stale state here.
        b->runStage (CharacterChain::drive, l, r, len, controls, pos < 4 * kChunk ? off : CharacterRamp {});
    });
    inChunks (chainOff.left, chainOff.right, kChunk, [&] (double* l, double* r, int len, int)
    {
        c->runOrdered (3, l, r, len, controls, off);
    });

    // With the ramp at 0 the input has to come back exactly, even after passing three stages in
    // turn.
    EXPECT_EQ (chainOff.left, input.left);
    EXPECT_EQ (chainOff.right, input.right);
    for (int i = 0; i < 4 * kChunk; ++i)
        ASSERT_EQ (switched.left[(size_t) i], input.left[(size_t) i]) << i;
    // The stage heard the signal all along, so it comes in exactly where it would be.
    for (int i = 4 * kChunk; i < n; ++i)
        ASSERT_EQ (switched.left[(size_t) i], always.left[(size_t) i]) << i;
}

TEST (CharacterChain, RampCrossfadesEachStageWithSmoothstep)
{
    CharacterControls c;
    c.derezStart = c.derezEnd = 1.0f;
    c.mirel = {};
    c.drive = { 0.0, 0.0, false, 0, 1000.0, 1 };
    const int n = kChunk;
    // Climbs by 1/200 per sample and reaches 1 at sample 199, inside the 256-sample chunk, so the
    // last check point shows that it then holds.
    const CharacterRamp rising { 0.0, 1.0, 1.0 / 200.0 };

    auto wet = testSignal (n);
    auto dry = testSignal (n);
    auto faded = testSignal (n);
    auto full = makeChain();
    auto ramped = makeChain();
    full->runStage (CharacterChain::derez, wet.left.data(), wet.right.data(), n, c, {});
    ramped->runStage (CharacterChain::derez, faded.left.data(), faded.right.data(), n, c, rising);

    for (int i : { 0, 49, 99, 150, 199, 255 })
    {
        // The ramp moves before it is used, so sample 0 already has r = 0.005. At sample 49, r =
        // 0.25 gives s = 0.0625 x 2.5 = 0.15625; at sample 99 both are 0.5.
        const double r = std::min (1.0, (i + 1) / 200.0);
        const double s = r * r * (3.0 - 2.0 * r);
        EXPECT_NEAR (faded.left[(size_t) i], dry.left[(size_t) i] + s * (wet.left[(size_t) i] - dry.left[(size_t) i]), 1e-12) << i;
    }
}

// Order 0 at the last position split around the ducker gives the same sound as the
// plain chain when nothing happens in between.
TEST (CharacterChain, SplitLastChainMatchesTheWholeChain)
{
    const auto controls = busyControls();
    const int n = 8 * kChunk;
    const auto whole = runOrder (0, controls, n);

    for (bool afterMix : { false, true })
    {
        auto s = testSignal (n);
        auto chain = makeChain();
        inChunks (s.left, s.right, kChunk, [&] (double* l, double* r, int len, int)
        {
            // With afterMix false this call covers drive and MIREL; with true it leaves MIREL to
            // the separate call below. That call takes no controls, so it has to come after this
            // one.
            chain->runLastBeforeDucker (l, r, len, controls, {}, afterMix);
            if (afterMix)
                chain->runMirelAfterMix (l, r, len, {});
            chain->runWowAndDerez (l, r, len, controls, {});
        });
        EXPECT_EQ (s.left, whole.left) << "after mix " << afterMix;
        EXPECT_EQ (s.right, whole.right) << "after mix " << afterMix;
    }
}

// With steady controls the drive (tape and oversampled tube, band split) and derez sound
// the same however the host cuts its blocks.
TEST (CharacterChain, SplitChunksSoundTheSame)
{
    for (bool tube : { false, true })
    {
        CharacterControls c;
        // Band 2 at 900 Hz keeps the band split working, so its filters are cut at the chunk
        // borders too.
        c.drive = { 0.8, 0.8, tube, 2, 900.0, 1 };
        c.derezStart = c.derezEnd = 0.7f;
        const int n = 3000;
        auto whole = testSignal (n);
        auto split = testSignal (n);
        auto a = makeChain();
        auto b = makeChain();
        for (int pos = 0; pos < n; pos += kChunk)
        {
            const int len = std::min (kChunk, n - pos);
            a->runStage (CharacterChain::drive, whole.left.data() + pos, whole.right.data() + pos, len, c, {});
            a->runStage (CharacterChain::derez, whole.left.data() + pos, whole.right.data() + pos, len, c, {});
        }
        // None exceeds the prepared 256. The nine lengths add up to 908, so they repeat three
        // times and the last piece is cut to the 13 samples left of 3000.
        const int cuts[] = { 1, 255, 7, 100, 33, 256, 64, 2, 190 };
        for (int pos = 0, k = 0; pos < n; ++k)
        {
            const int len = std::min (cuts[k % 9], n - pos);
            b->runStage (CharacterChain::drive, split.left.data() + pos, split.right.data() + pos, len, c, {});
            b->runStage (CharacterChain::derez, split.left.data() + pos, split.right.data() + pos, len, c, {});
            pos += len;
        }
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR (split.left[(size_t) i], whole.left[(size_t) i], 1e-12) << "tube " << tube << " sample " << i;
    }
}
