#pragma once

// Impulse-response rendering and RT60 measurement of the MIREL network, shared by the
// calibration tool and the tests that check the generated table.

#include "engine/ExpanseCalibration.h"
#include "engine/VaneReverb.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace nimbrel::calibrate
{
struct Conditions
{
    double rate = 48000.0;
    float damping = 0.64f;
    float modRate = 1.0f;
    bool enginePath = true;   // apply the engine's short-end bend and short-decay weights
    double seconds = 0.0;     // rendered length; 0 picks one from the decay
    float rotationOverride = -1.0f;
    int forceNetworkRate = 0;
    double bandHz = 0.0;      // octave band centre to measure in; 0 = broadband
};

// Settings a voice gets for an EXPANSE setting, as the engine hands them to its voices.
struct VoiceSettings { float decay, size, diffusion; };

inline VoiceSettings engineVoiceSettings (float expanse, float dimension, float diffusion)
{
    const float e = nimbrel::dsp::shortEndBend (expanse, dimension, diffusion);
    auto smooth = [] (float u) { u = std::clamp (u, 0.0f, 1.0f); return u * u * (3.0f - 2.0f * u); };
    const float t = 3.0f;
    const float wDim = 0.35f + 0.65f * smooth ((e - 0.75f * t) / (0.25f * t));
    const float wDiff = 0.6f + 0.4f * smooth ((e - t / 3.0f) / (2.0f * t / 3.0f));
    return { e, std::clamp (dimension * wDim, 0.5f, 5.0f), std::clamp (diffusion * wDiff, 0.0f, 1.0f) };
}

// Renders the stereo impulse response (unit impulse in both channels) into energy per sample.
inline std::vector<float> renderEnergy (float expanse, float dimension, float diffusion, float modDepth,
                                        const Conditions& c, std::vector<float>* left = nullptr,
                                        std::vector<float>* right = nullptr)
{
    VaneReverb voice;
    constexpr int block = 512;
    voice.prepareForRender (c.rate, block);
    VoiceSettings vs { expanse, dimension, diffusion };
    if (c.enginePath)
        vs = engineVoiceSettings (expanse, dimension, diffusion);
    nimbrel::dsp::ShortDecay off { false, 3.0f, 1.0f, 1.0f };
    if (c.forceNetworkRate > 0)
    {
        voice.core->init (c.forceNetworkRate);
        voice.bridge.prepare (44100.0, block);
    }
    nimbrel::dsp::voiceReverb (voice, vs.decay, vs.size, c.damping, vs.diffusion, modDepth, c.modRate, off, nullptr);
    if (c.rotationOverride >= 0.0f)
        voice.core->rotation = c.rotationOverride;

    const double seconds = c.seconds > 0.0 ? c.seconds : std::max (4.0, 2.2 * expanse + 3.0);
    const auto total = (size_t) std::llround (seconds * c.rate);
    std::vector<float> energy (total);
    if (left) left->resize (total);
    if (right) right->resize (total);
    // Octave band: two cascaded constant-skirt band-passes (Q = sqrt 2), one state set per channel.
    struct Bq { double b0, b1, b2, a1, a2, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
                double run (double x) { const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2; x2 = x1; x1 = x; y2 = y1; y1 = y; return y; } };
    Bq band[4];
    if (c.bandHz > 0.0)
    {
        const double w0 = 2.0 * 3.141592653589793 * c.bandHz / c.rate, alpha = std::sin (w0) / (2.0 * 1.4142135623730951);
        const double a0 = 1.0 + alpha;
        for (auto& b : band) { b.b0 = alpha / a0; b.b1 = 0.0; b.b2 = -alpha / a0; b.a1 = -2.0 * std::cos (w0) / a0; b.a2 = (1.0 - alpha) / a0; }
    }
    double l[block], r[block];
    for (size_t pos = 0; pos < total; pos += block)
    {
        const int n = (int) std::min<size_t> (block, total - pos);
        std::fill (l, l + n, 0.0);
        std::fill (r, r + n, 0.0);
        if (pos == 0) { l[0] = 1.0; r[0] = 1.0; }
        voice.process (l, r, n);
        if (c.bandHz > 0.0)
            for (int i = 0; i < n; ++i) { l[i] = band[1].run (band[0].run (l[i])); r[i] = band[3].run (band[2].run (r[i])); }
        for (int i = 0; i < n; ++i)
        {
            energy[pos + (size_t) i] = (float) (l[i] * l[i] + r[i] * r[i]);
            if (left) (*left)[pos + (size_t) i] = (float) l[i];
            if (right) (*right)[pos + (size_t) i] = (float) r[i];
        }
    }
    return energy;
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
} // namespace nimbrel::calibrate
