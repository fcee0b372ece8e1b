#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <cstdint>
#include <vector>

namespace ov::surround
{
// How far the layout catalogue reaches. Any value other than stereo and surround acts as immersive.
enum class Reach : int32_t
{
    stereo = 0,     // mono and stereo
    surround = 1,   // adds flat beds and rings
    immersive = 2   // adds layouts with height speakers
};

// The rules for accepting a bus layout.
struct BusPolicy
{
    Reach reach = Reach::immersive;
    bool allowMonoToStereo = true;
    bool allowWidening = false;
    bool allowNarrowing = false;
    bool allowDisabledInput = false;
    bool allowDiscrete = false;
    bool allowAmbisonic = false;
    int32_t maxChannels = 24;
};

// Channel sets that JUCE 7.0.5 has no builder for, with the channel types later JUCE versions use.
namespace layouts
{
juce::AudioChannelSet create2point1();
juce::AudioChannelSet create3point1();
juce::AudioChannelSet create9point0();
juce::AudioChannelSet create9point1();
juce::AudioChannelSet create9point0point2();
juce::AudioChannelSet create9point1point2();
juce::AudioChannelSet create5point0point2();
juce::AudioChannelSet create5point0point4();
juce::AudioChannelSet create7point0point6();
juce::AudioChannelSet create9point0point4();
juce::AudioChannelSet create9point1point4();
juce::AudioChannelSet create9point0point6();
juce::AudioChannelSet create9point1point6();
juce::AudioChannelSet create9point0point4ITU();
juce::AudioChannelSet create9point1point4ITU();
juce::AudioChannelSet create9point0point6ITU();
juce::AudioChannelSet create9point1point6ITU();

// The set with leftSurroundRear/rightSurroundRear replaced by leftSurround/rightSurround where present.
juce::AudioChannelSet withRearAsSurround (juce::AudioChannelSet set);
} // namespace layouts

// The known channel sets up to a reach, in catalogue order (a new array on every call).
std::vector<juce::AudioChannelSet> catalogue (Reach reach);

bool isKnownLayout (const juce::AudioChannelSet& set, const BusPolicy& policy);
} // namespace ov::surround
