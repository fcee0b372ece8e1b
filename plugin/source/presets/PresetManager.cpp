/*
 * Holds the built-in presets as one constant table and turns a row into the (id, raw value) pairs
 * that loading, saving and the page's value lists are built on. A preset is known by its row
 * position, so the folder ranges and saved indexes depend on the order of the rows.
 * presetRawValues is where columns become parameter ids, and presetParamIds takes its list from
 * there, so both change together. migrateSavedIndex goes from an old position to a name and from
 * that name to the present position. The class has no data members; the shared tables are static
 * and constant.
 */
#include "presets/PresetManager.h"

#include <array>

// Returns the first row of a function-local static, built on the first call and kept until the
// program ends, so callers may hold on to the pointer. The index is not checked here: staying
// within 0..30 is the caller's duty. Each row fills FactoryPreset by position, so the columns must
// keep the order of the struct's fields; two swapped floats would still compile and load wrong
// values. A row missing at the end would be zero-filled, with a null name.
const FactoryPreset* PresetManager::getFactoryPresets()
{
    // name, mix, dim, exp, timb, asc, desc, drive, mirel, shim, modD, modR, diff, damp, hpf, lpf,
    // duck, hiss, gate, tilt, hissP, satP, wowR, wowN, fP, dP, order, derez, charOrder,
    // predelayMs, reverse, driveMode, reverbOn, shimmerOn, characterOn, reverbType, driveBand,
    // driveFreq, driveSlope
    static const FactoryPreset rows[numFactoryPresets] {
        { "Default", 0.423f, 2, 2.4f, 0.5f, 0, 0, 0.2f, 0.109f, 0, 0.5f, 1, 1, 0.8f, 40, 8000, 0, false, -100, 0, 0, 1, 0.1f, 1, false, false, SRC, 0, 0, 0, false, 0, true, true, true, 0, 3, 400, 0 },
        { "Big Cinema", 0.38f, 4.2f, 7.8f, 0.5f, 0, 0.12f, 0.1f, 0.06f, 0.12f, 0.35f, 0.6f, 0.9f, 0.55f, 60, 12000, 0.083f, false, -100, 0.5f, 0, 1, 0.1f, 0.6f, false, false, SignalOrder::ShimmerCharacterReverb, 0, 0, 42, false, 0, true, true, true, 1, 3, 400, 0 },
        { "Hall of Fame", 0.35f, 3.2f, 3.6f, 0.5f, 0, 0, 0.15f, 0.05f, 0, 0.3f, 0.8f, 0.95f, 0.6f, 80, 10500, 0, false, -100, 0, 0, 1, 0.1f, 0.5f, false, false, SRC, 0, 0, 25, false, 0, true, true, true, 1, 3, 400, 0 },
        { "Dirty Chamber", 0.4f, 1.6f, 1.5f, 0.5f, 0, 0, 0.62f, 0.35f, 0, 0.25f, 1.2f, 0.8f, 0.7f, 120, 6500, 0, false, -100, -1, 0, 1, 0.2f, 1.2f, false, false, SRC, 0.15f, 0, 12, false, 1, true, true, true, 3, 2, 900, 1 },
        { "Dark Plate", 0.36f, 1.8f, 2.8f, 0.5f, 0, 0, 0.12f, 0.08f, 0, 0.4f, 0.9f, 1, 0.92f, 90, 3800, 0, false, -100, -3.5f, 0, 1, 0.1f, 1, false, false, SRC, 0, 0, 18, false, 0, true, true, true, 2, 3, 400, 0 },
        { "Rusted Springs", 0.42f, 1.1f, 2.2f, 0.5f, 0, 0, 0.45f, 0.3f, 0, 0.55f, 2.4f, 0.55f, 0.5f, 180, 5200, 0, false, -100, 1.5f, 0, 0.8f, 0.35f, 1.6f, false, false, SignalOrder::ShimmerCharacterReverb, 0.12f, 2, 8, false, 0, true, true, true, 4, 2, 1500, 1 },
        { "Dark Room", 0.33f, 1.2f, 1.1f, 0.5f, 0, 0, 0.25f, 0.22f, 0, 0.2f, 0.7f, 0.85f, 0.95f, 70, 2600, 0, true, -100, -4, 0.25f, 1, 0.08f, 0.8f, false, false, SRC, 0, 0, 6, false, 0, true, true, true, 3, 3, 400, 0 },
        { "Scoring Stage", 0.3f, 3.6f, 2.9f, 0.5f, 0, 0, 0.1f, 0.12f, 0, 0.3f, 0.5f, 0.9f, 0.5f, 50, 14000, 0, true, -100, 0.8f, 0.15f, 1, 0.1f, 1, false, false, SRC, 0, 0, 30, false, 0, true, true, true, 1, 3, 400, 0 },
        { "Cinque Terre", 0.45f, 2.6f, 4.2f, 0.5f, 0.25f, 0, 0.2f, 0.15f, 0.2f, 0.5f, 0.35f, 0.95f, 0.35f, 150, 15000, 0, true, -100, 2, 0.2f, 1, 0.1f, 1, false, false, SignalOrder::CharacterReverbShimmer, 0, 0, 35, false, 0, true, true, true, 2, 3, 400, 0 },
        { "Mariana Trench", 0.6f, 5, 30.74f, 0.5f, 0, 0.55f, 0.15f, 0.2f, 0.35f, 0.65f, 0.25f, 1, 1, 30, 1800, 0, false, -100, -6, 0, 1, 0.05f, 1.2f, false, false, SignalOrder::ShimmerCharacterReverb, 0, 0, 60, false, 0, true, true, true, 0, 3, 400, 0 },
        { "Shadow", 0.4f, 1.4f, 3.4f, 0.5f, 0, 0.2f, 0.35f, 0.4f, 0.15f, 0.45f, 1.1f, 0.7f, 0.85f, 90, 3200, 0, true, -100, -3, 0.3f, 0.9f, 0.12f, 1.4f, false, false, SignalOrder::CharacterShimmerReverb, 0, 1, 15, false, 0, true, true, true, 4, 3, 400, 0 },
        { "Reflections", 0.3f, 1, 0.9f, 0.5f, 0, 0, 0.1f, 0.1f, 0, 0.3f, 1.5f, 0.6f, 0.4f, 200, 12000, 0, true, -100, 1, 0.1f, 1, 0.1f, 1, false, false, SRC, 0, 0, 22, false, 0, true, true, true, 2, 3, 400, 0 },
        { "Tesseling Horizon", 0.5f, 4, 9.5f, 0.5f, 0.6f, 0.1f, 0.1f, 0.2f, 0.55f, 0.7f, 0.45f, 1, 0.45f, 120, 13000, 0, false, -100, 1.5f, 0, 1, 0.1f, 1.5f, false, false, SignalOrder::CharacterShimmerReverb, 0, 0, 45, false, 0, true, true, true, 2, 3, 400, 0 },
        { "Decayed Memory", 0.52f, 0.82f, 0.28f, 0.5f, 0.314f, 0, 0.501f, 0.883f, 0.454f, 0.3f, 1.3f, 1, 1, 100, 4111, 0, false, -100, -1.8f, 0, 0.5f, 0.003f, 2.275f, false, false, SignalOrder::CharacterReverbShimmer, 0.604f, 4, 0, false, 0, true, true, true, 5, 2, 397, 1 },
        { "Tenerife", 0.44f, 3, 5.5f, 0.5f, 0.15f, 0.2f, 0.3f, 0.3f, 0.25f, 0.5f, 0.8f, 0.9f, 0.65f, 60, 9000, 0, false, -100, 0, 0, 1, 0.15f, 1.1f, false, false, RSC, 0, 0, 20, false, 0, true, true, true, 0, 3, 400, 0 },
        { "The Other Side", 0.55f, 4.5f, 12.5f, 0.5f, 0.45f, 0.25f, 0.05f, 0.1f, 0.5f, 0.6f, 0.3f, 1, 0.55f, 100, 11000, 0, false, -100, 0.5f, 0, 1, 0.1f, 1, false, false, SignalOrder::CharacterReverbShimmer, 0, 0, 80, false, 0, true, true, true, 1, 3, 400, 0 },
        { "Bright Waves", 0.42f, 2.8f, 4.8f, 0.5f, 0.5f, 0, 0.2f, 0.109f, 0.3f, 0.75f, 1.8f, 0.9f, 0.25f, 180, 17000, 0, false, -100, 3, 0, 1, 0.1f, 1, false, false, SignalOrder::CharacterReverbShimmer, 0, 0, 28, false, 0, true, true, true, 6, 3, 400, 0 },
        { "Lo-Fi Slap", 0.32f, 0.6f, 0.25f, 0.5f, 0, 0, 0.55f, 0.6f, 0, 0.2f, 2, 0.2f, 0.5f, 250, 4500, 0, false, -100, -1, 0, 0.85f, 0.3f, 1.8f, false, false, SignalOrder::CharacterReverbShimmer, 0.35f, 0, 95, false, 0, true, true, true, 2, 2, 1200, 1 },
        { "Pan Slap", 0.34f, 0.7f, 0.35f, 0.5f, 0, 0, 0.3f, 0.35f, 0, 0.3f, 3.2f, 0.25f, 0.4f, 220, 7000, 0, false, -100, 0.5f, 0, 1, 0.25f, 1.3f, false, false, SignalOrder::CharacterReverbShimmer, 0.1f, 0, 120, false, 0, true, true, true, 4, 3, 600, 0 },
        { "VHS Tape", 0.554f, 0.58f, 0.42f, 0.5f, 0.37f, 0, 0.7f, 1, 0.395f, 0.505f, 3.18f, 0.3f, 0.365f, 100, 3003, 0, true, -65.6f, -2.52f, 0.8f, 1, 0.052f, 3.24f, true, true, SignalOrder::CharacterShimmerReverb, 0, 4, 103.5f, false, 0, true, true, true, 0, 0, 1000, 1 },
        { "Cassette Haze", 0.5f, 1.5f, 2.6f, 0.5f, 0.2f, 0, 0.55f, 0.85f, 0.25f, 0.55f, 2.2f, 0.5f, 0.55f, 90, 3600, 0, true, -100, -2, 0.6f, 0.9f, 0.09f, 2.6f, true, false, SignalOrder::CharacterShimmerReverb, 0.1f, 2, 40, false, 0, true, true, true, 0, 1, 2500, 0 },
        { "Diamonds", 0.46f, 2.2f, 4.4f, 0.5f, 0.7f, 0, 0.1f, 0.15f, 0.45f, 0.45f, 0.9f, 0.95f, 0.2f, 300, 18000, 0, false, -100, 3.5f, 0, 1, 0.1f, 1, false, false, SignalOrder::CharacterShimmerReverb, 0.2f, 4, 30, false, 0, true, true, true, 2, 3, 2000, 0 },
        { "Digital Mirels", 0.45f, 1.8f, 2.5f, 0.5f, 0.2f, 0, 0.35f, 0.5f, 0.2f, 0.4f, 1.6f, 0.7f, 0.5f, 120, 9000, 0, false, -100, 0, 0, 1, 0.1f, 1, false, false, SignalOrder::ShimmerCharacterReverb, 0.65f, 5, 20, false, 0, true, true, true, 2, 2, 1800, 0 },
        { "Afterglow", 0.42f, 1.6f, 3.2f, 0.5f, 0.15f, 0.1f, 0.4f, 0.55f, 0.3f, 0.5f, 0.9f, 0.75f, 0.7f, 80, 5000, 0, true, -100, -1.5f, 0.35f, 0.85f, 0.1f, 1.7f, false, false, SignalOrder::CharacterReverbShimmer, 0, 0, 25, false, 1, true, true, true, 4, 3, 400, 0 },
        { "Smoke and Static", 0.48f, 1.3f, 2.9f, 0.5f, 0, 0.3f, 0.6f, 0.6f, 0.2f, 0.6f, 2.8f, 0.6f, 0.75f, 110, 4200, 0, false, -100, -2.5f, 0, 0.7f, 0.2f, 2.2f, false, false, SignalOrder::ShimmerCharacterReverb, 0.45f, 3, 10, false, 0, true, true, true, 4, 2, 800, 0 },
        { "Low-Tech", 0.4f, 1.2f, 1.6f, 0.5f, 0, 0, 0.5f, 0.5f, 0, 0.3f, 1, 0.6f, 0.6f, 150, 5500, 0, false, -100, 0, 0, 0.8f, 0.1f, 1, false, false, SRC, 0.5f, 0, 15, false, 0, true, true, true, 0, 3, 500, 0 },
        { "Light Leak", 0.38f, 1.7f, 1.9f, 0.5f, 0.3f, 0, 0.25f, 0.45f, 0.15f, 0.45f, 1.4f, 0.8f, 0.3f, 200, 11000, 0, false, -100, 2.5f, 0, 1, 0.15f, 1.4f, true, false, SRC, 0.08f, 0, 18, false, 0, true, true, true, 3, 3, 400, 0 },
        { "Warped Room", 0.44f, 1.4f, 1.8f, 0.5f, 0, 0.15f, 0.35f, 0.75f, 0.1f, 0.8f, 0.6f, 0.7f, 0.65f, 90, 4800, 0, true, -100, -1, 0.4f, 0.9f, 0.4f, 3.4f, false, true, SignalOrder::CharacterReverbShimmer, 0, 2, 14, false, 0, true, true, true, 3, 3, 400, 0 },
        { "Half Remembered", 0.52f, 3.4f, 8.5f, 0.5f, 0.2f, 0.25f, 0.3f, 0.7f, 0.35f, 0.6f, 0.5f, 0.95f, 0.8f, 70, 3400, 0, true, -100, -2.8f, 0.45f, 0.8f, 0.06f, 2.4f, false, true, SignalOrder::CharacterReverbShimmer, 0.15f, 4, 50, false, 0, true, true, true, 6, 3, 400, 0 },
        { "Analog Bloom", 0.45f, 2.9f, 5.2f, 0.5f, 0.1f, 0.1f, 0.4f, 0.4f, 0.2f, 0.5f, 0.7f, 0.9f, 0.7f, 60, 7500, 0, false, -100, -1, 0, 0.9f, 0.1f, 1.3f, false, false, SRC, 0, 0, 24, false, 1, true, true, true, 6, 1, 3000, 0 },
        { "Springtime", 0.38f, 1.3f, 2.4f, 0.5f, 0.25f, 0, 0.2f, 0.12f, 0.15f, 0.5f, 2.6f, 0.6f, 0.3f, 150, 12500, 0, false, -100, 2, 0, 1, 0.1f, 1, false, false, SRC, 0, 0, 10, false, 0, true, true, true, 4, 3, 400, 0 },
    };
    // The array turns into a bare pointer here, so its length is known to callers only through
    // numFactoryPresets.
    return rows;
}

// Folders are ranges of row positions, not a column of the table, so moving or inserting a row can
// change the folder of its neighbours without any error.
juce::String PresetManager::getPresetFolder (int i)
{
    // The default preset belongs to no folder and reports an empty name, the same answer an index
    // outside the table gets.
    if (i == 0)
        return {};
    // Row 16 is "Bright Waves", the last of this group, and row 17, "Lo-Fi Slap", opens the next.
    // Both bounds must move by hand when a row is added before them.
    if (i >= 1 && i <= 16)
        return "Spaces";
    // The upper bound follows the table size, so rows appended at the end land in this folder.
    if (i >= 17 && i < numFactoryPresets)
        return "Tape & Lo-Fi";
    return {};
}

// Works out the pairs afresh on each call and returns them by value. Most columns pass through
// unchanged; the rack order, the reverb type and the gate are converted on the way. The mix column
// and the hiss toggle are left out on purpose of the list, so a caller that wants the toggle has
// to read it from the row itself.
PresetManager::RawValues PresetManager::presetRawValues (int i) const
{
    // This check has to come before the row lookup below, which has no bounds check of its own.
    // Callers see a bad index as an empty list and so set nothing.
    if (i < 0 || i >= numFactoryPresets)
        return {};

    const auto& r = getFactoryPresets()[i];
    // The single order column is split over two parameters, shimmer_path and char_pos. The six
    // orders give six different pairs of values, so none is lost in the split.
    const int order = (int) r.order;
    const auto flag = [] (bool b) { return b ? 1.0f : 0.0f; };
    // Even orders give 1 and odd orders 0. SRC (4) gives shimmer_path 1 with char_pos 0, while RSC
    // (5) gives 0 with 0.
    const float shimmerPath = (order == 0 || order == 2 || order == 4) ? 1.0f : 0.0f;
    // Orders 0 and 1 fall through to 2, the last position; 2 and 3 give 1, the middle one; 4 and 5
    // give 0, the first. ShimmerCharacterReverb (2) therefore becomes shimmer_path 1 and char_pos
    // 1.
    const float charPos = (order == 2 || order == 3) ? 1.0f : (order == 4 || order == 5) ? 0.0f : 2.0f;
    // Type 0 with reverse set is sent as type 5, and other types ignore the flag. "Decayed Memory"
    // names type 5 directly and needs no reverse flag to get it.
    const float reverbType = (r.reverbType == 0 && r.reverse) ? 5.0f : (float) r.reverbType;

    // The ids must match the plain parameter ids exactly, since loaders skip an id they cannot
    // find without reporting it. "hiss" carries the hissP amount, not the hiss toggle, and the
    // gate is limited to -81..0, so the -100 in many rows becomes -81 while -65.6 in "VHS Tape"
    // stays as it is.
    return {
        { "dimension", r.dim },
        { "expanse", r.exp },
        { "timbre", r.timb },
        { "ascend", r.asc },
        { "descend", r.desc },
        { "drive", r.drive },
        { "mirel", r.mirel },
        { "shimmer", r.shim },
        { "mod_depth", r.modD },
        { "mod_rate", r.modR },
        { "diffusion", r.diff },
        { "damping", r.damp },
        { "hpf_freq", r.hpf },
        { "lpf_freq", r.lpf },
        { "ducking_amount", r.duck },
        { "tilt_eq", r.tilt },
        { "hiss", r.hissP },
        { "saturation", r.satP },
        { "gate", juce::jlimit (-81.0f, 0.0f, r.gate) },
        { "wow_rate", r.wowR },
        { "wow_rnd", r.wowN },
        { "filter_path", flag (r.fP) },
        { "mirel_path", flag (r.dP) },
        { "shimmer_path", shimmerPath },
        { "char_pos", charPos },
        { "derez", r.derez },
        { "char_order", (float) r.charOrder },
        { "predelay", r.predelayMs },
        { "reverse", flag (r.reverse) },
        { "drive_mode", (float) r.driveMode },
        { "reverb_on", flag (r.reverbOn) },
        { "shimmer_on", flag (r.shimmerOn) },
        { "character_on", flag (r.characterOn) },
        { "reverb_type", reverbType },
        { "drive_band", (float) r.driveBand },
        { "drive_freq", r.driveFreq },
        { "drive_slope", (float) r.driveSlope },
    };
}

// Row 0 serves as the sample because the id list is the same for every valid index; only the
// values differ. Adding an id to presetRawValues therefore also adds it to what user presets save
// and accept.
const std::vector<const char*>& PresetManager::presetParamIds() const
{
    // Built once, on the first call, and then shared by all instances.
    static const std::vector<const char*> ids = []
    {
        std::vector<const char*> v;
        // The returned vector lives as long as the loop, and the ids are string literals, so the
        // pointers stored here remain valid after both are gone.
        for (auto& [id, value] : PresetManager().presetRawValues (0))
            v.push_back (id);
        return v;
    }();
    return ids;
}

// The position in this list is the old saved index, so its order and spelling must stay fixed. It
// is separate from the factory table and does not follow changes there.
const std::array<const char*, 24>& PresetManager::oldPresetNames()
{
    static const std::array<const char*, 24> names {
        "Default", "Big Cinema", "Scoring Stage", "Dark Room", "Cinque Terre", "Mariana Trench",
        "Shadow", "Reflections", "Tesseling Horizon", "Decayed Memory", "Tenerife", "The Other Side",
        "Lo-Fi Slap", "VHS Tape", "Cassette Haze", "Diamonds", "Digital Mirels", "Afterglow",
        "Smoke and Static", "Low-Tech", "Light Leak", "Warped Room", "Half Remembered", "Heavens Torch"
    };
    return names;
}

// Use it once, and only on an index known to come from the old list, because the two numberings
// overlap. Old 2, "Scoring Stage", becomes 7; passing that 7 in again would read it as old
// "Reflections" and return 11.
int PresetManager::migrateSavedIndex (int oldIndex)
{
    // Nothing in the old list has such an index, so it passes through, including -1 and anything
    // from 24 up.
    if (oldIndex < 0 || oldIndex >= (int) oldPresetNames().size())
        return oldIndex;

    // Held as a juce::String so that the comparison below is on the text; two const char* would
    // compare addresses.
    const juce::String name (oldPresetNames()[(size_t) oldIndex]);
    // The match is exact, case included, so renaming a factory row cuts the old states off from it
    // unless the rename is handled here.
    for (int i = 0; i < numFactoryPresets; ++i)
        if (name == getFactoryPresets()[i].name)
            return i;
    // "Heavens Torch", old index 23, ends here because no present row has that name.
    return -1;
}
