#pragma once

#include <juce_core/juce_core.h>
#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace nimbrel::params
{
// The nine speaker pairs. A pair's index is also its bit in the live-pair and link masks.
enum Pair : int
{
    front = 0, centre, side, rear, wide, topfront, topside, toprear, lfe
};

inline constexpr int kNumPairs = 9;
inline constexpr int kNumParams = 302;
inline constexpr uint32_t kAllPairsMask = 0x1FF;

inline constexpr std::array<const char*, 31> kOrderedIds {
    "mix", "dimension", "expanse", "timbre", "ascend", "descend", "drive", "mirel", "shimmer",
    "input_gain", "output_gain", "mod_depth", "mod_rate", "diffusion", "damping", "hpf_freq",
    "lpf_freq", "early_mod", "ducking_amount", "tilt_eq", "hiss", "saturation", "gate",
    "wow_rate", "wow_rnd", "filter_path", "mirel_path", "shimmer_path", "char_pos", "derez",
    "char_order"
};

// The row every pair has its own copy of; also the column order of a pair's row.
inline constexpr std::array<const char*, 22> kPairableIds {
    "mix", "dimension", "expanse", "ascend", "descend", "drive", "mirel", "shimmer",
    "mod_depth", "mod_rate", "diffusion", "damping", "hpf_freq", "lpf_freq", "ducking_amount",
    "tilt_eq", "hiss", "wow_rnd", "derez", "filter_path", "input_gain", "output_gain"
};

// Per-pair ids outside the row, in their three host-order groups.
inline constexpr std::array<const char*, 3> kPredelayGroupIds { "predelay", "reverse", "drive_mode" };
inline constexpr std::array<const char*, 3> kOnFlagIds { "reverb_on", "shimmer_on", "character_on" };
inline constexpr std::array<const char*, 4> kTypeGroupIds { "reverb_type", "drive_band", "drive_freq", "drive_slope" };

inline constexpr std::array<const char*, 4> kPanIds { "wet_pan_x", "wet_pan_y", "source_pan_x", "source_pan_y" };

inline constexpr std::array<const char*, kNumPairs> kPairIds {
    "front", "centre", "side", "rear", "wide", "topfront", "topside", "toprear", "lfe"
};
inline constexpr std::array<const char*, kNumPairs> kPairNames {
    "Front", "Center", "Side", "Rear", "Wide", "Top Front", "Top Side", "Top Rear", "LFE"
};

// Which pairs have speakers on the current main output. Written at preparation on the
// host thread, read by any thread asking whether a pair parameter is automatable.
struct LivePairs
{
    std::atomic<uint32_t> mask { kAllPairsMask };

    uint32_t load() const noexcept { return mask.load (std::memory_order_relaxed); }
    void store (uint32_t m) noexcept { mask.store (m | 1u, std::memory_order_relaxed); }
    bool isLive (int pair) const noexcept { return (load() >> pair) & 1u; }
};

// Pair 0 keeps the plain id; every other pair puts its prefix and an underscore before it.
juce::String pairParamId (int pair, const char* plainId);
// Pair 0 keeps the plain name; every other pair puts its display name and a space before it.
juce::String pairParamName (int pair, const juce::String& plainName);

// The 302 ids in host order, built once on first use.
const std::vector<juce::String>& allParamIds();

// Index of an id in host order, or -1 (message-thread use only: a linear search).
int hostIndexOf (const juce::String& id);
} // namespace nimbrel::params
