#pragma once

// presets/: the factory presets, the user preset files and the page events that load and save them.

#include <juce_core/juce_core.h>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

// A preset's rack order: where the shimmer and the character chain sit around the reverb.
// The character position each order sets runs against the enumerator's wording: 0 and 1
// put the character chain last, 4 and 5 first; see PresetManager::presetRawValues.
enum SignalOrder : int32_t
{
    CharacterShimmerReverb = 0,
    CharacterReverbShimmer = 1,
    ShimmerCharacterReverb = 2,
    ReverbCharacterShimmer = 3,
    SRC = 4,
    RSC = 5
};

// One built-in preset. Values are raw, in each parameter's own units.
struct FactoryPreset
{
    const char* name;
    float mix;          // carried, never applied: a preset keeps the user's mix
    float dim;
    float exp;
    float timb;
    float asc;
    float desc;
    float drive;
    float mirel;
    float shim;
    float modD;
    float modR;
    float diff;
    float damp;
    float hpf;
    float lpf;
    float duck;
    bool hiss;          // goes to the processor's hiss toggle, not to a parameter
    float gate;         // may lie below the range; clamped on load
    float tilt;
    float hissP;
    float satP;
    float wowR;
    float wowN;
    bool fP;
    bool dP;
    SignalOrder order;
    float derez;
    int32_t charOrder;
    float predelayMs;
    bool reverse;
    int32_t driveMode;
    bool reverbOn;
    bool shimmerOn;
    bool characterOn;
    int32_t reverbType;
    int32_t driveBand;
    float driveFreq;
    int32_t driveSlope;
};

class PresetManager
{
public:
    static constexpr int numFactoryPresets = 31;
    static constexpr int numPresetParams = 37;

    using RawValues = std::vector<std::pair<const char*, float>>;

    static const FactoryPreset* getFactoryPresets();
    static juce::String getPresetFolder (int i);

    // The 37 (id, raw value) pairs preset i sets, in load order; empty outside 0..30.
    RawValues presetRawValues (int i) const;
    // The ids of presetRawValues (0): what user preset files carry.
    const std::vector<const char*>& presetParamIds() const;

    // Names of the first factory list by old index (states written before the list grew).
    static const std::array<const char*, 24>& oldPresetNames();
    // The current index of an old-list index 0..23 by exact name, -1 when none has it;
    // any other index is returned unchanged.
    static int migrateSavedIndex (int oldIndex);
};
