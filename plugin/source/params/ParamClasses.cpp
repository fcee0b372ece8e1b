/*
 * Backs the gain, pan and shimmer parameters with their value mappings and text conversions, and
 * decides when a vertical pan can be automated. makeGainRange bundles the three gain functions
 * into one JUCE range, so mapping, inverse and snapping share the same constants. The conversions
 * keep no state; WideOnlyFloatParam alone reads shared data, loading the live-pair mask anew on
 * each query.
 */
#include "params/ParamClasses.h"
#include <cmath>

namespace nimbrel::params
{
WideOnlyFloatParam::WideOnlyFloatParam (const LivePairs& live, juce::ParameterID&& id, const char* name,
                                        const juce::NormalisableRange<float>& range, float defaultValue,
                                        const juce::AudioParameterFloatAttributes& attributes)
    : juce::AudioParameterFloat (std::move (id), name, range, defaultValue, attributes),
      livePairs (&live)
{
}

bool WideOnlyFloatParam::isAutomatable() const
{
    // One load serves both bits, so side (bit 2) and rear (bit 3) are judged from the same mask;
    // either one set is enough.
    const auto mask = livePairs->load();
    return juce::AudioParameterFloat::isAutomatable() && (mask & ((1u << side) | (1u << rear))) != 0;
}

float gainFromNormalised (float n) noexcept
{
    if (n <= 0.5f)
        return (n + n) * kGainMiddle;
    const float d = n - 0.5f;
    return (d + d) * kGainUpperSpan + kGainMiddle;
}

float gainToNormalised (float v) noexcept
{
    if (v <= kGainMiddle)
        return v / kGainMiddle * 0.5f;
    return (v - kGainMiddle) / kGainUpperSpan * 0.5f + 0.5f;
}

float snapGain (float v) noexcept
{
    // Clamping follows rounding because the top end is off the 0.001 grid: 1.0909091 rounds to
    // 1.091 and is then brought back to kGainEnd.
    const float r = std::round (v * 1000.0f) / 1000.0f;
    if (r < 0.0f)
        return 0.0f;
    return std::min (r, kGainEnd);
}

juce::NormalisableRange<float> makeGainRange()
{
    return juce::NormalisableRange<float> (
        0.0f, kGainEnd,
        [] (float, float, float n) { return gainFromNormalised (n); },
        [] (float, float, float v) { return gainToNormalised (v); },
        [] (float, float, float v) { return snapGain (v); });
}

float gainToDecibels (float value) noexcept
{
    if (value <= 0.001f)
        return -std::numeric_limits<float>::infinity();
    return 66.0f * value - 60.0f;
}

juce::String gainText (float value)
{
    const float db = gainToDecibels (value);
    if (! std::isfinite (db))
        return "-inf dB";
    // Keep the sign of values that round to zero from below ("-0.0 dB" at 0.909).
    return juce::String (db < 0.0f ? "-" : "+") + juce::String (std::abs (db), 1) + " dB";
}

float gainValueFromText (const juce::String& text)
{
    const auto t = text.trim().toLowerCase();
    // Tested before the filter below, which would reduce "-inf dB" to "-" and read it as 0 dB.
    // Text without digits does parse as 0 dB, giving 60 / 66, about 0.909.
    if (t.startsWith ("-inf") || t.startsWith ("inf"))
        return 0.0f;
    const float db = t.retainCharacters ("+-0123456789.").getFloatValue();
    const float x = (db + 60.0f) / 66.0f;
    return juce::jlimit (0.0f, kGainEnd, x);
}

juce::String wetPanText (float value, const char* negativeWord, const char* positiveWord)
{
    // Rounded before the zero test, so 0.004 also reads "C".
    const float n = std::nearbyint (std::abs (value) * 100.0f); // halves to even
    if (n == 0.0f)
        return "C";
    return juce::String (value < 0.0f ? negativeWord : positiveWord) + " " + juce::String ((int) n);
}

float wetPanValue (const juce::String& text, wchar_t negativeLetter)
{
    const auto t = text.trim().toUpperCase();
    const auto digits = t.retainCharacters ("0123456789.");

    // The decimal number at the start of the digits: digits, then at most one point.
    int end = 0;
    // "12.5.3" stops at the second point and reads as 12.5.
    bool seenPoint = false;
    for (; end < digits.length(); ++end)
    {
        if (digits[end] == '.')
        {
            if (seenPoint)
                break;
            seenPoint = true;
        }
    }
    const float x = digits.substring (0, end).getFloatValue();
    float v = std::min (std::abs (x) / 100.0f, 1.0f);

    // The sign comes from the first character alone, so "LEFT 25" gives -0.25. The text is upper
    // case by now, so negativeLetter must be too; 0x2212 is the Unicode minus sign.
    const auto first = t.isEmpty() ? 0 : t[0];
    if (first == (juce::juce_wchar) negativeLetter || first == '-' || first == 0x2212)
        v = -v;
    return v;
}

juce::String shimmerPositionText (bool before)
{
    return before ? "Before Reverb" : "After Reverb";
}

bool shimmerPositionFromText (const juce::String& text)
{
    const auto t = text.trim();
    return t.startsWithIgnoreCase ("before") || t.equalsIgnoreCase ("on") || t == "1";
}
} // namespace nimbrel::params
