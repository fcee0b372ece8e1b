#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <array>
#include <cstdint>

namespace ov::surround
{
// Height class of a speaker.
enum class Tier : int32_t
{
    floor = 0,     // below ear height
    bed = 1,       // ear height
    height = 2,
    overhead = 3
};

// One loudspeaker position the channel sets can name.
struct Speaker
{
    int32_t channelType = 0;       // juce::AudioChannelSet::ChannelType number
    const char* abbr = "";
    const char* name = "Unpositioned";
    float azimuth = 0.0f;          // degrees: 0 front, negative left, 180 behind
    float elevation = 0.0f;        // degrees: positive up
    Tier tier = Tier::bed;
    bool isLfe = false;
    int32_t mirrorType = 0;        // type of the left/right partner; centre-line speakers name their own
};

namespace detail
{
extern const std::array<Speaker, 35> speakerTable;
}

// The table row of a channel type, or null for ambisonic, discrete and other unpositioned types.
const Speaker* findSpeaker (juce::AudioChannelSet::ChannelType type) noexcept;

// The speakers of a channel set in buffer order (ascending channel type), at most 24.
struct SpeakerMap
{
    static constexpr int kMaxSpeakers = 24;

    SpeakerMap();
    explicit SpeakerMap (const juce::AudioChannelSet& set);

    juce::AudioChannelSet set;
    std::array<Speaker, kMaxSpeakers> speakers;
    int32_t count = 0;
};

// Which speaker pair (0 front .. 8 lfe) serves a speaker.
int pairForSpeaker (const Speaker& speaker) noexcept;
} // namespace ov::surround
