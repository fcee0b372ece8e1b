#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <array>

namespace ov::surround
{
// One speaker of a bus, in buffer order.
struct Speaker
{
    int channelType = 0;
    bool isLfe = false;
    float azimuth = 0.0f;
    int tier = 0;
    int mirrorType = 0;
};

// The speaker records of a channel set in buffer order (at most 24).
struct SpeakerMap
{
    static constexpr int kMaxSpeakers = 24;

    SpeakerMap() = default;
    explicit SpeakerMap (const juce::AudioChannelSet& set);

    juce::AudioChannelSet channelSet;
    std::array<Speaker, kMaxSpeakers> speakers {};
    int count = 0;
};

// Which speaker pair (0..8) a speaker belongs to.
int pairForSpeaker (const Speaker& speaker) noexcept;
} // namespace ov::surround
