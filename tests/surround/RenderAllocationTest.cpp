/*
 * Checks how a prepared render shares out its engines for a given output set and input channel
 * count. A table lists, per layout, the engines in use with the pair each serves, the channels
 * they feed and the speakers that take part in panning. The other tests cover plain stereo, an
 * input as wide as the output, the partner table of the pan speakers and a set with more channels
 * than there are engines. No audio is run; the fields are read straight after preparation.
 */
#include "SurroundTestHelpers.h"
#include <gtest/gtest.h>

using Set = juce::AudioChannelSet;
namespace L = ov::surround::layouts;

namespace
{
// One row of the table. Channels are buffer indices, while engines are positions in enginePairs,
// so in 5.1 the entry {4, 5, 3} sends channels 4 and 5 to engine 3, whose pair number is also 3
// (rear).
struct Expected
{
    const char* name;
    Set set;
    std::vector<int> enginePairs;                 // the Pair of each engine in use
    std::vector<std::array<int, 3>> pairs;        // {left, right, engine}
    std::vector<std::array<int, 2>> monos;        // {channel, engine}
    const char* panSpeakers;                      // abbreviations in pan order
    // Bit n stands for pair number n: 5.1 uses pairs 0, 1, 3 and 8, which gives 1 + 2 + 8 + 256 =
    // 0x10B.
    uint32_t livePairs;
};

// panChannel leads from a pan index to a buffer channel, and that channel picks the speaker. The
// two differ as soon as an LFE is skipped: in 5.1 pan index 3 is channel 4, Ls.
juce::String panAbbrs (const NimbrelSurroundRender& r)
{
    juce::StringArray list;
    for (int i = 0; i < r.panCount; ++i)
        list.add (r.speakerMap.speakers[(size_t) r.panChannel[(size_t) i]].abbr);
    return list.joinIntoString (" ");
}
} // namespace

TEST (RenderAllocation, EnginesPairsAndPanSpeakersPerLayout)
{
    // Pair numbers: front 0, centre 1, side 2, rear 3, wide 4, topfront 5, topside 6, toprear 7, lfe 8.
    const std::vector<Expected> cases {
        { "2.1", L::create2point1(), { 0, 8 }, { { 0, 1, 0 } }, { { 2, 1 } }, "L R", 0x101 },
        { "LCR", Set::createLCR(), { 0, 1 }, { { 0, 1, 0 } }, { { 2, 1 } }, "L R C", 0x003 },
        { "quad", Set::quadraphonic(), { 0, 3 }, { { 0, 1, 0 }, { 2, 3, 1 } }, {}, "L R Ls Rs", 0x009 },
        { "5.1", Set::create5point1(), { 0, 1, 8, 3 }, { { 0, 1, 0 }, { 4, 5, 3 } }, { { 2, 1 }, { 3, 2 } },
          "L R C Ls Rs", 0x10B },
        { "7.1", Set::create7point1(), { 0, 1, 8, 2, 3 }, { { 0, 1, 0 }, { 4, 5, 3 }, { 6, 7, 4 } },
          { { 2, 1 }, { 3, 2 } }, "L R C Lss Rss Lrs Rrs", 0x10F },
        { "5.1.2", Set::create5point1point2(), { 0, 1, 8, 3, 6 }, { { 0, 1, 0 }, { 4, 5, 3 }, { 6, 7, 4 } },
          { { 2, 1 }, { 3, 2 } }, "L R C Ls Rs", 0x14B },
        { "7.1.4", Set::create7point1point4(), { 0, 1, 8, 2, 5, 7, 3 },
          { { 0, 1, 0 }, { 4, 5, 3 }, { 6, 7, 4 }, { 8, 9, 5 }, { 10, 11, 6 } }, { { 2, 1 }, { 3, 2 } },
          "L R C Lss Rss Lrs Rrs", 0x1AF },
        { "9.1.6", Set::create9point1point6(), { 0, 1, 8, 2, 5, 7, 3, 4, 6 },
          { { 0, 1, 0 }, { 4, 5, 3 }, { 6, 7, 4 }, { 8, 9, 5 }, { 10, 11, 6 }, { 12, 13, 7 }, { 14, 15, 8 } },
          { { 2, 1 }, { 3, 2 } }, "L R C Lss Rss Lrs Rrs Wl Wr", 0x1FF },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The last argument is the number of input channels; two of them under a wider output turn
        // the upmix on.
        auto render = surround_test::makePreparedRender (c.set, 48000.0, 256, 2);
        EXPECT_TRUE (render->surround);
        EXPECT_TRUE (render->upmixFromStereo);
        // The counts are asserted before each loop, since the loops index the render's arrays by
        // the table's sizes.
        ASSERT_EQ (render->enginesInUse, (int) c.enginePairs.size());
        for (size_t e = 0; e < c.enginePairs.size(); ++e)
        {
            EXPECT_EQ (render->enginePair[e], c.enginePairs[e]) << "engine " << e;
            EXPECT_EQ (render->engines[e].pairIndex, c.enginePairs[e]);
            // With an upmixed source only the front engine passes the dry signal; otherwise the
            // copies made for the other pairs would repeat it on every speaker.
            EXPECT_EQ (render->engines[e].dryLevel, c.enginePairs[e] == 0 ? 1.0 : 0.0);
        }
        ASSERT_EQ (render->pairCount, (int) c.pairs.size());
        for (size_t p = 0; p < c.pairs.size(); ++p)
        {
            EXPECT_EQ (render->pairs[p].left, c.pairs[p][0]);
            EXPECT_EQ (render->pairs[p].right, c.pairs[p][1]);
            EXPECT_EQ (render->pairs[p].engine, c.pairs[p][2]);
        }
        ASSERT_EQ (render->monoCount, (int) c.monos.size());
        for (size_t m = 0; m < c.monos.size(); ++m)
        {
            EXPECT_EQ (render->monos[m].channel, c.monos[m][0]);
            EXPECT_EQ (render->monos[m].engine, c.monos[m][1]);
        }
        EXPECT_EQ (panAbbrs (*render), c.panSpeakers);
        EXPECT_EQ (NimbrelSurroundRender::livePairMask (render->speakerMap), c.livePairs);
        // The channel count is ten for 2.1 and for 9.1.6 alike, so it does not follow the layout;
        // the length follows the prepared block size.
        EXPECT_EQ (render->wetBus.getNumChannels(), 10);
        EXPECT_EQ (render->wetBus.getNumSamples(), 256);
    }
}

TEST (RenderAllocation, StereoOutputUsesEngineZeroOnly)
{
    // A block size of 0 is passed on purpose: the render must raise it to 1, as largestBlock shows
    // below.
    auto render = surround_test::makePreparedRender (Set::stereo(), 44100.0, 0, 2);
    EXPECT_FALSE (render->surround);
    EXPECT_FALSE (render->upmixFromStereo);
    EXPECT_EQ (render->enginesInUse, 1);
    EXPECT_EQ (render->enginePair[0], 0);
    EXPECT_EQ (render->largestBlock, 1);
    EXPECT_EQ (render->engine0, &render->engines[0]);
    EXPECT_EQ (render->engines[0].dryLevel, 1.0);
    EXPECT_EQ (NimbrelSurroundRender::livePairMask (render->speakerMap), 0x001u);
}

TEST (RenderAllocation, SameLayoutInputKeepsEveryDryChannel)
{
    // Six inputs under a six-channel output: each channel brings its own source, so nothing is
    // upmixed and every engine keeps its dry part.
    auto render = surround_test::makePreparedRender (Set::create5point1(), 48000.0, 128, 6);
    EXPECT_TRUE (render->surround);
    EXPECT_FALSE (render->upmixFromStereo);
    for (int e = 0; e < render->enginesInUse; ++e)
        EXPECT_EQ (render->engines[(size_t) e].dryLevel, 1.0);
}

TEST (RenderAllocation, PartnersOfPanSpeakers)
{
    auto render = surround_test::makePreparedRender (Set::create7point1(), 48000.0, 64, 2);
    // Pan order L R C Lss Rss Lrs Rrs.
    const std::array<int, 7> expected { 1, 0, -1, 4, 3, 6, 5 };
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ (render->panPartner[i], expected[i]) << i;
    // Slots past the seven pan speakers also read -1.
    EXPECT_EQ (render->panPartner[7], -1);
}

TEST (RenderAllocation, ChannelsBeyondNineEnginesGetNone)
{
    // Ten unpositioned discrete channels: each becomes a centre-line mono; the tenth gets no engine.
    auto render = surround_test::makePreparedRender (Set::discreteChannels (10), 48000.0, 64, 10);
    // Channels are served in order, so channels 0 to 8 take the nine engines and channel 9 is the
    // one left out.
    EXPECT_EQ (render->enginesInUse, 9);
    EXPECT_EQ (render->monoCount, 9);
    EXPECT_EQ (render->monos[8].channel, 8);
}
