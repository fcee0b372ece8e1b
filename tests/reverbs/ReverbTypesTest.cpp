#include "ReverbTypesTestSupport.h"

#include <gtest/gtest.h>

using namespace typestest;
using Slot = ReverbTypes::Slot;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 64;

TypeKnobs shortKnobs()
{
    TypeKnobs k;
    k.expanse = 0.5f;
    k.modDepth = 0.5f;
    return k;
}

// A prepared player and a running clock for chunk-by-chunk scenarios.
struct Player
{
    ReverbTypes types;
    TypeKnobs knobs = shortKnobs();
    std::vector<double> inL, inR, outL, outR;
    bool first = true;
    double level = 0.0;   // constant input level (a square wave keeps the hall busy)
    size_t clock = 0;

    explicit Player (double rate = kRate, int block = kBlock)
        : inL ((size_t) block), inR ((size_t) block), outL ((size_t) block), outR ((size_t) block)
    {
        types.prepare (rate, block);
    }

    // One chunk of `type`; returns the chunk's output peak.
    double chunk (int type, int n = kBlock)
    {
        for (int i = 0; i < n; ++i)
            inL[(size_t) i] = inR[(size_t) i] = ((clock + (size_t) i) / 50) % 2 == 0 ? level : -level;
        std::fill (outL.begin(), outL.end(), 0.0);
        std::fill (outR.begin(), outR.end(), 0.0);
        types.processChunk (type, first, knobs, inL.data(), inR.data(), outL.data(), outR.data(), n);
        first = false;
        clock += (size_t) n;
        return std::max (peak (outL, 0, (size_t) n), peak (outR, 0, (size_t) n));
    }
};
} // namespace

TEST (ReverbTypes, FirstChunkStartsAtFullInputLaterStartsFadeIn)
{
    // The hall is linear and starts from silence, so an impulse at sample k of a fading-in start
    // comes out scaled by the gate's gain at k: min((k + 1) x step, 1) with a 20 ms fade.
    const int length = 4096;
    for (int k : { 0, 100, 480, 959, 2000 })
    {
        Stereo in = silence (length);
        in.left[(size_t) k] = in.right[(size_t) k] = 1.0;
        ReverbTypes instant, faded;
        instant.prepare (kRate, 512);
        faded.prepare (kRate, 512);
        const auto a = runTypes (instant, in, 512, shortKnobs(), [] (size_t) { return 1; }, true);
        const auto b = runTypes (faded, in, 512, shortKnobs(), [] (size_t) { return 1; }, false);
        const double gain = std::min ((k + 1) / (0.02 * kRate), 1.0);
        SCOPED_TRACE (testing::Message() << "impulse at " << k);
        ASSERT_GT (peak (a.left, 0, length), 1e-3);
        for (size_t i = 0; i < (size_t) length; i += 7)
            ASSERT_NEAR (b.left[i], gain * a.left[i], 1e-9 + 1e-6 * std::abs (a.left[i]));
    }
}

TEST (ReverbTypes, SwitchReleasesOldSlotAndStartsNewOne)
{
    Player p;
    p.level = 0.5;
    for (int i = 0; i < 40; ++i)
        p.chunk (1);
    EXPECT_EQ (p.types.slotA.state, Slot::Active);
    EXPECT_EQ (p.types.slotA.type, 1);
    EXPECT_EQ (p.types.slotA.inGain, 1.0);

    p.level = 0.0;
    p.chunk (2);
    EXPECT_EQ (p.types.slotA.state, Slot::Releasing);
    EXPECT_EQ (p.types.slotB.state, Slot::Active);
    EXPECT_EQ (p.types.slotB.type, 2);
    EXPECT_LT (p.types.slotB.inGain, 0.1);

    // HALL's tail rings on, then stops 0.25 s after it fell below 1e-4.
    size_t lastLoud = 0;
    while (p.types.slotA.state != Slot::Idle && p.clock < (size_t) (10 * kRate))
        if (p.chunk (2) >= 1e-4)
            lastLoud = p.clock;
    EXPECT_EQ (p.types.slotA.state, Slot::Idle);
    EXPECT_EQ (p.types.slotA.type, -1);
    EXPECT_GT (lastLoud, 0u);
    EXPECT_NEAR ((double) (p.clock - lastLoud), 0.25 * kRate, kBlock);
    EXPECT_EQ (p.types.slotB.state, Slot::Active);
}

TEST (ReverbTypes, ReturningToAReleasingTypeRevivesItsSlot)
{
    Player p;
    p.level = 0.5;
    for (int i = 0; i < 40; ++i)
        p.chunk (1);
    p.chunk (2);
    for (int i = 0; i < 5; ++i)
        p.chunk (2);
    const double tail = p.chunk (2);
    EXPECT_GT (tail, 1e-3);

    p.chunk (1);
    EXPECT_EQ (p.types.slotA.state, Slot::Active);
    EXPECT_EQ (p.types.slotA.type, 1);
    EXPECT_EQ (p.types.slotB.state, Slot::Releasing);
    // Revived, not restarted: the input gain rises from where the release left it.
    EXPECT_GT (p.types.slotA.inGain, 0.0);
    EXPECT_LT (p.types.slotA.inGain, 1.0);
    EXPECT_EQ (p.types.pending, -1);
}

// A third type asked for while both slots play waits as pending; the quieter of the two is
// faded out so that the louder keeps the wet level up, and the new type starts with its fade-in
// in the freed slot. A type 2 chunks old is quieter than a ringing hall; 0.27 s later the hall's
// tail has fallen well below the plate.
TEST (ReverbTypes, ThirdTypeWaitsAsPendingWhileTheQuieterSlotFades)
{
    struct Case
    {
        int plateChunks;
        bool fadesPlate;
    };
    for (const auto c : { Case { 2, true }, Case { 200, false } })
    {
        SCOPED_TRACE (testing::Message() << c.plateChunks << " chunks of PLATE");
        Player p;
        p.level = 0.5;
        for (int i = 0; i < 40; ++i)
            p.chunk (1);
        double before = 0.0;
        for (int i = 0; i < c.plateChunks; ++i)
            before = p.chunk (2);   // A releasing HALL, B active PLATE
        ASSERT_EQ (p.types.slotA.state, Slot::Releasing);

        Slot& faded = c.fadesPlate ? p.types.slotB : p.types.slotA;
        Slot& kept = c.fadesPlate ? p.types.slotA : p.types.slotB;
        const int keptType = kept.type;
        double lowest = p.chunk (3);
        EXPECT_EQ (faded.state, Slot::Fading);
        EXPECT_EQ (kept.state, Slot::Releasing);
        EXPECT_EQ (p.types.pending, 3);

        // The faded slot's output falls over 20 ms, and CHAMBER starts in it in the chunk where
        // that ends, fading in; the other tail rings on meanwhile.
        int chunks = 1;
        while (p.types.pending == 3 && chunks < 100)
        {
            lowest = std::min (lowest, p.chunk (3));
            ++chunks;
        }
        EXPECT_EQ (p.types.pending, -1);
        EXPECT_EQ (faded.type, 3);
        EXPECT_EQ (faded.state, Slot::Active);
        EXPECT_EQ (faded.inGain, 0.0);
        EXPECT_EQ (kept.type, keptType);
        EXPECT_NEAR (chunks * kBlock, 0.02 * kRate, kBlock);
        p.chunk (3);
        EXPECT_NEAR (faded.inGain, kBlock / (0.02 * kRate), 1e-12);
        // The louder tail carried the wet level through the change.
        EXPECT_GT (lowest, 0.5 * before);
    }
}

TEST (ReverbTypes, PendingRulesWhenBothSlotsAreBusy)
{
    ReverbTypes t;
    t.prepare (kRate, kBlock);
    t.route (1, true);
    t.route (2, false);
    t.route (0, false);
    ASSERT_EQ (t.slotA.state, Slot::Releasing);
    ASSERT_EQ (t.slotB.state, Slot::Releasing);

    // Equal release counts: slot A is pushed into its fade.
    t.route (3, false);
    EXPECT_EQ (t.slotA.state, Slot::Fading);
    EXPECT_EQ (t.slotB.state, Slot::Releasing);
    EXPECT_EQ (t.pending, 3);

    // A further request while a slot is fading only replaces the pending type.
    t.route (4, false);
    EXPECT_EQ (t.slotB.state, Slot::Releasing);
    EXPECT_EQ (t.pending, 4);
    t.route (6, false);
    EXPECT_EQ (t.pending, 6);

    // A fading slot is never revived: asking for its type again keeps it pending.
    t.route (1, false);
    EXPECT_EQ (t.slotA.state, Slot::Fading);
    EXPECT_EQ (t.pending, 1);

    // MIREL or REVERSE clear the pending type.
    t.route (5, false);
    EXPECT_EQ (t.pending, -1);
}

TEST (ReverbTypes, MirelReleasesTheSlotWhoseTailStillPlays)
{
    Player p;
    p.level = 0.5;
    for (int i = 0; i < 40; ++i)
        p.chunk (1);
    p.level = 0.0;
    EXPECT_GT (p.chunk (0), 1e-3);
    EXPECT_EQ (p.types.slotA.state, Slot::Releasing);
    EXPECT_EQ (p.types.slotB.state, Slot::Idle);
    EXPECT_GT (p.chunk (5), 1e-3);
}

TEST (ReverbTypes, TailThatNeverQuietensIsFadedAfterThirtySeconds)
{
    const double rate = 8000.0;
    Player p (rate, 80);
    p.knobs.expanse = 40.0f;
    p.knobs.modDepth = 0.0f;
    p.level = 1.0;
    for (int i = 0; i < 100; ++i)
        p.chunk (1, 80);
    p.level = 0.0;
    p.chunk (0, 80);
    // The input fade takes 160 samples; the release count starts when it is complete.
    while (p.types.slotA.state == Slot::Releasing && p.clock < (size_t) (40 * rate))
        p.chunk (0, 80);
    EXPECT_EQ (p.types.slotA.state, Slot::Fading);
    EXPECT_NEAR ((double) p.types.slotA.releaseSamples, 30.0 * rate, 80.0);
    int chunks = 0;
    while (p.types.slotA.state == Slot::Fading && chunks < 10)
    {
        p.chunk (0, 80);
        ++chunks;
    }
    EXPECT_EQ (p.types.slotA.state, Slot::Idle);
    // 20 ms at 8 kHz; the summed steps may leave a rounding residue for one more chunk.
    EXPECT_GE (chunks, 2);
    EXPECT_LE (chunks, 3);
}

TEST (ReverbTypes, ChunksTheSlotsCannotTakeAreSkipped)
{
    ReverbTypes unprepared;
    std::vector<double> x (128, 0.5), out (128, 7.0);
    TypeKnobs k;
    EXPECT_FALSE (unprepared.processChunk (1, true, k, x.data(), x.data(), out.data(), out.data(), 64));
    EXPECT_EQ (unprepared.slotA.state, Slot::Idle);
    EXPECT_EQ (out[0], 7.0);

    ReverbTypes t;
    t.prepare (kRate, 64);
    EXPECT_FALSE (t.processChunk (1, true, k, x.data(), x.data(), out.data(), out.data(), 65));
    EXPECT_FALSE (t.processChunk (1, true, k, x.data(), x.data(), out.data(), out.data(), 0));
    EXPECT_EQ (t.slotA.state, Slot::Idle);
    EXPECT_EQ (out[0], 7.0);

    // Nothing selected and nothing ringing: no output, no clearing.
    EXPECT_FALSE (t.processChunk (0, true, k, x.data(), x.data(), out.data(), out.data(), 64));
    EXPECT_EQ (out[0], 7.0);

    // A chunk the slots can take starts the type and writes its output.
    EXPECT_TRUE (t.processChunk (3, true, k, x.data(), x.data(), out.data(), out.data(), 64));
    EXPECT_EQ (t.slotA.state, Slot::Active);
    EXPECT_NE (out[0], 7.0);

    // stop and applyVoice are safe before the first preparation.
    unprepared.stop (unprepared.slotA);
    unprepared.applyVoice (unprepared.slotB);
}

TEST (ReverbTypes, SamePreparationGivesBitIdenticalOutput)
{
    Stereo in = stereoSine (220.0, kRate, 48000, 0.3);
    for (size_t i = 0; i < in.left.size(); ++i)
        in.right[i] = ((i * 2654435761u) >> 20) % 200 / 1000.0 - 0.1;   // a fixed noise-like right channel
    auto typeAt = [] (size_t pos) { return pos < 20000 ? 1 : pos < 30000 ? 0 : 1; };

    ReverbTypes a, b;
    a.prepare (kRate, 256);
    b.prepare (kRate, 256);
    const auto outA = runTypes (a, in, 256, shortKnobs(), typeAt);
    const auto outB = runTypes (b, in, 256, shortKnobs(), typeAt);
    a.prepare (kRate, 256);
    const auto outA2 = runTypes (a, in, 256, shortKnobs(), typeAt);
    ASSERT_GT (peak (outA.left, 0, in.left.size()), 0.01);
    EXPECT_TRUE (outA.left == outB.left && outA.right == outB.right);
    EXPECT_TRUE (outA.left == outA2.left && outA.right == outA2.right);

    // Another speaker pair's phases and seed give a different tail.
    ReverbTypes c;
    c.voicePhases[0] = 1.0;
    c.voicePhases[2] = 2.5;
    c.seed = 2654435769u;
    c.prepare (kRate, 256);
    const auto outC = runTypes (c, in, 256, shortKnobs(), typeAt);
    EXPECT_FALSE (outA.left == outC.left);
}

TEST (ReverbTypes, StopSilencesASlotAtOnce)
{
    Player p;
    p.level = 0.5;
    for (int i = 0; i < 40; ++i)
        p.chunk (1);
    p.types.stop (p.types.slotA);
    p.types.pending = -1;
    EXPECT_TRUE (p.types.isIdle());
    p.level = 0.0;
    // Restarting finds a cleared hall: silence in, silence out.
    p.first = true;
    p.chunk (1);
    EXPECT_EQ (p.chunk (1), 0.0);
}

TEST (ReverbTypes, TypeStartedAgainAfterAStopRepeatsItsFirstRun)
{
    // A stop clears the unit that played and skips the ones that stayed clean; the next start
    // of the type must find the unit exactly as the preparation left it.
    for (const int type : { 1, 2, 3, 4, 6 })
    {
        SCOPED_TRACE (type);
        Player p;
        p.level = 0.5;
        auto run = [&p, type]
        {
            std::vector<double> out;
            p.first = true;
            p.clock = 0;
            for (int i = 0; i < 60; ++i)
            {
                p.chunk (type);
                out.insert (out.end(), p.outL.begin(), p.outL.end());
                out.insert (out.end(), p.outR.begin(), p.outR.end());
            }
            return out;
        };
        const auto first = run();
        ASSERT_GT (*std::max_element (first.begin(), first.end()), 0.001);
        p.types.stop (p.types.slotA);
        p.types.stop (p.types.slotB);
        p.types.pending = -1;
        EXPECT_TRUE (first == run());
    }
}
