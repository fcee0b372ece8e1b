#pragma once

// reverbs/chamber/: the CHAMBER unit and its tap layouts.

#include "reverbs/chamber/ChamberLayouts.h"
#include "reverbs/LoopModLfo.h"

#include <cstdint>
#include <vector>

namespace nimbrel::chamber
{
// The chamber record a slot fills from the knobs every chunk.
struct UnitParams
{
    float decay = 2.0f;       // seconds
    float size = 1.0f;        // 0.5 .. 2
    float diffusion = 1.0f;   // 0 .. 1.5
    float tone = 0.0f;        // -1 bright .. 1 dark
    float early = 2.0f;       // early-reflection level
    float bloom = 1.0f;       // stretch of the late onset
    float width = 1.24f;      // stereo width of the late part
    float modDepth = 0.0f;    // 0 .. 1
    float modRate = 0.0f;     // Hz
    float modAmount = 0.0f;   // line-delay modulation at full depth, samples
};

// The CHAMBER reverb: generated early reflections through short diffusers, a generated late
// onset in eight time groups through longer diffusers, and a 16-line Hadamard feedback network
// with per-line allpasses and two-band decay filters. Single-precision storage, per-sample
// arithmetic in double precision.
class Unit
{
public:
    using ErLayout = nimbrel::chamber::ErLayout;
    using FdLayout = nimbrel::chamber::FdLayout;

    static constexpr int kLines = 16;
    static constexpr double kLineMs[kLines] { 37.1, 44.9, 52.9, 60.7, 68.3, 77.9, 89.1, 101.9,
                                              41.3, 48.7, 56.3, 64.1, 72.7, 83.3, 95.3, 109.7 };
    static constexpr double kApMs[kLines] { 2.31, 3.07, 3.93, 4.71, 5.53, 6.29, 7.13, 7.97,
                                            2.69, 3.47, 4.31, 5.11, 5.89, 6.71, 7.51, 8.39 };
    static constexpr double kFeedSign[kLines] { 1, -1, 1, 1, -1, 1, -1, -1, 1, 1, -1, 1, -1, -1, 1, -1 };
    static constexpr double kOutSign[kLines] { 1, 1, -1, 1, 1, -1, -1, 1, -1, 1, 1, -1, 1, -1, 1, 1 };
    static constexpr double kErDiffMs[3] { 0.13, 0.29, 0.47 };
    static constexpr double kFdDiffMs[3] { 1.73, 2.87, 4.31 };

    Unit();

    // Sizes every buffer for the rate and largest block; ends cleared.
    void prepare (double sampleRate, int blockSize);
    // Silence, oscillators at their starting phases; the next block takes its targets at once.
    void resetAll() noexcept;
    // One block of 1 .. capacity samples; input and output may be the same buffers.
    void process (const float* inL, const float* inR, float* outL, float* outR, int n, const UnitParams& p) noexcept;

    nimbrel::dsp::LoopModLfo& oscillators() noexcept { return lfo; }

    // Read-only views for tests.
    const ErLayout& earlyLayout() const noexcept { return er[erCurrent]; }
    const FdLayout& lateLayout() const noexcept { return fd[fdCurrent]; }
    const GroupFilters& groupFilters() const noexcept { return groups; }
    int earlyBuilds() const noexcept { return earlyBuildCount; }
    int lateBuilds() const noexcept { return lateBuildCount; }
    double smoothedDecay() const noexcept { return decay; }
    double lineAllpassGain() const noexcept { return lineApGain; }
    double crossoverPole() const noexcept { return pole; }
    double highDecayRatio() const noexcept { return lastR; }
    int32_t inputRingSize() const noexcept { return ringMask + 1; }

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

private:
    struct Diffuser
    {
        std::vector<float> buffer;
        int32_t delay = 1, mask = 0, index = 0;
        double gain = 0.6;
        double run (double x) noexcept
        {
            const double old = buffer[(size_t) ((index - delay) & mask)];
            const double w = x + gain * old;
            buffer[(size_t) index] = (float) w;
            index = (index + 1) & mask;
            return old - gain * w;
        }
    };

    struct Line
    {
        std::vector<float> buffer, allpass;
        int32_t mask = 0, apMask = 0, apDelay = 1;
    };

    void blockControl (int n, const UnitParams& p) noexcept;
    void designEqualisers (double tone) noexcept;

    double erEnergy[kErGroups * kErSteps];
    double build[kBuildRows][8];

    double fs = 48000.0;
    int32_t capacity = 1;
    Line lines[kLines];
    // Per-line values held as arrays across the lines: delay (samples), damping filter, and the
    // four oscillator offsets (cos, sin) of each line.
    alignas (32) double lineDelay[kLines] {}, lineB0[kLines] {}, lineB1[kLines] {};
    alignas (32) double lineX1[kLines] {}, lineY1[kLines] {};
    alignas (32) double cosOffset[4][kLines] {}, sinOffset[4][kLines] {};
    double readLimit = 0.0;   // all lines share one buffer size
    uint32_t lineWrite = 0, apIndex = 0;   // unsigned: they wrap, the masks keep them in range
    std::vector<float> ringL, ringR;
    int32_t ringMask = 0, ringWrite = 0;
    std::vector<float> work;   // 22 channels x capacity
    Diffuser earlyDiff[2][3], lateDiff[2][3];

    double pole = 0.0, lineApGain = 0.0;
    double size = 1.0, sizeTarget = 1.0, sizeCoef = 0.0;
    double decay = -1.0;
    double earlyGain = 0.0, lateGain = 0.0, width = 1.0, modSamples = 0.0;
    double lastEarlySize = -1.0, lastDecay = -1.0, lastBloom = -1.0, lastR = -1.0;
    ErLayout er[2] {};
    FdLayout fd[2] {};
    int erCurrent = 0, fdCurrent = 0;
    bool erSwitching = false, fdSwitching = false;
    GroupFilters groups {};
    double groupX1[2][kFdGroups] {}, groupY1[2][kFdGroups] {};
    double preB0 = 1.0, preB1 = 0.0, preA1 = 0.0, preX1[2] {}, preY1[2] {};
    Biquad lateEq[2][4], earlyEq[2][3];
    double eqTone = 99.0, eqDiffusion = -1.0;
    double gainInputs[4] { -1.0, -1.0, -1.0, -1.0 };   // decay, size, R, k of the line gains
    bool primed = false;
    int earlyBuildCount = 0, lateBuildCount = 0;

    nimbrel::dsp::LoopModLfo lfo;
};
} // namespace nimbrel::chamber
