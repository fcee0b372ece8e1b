#pragma once

// reverbs/chamber/: the CHAMBER unit and its tap layouts.

#include "dsp/StereoLanes.h"
#include "reverbs/chamber/ChamberLayouts.h"
#include "reverbs/LoopModLfo.h"
#include "reverbs/SlotMemory.h"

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
    // Delay memory comes from `m` from the next prepare on (null: the unit's own).
    void useMemory (nimbrel::dsp::SlotMemory* m) noexcept { memory = m; }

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
        // The left and the right diffuser of one stage, each in its lane.
        static nimbrel::lanes::Double2 runPair (Diffuser& l, Diffuser& r, nimbrel::lanes::Double2 x) noexcept
        {
            const nimbrel::lanes::Double2 old { l.buffer[(size_t) ((l.index - l.delay) & l.mask)],
                                                r.buffer[(size_t) ((r.index - r.delay) & r.mask)] };
            const nimbrel::lanes::Double2 g { l.gain, r.gain };
            const nimbrel::lanes::Double2 w = x + g * old;
            l.buffer[(size_t) l.index] = (float) w[0];
            r.buffer[(size_t) r.index] = (float) w[1];
            l.index = (l.index + 1) & l.mask;
            r.index = (r.index + 1) & r.mask;
            return old - g * w;
        }
    };

    void blockControl (int n, const UnitParams& p) noexcept;
    void designEqualisers (double tone) noexcept;

    double erEnergy[kErGroups * kErSteps];
    double build[kBuildRows][8];

    nimbrel::dsp::SlotMemory* memory = nullptr;
    double fs = 48000.0;
    int32_t capacity = 1;
    // The sixteen lines one after another, all of one power-of-two size, and their allpasses,
    // each of its own power-of-two size, likewise.
    nimbrel::dsp::FloatBuffer lineStore, apStore;
    int32_t lineSize = 0;
    uint32_t lineMask = 0;
    int32_t apStart[kLines] {}, apMask[kLines] {}, apDelay[kLines] {};
    // Per-line values held as arrays across the lines: delay (samples), damping filter, and the
    // four oscillator offsets (cos, sin) of each line.
    alignas (32) double lineDelay[kLines] {}, lineB0[kLines] {}, lineB1[kLines] {};
    alignas (32) double lineX1[kLines] {}, lineY1[kLines] {};
    alignas (32) double cosOffset[4][kLines] {}, sinOffset[4][kLines] {};
    double readLimit = 0.0;   // all lines share one buffer size
    uint32_t lineWrite = 0, apIndex = 0;   // unsigned: they wrap, the masks keep them in range
    nimbrel::dsp::FloatBuffer ringL, ringR;
    int32_t ringMask = 0, ringWrite = 0;
    bool silent = false;   // lines, allpasses and rings hold only zeros: nothing ran since they were cleared
    std::vector<float> work;   // 22 channels x capacity
    std::vector<nimbrel::lanes::Double2> laneWork;   // early, feed and late, left and right: 3 x capacity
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

    // A block whose controls moved ramps from what the last block played to its own values over
    // its length, instead of stepping at its start; blocks whose values held run as before.
    struct Glide
    {
        bool lines = false, feed = false, eq = false;
        double modSamples = 0.0, apGain = 0.0, pole = 0.0, sizeTarget = 1.0;
        alignas (32) double b0[kLines] {}, b1[kLines] {}, toB0[kLines] {}, toB1[kLines] {};
        GroupFilters groups {};
        double lateEq[2][4][5] {};   // b0, b1, b2, a1, a2 of each late section
    };
    Glide glide;
};
} // namespace nimbrel::chamber
