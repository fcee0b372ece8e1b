#pragma once

#include "surround/SpeakerMap.h"
#include <array>
#include <cstdint>

namespace ov::surround
{
// Per-channel meters and monitor mute/solo of a multichannel output, keyed by channel type
// (bit t of a mask = channel type t; types 64 and above are never muted or soloed).
struct ChannelMonitor
{
    static constexpr int kMaxChannels = 16;
    using Values = std::array<float, kMaxChannels>;

    // Mute wins; a solo counts only when the layout has a soloed type.
    static float targetGain (const SpeakerMap& map, int channel, uint64_t mute, uint64_t solo) noexcept;

    // Gains of the first 16 channels as they start after a preparation (no ramp); 1 beyond the map.
    static void initialGains (const SpeakerMap& map, uint64_t mute, uint64_t solo, Values& gains) noexcept;

    // For each channel below min(buffer channels, map.count, 16): meter from the peak before monitoring
    // (v := p when rising, else 0.95 v + 0.05 p), then a linear ramp from the stored gain to the target
    // across the block. Audio thread; no allocation.
    static void process (juce::AudioBuffer<float>& buffer, const SpeakerMap& map, uint64_t mute, uint64_t solo,
                         Values& gains, Values& meters) noexcept;
};
} // namespace ov::surround
