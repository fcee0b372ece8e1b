#pragma once

#include "params/ParamIds.h"
#include <juce_audio_processors/juce_audio_processors.h>

namespace nimbrel::params
{
// A pair's copy of a parameter: automatable only while its pair has speakers.
template <typename Base>
class PairParam : public Base
{
public:
    template <typename... BaseArgs>
    PairParam (const LivePairs& live, Pair pairIn, juce::ParameterID&& id, juce::String&& name, BaseArgs&&... args)
        : Base (std::move (id), std::move (name), std::forward<BaseArgs> (args)...),
          livePairs (&live), pair (pairIn)
    {
    }

    ~PairParam() override = default;

    bool isAutomatable() const override
    {
        return Base::isAutomatable() && livePairs->isLive (pair);
    }

    Pair getPair() const noexcept { return pair; }

private:
    const LivePairs* livePairs;
    Pair pair;
};

// The vertical pans only mean something while the side or rear pair has speakers.
class WideOnlyFloatParam : public juce::AudioParameterFloat
{
public:
    WideOnlyFloatParam (const LivePairs& live, juce::ParameterID&& id, const char* name,
                        const juce::NormalisableRange<float>& range, float defaultValue,
                        const juce::AudioParameterFloatAttributes& attributes);
    ~WideOnlyFloatParam() override = default;

    bool isAutomatable() const override;

private:
    const LivePairs* livePairs;
};

// Input and output gain: two linear halves that put 0.909 (unity) at the middle of the
// control; values snap to steps of 0.001.
inline constexpr float kGainMiddle = 0.909f;
inline constexpr float kGainUpperSpan = 0.18190914f;
inline constexpr float kGainEnd = 1.0909091f;

juce::NormalisableRange<float> makeGainRange();
float gainFromNormalised (float normalised) noexcept;
float gainToNormalised (float value) noexcept;
float snapGain (float value) noexcept;

// 66x - 60 dB, silence at or below 0.001.
float gainToDecibels (float value) noexcept;
juce::String gainText (float value);
float gainValueFromText (const juce::String& text);

juce::String wetPanText (float value, const char* negativeWord, const char* positiveWord);
float wetPanValue (const juce::String& text, wchar_t negativeLetter);

juce::String shimmerPositionText (bool before);
bool shimmerPositionFromText (const juce::String& text);
} // namespace nimbrel::params
