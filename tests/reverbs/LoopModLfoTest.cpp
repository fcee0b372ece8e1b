/*
 * Checks the four-phase modulation oscillator by reading each phase back as the angle of its (x,
 * y) point. The order is restart, then setRate, then one tick per sample.
 */
#include "reverbs/LoopModLfo.h"

#include <gtest/gtest.h>
#include <cmath>

using nimbrel::dsp::LoopModLfo;

namespace
{
double angle (const LoopModLfo& l, int k) { return std::atan2 (l.y[k], l.x[k]); }
} // namespace

TEST (LoopModLfo, StartsInStepAndTurnsAtItsRatios)
{
    LoopModLfo lfo;
    lfo.restart();
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_EQ (lfo.x[k], 1.0);
        EXPECT_EQ (lfo.y[k], 0.0);
    }
    const double rate = 48000.0, hz = 2.0;
    lfo.setRate (hz, rate);
    const int steps = 1000;
    for (int i = 0; i < steps; ++i)
        lfo.tick();
    // atan2 wraps at half a turn, so the run is short: 2 Hz for 1000 samples is 1/24 turn, about
    // 0.262 rad, times the ratio.
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR (angle (lfo, k), 2.0 * M_PI * hz * LoopModLfo::kRatio[k] * steps / rate, 1e-9) << k;
}

TEST (LoopModLfo, RestartTakesThePhases)
{
    LoopModLfo lfo;
    const double phases[4] { 0.3, 1.7, -2.0, 3.0 };
    std::copy (phases, phases + 4, lfo.phase);
    lfo.restart();
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR (angle (lfo, k), phases[k], 1e-12);
}

TEST (LoopModLfo, RateLimits)
{
    struct Case { double hz; double expected; };
    // Rates are held to 0..10 Hz: 25 Hz must turn 0.1 of a circle in ten ticks, not 0.25.
    for (const auto c : { Case { 0.0, 0.0 }, Case { -3.0, 0.0 }, Case { 25.0, 10.0 }, Case { 10.0, 10.0 } })
    {
        LoopModLfo lfo;
        lfo.restart();
        lfo.setRate (c.hz, 1000.0);
        for (int i = 0; i < 10; ++i)
            lfo.tick();
        EXPECT_NEAR (angle (lfo, 0), 2.0 * M_PI * c.expected * 10 / 1000.0, 1e-12) << c.hz;
    }
}

TEST (LoopModLfo, StaysOnTheUnitCircleWhenRenormalisedPerBlock)
{
    LoopModLfo lfo;
    lfo.restart();
    for (int block = 0; block < 2000; ++block)
    {
        // Calling setRate again per block must keep rounding from building up over 1,024,000
        // ticks.
        lfo.setRate (7.3, 44100.0);
        for (int i = 0; i < 512; ++i)
            lfo.tick();
    }
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR (std::hypot (lfo.x[k], lfo.y[k]), 1.0, 1e-12);
}
