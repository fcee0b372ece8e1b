/*
 * Turns a stereo block in place into early reflections plus a long decaying tail, working in tiles
 * of up to 128 samples. Per tile the input goes into two early delays, fixed taps and a late feed
 * are read from them, and the late feed then drives the sixteen-line feedback network one sample
 * at a time before the equaliser writes the output. prepare has to run before process does any
 * work; it sizes the memory and ends in resetAll. process works out targets once per block and
 * ramps to them from values kept in members, so those members must be copied before they are
 * overwritten. Filter coefficients and line gains are cached and redone when their inputs change.
 */
#include "reverbs/hall/HallUnit.h"

#include "dsp/CpuClones.h"
#include "dsp/SectionLanes.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace nimbrel::hall
{
namespace
{
constexpr double kPi = 3.141592653589793;
// 1 / sqrt(8), which scales a vector of eight plus or minus ones to unit length, so injecting into
// eight lines or summing them adds no gain of its own.
constexpr double kInvSqrt8 = 0.35355339059327373;

// Delay times at size 1; the first eight feed the left group and the last eight the right. The
// largest, 64.7 ms, becomes 161.75 ms at size 2.5, which bounds the line memory sized in prepare.
constexpr double kLineMs[Unit::kLines] { 23.9, 28.1, 32.6, 37.1, 42.2, 47.3, 53.1, 60.5,
                                         26.3, 30.7, 35.3, 39.8, 44.9, 50.6, 56.8, 64.7 };
constexpr double kApMs[2][4] { { 3.13, 4.71, 7.29, 11.31 }, { 3.37, 5.03, 7.79, 10.87 } };

struct Tap
{
    double ms, gain;
};

constexpr Tap kTapsL[Unit::kTaps] {
    { 13.96, 0.4745 }, { 16.24, 0.1841 }, { 18.6, -0.9998 }, { 20.91, 0.1121 }, { 25.42, 0.2704 },
    { 25.62, -0.4437 }, { 26.09, -0.1108 }, { 27.96, 0.1501 }, { 28.19, 0.2584 }, { 30.9, 0.1675 },
    { 35.51, -0.0921 }, { 35.71, 0.2028 }, { 35.73, 0.0992 }, { 35.81, -0.209 }, { 39.54, -0.1649 },
    { 41.67, 0.4927 }, { 41.76, 0.1526 }, { 43.82, -0.1558 }, { 45.65, -0.2207 }, { 45.77, 0.1207 },
    { 47.14, -0.1348 }, { 49.74, 0.1149 }, { 50.15, 0.2661 }, { 51.14, -0.285 }, { 51.74, -0.158 },
    { 53.46, 0.2778 }, { 54.08, 0.1443 }, { 55.49, 0.2429 }, { 55.85, -0.1709 }, { 56.4, -0.1381 },
    { 56.79, -0.0986 }, { 58.26, -0.1939 }
};

constexpr Tap kTapsR[Unit::kTaps] {
    { 15.6, 0.4398 }, { 19.79, 0.2985 }, { 23.02, -0.0909 }, { 23.21, 0.2208 }, { 23.46, 0.1346 },
    { 24.44, -0.1663 }, { 25.15, -0.1261 }, { 26.11, 0.3055 }, { 28.35, -0.2094 }, { 28.44, -1.2489 },
    { 30.74, 0.1293 }, { 32.14, -0.3595 }, { 32.92, 0.2249 }, { 33.84, 0.0828 }, { 36.02, -0.1303 },
    { 37.79, 0.0675 }, { 38.01, 0.2676 }, { 39.72, -0.4989 }, { 40.18, -0.1638 }, { 41.23, -0.073 },
    { 42.02, 0.0678 }, { 43.77, 0.1317 }, { 43.89, 0.407 }, { 46.69, 0.1662 }, { 55.02, 0.3391 },
    { 57.0, -0.1559 }, { 57.4, 0.149 }, { 58.34, -0.1715 }, { 58.57, 0.1259 }, { 58.94, -0.1388 },
    { 59.14, 0.1412 }, { 59.74, -0.0655 }
};

// XORed with the seed in resetAll. As the offsets differ, the lines start from different generator
// states whatever the seed is, and their wander does not move in step.
constexpr uint32_t kWanderSeedOffset[Unit::kLines] {
    467448786u,  3112515865u, 1598924608u, 4248185999u, 2466163446u, 816255037u,
    3597639268u, 1951401891u, 169381354u,  2881555281u, 1233776792u, 4017258183u,
    2369446926u, 585327221u,  3232492476u, 1721520635u
};

// Used both to inject into a group of eight lines and to sum that group for the output, so the two
// uses have to stay matched.
constexpr double kOutSign[8] { 1.0, 1.0, -1.0, 1.0, -1.0, -1.0, 1.0, 1.0 };
// The weights add up to 1, so if each oscillator pair lies on the unit circle the summed
// modulation stays within -1 .. 1.
constexpr double kLfoWeight[4] { 0.4, 0.3, 0.2, 0.1 };
// Alpha divisors of the four low-pass sections: an 8th-order Butterworth.
constexpr double kButterworthDiv[4] { 1.01959116, 1.20268978, 1.79995244, 5.1258309 };

// A power-of-two length lets the delays wrap with a bit mask instead of a modulo. For example
// 17176 gives 32768; zero or negative input gives 1.
int powerOfTwoAtLeast (int n)
{
    int p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

// Rounds towards minus infinity, so the result is in [0, 1) for negative input too: -0.25 gives
// 0.75.
double frac (double x) noexcept { return x - std::floor (x); }

struct Coeffs
{
    double b0, b1, b2, a1, a2;
};

// Dividing by a0 here lets the biquads run without it; a0 must not be zero.
Coeffs normalise (double b0, double b1, double b2, double a0, double a1, double a2) noexcept
{
    return { b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0 };
}

// A is the square root of the linear gain, hence the division by 40. At 6 dB A is about 1.41 and
// the gain at DC is A squared, about 2; at 0 dB numerator and denominator are equal and the
// section passes its input unchanged.
Coeffs lowShelf (double f, double db, double q, double fs) noexcept
{
    const double A = std::pow (10.0, db / 40.0), w0 = 2.0 * kPi * f / fs, c = std::cos (w0);
    const double alpha = std::sin (w0) / (2.0 * q), k = 2.0 * std::sqrt (A) * alpha;
    return normalise (A * ((A + 1) - (A - 1) * c + k), 2 * A * ((A - 1) - (A + 1) * c), A * ((A + 1) - (A - 1) * c - k),
                      (A + 1) + (A - 1) * c + k, -2 * ((A - 1) + (A + 1) * c), (A + 1) + (A - 1) * c - k);
}

// The low shelf with the sign of the cosine terms turned round, so the gain of A squared is
// reached at Nyquist: -20 dB gives A = 0.316 and a gain of 0.1 there.
Coeffs highShelf (double f, double db, double q, double fs) noexcept
{
    const double A = std::pow (10.0, db / 40.0), w0 = 2.0 * kPi * f / fs, c = std::cos (w0);
    const double alpha = std::sin (w0) / (2.0 * q), k = 2.0 * std::sqrt (A) * alpha;
    return normalise (A * ((A + 1) + (A - 1) * c + k), -2 * A * ((A - 1) + (A + 1) * c), A * ((A + 1) + (A - 1) * c - k),
                      (A + 1) - (A - 1) * c + k, 2 * ((A - 1) - (A + 1) * c), (A + 1) - (A - 1) * c - k);
}

// Numerator and denominator differ only in alpha * A against alpha / A, which gives A squared at
// the centre frequency and unity at DC and Nyquist.
Coeffs peaking (double f, double db, double q, double fs) noexcept
{
    const double A = std::pow (10.0, db / 40.0), w0 = 2.0 * kPi * f / fs, c = std::cos (w0);
    const double alpha = std::sin (w0) / (2.0 * q);
    return normalise (1 + alpha * A, -2 * c, 1 - alpha * A, 1 + alpha / A, -2 * c, 1 - alpha / A);
}

// The divisor stands where 2Q would in the usual form, so a larger divisor means a more resonant
// section. The DC gain is 1.
Coeffs lowPass (double f, double divisor, double fs) noexcept
{
    const double w0 = 2.0 * kPi * f / fs, c = std::cos (w0), alpha = std::sin (w0) / divisor;
    return normalise ((1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha);
}

// One butterfly stage of K = [[c, s], [s, -c]] on index distance D.
template <int D>
inline __attribute__ ((always_inline)) void butterfly (double* v, double c, double s) noexcept
{
    // Visits the lower index of each pair: D = 2 pairs 0-2, 1-3, 4-6 and 5-7. Both inputs are read
    // before either is written. K is orthogonal when c and s are the cosine and sine of one angle,
    // so a stage keeps the energy of the vector.
    for (int i = 0; i < 8; ++i)
        if ((i & D) == 0)
        {
            const double a = v[i], b = v[i + D];
            v[i] = c * a + s * b;
            v[i + D] = s * a - c * b;
        }
}
} // namespace

Unit::Unit() = default;

void Unit::prepare (double sampleRate, int limit)
{
    const double fs = sampleRate;
    tuning.sampleRate = fs;
    blockLimit = std::max (1, limit);

    // The longest tap at size 2.5 and the largest offset needs 59.74 * 2.5 + 5 = 154.35 ms, which
    // leaves about 203 ms of spare length for writing a tile ahead. At 48 kHz this asks for 17176
    // samples and gets 32768.
    const int earlyLength = powerOfTwoAtLeast ((int) std::ceil (0.35765 * fs) + 8);
    earlyL.assign (memory, (size_t) earlyLength);
    earlyR.assign (memory, (size_t) earlyLength);
    earlyMask = earlyLength - 1;

    // 161.75 ms is the longest unmodulated delay; the remaining 8 ms and 2048 samples are room for
    // modulation, wander and the outer interpolation points. At 48 kHz that is 10196 samples,
    // rounded up to 16384 per line.
    lineLength = powerOfTwoAtLeast ((int) std::ceil (0.16975 * fs) + 2048);
    lineMemory.assign (memory, (size_t) lineLength * kLines);
    lineMask = lineLength - 1;

    for (int g = 0; g < 2; ++g)
        for (int k = 0; k < 4; ++k)
        {
            auto& ap = allpass[g][k];
            // 3.13 ms at 48 kHz is 150.24, so 150 samples. At very low rates the length is held at
            // one sample, since run reads the buffer before it wraps.
            ap.length = (int32_t) std::lround (kApMs[g][k] * 0.001 * fs);
            if (ap.length < 2)
                ap.length = 1;
            ap.buffer.assign (memory, (size_t) ap.length);
        }

    const double twoPi = 2.0 * kPi;
    for (int i = 0; i < kLines; ++i)
    {
        // Where each line sits on each oscillator's cycle. The first oscillator is spread evenly,
        // 22.5 degrees per line; the others step by irrational-looking fractions, so neighbouring
        // lines land far apart: 0.382 of a turn is about 137.5 degrees.
        const double a[4] { twoPi * i / 16.0, twoPi * frac (0.381966011250105 * i),
                            twoPi * frac (0.618033988749895 * i), twoPi * frac (0.754877666246693 * i) };
        for (int k = 0; k < 4; ++k)
        {
            // Stored as cosine and sine so that process can shift an oscillator's phase for a line
            // with two multiplications instead of a trigonometric call per sample.
            phaseCos[k][i] = std::cos (a[k]);
            phaseSin[k][i] = std::sin (a[k]);
        }
    }

    // The sample rate is not among the values designEqualiser compares, so a new rate needs this
    // flag to force a redesign.
    designed = false;
    smoothedSize = -1.0;
    // The smoothed size and the sample rate cannot be -1, so the next blockGains finds a mismatch
    // and recomputes.
    std::fill (gainsFor, gainsFor + kGainInputs, -1.0);
    silent = true;   // every buffer was just assigned zeros
    resetAll();
}

void Unit::resetAll() noexcept
{
    // 1.3 MB at 48 kHz: a slot start after its preparation or stop finds the memory clean, and
    // a slot stop clears only the unit that played.
    if (! silent)
    {
        std::fill (earlyL.begin(), earlyL.end(), 0.0f);
        std::fill (earlyR.begin(), earlyR.end(), 0.0f);
        std::fill (lineMemory.begin(), lineMemory.end(), 0.0f);
        for (auto& group : allpass)
            for (auto& ap : group)
                std::fill (ap.buffer.begin(), ap.buffer.end(), 0.0f);
    }
    silent = true;
    for (auto& group : allpass)
        for (auto& ap : group)
            ap.position = 0;
    earlyWrite = lineWrite = 0;
    for (int i = 0; i < kLines; ++i)
    {
        // Loop filter state would otherwise leak the old tail into the cleared lines.
        lo[i] = hi[i] = 0.0;
        // The seed is read here and nowhere else, so a value given to setSeed takes effect at the
        // next reset.
        wanderState[i] = seed ^ kWanderSeedOffset[i];
        wanderS1[i] = wanderS2[i] = wanderTarget[i] = 0.0;
        wanderHold[i] = 0;
    }
    // Clears the filter state but keeps the coefficients, so a reset does not force a new design.
    for (auto& channel : eq)
        for (auto& b : channel)
            b.s1 = b.s2 = 0.0;
    lfo.restart();
    // A negative size marks the next block as the first one: process then jumps to its targets
    // instead of ramping from stale values.
    smoothedSize = -1.0;
}

// Runs at the start of each processed block but returns early while the thirteen equaliser values,
// indices 22 to 34 of the tuning, are unchanged. Reordering the Tuning fields would break that
// range.
void Unit::designEqualiser() noexcept
{
    const double* t = tuning.values();
    if (designed && std::equal (t + 22, t + 35, designedTuning + 22))
        return;

    const double fs = tuning.sampleRate;
    // Keeps the angle below pi, where its sine is positive and the sections stay stable. At 16 kHz
    // a 9353 Hz corner becomes 7200 Hz.
    auto band = [fs] (double f) { return std::clamp (f, 10.0, 0.45 * fs); };
    Coeffs c[8];
    c[0] = lowShelf (band (tuning.lowShelfHz), tuning.lowShelfDb, tuning.lowShelfQ, fs);
    c[1] = peaking (band (tuning.peak1Hz), tuning.peak1Db, tuning.peak1Q, fs);
    c[2] = peaking (band (tuning.peak2Hz), tuning.peak2Db, tuning.peak2Q, fs);
    c[3] = highShelf (band (tuning.highShelfHz), tuning.highShelfDb, tuning.highShelfQ, fs);
    for (int k = 0; k < 4; ++k)
        c[4 + k] = lowPass (band (tuning.topHz), kButterworthDiv[k], fs);

    // Overwrites coefficients but leaves s1 and s2 alone, so a tuning change during playback does
    // not restart the filters.
    for (auto& channel : eq)
        for (int k = 0; k < 8; ++k)
        {
            channel[k].b0 = c[k].b0;
            channel[k].b1 = c[k].b1;
            channel[k].b2 = c[k].b2;
            channel[k].a1 = c[k].a1;
            channel[k].a2 = c[k].a2;
        }
    std::copy (t, t + 35, designedTuning);
    designed = true;
}

// Works out each line's three loss gains for the decay time, so that lines of different length
// fade at the same rate. Skipped while the eleven inputs are the same, which holds once the size
// has settled and no knob moves.
void Unit::blockGains (const UnitParams& p, double newSize) noexcept
{
    const double fs = tuning.sampleRate;
    const double inputs[kGainInputs] { (double) p.decay, (double) p.tone, newSize, tuning.lowDecay, tuning.highDecay,
                                       tuning.lowSlope, tuning.highSlope, tuning.refDecay, tuning.lowCrossHz,
                                       tuning.highCrossHz, fs };
    if (std::equal (inputs, inputs + kGainInputs, gainsFor))
        return;
    std::copy (inputs, inputs + kGainInputs, gainsFor);

    const double T = std::clamp ((double) p.decay, 0.05, 90.0);

    // r is the reciprocal of the low band's share of the decay time. At the reference decay the
    // slope term is zero, so lowDecay 0.6 gives r = 1.667 and a ratio of 0.6. A setting below 0.05
    // takes 20 instead of dividing by a value near zero, and r of 1 or less means no extra loss.
    double r = tuning.lowSlope * (T - tuning.refDecay) + (tuning.lowDecay < 0.05 ? 20.0 : 1.0 / std::min (tuning.lowDecay, 1.0));
    const double lowRatio = r <= 1.0 ? 1.0 : std::clamp (1.0 / r, 0.2, 1.0);
    // The same for the highs, with a steeper slope: with the default tuning the ratio is 0.47 at
    // 3.02 s, and at 10 s r = 0.789 + 2.128 = 2.917, a ratio of 0.343.
    r = tuning.highSlope * (T - tuning.refDecay) + (tuning.highDecay < 0.05 ? 20.0 : 1.0 / std::min (tuning.highDecay, 1.0));
    const double h = r <= 1.0 ? 1.0 : std::clamp (1.0 / r, 0.05, 1.0);
    const double t = std::clamp ((double) p.tone, -1.0, 1.0);
    // Both branches give h at tone 0, so there is no jump. With h = 0.47, tone -1 moves nine
    // tenths of the way to 1 and gives 0.947, while tone 1 gives 0.47 * 0.4 = 0.188.
    const double highRatio = t <= 0.0 ? h + (1.0 - h) * t * -0.9 : h * (1.0 - 0.6 * t);

    const double aLo = std::exp (-2.0 * kPi * tuning.lowCrossHz / fs);
    const double aHi = std::exp (-2.0 * kPi * tuning.highCrossHz / fs);
    lowCoef = 1.0 - aLo;
    highCoef = 1.0 - aHi;
    // One sample of delay at 1 kHz as a complex number, used to evaluate both one-poles at that
    // frequency.
    const std::complex<double> z1 = std::polar (1.0, -2.0 * kPi * 1000.0 / fs);
    const std::complex<double> pLo = (1.0 - aLo) / (1.0 - aLo * z1);
    const std::complex<double> pHi = (1.0 - aHi) / (1.0 - aHi * z1);

    for (int i = 0; i < kLines; ++i)
    {
        // Level change in dB for one pass, from 60 dB per decay time. At size 1 and T = 3, the
        // 23.9 ms line loses 0.478 dB per pass.
        const double loss = -60.0 * kLineMs[i] * newSize * 0.001 / T;
        // Extra loss on top of the common one. A ratio of 0.6 adds 0.667 * -0.478 = -0.319 dB,
        // -0.797 dB in all, which is a 1.8 s decay, 0.6 of 3 s.
        gainA[i] = std::pow (10.0, (1.0 / lowRatio - 1.0) * loss / 20.0);
        gainB[i] = std::pow (10.0, (1.0 / std::max (highRatio, 0.05) - 1.0) * loss / 20.0);
        // Response at 1 kHz of the same filter process applies; the two forms must stay in step.
        // Dividing by its magnitude makes the loss at 1 kHz match the decay time exactly, whatever
        // the shelves add there.
        const std::complex<double> H = 1.0 + (gainA[i] - 1.0) * pLo + (gainB[i] - 1.0) * (1.0 - pHi);
        gainN[i] = std::pow (10.0, loss / 20.0) / std::max (std::abs (H), 1e-6);
    }
}

NIMBREL_CLONES void Unit::process (double* left, double* right, int n, const UnitParams& p) noexcept
{
    // Leaves before anything is touched when prepare has not run, and keeps n = 0 out of the
    // divisions by n below.
    if (n < 1 || lineMemory.empty())
        return;
    // Set before the first write, so that the next resetAll clears the delay memory.
    silent = false;

    const double fs = tuning.sampleRate;
    const double T = std::clamp ((double) p.decay, 0.05, 90.0);
    // Every value worked out per block is ramped to across the block from where the last block
    // left it, but on the first block after a reset.
    const bool fresh = smoothedSize < 0.0;
    // j counts from the start of the block, so code inside a tile has to add the tile's start.
    // With n = 4, going from 0 to 1 gives 0.25, 0.5, 0.75 and 1, and the next block carries on
    // from there.
    auto across = [n] (double from, double to, int j) noexcept {
        const double t = (double) (j + 1) / (double) n;   // 1 at the block's last sample
        return from * (1.0 - t) + to * t;
    };

    const double apFrom = apGain, offsetFrom = earlyOffset;
    // The cap keeps the recursive gain below 1, which the allpasses need to stay stable.
    apGain = std::clamp ((double) p.diffusion * tuning.diffScale, 0.0, 0.85);
    const double y = tuning.offsetSlope * std::log (T / tuning.refDecay);
    // Longer decays push the early pattern back: four times the reference decay gives 1.1 * ln 4 =
    // 1.52 ms. The lower limit matters: at size 0.25 the first tap sits at 3.49 ms, so -2.5 still
    // leaves 0.99 ms and no tap reads ahead of the write position.
    earlyOffset = fs * 0.001 * (y < -2.5 ? -2.5 : std::min (y, 5.0));
    const bool rampAllpass = ! fresh && apFrom != apGain;
    const bool rampOffset = ! fresh && offsetFrom != earlyOffset;

    designEqualiser();

    const double target = std::clamp ((double) p.size, 0.25, 2.5);
    const double prevSize = fresh ? target : smoothedSize;
    // An exponential approach with a 60 ms time constant, scaled by the block length so the speed
    // does not depend on it: 2880 samples at 48 kHz cover 63 % of the distance.
    const double newSize = prevSize + (target - prevSize) * (1.0 - std::exp (-(double) n / (0.06 * fs)));
    smoothedSize = newSize;
    const bool sizeMoving = newSize != prevSize;

    // Copied before blockGains overwrites the members in place; these are the starting points of
    // the gain ramps.
    double fromA[kLines], fromB[kLines], fromN[kLines];
    std::copy (gainA, gainA + kLines, fromA);
    std::copy (gainB, gainB + kLines, fromB);
    std::copy (gainN, gainN + kLines, fromN);
    blockGains (p, newSize);
    const bool rampGains = ! fresh && ! (std::equal (gainA, gainA + kLines, fromA) && std::equal (gainB, gainB + kLines, fromB)
                                         && std::equal (gainN, gainN + kLines, fromN));

    const double depth = (p.modAmount <= 0.0f || p.modDepth <= 0.0f) ? 0.0 : (double) p.modAmount * std::clamp ((double) p.modDepth, 0.0, 1.0);
    const double fromDepth = fresh ? depth : last.depth;
    lfo.setRate (p.modRate, fs);

    // Wander range in samples: with the default tuning, 0.035 ms at 48 kHz is 1.68.
    const double W = std::clamp ((double) p.wander, 0.0, 4.0) * tuning.wanderMs * 0.001 * fs;
    const double aW = std::exp (-2.0 * kPi * tuning.wanderHz / fs);
    const double oneMinusAW = 1.0 - aW;
    // A quarter of the wander period: 0.7 Hz at 48 kHz gives 17143 samples between targets. The
    // floor on the rate avoids dividing by zero.
    int32_t holdLength = (int32_t) std::lround (fs / (std::max (tuning.wanderHz, 0.05) * 4.0));
    if (holdLength < 2)
        holdLength = 1;

    const double w = std::clamp ((double) p.width, 0.0, 2.0);
    // Two straight pieces that meet at crossMix when w is 1: a width of 0 gives 1, 1 gives 0.43,
    // 1.67 gives 0.33 * 0.43 = 0.142 and 2 gives 0.
    const double cx = w <= 1.0 ? 1.0 - w * (1.0 - tuning.crossMix) : (2.0 - w) * tuning.crossMix;

    // Position of the decay time between the two tilt points on a log scale. T = 3 between 1.2 and
    // 9.7 gives 0.44, so the early level drops by about 1.4 dB of the full 3.2.
    const double k = std::clamp (std::log (T / tuning.earlyTiltFrom) / std::log (tuning.earlyTiltTo / tuning.earlyTiltFrom), 0.0, 1.0);
    const double e = std::clamp ((double) p.early, 0.0, 3.0) * tuning.earlyLevel * std::pow (10.0, tuning.earlyTiltDb * k / 20.0);
    const double gin = std::sqrt (newSize) * tuning.inputGain;
    const bool rampEarly = ! fresh && last.early != e, rampInjection = ! fresh && last.injection != gin;
    const double earlyFrom = last.early, injectionFrom = last.injection;
    // Stored after the old values were copied out above; moving this up would turn the ramps into
    // jumps.
    last = { depth, e, gin };

    const double cosPhi = std::cos (tuning.coupling), sinPhi = std::sin (tuning.coupling);
    const double cq = std::cos (tuning.butterflyAngle), sq = std::sin (tuning.butterflyAngle);
    // 13.96 ms is the first left tap, so at size 1 the tail's feed follows the earliest reflection
    // by lateFeedMs.
    const double lateFeedMs = tuning.lateFeedMs + 13.96;
    const double msToSamples = 0.001 * fs;

    // Each tap as two weighted reads; with the size settled they hold for the whole block.
    int32_t tapIntL[kTaps], tapIntR[kTaps];
    double tapNearL[kTaps], tapFarL[kTaps], tapNearR[kTaps], tapFarR[kTaps];
    // S is in samples per millisecond. At 48 kHz, size 1 and no offset, 13.96 ms is 670.08
    // samples: whole part 670, with 0.92 of the gain on that sample and 0.08 on the one before it
    // in time. Truncation acts as a floor because the delays are positive.
    auto placeTaps = [&] (double S, double offset) {
        for (int t = 0; t < kTaps; ++t)
        {
            const double dl = kTapsL[t].ms * S + offset;
            const double dr = kTapsR[t].ms * S + offset;
            tapIntL[t] = (int32_t) dl;
            tapIntR[t] = (int32_t) dr;
            const double fl = dl - tapIntL[t], fr = dr - tapIntR[t];
            tapNearL[t] = kTapsL[t].gain * (1.0 - fl);
            tapFarL[t] = kTapsL[t].gain * fl;
            tapNearR[t] = kTapsR[t].gain * (1.0 - fr);
            tapFarR[t] = kTapsR[t].gain * fr;
        }
    };
    const bool tapsMoving = sizeMoving || rampOffset;
    if (! tapsMoving)
        placeTaps (newSize * msToSamples, earlyOffset);

    float* const lines = lineMemory.data();
    float* const eL = earlyL.data();
    float* const eR = earlyR.data();

    // The early delays, the taps and the allpassed late feed do not depend on the network, so
    // they run tap by tap over tiles of samples: each tap then streams through memory once
    // instead of 64 scattered reads per sample. Tiles stay far below the early delay's spare
    // length, so writing a tile ahead never overwrites what its taps still read.
    constexpr int kTile = 128;
    double size[kTile], sumL[kTile], sumR[kTile], feedL[kTile], feedR[kTile];
    // Built after designEqualiser so that it starts from the current coefficients.
    nimbrel::lanes::SectionLanes<8> equaliser (eq[0], eq[1]);

    for (int start = 0; start < n; start += kTile)
    {
        const int count = std::min (kTile, n - start);
        double* const left0 = left + start;
        double* const right0 = right + start;
        // The input of the whole tile is taken into the early delays here, before the last loop
        // overwrites left and right with output.
        for (int j = 0; j < count; ++j)
        {
            const int jj = start + j;
            size[j] = sizeMoving ? (prevSize + (newSize - prevSize) * (double) (jj + 1) / (double) n) * msToSamples
                                 : newSize * msToSamples;
            const int32_t w = (earlyWrite + j) & earlyMask;
            eL[w] = (float) (left0[j] + cx * right0[j]);
            eR[w] = (float) (right0[j] + cx * left0[j]);
            sumL[j] = sumR[j] = 0.0;
        }

        if (! tapsMoving)
        {
            for (int t = 0; t < kTaps; ++t)
            {
                const double nearL = tapNearL[t], farL = tapFarL[t], nearR = tapNearR[t], farR = tapFarR[t];
                // Index of the older of the two samples read for j = 0. With the write position at
                // 1000 and a whole delay of 670 it is 329, so pl[1] is the sample 670 back and
                // pl[0] the one 671 back.
                const int32_t il = (earlyWrite - tapIntL[t] - 1) & earlyMask;
                const int32_t ir = (earlyWrite - tapIntR[t] - 1) & earlyMask;
                // The highest index read is il + count, so both channels must end inside the
                // buffer to use plain pointers; otherwise each read is masked.
                if (il + count + 1 <= earlyMask + 1 && ir + count + 1 <= earlyMask + 1)
                {
                    const float* pl = eL + il;
                    const float* pr = eR + ir;
                    for (int j = 0; j < count; ++j)
                    {
                        sumL[j] += nearL * (double) pl[j + 1] + farL * (double) pl[j];
                        sumR[j] += nearR * (double) pr[j + 1] + farR * (double) pr[j];
                    }
                }
                else
                    for (int j = 0; j < count; ++j)
                    {
                        sumL[j] += nearL * eL[(il + j + 1) & earlyMask] + farL * eL[(il + j) & earlyMask];
                        sumR[j] += nearR * eR[(ir + j + 1) & earlyMask] + farR * eR[(ir + j) & earlyMask];
                    }
            }
        }
        else
        {
            for (int j = 0; j < count; ++j)
            {
                // While the size or offset moves, the weights change with each sample, so the
                // loops swap and all taps are placed anew per sample.
                placeTaps (size[j], rampOffset ? across (offsetFrom, earlyOffset, start + j) : earlyOffset);
                const int32_t w = earlyWrite + j;
                for (int t = 0; t < kTaps; ++t)
                {
                    const int32_t il = w - tapIntL[t], ir = w - tapIntR[t];
                    sumL[j] += tapNearL[t] * eL[il & earlyMask] + tapFarL[t] * eL[(il - 1) & earlyMask];
                    sumR[j] += tapNearR[t] * eR[ir & earlyMask] + tapFarR[t] * eR[(ir - 1) & earlyMask];
                }
            }
        }

        for (int j = 0; j < count; ++j)
        {
            const double df = lateFeedMs * size[j] + (rampOffset ? across (offsetFrom, earlyOffset, start + j) : earlyOffset);
            const int32_t nf = (int32_t) df;
            const double ff = df - nf;
            // May go negative after a wrap; the mask brings it back to the end of the buffer, as
            // -1 becomes the last index.
            const int32_t pf = earlyWrite + j - nf;
            const double l0 = eL[pf & earlyMask], r0 = eR[pf & earlyMask];
            double fl = l0 + (eL[(pf - 1) & earlyMask] - l0) * ff;
            double fr = r0 + (eR[(pf - 1) & earlyMask] - r0) * ff;
            const double g = rampAllpass ? across (apFrom, apGain, start + j) : apGain;
            // The four allpasses run in series and carry state, so samples must pass through in
            // order, each exactly once.
            for (int a = 0; a < 4; ++a)
            {
                fl = allpass[0][a].run (fl, g);
                fr = allpass[1][a].run (fr, g);
            }
            feedL[j] = fl;
            feedR[j] = fr;
        }
        // Moved on only after the taps and the late feed are done, as both index from the tile's
        // first sample.
        earlyWrite = (earlyWrite + count) & earlyMask;

        for (int j = 0; j < count; ++j)
        {
            const double S = size[j];
            const double t = (double) (start + j + 1) / (double) n;   // 1 at the block's last sample
            const double depthNow = fromDepth != depth ? across (fromDepth, depth, start + j) : depth;
            double wx[4], wy[4];
            for (int q = 0; q < 4; ++q)
            {
                wx[q] = kLfoWeight[q] * lfo.x[q];
                wy[q] = kLfoWeight[q] * lfo.y[q];
            }

            // A new wander target every hold length (the first on the first sample after a reset).
            for (int i = 0; i < kLines; ++i)
            {
                // The post-decrement gives exactly holdLength samples per target; a length of 1
                // draws a new one each sample.
                const int32_t old = wanderHold[i]--;
                if (old < 2)
                {
                    wanderHold[i] = holdLength;
                    // A linear congruential step that relies on unsigned wrap-around at 32 bits.
                    wanderState[i] = wanderState[i] * 1664525u + 1013904223u;
                    // Drops the low eight bits, the least random ones of such a generator, and
                    // maps the rest to [-1, 1). The factor is about sqrt(3), which gives the
                    // uniform values a variance of 1.
                    wanderTarget[i] = ((double) (wanderState[i] >> 8) * (1.0 / 8388608.0) - 1.0) * 1.732;
                }
            }

            // Line by line in separate passes so that the arithmetic runs two lines at a time.
            double delay[kLines];
            for (int i = 0; i < kLines; ++i)
            {
                wanderS1[i] += (wanderTarget[i] - wanderS1[i]) * oneMinusAW;
                wanderS2[i] += (wanderS1[i] - wanderS2[i]) * oneMinusAW;
                double m = 0.0;
                for (int q = 0; q < 4; ++q)
                    m += wx[q] * phaseCos[q][i] + wy[q] * phaseSin[q][i];
                // The smoothed wander stays within 1.732 either way, so adding 2 keeps its term
                // from shortening the delay. Modulation likewise adds between 0 and twice the
                // depth while m is within -1 .. 1.
                delay[i] = kLineMs[i] * S + (1.0 - m) * depthNow + (wanderS2[i] + 2.0) * W;
            }

            int32_t whole[kLines];
            double w0[kLines], w1[kLines], w2[kLines], w3[kLines], w4[kLines];
            for (int i = 0; i < kLines; ++i)
            {
                int32_t nd = (int32_t) delay[i];
                // The newest point read is nd - 2 back, so 3 is the least that reads a finished
                // sample: the slot at the write position is not filled until the end of this step.
                if (nd < 4)
                    nd = 3;
                whole[i] = nd;
                // 5-point Lagrange weights on the delays nd-2 .. nd+2, sharing their factors.
                const double f = delay[i] - nd;
                // For f = 0 the middle weight is 1 and the others 0. For f = 0.5 the weights are
                // 0.0234, -0.1563, 0.7031, 0.4688 and -0.0391, which add up to 1.
                const double fp1 = f + 1.0, fm1 = f - 1.0, fm2 = f - 2.0, fp2 = f + 2.0;
                const double pa = f * fp1, pb = fm1 * fm2, pc = pa * fp2;
                w0[i] = pa * pb * (1.0 / 24.0);
                w1[i] = -f * fp2 * pb * (1.0 / 6.0);
                w2[i] = fp1 * fp2 * pb * 0.25;
                w3[i] = -pc * fm2 * (1.0 / 6.0);
                w4[i] = pc * fm1 * (1.0 / 24.0);
            }

            double v[kLines];
            for (int i = 0; i < kLines; ++i)
            {
                const float* line = lines + (size_t) i * (size_t) lineLength;
                const int32_t base = lineWrite - whole[i];
                const int32_t first = (base - 2) & lineMask;
                // Five neighbouring samples fit without wrapping. They lie oldest first, so the
                // weights apply in reverse, with w0 on q[4].
                if (first <= lineMask - 4)
                {
                    const float* q = line + first;
                    v[i] = w0[i] * q[4] + w1[i] * q[3] + w2[i] * q[2] + w3[i] * q[1] + w4[i] * q[0];
                }
                else
                    v[i] = w0[i] * line[(base + 2) & lineMask] + w1[i] * line[(base + 1) & lineMask]
                         + w2[i] * line[base & lineMask] + w3[i] * line[(base - 1) & lineMask]
                         + w4[i] * line[(base - 2) & lineMask];
            }

            double u[kLines];
            for (int i = 0; i < kLines; ++i)
            {
                // lo follows the lows, and v - hi is what lies above the upper crossover. Adding
                // (gain - 1) times each band leaves the signal unchanged when both gains are 1.
                lo[i] += (v[i] - lo[i]) * lowCoef;
                hi[i] += (v[i] - hi[i]) * highCoef;
            }
            if (rampGains)
                for (int i = 0; i < kLines; ++i)
                {
                    const double a = fromA[i] * (1.0 - t) + gainA[i] * t, b = fromB[i] * (1.0 - t) + gainB[i] * t;
                    u[i] = (fromN[i] * (1.0 - t) + gainN[i] * t) * (v[i] + (a - 1.0) * lo[i] + (b - 1.0) * (v[i] - hi[i]));
                }
            else
                for (int i = 0; i < kLines; ++i)
                    u[i] = gainN[i] * (v[i] + (gainA[i] - 1.0) * lo[i] + (gainB[i] - 1.0) * (v[i] - hi[i]));
            // Advanced after this sample's modulation was read, once per sample and not per line.
            lfo.tick();

            // Mixed in copies, because the output below sums u as it was before mixing.
            double a[8], b[8];
            std::copy (u, u + 8, a);
            std::copy (u + 8, u + 16, b);
            // Distances 1, 2 and 4 together let each of the eight values reach all eight outputs
            // without a full matrix product. At the default angle each path has a gain of about
            // 0.354 in size.
            butterfly<1> (a, cq, sq);
            butterfly<1> (b, cq, sq);
            butterfly<2> (a, cq, sq);
            butterfly<2> (b, cq, sq);
            butterfly<4> (a, cq, sq);
            butterfly<4> (b, cq, sq);
            const double injection = rampInjection ? across (injectionFrom, gin, start + j) : gin;
            const double injectL = injection * feedL[j] * kInvSqrt8, injectR = injection * feedR[j] * kInvSqrt8;
            double lateL = 0.0, lateR = 0.0;
            for (int i = 0; i < 8; ++i)
            {
                // Rotates the two groups into each other by the coupling angle. The rotation and
                // butterflies preserve energy, so the decay is set by the loss filters alone;
                // changing one sign here without its partner would break that. The slot was last
                // read earlier in this sample, so overwriting it is in order.
                lines[(size_t) i * (size_t) lineLength + (size_t) lineWrite] = (float) (cosPhi * a[i] + sinPhi * b[i] + kOutSign[i] * injectL);
                lines[(size_t) (8 + i) * (size_t) lineLength + (size_t) lineWrite] = (float) (cosPhi * b[i] - sinPhi * a[i] + kOutSign[i] * injectR);
                lateL += kOutSign[i] * u[i];
                lateR += kOutSign[i] * u[8 + i];
            }
            lateL *= kInvSqrt8;
            lateR *= kInvSqrt8;

            const double early = rampEarly ? across (earlyFrom, e, start + j) : e;
            // Both outputs use the unmixed lateL and lateR, so the cross-feed is symmetric.
            const double outL = lateL + tuning.lateCross * lateR + early * sumL[j];
            const double outR = lateR + tuning.lateCross * lateL + early * sumR[j];
            const nimbrel::lanes::Double2 out = equaliser.run (nimbrel::lanes::pair (outL, outR));
            left0[j] = out[0] * tuning.outputGain;
            right0[j] = out[1] * tuning.outputGain;
            lineWrite = (lineWrite + 1) & lineMask;
        }
    }
    // Hands the equaliser sections back after the last tile, so the next block continues from
    // them.
    equaliser.save (eq[0], eq[1]);
}
} // namespace nimbrel::hall
