#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <array>
#include <cstdint>
#include <utility>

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

// Channel types a host's set carries where the layout it stands for has others: each swap names the
// delivered type and the speaker it stands for. Types without a swap stand for themselves.
struct StandIns
{
    using ChannelType = juce::AudioChannelSet::ChannelType;

    std::array<std::pair<ChannelType, ChannelType>, 4> swaps {};
    int count = 0;

    ChannelType speakerFor (ChannelType delivered) const noexcept;
    ChannelType deliveredFor (ChannelType speaker) const noexcept;
    // The set of the speakers that `delivered` stands for.
    juce::AudioChannelSet speakersOf (const juce::AudioChannelSet& delivered) const;
};

// The speakers of a channel set in buffer order (ascending channel type), at most 24.
struct SpeakerMap
{
    static constexpr int kMaxSpeakers = 24;

    SpeakerMap();
    explicit SpeakerMap (const juce::AudioChannelSet& set);
    // A delivered set whose channels stand for other speakers: buffer order stays the delivered set's.
    SpeakerMap (const juce::AudioChannelSet& set, const StandIns& standIns);

    juce::AudioChannelSet set;
    std::array<Speaker, kMaxSpeakers> speakers;
    int32_t count = 0;
};

// Which speaker pair (0 front .. 8 lfe) serves a speaker.
int pairForSpeaker (const Speaker& speaker) noexcept;
} // namespace ov::surround
