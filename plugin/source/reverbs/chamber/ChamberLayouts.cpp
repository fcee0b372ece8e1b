#include "reverbs/chamber/ChamberLayouts.h"

#include "dsp/CpuClones.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace nimbrel::chamber
{
const double kBuild[kBuildRows][8] = {
    { 0.216, 42.09, 87.43, 1.664, -11.72, -7.266, 0.0, 0.0 },
    { 1.035, 36.28, 82.01, 1.679, -8.766, -4.03, 17.72, 0.0 },
    { 2.083, 32.38, 184.61, 1.044, -7.177, -8.429, 26.8, 0.0 },
    { 4.204, 25.0, 151.81, 2.038, -6.474, -7.692, 17.03, 0.0 },
    { 7.25, 25.0, 129.68, 2.028, -6.69, -7.716, 17.24, 0.0 },
    { 12.5, 25.0, 144.62, 1.687, -9.88, -7.765, 16.41, 15.71 },
    { 31.0, 25.21, 94.19, 0.981, -16.486, -7.648, 17.23, 30.24 },
};

namespace
{
constexpr double kHalfPi = 1.5707963267948966;

uint32_t lcg1 (uint32_t x) noexcept { return x * 1664525u + 1013904223u; }
uint32_t lcg2 (uint32_t x) noexcept { return x * 389569705u + 1196435762u; }
uint32_t lcg3 (uint32_t x) noexcept { return x * 2940799637u + 3519870697u; }
uint32_t lcg4 (uint32_t x) noexcept { return x * 158984081u + 2868466484u; }
double unit (uint32_t x) noexcept { return (double) (x >> 8) * (1.0 / 16777216.0); }

int32_t tapDelay (double ms, double size, double fs, int32_t ringSize) noexcept
{
    const long d = std::lround (ms * size * 0.001 * fs);
    return (int32_t) std::clamp<long> (d, 0, (long) ringSize - 2);
}

// Eight floats in one vector (two halves on SSE2). The tap sums hold a stretch of their output
// channels in such vectors across all their taps, instead of reading and writing the channel
// once per tap; every output sample still adds its taps in the same order.
typedef float Floats8 __attribute__ ((vector_size (32)));
constexpr int kTile = 32;   // output samples per channel held at once: four vectors

// Four vectors: one tile of one channel. Loads and stores through references, so that the
// compiler keeps the tiles in registers.
inline __attribute__ ((always_inline)) void load4 (Floats8& a, Floats8& b, Floats8& c, Floats8& d, const float* p) noexcept
{
    std::memcpy (&a, p, sizeof (a));
    std::memcpy (&b, p + 8, sizeof (b));
    std::memcpy (&c, p + 16, sizeof (c));
    std::memcpy (&d, p + 24, sizeof (d));
}

inline __attribute__ ((always_inline)) void store4 (float* p, const Floats8& a, const Floats8& b, const Floats8& c,
                                                    const Floats8& d) noexcept
{
    std::memcpy (p, &a, sizeof (a));
    std::memcpy (p + 8, &b, sizeof (b));
    std::memcpy (p + 16, &c, sizeof (c));
    std::memcpy (p + 24, &d, sizeof (d));
}
} // namespace

void buildEarly (ErLayout& out, const double* energy, double size, double fs, int32_t ringSize) noexcept
{
    for (int g = 0; g < kErGroups; ++g)
    {
        uint32_t seed = (uint32_t) (g + 1) * 2654435769u + 1374496523u;
        int taps = 0, split = 0;
        for (int i = 0; i < kErSteps; ++i)
        {
            const double e = energy[g * kErSteps + i];
            if (e <= 0.0)
                seed = lcg4 (seed);
            else
            {
                const double a = std::sqrt (e * 0.25);
                const double r1 = unit (lcg1 (seed));
                const double r2 = unit (lcg2 (seed));
                const double r3 = unit (lcg3 (seed));
                seed = lcg4 (seed);
                const double r4 = unit (seed);
                const double t1 = (r1 / 2.0 + i) * 0.5;
                const double t2 = ((r3 + 1.0) / 2.0 + i) * 0.5;
                out.delay[g][taps] = tapDelay (t1, size, fs, ringSize);
                out.gain[g][taps] = (float) (r2 < 0.5 ? -a : a);
                out.delay[g][taps + 1] = tapDelay (t2, size, fs, ringSize);
                out.gain[g][taps + 1] = (float) (r4 < 0.5 ? -a : a);
                taps += 2;
            }
            if ((i + 1) * 0.5 <= 30.0)
                split = taps;
        }
        out.count[g] = taps;
        out.split[g] = split;
    }
}

void buildLate (FdLayout& out, GroupFilters& filters, const double (*build)[8], double decay, double size,
                double bloom, double ratio, double pole, double fs, int32_t ringSize) noexcept
{
    const double T = std::max (decay, 0.05);
    const double lnT = std::log (T);
    int k = 5;
    for (int r = 0; r < 5; ++r)
        if (lnT <= std::log (build[r + 1][0]))
        {
            k = r;
            break;
        }
    const double* a = build[k];
    const double* b = build[k + 1];
    const double u = (lnT - std::log (a[0])) / (std::log (b[0]) - std::log (a[0]));
    const double v = std::clamp (u, 0.0, 1.0);
    auto lerp = [] (double x, double y, double w) { return x + (y - x) * w; };

    const double onset = lerp (a[1], b[1], v);
    const double scaleMs = std::max (1.0, std::exp (lerp (std::log (a[2]), std::log (b[2]), v)) * bloom);
    double shape = lerp (a[3], b[3], v);
    if (! (shape > 0.3))
        shape = 0.3;
    const double levelDb = lerp (a[4], b[4], u);
    const double crossDb = lerp (a[5], b[5], v);
    const double crossDelay = std::max (0.0, lerp (a[6], b[6], v));
    const double fade = std::max (0.0, lerp (a[7], b[7], v));

    const double length = std::min (std::max (60.0, 6.0 * scaleMs + crossDelay), 1500.0 / size - onset - 1.0);
    const double q = std::sqrt (length + 1.0) - 1.0;
    auto cellEdge = [&] (int j) { const double x = 1.0 + j * q / kFdCells; return x * x + onset - 1.0; };

    const double crossGain = std::pow (10.0, crossDb / 10.0);
    auto curveA = [&] (double x) { return x > onset ? 1.0 - std::exp (-std::pow ((x - onset) / scaleMs, shape)) : 0.0; };
    auto curveB = [&] (double x) {
        return x > onset + crossDelay
                   ? crossGain * (1.0 - std::exp (-std::pow ((x - onset - crossDelay) / scaleMs, shape)))
                   : 0.0;
    };
    auto window = [&] (double t, double from) {
        if (t < from)
            return 0.0;
        if (fade <= 0.0)
            return 1.0;
        const double s = std::sin (std::min (1.0, (t - from) / fade) * kHalfPi);
        return s * s;
    };

    double energy = 0.0;
    double groupTime[kFdGroups] {};   // restarts with every build
    for (int h = 0; h < 2; ++h)
    {
        uint32_t seed = (uint32_t) h * 2246822507u + 3042378764u;
        int32_t* delays = h == 0 ? out.leftDelay : out.rightDelay;
        float* direct = h == 0 ? out.leftDirect : out.rightDirect;
        float* cross = h == 0 ? out.leftCross : out.rightCross;
        for (int j = 0; j < kFdCells; ++j)
        {
            seed = lcg1 (seed);
            const double r = unit (seed);
            const double x0 = 1.0 + j * q / kFdCells, x1 = 1.0 + (j + 1) * q / kFdCells;
            const double xt = x0 + (x1 - x0) * r;
            const double t = xt * xt + onset - 1.0;
            const double lo = cellEdge (j), hi = cellEdge (j + 1);
            const double eA = std::max (curveA (hi) - curveA (lo), 0.0) * window (t, onset);
            const double eB = std::max (curveB (hi) - curveB (lo), 0.0) * window (t, onset + crossDelay);
            const double r2 = unit (lcg1 (seed));
            seed = lcg2 (seed);
            const double r3 = unit (seed);
            const double gd = std::pow (10.0, -3.0 * t * size * 0.001 / T);
            delays[j] = tapDelay (t, size, fs, ringSize);
            direct[j] = (float) ((r2 < 0.5 ? -1.0 : 1.0) * std::sqrt (eA) * gd);
            cross[j] = (float) ((r3 < 0.5 ? -1.0 : 1.0) * std::sqrt (eB) * gd);
            energy += 0.5 * eA * gd * gd;
            if (h == 0)
                groupTime[j / 32] += t * size * 0.001 / 32.0;
        }
    }

    const float norm = (float) std::sqrt (std::pow (10.0, levelDb / 10.0) / std::max (energy, 1e-30));
    for (int j = 0; j < kFdCells; ++j)
    {
        out.leftDirect[j] *= norm;
        out.rightDirect[j] *= norm;
        out.leftCross[j] *= norm;
        out.rightCross[j] *= norm;
    }

    const double K = (1.0 + pole) / (1.0 - pole);
    for (int g = 0; g < kFdGroups; ++g)
    {
        const double G = std::pow (10.0, -3.0 * groupTime[g] * ratio / T);
        filters.b0[g] = (K + G) / (K + 1.0);
        filters.b1[g] = (K - G) / (K + 1.0);
    }
}

// The tap sums are most of the chamber's cost: a wider vector build where the processor has one.
NIMBREL_CLONES void sumEarly (const ErLayout& layout, const float* ringL, const float* ringR, int32_t mask,
                              int32_t write, int n, float* const* channels, const float* ramp) noexcept
{
    // Channel side (0 left, 1 right) first, later + side after 30 ms; each takes the taps of its
    // two groups (from the left ring, then from the right one) in their order.
    for (int c = 0; c < 4; ++c)
    {
        const int side = c & 1;
        const bool later = c >= 2;
        float* dst = channels[c];
        for (int i0 = 0; i0 < n; i0 += kTile)
        {
            const int m = std::min (kTile, n - i0);
            Floats8 a0 {}, a1 {}, a2 {}, a3 {}, r0 {}, r1 {}, r2 {}, r3 {};
            if (m == kTile)
            {
                load4 (a0, a1, a2, a3, dst + i0);
                if (ramp != nullptr)
                    load4 (r0, r1, r2, r3, ramp + i0);
            }
            for (int g : { side, side + 2 })
            {
                const float* ring = (g < 2 ? ringL : ringR) + i0;
                const int from = later ? layout.split[g] : 0, to = later ? layout.count[g] : layout.split[g];
                for (int k = from; k < to; ++k)
                {
                    const float* src = ring + ((write - layout.delay[g][k]) & mask);
                    const float gain = layout.gain[g][k];
                    if (m < kTile)
                    {
                        for (int i = 0; i < m; ++i)
                            dst[i0 + i] += ramp == nullptr ? gain * src[i] : gain * ramp[i0 + i] * src[i];
                        continue;
                    }
                    Floats8 x0, x1, x2, x3;
                    load4 (x0, x1, x2, x3, src);
                    if (ramp == nullptr)
                    {
                        a0 += gain * x0;
                        a1 += gain * x1;
                        a2 += gain * x2;
                        a3 += gain * x3;
                    }
                    else
                    {
                        a0 += gain * r0 * x0;
                        a1 += gain * r1 * x1;
                        a2 += gain * r2 * x2;
                        a3 += gain * r3 * x3;
                    }
                }
            }
            if (m == kTile)
                store4 (dst + i0, a0, a1, a2, a3);
        }
    }
}

NIMBREL_CLONES void sumLate (const FdLayout& layout, const float* ringL, const float* ringR, int32_t mask,
                             int32_t write, int n, float* const* channels, const float* ramp) noexcept
{
    // Time group q feeds channels q (left) and 8 + q (right); cell by cell, the left tap adds its
    // direct and cross parts, then the right tap its cross and direct parts.
    for (int q = 0; q < kFdGroups; ++q)
    {
        float* left = channels[q];
        float* right = channels[kFdGroups + q];
        for (int i0 = 0; i0 < n; i0 += kTile)
        {
            const int m = std::min (kTile, n - i0);
            Floats8 l0 {}, l1 {}, l2 {}, l3 {}, h0 {}, h1 {}, h2 {}, h3 {}, r0 {}, r1 {}, r2 {}, r3 {};
            if (m == kTile)
            {
                load4 (l0, l1, l2, l3, left + i0);
                load4 (h0, h1, h2, h3, right + i0);
                if (ramp != nullptr)
                    load4 (r0, r1, r2, r3, ramp + i0);
            }
            for (int j = 32 * q; j < 32 * q + 32; ++j)
            {
                const float* srcL = ringL + ((write - layout.leftDelay[j]) & mask) + i0;
                const float* srcR = ringR + ((write - layout.rightDelay[j]) & mask) + i0;
                const float ld = layout.leftDirect[j], lc = layout.leftCross[j];
                const float rd = layout.rightDirect[j], rc = layout.rightCross[j];
                if (m < kTile)
                {
                    for (int i = 0; i < m; ++i)
                    {
                        const float xl = ramp == nullptr ? srcL[i] : ramp[i0 + i] * srcL[i];
                        left[i0 + i] += ld * xl;
                        right[i0 + i] += lc * xl;
                        const float xr = ramp == nullptr ? srcR[i] : ramp[i0 + i] * srcR[i];
                        right[i0 + i] += rd * xr;
                        left[i0 + i] += rc * xr;
                    }
                    continue;
                }
                // Both rings' stretch two tiles on, asked for now: the late taps spread over 1.5 s of
                // input, so their stretches mostly come from beyond the core's own cache (~4 % of the slot).
                __builtin_prefetch (srcL + 2 * kTile);
                __builtin_prefetch (srcL + 2 * kTile + 16);
                __builtin_prefetch (srcR + 2 * kTile);
                __builtin_prefetch (srcR + 2 * kTile + 16);
                Floats8 x0, x1, x2, x3, y0, y1, y2, y3;
                load4 (x0, x1, x2, x3, srcL);
                load4 (y0, y1, y2, y3, srcR);
                if (ramp != nullptr)
                {
                    x0 = r0 * x0, x1 = r1 * x1, x2 = r2 * x2, x3 = r3 * x3;
                    y0 = r0 * y0, y1 = r1 * y1, y2 = r2 * y2, y3 = r3 * y3;
                }
                l0 += ld * x0, l1 += ld * x1, l2 += ld * x2, l3 += ld * x3;
                h0 += lc * x0, h1 += lc * x1, h2 += lc * x2, h3 += lc * x3;
                h0 += rd * y0, h1 += rd * y1, h2 += rd * y2, h3 += rd * y3;
                l0 += rc * y0, l1 += rc * y1, l2 += rc * y2, l3 += rc * y3;
            }
            if (m == kTile)
            {
                store4 (left + i0, l0, l1, l2, l3);
                store4 (right + i0, h0, h1, h2, h3);
            }
        }
    }
}
} // namespace nimbrel::chamber
