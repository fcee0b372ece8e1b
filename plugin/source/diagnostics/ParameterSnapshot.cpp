/*
 * Builds the snapshot text from the processor's live parameter values, reading each one again
 * whenever it is needed. Values pass through one lambda that turns a missing id into 0, then
 * through floatLit or boolText to become C++ source, and cell pads them into columns. Fields that
 * differ from the table's defaults decide which of three endings the row gets. The lines collect
 * in one StringArray in print order and are joined at the end, so the order of the add calls is
 * the layout of the report.
 */
#include "diagnostics/ParameterSnapshot.h"
#include "core/NimbrelProcessor.h"
#include "params/ParamIds.h"

#include <cmath>

namespace nimbrel
{
namespace snapshot_detail
{
// Gives values close to a whole number one decimal, and others up to four with trailing zeros
// removed. 2.0003 becomes "2.0f", while 0.423 is first printed as "0.4230" and then cut to
// "0.423f".
juce::String floatLit (float x)
{
    // Rounds to the nearest whole number, with copysign pushing away from zero on either side. The
    // constant sits just under one half, so 0.49999997 stays at 0 instead of reaching 1.
    const float r = std::trunc (x + std::copysign (0.49999997f, x));
    if (std::abs (x - r) < 0.0005f)
        return juce::String (r, 1) + "f";

    // The test for '.' keeps the loop from eating zeros that belong to the whole part.
    auto t = juce::String (x, 4);
    while (t.containsChar ('.') && t.endsWithChar ('0'))
        t = t.dropLastCharacters (1);
    // Keeps a digit after the point if the loop stripped them all. Values that near to a whole
    // number have normally returned above.
    if (t.endsWithChar ('.'))
        t << "0";
    return t + "f";
}
} // namespace snapshot_detail

namespace
{
using snapshot_detail::floatLit;

// The extra column guarantees a space after text that is longer than its minimum. "0.423f," has 7
// characters, so with a minimum of 8 it fills 9 columns.
juce::String cell (const juce::String& text, int minimum)
{
    return text.paddedRight (' ', juce::jmax (text.length(), minimum) + 1);
}

juce::String boolText (bool b) { return b ? "true" : "false"; }

// Names of up to 15 characters line up their equals signs; a longer one pushes its own sign to the
// right but keeps one space.
juce::String padName (const juce::String& name)
{
    return name.paddedRight (' ', juce::jmax (name.length(), 15) + 1);
}
} // namespace

juce::String buildParameterReport (NimbrelProcessor& processor, int lastFactoryPreset)
{
    auto& tree = processor.parameters;
    // An unknown id reads as 0 rather than failing, so a mistyped id here shows up only as a zero
    // in the row.
    auto raw = [&tree] (const char* id)
    {
        const auto* value = tree.getRawParameterValue (id);
        return value != nullptr ? value->load() : 0.0f;
    };
    auto rounded = [] (float v) { return (int) std::lround (v); };

    const bool shim = raw ("shimmer_path") >= 0.5f;
    // Clamped because it indexes the three rows of kOrderTokens below.
    const int pos = juce::jlimit (0, 2, rounded (raw ("char_pos")));

    juce::StringArray lines;
    // The version macro has to be a string literal, since it is joined to its neighbours by the
    // compiler.
    lines.add ("// NIMBREL " NIMBREL_VERSION_STRING " - parameter snapshot "
               + juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H:%M"));
    lines.add ("// Paste as a new row in plugins/nimbrel/plugin/source/presets/PresetManager");
    lines.add ("// Rename \"New Preset\", bump numFactoryPresets in PresetManager, and");
    lines.add ("// file it under a category in PresetManager::getPresetFolder (both arrays");
    lines.add ("// are numFactoryPresets long, so a missing folder is a compile error).");
    lines.add ({});

    // Each word comes with its start column, counted from 0. "mix" is at 37 because the row opens
    // with 10 characters and the name cell takes 26 + 1. Changing a cell width below moves the
    // columns after it, so these numbers have to change too.
    static const std::pair<const char*, int> kHeader[] = {
        { "mix", 37 }, { "dim", 46 }, { "exp", 55 }, { "timb", 62 }, { "asc", 69 }, { "desc", 76 },
        { "drive", 83 }, { "mirel", 90 }, { "shim", 97 }, { "modD", 104 }, { "modR", 111 }, { "diff", 118 },
        { "damp", 125 }, { "hpf", 132 }, { "lpf", 141 }, { "duck", 151 }, { "hiss", 158 }, { "gate", 165 },
        { "tilt", 174 }, { "hissP", 181 }, { "satP", 189 }, { "wowR", 197 }, { "wowN", 205 }, { "fP", 214 },
        { "dP", 221 }, { "order", 228 }
    };
    juce::String header ("        //");
    for (auto& [word, column] : kHeader)
    {
        // Pads to the wanted column, or by one space when the previous word already reaches it, so
        // words never run together.
        header = header.paddedRight (' ', juce::jmax (column, header.length() + 1));
        header << word;
    }
    lines.add (header);

    const float gate = raw ("gate");
    juce::String row ("        { ");
    // The values carry no field names, so their sequence must match the header words above. The
    // hiss parameter is written twice, first as an on/off flag and later as its amount. A gate at
    // or below -80.99 is written as -100.0f, so -81 does not appear in the row as itself.
    row << cell ("\"New Preset\",", 26)
        << cell (floatLit (raw ("mix")) + ",", 8)
        << cell (floatLit (raw ("dimension")) + ",", 8)
        << cell (floatLit (raw ("expanse")) + ",", 6)
        << cell (floatLit (raw ("timbre")) + ",", 6)
        << cell (floatLit (raw ("ascend")) + ",", 6)
        << cell (floatLit (raw ("descend")) + ",", 6)
        << cell (floatLit (raw ("drive")) + ",", 6)
        << cell (floatLit (raw ("mirel")) + ",", 6)
        << cell (floatLit (raw ("shimmer")) + ",", 6)
        << cell (floatLit (raw ("mod_depth")) + ",", 6)
        << cell (floatLit (raw ("mod_rate")) + ",", 6)
        << cell (floatLit (raw ("diffusion")) + ",", 6)
        << cell (floatLit (raw ("damping")) + ",", 6)
        << cell (floatLit (raw ("hpf_freq")) + ",", 8)
        << cell (floatLit (raw ("lpf_freq")) + ",", 9)
        << cell (floatLit (raw ("ducking_amount")) + ",", 6)
        << cell (boolText (raw ("hiss") > 0.0f) + ",", 6)
        << cell (floatLit (gate <= -80.99f ? -100.0f : gate) + ",", 8)
        << cell (floatLit (raw ("tilt_eq")) + ",", 6)
        << cell (floatLit (raw ("hiss")) + ",", 6)
        << cell (floatLit (raw ("saturation")) + ",", 7)
        << cell (floatLit (raw ("wow_rate")) + ",", 7)
        << cell (floatLit (raw ("wow_rnd")) + ",", 8)
        << cell (boolText (raw ("filter_path") >= 0.5f) + ",", 6)
        << cell (boolText (raw ("mirel_path") >= 0.5f) + ",", 6);

    // The first index is the clamped char_pos, the second is 1 when shimmer_path is at least 0.5.
    // Position 1 with the shimmer path set gives SignalOrder::ShimmerCharacterReverb.
    static const char* const kOrderTokens[3][2] = {
        { "SignalOrder::CharacterReverbShimmer", "SignalOrder::CharacterShimmerReverb" },
        { "SignalOrder::ReverbCharacterShimmer", "SignalOrder::ShimmerCharacterReverb" },
        { "RSC", "SRC" },
    };
    row << kOrderTokens[pos][shim ? 1 : 0] << " },";

    // Trailing fields of a factory row, compared with the defaults the table assumes.
    const float derez = raw ("derez");
    const int charOrder = juce::jlimit (0, 5, rounded (raw ("char_order")));
    const float predelay = raw ("predelay");
    const bool reverse = raw ("reverse") >= 0.5f;
    const int driveMode = rounded (raw ("drive_mode"));
    const bool reverbOn = raw ("reverb_on") >= 0.5f;
    const bool shimmerOn = raw ("shimmer_on") >= 0.5f;
    const bool characterOn = raw ("character_on") >= 0.5f;
    const int reverbType = rounded (raw ("reverb_type"));
    const int driveBand = rounded (raw ("drive_band"));
    const float driveFreq = raw ("drive_freq");
    const int driveSlope = rounded (raw ("drive_slope"));

    // These four count as one group, since a positional row cannot name a later field without the
    // earlier ones. A drive_freq of 1000.4 still counts as the default; an id the tree lacks reads
    // 0 and so counts as changed.
    const bool drivePartDiffers = ! (reverbType == 0 && driveBand == 0 && std::abs (driveFreq - 1000.0f) <= 0.5f && driveSlope == 1);
    // derez and charOrder are left out of this test because they come first among the trailing
    // fields and have a shorter form of their own below.
    const bool longForm = predelay > 0.0f || reverse || driveMode != 0 || ! reverbOn || ! shimmerOn || ! characterOn
                          || drivePartDiffers;

    if (longForm)
    {
        // The row already ends in " },", so the hint line starts with a comma and brings its own
        // closing brace.
        row << " // <- replace the closing \" },\" with:";
        lines.add (row);
        juce::String hint ("        //     , ");
        hint << floatLit (derez) << " /*derez*/, " << juce::String (charOrder) << " /*charOrder*/, "
             << floatLit (predelay) << " /*predelayMs*/, " << boolText (reverse) << " /*reverse*/, "
             << juce::String (driveMode) << " /*driveMode*/" << ", " << boolText (reverbOn) << " /*reverbOn*/, "
             << boolText (shimmerOn) << " /*shimmerOn*/, " << boolText (characterOn) << " /*characterOn*/";
        // The last four values are added only when one of them differs; otherwise the row can stop
        // after characterOn.
        if (drivePartDiffers)
            hint << ", " << juce::String (reverbType) << " /*reverbType*/, " << juce::String (driveBand) << " /*driveBand*/, "
                 << floatLit (driveFreq) << " /*driveFreq*/, " << juce::String (driveSlope) << " /*driveSlope*/";
        hint << " },";
        lines.add (hint);
    }
    else if (derez > 0.0f || rounded (raw ("char_order")) > 0)
    {
        lines.add (row);
        lines.add ("        // ^ non-default trailing fields. Insert INSIDE the row above, after the order value:");
        juce::String hint ("        //     ..., ");
        // derez is written even when it is 0, because charOrder can only follow it by position.
        hint << floatLit (derez) << " /*derez*/";
        if (rounded (raw ("char_order")) > 0)
            hint << ", " << juce::String (charOrder) << " /*charOrder*/";
        hint << " },";
        lines.add (hint);
    }
    else
    {
        lines.add (row);
    }

    lines.add ({});
    lines.add ("--- every parameter (id = raw value) ---");
    for (auto& id : params::allParamIds())
    {
        juce::String line = padName (id) + " = ";
        // An id without a parameter still gets a line, with the same zero that the row above would
        // have used.
        if (auto* p = tree.getParameter (id))
        {
            const float value = tree.getRawParameterValue (id)->load();
            // getText takes the normalised value, while the number printed before it is in the
            // parameter's own units. The substring holds the text to 32 characters even if getText
            // returns more.
            line << juce::String (value, 4) << "   (" << p->getText (p->getValue(), 32).substring (0, 32) << ")";
        }
        else
        {
            line << "0.0000";
        }
        lines.add (line);
    }

    lines.add ({});
    lines.add ("--- non-parameter state ---");
    // An index outside 0 to 30, such as -1, leaves the name blank but keeps the line.
    const auto presetName = lastFactoryPreset >= 0 && lastFactoryPreset <= 30 ? factoryPresetName (lastFactoryPreset)
                                                                              : juce::String();
    lines.add (padName ("preset") + " = " + presetName);
    lines.add (padName ("autoGain") + " = " + (processor.autoGainEnabled ? "on" : "off"));
    lines.add (padName ("ascDescLink") + " = " + (processor.ascendDescendLinked ? "linked" : "free"));
    lines.add (padName ("hissEnabled") + " = " + (processor.hissEnabled ? "1" : "0"));

    return lines.joinIntoString ("\r\n") + "\r\n";
}
} // namespace nimbrel
