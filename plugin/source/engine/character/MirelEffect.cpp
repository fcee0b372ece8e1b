/*
 * Colours a stereo block in place with tape saturation, heat, a DC blocker and a tone filter, then
 * blends it with the dry signal at small amounts. process interpolates the controls from start to
 * end value once per span of up to 32 samples and passes them to both channels' tape and heat,
 * while the filters and the fade run over the whole block afterwards. prepare has to run first, as
 * it sizes the dry copies and sets the DC coefficient. Filter and generator state carries on
 * between blocks until reset.
 */
#include "engine/character/MirelEffect.h"
#include "dsp/StereoLanes.h"
#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr double kTwoPi = 6.283185307179586;
// Must ascend strictly, since mapAmount divides by the gap between neighbours.
constexpr double kBreaks[7] = { 0.0, 0.1, 0.35, 0.5, 0.65, 0.8, 1.0 };
// Rows are indexed by the enum value, so their order has to match Map.
constexpr double kMaps[9][7] = {
    { 0.0, 0.1, 0.28, 0.36, 0.40, 0.425, 0.45 },    // tape drive o
    { 0.0, 0.1, 0.2, 0.275, 0.30, 0.375, 0.375 },   // tape emphasis e
    { 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.03 },         // tape noise z
    { 0.0, 0.08, 0.10, 0.16, 0.201, 0.25, 0.25 },   // heat I
    { 0.0, 0.1, 0.35, 0.5, 0.65, 0.8, 1.0 },        // heat bias W
    { 0.0, 0.1, 0.28, 0.35, 0.35, 0.45, 0.45 },     // heat top-cut N
    { 0.0, 0.1, 0.2, 0.25, 0.30, 0.35, 0.35 },      // heat squeeze M
    { 0.0, 0.1, 0.35, 0.45, 0.45, 0.45, 0.45 },     // tone t
    { 0.0, 0.24, 0.40, 0.40, 0.40, 0.44, 0.44 },    // wow shape P
};

// Zero is replaced by 1 because a xorshift generator started at zero yields zeros forever.
std::uint32_t derive (std::uint32_t seed, std::uint32_t mul, std::uint32_t mask) noexcept
{
    const std::uint32_t v = (seed * mul) ^ mask;
    return v == 0 ? 1u : v;
}
} // namespace

double MirelEffect::mapAmount (Map row, double x) noexcept
{
    if (x <= 0.0)
        return 0.0;
    const auto& values = kMaps[(int) row];
    if (x >= 1.0)
        return values[6];
    int k = 0;
    // Stops at k = 5 at the latest, since x is below 1 here and the last break is 1.
    while (x > kBreaks[k + 1])
        ++k;
    // For the tape drive row at x = 0.2, k is 1 and the result is 0.1 + 0.18 * 0.1 / 0.25 = 0.172.
    return values[k] + (values[k + 1] - values[k]) * (x - kBreaks[k]) / (kBreaks[k + 1] - kBreaks[k]);
}

void MirelEffect::prepare (double rate, int hostBlock)
{
    sampleRate = rate;
    maxBlock = std::max (1, hostBlock);
    dryL.assign ((size_t) maxBlock, 0.0);
    dryR.assign ((size_t) maxBlock, 0.0);
    dcCoef = std::exp (-kTwoPi * 60.0 / rate);
    // The tone coefficients depend on the sample rate too, so a new rate has to force them out of
    // date.
    toneFor = std::numeric_limits<double>::quiet_NaN();
    tapeL.prepare (rate, hostBlock);
    tapeR.prepare (rate, hostBlock);
    heatL.prepare (rate, HeatChannel::kLeft);
    heatR.prepare (rate, HeatChannel::kRight);
    reset();
}

void MirelEffect::seedGenerators() noexcept
{
    // With seed 0 the tape generators keep the default from their reset, and the heat generators
    // run on, as HeatChannel::reset leaves them alone.
    if (seed == 0)
        return;
    const auto s = (std::uint32_t) seed;
    tapeL.setGenerator (derive (s, 2246822507u, 3735928559u));
    tapeR.setGenerator (derive (s, 3266489909u, 3735928559u));
    heatL.setGenerator (derive (s, 668265263u, 305419896u));
    heatR.setGenerator (derive (s, 374761393u, 305419896u));
}

void MirelEffect::reset() noexcept
{
    tapeL.reset();
    tapeR.reset();
    heatL.reset();
    heatR.reset();
    for (int c = 0; c < 2; ++c)
    {
        toneLow[c][0] = toneLow[c][1] = toneLow[c][2] = 0.0;
        toneHigh[c] = tonePresence[c] = 0.0;
        dcIn[c] = dcOut[c] = 0.0;
    }
    // Has to follow the tape resets, which put their generators back to the default seed.
    seedGenerators();
}

void MirelEffect::process (double* left, double* right, int n) noexcept
{
    if (left == nullptr || right == nullptr || n < 1 || (amountStart < 1e-4 && amountEnd < 1e-4))
        return;

    const double tone = mapAmount (Map::tone, amountEnd);
    const int m = std::min (n, maxBlock);
    // The wet share grows linearly up to an amount of 0.01: 0.005 gives 0.5.
    const double fadeA = std::min (amountStart / 0.01, 1.0);
    const double fadeB = std::min (amountEnd / 0.01, 1.0);
    const bool fading = fadeA < 1.0 || fadeB < 1.0;
    if (fading)
    {
        std::copy (left, left + m, dryL.begin());
        std::copy (right, right + m, dryR.begin());
    }

    // The amount holds still in almost every chunk: its seven map look-ups run again only when
    // the span's amount moves.
    double mappedFor = std::numeric_limits<double>::quiet_NaN();
    double tapeDriveMap = 0.0, emphasis = 0.0, noise = 0.0, heatMap = 0.0, bias = 0.0, topCut = 0.0, squeeze = 0.0;
    for (int off = 0; off < m; off += 32)
    {
        const int len = std::min (32, m - off);
        // Controls are taken at each span's first sample: a block of 64 uses f = 0 and 0.5, never
        // the end value itself.
        const double f = m == 1 ? 0.0 : (double) off / m;
        const double x = amountStart + (amountEnd - amountStart) * f;
        const double sat = saturationStart + (saturationEnd - saturationStart) * f;
        const double hiss = hissStart + (hissEnd - hissStart) * f;

        if (! (x == mappedFor))
        {
            mappedFor = x;
            tapeDriveMap = mapAmount (Map::tapeDrive, x);
            emphasis = mapAmount (Map::emphasis, x);
            noise = mapAmount (Map::noise, x);
            heatMap = mapAmount (Map::heat, x);
            bias = mapAmount (Map::bias, x);
            topCut = mapAmount (Map::topCut, x);
            squeeze = mapAmount (Map::squeeze, x);
        }
        // Runs from 1 to 3.25, as the map tops out at 0.45; full amount with saturation 0.5 gives
        // 2.125.
        const double drive = 1.0 + 5.0 * tapeDriveMap * sat;
        const double hissLevel = std::min (1.0, hiss * hiss);
        // Both channels get equal settings, which processPair needs to run them in one loop
        // instead of one after the other.
        for (auto* tape : { &tapeL, &tapeR })
        {
            tape->setDrive (drive);
            tape->setEmphasis (emphasis);
            tape->setNoise (noise);
            tape->setHissLevel (hissLevel);
        }
        // Saturation scales only the tape drive and the heat; bias, top cut and squeeze follow the
        // amount alone.
        const double heat = heatMap * sat;
        heatL.setAmounts (heat, bias, topCut, squeeze);
        heatR.setAmounts (heat, bias, topCut, squeeze);

        TapeTransport::processPair (tapeL, tapeR, left + off, right + off, len);
        HeatChannel::processPair (heatL, heatR, left + off, right + off, len);
    }

    // The DC blocker and the tone section run both channels side by side (one lane each).
    using nimbrel::lanes::Double2;
    using nimbrel::lanes::pair;
    const bool toneOn = tone > 1e-4;
    double fLow = 0.0, dHigh = 0.0, bPresence = 0.0, lift = 0.0;
    if (toneOn)
    {
        // Worked out again only when the tone moves (prepare clears the remembered tone).
        if (! (tone == toneFor))
        {
            toneFor = tone;
            // The low-pass corner falls as the tone rises: at the map's highest tone, 0.45, it is
            // about 5.2 kHz.
            toneLowCoef = std::exp (-kTwoPi * std::max (800.0, 20000.0 * std::pow (0.05, tone)) / sampleRate);
            toneHighCoef = std::exp (-kTwoPi * (100.0 * tone + 20.0) / sampleRate);
            tonePresenceCoef = std::exp (-kTwoPi * 1200.0 / sampleRate);
        }
        fLow = toneLowCoef;
        dHigh = toneHighCoef;
        bPresence = tonePresenceCoef;
        lift = 0.4 * tone;
    }
    Double2 in = pair (dcIn[0], dcIn[1]), out = pair (dcOut[0], dcOut[1]);
    // Grouped by stage here but by channel in toneLow, so the indices swap on loading and again on
    // storing.
    Double2 lows[3] = { pair (toneLow[0][0], toneLow[1][0]), pair (toneLow[0][1], toneLow[1][1]),
                        pair (toneLow[0][2], toneLow[1][2]) };
    Double2 high = pair (toneHigh[0], toneHigh[1]), presence = pair (tonePresence[0], tonePresence[1]);
    for (int i = 0; i < m; ++i)
    {
        const Double2 x = pair (left[i], right[i]);
        // A constant input cancels in x - in, leaving only the old output, which shrinks by dcCoef
        // each sample towards zero.
        Double2 v = x - in + dcCoef * out;
        in = x;
        // Kept before the tone filters change v, so that they stay out of the DC blocker's
        // feedback.
        out = v;
        if (toneOn)
        {
            for (auto& low : lows)
            {
                low = fLow * low + (1.0 - fLow) * v;
                v = low;
            }
            high = dHigh * high + (1.0 - dHigh) * v;
            // Subtracting the low-passed signal leaves a high-pass; the part of it above about
            // 1200 Hz is then raised by lift.
            const Double2 w = v - high;
            presence = bPresence * presence + (1.0 - bPresence) * w;
            v = w + lift * (w - presence);
        }
        left[i] = v[0];
        right[i] = v[1];
    }
    for (int c = 0; c < 2; ++c)
    {
        dcIn[c] = in[c];
        dcOut[c] = out[c];
        for (int stage = 0; stage < 3; ++stage)
            toneLow[c][stage] = lows[stage][c];
        toneHigh[c] = high[c];
        tonePresence[c] = presence[c];
    }

    if (fading)
    {
        for (int i = 0; i < m; ++i)
        {
            // Reaches fadeB exactly on the last sample: from 0 to 0.5 over three samples, g is 0,
            // 0.25, 0.5. A single sample takes fadeA, avoiding a division by zero.
            const double g = m < 2 ? fadeA : fadeA + (fadeB - fadeA) * i / (m - 1);
            left[i] = dryL[(size_t) i] * (1.0 - g) + left[i] * g;
            right[i] = dryR[(size_t) i] * (1.0 - g) + right[i] * g;
        }
    }
}
