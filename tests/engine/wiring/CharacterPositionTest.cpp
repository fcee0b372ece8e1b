#include "WiringTestSupport.h"

#include <gtest/gtest.h>
#include <cstdio>

using namespace wiringtest;

namespace
{
constexpr double kRate = 48000.0;

// Wet only, MIREL reverb of 2 s behind 50 ms of pre-delay, and the character chain reduced to
// a full-band tape drive at full (MIREL and derez at 0 pass the signal untouched).
NimbrelEngine& setUpChain (NimbrelEngine& e, int charPos, bool shimmerBefore, float descend)
{
    setMixAtUnityGain (e, 1.0f);
    e.controls.expanse = 2.0f;
    e.controls.predelayMs = 50.0f;
    e.controls.hpfHz = 0.0f;
    e.controls.drive = 1.0f;
    e.controls.driveTube = false;
    e.controls.driveBand = 0;
    e.controls.mirel = 0.0f;
    e.controls.derez = 0.0f;
    e.controls.descend = descend;
    e.controls.charPos = charPos;
    e.controls.shimmerBeforeReverb = shimmerBefore;
    e.prepare (kRate, 512, 0);
    return e;
}

juce::AudioBuffer<float> toneBurst (int samples, int from, int length, float amplitude)
{
    auto b = silenceBuffer (2, samples);
    for (int i = 0; i < length; ++i)
    {
        const double w = i < 480 ? 0.5 - 0.5 * std::cos (kPi * i / 480.0)
                                 : (length - i < 480 ? 0.5 - 0.5 * std::cos (kPi * (length - i) / 480.0) : 1.0);
        const float v = (float) (amplitude * w * std::sin (2.0 * kPi * 1000.0 * i / kRate));
        b.setSample (0, from + i, v);
        b.setSample (1, from + i, v);
    }
    return b;
}

// Decay in dB/s of the component at hz over 0.5 to 1.5 s, from 100 ms frames.
double decayRate (const juce::AudioBuffer<float>& b, double hz)
{
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int n = 0;
    for (double t = 0.5; t < 1.45; t += 0.1, ++n)
    {
        const double level = toDb (amplitudeAt (b, 0, hz, kRate, (int) (t * kRate), (int) ((t + 0.1) * kRate),
                                                Hann::symmetric), kDbFloor);
        sx += t; sy += level; sxx += t * t; sxy += t * level;
    }
    return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}
} // namespace

// Where the chain sits, heard through two of its neighbours. Before the reverb the drive's third
// harmonic of a short burst is reverberated and decays with the fundamental; after it, the drive
// works on the decaying tail and the harmonic falls about three times as fast in dB. Behind the
// octave-down stage the drive hears the tone and its octave below at once and mixes them into
// 2 kHz (2 x 500 + 1000); in front of it far less 2 kHz arises, the tape drive being near
// odd-symmetric.
TEST (CharacterPosition, EachPositionRunsBetweenTheStagesItsStepPutsItBetween)
{
    struct Case { int pos; bool shimmerBefore; bool beforeReverb; bool afterOctaveDown; };
    const Case cases[] {
        { 0, false, true, false },   // first, right after the pre-delay
        { 0, true, true, false },
        { 1, true, true, true },     // between the octave-down before the reverb and the reverb
        { 1, false, false, false },  // right after the reverb, before the octave-down after it
        { 2, true, false, true },    // last
        { 2, false, false, true },
    };
    const int total = (int) (1.6 * kRate);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "position " << c.pos << ", shimmer " << (c.shimmerBefore ? "before" : "after"));

        NimbrelEngine burstEngine;
        auto burst = toneBurst (total, (int) (0.1 * kRate), (int) (0.04 * kRate), 0.8f);
        runEngine (setUpChain (burstEngine, c.pos, c.shimmerBefore, 0.0f), burst, 512);
        const double ratio = decayRate (burst, 3000.0) / decayRate (burst, 1000.0);

        NimbrelEngine toneEngine;
        auto tone = toneBurst (total, (int) (0.1 * kRate), (int) (0.5 * kRate), 0.5f);
        runEngine (setUpChain (toneEngine, c.pos, c.shimmerBefore, 1.0f), tone, 512);
        const int from = (int) (0.35 * kRate), to = (int) (0.6 * kRate);
        const double mix = toDb (amplitudeAt (tone, 0, 2000.0, kRate, from, to, Hann::symmetric), kDbFloor)
                         - toDb (amplitudeAt (tone, 0, 1000.0, kRate, from, to, Hann::symmetric), kDbFloor);

        std::printf ("position %d shimmer %s: 3 kHz decays %.2fx as fast as 1 kHz; 2 kHz at %.1f dB\n", c.pos,
                     c.shimmerBefore ? "before" : "after", ratio, mix);
        if (c.beforeReverb)
            EXPECT_LT (ratio, 1.4);
        else
            EXPECT_GT (ratio, 2.0);
        // Measured -17 to -34 dB behind the octave-down, -43 to -49 dB (the shifter's own
        // mixing of the tone's harmonics) in front of it.
        if (c.afterOctaveDown)
            EXPECT_GT (mix, -38.0);
        else
            EXPECT_LT (mix, -40.0);
        EXPECT_TRUE (allFinite (burst) && allFinite (tone));
    }
}

// The chain runs on the pre-delayed signal: switched on under a steady tone, its harmonic reaches
// the output as soon as the chain engages, whatever the pre-delay, while the tone itself comes
// later by the pre-delay.
TEST (CharacterPosition, TheChainWorksBehindThePreDelay)
{
    const int total = (int) (1.4 * kRate), switchAt = (int) (0.9 * kRate);
    auto firstAbove = [] (const juce::AudioBuffer<float>& b, double hz, int from, double belowFinal) {
        const int frame = (int) (0.005 * kRate);
        const double final = toDb (amplitudeAt (b, 0, hz, kRate, b.getNumSamples() - 4 * frame, b.getNumSamples(),
                                                Hann::symmetric), kDbFloor);
        for (int p = from; p + 4 * frame <= b.getNumSamples(); p += frame)
            if (toDb (amplitudeAt (b, 0, hz, kRate, p, p + 4 * frame, Hann::symmetric), kDbFloor) > final - belowFinal)
                return (p + 4 * frame) / kRate;
        return -1.0;
    };
    for (const int pos : { 0, 1, 2 })
    {
        double toneOnset[2] {}, harmonicOnset[2] {};
        for (int k = 0; k < 2; ++k)
        {
            NimbrelEngine e;
            setUpChain (e, pos, true, 0.0f);
            e.controls.expanse = 0.4f;
            e.controls.predelayMs = k == 0 ? 0.0f : 200.0f;
            e.controls.characterOn = false;
            e.prepare (kRate, 256, 0);
            auto b = toneBurst (total, (int) (0.1 * kRate), total - (int) (0.1 * kRate), 0.5f);
            for (int p = 0; p < total; p += 256)
            {
                e.controls.characterOn = p >= switchAt;
                juce::AudioBuffer<float> view (b.getArrayOfWritePointers(), 2, p, std::min (256, total - p));
                e.processBlock (view);
            }
            toneOnset[k] = firstAbove (b, 1000.0, 0, 20.0);
            harmonicOnset[k] = firstAbove (b, 3000.0, (int) (0.5 * kRate), 20.0);
        }
        std::printf ("position %d: tone at %.3f / %.3f s, harmonic at %.3f / %.3f s (pre-delay 0 / 200 ms)\n", pos,
                     toneOnset[0], toneOnset[1], harmonicOnset[0], harmonicOnset[1]);
        EXPECT_NEAR (toneOnset[1] - toneOnset[0], 0.2, 0.02) << "position " << pos;
        EXPECT_GT (harmonicOnset[0], 0.9);
        EXPECT_NEAR (harmonicOnset[1], harmonicOnset[0], 0.02) << "position " << pos;
    }
}

// At the last position the default order (drive, MIREL, derez) is split around the ducker, and
// with the MIREL stage set to follow the mix it works on the mixed output: at MIX 0 it colours the
// dry signal. Every other order, and the default order elsewhere or before the mix, leaves the
// dry signal untouched.
TEST (CharacterPosition, OnlyTheDefaultOrderLastFollowsTheMix)
{
    struct Case { int pos; int order; bool afterMix; bool coloursDry; };
    const Case cases[] { { 2, 0, true, true }, { 2, 0, false, false }, { 2, 1, true, false }, { 2, 3, true, false },
                         { 2, 5, true, false }, { 0, 0, true, false }, { 1, 0, true, false } };
    const int total = (int) (0.5 * kRate);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "position " << c.pos << ", order " << c.order << (c.afterMix ? ", after the mix" : ""));
        NimbrelEngine e;
        setMixAtUnityGain (e, 0.0f);
        e.controls.mirel = 1.0f;
        e.controls.wowRate = 4.0f;
        e.controls.charPos = c.pos;
        e.controls.charOrder = c.order;
        e.controls.mirelAfterMix = c.afterMix;
        e.prepare (kRate, 512, 0);
        const auto in = sineBuffer (2, total, 1000.0, kRate, 0.3f);
        auto out = in;
        runEngine (e, out, 512);
        const int lat = e.getLatencySamples();
        double change = 0.0;
        for (int i = total / 2; i < total; ++i)
            change = std::max (change, (double) std::abs (out.getSample (0, i) - in.getSample (0, i - lat)));
        std::printf ("position %d, order %d%s: dry changed by up to %.3g\n", c.pos, c.order, c.afterMix ? ", after the mix" : "", change);
        if (c.coloursDry)
            EXPECT_GT (change, 0.01);
        else
            EXPECT_LT (change, 1e-6);
    }
}
