#include "engine/character/MirelStage.h"
#include "engine/NimbrelEngine.h"
#include "support/Measure.h"

#include <gtest/gtest.h>
#include <cmath>
#include <vector>

using nimbrel::test::peak;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kChunk = 512;

// Runs `blocks` chunks through the stage; `signal` feeds a 440 Hz sine into the first half.
std::vector<double> runStage (MirelStage& stage, const MirelSettings& s, int blocks, bool signal)
{
    std::vector<double> out;
    std::vector<double> l ((size_t) kChunk), r ((size_t) kChunk);
    for (int b = 0; b < blocks; ++b)
    {
        for (int i = 0; i < kChunk; ++i)
        {
            const int n = b * kChunk + i;
            l[(size_t) i] = r[(size_t) i] = signal && b < blocks / 2 ? 0.5 * std::sin (2.0 * M_PI * 440.0 * n / kRate) : 0.0;
        }
        stage.process (l.data(), r.data(), kChunk, s);
        out.insert (out.end(), l.begin(), l.end());
    }
    return out;
}
} // namespace

// The heat section's bias offset used to leave a -69 dBFS click after every reset and a
// -100 dBFS wander noise on silence. Without hiss, silence in is silence out.
TEST (MirelSilence, SilenceStaysExactlySilentAtEveryAmountWithoutHiss)
{
    struct Case { float amount, hiss, saturation; std::uint32_t seed; };
    // Tape noise only exists above an amount of 0.8, so hiss 1 at 0.7 adds nothing.
    const Case cases[] { { 0.05f, 0.0f, 1.0f, 0 }, { 0.3f, 0.0f, 1.0f, 0 }, { 0.7f, 0.0f, 1.0f, 0 },
                         { 0.7f, 1.0f, 1.0f, 0 }, { 0.7f, 0.0f, 0.2f, 7 }, { 1.0f, 0.0f, 1.0f, 3 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "amount " << c.amount << " hiss " << c.hiss << " seed " << c.seed);
        MirelStage stage;
        const double phases[3] { 0.1, 0.2, 0.3 };
        stage.setVoice (c.seed, phases);
        stage.prepare (kRate, kChunk);
        const MirelSettings s { c.amount, c.amount, c.hiss, c.hiss, c.saturation, c.saturation, 0.5f, 1.0f };
        EXPECT_EQ (peak (runStage (stage, s, 100, false)), 0.0);

        // Again after a reset that follows real signal.
        runStage (stage, s, 20, true);
        stage.reset();
        EXPECT_EQ (peak (runStage (stage, s, 20, false)), 0.0);
    }
}

TEST (MirelSilence, HissStillSoundsWhenItIsOn)
{
    MirelStage stage;
    const double phases[3] {};
    stage.setVoice (0, phases);
    stage.prepare (kRate, kChunk);
    const MirelSettings s { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.5f, 1.0f };
    const auto out = runStage (stage, s, 40, false);
    EXPECT_GT (peak (out), 1e-4);
}

// The whole engine with the character chain at each position and MIREL at 0.7 (hiss at its
// default of 1): a silent input gives a silent output.
TEST (MirelSilence, EngineWithTheMirelStageIsSilentOnSilence)
{
    for (int pos = 0; pos < 3; ++pos)
    {
        SCOPED_TRACE (testing::Message() << "position " << pos);
        NimbrelEngine e;
        e.controls.mirel = 0.7f;
        e.controls.drive = 0.5f;
        e.controls.charPos = pos;
        e.prepare (kRate, kChunk, 0);
        juce::AudioBuffer<float> block (2, kChunk);
        float peak = 0.0f;
        for (int b = 0; b < 100; ++b)
        {
            block.clear();
            e.processBlock (block);
            peak = std::max ({ peak, block.getMagnitude (0, 0, kChunk), block.getMagnitude (1, 0, kChunk) });
        }
        EXPECT_EQ (peak, 0.0f);
    }
}
