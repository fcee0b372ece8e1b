/*
 * Degrades a stereo signal by sampling and holding it coarsely at two reduced rates, then
 * colouring the result with two filter-and-clip stages. prepare() derives the hold periods,
 * smoothing coefficients and filters from the sample rate and must precede processing. In
 * processStereo() each sample updates an envelope, passes both hold paths, is blended with them by
 * the amount, and then goes through the microphone and speaker stages in series. The hold counters
 * are shared by both channels, while filters, envelopes and held values are kept per channel.
 */
#include "engine/character/Derez.h"
#include <algorithm>
#include <cmath>

namespace nimbrel
{
const double Derez::kMicT = std::pow (10.0, 0.358 / 20.0);
const double Derez::kSpkT = std::pow (10.0, -8.749 / 20.0);

namespace
{
constexpr double kPi = 3.141592653589793;
constexpr double kButterworthQ = 0.7071067811865476;

// Level changes in dB at 13 evenly spaced amounts from 0 to 1; gainFor() turns them into the
// opposite gain.
constexpr double kMicroDryDeltaDb[13] = { 0.0,    -0.867, -1.599, -2.156, -2.509, -2.656, -2.615,
                                          -2.417, -2.095, -1.678, -1.185, -0.628, -0.018 };
constexpr double kRateDeltaDb4Bit[13] = { 0.0,    -1.003, -1.989, -2.869, -3.511, -3.77,  -3.574,
                                          -3.905, -4.18,  -4.387, -4.515, -4.556, -4.509 };

enum class Shape { highPass, lowPass, peak };

// Taking the filter type as a template parameter lets this free function work on Derez's private
// Biquad. It also clears the filter's state.
template <typename Biquad>
void design (Biquad& bq, Shape shape, double freq, double q, double gainDb, double sr) noexcept
{
    const double w = 2.0 * kPi * std::min (freq, 0.45 * sr) / sr;
    const double cw = std::cos (w);
    const double alpha = std::sin (w) / (2.0 * q);
    double b0, b1, b2, a0, a1, a2;
    switch (shape)
    {
        case Shape::highPass:
            b0 = (1.0 + cw) / 2.0; b1 = -(1.0 + cw); b2 = b0;
            a0 = 1.0 + alpha; a1 = -2.0 * cw; a2 = 1.0 - alpha;
            break;
        case Shape::lowPass:
            b0 = (1.0 - cw) / 2.0; b1 = 1.0 - cw; b2 = b0;
            a0 = 1.0 + alpha; a1 = -2.0 * cw; a2 = 1.0 - alpha;
            break;
        case Shape::peak:
        default:
        {
            // A is the square root of the linear gain, since it acts on numerator and denominator
            // alike: 6 dB gives A = 1.413 and a gain of about 1.995 at the centre.
            const double A = std::pow (10.0, gainDb / 40.0);
            b0 = 1.0 + alpha * A; b1 = -2.0 * cw; b2 = 1.0 - alpha * A;
            a0 = 1.0 + alpha / A; a1 = -2.0 * cw; a2 = 1.0 - alpha / A;
            break;
        }
    }
    bq.b0 = b0 / a0; bq.b1 = b1 / a0; bq.b2 = b2 / a0;
    bq.a1 = a1 / a0; bq.a2 = a2 / a0;
    bq.z1 = bq.z2 = 0.0;
}

double compensation (const double* table, double amount) noexcept
{
    const double a = std::clamp (amount, 0.0, 1.0) * 12.0;
    // Capping k at 11 keeps k + 1 inside the table; amount 1 gives a = 12 and reads entry 12 with
    // a fraction of 1. An amount of 0.3 gives a = 3.6, so 60 % of the way from entry 3 to entry 4.
    const int k = std::min ((int) a, 11);
    return table[k] + (table[k + 1] - table[k]) * (a - k);
}

double gainFor (double deltaDb) noexcept
{
    return std::pow (10.0, -std::clamp (deltaDb, -12.0, 12.0) / 20.0);
}

// 15 levels from -1 to 1; std::round takes halves away from zero.
double quantise (double u) noexcept
{
    if (u < -1.0)
        return -1.0;
    return std::round (std::min (u, 1.0) * 7.0) / 7.0;
}

double limit (double v) noexcept
{
    return std::isfinite (v) ? std::clamp (v, -64.0, 64.0) : 0.0;
}
} // namespace

void Derez::prepare (double rate) noexcept
{
    sampleRate = rate;
    // Hold periods in samples, which may be fractional: 3 at 48 kHz but 2.75625 at 44.1 kHz.
    period1 = rate / 16000.0;
    period2 = rate / 9000.0;
    // Both smoothing cutoffs sit at 0.45 of their hold rate, 7200 of 16000 and 4050 of 9000.
    const double w1 = 2.0 * kPi * 7200.0 / rate;
    const double w2 = 2.0 * kPi * 4050.0 / rate;
    k1 = std::min (1.0, w1 / (1.0 + w1));
    k2 = std::min (1.0, w2 / (1.0 + w2));
    attack = 1.0 - std::exp (-1.0 / std::max (1.0, 0.001 * rate));
    release = 1.0 - std::exp (-1.0 / std::max (1.0, 0.1 * rate));

    for (auto& ch : channels)
    {
        design (ch.mic[0], Shape::highPass, 50.0, kButterworthQ, 0.0, rate);
        design (ch.mic[1], Shape::peak, 5000.0, 1.0, 3.5, rate);
        design (ch.mic[2], Shape::lowPass, 7000.0, kButterworthQ, 0.0, rate);
        design (ch.mic[3], Shape::lowPass, 7000.0, kButterworthQ, 0.0, rate);
        design (ch.speaker[0], Shape::highPass, 220.0, kButterworthQ, 0.0, rate);
        design (ch.speaker[1], Shape::peak, 1200.0, 1.8, 6.0, rate);
        design (ch.speaker[2], Shape::peak, 2600.0, 3.0, 3.0, rate);
        design (ch.speaker[3], Shape::lowPass, 7000.0, kButterworthQ, 0.0, rate);
    }
    reset();
}

void Derez::clearStates() noexcept
{
    for (auto& ch : channels)
    {
        ch.lp1b = ch.lp1a = ch.y1 = ch.h1 = 0.0;
        ch.lp2b = ch.lp2a = ch.y2 = ch.h2 = 0.0;
        ch.envelope = 0.0;
        for (auto& bq : ch.mic)
            bq.z1 = bq.z2 = 0.0;
        for (auto& bq : ch.speaker)
            bq.z1 = bq.z2 = 0.0;
    }
    count1 = count2 = 0.0;
}

void Derez::reset() noexcept
{
    clearStates();
    active = false;
}

void Derez::processStereo (double* left, double* right, int n, float start, float end) noexcept
{
    if (start < 1e-4f && end < 1e-4f)
    {
        // Marking the effect idle makes the next audible chunk start from cleared states instead
        // of old ones.
        active = false;
        return;
    }
    if (left == nullptr || right == nullptr || n < 1)
        return;
    if (! active)
    {
        clearStates();
        active = true;
    }

    const double gm0 = gainFor (compensation (kMicroDryDeltaDb, start));
    const double gm1 = gainFor (compensation (kMicroDryDeltaDb, end));
    const double gr0 = gainFor (compensation (kRateDeltaDb4Bit, start));
    const double gr1 = gainFor (compensation (kRateDeltaDb4Bit, end));
    double* io[2] = { left, right };

    for (int i = 0; i < n; ++i)
    {
        // t reaches 1 on the last sample, so a following chunk that starts at this end value
        // continues the ramp.
        const double t = (double) (i + 1) / n;
        const double amount = std::clamp ((double) start + t * ((double) end - (double) start), 0.0, 1.0);
        const double gm = gm0 + t * (gm1 - gm0);
        const double gr = gr0 + t * (gr1 - gr0);
        // The first hold path fades in over the lower half of the range and the second replaces it
        // over the upper half: amount 0.25 gives 0.5 and 0, amount 0.75 gives 1 and 0.5.
        const double mix1 = std::min (2.0 * amount, 1.0);
        const double mix2 = std::max (2.0 * amount - 1.0, 0.0);

        count1 += 1.0;
        const bool trigger1 = count1 >= period1;
        if (trigger1)
            count1 -= period1;
        count2 += 1.0;
        const bool trigger2 = count2 >= period2;
        if (trigger2)
            count2 -= period2;

        for (int c = 0; c < 2; ++c)
        {
            auto& ch = channels[c];
            const double x = io[c][i];
            const double xc = limit (x);
            const double mag = std::abs (x);
            ch.envelope += (mag - ch.envelope) * (mag > ch.envelope ? attack : release);
            // The floor keeps the divisions below away from zero in silence.
            const double v = std::max (ch.envelope, 1e-4);

            ch.lp1a += (xc - ch.lp1a) * k1;
            ch.lp1b += (ch.lp1a - ch.lp1b) * k1;
            // The step size follows the envelope: with v = 0.7 the levels lie 0.1 apart, and 0.33
            // is held as 0.3. Two one-pole passes smooth the input before the hold and one softens
            // the steps after it.
            if (trigger1)
                ch.h1 = quantise (ch.lp1b / v) * v;
            ch.y1 += (ch.h1 - ch.y1) * k1;

            ch.lp2a += (xc - ch.lp2a) * k2;
            ch.lp2b += (ch.lp2a - ch.lp2b) * k2;
            if (trigger2)
                ch.h2 = quantise (ch.lp2b / v) * v;
            ch.y2 += (ch.h2 - ch.y2) * k2;

            const double p = x + mix1 * (ch.y1 - x);
            const double a = p + mix2 * (ch.y2 - p);

            double m = a;
            for (auto& bq : ch.mic)
                m = bq.process (m);
            m *= 1.1;
            // A rational approximation of tanh. It passes 1 at m = 3 and reaches about 1.006 at 4,
            // beyond which the constant stops it from growing further.
            const double micClip = limit (m > 4.0 ? 1.0 : m < -4.0 ? -1.0 : m * (m * m + 27.0) / (9.0 * m * m + 27.0));
            const double b = a + (micClip * kMicT - a) * amount;

            double s = b;
            for (auto& bq : ch.speaker)
                s = bq.process (s);
            s *= 1.6;
            const double spkClip = limit (s > 4.0 ? 1.55 : s < -4.0 ? -1.55 : 1.55 * s * (s * s + 27.0) / (9.0 * s * s + 27.0));
            // The amount acts as the dry/wet mix of this stage, as it did for the microphone, and
            // the two compensation gains come last so they do not change how hard the clippers are
            // driven.
            io[c][i] = (b + (spkClip * kSpkT - b) * amount) * gm * gr;
        }
    }
}
} // namespace nimbrel
