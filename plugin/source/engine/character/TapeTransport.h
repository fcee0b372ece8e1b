#pragma once

#include "dsp/StereoLanes.h"
#include <cstdint>
#include <limits>

// One channel of the MIREL stage's tape machine: asymmetric saturation, pre- and
// de-emphasis around it, a 10.5 kHz output low-pass and level-following hiss.
class TapeTransport
{
public:
    static constexpr std::uint32_t kDefaultSeed = 3735928559u;

    void prepare (double sampleRate, int blockSize) noexcept;
    // Clears the filter and noise states and puts the generator back to its default seed.
    void reset() noexcept;
    void setGenerator (std::uint32_t state) noexcept { generator = state; }

    void setDrive (double g) noexcept { driveGain = g; }
    void setEmphasis (double e) noexcept { emphasis = e; }
    void setNoise (double z) noexcept { noise = z; }
    void setHissLevel (double h) noexcept { hissLevel = h; }

    void process (double* x, int numSamples) noexcept;
    // Both channels of a pair at once, sample for sample the same as process() on each; falls
    // back to process() when their settings differ.
    static void processPair (TapeTransport& left, TapeTransport& right, double* l, double* r, int numSamples) noexcept;

    // Whether the pairs' tape curve runs four samples at a time where the processor has AVX-512F
    // (the default); tests turn it off to compare the two builds.
    static void useWideCurves (bool wide) noexcept;

private:
    std::uint32_t nextRandom() noexcept;
    // Block coefficients; returns whether hiss runs.
    bool beginBlock() noexcept;
    // The level normalisation for drive gain g.
    double normFor (double g) noexcept;

    double sampleRate = 44100.0;
    double driveGain = 1.0;
    double speed = 0.25;
    double emphasis = 0.0;
    double noise = 0.0;
    double hissLevel = 0.0;
    double emphasisPole = 0.0;
    double outputPole = 0.0;
    double pole1000 = 0.0, pole100 = 0.0, poleNoise = 0.0, noiseGain = 0.0;
    // What the poles and the noise gain were last worked out for (NaN: not yet).
    double polesRate = std::numeric_limits<double>::quiet_NaN(), polesSpeed = 0.0;
    double noiseGainFor = std::numeric_limits<double>::quiet_NaN();
    double normDrive = std::numeric_limits<double>::quiet_NaN(), normValue = 1.0;
    double emphasisState = 0.0, deemphasisState = 0.0, outputState = 0.0;
    double noise1 = 0.0, noise2 = 0.0, noise3 = 0.0, noiseEnvelope = 0.0;
    std::uint32_t generator = kDefaultSeed;
};

// One channel of the MIREL stage's analogue channel: top cut, biased heat saturation with
// a slowly wandering bias, and an 800 Hz split squeeze compressor.
class HeatChannel
{
public:
    struct Constants
    {
        double biasTrim, wanderWeight, topCutScale, lowPassBaseHz;
        std::uint32_t seed;
    };
    static const Constants kLeft;
    static const Constants kRight;

    void prepare (double sampleRate, const Constants& constants) noexcept;
    // Clears every state (squeeze gain 1); the generator keeps its state.
    void reset() noexcept;
    void setGenerator (std::uint32_t state) noexcept { generator = state; }

    void setAmounts (double heat, double bias, double topCut, double squeeze) noexcept
    {
        heatAmount = heat; biasAmount = bias; topCutAmount = topCut; squeezeAmount = squeeze;
    }

    void process (double* x, int numSamples) noexcept;
    // Both channels of a pair at once, sample for sample the same as process() on each; the two
    // must have the same amounts and squeeze counter (MirelEffect sets and resets them together).
    static void processPair (HeatChannel& left, HeatChannel& right, double* l, double* r, int numSamples) noexcept;

private:
    struct Flags { bool top, heat, squeeze; };
    // The block's active sections and their coefficients.
    Flags beginBlock() noexcept;

    // One channel (Sample = double) or both channels of a pair side by side (Sample = Double2,
    // one channel a lane) run the same steps, in passes over spans of at most kSpan samples.
    static constexpr int kSpan = 32;
    template <typename Sample>
    struct SpanArrays
    {
        Sample sig[kSpan], midOf[kSpan], qOf[kSpan], biasOf[kSpan], midBiasOf[kSpan], envOf[kSpan];
    };
    template <typename Sample>
    static void runSpans (HeatChannel* const* channels, Flags flags, double* const* x, int n) noexcept;
    template <typename Sample>
    static void filterSpan (HeatChannel* const* channels, Flags flags, const double* const* x, int m,
                            SpanArrays<Sample>& span) noexcept;
    template <typename Sample>
    static void squeezeSpan (HeatChannel* const* channels, bool squeeze, const Sample* sig, double* const* x, int m) noexcept;

    double sampleRate = 44100.0;
    double heatAmount = 0.0, biasAmount = 0.0, topCutAmount = 0.0, squeezeAmount = 0.0;
    Constants k { 0.0, 0.0, 1.0, 8000.0, 1u };
    double cTop = 0.0, cLow = 0.0, cA = 0.0, cR = 0.0, pole800 = 0.0, cz = 0.0;
    // The amounts cTop and cLow were last worked out for (NaN: not yet), and whether cA, cR
    // and pole800 hold the current rate's values.
    double cTopFor = std::numeric_limits<double>::quiet_NaN(), cLowFor = std::numeric_limits<double>::quiet_NaN();
    bool squeezePolesSet = false;
    double top = 0.0, envelope = 0.0, low = 0.0, wander1 = 0.0, wander2 = 0.0, previous = 0.0;
    // The previous bias offset (bias x gain), and whether previous and it hold a real sample yet.
    double previousBias = 0.0;
    bool primed = false;
    double memory = 0.0, squeezeGain = 1.0, squeezeLow = 0.0, squeezeSmooth = 0.0;
    int counter = 0;
    std::uint32_t generator = 1u;
};
