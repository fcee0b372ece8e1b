/*
 * Pins the name and JSON text that a speaker layout is described with, from plain stereo to
 * immersive, ambisonic and floor-speaker sets. Most tests build a SpeakerMap from a JUCE channel
 * set and check the resulting text, whole or in fragments; the last one checks that a new
 * processor reports the same text for stereo.
 */
#include "core/NimbrelProcessor.h"
#include "surround/LayoutDescription.h"
#include "surround/Layouts.h"
#include <gtest/gtest.h>

using namespace ov::surround;
using Set = juce::AudioChannelSet;

// Compares the whole string, so key order, the single decimal on angles and the absence of spaces
// are all fixed. Left has negative azimuth and right positive.
TEST (LayoutDescription, StereoText)
{
    EXPECT_EQ (describeLayoutJson (SpeakerMap (Set::stereo())),
               "{\"name\":\"Stereo\",\"channels\":2,\"speakers\":["
               "{\"abbr\":\"L\",\"name\":\"Left\",\"az\":-30.0,\"el\":0.0,\"tier\":\"bed\",\"lfe\":false,\"index\":0},"
               "{\"abbr\":\"R\",\"name\":\"Right\",\"az\":30.0,\"el\":0.0,\"tier\":\"bed\",\"lfe\":false,\"index\":1}]}");
}

// Covers worded names, dotted counts and the discrete form. The dotted form reads bed, LFE, then
// height, with the last part dropped when there is none: 5.1 against 7.1.4.
TEST (LayoutDescription, Names)
{
    struct Case { Set set; const char* name; };
    // The first entry spells out Case so that the list's element type can be deduced; the others
    // convert to it.
    for (const auto& c : { Case { Set::disabled(), "None" }, { Set::mono(), "Mono" }, { Set::stereo(), "Stereo" },
                           { Set::quadraphonic(), "Quad" }, { Set::create7point1point4(), "7.1.4" },
                           { Set::create5point1(), "5.1" }, { Set::createLCR(), "3.0" },
                           { layouts::create2point1(), "2.1" }, { Set::octagonal(), "8.0" },
                           { Set::create9point1point6(), "9.1.6" }, { Set::discreteChannels (12), "12 ch" },
                           { Set::ambisonic (1), "4.0" } })
        EXPECT_EQ (layoutName (SpeakerMap (c.set)), c.name) << c.set.getDescription();
}

TEST (LayoutDescription, SpeakerRecordsOfAnImmersiveLayout)
{
    const auto json = describeLayoutJson (SpeakerMap (Set::create7point1point4()));
    const auto parsed = juce::JSON::parse (json);
    // Stops the test before the lookups below if the text is not valid JSON.
    ASSERT_TRUE (parsed.isObject()) << json;
    // The output must stay compact: no line breaks and no space after a colon or comma.
    EXPECT_FALSE (json.containsChar ('\n') || json.contains (": ") || json.contains (", "));
    EXPECT_EQ (parsed["channels"].toString(), "12");
    const auto* speakers = parsed["speakers"].getArray();
    ASSERT_NE (speakers, nullptr);
    ASSERT_EQ (speakers->size(), 12);
    const auto& lfe = speakers->getReference (3);
    EXPECT_EQ (lfe["abbr"].toString(), "Lfe");
    EXPECT_TRUE ((bool) lfe["lfe"]);
    // Index follows channel order, not tier. Seven bed speakers and an LFE would fill 0 to 7 if
    // they came first, yet a height speaker sits at 6.
    const auto& tfl = speakers->getReference (6);
    EXPECT_EQ (tfl["tier"].toString(), "height");
    EXPECT_EQ ((int) tfl["index"], 6);
    EXPECT_TRUE (json.contains ("\"abbr\":\"Lrs\",\"name\":\"Left Surround Rear\",\"az\":-150.0,\"el\":0.0"));
    EXPECT_TRUE (json.contains ("\"abbr\":\"Trr\",\"name\":\"Top Rear Right\",\"az\":135.0,\"el\":45.0,\"tier\":\"height\""));
}

// First-order ambisonics has four channels and no speaker positions. Each still counts, giving
// 4.0, and the record checked here falls back to a question mark, zero angles and the bed tier.
TEST (LayoutDescription, UnpositionedChannelsCountTowardTheBed)
{
    const auto json = describeLayoutJson (SpeakerMap (Set::ambisonic (1)));
    EXPECT_TRUE (json.startsWith ("{\"name\":\"4.0\",\"channels\":4,"));
    EXPECT_TRUE (json.contains ("{\"abbr\":\"?\",\"name\":\"Unpositioned\",\"az\":0.0,\"el\":0.0,\"tier\":\"bed\",\"lfe\":false,\"index\":0}"));
}

// Two stereo speakers plus the floor one make 3, there is no LFE, and the top one adds 1, hence
// 3.0.1. The floor speaker joins the bed only in the name; its own record keeps the floor tier.
TEST (LayoutDescription, FloorSpeakersCountTowardTheBed)
{
    Set set = Set::stereo();
    set.addChannel (Set::bottomFrontCentre);
    set.addChannel (Set::topMiddle);
    const SpeakerMap map (set);
    EXPECT_EQ (layoutName (map), "3.0.1");
    EXPECT_TRUE (describeLayoutJson (map).contains ("\"el\":-30.0,\"tier\":\"floor\""));
    EXPECT_TRUE (describeLayoutJson (map).contains ("\"el\":90.0,\"tier\":\"overhead\""));
}

// prepareToPlay is not called here, so the description must already be usable on a newly built
// processor. The literal prefix keeps the check meaningful even if both sides of the first
// comparison changed together.
TEST (LayoutDescription, ProcessorDescribesStereoBeforePreparation)
{
    NimbrelProcessor processor;
    EXPECT_EQ (processor.getSurroundLayoutJson(), describeLayoutJson (SpeakerMap (Set::stereo())));
    EXPECT_TRUE (processor.getSurroundLayoutJson().startsWith ("{\"name\":\"Stereo\",\"channels\":2,"));
}
