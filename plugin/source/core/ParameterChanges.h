#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <cmath>

namespace nimbrel
{
// A change the system makes on the user's behalf: one begin / set-and-notify / end gesture,
// so the host records it like a user's move.
inline void setWithGesture (juce::RangedAudioParameter& p, float normalised)
{
    p.beginChangeGesture();
    p.setValueNotifyingHost (normalised);
    p.endChangeGesture();
}

// A raw value in the parameter's own units as 0..1, clamped into the range first so that
// out-of-range preset values (a gate of -100 dB) land on the range's end.
inline float normalisedFromRaw (const juce::RangedAudioParameter& p, float raw)
{
    const auto& range = p.getNormalisableRange();
    return range.convertTo0to1 (juce::jlimit (range.start, range.end, raw));
}

inline float rawFromNormalised (const juce::RangedAudioParameter& p, float normalised)
{
    return p.convertFrom0to1 (normalised);
}

inline int lowestSetBit (uint32_t mask) noexcept
{
    for (int i = 0; i < 32; ++i)
        if ((mask >> i) & 1u)
            return i;
    return -1;
}
} // namespace nimbrel
