#include "dsp/DryChorus.h"
#include "dsp/CpuClones.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double kTwoPi = 6.28318530717958647692;
constexpr double kPhaseOffset[4] = { 0.0, 0.25, 0.5, 0.75 };

double frac (double x) noexcept { return x - std::floor (x); }
}

void DryChorus::prepare (double rate, int)
{
    sampleRate = rate > 0.0 ? rate : 44100.0;

    const int needed = (int) std::ceil (0.018 * sampleRate) + 8;
    int size = 1;
    while (size < needed)
        size <<= 1;
    bufferSize = size;
    bufferMask = size - 1;

    delayL.reset (new double[(size_t) size]);
    delayR.reset (new double[(size_t) size]);
    reset();
}

void DryChorus::setVoicePhasesFromSeed() noexcept
{
    for (int j = 0; j < 4; ++j)
    {
        double p = frac (kRateMul[j] * phaseSeed) + kPhaseOffset[j];
        if (p >= 1.0)
            p -= 1.0;
        voicePhase[j] = p;
    }
}

void DryChorus::reset() noexcept
{
    if (delayL != nullptr)
        std::fill (delayL.get(), delayL.get() + bufferSize, 0.0);
    if (delayR != nullptr)
        std::fill (delayR.get(), delayR.get() + bufferSize, 0.0);
    writeIndex = 0;
    setVoicePhasesFromSeed();
}

NIMBREL_CLONES void DryChorus::process (double* left, double* right, int n, float rate, float depth) noexcept
{
    if (delayL == nullptr || delayR == nullptr || n <= 0)
        return;

    const double d = depth < 0.0f ? 0.0 : std::min ((double) depth, 1.0);
    const double base = 0.011 * sampleRate;
    const double sweep = 0.007 * sampleRate * d;
    const double t = 0.55 * d;
    const double size = (double) bufferSize;

    double* lineL = delayL.get();
    double* lineR = delayR.get();

    double inc[4];
    for (int j = 0; j < 4; ++j)
        inc[j] = kRateMul[j] * (double) rate / sampleRate;

    auto readLine = [this, size] (const double* line, double lag) noexcept {
        double x = (double) writeIndex - lag;
        while (x < 0.0)
            x += size;
        const double fl = std::floor (x);
        const int k = (int) x & bufferMask;
        const double a = line[k];
        return a + (line[(k + 1) & bufferMask] - a) * (x - fl);
    };

    for (int i = 0; i < n; ++i)
    {
        lineL[writeIndex] = left[i];
        lineR[writeIndex] = right[i];

        double sumL = 0.0, sumR = 0.0;
        for (int j = 0; j < 4; ++j)
        {
            const double phi = voicePhase[j];
            // The right LFO runs a quarter cycle ahead: its sine is the left one's cosine, so
            // one sincos serves both channels.
            const double angle = kTwoPi * phi;
            const double lagL = base + sweep * (0.5 + 0.5 * std::sin (angle));
            const double lagR = base + sweep * (0.5 + 0.5 * std::cos (angle));
            sumL += kWeight[j] * readLine (lineL, lagL);
            sumR += kWeight[j] * readLine (lineR, lagR);

            double next = phi + inc[j];
            if (next >= 1.0)
                next -= 1.0;
            voicePhase[j] = next;
        }

        left[i] = left[i] * (1.0 - t) + sumL * t;
        right[i] = right[i] * (1.0 - t) + sumR * t;
        writeIndex = (writeIndex + 1) & bufferMask;
    }
}

NIMBREL_CLONES void DryChorus::advance (const double* left, const double* right, int n, float rate) noexcept
{
    if (delayL == nullptr || delayR == nullptr || n <= 0)
        return;

    double inc[4];
    for (int j = 0; j < 4; ++j)
        inc[j] = kRateMul[j] * (double) rate / sampleRate;

    for (int i = 0; i < n; ++i)
    {
        delayL[(size_t) writeIndex] = left[i];
        delayR[(size_t) writeIndex] = right[i];
        for (int j = 0; j < 4; ++j)
        {
            double next = voicePhase[j] + inc[j];
            if (next >= 1.0)
                next -= 1.0;
            voicePhase[j] = next;
        }
        writeIndex = (writeIndex + 1) & bufferMask;
    }
}
