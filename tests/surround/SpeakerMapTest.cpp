/*
 * Checks how a JUCE channel set becomes a SpeakerMap, whose first count entries describe the
 * buffer's channels in order. Three maps are built: a full 9.1.6 layout, discrete channels that
 * have no position, and an empty set. The remaining tests look rows up with findSpeaker, to check
 * that the mirror links in the speaker table agree with each other and that pairForSpeaker gives
 * the expected pair index. No state passes between tests, so they can run in any order.
 */
#include "SurroundTestHelpers.h"
#include <gtest/gtest.h>

using namespace ov::surround;
using CT = juce::AudioChannelSet::ChannelType;

TEST (SpeakerMap, NinePointOnePointSixListsSixteenSpeakersInBufferOrder)
{
    const SpeakerMap map (juce::AudioChannelSet::create9point1point6());
    EXPECT_EQ (map.count, 16);
    EXPECT_EQ (surround_test::abbrs (map), "L R C Lfe Lss Rss Tfl Tfr Trl Trr Lrs Rrs Wl Wr Tsl Tsr");
    // The indices follow the list above: 3 is Lfe, 10 is Lrs and 6 is Tfl.
    EXPECT_TRUE (map.speakers[3].isLfe);
    EXPECT_FLOAT_EQ (map.speakers[10].azimuth, -150.0f);
    EXPECT_EQ (map.speakers[6].tier, Tier::height);
    EXPECT_EQ (map.speakers[6].mirrorType, (int) CT::topFrontRight);
}

TEST (SpeakerMap, DiscreteChannelsAreCappedAndUnpositioned)
{
    const SpeakerMap map (juce::AudioChannelSet::discreteChannels (30));
    // Of the 30 channels asked for, 24 are kept. A wrong count has to stop the test here because
    // the loop indexes 24 entries.
    ASSERT_EQ (map.count, 24);
    for (int k = 0; k < 24; ++k)
    {
        const auto& s = map.speakers[(size_t) k];
        EXPECT_EQ (s.channelType, (int) CT::discreteChannel0 + k);
        EXPECT_STREQ (s.abbr, "?");
        EXPECT_STREQ (s.name, "Unpositioned");
        EXPECT_EQ (s.azimuth, 0.0f);
        EXPECT_EQ (s.elevation, 0.0f);
        EXPECT_EQ (s.tier, Tier::bed);
        EXPECT_FALSE (s.isLfe);
        EXPECT_EQ (s.mirrorType, s.channelType);
    }
}

TEST (SpeakerMap, EmptySetHasOnlyPlaceholders)
{
    const SpeakerMap map (juce::AudioChannelSet::disabled());
    EXPECT_EQ (map.count, 0);
    // This walks the whole array, not just the first count entries, so unused slots must hold
    // these defaults too. The empty abbreviation tells them from a discrete channel, which has
    // "?".
    for (const auto& s : map.speakers)
    {
        EXPECT_EQ (s.channelType, 0);
        EXPECT_STREQ (s.abbr, "");
        EXPECT_STREQ (s.name, "Unpositioned");
        EXPECT_EQ (s.mirrorType, 0);
    }
}

TEST (SpeakerMap, TableRowsAreConsistent)
{
    EXPECT_EQ (findSpeaker (CT::ambisonicACN1), nullptr);
    EXPECT_EQ (findSpeaker (CT::discreteChannel0), nullptr);
    for (const auto& row : detail::speakerTable)
    {
        const auto* mirror = findSpeaker ((CT) row.mirrorType);
        ASSERT_NE (mirror, nullptr) << row.abbr;
        // Mirroring twice must lead back to the same row. Lrs at -150 needs a partner at +150 that
        // names Lrs in turn, while a row that is its own mirror keeps its azimuth.
        EXPECT_EQ (mirror->mirrorType, row.channelType) << row.abbr;
        EXPECT_FLOAT_EQ (mirror->azimuth, row.mirrorType == row.channelType ? row.azimuth : -row.azimuth) << row.abbr;
    }
}

TEST (SpeakerMap, PairForSpeakerByTypeAndByPosition)
{
    struct Case { CT type; int pair; };
    // Only the first entry spells out Case, which fixes the element type for the braced entries
    // after it.
    for (const auto& c : { Case { CT::left, 0 }, { CT::right, 0 }, { CT::centre, 1 }, { CT::LFE, 8 }, { CT::LFE2, 8 },
                           { CT::leftSurround, 3 }, { CT::rightSurroundRear, 3 }, { CT::leftSurroundSide, 2 },
                           { CT::wideRight, 4 }, { CT::topFrontLeft, 5 }, { CT::topSideRight, 6 }, { CT::topRearLeft, 7 },
                           // by position
                           { CT::leftCentre, 0 }, { CT::centreSurround, 3 }, { CT::topMiddle, 5 },
                           { CT::topFrontCentre, 5 }, { CT::topRearCentre, 7 }, { CT::bottomFrontCentre, 1 },
                           { CT::bottomFrontLeft, 0 }, { CT::bottomSideRight, 2 }, { CT::bottomRearLeft, 3 },
                           { CT::proximityLeft, 0 } })
    {
        const auto* s = findSpeaker (c.type);
        ASSERT_NE (s, nullptr);
        EXPECT_EQ (pairForSpeaker (*s), c.pair) << s->abbr;
    }
    // An unpositioned channel counts as a centre-line speaker straight ahead.
    const SpeakerMap discrete (juce::AudioChannelSet::discreteChannels (1));
    EXPECT_EQ (pairForSpeaker (discrete.speakers[0]), 1);
}
