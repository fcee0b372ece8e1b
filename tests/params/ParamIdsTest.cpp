/*
 * Pins the host-facing parameter list: its length, the uniqueness of its ids, and the index at
 * which chosen ids sit. The later tests check how pair ids and display names are built from a pair
 * number and a base name, and how the live-pair mask behaves. Each test stands alone and shares no
 * state.
 */
#include "params/ParamIds.h"
#include <gtest/gtest.h>
#include <set>

using namespace nimbrel::params;

TEST (ParamIds, HostOrderIsUniqueAndComplete)
{
    const auto& ids = allParamIds();
    ASSERT_EQ (ids.size(), (size_t) kNumParams);
    // The set drops duplicates, so a repeated id would leave it smaller than the list.
    std::set<juce::String> unique (ids.begin(), ids.end());
    EXPECT_EQ (unique.size(), ids.size());
}

TEST (ParamIds, KnownHostIndices)
{
    // Rows mostly mark block edges, since a pair's parameters are not contiguous: centre holds 32
    // to 53, then 189 onwards, 238 onwards and 266 onwards.
    const struct { int index; const char* id; } cases[] = {
        { 0, "mix" },           { 30, "char_order" },         { 31, "pairs_linked" },
        { 32, "centre_mix" },   { 53, "centre_output_gain" }, { 54, "side_mix" },
        { 185, "toprear_output_gain" }, { 186, "predelay" },  { 188, "drive_mode" },
        { 189, "centre_predelay" },     { 193, "side_reverse" }, { 209, "toprear_drive_mode" },
        { 210, "lfe_mix" },     { 231, "lfe_output_gain" },   { 234, "lfe_drive_mode" },
        { 235, "reverb_on" },   { 238, "centre_reverb_on" },  { 261, "lfe_character_on" },
        { 262, "reverb_type" }, { 266, "centre_reverb_type" }, { 297, "lfe_drive_slope" },
        { 298, "wet_pan_x" },   { 301, "source_pan_y" },
    };
    const auto& ids = allParamIds();
    for (const auto& c : cases)
    {
        // Checks both directions, index to id and id back to index.
        EXPECT_EQ (ids[(size_t) c.index], juce::String (c.id)) << "index " << c.index;
        EXPECT_EQ (hostIndexOf (c.id), c.index) << c.id;
    }
}

TEST (ParamIds, EveryPairOwnsThirtyTwoParameters)
{
    const auto& ids = allParamIds();
    // Starts at 1 because pair 0 has unprefixed ids, which a prefix count cannot find.
    for (int p = 1; p < kNumPairs; ++p)
    {
        const juce::String prefix = juce::String (kPairIds[(size_t) p]) + "_";
        int count = 0;
        for (const auto& id : ids)
            if (id.startsWith (prefix))
                ++count;
        EXPECT_EQ (count, 32) << prefix;
    }
}

TEST (ParamIds, PairIdAndNameRule)
{
    EXPECT_EQ (pairParamId (0, "mix"), "mix");
    EXPECT_EQ (pairParamId (1, "mix"), "centre_mix");
    EXPECT_EQ (pairParamId (8, "reverb_on"), "lfe_reverb_on");
    EXPECT_EQ (pairParamId (5, "drive_band"), "topfront_drive_band");
    EXPECT_EQ (pairParamName (0, "Mix"), "Mix");
    EXPECT_EQ (pairParamName (1, "Mix"), "Center Mix"); // id prefix "centre", display "Center"
    EXPECT_EQ (pairParamName (8, "Reverb On"), "LFE Reverb On");
    EXPECT_EQ (pairParamName (5, "Drive Band"), "Top Front Drive Band");
}

TEST (ParamIds, LivePairsAlwaysKeepsFront)
{
    LivePairs live;
    EXPECT_EQ (live.load(), kAllPairsMask);
    // An empty mask reads back as 1, the front bit alone.
    live.store (0);
    EXPECT_EQ (live.load(), 1u);
    EXPECT_TRUE (live.isLive (front));
    EXPECT_FALSE (live.isLive (rear));
}
