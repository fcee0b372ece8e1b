/*
 * Gives each of two spectral shifters one direction, seeds their phasors per pair, and runs the
 * octave-down stage on one chunk. The stage pushes the wet signal through the descending shifter,
 * leaves the scaled output in the harmonics buffers, then adds it to the wet signal under the
 * ramp. New seeds reach the phasors only at a shifter's next reset, so seed before preparing or
 * resetting.
 */
#include "engine/shimmer/ShimmerHarmonics.h"
#include "dsp/EngineRamps.h"

#include <algorithm>
#include <cmath>

namespace nimbrel::dsp
{

void configureOctaveShifters (SpectralPitchShifter& ascend, SpectralPitchShifter& descend) noexcept
{
    ascend.setProduce (true, false);
    ascend.setPhaseRotation (0.00042, 0.00137);
    descend.setProduce (false, true);
    descend.setPhaseRotation (0.00201, 0.00317);
}

void seedOctaveShifters (SpectralPitchShifter& ascend, SpectralPitchShifter& descend, int pairIndex) noexcept
{
    if (pairIndex <= 0)
    {
        ascend.setRandomPhaseSeeds (0, 0);
        descend.setRandomPhaseSeeds (0, 0);
        return;
    }
    // The product wraps at 32 bits, and the odd multiplier keeps different indices apart; the four
    // XOR constants then separate the seeds within a pair.
    const uint32_t g = (uint32_t) pairIndex * 0x9E3779B9u;
    ascend.setRandomPhaseSeeds (g ^ 0x51u, g ^ 0xA3u);
    descend.setRandomPhaseSeeds (g ^ 0x17u, g ^ 0xE9u);
}

void applyOctaveDownStage (SpectralPitchShifter& descend, bool& descendIdle, float amountStart, float amountEnd,
                           const RampSpan& shimmerRamp,
                           double* wetL, double* wetR, double* harmonicsL, double* harmonicsR,
                           int n, const double* inputGain) noexcept
{
    // A faded input goes through the harmonics buffers, each sample read before it is overwritten.
    const double* inL = wetL;
    const double* inR = wetR;
    fadeInput (inputGain, inL, inR, harmonicsL, harmonicsR, n);
    if (! (amountStart > 0.001f) && ! (amountEnd > 0.001f))
    {
        // pushInputOnly ends the shifter's clean state, so without this flag each idle chunk would
        // wipe the history gathered by the one before.
        if (! descendIdle)
        {
            descend.reset();
            descendIdle = true;
        }
        for (int i = 0; i < n; ++i)
            descend.pushInputOnly (inL[i], inR[i]);
        return;
    }

    descendIdle = false;
    if (! descend.isPrepared())
        return;

    // A moving amount goes in a straight line over the chunk: taken once per chunk, a jump
    // stepped the harmonics in or out at the chunk's start.
    const double a0 = (double) amountStart, a1 = (double) amountEnd;
    const bool moving = a0 != a1;
    const double da = moving ? (a1 - a0) / (double) n : 0.0;
    for (int i = 0; i < n; ++i)
    {
        double upL, upR, downL, downR;
        descend.pushSample (inL[i], inR[i], upL, upR, downL, downR);
        // The last sample takes a1 itself, free of rounding: from 0 to 1 over four samples gives
        // 0.25, 0.5, 0.75, 1.
        const double a = moving ? (i + 1 == n ? a1 : a0 + da * (double) (i + 1)) : a0;
        harmonicsL[i] = a * downL;
        harmonicsR[i] = a * downR;
    }

    for (int i = 0; i < n; ++i)
    {
        const double s = shimmerRamp.shaped (i);
        wetL[i] += harmonicsL[i] * s;
        wetR[i] += harmonicsR[i] * s;
    }
}

} // namespace nimbrel::dsp
