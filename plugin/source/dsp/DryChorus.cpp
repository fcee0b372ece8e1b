#include "dsp/DryChorus.h"
#include "dsp/CpuClones.h"

#include <algorithm>
#include <cstdint>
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

namespace
{
// The four voices side by side: every lane runs the scalar operations in the same order, so it
// rounds exactly as a voice computed alone.
typedef double Voices __attribute__ ((vector_size (32)));
typedef std::int64_t VoiceMask __attribute__ ((vector_size (32)));
typedef std::int32_t VoiceIndex __attribute__ ((vector_size (16)));

// Each voice's value of one line `lag` samples behind `writeIndex`, linearly interpolated
// between the word at floor and the next newer one.
inline __attribute__ ((always_inline)) void readVoices (const double* line, int32_t writeIndex, int32_t mask,
                                                        double size, const Voices& lag, Voices& value) noexcept
{
    Voices x = (double) writeIndex - lag;
    for (VoiceMask below = x < 0.0; below[0] | below[1] | below[2] | below[3]; below = x < 0.0)
        x = below ? x + size : x;
    // x >= 0 here, so truncation is floor.
    const VoiceIndex whole = __builtin_convertvector (x, VoiceIndex);
    const Voices t = x - __builtin_convertvector (whole, Voices);
    Voices a, b;
    for (int j = 0; j < 4; ++j)
    {
        const int32_t k = whole[j] & mask;
        a[j] = line[k];
        b[j] = line[(k + 1) & mask];
    }
    value = a + (b - a) * t;
}
} // namespace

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

    Voices inc, phase;
    for (int j = 0; j < 4; ++j)
    {
        inc[j] = kRateMul[j] * (double) rate / sampleRate;
        phase[j] = voicePhase[j];
    }
    const Voices weight { kWeight[0], kWeight[1], kWeight[2], kWeight[3] };

    for (int i = 0; i < n; ++i)
    {
        lineL[writeIndex] = left[i];
        lineR[writeIndex] = right[i];

        // The right LFO runs a quarter cycle ahead: its sine is the left one's cosine, so one
        // sincos serves both channels.
        Voices sine, cosine;
        for (int j = 0; j < 4; ++j)
        {
            const double angle = kTwoPi * phase[j];
            sine[j] = std::sin (angle);
            cosine[j] = std::cos (angle);
        }
        const Voices lagL = base + sweep * (0.5 + 0.5 * sine);
        const Voices lagR = base + sweep * (0.5 + 0.5 * cosine);
        Voices vL, vR;
        readVoices (lineL, writeIndex, bufferMask, size, lagL, vL);
        readVoices (lineR, writeIndex, bufferMask, size, lagR, vR);
        const Voices pL = weight * vL, pR = weight * vR;
        double sumL = 0.0, sumR = 0.0;
        for (int j = 0; j < 4; ++j)
        {
            sumL += pL[j];
            sumR += pR[j];
        }

        const Voices next = phase + inc;
        phase = next >= 1.0 ? next - 1.0 : next;

        left[i] = left[i] * (1.0 - t) + sumL * t;
        right[i] = right[i] * (1.0 - t) + sumR * t;
        writeIndex = (writeIndex + 1) & bufferMask;
    }
    for (int j = 0; j < 4; ++j)
        voicePhase[j] = phase[j];
}

NIMBREL_CLONES void DryChorus::advance (const double* left, const double* right, int n, float rate) noexcept
{
    if (delayL == nullptr || delayR == nullptr || n <= 0)
        return;

    double inc[4];
    for (int j = 0; j < 4; ++j)
        inc[j] = kRateMul[j] * (double) rate / sampleRate;

    // Phases and write index in locals: the line stores could alias the members, which made
    // each phase step a round trip through memory.
    // The four phases in the lanes of one vector, each lane with the scalar step; the lines take
    // the chunk in at most two runs each (the last bufferSize samples are what remain).
    typedef double Double4 __attribute__ ((vector_size (32)));
    typedef std::int64_t Mask4 __attribute__ ((vector_size (32)));
    Double4 phase { voicePhase[0], voicePhase[1], voicePhase[2], voicePhase[3] };
    const Double4 step { inc[0], inc[1], inc[2], inc[3] };
    for (int i = 0; i < n; ++i)
    {
        const Double4 next = phase + step;
        phase = (Mask4) (next >= 1.0) ? next - 1.0 : next;
    }
    for (int j = 0; j < 4; ++j)
        voicePhase[j] = phase[j];

    const int32_t mask = bufferMask;
    const int first = std::max (0, n - (int) bufferSize);
    int32_t w = (int32_t) ((writeIndex + (int64_t) first) & mask);
    for (int i = first; i < n;)
    {
        const int run = std::min (n - i, (int) (bufferSize - w));
        std::copy (left + i, left + i + run, delayL.get() + w);
        std::copy (right + i, right + i + run, delayR.get() + w);
        i += run;
        w = (w + run) & mask;
    }
    writeIndex = (int32_t) ((writeIndex + (int64_t) n) & mask);
}
