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

void ShimmerFeedback::prepare (double rate, int maxChunk)
{
    int p = 1;
    while (p < std::max (1, maxChunk))
        p <<= 1;
    const int size = 2 * p;
    ringL.reset (new double[(size_t) size]());
    ringR.reset (new double[(size_t) size]());
    mask = size - 1;

    envRise = std::exp (-1.0 / (0.01 * rate));
    envFall = std::exp (-1.0 / (0.2 * rate));
    gainFall = std::exp (-1.0 / (0.03 * rate));
    gainRise = std::exp (-1.0 / (0.4 * rate));
    reset();
}

void ShimmerFeedback::reset() noexcept
{
    if (ringL != nullptr)
    {
        std::fill (ringL.get(), ringL.get() + mask + 1, 0.0);
        std::fill (ringR.get(), ringR.get() + mask + 1, 0.0);
    }
    writePos = 0;
    limiterEnv = 0.0;
    limiterGain = 1.0;
}

void ShimmerFeedback::inject (double* wetL, double* wetR, int n, double feedback,
                              bool shimmerBeforeReverb, const RampSpan& shimmerRamp) noexcept
{
    if (ringL == nullptr || n <= 0)
        return;

    // Before the reverb the octave-up harmonics always return at least at 0.25.
    const double g = shimmerBeforeReverb ? 0.55 * feedback + 0.25 : feedback;
    const int readPos = (writePos - n) & mask;
    double* rl = ringL.get();
    double* rr = ringR.get();

    if (! shimmerBeforeReverb)
    {
        limiterEnv = 0.0;
        limiterGain = 1.0;
    }

    for (int i = 0; i < n; ++i)
    {
        const double s = shimmerRamp.shaped (i);
        const int rd = (readPos + i) & mask;
        const double vL = g * s * rl[rd];
        const double vR = g * s * rr[rd];
        const int wr = (writePos + i) & mask;
        rl[wr] = 0.0;
        rr[wr] = 0.0;

        if (! shimmerBeforeReverb)
        {
            wetL[i] += vL;
            wetR[i] += vR;
            continue;
        }

        const double m = std::max (std::abs (vL), std::abs (vR));
        const double k = m > limiterEnv ? envRise : envFall;
        limiterEnv = k * limiterEnv + (1.0 - k) * m;
        const double t = limiterEnv > 0.5 ? 0.5 / limiterEnv : 1.0;
        const double kg = limiterGain > t ? gainFall : gainRise;
        limiterGain = kg * limiterGain + (1.0 - kg) * t;
        wetL[i] += std::clamp (vL * limiterGain, -4.0, 4.0);
        wetR[i] += std::clamp (vR * limiterGain, -4.0, 4.0);
    }
}

void ShimmerFeedback::applyOctaveUp (SpectralPitchShifter& ascend, bool& ascendIdle, float amount,
                                     bool shimmerBeforeReverb, const RampSpan& shimmerRamp,
                                     double* wetL, double* wetR, double* harmonicsL, double* harmonicsR,
                                     int n) noexcept
{
    if (! (amount > 0.001f))
    {
        if (! ascendIdle)
        {
            ascend.reset();
            ascendIdle = true;
        }
        return;
    }

    ascendIdle = false;
    if (! ascend.isPrepared() || ringL == nullptr)
        return;

    const double a = (double) amount;
    double* rl = ringL.get();
    double* rr = ringR.get();
    for (int i = 0; i < n; ++i)
    {
        double upL, upR, downL, downR;
        ascend.pushSample (wetL[i], wetR[i], upL, upR, downL, downR);
        harmonicsL[i] = a * upL;
        harmonicsR[i] = a * upR;
        const int wr = (writePos + i) & mask;
        rl[wr] = harmonicsL[i];
        rr[wr] = harmonicsR[i];
    }

    if (! shimmerBeforeReverb)
    {
        for (int i = 0; i < n; ++i)
        {
            const double s = shimmerRamp.shaped (i);
            wetL[i] += harmonicsL[i] * s;
            wetR[i] += harmonicsR[i] * s;
        }
    }
}

} // namespace nimbrel::dsp
