/*
 * Colours one channel of doubles in place with two independent processors. The tape one saturates,
 * runs an emphasis pair and a low-pass, then adds hiss; the heat one cuts the top, saturates
 * around a wandering bias, then squeezes the lows. Both turn their settings into filter
 * coefficients once per call and carry filter and noise state into the next, so prepare has to
 * come first and blocks have to arrive in order.
 */
#include "engine/TapeTransport.h"
#include "engine/RationalTanh.h"
#include <algorithm>
#include <cmath>

namespace
{
constexpr double kTwoPi = 6.283185307179586;
constexpr double kTwoPow32Inv = 1.0 / 4294967296.0;

// Advances the caller's state in place and returns it. A state of zero would stay zero for good,
// so a seed must be nonzero.
std::uint32_t xorshift (std::uint32_t& s) noexcept
{
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

// Feedback coefficient of a one-pole low-pass, used as state = p * state + (1 - p) * input; 1000
// Hz at 48 kHz gives about 0.877.
double pole (double hz, double sr) noexcept { return std::exp (-kTwoPi * hz / sr); }
} // namespace

//==============================================================================
void TapeTransport::prepare (double rate, int) noexcept
{
    sampleRate = rate;
    emphasisPole = pole (3180.0, rate);
    reset();
}

void TapeTransport::reset() noexcept
{
    emphasisState = deemphasisState = outputState = 0.0;
    noise1 = noise2 = noise3 = noiseEnvelope = 0.0;
    // Rewinding the generator makes the random sequence repeat exactly after a reset.
    generator = kDefaultSeed;
}

std::uint32_t TapeTransport::nextRandom() noexcept { return xorshift (generator); }

void TapeTransport::process (double* x, int n) noexcept
{
    if (x == nullptr || n < 1)
        return;

    outputPole = pole (std::max (2000.0, 10000.0 * speed + 8000.0), sampleRate);
    const bool hiss = noise >= 1e-6 && hissLevel >= 1e-6;
    if (hiss)
    {
        pole1000 = pole (1000.0, sampleRate);
        pole100 = pole (100.0, sampleRate);
        poleNoise = pole (6000.0 * speed + 12000.0, sampleRate);
        // Maps noise to decibels: 1 gives -40 dB, a gain of 0.01, and values near 0 approach -66
        // dB.
        noiseGain = std::pow (10.0, (26.0 * noise - 66.0) / 20.0);
    }

    const double g = driveGain;
    const double norm = g / std::max (1.0, 3.0 * std::tanh (g / 3.0));
    const double p = emphasisPole;
    const double boost = 1.8 * emphasis;

    for (int i = 0; i < n; ++i)
    {
        const double v = x[i] * g / 3.0;
        // The negative half is driven 1.15 times harder and scaled back, so the slope at zero
        // matches but it levels off near -0.87 instead of 1.
        const double f = v >= 0.0 ? nimbrel::rationalTanh (v) : nimbrel::rationalTanh (1.15 * v) / 1.15;
        double y = 3.0 * f * norm;

        emphasisState = (1.0 - p) * y + p * emphasisState;
        y = y + boost * (y - emphasisState);
        deemphasisState = (1.0 - p) * y + p * deemphasisState;
        y = y - boost * (y - deemphasisState);
        outputState = outputPole * outputState + (1.0 - outputPole) * y;
        y = outputState;

        if (hiss)
        {
            const double w = 2.0 * (nextRandom() * kTwoPow32Inv) - 1.0;
            noise1 = pole1000 * noise1 + (1.0 - pole1000) * w;
            const double w2 = w + 0.5 * (w - noise1);
            noise2 = pole100 * noise2 + (1.0 - pole100) * w2;
            noise3 = poleNoise * noise3 + (1.0 - poleNoise) * (w2 - noise2);
            noiseEnvelope += 0.001 * (std::abs (y) - noiseEnvelope);
            // A second draw, separate from the steady hiss, is scaled by the slow envelope of the
            // output, so this part of the noise fades with the signal.
            const double w3 = 2.0 * (nextRandom() * kTwoPow32Inv) - 1.0;
            y += (noise * 0.1 * w3 * noiseEnvelope + noise3 * noiseGain) * hissLevel;
        }
        x[i] = y;
    }
}

//==============================================================================
const HeatChannel::Constants HeatChannel::kLeft {
    -0.04584359922446311, 0.07619717428460718, 1.1322009035851806, 7942.329698940739, 2064919629u
};
const HeatChannel::Constants HeatChannel::kRight {
    -0.045005797012709084, 0.041433687414973976, 1.1474660033592954, 8583.241595653817, 2982484841u
};

void HeatChannel::prepare (double rate, const Constants& constants) noexcept
{
    sampleRate = rate;
    k = constants;
    generator = constants.seed;
    reset();
}

// Leaves the generator running, since only prepare reseeds it. Counter 0 makes the first squeezed
// sample work out cz afresh.
void HeatChannel::reset() noexcept
{
    top = envelope = low = wander1 = wander2 = previous = previousBias = 0.0;
    primed = false;
    memory = squeezeLow = squeezeSmooth = 0.0;
    squeezeGain = 1.0;
    counter = 0;
}

void HeatChannel::process (double* x, int n) noexcept
{
    if (x == nullptr || n < 1)
        return;
    const double U = heatAmount, W = biasAmount, N = topCutAmount, M = squeezeAmount;
    if (U + W + N + M < 1e-6)
        return;

    const bool doTop = N > 1e-6;
    const bool doHeat = U > 1e-6 || W > 1e-6;
    const bool doSqueeze = M > 1e-6;
    // N = 0.5 gives 18850 Hz and N = 1 gives 1600 Hz, before topCutScale; the fourth power keeps
    // most of the cut near the top of the range.
    if (doTop)
        cTop = std::exp (-kTwoPi * std::max (1500.0, (1.0 - 0.92 * N * N * N * N) * 20000.0 * k.topCutScale) / sampleRate);
    if (doHeat)
        cLow = std::exp (-kTwoPi * (k.lowPassBaseHz / (3.0 * U * U + 1.0)) / sampleRate);
    if (doSqueeze)
    {
        cA = std::exp (-1.0 / (0.1 * sampleRate));
        cR = std::exp (-1.0 / (0.5 * sampleRate));
        pole800 = pole (800.0, sampleRate);
    }

    const double U2 = U * U;
    const double gain = (1.0 + k.biasTrim) * (9.0 * U2 + 1.0);
    const double knee = 3.0 - 2.0 * U;
    const double kneeValue = nimbrel::rationalTanh (knee);
    // Above the knee the curve goes on as a line of slope 0.05 that starts at kneeValue, so there
    // is no jump; U = 1 lowers the knee from 3 to 1.
    auto curve = [&] (double v) noexcept
    {
        if (v >= 0.0)
            return v > knee ? kneeValue + 0.05 * (v - knee) : nimbrel::rationalTanh (v);
        return nimbrel::rationalTanh (1.2 * v) / 1.2;
    };
    const double heatMix = std::min (1.0, 3.0 * U);
    const double sq = M * M;

    for (int i = 0; i < n; ++i)
    {
        double s = x[i];
        if (doTop)
        {
            s = (1.0 - cTop) * s + cTop * top;
            top = s;
        }
        if (doHeat)
        {
            const double mag = std::abs (s);
            envelope += (mag - envelope) * (mag > envelope ? 0.005 : 0.0005);
            low = cLow * low + (1.0 - cLow) * s;
            const double r = xorshift (generator) * kTwoPow32Inv - 0.5;
            // Two leaky sums turn white noise into a slow drift, wider on loud passages; W = 0
            // feeds in nothing new.
            wander1 = 0.999 * (wander1 + (0.7 * envelope + 0.3) * 0.0004 * W * r);
            wander2 = 0.9997 * (wander2 + wander1);
            const double bias = 0.2 * (W * k.wanderWeight + wander2);
            const double q = ((1.0 - 0.6 * U2) * s + 0.6 * U2 * low + bias) * gain;
            const double offset = bias * gain;
            if (! primed)
            {
                // Averaging the first sample with a zeroed state instead made a -69 dBFS click
                // out of digital silence after every reset.
                previous = q;
                previousBias = offset;
                primed = true;
            }
            const double mid = 0.5 * (q + previous);
            const double midOffset = 0.5 * (offset + previousBias);
            previous = q;
            previousBias = offset;
            // The bias offset is removed through the same two-point average as the signal, so
            // silence stays exactly silent while the bias wanders (the plain offset left -100 dBFS noise).
            double y = 0.5 * (curve (mid) + curve (q)) - 0.5 * (curve (midOffset) + curve (offset));
            // Makeup for the level lost in saturation: h = 2 gives about 2 / 0.964 = 2.07. The
            // 0.01 test avoids 0 / 0 in silence, and dividing by gain undoes the drive, with the
            // total held to 0.8.
            const double h = envelope * gain;
            const double th = nimbrel::rationalTanh (h);
            const double comp = th > 0.01 ? h / th : 1.0;
            y = std::min (0.8 * gain, comp) / gain * y;
            s = (1.0 - heatMix) * s + heatMix * y;
        }
        if (doSqueeze)
        {
            memory = (memory + 8e-5 * sq * s * s) * (1.0 - 2e-5);
            memory = memory > 0.0 ? std::min (memory, 0.8) : 0.0;
            const double threshold = 0.3 - 0.2 * sq;
            const double mag = std::abs (s);
            double r = mag > threshold ? 1.0 - 1.5 * sq * (mag - threshold) : 1.0;
            r = std::max (r, 0.4);
            // A gain that has to fall moves with the 0.1 s time constant, and one that recovers
            // with the 0.5 s one.
            const double pg = squeezeGain <= r ? cR : cA;
            squeezeGain = pg * squeezeGain + (1.0 - pg) * r;
            squeezeLow = pole800 * squeezeLow + (1.0 - pole800) * s;
            // Only the band below about 800 Hz is turned down. With squeezeGain at 0.4 the divisor
            // is 0.7, so lows come out at 0.57 and highs at 1.43.
            const double y = (s - squeezeLow + squeezeLow * squeezeGain) / std::max (0.5, 0.5 + 0.5 * squeezeGain);
            if (counter == 0)
                cz = std::exp (-kTwoPi * std::max (4000.0, 18000.0 - 10000.0 * memory) / sampleRate);
            // Wraps at 32, so the exp for cz runs on one squeezed sample in 32, and the count
            // carries over between calls.
            counter = (counter + 1) & 31;
            squeezeSmooth = cz * squeezeSmooth + (1.0 - cz) * y;
            const double a = 0.7 * sq * memory;
            s = (1.0 - a) * y + a * squeezeSmooth;
        }
        x[i] = s;
    }
}
