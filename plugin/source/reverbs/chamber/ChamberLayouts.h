#pragma once

#include <cstdint>

// The chamber's two stochastic multi-tap layouts over its input rings: sparse early reflections
// over the first 64 ms and the dense onset of the late sound (up to 1.5 s). Both come from fixed
// tables and fixed-seed generators, so the same settings always give the same taps.
namespace nimbrel::chamber
{
inline constexpr int kErGroups = 4;
inline constexpr int kErSteps = 128;        // 0.5 ms each
inline constexpr int kErTapsPerGroup = 256;
inline constexpr int kFdCells = 256;        // per input side
inline constexpr int kFdGroups = 8;         // 32 cells each
inline constexpr int kBuildRows = 7;

// Early-reflection energy per group (0 L->L, 1 L->R, 2 R->L, 3 R->R) and half millisecond, size 1.
extern const double kErEnergy[kErGroups * kErSteps];

// Late-onset shape by decay time: decay s, onset ms, time scale ms, shape, level dB,
// cross level dB, cross delay ms, fade ms.
extern const double kBuild[kBuildRows][8];

struct ErLayout
{
    int32_t delay[kErGroups][kErTapsPerGroup];
    float gain[kErGroups][kErTapsPerGroup];
    int32_t count[kErGroups];
    int32_t split[kErGroups];   // taps of the group within the first 30 ms
};

struct FdLayout
{
    int32_t leftDelay[kFdCells], rightDelay[kFdCells];
    float leftDirect[kFdCells], rightDirect[kFdCells];
    float leftCross[kFdCells], rightCross[kFdCells];
};

// First-order filters of the eight late time groups (y = b0 x + b1 x1 - p y1).
struct GroupFilters
{
    double b0[kFdGroups];
    double b1[kFdGroups];
};

void buildEarly (ErLayout& out, const double* energy, double size, double sampleRate, int32_t ringSize) noexcept;

void buildLate (FdLayout& out, GroupFilters& filters, const double (*build)[8], double decay, double size, double bloom,
                double ratio, double pole, double sampleRate, int32_t ringSize) noexcept;

// Adds one layout's taps over n samples starting `write` in the rings into the work channels
// (early: 4 channels; late: 16, left groups then right groups), times `ramp` when given; `fresh`:
// the channels start from zero instead of their contents. Each ring holds mask + 1 samples
// followed by a copy of its first n or more.
void sumEarly (const ErLayout& layout, const float* ringL, const float* ringR, int32_t mask, int32_t write, int n,
               float* const* channels, const float* ramp, bool fresh) noexcept;
void sumLate (const FdLayout& layout, const float* ringL, const float* ringR, int32_t mask, int32_t write, int n,
              float* const* channels, const float* ramp, bool fresh) noexcept;

// The tap sums take the widest vectors the processor runs; true: the 8-float build everywhere
// (tests compare the builds). Not while a sum runs.
void useNarrowTapSums (bool narrow) noexcept;
} // namespace nimbrel::chamber
