#pragma once

// Impulse-response rendering and RT60 measurement of the MIREL network, shared by the
// calibration tool, the decay read-out benchmark and the tests that measure decays.

#include "mirel/ExpanseCalibration.h"
#include "mirel/MirelVoicePool.h"
#include "mirel/VaneReverb.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace nimbrel::calibrate
{
// How a grid point is rendered and measured. The defaults are the method the RT60 table is
// generated with (see the calibration tool's usage): the engine's voices at DAMPING 1
// (network damping 0.8) and MOD rate 1 Hz; the sum of both channels in the 707 Hz octave band;
// the time its decay curve takes to fall by 60 dB.
struct Conditions
{
    double rate = 48000.0;
    float damping = 0.8f;
    float modRate = 1.0f;
    bool enginePath = true;   // through the engine's voice pool (short-end bend, short-decay weights)
    double seconds = 0.0;     // rendered length; 0 picks one from the decay and dimension
    bool sumChannels = true;  // measure left + right; false: the energy of both channels
    double bandHz = 707.0;    // octave band (two band-pass sections) to measure in; 0 = broadband
    bool fallTime = true;     // the time the decay curve takes to reach fitToDb, scaled to 60 dB;
    double fitFromDb = 0.0;   // false: a least-squares line through the curve between these levels
    double fitToDb = -60.0;
};

inline double renderSeconds (double decay, double dimension)
{
    return std::max (6.0, 2.5 * decay * (1.0 + dimension / 5.0) + 4.0);
}

// The 60 RT60 values the decay calibration was made with: five rows measured on this network
// (by a method that was not recorded), as {mod, diff, dim} grid indices and their RT60s at the
// 12 decay settings. The generated table keeps them exactly.
struct AnchorRow { int mod, diff, dim; double rt60[12]; };
inline constexpr AnchorRow kAnchorRows[5] = {
    { 0, 0, 0, { 0.492, 0.655, 0.802, 0.95, 1.413, 2.212, 3.33, 5.154, 8.38, 13.009, 20.279, 31.987 } },
    { 0, 0, 4, { 0.325, 0.953, 1.098, 1.192, 1.294, 2.284, 3.598, 6.723, 11.03, 17.443, 25.398, 42.855 } },
    { 0, 2, 4, { 0.53, 0.658, 0.713, 0.863, 1.529, 2.659, 7.247, 10.492, 16.148, 23.885, 36.577, 59.154 } },
    { 2, 1, 2, { 0.476, 0.671, 0.773, 0.971, 1.357, 2.107, 3.787, 5.896, 9.242, 13.835, 21.817, 37.055 } },
    { 3, 2, 4, { 0.54, 0.637, 0.685, 0.848, 1.443, 2.471, 6.488, 8.87, 12.677, 18.016, 27.009, 43.853 } } };

// Octave band-pass: two cascaded constant-skirt sections (Q = sqrt 2), one channel.
struct OctaveBand
{
    struct Section
    {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        double run (double x) { const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2; x2 = x1; x1 = x; y2 = y1; y1 = y; return y; }
    };
    Section first, second;

    void design (double centreHz, double rate)
    {
        const double w0 = 2.0 * 3.141592653589793 * centreHz / rate, alpha = std::sin (w0) / (2.0 * 1.4142135623730951);
        const double a0 = 1.0 + alpha;
        for (auto* s : { &first, &second })
        {
            s->b0 = alpha / a0; s->b1 = 0.0; s->b2 = -alpha / a0;
            s->a1 = -2.0 * std::cos (w0) / a0; s->a2 = (1.0 - alpha) / a0;
        }
    }
    double run (double x) { return second.run (first.run (x)); }
};

struct Response
{
    std::vector<float> left, right;
};

// The stereo impulse response (a unit impulse into both channels) of a voice at an EXPANSE
// setting: with enginePath, through the engine's own voice pool, which bends the short end and
// shrinks size and diffusion for short decays exactly as the engine does; without it, a bare
// voice given the setting as its decay.
inline Response renderResponse (float expanse, float dimension, float diffusion, float modDepth, const Conditions& c)
{
    constexpr int block = 512;
    const double seconds = c.seconds > 0.0 ? c.seconds : renderSeconds (expanse, dimension);
    const auto total = (size_t) std::llround (seconds * c.rate);
    Response out { std::vector<float> (total), std::vector<float> (total) };

    VaneReverb voice;
    voice.prepareForRender (c.rate, block);
    nimbrel::dsp::MirelVoicePool pool;
    const nimbrel::dsp::MirelVoicePool::Knobs knobs { expanse, dimension, diffusion, c.damping, modDepth, c.modRate, dimension };
    if (c.enginePath)
    {
        const float phases[4] {};
        pool.prepare (c.rate, block, voice, phases);
    }
    else
    {
        const nimbrel::dsp::ShortDecay off { false, 3.0f, 1.0f, 1.0f };
        nimbrel::dsp::voiceReverb (voice, expanse, dimension, c.damping, diffusion, modDepth, c.modRate, off, nullptr);
    }

    double l[block], r[block];
    for (size_t pos = 0; pos < total; pos += block)
    {
        const int n = (int) std::min<size_t> (block, total - pos);
        std::fill (l, l + n, 0.0);
        std::fill (r, r + n, 0.0);
        if (pos == 0) { l[0] = 1.0; r[0] = 1.0; }
        if (c.enginePath)
        {
            pool.computeSettings (knobs, nimbrel::dsp::ShortDecay {});
            pool.process (l, r, n, 0, pos == 0);
        }
        else
            voice.process (l, r, n);
        for (int i = 0; i < n; ++i)
        {
            out.left[pos + (size_t) i] = (float) l[i];
            out.right[pos + (size_t) i] = (float) r[i];
        }
    }
    return out;
}

// Schroeder backward integration in dB relative to the total energy (over the first `length` samples).
inline std::vector<double> schroederDb (const std::vector<float>& energy, size_t length)
{
    length = std::min (length, energy.size());
    std::vector<double> edc (length);
    double acc = 0.0;
    for (size_t i = length; i-- > 0;)
    {
        acc += energy[i];
        edc[i] = acc;
    }
    const double total = std::max (acc, 1e-300);
    for (auto& v : edc)
        v = 10.0 * std::log10 (std::max (v / total, 1e-30));
    return edc;
}

// RT60 from a least-squares line through the decay curve between `fromDb` and `toDb`
// (negative values, e.g. -5 and -35 for T30).
inline double fitRt60 (const std::vector<double>& edcDb, double rate, double fromDb, double toDb)
{
    size_t a = 0;
    while (a < edcDb.size() && edcDb[a] > fromDb) ++a;
    size_t b = a;
    while (b < edcDb.size() && edcDb[b] > toDb) ++b;
    if (b >= edcDb.size() || b <= a + 1)
        return 0.0;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    const double n = (double) (b - a);
    for (size_t i = a; i < b; ++i)
    {
        const double x = (double) i / rate;
        sx += x; sy += edcDb[i]; sxx += x * x; sxy += x * edcDb[i];
    }
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    return slope < 0.0 ? -60.0 / slope : 0.0;
}

// Energy per sample of a stereo response in the measuring band.
inline std::vector<float> bandEnergy (const std::vector<float>& left, const std::vector<float>& right, const Conditions& c)
{
    OctaveBand band[2];
    if (c.bandHz > 0.0)
        for (auto& b : band) b.design (c.bandHz, c.rate);
    std::vector<float> energy (left.size());
    for (size_t i = 0; i < left.size(); ++i)
    {
        double l = left[i], r = right[i];
        if (c.bandHz > 0.0) { l = band[0].run (l); r = band[1].run (r); }
        energy[i] = (float) (l * l + r * r);
    }
    return energy;
}

// RT60 from the time the decay curve first reaches `db`, scaled to a 60 dB fall.
inline double fallTimeRt60 (const std::vector<double>& edcDb, double rate, double db)
{
    size_t i = 0;
    while (i < edcDb.size() && edcDb[i] > db) ++i;
    return i < edcDb.size() ? (double) i / rate * (-60.0 / db) : 0.0;
}

// RT60 of a stereo response under the given conditions.
inline double rt60Of (const Response& ir, const Conditions& c)
{
    std::vector<float> energy;
    if (c.sumChannels)
    {
        std::vector<float> sum (ir.left.size()), silent (ir.left.size(), 0.0f);
        for (size_t i = 0; i < sum.size(); ++i)
            sum[i] = ir.left[i] + ir.right[i];
        energy = bandEnergy (sum, silent, c);
    }
    else
        energy = bandEnergy (ir.left, ir.right, c);
    const auto edc = schroederDb (energy, energy.size());
    return c.fallTime ? fallTimeRt60 (edc, c.rate, c.fitToDb) : fitRt60 (edc, c.rate, c.fitFromDb, c.fitToDb);
}

// RT60 of one grid point under the given conditions.
inline double measureRt60 (double decay, double dimension, double diffusion, double modDepth, const Conditions& c)
{
    return rt60Of (renderResponse ((float) decay, (float) dimension, (float) diffusion, (float) modDepth, c), c);
}
} // namespace nimbrel::calibrate
