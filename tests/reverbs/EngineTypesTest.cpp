#include "../engine/EngineTestSupport.h"
#include "ReverbTypesTestSupport.h"

#include <gtest/gtest.h>

using namespace enginetest;
using Slot = nimbrel::dsp::ReverbTypes::Slot;

namespace
{
constexpr double kRate = 48000.0;

std::vector<double> channel (const juce::AudioBuffer<float>& b, int c)
{
    std::vector<double> x ((size_t) b.getNumSamples());
    for (int i = 0; i < b.getNumSamples(); ++i)
        x[(size_t) i] = b.getSample (c, i);
    return x;
}
} // namespace

TEST (EngineTypes, SwitchingMirelHallMirelHasNoClick)
{
    for (const int block : { 64, 512 })
    {
        SCOPED_TRACE (testing::Message() << "block " << block);
        const int total = (int) (1.6 * kRate);
        const int toHall = (int) (0.5 * kRate), toMirel = (int) (1.0 * kRate);
        auto render = [&] (bool withHall) {
            NimbrelEngine e;
            e.controls.expanse = 1.5f;
            prepareEngine (e, kRate, block, 1.0f);
            auto buffer = sineBuffer (2, total, 330.0, kRate, 0.2f);
            for (int p = 0; p < total; p += block)
            {
                e.controls.reverbType = withHall && p >= toHall && p < toMirel ? 1 : 0;
                juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, p, std::min (block, total - p));
                e.processBlock (view);
            }
            EXPECT_EQ (e.types.slotA.state, withHall ? Slot::Releasing : Slot::Idle);
            return buffer;
        };
        const auto switched = render (true);
        const auto plain = render (false);

        for (int c = 0; c < 2; ++c)
        {
            const auto x = channel (switched, c);
            const auto y = channel (plain, c);
            // Steady MIREL before the switch and steady HALL before the switch back.
            const double steadyStep = std::max (typestest::maxStep (x, (size_t) (0.3 * kRate), (size_t) toHall),
                                                typestest::maxStep (x, (size_t) (0.8 * kRate), (size_t) toMirel));
            const double steadyJump = std::max (typestest::maxSecondDifference (x, (size_t) (0.3 * kRate), (size_t) toHall),
                                                typestest::maxSecondDifference (x, (size_t) (0.8 * kRate), (size_t) toMirel));
            for (const int at : { toHall, toMirel })
            {
                const auto from = (size_t) at - 10, to = (size_t) (at + 0.1 * kRate);
                EXPECT_LE (typestest::maxSecondDifference (x, from, to), steadyJump * 1.1) << "channel " << c << " at " << at;
                EXPECT_LE (typestest::maxStep (x, from, to), steadyStep * 1.25) << "channel " << c << " at " << at;
            }
            // The hall was heard, and its tail still rings after MIREL returns.
            double hall = 0.0, tail = 0.0;
            for (size_t i = (size_t) (0.8 * kRate); i < (size_t) toMirel; ++i)
                hall = std::max (hall, std::abs (x[i] - y[i]));
            for (size_t i = (size_t) (1.2 * kRate); i < (size_t) (1.3 * kRate); ++i)
                tail = std::max (tail, std::abs (x[i] - y[i]));
            EXPECT_GT (hall, 0.05) << "channel " << c;
            EXPECT_GT (tail, 0.005) << "channel " << c;
        }
    }
}

TEST (EngineTypes, FreshStartAndResetPlayAtOnceSwitchFadesIn)
{
    NimbrelEngine e;
    e.controls.reverbType = 1;
    prepareEngine (e, kRate, 256, 1.0f);
    auto block = noiseBuffer (2, 256, 3, 0.3f);
    e.processBlock (block);
    EXPECT_EQ (e.types.slotA.state, Slot::Active);
    EXPECT_EQ (e.types.slotA.inGain, 1.0);
    EXPECT_FALSE (e.firstChunk);

    e.reset();
    EXPECT_TRUE (e.types.isIdle());
    EXPECT_EQ (e.types.pending, -1);
    EXPECT_TRUE (e.firstChunk);
    block = noiseBuffer (2, 256, 4, 0.3f);
    e.processBlock (block);
    EXPECT_EQ (e.types.slotA.inGain, 1.0);

    // A later start fades its input in over 20 ms (960 samples).
    e.controls.reverbType = 2;
    block = noiseBuffer (2, 256, 5, 0.3f);
    e.processBlock (block);
    EXPECT_EQ (e.types.slotA.state, Slot::Releasing);
    EXPECT_EQ (e.types.slotB.state, Slot::Active);
    EXPECT_NEAR (e.types.slotB.inGain, 256 / (0.02 * kRate), 1e-9);
    EXPECT_NEAR (e.types.slotA.inGain, 1.0 - 256 / (0.02 * kRate), 1e-9);
}

TEST (EngineTypes, PairVoiceReachesTheSlots)
{
    NimbrelEngine e;
    prepareEngine (e, kRate, 128, 1.0f);
    EXPECT_EQ (e.types.seed, 0u);
    EXPECT_EQ (e.types.voicePhases[0], 0.0);

    e.prepare (kRate, 128, 3);
    const double b = 3 * 3.090169943749474;
    EXPECT_EQ (e.types.seed, (uint32_t) (3ull * 2654435769ull));
    EXPECT_NEAR (e.types.voicePhases[1], 2.0 * M_PI * (0.89 * b - std::floor (0.89 * b)), 1e-12);
    EXPECT_EQ (e.types.chorusPhase, b);
    EXPECT_EQ (e.types.slotB.chorus.phaseSeed, b);
    EXPECT_TRUE (e.types.prepared);
    EXPECT_EQ (e.types.maxBlock, 128);
}

TEST (EngineTypes, ReverbOffFadesTheTypesOut)
{
    NimbrelEngine e;
    e.controls.reverbType = 1;
    prepareEngine (e, kRate, 512, 1.0f);
    auto impulse = constantBuffer (2, 512, 0.0f);
    impulse.setSample (0, 0, 1.0f);
    impulse.setSample (1, 0, 1.0f);
    e.processBlock (impulse);
    e.controls.reverbOn = false;
    for (int k = 0; k < 4; ++k)
    {
        auto silent = constantBuffer (2, 512, 0.0f);
        e.processBlock (silent);
    }
    // With the reverb off the wet path carries the (silent) input: the hall's tail is gone. What
    // remains is the impulse still ringing out of the 20 Hz high-pass and the tape stage's DC
    // blocker, around 5e-5; the hall's tail would be orders of magnitude louder.
    auto silent = constantBuffer (2, 512, 0.0f);
    e.processBlock (silent);
    EXPECT_LT (silent.getMagnitude (0, 512), 1.0e-4f);
}

// BLOOM builds its sound over a few hundred milliseconds (its delays are long). Chosen while
// another type plays, the old type's input faded in 20 ms and its tail fell before BLOOM was
// heard: the wet level, in 20 ms windows on noise, dipped 4-8 dB for 0.1-0.4 s. The old type now
// stays fed while BLOOM builds, so the wet level stays within the noise's own swing.
TEST (EngineTypes, ChoosingBloomKeepsTheWetLevelWhileItBuilds)
{
    const int block = 512, total = (int) (3.5 * kRate), switchAt = (int) (2.0 * kRate) + 100;
    const int window = (int) (0.02 * kRate);
    for (const int from : { 0, 1, 2, 3, 4 })
    {
        SCOPED_TRACE (testing::Message() << "from type " << from);
        NimbrelEngine e;
        e.controls.reverbType = from;
        e.controls.shimmerOn = false;
        e.controls.characterOn = false;
        prepareEngine (e, kRate, block, 1.0f);
        auto buffer = noiseBuffer (2, total, 37u, 0.25f);
        for (int p = 0; p < total; p += block)
        {
            e.controls.reverbType = p >= switchAt ? 6 : from;
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, p, std::min (block, total - p));
            e.processBlock (view);
        }
        auto levelDb = [&buffer] (int a, int b) {
            double s = 0.0;
            for (int c = 0; c < 2; ++c)
                for (int i = a; i < b; ++i)
                    s += (double) buffer.getSample (c, i) * buffer.getSample (c, i);
            return 10.0 * std::log10 (s / (2.0 * (b - a)) + 1e-30);
        };
        const double before = levelDb (switchAt - (int) kRate, switchAt);
        double swing = 0.0, dip = 0.0;
        for (int a = switchAt - (int) kRate; a + window <= switchAt; a += window)
            swing = std::min (swing, levelDb (a, a + window) - before);
        for (int a = switchAt; a + window <= switchAt + (int) (0.6 * kRate); a += window)
            dip = std::min (dip, levelDb (a, a + window) - before);
        EXPECT_GT (dip, std::min (swing, -1.0) - 1.5) << "swing " << swing;
    }
}
