#include "reverbs/chamber/ChamberUnit.h"

#include "reverbs/SlotMemory.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace nimbrel::chamber
{
namespace
{
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

// Voicing constants of the chamber.
constexpr double kEarlyGainFactor = 1.921278;
constexpr double kEarlyHpHz = 94.2, kEarlyHpQ = 0.6104;
constexpr double kEarlyLpHz = 11794.2;
constexpr double kEarlyPreLpHz = 9744.5;
constexpr double kEarlyPeakHz = 423.6, kEarlyPeakQ = 0.6312, kEarlyPeakDb = 2.401;
constexpr double kLateLevel = 1.0 / 2.8284271247461903;
constexpr double kLateHpHz = 43.4, kLateHpQ = 1.1401;
constexpr double kLateLpHz = 3695.4, kLateLpQ = 0.7829;
constexpr double kLatePeakHz = 2900.1, kLatePeakQ = 0.5654, kLatePeakDb = -1.694;
constexpr double kLateShelfHz = 10061.8, kLateShelfDb = -13.343, kLateShelfSlope = 1.0;
constexpr double kHighDecayRatio = 0.83;
constexpr double kCrossoverHz = 14000.0;
constexpr double kDecayScale = 1.0;
constexpr double kLineAllpassFactor = 0.45;
constexpr double kDiffuserGain = 0.6;

int32_t powerOfTwoAtLeast (int64_t n) noexcept
{
    int64_t p = 1;
    while (p < n)
        p <<= 1;
    return (int32_t) p;
}

double frac (double x) noexcept { return x - std::floor (x); }

using Biquad = Unit::Biquad;

void setCoefficients (Biquad& s, double b0, double b1, double b2, double a0, double a1, double a2) noexcept
{
    s.b0 = b0 / a0;
    s.b1 = b1 / a0;
    s.b2 = b2 / a0;
    s.a1 = a1 / a0;
    s.a2 = a2 / a0;
}

void passThrough (Biquad& s) noexcept { setCoefficients (s, 1, 0, 0, 1, 0, 0); }

void lowPass (Biquad& s, double hz, double q, double fs) noexcept
{
    const double w = kTwoPi * std::min (hz, 0.45 * fs) / fs, c = std::cos (w), alpha = std::sin (w) / (2.0 * q);
    setCoefficients (s, (1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha);
}

void highPass (Biquad& s, double hz, double q, double fs) noexcept
{
    const double w = kTwoPi * std::min (hz, 0.45 * fs) / fs, c = std::cos (w), alpha = std::sin (w) / (2.0 * q);
    setCoefficients (s, (1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha);
}

void peak (Biquad& s, double hz, double q, double db, double fs) noexcept
{
    if (db == 0.0)
        return passThrough (s);
    const double A = std::pow (10.0, db / 40.0);
    const double w = kTwoPi * std::min (hz, 0.45 * fs) / fs, c = std::cos (w), alpha = std::sin (w) / (2.0 * q);
    setCoefficients (s, 1 + alpha * A, -2 * c, 1 - alpha * A, 1 + alpha / A, -2 * c, 1 - alpha / A);
}

void highShelf (Biquad& s, double hz, double db, double slope, double fs) noexcept
{
    if (db == 0.0)
        return passThrough (s);
    const double A = std::pow (10.0, db / 40.0);
    const double w = kTwoPi * std::min (hz, 0.45 * fs) / fs, c = std::cos (w);
    const double alpha = std::sin (w) / 2.0 * std::sqrt ((A + 1.0 / A) * (1.0 / slope - 1.0) + 2.0);
    const double r = 2.0 * std::sqrt (A) * alpha;
    setCoefficients (s, A * ((A + 1) + (A - 1) * c + r), -2 * A * ((A - 1) + (A + 1) * c),
                     A * ((A + 1) + (A - 1) * c - r), (A + 1) - (A - 1) * c + r, 2 * ((A - 1) - (A + 1) * c),
                     (A + 1) - (A - 1) * c - r);
}

void firstOrderLowPass (Biquad& s, double hz, double fs) noexcept
{
    const double k = std::tan (kPi * std::min (hz, 0.45 * fs) / fs);
    setCoefficients (s, k / (k + 1), k / (k + 1), 0, 1, (k - 1) / (k + 1), 0);
}

void fade (float* x, int n, bool in) noexcept
{
    for (int i = 0; i < n; ++i)
        x[i] = in ? (float) (i + 1) / (float) n : 1.0f - (float) (i + 1) / (float) n;
}
} // namespace

Unit::Unit()
{
    std::memcpy (erEnergy, kErEnergy, sizeof (erEnergy));
    std::memcpy (build, kBuild, sizeof (build));
}

void Unit::prepare (double sampleRate, int blockSize)
{
    fs = sampleRate;
    capacity = std::max (1, blockSize);

    for (int k = 0; k < kLines; ++k)
    {
        Line& ln = lines[k];
        const double theta[4] { kTwoPi * k / 16.0, kTwoPi * frac (k * 0.381966011250105),
                                kTwoPi * frac (k * 0.618033988749895), kTwoPi * frac (k * 0.754877666246693) };
        for (int j = 0; j < 4; ++j)
        {
            cosOffset[j][k] = std::cos (theta[j]);
            sinOffset[j][k] = std::sin (theta[j]);
        }
        const int32_t size = powerOfTwoAtLeast ((int64_t) std::ceil (fs * 0.2234) + 616);
        nimbrel::dsp::assignZeros (ln.buffer, (size_t) size);
        ln.mask = size - 1;
        const int32_t apSize = powerOfTwoAtLeast ((int64_t) std::ceil (kApMs[k] * 0.001 * fs) + 4);
        nimbrel::dsp::assignZeros (ln.allpass, (size_t) apSize);
        ln.apMask = apSize - 1;
    }
    readLimit = (double) (lines[0].mask - 3);

    const int32_t ringSize = powerOfTwoAtLeast ((int64_t) std::ceil (fs * 1.504) + capacity + 4);
    // A copy of the first `capacity` samples follows the ring, so a tap never splits its stretch.
    nimbrel::dsp::assignZeros (ringL, (size_t) (ringSize + capacity));
    nimbrel::dsp::assignZeros (ringR, (size_t) (ringSize + capacity));
    ringMask = ringSize - 1;
    nimbrel::dsp::assignZeros (work, (size_t) 22 * (size_t) capacity);

    auto sizeDiffuser = [this] (Diffuser& d, double ms) {
        d.delay = (int32_t) std::max (1L, std::lround (ms * 0.001 * fs));
        const int32_t size = powerOfTwoAtLeast ((int64_t) d.delay + 1);
        nimbrel::dsp::assignZeros (d.buffer, (size_t) size);
        d.mask = size - 1;
    };
    for (int side = 0; side < 2; ++side)
        for (int r = 0; r < 3; ++r)
        {
            sizeDiffuser (earlyDiff[side][r], kErDiffMs[r]);
            sizeDiffuser (lateDiff[side][r], kFdDiffMs[r]);
        }

    size = sizeTarget = 1.0;
    sizeCoef = 1.0 - std::exp (-1.0 / (0.08 * fs));
    lastEarlySize = lastDecay = lastBloom = lastR = -1.0;
    eqTone = 99.0;
    eqDiffusion = -1.0;
    std::fill (gainInputs, gainInputs + 4, -1.0);
    primed = false;
    resetAll();
}

void Unit::resetAll() noexcept
{
    for (Line& ln : lines)
    {
        std::fill (ln.buffer.begin(), ln.buffer.end(), 0.0f);
        std::fill (ln.allpass.begin(), ln.allpass.end(), 0.0f);
    }
    std::fill (lineX1, lineX1 + kLines, 0.0);
    std::fill (lineY1, lineY1 + kLines, 0.0);
    lineWrite = apIndex = 0;
    std::fill (ringL.begin(), ringL.end(), 0.0f);
    std::fill (ringR.begin(), ringR.end(), 0.0f);
    ringWrite = 0;
    for (auto* bank : { &earlyDiff, &lateDiff })
        for (auto& side : *bank)
            for (Diffuser& d : side)
            {
                std::fill (d.buffer.begin(), d.buffer.end(), 0.0f);
                d.index = 0;
            }
    for (int side = 0; side < 2; ++side)
    {
        for (Biquad& s : lateEq[side])
            s.s1 = s.s2 = 0.0;
        for (Biquad& s : earlyEq[side])
            s.s1 = s.s2 = 0.0;
        preX1[side] = preY1[side] = 0.0;
        for (int g = 0; g < kFdGroups; ++g)
            groupX1[side][g] = groupY1[side][g] = 0.0;
    }
    erSwitching = fdSwitching = false;
    lfo.restart();
    decay = -1.0;
    size = sizeTarget;
    primed = false;
}

void Unit::designEqualisers (double t) noexcept
{
    for (int side = 0; side < 2; ++side)
    {
        highPass (lateEq[side][0], kLateHpHz, kLateHpQ, fs);
        lowPass (lateEq[side][1], kLateLpHz * std::pow (2.0, -t / 2.0), kLateLpQ, fs);
        peak (lateEq[side][2], kLatePeakHz, kLatePeakQ, kLatePeakDb, fs);
        highShelf (lateEq[side][3], kLateShelfHz, kLateShelfDb, kLateShelfSlope, fs);
        highPass (earlyEq[side][0], kEarlyHpHz, kEarlyHpQ, fs);
        firstOrderLowPass (earlyEq[side][1], kEarlyLpHz, fs);
        peak (earlyEq[side][2], kEarlyPeakHz, kEarlyPeakQ, kEarlyPeakDb, fs);
    }
    const double k = std::tan (kPi * std::min (kEarlyPreLpHz, 0.45 * fs) / fs);
    preB0 = preB1 = k / (k + 1.0);
    preA1 = (k - 1.0) / (k + 1.0);
}

void Unit::blockControl (int n, const UnitParams& p) noexcept
{
    const double target = std::clamp ((double) p.decay, 0.05, 90.0);
    if (decay > 0.0)
    {
        const double a = 1.0 - std::exp (-(double) n / (0.04 * fs));
        decay = std::exp (std::log (decay) + (std::log (target) - std::log (decay)) * a);
        if (std::abs (decay / target - 1.0) < 1e-6)
            decay = target;
    }
    else
        decay = target;

    sizeTarget = std::clamp ((double) p.size, 0.5, 2.0);
    if (! primed)
        size = sizeTarget;

    const double d = std::clamp ((double) p.diffusion, 0.0, 1.5);
    const double t = std::clamp ((double) p.tone, -1.0, 1.0);

    for (int k = 0; k < kLines; ++k)
    {
        Line& ln = lines[k];
        lineDelay[k] = kLineMs[k] * 0.001 * fs;
        ln.apDelay = (int32_t) std::clamp (std::lround (kApMs[k] * 0.001 * fs), 1L, (long) ln.apMask);
    }
    lineApGain = std::clamp (kLineAllpassFactor * d, 0.0, 0.85);
    const double diffGain = std::clamp (kDiffuserGain, 0.0, 0.8);
    for (int side = 0; side < 2; ++side)
        for (int r = 0; r < 3; ++r)
            earlyDiff[side][r].gain = lateDiff[side][r].gain = diffGain;

    const double R = kHighDecayRatio * (1.0 + (t < 0.0 ? t : 3.0 * t));
    const double fc = std::min (0.45 * fs, kCrossoverHz * std::pow (2.0, -1.5 * std::max (t, 0.0)));
    const double k = std::tan (kPi * fc / fs);
    pole = (k - 1.0) / (k + 1.0);

    // Line gains only when their inputs moved: smoothing lands exactly on its targets.
    const bool gainsDue = decay != gainInputs[0] || size != gainInputs[1] || R != gainInputs[2] || k != gainInputs[3];
    gainInputs[0] = decay;
    gainInputs[1] = size;
    gainInputs[2] = R;
    gainInputs[3] = k;
    for (int line = 0; gainsDue && line < kLines; ++line)
    {
        const double tau = (lineDelay[line] * size + lines[line].apDelay) / fs;
        const double g = std::pow (10.0, -3.0 * tau / (decay * kDecayScale));
        const double g2 = std::pow (10.0, -3.0 * tau * R / decay);
        lineB0[line] = (k + g2) * g / (k + 1.0);
        lineB1[line] = (k - g2) * g / (k + 1.0);
    }

    const double bloom = p.bloom;
    const int32_t ringSize = ringMask + 1;
    const bool earlyDue = ! primed || std::abs (size - lastEarlySize) > 0.002;
    const bool lateDue = earlyDue || ! primed || std::abs (decay / lastDecay - 1.0) > 1e-4 || bloom != lastBloom
                         || R != lastR;
    if (earlyDue)
    {
        if (primed)
        {
            erCurrent ^= 1;
            erSwitching = true;
        }
        buildEarly (er[erCurrent], erEnergy, size, fs, ringSize);
        lastEarlySize = size;
        ++earlyBuildCount;
    }
    if (lateDue)
    {
        if (primed)
        {
            fdCurrent ^= 1;
            fdSwitching = true;
        }
        buildLate (fd[fdCurrent], groups, build, decay, size, bloom, R, pole, fs, ringSize);
        lastDecay = decay;
        lastBloom = bloom;
        lastR = R;
        ++lateBuildCount;
    }

    if (! primed || t != eqTone || d != eqDiffusion)
    {
        designEqualisers (t);
        eqTone = t;
        eqDiffusion = d;
    }
    primed = true;

    earlyGain = std::clamp ((double) p.early, 0.0, 3.0) * kEarlyGainFactor;
    lateGain = kLateLevel;
    width = std::clamp ((double) p.width, 0.0, 2.0);
    modSamples = p.modAmount > 0.0f && p.modDepth > 0.0f ? p.modAmount * std::clamp ((double) p.modDepth, 0.0, 1.0)
                                                          : 0.0;
    lfo.setRate (p.modRate, fs);
}

void Unit::process (const float* inL, const float* inR, float* outL, float* outR, int n, const UnitParams& p) noexcept
{
    blockControl (n, p);
    n = std::clamp (n, 1, capacity);

    for (int i = 0; i < n; ++i)
    {
        const int32_t j = (ringWrite + i) & ringMask;
        ringL[(size_t) j] = inL[i];
        ringR[(size_t) j] = inR[i];
        if (j < capacity)
        {
            ringL[(size_t) (j + ringMask + 1)] = inL[i];
            ringR[(size_t) (j + ringMask + 1)] = inR[i];
        }
    }

    float* ch[22];
    for (int c = 0; c < 22; ++c)
    {
        ch[c] = work.data() + (size_t) c * (size_t) capacity;
        std::fill (ch[c], ch[c] + n, 0.0f);
    }
    float* fadeIn = ch[20];
    float* fadeOut = ch[21];
    if (erSwitching || fdSwitching)
    {
        fade (fadeIn, n, true);
        fade (fadeOut, n, false);
    }
    sumEarly (er[erCurrent], ringL.data(), ringR.data(), ringMask, ringWrite, n, ch, erSwitching ? fadeIn : nullptr);
    if (erSwitching)
        sumEarly (er[erCurrent ^ 1], ringL.data(), ringR.data(), ringMask, ringWrite, n, ch, fadeOut);
    sumLate (fd[fdCurrent], ringL.data(), ringR.data(), ringMask, ringWrite, n, ch + 4, fdSwitching ? fadeIn : nullptr);
    if (fdSwitching)
        sumLate (fd[fdCurrent ^ 1], ringL.data(), ringR.data(), ringMask, ringWrite, n, ch + 4, fadeOut);
    erSwitching = fdSwitching = false;
    ringWrite = (ringWrite + n) & ringMask;

    const double apGain = lineApGain;
    for (int i = 0; i < n; ++i)
    {
        // Early reflections: the later taps darkened, then three short diffusers per side.
        double early[2];
        for (int side = 0; side < 2; ++side)
        {
            const double x = ch[2 + side][i];
            const double y = preB0 * x + preB1 * preX1[side] - preA1 * preY1[side];
            preX1[side] = x;
            preY1[side] = y;
            double e = ch[side][i] + y;
            for (Diffuser& dd : earlyDiff[side])
                e = dd.run (e);
            early[side] = e;
        }

        // Late onset: each time group through its high-frequency loss, then three diffusers.
        double feed[2];
        for (int side = 0; side < 2; ++side)
        {
            double sum = 0.0;
            for (int q = 0; q < kFdGroups; ++q)
            {
                const double x = ch[4 + side * kFdGroups + q][i];
                const double y = groups.b0[q] * x + groups.b1[q] * groupX1[side][q] - pole * groupY1[side][q];
                groupX1[side][q] = x;
                groupY1[side][q] = y;
                sum += y;
            }
            for (Diffuser& dd : lateDiff[side])
                sum = dd.run (sum);
            feed[side] = sum;
        }

        if (size != sizeTarget)
        {
            size += (sizeTarget - size) * sizeCoef;
            if (std::abs (sizeTarget - size) < 1e-7)
                size = sizeTarget;
        }

        // The lines in passes over all sixteen, so that the arithmetic runs as vectors and only
        // the ring reads and writes are per line.
        alignas (32) double d[kLines], x[kLines], y[kLines], old[kLines];
        alignas (32) int32_t whole[kLines];
        for (int k = 0; k < kLines; ++k)
            d[k] = lineDelay[k] * size;
        if (modSamples > 0.0)
        {
            constexpr double w[4] { 0.4, 0.3, 0.2, 0.1 };
            for (int k = 0; k < kLines; ++k)
            {
                double c = 0.0;
                for (int j = 0; j < 4; ++j)
                    c += w[j] * (lfo.x[j] * cosOffset[j][k] + lfo.y[j] * sinOffset[j][k]);
                d[k] += modSamples * (1.0 - c);
            }
        }
        for (int k = 0; k < kLines; ++k)
        {
            d[k] = std::min (d[k], readLimit);
            whole[k] = (int32_t) d[k];   // d > 0, so this is floor (d)
            x[k] = d[k] - (double) std::max (whole[k], 3);
        }
        for (int k = 0; k < kLines; ++k)
        {
            const float* buf = lines[k].buffer.data();
            const uint32_t mask = (uint32_t) lines[k].mask;
            if ((double) whole[k] == d[k])
                y[k] = buf[(lineWrite - (uint32_t) whole[k]) & mask];
            else
            {
                const double t = x[k];
                const double a = t + 2.0, b = t + 1.0, c = t - 1.0, e = t - 2.0;
                const double ce = c * e, ab = a * b;
                const uint32_t base = lineWrite - (uint32_t) std::max (whole[k], 3);
                y[k] = b * t * ce * (1.0 / 24.0) * buf[(base + 2u) & mask]
                       - a * t * ce * (1.0 / 6.0) * buf[(base + 1u) & mask] + ab * ce * 0.25 * buf[base & mask]
                       - ab * t * e * (1.0 / 6.0) * buf[(base - 1u) & mask]
                       + ab * t * c * (1.0 / 24.0) * buf[(base - 2u) & mask];
            }
            old[k] = lines[k].allpass[(apIndex - (uint32_t) lines[k].apDelay) & (uint32_t) lines[k].apMask];
        }
        for (int k = 0; k < kLines; ++k)
        {
            const double wv = y[k] + apGain * old[k];
            x[k] = wv;
            const double a = old[k] - apGain * wv;
            const double out = lineB0[k] * a + lineB1[k] * lineX1[k] - pole * lineY1[k];
            lineX1[k] = a;
            lineY1[k] = out;
            y[k] = out;
        }
        for (int k = 0; k < kLines; ++k)
            lines[k].allpass[apIndex & (uint32_t) lines[k].apMask] = (float) x[k];
        lfo.tick();
        ++apIndex;

        // 16-point Hadamard in natural order, scaled to keep energy.
        for (int h = 1; h < kLines; h <<= 1)
            for (int j = 0; j < kLines; j += h << 1)
                for (int m = j; m < j + h; ++m)
                {
                    const double a = y[m], b = y[m + h];
                    y[m] = a + b;
                    y[m + h] = a - b;
                }

        double lateL = 0.0, lateR = 0.0;
        for (int k = 0; k < kLines; ++k)
        {
            const double v = (k < 8 ? feed[0] : feed[1]) * kFeedSign[k] + y[k] * 0.25;
            lines[k].buffer[lineWrite & (uint32_t) lines[k].mask] = (float) v;
            (k < 8 ? lateL : lateR) += kOutSign[k] * v;
        }
        ++lineWrite;

        lateL *= lateGain;
        lateR *= lateGain;
        for (Biquad& s : lateEq[0])
            lateL = s.run (lateL);
        for (Biquad& s : lateEq[1])
            lateR = s.run (lateR);
        const double mid = (lateL + lateR) * 0.5;
        const double side = (lateL - lateR) * 0.5 * width;

        double eL = early[0], eR = early[1];
        for (Biquad& s : earlyEq[0])
            eL = s.run (eL);
        for (Biquad& s : earlyEq[1])
            eR = s.run (eR);

        outL[i] = (float) (mid + side + eL * earlyGain);
        outR[i] = (float) (mid - side + eR * earlyGain);
    }
}
} // namespace nimbrel::chamber
