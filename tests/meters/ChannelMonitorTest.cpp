/*
 * Checks how mute and solo masks become per-channel gain fades and how peak meters follow the
 * input. Each call to process ramps from the gains the previous call left to the new targets, so
 * gains and meters must persist between blocks, and several tests run the same block twice to look
 * at the settled state. Masks are indexed by channel type, while buffers, gains and meters are
 * indexed by slot in the layout.
 */
#include "core/ChannelMonitor.h"
#include "surround/Layouts.h"
#include <gtest/gtest.h>

using namespace ov::surround;
using Set = juce::AudioChannelSet;
using CT = Set::ChannelType;

namespace
{
// The cast to 64 bits comes before the shift, which is defined only for types 0 to 63.
uint64_t bit (CT t) { return (uint64_t) 1 << (int) t; }

struct Monitor : ::testing::Test
{
    SpeakerMap map { Set::create5point1() };
    ChannelMonitor::Values gains {}, meters {};
    juce::AudioBuffer<float> block { 6, 256 };

    // Starting from settled gains of 1 keeps a fade-in out of the first block.
    void SetUp() override { ChannelMonitor::initialGains (map, 0, 0, gains); }

    void runDc (uint64_t mute, uint64_t solo)
    {
        // process works in place, so the block is refilled with ones each time and every output
        // sample then equals the gain applied to it.
        for (int c = 0; c < block.getNumChannels(); ++c)
            juce::FloatVectorOperations::fill (block.getWritePointer (c), 1.0f, block.getNumSamples());
        ChannelMonitor::process (block, map, mute, solo, gains, meters);
    }
};
} // namespace

TEST_F (Monitor, MuteFadesOutAcrossOneBlockAndStaysSilent)
{
    runDc (bit (CT::left), 0);
    EXPECT_EQ (block.getSample (0, 0), 1.0f);
    // Sample i of the fade is 1 - i/256, so 128 gives 0.5 and 255 gives 1/256; zero itself is
    // reached only with the next block.
    EXPECT_NEAR (block.getSample (0, 128), 0.5f, 1e-5f);
    EXPECT_NEAR (block.getSample (0, 255), 1.0f / 256.0f, 1e-5f);
    float largestStep = 0;
    for (int i = 1; i < 256; ++i)
        largestStep = std::max (largestStep, std::abs (block.getSample (0, i) - block.getSample (0, i - 1)));
    EXPECT_LT (largestStep, 1.0f / 255.0f);
    EXPECT_EQ (block.getSample (1, 100), 1.0f); // right untouched
    EXPECT_EQ (gains[0], 0.0f);

    runDc (bit (CT::left), 0);
    EXPECT_EQ (block.getMagnitude (0, 0, 256), 0.0f);

    runDc (0, 0); // unmute fades back in over the next block
    EXPECT_EQ (block.getSample (0, 0), 0.0f);
    EXPECT_NEAR (block.getSample (0, 255), 255.0f / 256.0f, 1e-5f);
    EXPECT_EQ (gains[0], 1.0f);
}

TEST_F (Monitor, MuteWinsOverSolo)
{
    runDc (bit (CT::centre), bit (CT::centre));
    // The first pass only fades down; the second starts at zero gain.
    runDc (bit (CT::centre), bit (CT::centre));
    EXPECT_EQ (block.getMagnitude (2, 0, 256), 0.0f);
    // Solo of centre silences the others too.
    EXPECT_EQ (block.getMagnitude (0, 0, 256), 0.0f);
}

TEST_F (Monitor, SoloCountsOnlyForTypesInTheLayout)
{
    // topFrontLeft is not in 5.1, so this solo must not silence the six speakers that are.
    runDc (0, bit (CT::topFrontLeft));
    for (int c = 0; c < 6; ++c)
        EXPECT_EQ (block.getMagnitude (c, 0, 256), 1.0f) << c;

    runDc (0, bit (CT::LFE) | bit (CT::topFrontLeft));
    runDc (0, bit (CT::LFE) | bit (CT::topFrontLeft));
    for (int c = 0; c < 6; ++c)
        EXPECT_EQ (block.getMagnitude (c, 0, 256), c == 3 ? 1.0f : 0.0f) << c;
}

TEST (ChannelMonitor, TypesFromSixtyFourUpAreNeverMonitored)
{
    Set set = Set::stereo();
    set.addChannel (CT::bottomFrontRight); // type 64
    const SpeakerMap map (set);
    ChannelMonitor::Values gains {}, meters {};
    // Even a mask of all ones has no bit for type 64, so slot 2 stays at 1 while left is muted.
    ChannelMonitor::initialGains (map, ~(uint64_t) 0, 0, gains);
    EXPECT_EQ (gains[0], 0.0f);
    EXPECT_EQ (gains[2], 1.0f);
    // Soloing left leaves the type-64 speaker silent only because a solo is active on the layout.
    EXPECT_EQ (ChannelMonitor::targetGain (map, 2, 0, bit (CT::left)), 0.0f);
    EXPECT_EQ (ChannelMonitor::targetGain (map, 2, ~(uint64_t) 0, 0), 1.0f);
}

TEST (ChannelMonitor, OnlyTheFirstSixteenChannelsAreMonitored)
{
    Set set = Set::create9point1point6();
    set.addChannel (CT::leftCentre);
    set.addChannel (CT::rightCentre);
    const SpeakerMap map (set);
    ASSERT_EQ (map.count, 18);
    ChannelMonitor::Values gains {}, meters {};
    ChannelMonitor::initialGains (map, 0, 0, gains);
    juce::AudioBuffer<float> block (18, 64);
    for (int pass = 0; pass < 2; ++pass)
    {
        for (int c = 0; c < 18; ++c)
            juce::FloatVectorOperations::fill (block.getWritePointer (c), 0.5f, 64);
        ChannelMonitor::process (block, map, ~(uint64_t) 0, 0, gains, meters);
    }
    for (int c = 0; c < 16; ++c)
        EXPECT_EQ (block.getMagnitude (c, 0, 64), 0.0f) << c;
    // Lc and Rc sit in buffer slots 4 and 5 by type order, so the unmonitored slots 16, 17 are Tsl and Tsr.
    EXPECT_EQ (block.getMagnitude (16, 0, 64), 0.5f);
    EXPECT_EQ (block.getMagnitude (17, 0, 64), 0.5f);
}

TEST_F (Monitor, MetersReadThePeakBeforeMonitoringAndFallSlowly)
{
    runDc (bit (CT::left), 0);
    EXPECT_EQ (meters[0], 1.0f);
    block.clear();
    // The earlier peak of 1 was read although left was muted; one silent block brings it to 0.95.
    ChannelMonitor::process (block, map, bit (CT::left), 0, gains, meters);
    EXPECT_FLOAT_EQ (meters[0], 0.95f);
    EXPECT_FLOAT_EQ (meters[1], 0.95f);
}
