// The host-facing parameter table as a host sees it: built through the processor's own
// parameter tree, so ranges, defaults, texts and flags are checked on what ships.
#include "core/NimbrelProcessor.h"
#include <gtest/gtest.h>

using namespace nimbrel::params;

namespace
{
// One processor is built before the first test and shared by all of them, so anything a test
// changes on it, such as livePairs, stays changed for the tests that follow.
class ParameterTable : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { processor = new NimbrelProcessor(); }
    static void TearDownTestSuite() { delete processor; processor = nullptr; }

    static juce::RangedAudioParameter& param (const juce::String& id)
    {
        // getParameter returns null for an unknown id. Throwing names the id and fails that one
        // test, where using the null pointer would bring down the whole run.
        auto* p = processor->parameters.getParameter (id);
        if (p == nullptr)
            throw std::runtime_error (("no parameter " + id).toStdString());
        return *p;
    }

    static inline NimbrelProcessor* processor = nullptr;
};
} // namespace

TEST_F (ParameterTable, HostOrderMatchesIdList)
{
    const auto& params = processor->getParameters();
    // The count is asserted before the loop, since both lists are read by position up to
    // kNumParams.
    ASSERT_EQ (params.size(), kNumParams);
    for (int i = 0; i < kNumParams; ++i)
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (params[i]);
        ASSERT_NE (withId, nullptr);
        // Position i has to hold the same id as entry i of the list, so an id inserted in the
        // middle shifts all the later ones.
        EXPECT_EQ (withId->getParameterID(), allParamIds()[(size_t) i]) << i;
        EXPECT_EQ (withId->getParameterIndex(), i);
        EXPECT_EQ (withId->getVersionHint(), 1) << i;
    }
}

TEST_F (ParameterTable, RangesAndDefaults)
{
    // Defaults are given twice, plain and normalised, so a changed skew shows even when the plain
    // default is right. For mix, 0.423 on a square-root curve sits at sqrt(0.423) = 0.6504; for
    // mirel the travel is linear, (0.109 - 0.01) / 0.99 = 0.1. The gain rows have interval 0, so
    // their step does not show in this field.
    const struct { const char* id; float start, end, interval, defaultValue, defaultNormalised; } cases[] = {
        { "mix", 0, 1, 0.0001f, 0.423f, 0.6504f },
        { "dimension", 0.5f, 5, 0.01f, 2, 0.5f },
        { "expanse", 0.1f, 40, 0.01f, 2.4f, 0.2401f },
        { "timbre", 0, 1, 0.001f, 0.5f, 0.5f },
        { "mirel", 0.01f, 1, 0.001f, 0.109f, 0.1f },
        { "mod_rate", 0, 10, 0.01f, 1, 0.3981f },
        { "hpf_freq", 20, 1000, 1, 40, 0.2562f },
        { "lpf_freq", 500, 20000, 1, 8000, 0.7157f },
        { "tilt_eq", -12, 12, 0.01f, 0, 0.5f },
        { "gate", -81, 0, 0.1f, -81, 0 },
        { "wow_rate", 0, 4, 0.001f, 0.1f, 0.5f },
        { "wow_rnd", 0, 4, 0.001f, 1, 0.5f },
        { "input_gain", 0, 1.0909091f, 0, 0.909f, 0.5f },
        { "lfe_output_gain", 0, 1.0909091f, 0, 0.909f, 0.5f },
        { "predelay", 0, 500, 0.1f, 0, 0 },
        { "side_predelay", 0, 500, 0.1f, 0, 0 },
        { "drive_freq", 20, 20000, 1, 400, 0.4548f },
        { "toprear_drive_freq", 20, 20000, 1, 400, 0.4548f },
        { "centre_hiss", 0, 1, 0.001f, 0, 0 },
        { "wet_pan_x", -1, 1, 0.001f, 0, 0.5f },
        { "source_pan_y", -1, 1, 0.001f, 0, 0.5f },
    };
    for (const auto& c : cases)
    {
        auto& p = param (c.id);
        const auto& r = p.getNormalisableRange();
        EXPECT_FLOAT_EQ (r.start, c.start) << c.id;
        EXPECT_NEAR (r.end, c.end, 1e-6) << c.id;
        EXPECT_FLOAT_EQ (r.interval, c.interval) << c.id;
        // getDefaultValue() is normalised, so it goes through the range before it is compared with
        // the plain default.
        EXPECT_NEAR (r.convertFrom0to1 (p.getDefaultValue()), c.defaultValue, 1e-3) << c.id;
        EXPECT_NEAR (p.getDefaultValue(), c.defaultNormalised, 1e-4) << c.id;
    }
}

// MIX holds the square of every whole percentage the page can type, in every pair's copy; a value
// on the old 0.001 step is the very float it was, so saved settings sound as they did.
TEST_F (ParameterTable, MixHoldsEveryWholePercentageAndItsOldValues)
{
    for (auto* id : { "mix", "rear_mix" })
    {
        auto& p = param (id);
        for (int t = 0; t <= 100; ++t)
        {
            // For example, 37 % is 0.37 squared = 0.1369, which a 0.001 step would have moved to
            // 0.137.
            const float wanted = (float) (t * t) / 10000.0f;
            const float held = p.convertFrom0to1 (p.convertTo0to1 (wanted));
            EXPECT_NEAR (held, wanted, 1.0e-7) << id << " " << t << " %";
        }
        // Every seventh step from 0 to 994 is sampled and compared exactly. The expected side is
        // the product 0.001f * k, as a snap to a 0.001 interval from 0 computes it, because k /
        // 1000.0f can differ from it in the last bit.
        for (int k = 0; k <= 1000; k += 7)
            EXPECT_EQ (p.convertFrom0to1 (p.convertTo0to1 ((float) k / 1000.0f)), 0.001f * (float) k) << id << " " << k;
    }
}

TEST_F (ParameterTable, CentreSkewsPutTheCentreAtHalfTravel)
{
    // The skew follows from the centre as log(0.5) / log((centre - start) / (end - start)). For
    // dimension the fraction is (2 - 0.5) / 4.5 = 1/3, and log(0.5) / log(1/3) = 0.6309. The
    // centre need not be the default: drive_freq has its centre at 632 and its default at 400.
    const struct { const char* id; float centre, storedSkew; } cases[] = {
        { "dimension", 2, 0.630929768f },
        { "wow_rate", 0.1f, 0.187901825f },
        { "drive_freq", 632, 0.198851392f },
    };
    for (const auto& c : cases)
    {
        const auto& r = param (c.id).getNormalisableRange();
        EXPECT_FLOAT_EQ (r.skew, c.storedSkew) << c.id;
        EXPECT_NEAR (r.convertTo0to1 (c.centre), 0.5f, 1e-6) << c.id;
    }
}

TEST_F (ParameterTable, ChoicesAndSwitches)
{
    // A choice is stored by index, so the order of the strings is part of the check: swapping two
    // entries would give a saved setting another meaning. Index 3 makes HPF the drive_band
    // default.
    const struct { const char* id; juce::StringArray choices; int defaultIndex; } cases[] = {
        { "char_pos", { "First", "Middle", "Last" }, 0 },
        { "char_order", { "Drive Mirel Derez", "Drive Derez Mirel", "Mirel Drive Derez", "Mirel Derez Drive",
                          "Derez Drive Mirel", "Derez Mirel Drive" }, 0 },
        { "drive_mode", { "Tape", "Tube" }, 0 },
        { "rear_drive_mode", { "Tape", "Tube" }, 0 },
        { "reverb_type", { "Mirel", "Hall", "Plate", "Chamber", "Spring", "Reverse", "Bloom" }, 0 },
        { "lfe_reverb_type", { "Mirel", "Hall", "Plate", "Chamber", "Spring", "Reverse", "Bloom" }, 0 },
        { "drive_band", { "Off", "LPF", "BPF", "HPF" }, 3 },
        { "drive_slope", { "6 dB/oct", "12 dB/oct" }, 0 },
    };
    for (const auto& c : cases)
    {
        auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&param (c.id));
        ASSERT_NE (choice, nullptr) << c.id;
        EXPECT_EQ (choice->choices, c.choices) << c.id;
        EXPECT_EQ (choice->getIndex(), c.defaultIndex) << c.id;
    }

    const struct { const char* id; bool defaultOn; } switches[] = {
        { "filter_path", false }, { "mirel_path", false }, { "shimmer_path", true }, { "pairs_linked", true },
        { "reverse", false },     { "reverb_on", true },   { "shimmer_on", true },   { "character_on", true },
        { "wide_character_on", true }, { "topside_filter_path", false },
    };
    for (const auto& s : switches)
    {
        // The cast also checks the type, since a two-entry choice or a 0 to 1 float would come out
        // as null.
        auto* b = dynamic_cast<juce::AudioParameterBool*> (&param (s.id));
        ASSERT_NE (b, nullptr) << s.id;
        EXPECT_EQ (b->get(), s.defaultOn) << s.id;
    }
}

TEST_F (ParameterTable, NamesAndLabels)
{
    // Ids and names are spelled separately: centre_mix shows as Center Mix, and wow_rate as Mirel
    // Rate.
    const struct { const char* id; const char* name; const char* label; } cases[] = {
        { "mix", "Mix", "" },
        { "centre_mix", "Center Mix", "" },
        { "hiss", "Mirel Hiss", "" },
        { "wow_rate", "Mirel Rate", "" },
        { "input_gain", "Input", "" },
        { "lfe_reverb_on", "LFE Reverb On", "" },
        { "topfront_drive_band", "Top Front Drive Band", "" },
        { "topfront_filter_path", "Top Front Filter Path", "" },
        { "pairs_linked", "Surround Pairs Linked", "" },
        { "drive_freq", "Drive Freq", "Hz" },
        { "side_drive_freq", "Side Drive Freq", "Hz" },
        { "predelay", "Pre-Delay", "ms" },
        { "wide_predelay", "Wide Pre-Delay", "ms" },
        { "wet_pan_y", "Reverb Position Y", "" },
        { "source_pan_x", "Source Position X", "" },
    };
    for (const auto& c : cases)
    {
        auto& p = param (c.id);
        EXPECT_EQ (p.getName (100), juce::String (c.name)) << c.id;
        EXPECT_EQ (p.getLabel(), juce::String (c.label)) << c.id;
    }

    // Only the two labelled parameters (and their pair copies) carry a label.
    for (auto* p : processor->getParameters())
    {
        const auto id = dynamic_cast<juce::AudioProcessorParameterWithID*> (p)->getParameterID();
        // Matching on the end of the id takes in the pair copies, such as side_drive_freq and
        // wide_predelay.
        if (! id.endsWith ("drive_freq") && ! id.endsWith ("predelay"))
            EXPECT_TRUE (p->getLabel().isEmpty()) << id;
    }
}

TEST_F (ParameterTable, PairCopiesMatchTheirRowDefinition)
{
    // Pair 0 is the front, which uses the plain ids such as mix, so the copies start at 1.
    for (int pair = 1; pair < kNumPairs; ++pair)
        for (auto* row : kPairableIds)
        {
            auto& base = param (row);
            auto& copy = param (pairParamId (pair, row));
            EXPECT_EQ (copy.getNormalisableRange().start, base.getNormalisableRange().start);
            EXPECT_EQ (copy.getNormalisableRange().end, base.getNormalisableRange().end);
            EXPECT_EQ (copy.getNormalisableRange().skew, base.getNormalisableRange().skew);
            EXPECT_EQ (copy.getDefaultValue(), base.getDefaultValue()) << copy.getParameterID();
            // getText takes a normalised value, so 0.37 runs the curve and the text function of
            // both parameters together.
            EXPECT_EQ (copy.getText (0.37f, 0), base.getText (0.37f, 0)) << copy.getParameterID();
        }
}

TEST_F (ParameterTable, ValueTexts)
{
    // The plain value is normalised first and formatted from there, so a text also depends on the
    // range giving the value back intact. mix shows its fourth decimal in 0.4225, while 0.423 gets
    // no trailing zero.
    const struct { const char* id; float plain; const char* text; } cases[] = {
        { "input_gain", 0.909f, "-0.0 dB" },
        { "output_gain", 1.0909091f, "+12.0 dB" },
        { "input_gain", 0.0f, "-inf dB" },
        { "input_gain", 0.001f, "-inf dB" },
        { "output_gain", 0.5f, "-27.0 dB" },
        { "shimmer_path", 1, "Before Reverb" },
        { "shimmer_path", 0, "After Reverb" },
        { "wet_pan_x", 0, "C" },
        { "wet_pan_x", -0.5f, "LEFT 50" },
        { "source_pan_x", -0.5f, "LEFT 50" },
        { "wet_pan_x", 1, "RIGHT 100" },
        { "wet_pan_y", -0.5f, "BACK 50" },
        { "source_pan_y", -0.5f, "BACK 50" },
        { "source_pan_y", 0.25f, "FRONT 25" },
        { "mix", 0.423f, "0.423" },
        { "mix", 0.4225f, "0.4225" },
        { "centre_mix", 0.0001f, "0.0001" },
        { "char_pos", 2, "Last" },
        { "drive_band", 3, "HPF" },
    };
    for (const auto& c : cases)
    {
        auto& p = param (c.id);
        EXPECT_EQ (p.getText (p.convertTo0to1 (c.plain), 0), juce::String (c.text)) << c.id << " " << c.plain;
    }
}

TEST_F (ParameterTable, TextParsing)
{
    // The same words read differently by axis: LEFT 35 is -0.35 on X but +0.35 on Y, where the
    // negative side is BACK.
    const struct { const char* id; const char* text; float plain; } cases[] = {
        { "input_gain", "-0.0 dB", 0.909f },
        { "input_gain", "+12.0 dB", 1.0909091f },
        { "input_gain", "-inf dB", 0.0f },
        { "output_gain", "-27 dB", 0.5f },
        { "output_gain", "+40 dB", 1.0909091f }, // clamped to the top of the range
        { "wet_pan_x", "LEFT 35", -0.35f },
        { "source_pan_x", "right 100", 1.0f },
        { "wet_pan_y", "back 35", -0.35f },
        { "wet_pan_y", "LEFT 35", 0.35f },
        { "shimmer_path", "before", 1 },
        { "shimmer_path", "After Reverb", 0 },
    };
    for (const auto& c : cases)
    {
        auto& p = param (c.id);
        // getValueForText returns a normalised value, so it is converted back before the
        // comparison. The tolerance is one step of the pan range.
        EXPECT_NEAR (p.convertFrom0to1 (p.getValueForText (c.text)), c.plain, 1e-3) << c.id << " '" << c.text << "'";
    }
}

TEST_F (ParameterTable, AutomatableFlagsFollowTheLiveMask)
{
    // The flag is asked for afresh on each call, so one processor can be walked through several
    // masks without being rebuilt.
    auto automatable = [] (const char* id) { return param (id).isAutomatable(); };

    // livePairs has one bit per pair, with front at bit 0. With every pair live, an id that is
    // still refused is refused for its own sake and not for its pair.
    processor->livePairs.store (kAllPairsMask);
    for (auto* id : { "mix", "centre_mix", "lfe_drive_slope", "wet_pan_y", "source_pan_y", "wet_pan_x" })
        EXPECT_TRUE (automatable (id)) << id;
    for (auto* id : { "timbre", "early_mod", "saturation", "gate", "wow_rate", "mirel_path", "char_order",
                      "pairs_linked", "reverse", "centre_reverse", "lfe_reverse" })
        EXPECT_FALSE (automatable (id)) << id;

    processor->livePairs.store (1u); // front only
    EXPECT_TRUE (automatable ("mix"));
    EXPECT_TRUE (automatable ("predelay"));
    // With front alone the Y positions are refused while wet_pan_x stays open; adding rear, or
    // adding side, brings Y back.
    for (auto* id : { "centre_mix", "side_reverb_on", "rear_drive_band", "lfe_mix", "wet_pan_y", "source_pan_y" })
        EXPECT_FALSE (automatable (id)) << id;
    EXPECT_TRUE (automatable ("wet_pan_x"));

    processor->livePairs.store (1u | (1u << rear));
    EXPECT_TRUE (automatable ("rear_mix"));
    EXPECT_TRUE (automatable ("rear_drive_freq"));
    EXPECT_TRUE (automatable ("wet_pan_y"));
    EXPECT_TRUE (automatable ("source_pan_y"));
    EXPECT_FALSE (automatable ("side_mix"));
    EXPECT_FALSE (automatable ("rear_reverse"));

    processor->livePairs.store (1u | (1u << side));
    EXPECT_TRUE (automatable ("wet_pan_y"));
    EXPECT_TRUE (automatable ("side_mix"));

    processor->livePairs.store (1u | (1u << centre));
    EXPECT_TRUE (automatable ("centre_mix"));
    EXPECT_FALSE (automatable ("centre_reverse")); // shares the live bit, never automatable

    // The mask goes back to all pairs because the processor is shared with the other tests.
    processor->livePairs.store (kAllPairsMask);
}
