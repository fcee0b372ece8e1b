/*
 * Checks the gain range and the text conversions for gain, pan and shimmer position as free
 * functions, with no processor built. Each test walks a table of inputs and expected results and
 * streams the input into the failure message, so a broken row can be found. Gain is pinned as a
 * range first and as text after that, and pan text is pinned in both directions.
 */
#include "params/ParamClasses.h"
#include <gtest/gtest.h>

using namespace nimbrel::params;

TEST (GainRange, TwoLinearHalvesAroundUnity)
{
    const struct { float normalised, value; } cases[] = {
        { 0.0f, 0.0f }, { 0.25f, 0.4545f }, { 0.5f, 0.909f }, { 0.75f, 0.99995f }, { 1.0f, 1.0909091f },
    };
    const auto range = makeGainRange();
    for (const auto& c : cases)
    {
        EXPECT_NEAR (range.convertFrom0to1 (c.normalised), c.value, 1e-5) << c.normalised;
        // 0.99995 is rounded from 0.909 + 0.5 * 0.1819091 = 0.9999546, so it maps back about
        // 1.25e-5 below 0.75 and needs the wider tolerance.
        EXPECT_NEAR (range.convertTo0to1 (c.value), c.normalised, 5e-5) << c.value;
    }
    EXPECT_NEAR (range.convertTo0to1 (1.0f), 0.75012f, 1e-5);
    EXPECT_EQ (range.convertTo0to1 (0.909f), 0.5f);
    EXPECT_EQ (range.convertFrom0to1 (0.5f), 0.909f);
}

TEST (GainRange, SnapsToThousandths)
{
    // 0.0625 is half a step and goes up. 1.0909 would round to 1.091, past the end of the range,
    // so it lands on the end itself.
    const struct { float in, out; } cases[] = {
        { 0.1234f, 0.123f }, { 0.0625f, 0.063f }, { -0.2f, 0.0f }, { 1.2f, 1.0909091f }, { 1.0909f, 1.0909091f },
    };
    const auto range = makeGainRange();
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (range.snapToLegalValue (c.in), c.out) << c.in;
}

TEST (GainText, DecibelsAndBack)
{
    const struct { float value; const char* text; } cases[] = {
        { 0.909f, "-0.0 dB" }, { 1.0909091f, "+12.0 dB" }, { 0.001f, "-inf dB" }, { 0.0f, "-inf dB" },
        { 0.5f, "-27.0 dB" }, { 1.0f, "+6.0 dB" },
    };
    // The finite texts fit 66 * value - 60: 0.5 gives -27, and 0.909 gives -0.006, which prints as
    // -0.0 dB.
    for (const auto& c : cases)
        EXPECT_EQ (gainText (c.value), juce::String (c.text)) << c.value;

    EXPECT_NEAR (gainValueFromText ("+6.0 dB"), 1.0f, 1e-6);
    EXPECT_NEAR (gainValueFromText ("-27"), 0.5f, 1e-6);
    EXPECT_EQ (gainValueFromText ("-inf dB"), 0.0f);
    EXPECT_EQ (gainValueFromText ("-90 dB"), 0.0f);
    EXPECT_NEAR (gainValueFromText ("+99 dB"), kGainEnd, 1e-6);
}

TEST (PanText, RoundsHalvesToEven)
{
    const struct { float value; const char* text; } cases[] = {
        { 0.0f, "C" }, { 0.004f, "C" }, { -0.004f, "C" }, { 0.125f, "RIGHT 12" }, { -0.375f, "LEFT 38" },
        { 1.0f, "RIGHT 100" }, { -1.0f, "LEFT 100" }, { 0.35f, "RIGHT 35" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (wetPanText (c.value, "LEFT", "RIGHT"), juce::String (c.text)) << c.value;
    EXPECT_EQ (wetPanText (-0.5f, "BACK", "FRONT"), "BACK 50");
}

TEST (PanText, Parsing)
{
    // A leading letter outranks a minus sign, so L-20 and R -20 get opposite signs. LEFT 35 turns
    // positive once B is the negative letter.
    const struct { const char* text; wchar_t negative; float value; } cases[] = {
        { "LEFT 35", L'L', -0.35f },
        { "right 100", L'L', 1.0f },
        { "-20.5", L'L', -0.205f },
        { "L-20", L'L', -0.2f },
        { "R -20", L'L', 0.2f },
        { "C", L'L', 0.0f },
        { "150", L'L', 1.0f },
        { "12.5.7", L'L', 0.125f },
        { "  left 10  ", L'L', -0.1f },
        { "", L'L', 0.0f },
        { "LEFT 35", L'B', 0.35f },
        { "back 35", L'B', -0.35f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (wetPanValue (c.text, c.negative), c.value, 1e-6) << "'" << c.text << "'";

    // A typographic minus sign counts as a minus.
    EXPECT_NEAR (wetPanValue (juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x92" "20.5")), L'L'), -0.205f, 1e-6);
}

TEST (ShimmerPositionText, Parsing)
{
    // The text 1 has to match whole: 01 and true both stay off.
    const struct { const char* text; bool on; } cases[] = {
        { "Before Reverb", true }, { "BEFORE", true }, { " before the reverb ", true }, { "On", true },
        { "1", true }, { " 1 ", true }, { "After Reverb", false }, { "bef", false }, { "true", false },
        { "yes", false }, { "0", false }, { "01", false }, { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (shimmerPositionFromText (c.text), c.on) << "'" << c.text << "'";
}
