#pragma once

// reverbs/hall/: the HALL unit.

#include "reverbs/LoopModLfo.h"
#include "reverbs/SlotMemory.h"

#include <cstdint>
#include <vector>

namespace nimbrel::hall
{
// The hall record a slot fills from the knobs every chunk.
struct UnitParams
{
    float decay = 3.0f;       // seconds (raw decay x the hall's decay multiplier)
    float size = 1.0f;        // 0.25 .. 2.5
    float diffusion = 1.0f;   // 0 .. 1.3
    float tone = 0.0f;        // -1 .. 1
    float early = 0.33f;
    float wander = 1.0f;
    float width = 1.67f;      // input cross-feed: 0 summed, 2 separate
    float modDepth = 0.0f;
    float modRate = 0.0f;     // Hz
    float modAmount = 28.0f;  // samples at full depth
};

// The HALL reverb: 32 early taps per channel, four allpasses on each late feed, and a
// 16-line feedback network (lines 0-7 left, 8-15 right) with three-band loss filters,
// modulated Lagrange reads and a slow random wander per line, then an 8-biquad output EQ.
// Computes in double precision; delay memory is single precision.
class Unit
{
public:
    struct Tuning
    {
        double crossMix = 0.43, refDecay = 3.02, offsetSlope = 1.1, earlyLevel = 0.17, inputGain = 1.0,
               lateFeedMs = 4.0, diffScale = 0.2, lowCrossHz = 550.0, lowDecay = 0.6, lowSlope = 0.003,
               highCrossHz = 3600.0, highDecay = 0.47, highSlope = 0.113, earlyTiltDb = -3.2, earlyTiltFrom = 1.2,
               earlyTiltTo = 9.7, wanderMs = 0.035, wanderHz = 0.7, lateCross = 0.08, coupling = 0.4,
               butterflyAngle = 0.785398, outputGain = 0.447, lowShelfHz = 94.7, lowShelfDb = 6.0,
               lowShelfQ = 0.996, peak1Hz = 40.0, peak1Db = 1.29, peak1Q = 0.3, peak2Hz = 300.0, peak2Db = 4.72,
               peak2Q = 0.631, highShelfHz = 5432.0, highShelfDb = -20.0, highShelfQ = 0.704, topHz = 9353.0,
               sampleRate = 48000.0;

        double* values() noexcept { return &crossMix; }
        const double* values() const noexcept { return &crossMix; }
    };
    static_assert (sizeof (Tuning) == 36 * sizeof (double), "the tuning is 36 packed doubles");

    static constexpr int kLines = 16;
    static constexpr int kTaps = 32;

    Unit();

    // Sizes the delays for a sample rate and block limit; ends cleared.
    void prepare (double sampleRate, int blockLimit);
    // Silence, with the wander generators reseeded and the oscillators at their phases.
    void resetAll() noexcept;
    // In place on n >= 1 samples.
    void process (double* left, double* right, int n, const UnitParams& p) noexcept;

    void setSeed (uint32_t s) noexcept { seed = s; }
    // Delay memory comes from `m` from the next prepare on (null: the unit's own).
    void useMemory (nimbrel::dsp::SlotMemory* m) noexcept { memory = m; }
    nimbrel::dsp::LoopModLfo& oscillators() noexcept { return lfo; }

    Tuning tuning;

private:
    struct Allpass
    {
        nimbrel::dsp::FloatBuffer buffer;
        int32_t length = 1;
        int32_t position = 0;

        double run (double x, double g) noexcept
        {
            const double z = buffer[(size_t) position];
            const double v = x + g * z;
            buffer[(size_t) position] = (float) v;
            if (++position >= length)
                position = 0;
            return z - g * v;
        }
    };

    struct Biquad
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0, s1 = 0.0, s2 = 0.0;

        double run (double x) noexcept
        {
            const double y = b0 * x + s1;
            s1 = b1 * x - a1 * y + s2;
            s2 = b2 * x - a2 * y;
            return y;
        }
    };

    void designEqualiser() noexcept;
    void blockGains (const UnitParams& p, double newSize) noexcept;

    nimbrel::dsp::SlotMemory* memory = nullptr;
    int32_t blockLimit = 1;
    nimbrel::dsp::FloatBuffer earlyL, earlyR;
    int32_t earlyMask = 0, earlyWrite = 0;
    nimbrel::dsp::FloatBuffer lineMemory;   // kLines lines of lineLength floats
    int32_t lineLength = 0, lineMask = 0, lineWrite = 0;
    Allpass allpass[2][4];
    bool silent = false;   // early, line and allpass memory hold only zeros: nothing ran since they were cleared

    double apGain = 0.0, earlyOffset = 0.0;
    double lo[kLines] {}, hi[kLines] {}, gainA[kLines] {}, gainB[kLines] {}, gainN[kLines] {};
    double lowCoef = 1.0, highCoef = 1.0;   // 1 - a of the two one-poles
    static constexpr int kGainInputs = 11;
    double gainsFor[kGainInputs] {};   // inputs of the last line gains (cleared by prepare)
    // Per line wander: generator state, two smoothers, target and hold counter.
    uint32_t wanderState[kLines] {};
    double wanderS1[kLines] {}, wanderS2[kLines] {}, wanderTarget[kLines] {};
    int32_t wanderHold[kLines] {};
    Biquad eq[2][8];
    double designedTuning[35] {};
    bool designed = false;
    double smoothedSize = -1.0;
    // Per-block values the last block ended on (besides apGain, earlyOffset and the line gains).
    struct BlockValues
    {
        double depth = 0.0, early = 0.0, injection = 0.0;
    };
    BlockValues last;
    nimbrel::dsp::LoopModLfo lfo;
    double phaseCos[4][kLines] {}, phaseSin[4][kLines] {};   // [oscillator][line]
    uint32_t seed = 0;
};
} // namespace nimbrel::hall
