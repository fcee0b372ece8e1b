#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace nimbrel::torsion
{
// Excess group delay of a helical spring over the normalised frequency 0 ... 0.95, with its
// running integral (the phase). One shared table, built on first use.
struct HelixCurve
{
    static constexpr int kSteps = 4096;
    static constexpr double kTop = 0.95;
    double delay[kSteps + 1] {};
    double phase[kSteps + 1] {};
};

const HelixCurve& helix();

// The helix delay over 0 ... top (a fraction of a line's dispersion frequency), tapered to 0 at top.
struct DispersionTarget
{
    static constexpr int kSteps = 2048;
    double top = 0.05;
    double delay[kSteps + 1] {};
    double phase[kSteps + 1] {};

    void build (double top) noexcept;
};

// Places second-order allpass sections at equal phase steps of the target; returns the count
// (0 ... capacity) and the chain's DC group delay in samples.
int designDispersion (const DispersionTarget& target, double timeScale, double amount, double omega, int capacity,
                      float* a1, float* a2, double& dcDelay, double offset) noexcept;

// Eight float lanes: one AVX2 register, or two SSE2 ones; every operation rounds lane by lane.
typedef float Lanes8 __attribute__ ((vector_size (32)));

__attribute__ ((always_inline)) inline void loadLanes (Lanes8& v, const float* p) noexcept { __builtin_memcpy (&v, p, sizeof v); }
__attribute__ ((always_inline)) inline void storeLanes (float* p, const Lanes8& v) noexcept { __builtin_memcpy (p, &v, sizeof v); }

// A chain of up to 128 second-order allpass sections run on eight lanes at once.
struct AllpassBank
{
    static constexpr int kLanes = 8;
    std::vector<float> a1, a2;
    // The last two values (eight lanes each, 16 floats an entry): entry 0 of the chain's input,
    // entry k + 1 of section k's output. Section k's input is section k - 1's output, so entry k
    // is also its past input: a step reads and writes one history per section instead of two.
    std::vector<float> state;
    int32_t capacity = 0;
    int32_t count = 0;

    // While a ramp runs (rampCount sections): the coefficients each section started from.
    std::vector<float> fromA1, fromA2;
    int32_t rampCount = 0;

    void prepare (int sections = 128);
    void clearState() noexcept;
    // Sets new coefficients; sections that come into use start with silent outputs (their past
    // input is the output of the section before them).
    void setCoefficients (const float* newA1, const float* newA2, int newCount) noexcept;
    // The same, but the sections in use before and after move from their old coefficients to the
    // new ones as process (x, t) is run with t rising to 1 (stable all the way: the stable
    // (a1, a2) of a second-order section form a convex set), and sections that come into use
    // grow out of a transparent start.
    void rampTo (const float* newA1, const float* newA2, int newCount) noexcept;

    // x holds eight lanes and is filtered in place.
    void process (float* x) noexcept
    {
        AllpassBank* self = this;
        processSideBySide (&self, &x, 1, nullptr);
    }

    // The same at ramp position t (0 .. 1] of a ramp started by rampTo.
    void process (float* x, float t) noexcept
    {
        AllpassBank* self = this;
        processSideBySide (&self, &x, 1, &t);
    }

    // Runs the bank over n samples of two of its lanes, a in lane la and b in lane lb, in place;
    // the other lanes are left as they are. Each section takes its eight samples in one step,
    // section k of eight in lane k a sample behind section k - 1, so a step's arithmetic does
    // not wait on itself. The figures of n calls of process() with a and b in those lanes and
    // the others silent. No ramp.
    void runTwoLanes (float* a, float* b, int la, int lb, int n) noexcept;
    // first.runTwoLanes (a, b, 0, 1, n) and second.runTwoLanes (c, d, 0, 1, n), the two banks'
    // steps side by side: the same figures.
    static void runTwoLanesTogether (AllpassBank& first, float* a, float* b, AllpassBank& second, float* c, float* d,
                                     int n) noexcept;

    // processSideBySide (banks, x, 4, nullptr): the same figures. Where the processor has
    // AVX-512 (fourInPairs()), two banks share a register's sixteen lanes, so a section of all
    // four takes half the instructions; elsewhere callers do better with processSideBySide
    // inlined in their own code.
    static void processFour (AllpassBank* const* banks, float* const* x) noexcept;
    static bool fourInPairs() noexcept;

    // Runs n banks on their own eight lanes each (x[b] for bank b), section by section across
    // the banks: a section waits on the one before it, so one bank alone is bound by that chain.
    // With t, at that ramp position. Each bank's arithmetic is that of process().
    __attribute__ ((always_inline)) static void processSideBySide (AllpassBank* const* banks, float* const* x, int n,
                                                                   const float* t) noexcept
    {
        // Per bank: the coming section's input (v) and its past two inputs (x1, x2); the
        // vectors' storage, read once here rather than after every store.
        Lanes8 v[8], x1[8], x2[8];
        float* histories[8];
        const float *c1s[8], *c2s[8];
        int counts[8];
        int most = 0, least = 1 << 30;
        bool ramp = false;
        for (int b = 0; b < n; ++b)
        {
            AllpassBank& bank = *banks[b];
            loadLanes (v[b], x[b]);
            histories[b] = bank.state.data();
            c1s[b] = bank.a1.data();
            c2s[b] = bank.a2.data();
            counts[b] = bank.count;
            most = std::max (most, counts[b]);
            least = std::min (least, counts[b]);
            ramp = ramp || (t != nullptr && bank.rampCount > 0);
            if (counts[b] > 0)
            {
                float* s = histories[b];
                loadLanes (x1[b], s);
                loadLanes (x2[b], s + 8);
                storeLanes (s + 8, x1[b]);
                storeLanes (s, v[b]);
            }
            else
                x1[b] = x2[b] = Lanes8 {};   // unused: a bank with no sections runs none
        }
        auto section = [&] (int b, int k, float c1, float c2) __attribute__ ((always_inline)) {
            float* s = histories[b] + (std::size_t) (k + 1) * 16;
            Lanes8 y1, y2;
            loadLanes (y1, s);
            loadLanes (y2, s + 8);
            const Lanes8 y = c1 * (x1[b] - y1) + c2 * (v[b] - y2) + x2[b];
            storeLanes (s + 8, y1);
            storeLanes (s, y);
            x1[b] = y1;
            x2[b] = y2;
            v[b] = y;
        };
        if (ramp)
        {
            for (int k = 0; k < most; ++k)
                for (int b = 0; b < n; ++b)
                {
                    const AllpassBank& bank = *banks[b];
                    if (k >= counts[b])
                        continue;
                    const auto i = (std::size_t) k;
                    float c1 = bank.a1[i], c2 = bank.a2[i];
                    if (k < bank.rampCount)
                    {
                        c1 = bank.fromA1[i] * (1.0f - *t) + bank.a1[i] * *t;
                        c2 = bank.fromA2[i] * (1.0f - *t) + bank.a2[i] * *t;
                    }
                    section (b, k, c1, c2);
                }
        }
        else
        {
            // Sections every bank has, then the rest.
            int k = 0;
            for (; k < least; ++k)
                for (int b = 0; b < n; ++b)
                    section (b, k, c1s[b][k], c2s[b][k]);
            for (; k < most; ++k)
                for (int b = 0; b < n; ++b)
                    if (k < counts[b])
                        section (b, k, c1s[b][k], c2s[b][k]);
        }
        for (int b = 0; b < n; ++b)
            storeLanes (x[b], v[b]);
    }
};

// Chebyshev type I lowpass, order 2N, 1 dB ripple, as N biquads and an output gain.
template <int N>
struct Cheby1
{
    struct Section
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0, z1 = 0.0, z2 = 0.0;
    };
    Section sections[N];
    double gain = 1.1220184543019636;

    void lowpass (double cutoffHz, double sampleRate) noexcept;
    void reset() noexcept
    {
        for (auto& s : sections)
            s.z1 = s.z2 = 0.0;
    }
    double process (double x) noexcept
    {
        for (auto& s : sections)
        {
            const double y = s.b0 * x + s.z1;
            s.z1 = s.b1 * x - s.a1 * y + s.z2;
            s.z2 = s.b2 * x - s.a2 * y;
            x = y;
        }
        return x * gain;
    }
};

extern template struct Cheby1<4>;
extern template struct Cheby1<5>;
} // namespace nimbrel::torsion
