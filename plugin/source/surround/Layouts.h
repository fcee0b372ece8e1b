#pragma once

#include "surround/SpeakerMap.h"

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

// JUCE 7.0.5's VST3 layer names no VST3 speaker for the wide pair outside its two 9.x.6 rows, so a VST3
// host carries that pair on left and right of centre (Lc/Rc); its 9.x.4 arrangements also put the rear
// pair on the plain surrounds (Ls/Rs), as JUCE's own 7.1.4 row reads them.
// The stand-ins that read `delivered` as one of `layouts`: Lc/Rc as the wide pair, and only where that
// is not enough, Ls/Rs as the rear surrounds too. None when `delivered` is one already or no reading fits.
StandIns vst3StandIns (const juce::AudioChannelSet& delivered, const std::vector<juce::AudioChannelSet>& layouts);
// The set a VST3 host sends for `layout` (one of `layouts`), the rear pair on Ls/Rs where that reads
// back as `layout`; `layout` itself when it needs no stand-in (9.0.6 and 9.1.6 have rows of their own).
juce::AudioChannelSet vst3HostForm (const juce::AudioChannelSet& layout, const std::vector<juce::AudioChannelSet>& layouts);
} // namespace ov::surround
