#include "surround/SpeakerMap.h"

namespace ov::surround
{
SpeakerMap::SpeakerMap (const juce::AudioChannelSet& set) : channelSet (set)
{
    count = juce::jmin (set.size(), kMaxSpeakers);
    for (int i = 0; i < count; ++i)
    {
        auto& s = speakers[(size_t) i];
        s.channelType = (int) set.getTypeOfChannel (i);
        s.isLfe = s.channelType == juce::AudioChannelSet::LFE || s.channelType == juce::AudioChannelSet::LFE2;
        s.azimuth = s.channelType == juce::AudioChannelSet::left ? -30.0f
                  : s.channelType == juce::AudioChannelSet::right ? 30.0f : 0.0f;
        s.mirrorType = s.channelType == juce::AudioChannelSet::left ? juce::AudioChannelSet::right
                     : s.channelType == juce::AudioChannelSet::right ? juce::AudioChannelSet::left : s.channelType;
    }
}

int pairForSpeaker (const Speaker& s) noexcept
{
    if (s.isLfe)
        return 8;
    switch (s.channelType)
    {
        case 1: case 2: return 0;
        case 3: return 1;
        case 4: case 19: return 8;
        case 5: case 6: case 20: case 21: return 3;
        case 10: case 11: return 2;
        case 13: case 15: return 5;
        case 16: case 18: return 7;
        case 22: case 23: return 4;
        case 28: case 29: return 6;
        default: break;
    }
    const float a = std::abs (s.azimuth);
    if (s.tier == 2 || s.tier == 3)
        return a < 70.0f ? 5 : (a <= 110.0f ? 6 : 7);
    if (a >= 100.0f)
        return 3;
    if (s.mirrorType == s.channelType)
        return 1;
    return a <= 45.0f ? 0 : (a <= 70.0f ? 4 : 2);
}
} // namespace ov::surround
