/*
 * Checks the text that buildParameterReport makes from a NimbrelProcessor: a preset row to paste
 * as source, hints for its trailing fields, then a list of parameters and interface state. Tests
 * move parameters through set(), build a new report with lines() and inspect it by line index and
 * character column, so an extra line or a wider cell shifts what they find.
 */
#include "DiagnosticsTestSupport.h"
#include "core/NimbrelProcessor.h"
#include "diagnostics/ParameterSnapshot.h"
#include "params/ParamIds.h"

#include <gtest/gtest.h>

using nimbrel::snapshot_detail::floatLit;

namespace
{
class Snapshot : public ::testing::Test
{
protected:
    // Declared before the processor, so HOME already points at the temporary folder when the
    // processor is built, and the folder is deleted only after the processor is gone.
    diagtest::ScopedTempHome home;
    NimbrelProcessor processor;

    void set (const char* id, float plain)
    {
        auto* p = processor.parameters.getParameter (id);
        ASSERT_NE (p, nullptr) << id;
        // setValueNotifyingHost takes 0 to 1, so the plain value is converted through the
        // parameter's own range.
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    }

    // The factory row's own trailing defaults, so only what a test moves shows in the hints;
    // mirel at 0.5 keeps every cell at its minimum width.
    void rowDefaults()
    {
        set ("mirel", 0.5f);
        set ("drive_band", 0.0f);
        set ("drive_freq", 1000.0f);
        set ("drive_slope", 1.0f);
    }

    juce::StringArray lines()
    {
        const auto text = nimbrel::buildParameterReport (processor, 0);
        EXPECT_TRUE (text.endsWith ("\r\n"));
        juce::StringArray result;
        // The last newline is dropped because it would add an empty token at the end and upset the
        // line count. The CR stays for the check below.
        result.addTokens (text.dropLastCharacters (1), "\n", {});
        for (auto& l : result)
        {
            EXPECT_TRUE (l.endsWithChar ('\r')) << "every line ends with CR LF";
            l = l.trimCharactersAtEnd ("\r");
        }
        return result;
    }

    // The text of cell `index` (1-based) of the row line.
    static juce::String cellAt (const juce::String& row, int column, int width)
    {
        // `column` counts from 0, and the width takes in the comma and the padding blanks.
        return row.substring (column, column + width);
    }
};
} // namespace

TEST (SnapshotFloatLit, WritesSourceLiterals)
{
    // One decimal always stays, as 40f is not a valid literal. The number of decimals varies:
    // 1.9996 rounds to 2.0f, while 0.0125 keeps all four.
    const std::pair<float, const char*> cases[] = {
        { 0.5f, "0.5f" }, { 40.0f, "40.0f" }, { 1.9996f, "2.0f" }, { 0.12f, "0.12f" }, { -81.0f, "-81.0f" },
        { 0.423f, "0.423f" }, { 0.0125f, "0.0125f" }, { -100.0f, "-100.0f" }, { 8000.0f, "8000.0f" }, { 0.001f, "0.001f" },
    };
    for (auto& [x, text] : cases)
        EXPECT_EQ (floatLit (x), text) << x;
}

TEST_F (Snapshot, HeaderRowAndColumnsLineUp)
{
    const auto l = lines();
    EXPECT_TRUE (l[0].startsWith ("// NIMBREL 1.5.0 - parameter snapshot 20"));
    EXPECT_EQ (l[1], "// Paste as a new row in plugins/nimbrel/plugin/source/presets/PresetManager");
    EXPECT_EQ (l[5], "");

    const auto& header = l[6];
    EXPECT_TRUE (header.startsWith ("        //"));
    // The + 1 steps over the blank in the search text. Column 37 is 8 blanks, the two characters
    // "{ " and the 27 wide name cell.
    EXPECT_EQ (header.indexOf (" mix ") + 1, 37);
    EXPECT_EQ (header.indexOf (" hissP ") + 1, 181);
    EXPECT_EQ (header.indexOf (" order") + 1, 228);
    EXPECT_TRUE (header.endsWith ("order"));

    const auto& row = l[7];
    EXPECT_TRUE (row.startsWith ("        { \"New Preset\",              0.423f,  ")) << "name cell 27, mix cell 9";
    EXPECT_EQ (row.indexOf ("0.423f,"), 37);
    EXPECT_TRUE (row.contains (" -100.0f, ")) << "gate at its lowest prints -100";
    EXPECT_TRUE (row.contains (" 0.109f, ")) << "a wider value widens its cell";
}

TEST_F (Snapshot, CellsFollowTheValues)
{
    rowDefaults();
    set ("hiss", 0.001f);
    set ("gate", -80.5f);
    set ("char_pos", 2.0f);
    set ("shimmer_path", 0.0f);
    const auto row = lines()[7];
    EXPECT_EQ (cellAt (row, 158, 7), "true,  ");
    EXPECT_EQ (cellAt (row, 165, 9), "-80.5f,  ");
    EXPECT_EQ (cellAt (row, 181, 8), "0.001f, ");
    EXPECT_TRUE (row.endsWith (" RSC },")) << row;

    set ("char_pos", 0.0f);
    set ("shimmer_path", 1.0f);
    EXPECT_TRUE (lines()[7].endsWith (" SignalOrder::CharacterShimmerReverb },"));
}

TEST_F (Snapshot, HintsForTrailingFields)
{
    rowDefaults();
    auto l = lines();
    EXPECT_TRUE (l[7].endsWith (" },"));
    EXPECT_EQ (l[8], "") << "everything at the row's defaults: no hint";

    set ("derez", 0.25f);
    l = lines();
    EXPECT_EQ (l[8], "        // ^ non-default trailing fields. Insert INSIDE the row above, after the order value:");
    EXPECT_EQ (l[9], "        //     ..., 0.25f /*derez*/ },");

    set ("derez", 0.0f);
    // The fields are positional, so a later one needs those before it written out: charOrder 3
    // brings derez along at 0.0f.
    set ("char_order", 3.0f);
    EXPECT_EQ (lines()[9], "        //     ..., 0.0f /*derez*/, 3 /*charOrder*/ },");

    set ("char_order", 0.0f);
    set ("reverb_type", 2.0f);
    l = lines();
    EXPECT_TRUE (l[7].endsWith (" }, // <- replace the closing \" },\" with:"));
    EXPECT_EQ (l[8], "        //     , 0.0f /*derez*/, 0 /*charOrder*/, 0.0f /*predelayMs*/, false /*reverse*/, 0 /*driveMode*/, "
                     "true /*reverbOn*/, true /*shimmerOn*/, true /*characterOn*/, 2 /*reverbType*/, 0 /*driveBand*/, "
                     "1000.0f /*driveFreq*/, 1 /*driveSlope*/ },");

    set ("reverb_type", 0.0f);
    set ("predelay", 12.5f);
    EXPECT_EQ (lines()[8], "        //     , 0.0f /*derez*/, 0 /*charOrder*/, 12.5f /*predelayMs*/, false /*reverse*/, 0 /*driveMode*/, "
                           "true /*reverbOn*/, true /*shimmerOn*/, true /*characterOn*/ },");
}

TEST_F (Snapshot, EveryParameterAndTheInterfaceState)
{
    processor.autoGainEnabled = true;
    processor.hissEnabled = true;
    const auto l = lines();
    const int start = l.indexOf ("--- every parameter (id = raw value) ---");
    ASSERT_GT (start, 0);
    const auto& ids = nimbrel::params::allParamIds();
    // Ids are padded to at least 16 characters, so "mix" gets 13 blanks before " = ".
    for (size_t i = 0; i < ids.size(); ++i)
        EXPECT_TRUE (l[start + 1 + (int) i].startsWith (ids[i].paddedRight (' ', juce::jmax (ids[i].length(), 15) + 1) + " = "))
            << ids[i];
    EXPECT_TRUE (l[start + 1].startsWith ("mix              = 0.4230   (")) << l[start + 1];

    const int state = l.indexOf ("--- non-parameter state ---");
    EXPECT_EQ (state, start + 1 + (int) ids.size() + 1);
    EXPECT_EQ (l[state + 1], "preset           = Default");
    EXPECT_EQ (l[state + 2], "autoGain         = on");
    EXPECT_EQ (l[state + 3], "ascDescLink      = free");
    EXPECT_EQ (l[state + 4], "hissEnabled      = 1");
    // Four state lines follow the heading and nothing comes after them.
    EXPECT_EQ (l.size(), state + 5);
}
