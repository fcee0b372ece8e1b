/*
 * Turns decay, size and diffusion settings into network controls, guided by small tables of how
 * short the network can ring. voiceReverb shrinks size and diffusion for short decays, lowers
 * diffusion further when the request lies under the reachable floor, then writes the voice's core.
 * shortEndBend acts earlier, reshaping a short EXPANSE setting before it is used as a decay.
 * nbRt60Measured stands apart and reads the expected RT60 from the measured grid. The functions
 * keep no state between calls.
 */
#include "mirel/ExpanseCalibration.h"

#include "mirel/VaneReverb.h"
#include "dsp/FiniteClamp.h"

#include <algorithm>
#include <cmath>

namespace nimbrel::dsp
{
const float kShortEndDim[5] = { 0.5f, 1.0f, 2.0f, 3.5f, 5.0f };

// Rows are diffusion 0, 0.5 and 1. Entries must stay above zero because they are interpolated as
// logarithms, and the bisection in voiceReverb relies on them rising from row to row.
const float kShortEndFloor[3][5] = {
    { 0.061f, 0.119f, 0.251f, 0.476f, 0.685f },
    { 0.157f, 0.311f, 0.661f, 1.277f, 1.884f },
    { 0.438f, 1.044f, 2.39f, 4.599f, 6.369f } };

const float kBottomE05[5][5] = {
    { 0.305f, 0.305f, 0.348f, 0.417f, 0.536f },
    { 0.306f, 0.306f, 0.349f, 0.409f, 0.497f },
    { 0.303f, 0.303f, 0.343f, 0.396f, 0.347f },
    { 0.3f, 0.3f, 0.331f, 0.362f, 0.1f },
    { 0.296f, 0.296f, 0.309f, 0.305f, 0.1f } };

namespace detail
{
const float kCalSize[6] = { 0.5f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f };
const float kCalDiff[4] = { 0.0f, 0.5f, 0.73f, 1.0f };

const float kCalFloor[4][6] = {
    { 0.02f, 0.05f, 0.1f, 0.16f, 0.23f, 0.27f },
    { 0.13f, 0.29f, 0.68f, 1.06f, 1.47f, 1.89f },
    { 0.22f, 0.51f, 1.17f, 1.84f, 2.57f, 3.27f },
    { 0.48f, 1.09f, 2.48f, 3.95f, 5.5f, 6.95f } };

const float kCalR8[4][6] = {
    { 12.44f, 9.56f, 9.63f, 9.86f, 10.34f, 10.09f },
    { 12.5f, 9.64f, 9.68f, 9.98f, 10.37f, 10.24f },
    { 12.82f, 9.88f, 9.8f, 10.05f, 10.48f, 10.45f },
    { 14.03f, 10.54f, 10.17f, 10.6f, 11.28f, 11.73f } };

namespace
{
// Interval of the dimension axis shared by the two short-end tables, with its fraction.
void shortEndInterval (float dimension, int& j, float& ts) noexcept
{
    // The clamp keeps j + 1 inside the five columns. A size on a grid point belongs to the
    // interval below it: 2.0 gives j = 1 and ts = 1.
    const float sz = finiteClamp (dimension, 0.5f, 5.0f, kSettingDefaults.size);
    j = sz <= 1.0f ? 0 : sz <= 2.0f ? 1 : sz <= 3.5f ? 2 : 3;
    ts = (sz - kShortEndDim[j]) / (kShortEndDim[j + 1] - kShortEndDim[j]);
}

float logLerpRow (const float* row, int j, float ts) noexcept
{
    // The result stays a logarithm so that the caller can blend two rows before one exp. Halfway
    // between 0.061 and 0.119 it stands for their geometric mean, about 0.085.
    const float a = std::log (row[j]);
    return a + ts * (std::log (row[j + 1]) - a);
}

float calBilinear (const float (&table)[4][6], int ii, int jj, float tdf, float tsz) noexcept
{
    const float r0 = table[ii][jj] + tsz * (table[ii][jj + 1] - table[ii][jj]);
    const float r1 = table[ii + 1][jj] + tsz * (table[ii + 1][jj + 1] - table[ii + 1][jj]);
    return r0 + tdf * (r1 - r0);
}

// Solves r8^2 = floor^2 + (slope * 8)^2 for the slope. The first cell gives sqrt(12.44^2 - 0.02^2)
// / 8, about 1.555.
float calSlopeAt (int ii, int jj) noexcept
{
    const float r8 = kCalR8[ii][jj];
    const float f = kCalFloor[ii][jj];
    return std::sqrt (std::max (r8 * r8 - f * f, 0.0f)) / 8.0f;
}
} // namespace

float shortEndFloor (float size, float diffusion) noexcept
{
    int j;
    float ts;
    shortEndInterval (size, j, ts);
    const float x2 = 2.0f * finiteClamp (diffusion, 0.0f, 1.0f, kSettingDefaults.diffusion);
    // Diffusion 1 gives x2 = 2, and row r + 1 would lie past the table. Capped at row 1 with
    // fraction 1, it lands on the last row.
    const int r = std::min ((int) x2, 1);
    const float lo = logLerpRow (kShortEndFloor[r], j, ts);
    const float hi = logLerpRow (kShortEndFloor[r + 1], j, ts);
    return std::exp (lo + (x2 - (float) r) * (hi - lo));
}
} // namespace detail

void voiceReverb (VaneReverb& voice, float decay, float size, float damping, float diffusion,
                  float modDepth, float modRate, const ShortDecay& shortDecay, const HallVoicing* voicing) noexcept
{
    const SettingDefaults& fallback = kSettingDefaults;
    decay = finiteOr (decay, fallback.decay);
    size = finiteOr (size, fallback.size);
    damping = finiteOr (damping, fallback.damping);
    diffusion = finiteOr (diffusion, fallback.diffusion);
    modDepth = finiteOr (modDepth, fallback.modDepth);
    modRate = finiteOr (modRate, fallback.modRate);

    // 1. Short-decay shrink.
    float x = diffusion;
    float s = size;
    // With threshold 3, diffusion recovers between 1 and 3 s and size between 2.25 and 3 s. At 1
    // s, factors 0.6 and 0.35 turn diffusion 1 into 0.6 and size 2 into 0.7. With the shrink off,
    // size reaches the core unclamped.
    if (shortDecay.on)
    {
        const float t = std::max (shortDecay.threshold, 0.1f);
        const float a = std::clamp ((decay - t / 3.0f) / (t - t / 3.0f), 0.0f, 1.0f);
        const float b = std::clamp ((decay - 0.75f * t) / (0.25f * t), 0.0f, 1.0f);
        auto h = [] (float v) { return v * v * (3.0f - 2.0f * v); };
        x = std::clamp (x * (shortDecay.diffusion + (1.0f - shortDecay.diffusion) * h (a)), 0.0f, 1.0f);
        s = std::clamp (s * (shortDecay.dimension + (1.0f - shortDecay.dimension) * h (b)), 0.5f, 5.0f);
    }

    // 2-7. Where the requested decay lies below the network's floor, lower the diffusion.
    const float sz = std::clamp (s, 0.5f, 5.0f);
    const float xz = std::clamp (x, 0.0f, 1.0f);
    if (detail::shortEndFloor (sz, xz) > 0.5f)
    {
        const int jj = sz <= 1.0f ? 0 : sz <= 2.0f ? 1 : sz <= 3.0f ? 2 : sz <= 4.0f ? 3 : 4;
        const float tsz = (sz - detail::kCalSize[jj]) / (detail::kCalSize[jj + 1] - detail::kCalSize[jj]);
        const int ii = xz <= 0.5f ? 0 : xz <= 0.73f ? 1 : 2;
        const float tdf = (xz - detail::kCalDiff[ii]) / (detail::kCalDiff[ii + 1] - detail::kCalDiff[ii]);

        const float floorValue = detail::calBilinear (detail::kCalFloor, ii, jj, tdf, tsz);
        const float s00 = detail::calSlopeAt (ii, jj), s01 = detail::calSlopeAt (ii, jj + 1);
        const float s10 = detail::calSlopeAt (ii + 1, jj), s11 = detail::calSlopeAt (ii + 1, jj + 1);
        const float row0 = s00 + tsz * (s01 - s00);
        const float row1 = s10 + tsz * (s11 - s10);
        const float slope = row0 + tdf * (row1 - row0);
        // sqrt(0.21): where sqrt(floor^2 + (slope d)^2) reaches 1.1 x floor.
        const float knee = floorValue * 0.45825762f / std::max (slope, 0.5f);

        // For size 2 and diffusion 1 the floor is 2.48 and the slope about 1.23, so the knee is
        // about 0.92 s. Decays from there up keep their diffusion. The second condition keeps
        // log(knee / 0.1) positive.
        if (decay < knee && knee > 0.1f)
        {
            float target = 0.0f;
            // The target is the diffusion whose floor is 0.5 s. At large sizes even diffusion 0
            // lies above that (0.685 at size 5), and the target stays 0.
            if (detail::shortEndFloor (sz, 0.0f) < 0.5f)
            {
                float lo = 0.0f, hi = x;
                // The floor grows with diffusion, so lo keeps below 0.5 s while hi stays at or
                // above it; the outer test has already established that for x.
                for (int step = 0; step < 24; ++step)
                {
                    const float mid = 0.5f * (lo + hi);
                    if (detail::shortEndFloor (sz, std::clamp (mid, 0.0f, 1.0f)) < 0.5f)
                        lo = mid;
                    else
                        hi = mid;
                }
                target = 0.5f * (lo + hi);
            }
            // Runs on a logarithmic scale from the target at 0.1 s to the unchanged diffusion at
            // the knee, so diffusion does not jump as decay crosses it.
            const float t = std::clamp (std::log (std::max (decay, 0.1f) / 0.1f) / std::log (knee / 0.1f), 0.0f, 1.0f);
            x = target + (x - target) * t * t * (3.0f - 2.0f * t);
        }
    }

    // 8. Writes.
    if (voice.core == nullptr)
        return;
    auto& c = *voice.core;
    c.decay = std::max (decay, 0.1f);
    c.size = s;
    c.damping = damping;
    c.diffusion = x;
    c.modDepth = modDepth;
    c.modScale = 80.0f;
    c.rotation = 0.0f;
    c.modRate = modRate;
    c.lowGain = 1.0f;
    c.tapDepth = 0.5f;
    c.midGain = 0.9f;
    c.highGain = 0.535f;
    c.lowCrossover = 502.0f;
    c.highCrossover = 4000.0f;
    if (voicing != nullptr)
    {
        c.rotation = voicing->rotation;
        c.modScale = voicing->modScale;
        c.tapDepth = voicing->tapDepth;
        c.lowGain = voicing->lowGain;
        c.midGain = voicing->midGain;
        c.highGain = voicing->highGain;
        c.lowCrossover = voicing->lowCrossover;
        c.highCrossover = voicing->highCrossover;
    }
}

float shortEndBend (float expanse, float dimension, float diffusion) noexcept
{
    int j;
    float ts;
    detail::shortEndInterval (dimension, j, ts);
    expanse = finiteOr (expanse, kSettingDefaults.decay);
    const float x4 = 4.0f * finiteClamp (diffusion, 0.0f, 1.0f, kSettingDefaults.diffusion);
    const int r = std::min ((int) x4, 3);
    const float lo = detail::logLerpRow (kBottomE05[r], j, ts);
    const float hi = detail::logLerpRow (kBottomE05[r + 1], j, ts);
    const float v = std::exp (lo + (x4 - (float) r) * (hi - lo));
    // Settings from 0.1 to 2v map to v up to 2v and meet the plain setting there without a step.
    // At dimension 2 and diffusion 1, v is 0.309: 0.1 becomes 0.309, 0.2 about 0.40, and 0.618
    // upward passes through. Requiring v above 0.1 keeps the divisor positive.
    if (v > 0.1f && expanse < 2.0f * v)
        return v * std::exp2 (std::log (std::max (expanse, 0.1f) / 0.1f) / std::log (2.0f * v / 0.1f));
    return expanse;
}

namespace expanse_cal
{
const double kNbT[kNumT] = { 0.1, 0.2, 0.35, 0.6, 1.0, 1.7, 2.8, 4.7, 8.0, 13.0, 22.0, 40.0 };
const double kNbDim[kNumDim] = { 0.5, 1.0, 2.0, 3.5, 5.0 };
const double kNbDiff[kNumDiff] = { 0.0, 0.5, 1.0 };
const double kNbMod[kNumMod] = { 0.0, 0.25, 0.5, 1.0 };

double nbRt60Measured (double decay, double dimension, double diffusion, double modDepth) noexcept
{
    const SettingDefaults& fallback = kSettingDefaults;
    decay = finiteOr (decay, (double) fallback.decay);
    const double d = std::clamp (decay, 0.1, 40.0);
    // Interval 10, from 22 to 40, is what remains when the loop finds no upper end. For a decay of
    // 1.3 it stops at i = 4, and fT is log(1.3) / log(1.7), about 0.49.
    int i = 10;
    for (int k = 0; k < 10; ++k)
        if (d <= kNbT[k + 1]) { i = k; break; }
    const double fT = std::log (d / kNbT[i]) / std::log (kNbT[i + 1] / kNbT[i]);

    const double dim = finiteClamp (dimension, 0.5, 5.0, (double) fallback.size);
    const int j = dim <= 1.0 ? 0 : dim <= 2.0 ? 1 : dim <= 3.5 ? 2 : 3;
    const double fD = (dim - kNbDim[j]) / (kNbDim[j + 1] - kNbDim[j]);

    const double diff = finiteClamp (diffusion, 0.0, 1.0, (double) fallback.diffusion);
    const int k = diff <= 0.5 ? 0 : 1;
    const double fF = (diff - kNbDiff[k]) / (kNbDiff[k + 1] - kNbDiff[k]);

    const double mod = finiteClamp (modDepth, 0.0, 1.0, (double) fallback.modDepth);
    const int m = mod <= 0.25 ? 0 : mod <= 0.5 ? 1 : 2;
    const double fM = (mod - kNbMod[m]) / (kNbMod[m + 1] - kNbMod[m]);

    // The lambdas nest one axis each and blend logarithms from sixteen grid points. The 0.001
    // minimum keeps a zero entry from giving minus infinity.
    auto at = [] (int mi, int ki, int ji, int ti) { return std::log (std::max (kNbRt60[gridIndex (mi, ki, ji, ti)], 0.001)); };
    auto alongT = [&] (int mi, int ki, int ji) { const double a = at (mi, ki, ji, i); return a + fT * (at (mi, ki, ji, i + 1) - a); };
    auto alongDim = [&] (int mi, int ki) { const double a = alongT (mi, ki, j); return a + fD * (alongT (mi, ki, j + 1) - a); };
    auto alongDiff = [&] (int mi) { const double a = alongDim (mi, k); return a + fF * (alongDim (mi, k + 1) - a); };
    const double a = alongDiff (m);
    double result = std::exp (a + fM * (alongDiff (m + 1) - a));
    // Past the last grid point RT60 grows in proportion: a decay of 80 gives twice the value at
    // 40.
    if (decay > 40.0)
        result *= decay / 40.0;
    return result;
}
} // namespace expanse_cal
} // namespace nimbrel::dsp
