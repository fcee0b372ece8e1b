#include "engine/shimmer/ShimmerHarmonics.h"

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
    const uint32_t g = (uint32_t) pairIndex * 0x9E3779B9u;
    ascend.setRandomPhaseSeeds (g ^ 0x51u, g ^ 0xA3u);
    descend.setRandomPhaseSeeds (g ^ 0x17u, g ^ 0xE9u);
}

void applyOctaveDownStage (SpectralPitchShifter& descend, bool& descendIdle, float amount,
                           const RampSpan& shimmerRamp,
                           double* wetL, double* wetR, double* harmonicsL, double* harmonicsR,
                           int n) noexcept
{
    if (! (amount > 0.001f))
    {
        if (! descendIdle)
        {
            descend.reset();
            descendIdle = true;
        }
        return;
    }

    descendIdle = false;
    if (! descend.isPrepared())
        return;

    const double a = (double) amount;
    for (int i = 0; i < n; ++i)
    {
        double upL, upR, downL, downR;
        descend.pushSample (wetL[i], wetR[i], upL, upR, downL, downR);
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
