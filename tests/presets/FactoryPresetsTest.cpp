/*
 * Pins the factory presets from the stored rows through to a loaded processor. The first tests
 * compare the rows with a fixed list and the raw values with the parameter definitions; later ones
 * load each preset through the page handlers and compare parameters, gestures, the log line and
 * the events sent. The list, the rows and the raw values are tied together by preset index alone,
 * so a preset moved in one has to move in the others. The loading test takes its expected values
 * from presetRawValues, so that conversion is pinned separately by fixed numbers.
 */
#include "PresetTestSupport.h"
#include "params/ParameterLayout.h"

#include <cmath>

using namespace presettest;
using namespace statetest;

namespace
{
struct Listed
{
    const char* name;
    const char* folder;
    int order, type;
    bool hiss;
};

// Name, folder, signal order, reverb type and hiss flag as the browser lists them.
const Listed kListed[31] {
    { "Default", "", 4, 0, false },             { "Big Cinema", "Spaces", 2, 1, false },
    { "Hall of Fame", "Spaces", 4, 1, false },  { "Dirty Chamber", "Spaces", 4, 3, false },
    { "Dark Plate", "Spaces", 4, 2, false },    { "Rusted Springs", "Spaces", 2, 4, false },
    { "Dark Room", "Spaces", 4, 3, true },      { "Scoring Stage", "Spaces", 4, 1, true },
    { "Cinque Terre", "Spaces", 1, 2, true },   { "Mariana Trench", "Spaces", 2, 0, false },
    { "Shadow", "Spaces", 0, 4, true },         { "Reflections", "Spaces", 4, 2, true },
    { "Tesseling Horizon", "Spaces", 0, 2, false }, { "Decayed Memory", "Spaces", 1, 5, false },
    { "Tenerife", "Spaces", 5, 0, false },      { "The Other Side", "Spaces", 1, 1, false },
    { "Bright Waves", "Spaces", 1, 6, false },  { "Lo-Fi Slap", "Tape & Lo-Fi", 1, 2, false },
    { "Pan Slap", "Tape & Lo-Fi", 1, 4, false }, { "VHS Tape", "Tape & Lo-Fi", 0, 0, true },
    { "Cassette Haze", "Tape & Lo-Fi", 0, 0, true }, { "Diamonds", "Tape & Lo-Fi", 0, 2, false },
    { "Digital Mirels", "Tape & Lo-Fi", 2, 2, false }, { "Afterglow", "Tape & Lo-Fi", 1, 4, true },
    { "Smoke and Static", "Tape & Lo-Fi", 2, 4, false }, { "Low-Tech", "Tape & Lo-Fi", 4, 0, false },
    { "Light Leak", "Tape & Lo-Fi", 4, 3, false }, { "Warped Room", "Tape & Lo-Fi", 1, 3, true },
    { "Half Remembered", "Tape & Lo-Fi", 1, 6, true }, { "Analog Bloom", "Tape & Lo-Fi", 4, 6, false },
    { "Springtime", "Tape & Lo-Fi", 4, 4, false },
};

// The ids are C strings, so one side is wrapped in a juce::String to compare the text and not the
// pointers. A missing id does not stop the test, and the 0 returned could match an expected 0, so
// the added failure is what reports it.
float valueOf (const PresetManager::RawValues& values, const char* id)
{
    for (auto& [k, v] : values)
        if (juce::String (k) == id)
            return v;
    ADD_FAILURE() << "no " << id;
    return 0;
}
} // namespace

TEST (FactoryPresets, RowsMatchTheBrowserListAndTheTableRegularities)
{
    const auto* rows = PresetManager::getFactoryPresets();
    float longest = 0;
    int longestIndex = -1;
    for (int i = 0; i < PresetManager::numFactoryPresets; ++i)
    {
        SCOPED_TRACE (kListed[i].name);
        const auto& r = rows[i];
        EXPECT_STREQ (r.name, kListed[i].name);
        EXPECT_EQ (PresetManager::getPresetFolder (i), kListed[i].folder);
        EXPECT_EQ ((int) r.order, kListed[i].order);
        EXPECT_EQ (r.reverbType, kListed[i].type);
        EXPECT_EQ (r.hiss, kListed[i].hiss);

        EXPECT_EQ (r.timb, 0.5f);
        EXPECT_FALSE (r.reverse);
        EXPECT_TRUE (r.reverbOn && r.shimmerOn && r.characterOn);
        EXPECT_EQ (r.duck, i == 1 ? 0.083f : 0.0f);
        // -100 lies below the gate range, which starts at -81. The row keeps it, and the raw
        // values carry -81 instead.
        EXPECT_EQ (r.gate, i == 19 ? -65.6f : -100.0f);
        // The hiss amount is there exactly when the hiss toggle is.
        EXPECT_EQ (r.hissP > 0, r.hiss);
        if (r.exp > longest)
        {
            longest = r.exp;
            longestIndex = i;
        }
    }
    EXPECT_EQ (longestIndex, 9);
    EXPECT_EQ (longest, 30.74f);
}

TEST (FactoryPresets, EveryValueLiesInItsRangeOnTheParameterGrid)
{
    PresetManager m;
    for (int i = 0; i < PresetManager::numFactoryPresets; ++i)
    {
        SCOPED_TRACE (PresetManager::getFactoryPresets()[i].name);
        const auto values = m.presetRawValues (i);
        ASSERT_EQ (values.size(), 37u);
        for (auto& [id, v] : values)
        {
            const auto* def = nimbrel::params::findDefinition (id);
            ASSERT_NE (def, nullptr) << id;
            EXPECT_GE (v, def->start) << id;
            EXPECT_LE (v, def->end) << id;
            // An interval of 0 means there is no grid, and it would divide by zero below.
            if (def->interval > 0)
            {
                // A value on the grid is a whole number of steps from the start, as with expanse
                // 2.4: (2.4 - 0.1) / 0.01 = 230. The tolerance absorbs float rounding.
                const double steps = ((double) v - def->start) / def->interval;
                EXPECT_NEAR (steps, std::round (steps), 1.0e-3) << id << " = " << v;
            }
        }
        const auto& r = PresetManager::getFactoryPresets()[i];
        // mix stays out of the raw values, so the loop above does not cover it.
        EXPECT_GE (r.mix, 0.0f);
        EXPECT_LE (r.mix, 1.0f);
    }
}

TEST (FactoryPresets, RawValuesFollowTheRowConversion)
{
    PresetManager m;
    const auto d = m.presetRawValues (0);
    ASSERT_EQ (d.size(), 37u);
    EXPECT_STREQ (d[0].first, "dimension");
    EXPECT_EQ (d[0].second, 2.0f);
    EXPECT_STREQ (d[1].first, "expanse");
    EXPECT_EQ (d[1].second, 2.4f);
    EXPECT_EQ (valueOf (d, "gate"), -81.0f);
    EXPECT_EQ (valueOf (d, "shimmer_path"), 1.0f);
    EXPECT_EQ (valueOf (d, "char_pos"), 0.0f);
    EXPECT_EQ (valueOf (d, "reverb_type"), 0.0f);
    EXPECT_EQ (valueOf (d, "drive_band"), 3.0f);
    EXPECT_EQ (valueOf (d, "drive_freq"), 400.0f);
    for (auto& [id, v] : d)
        EXPECT_STRNE (id, "mix");

    EXPECT_TRUE (m.presetRawValues (31).empty());
    EXPECT_TRUE (m.presetRawValues (-1).empty());

    // By kListed, presets 19, 14 and 1 have signal orders 0, 5 and 2. They expect char_pos 2, 0
    // and 1, and of the three only order 5 puts the shimmer after the reverb.
    const auto vhs = m.presetRawValues (19);
    EXPECT_EQ (valueOf (vhs, "gate"), -65.6f);
    EXPECT_EQ (valueOf (vhs, "filter_path"), 1.0f);
    EXPECT_EQ (valueOf (vhs, "mirel_path"), 1.0f);
    EXPECT_EQ (valueOf (vhs, "shimmer_path"), 1.0f);
    EXPECT_EQ (valueOf (vhs, "char_pos"), 2.0f);

    EXPECT_EQ (valueOf (m.presetRawValues (14), "shimmer_path"), 0.0f);
    EXPECT_EQ (valueOf (m.presetRawValues (14), "char_pos"), 0.0f);
    EXPECT_EQ (valueOf (m.presetRawValues (1), "shimmer_path"), 1.0f);
    EXPECT_EQ (valueOf (m.presetRawValues (1), "char_pos"), 1.0f);
    EXPECT_EQ (valueOf (m.presetRawValues (13), "reverb_type"), 5.0f);

    const auto& ids = m.presetParamIds();
    ASSERT_EQ (ids.size(), 37u);
    for (size_t i = 0; i < ids.size(); ++i)
        EXPECT_STREQ (ids[i], d[i].first);
}

TEST (FactoryPresets, OldIndexesFindTheirPresetsByName)
{
    // Entry i is the present index of old preset i; the last old one has no successor and gives
    // -1. The mapping must be applied once per saved value: 2 becomes 7, and a second pass would
    // turn that 7 into 11.
    const int expected[24] { 0, 1, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15, 17, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, -1 };
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ (PresetManager::migrateSavedIndex (i), expected[i]) << i;
    EXPECT_EQ (PresetManager::migrateSavedIndex (24), 24);
    EXPECT_EQ (PresetManager::migrateSavedIndex (-1), -1);
}

TEST (FactoryPresets, LoadingEachPresetSetsExactlyItsRow)
{
    PresetManager m;
    for (int i = 0; i < PresetManager::numFactoryPresets; ++i)
    {
        const auto& row = PresetManager::getFactoryPresets()[i];
        SCOPED_TRACE (row.name);
        auto p = makeProcessor();
        // Seeding with the index gives each preset the same random start on every run. From such a
        // start, a parameter that the load forgets or wrongly touches shows up.
        juce::Random rng (i);
        for (auto* param : p->getParameters())
            param->setValueNotifyingHost (rng.nextFloat());
        p->userPreset = "Something";
        // The flag starts as the opposite of the row's, so the load has to change it.
        p->hissEnabled = ! row.hiss;

        std::map<juce::String, float> before;
        for (const auto& id : nimbrel::params::allParamIds())
            before[id] = raw (*p, id);

        RecordingSink sink;
        PresetPageHandlers handlers (*p, &sink);
        // The counter is made after the random values are set, so it sees the load alone.
        GestureCounter gestures (*p);
        handlers.loadPreset (i);

        // Starting from the earlier values also checks that parameters outside the preset, mix
        // among them, are left alone.
        std::map<juce::String, float> expected = before;
        for (auto& [id, v] : m.presetRawValues (i))
            expected[id] = v < -81.0f ? -81.0f : v;
        // Values pass through normalised floats, so the tolerance grows with their size: 8000 Hz
        // may be off by 0.8, and anything up to 1 by 0.0001.
        for (const auto& id : nimbrel::params::allParamIds())
            EXPECT_NEAR (raw (*p, id), expected[id], 1.0e-4f * juce::jmax (1.0f, std::abs (expected[id]))) << id;

        EXPECT_EQ (gestures.begins, 37);
        EXPECT_EQ (p->presetIndex, i);
        EXPECT_EQ (p->userPreset, "");
        EXPECT_EQ (p->hissEnabled, row.hiss);
        EXPECT_EQ (handlers.lastFactoryPreset, i);
        EXPECT_TRUE (lastLogLine (*p).endsWith ("preset loaded: #" + juce::String (i) + " \"" + row.name + "\""));
        ASSERT_EQ (sink.ids(), juce::StringArray ("hissChanged", "presetChanged"));
        EXPECT_EQ ((bool) sink.events[0].second, row.hiss);
        EXPECT_EQ ((int) sink.events[1].second, i);
    }
}

TEST (FactoryPresets, RequestsThatNameNoPresetAreIgnored)
{
    auto p = makeProcessor();
    RecordingSink sink;
    PresetPageHandlers handlers (*p, &sink);
    GestureCounter gestures (*p);
    const auto logSize = p->diagnostics.recentLines().size();
    p->presetIndex = 4;

    // juce::var would convert the text 3 to 3 and true to 1, so the handler has to look at the
    // type as well as the range. NaN and 1e30 do not fit an int, and casting them to one is
    // undefined in C++.
    for (const auto& payload : { juce::var (-1), juce::var (31), juce::var ("3"), juce::var (true), juce::var(),
                                 juce::var (std::nan ("")), juce::var (1.0e30), nameEvent ("Default") })
        handlers.loadPreset (payload);

    EXPECT_TRUE (sink.events.empty());
    EXPECT_EQ (gestures.begins, 0);
    EXPECT_EQ (p->presetIndex, 4);
    EXPECT_EQ (p->diagnostics.recentLines().size(), logSize);
}

TEST (FactoryPresets, InitialisationDataListsNamesFoldersAndNormalisedValues)
{
    auto p = makeProcessor();
    PresetPageHandlers handlers (*p);
    const auto names = PresetPageHandlers::presetNamesVar();
    const auto folders = PresetPageHandlers::presetFoldersVar();
    const auto values = handlers.presetValuesVar();
    ASSERT_EQ (names.size(), 31);
    ASSERT_EQ (folders.size(), 31);
    ASSERT_EQ (values.size(), 31);
    EXPECT_EQ (names[9].toString(), "Mariana Trench");
    EXPECT_EQ (folders[17].toString(), "Tape & Lo-Fi");
    // The page gets normalised values: expanse 2.4 appears as sqrt(2.3 / 39.9) = 0.2401, and a
    // gate of -81, the bottom of its range, as 0.
    EXPECT_NEAR ((double) values[0]["expanse"], 0.2401, 1.0e-4);
    EXPECT_NEAR ((double) values[0]["gate"], 0.0, 1.0e-9);
    EXPECT_FALSE (values[0].hasProperty ("mix"));
}
