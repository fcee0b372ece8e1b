/*
 * Turns energy tables and fixed-seed random draws into lists of tap delays and signed gains, then
 * adds those taps from two input rings into work channels. buildEarly and buildLate fill a layout
 * that the caller owns; sumEarly and sumLate read it, so a layout has to be built before its first
 * sum. Both sums go through one dispatcher that picks 16-float or 8-float vectors, then work
 * through the block in tiles with a scalar remainder. The tile and remainder code keep the same
 * order of additions, so the vector width does not change the result. The one mutable global is
 * the flag that selects the width.
 */
#include "reverbs/chamber/ChamberLayouts.h"

#include "dsp/CpuClones.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace nimbrel::chamber
{
// Rows must rise strictly in column 0: buildLate takes the first pair whose upper decay reaches
// the wanted one and divides by the difference of their logarithms, so two equal decays would
// divide by zero.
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

// Four generators that rely on unsigned arithmetic wrapping modulo 2^32. Applying several of them
// to one seed gives several draws from a single state, without stepping the state in between.
uint32_t lcg1 (uint32_t x) noexcept { return x * 1664525u + 1013904223u; }
uint32_t lcg2 (uint32_t x) noexcept { return x * 389569705u + 1196435762u; }
uint32_t lcg3 (uint32_t x) noexcept { return x * 2940799637u + 3519870697u; }
uint32_t lcg4 (uint32_t x) noexcept { return x * 158984081u + 2868466484u; }
// Keeps the upper 24 bits, so the result runs from 0 up to 16777215/16777216 and never reaches 1.
double unit (uint32_t x) noexcept { return (double) (x >> 8) * (1.0 / 16777216.0); }

int32_t tapDelay (double ms, double size, double fs, int32_t ringSize) noexcept
{
    // Rounds to a whole sample, so the tap sums need no interpolation: 10 ms at size 1 and 48 kHz
    // is 480 samples. The clamp keeps the delay inside the ring whatever the size.
    const long d = std::lround (ms * size * 0.001 * fs);
    return (int32_t) std::clamp<long> (d, 0, (long) ringSize - 2);
}

// Vectors of 8 and 16 floats (halves or quarters where the processor's registers are smaller).
// The tap sums hold a tile of their output channels in V such vectors across all their taps,
// instead of reading and writing the channel once per tap: V independent chains of additions per
// tap. Every output sample still adds its taps in the same order.
typedef float Floats8 __attribute__ ((vector_size (32)));
typedef float Floats16 __attribute__ ((vector_size (64)));
// A full tile is 32 samples with Floats8 and 64 with Floats16.
constexpr int kTileVectors = 4;

// Reads and writes of a vector at any float's address, so that the tiles themselves never need
// an address and stay in registers.
template <typename Vec>
struct Unaligned
{
    // Alignment is lowered to that of one float because a tap can start at any sample, and
    // may_alias permits reading float storage through a vector type.
    typedef Vec Type __attribute__ ((aligned (4), may_alias));
};

template <typename Vec, int V>
inline __attribute__ ((always_inline)) void loadTile (Vec (&x)[V], const float* p) noexcept
{
    // Floats per vector, so vector v of the tile starts L * v samples after p.
    constexpr int L = (int) (sizeof (Vec) / sizeof (float));
    for (int v = 0; v < V; ++v)
        x[v] = *reinterpret_cast<const typename Unaligned<Vec>::Type*> (p + L * v);
}

template <typename Vec, int V>
inline __attribute__ ((always_inline)) void storeTile (float* p, const Vec (&x)[V]) noexcept
{
    constexpr int L = (int) (sizeof (Vec) / sizeof (float));
    for (int v = 0; v < V; ++v)
        *reinterpret_cast<typename Unaligned<Vec>::Type*> (p + L * v) = x[v];
}
} // namespace

// Places two taps in each half-millisecond step that has energy, one in each half of the step.
// Gains come from the energy table and the random signs alone; size changes the delays but neither
// the gains nor the number of taps.
void buildEarly (ErLayout& out, const double* energy, double size, double fs, int32_t ringSize) noexcept
{
    for (int g = 0; g < kErGroups; ++g)
    {
        // The seed restarts from the group number at each build, so a rebuild at another size
        // repeats the same random pattern, and the four groups get different ones.
        uint32_t seed = (uint32_t) (g + 1) * 2654435769u + 1374496523u;
        int taps = 0, split = 0;
        for (int i = 0; i < kErSteps; ++i)
        {
            const double e = energy[g * kErSteps + i];
            // An empty step still moves the seed on once, just as a filled one does. A step's
            // draws therefore depend on its position and not on how many earlier steps were empty.
            if (e <= 0.0)
                seed = lcg4 (seed);
            else
            {
                // Each of the two taps carries a quarter of the table's energy as its squared
                // gain: e = 0.04 gives gains of 0.1 in size.
                const double a = std::sqrt (e * 0.25);
                const double r1 = unit (lcg1 (seed));
                const double r2 = unit (lcg2 (seed));
                const double r3 = unit (lcg3 (seed));
                // The first three draws use the seed as it stood; the fourth is the advanced seed
                // itself, which also starts the next step.
                seed = lcg4 (seed);
                const double r4 = unit (seed);
                // For step 10 with r1 and r3 both 0.5, t1 is 5.125 ms and t2 is 5.375 ms. The
                // first stays within 5.0 to 5.25 ms and the second within 5.25 to 5.5 ms, so the
                // taps keep their time order.
                const double t1 = (r1 / 2.0 + i) * 0.5;
                const double t2 = ((r3 + 1.0) / 2.0 + i) * 0.5;
                out.delay[g][taps] = tapDelay (t1, size, fs, ringSize);
                out.gain[g][taps] = (float) (r2 < 0.5 ? -a : a);
                out.delay[g][taps + 1] = tapDelay (t2, size, fs, ringSize);
                out.gain[g][taps + 1] = (float) (r4 < 0.5 ? -a : a);
                taps += 2;
            }
            // Steps 0 to 59 lie within 30 ms, so split ends up as the tap count after step 59. The
            // test uses table time before size is applied: at size 2 the boundary falls at 60 ms
            // of real delay.
            if ((i + 1) * 0.5 <= 30.0)
                split = taps;
        }
        // At two taps per step the count can reach 256, exactly the room in the layout.
        out.count[g] = taps;
        out.split[g] = split;
    }
}

// Spreads 256 taps per input side along a rising energy curve whose shape is read from the build
// table at the given decay, then sets the overall level and the high-frequency loss of each time
// group. Size must be above zero and pole below one, since both end up in a divisor.
void buildLate (FdLayout& out, GroupFilters& filters, const double (*build)[8], double decay, double size,
                double bloom, double ratio, double pole, double fs, int32_t ringSize) noexcept
{
    const double T = std::max (decay, 0.05);
    const double lnT = std::log (T);
    // Segment 5, the last pair of rows, stands when the decay lies above all the others. For 3 s
    // the loop stops at r = 2, between the rows of 2.083 s and 4.204 s, and u comes out near 0.52.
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
    // u may leave 0 to 1 when the decay is outside the table, while v is held at the end rows.
    // Only the level follows u: at 90 s u is about 2.17 and the level continues down to about
    // -24.2 dB.
    const double v = std::clamp (u, 0.0, 1.0);
    auto lerp = [] (double x, double y, double w) { return x + (y - x) * w; };

    const double onset = lerp (a[1], b[1], v);
    // The time scale is interpolated on its logarithm and stretched by bloom; the floor of 1 ms
    // keeps the divisions in the curves finite.
    const double scaleMs = std::max (1.0, std::exp (lerp (std::log (a[2]), std::log (b[2]), v)) * bloom);
    double shape = lerp (a[3], b[3], v);
    // Written as a negated comparison so that a NaN shape also becomes 0.3.
    if (! (shape > 0.3))
        shape = 0.3;
    const double levelDb = lerp (a[4], b[4], u);
    const double crossDb = lerp (a[5], b[5], v);
    const double crossDelay = std::max (0.0, lerp (a[6], b[6], v));
    const double fade = std::max (0.0, lerp (a[7], b[7], v));

    // Long enough for six time scales plus the cross delay, and at least 60 ms. The upper bound
    // makes the last cell end at 1500 / size - 1 ms, so after scaling by size no tap passes 1.5 s.
    const double length = std::min (std::max (60.0, 6.0 * scaleMs + crossDelay), 1500.0 / size - onset - 1.0);
    // Cells are equally wide in the square root of time, so they start narrow and widen. With a
    // length of 624 ms q is 24: the first cell spans about 0.2 ms and the last about 4.7 ms.
    const double q = std::sqrt (length + 1.0) - 1.0;
    auto cellEdge = [&] (int j) { const double x = 1.0 + j * q / kFdCells; return x * x + onset - 1.0; };

    // A power ratio, hence the division by 10: it scales the energy curve, and the square root is
    // taken later per tap.
    const double crossGain = std::pow (10.0, crossDb / 10.0);
    // Energy accumulated up to time x, rising from 0 at the onset towards 1. The difference
    // between two cell edges is the energy that falls to that cell's tap.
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
        // A squared-sine rise over `fade` milliseconds, 0.5 at half way; min holds it at 1
        // afterwards.
        const double s = std::sin (std::min (1.0, (t - from) / fade) * kHalfPi);
        return s * s;
    };

    double energy = 0.0;
    double groupTime[kFdGroups] {};   // restarts with every build
    for (int h = 0; h < 2; ++h)
    {
        // Each side has its own starting seed, so the left and right taps differ in position and
        // sign.
        uint32_t seed = (uint32_t) h * 2246822507u + 3042378764u;
        int32_t* delays = h == 0 ? out.leftDelay : out.rightDelay;
        float* direct = h == 0 ? out.leftDirect : out.rightDirect;
        float* cross = h == 0 ? out.leftCross : out.rightCross;
        for (int j = 0; j < kFdCells; ++j)
        {
            seed = lcg1 (seed);
            const double r = unit (seed);
            const double x0 = 1.0 + j * q / kFdCells, x1 = 1.0 + (j + 1) * q / kFdCells;
            // The tap lands at a random place inside its own cell, measured on the square-root
            // scale, so taps stay in time order.
            const double xt = x0 + (x1 - x0) * r;
            const double t = xt * xt + onset - 1.0;
            const double lo = cellEdge (j), hi = cellEdge (j + 1);
            // The window is taken at the tap's own time, not at the cell edges. max drops a tiny
            // negative difference that rounding could leave where the curve is flat, which the
            // square root below would turn into NaN.
            const double eA = std::max (curveA (hi) - curveA (lo), 0.0) * window (t, onset);
            const double eB = std::max (curveB (hi) - curveB (lo), 0.0) * window (t, onset + crossDelay);
            const double r2 = unit (lcg1 (seed));
            seed = lcg2 (seed);
            const double r3 = unit (seed);
            // The decay already due at the tap's delay, 60 dB per T seconds: 300 ms at T = 3 s
            // gives a factor of 0.501.
            const double gd = std::pow (10.0, -3.0 * t * size * 0.001 / T);
            delays[j] = tapDelay (t, size, fs, ringSize);
            direct[j] = (float) ((r2 < 0.5 ? -1.0 : 1.0) * std::sqrt (eA) * gd);
            cross[j] = (float) ((r3 < 0.5 ? -1.0 : 1.0) * std::sqrt (eB) * gd);
            // Half of each side's direct energy, so the total is the mean of the two sides. The
            // cross taps are left out: they share the same scaling and keep their level relative
            // to the direct ones.
            energy += 0.5 * eA * gd * gd;
            // Mean delay in seconds of the 32 cells of a group. The left side alone is measured,
            // and its filters then serve both sides.
            if (h == 0)
                groupTime[j / 32] += t * size * 0.001 / 32.0;
        }
    }

    // Brings the decayed direct energy to levelDb. The floor avoids a division by zero when the
    // window or the decay leaves nothing.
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
        // The filter passes 0 Hz at gain 1 and reaches G at Nyquist. For a group at 0.1 s, ratio
        // 0.83 and T = 3 s, G is about 0.83, on top of the decay already in the taps.
        const double G = std::pow (10.0, -3.0 * groupTime[g] * ratio / T);
        filters.b0[g] = (K + G) / (K + 1.0);
        filters.b1[g] = (K - G) / (K + 1.0);
    }
}

namespace
{
// Early channel c over one tile from i0: its two groups' taps (left ring, then right) in order.
template <typename Vec, int V>
inline __attribute__ ((always_inline)) void earlyTile (const ErLayout& layout, const float* ringL, const float* ringR,
                                                       int32_t mask, int32_t write, int c, int i0, float* dst,
                                                       const float* ramp, bool fresh) noexcept
{
    // Bit 0 of c is the output side and c >= 2 selects the taps from 30 ms on. Groups side and
    // side + 2 are the ones that end in that output.
    const int side = c & 1;
    const bool later = c >= 2;
    Vec a[V], r[V];
    if (fresh)
        for (int v = 0; v < V; ++v)
            a[v] = Vec {};
    else
        loadTile (a, dst + i0);
    if (ramp != nullptr)
        loadTile (r, ramp + i0);
    for (int g : { side, side + 2 })
    {
        const float* ring = (g < 2 ? ringL : ringR) + i0;
        const int from = later ? layout.split[g] : 0, to = later ? layout.count[g] : layout.split[g];
        for (int k = from; k < to; ++k)
        {
            // Only the start of the stretch is wrapped; the samples after it may run into the copy
            // that follows the ring, which is why that copy must cover a whole block.
            const float* src = ring + ((write - layout.delay[g][k]) & mask);
            const float gain = layout.gain[g][k];
            Vec x[V];
            loadTile (x, src);
            // The ramp multiplies the gain before the sample, as in the scalar remainder. Another
            // grouping would round differently between tile and remainder.
            for (int v = 0; v < V; ++v)
                a[v] += ramp == nullptr ? gain * x[v] : gain * r[v] * x[v];
        }
    }
    storeTile (dst + i0, a);
}

// Time group q over one tile from i0 into its left and right channels.
template <typename Vec, int V>
inline __attribute__ ((always_inline)) void lateTile (const FdLayout& layout, const float* ringL, const float* ringR,
                                                      int32_t mask, int32_t write, int q, int i0, float* left,
                                                      float* right, const float* ramp, bool fresh) noexcept
{
    Vec l[V], h[V], r[V];
    if (fresh)
        for (int v = 0; v < V; ++v)
            l[v] = h[v] = Vec {};
    else
    {
        loadTile (l, left + i0);
        loadTile (h, right + i0);
    }
    if (ramp != nullptr)
        loadTile (r, ramp + i0);
    for (int j = 32 * q; j < 32 * q + 32; ++j)
    {
        const float* srcL = ringL + ((write - layout.leftDelay[j]) & mask) + i0;
        const float* srcR = ringR + ((write - layout.rightDelay[j]) & mask) + i0;
        const float ld = layout.leftDirect[j], lc = layout.leftCross[j];
        const float rd = layout.rightDirect[j], rc = layout.rightCross[j];
        // Both rings' stretch two tiles on, asked for now: the late taps spread over 1.5 s of
        // input, so their stretches mostly come from beyond the core's own cache (~4 % of the slot).
        constexpr int L = (int) (sizeof (Vec) / sizeof (float));
        // One request per 16 floats, which is 64 bytes. Near the end of the ring the address may
        // lie past it, but a prefetch does not fault.
        for (int u = 0; u < L * V; u += 16)
        {
            __builtin_prefetch (srcL + 2 * L * V + u);
            __builtin_prefetch (srcR + 2 * L * V + u);
        }
        Vec x[V], y[V];
        loadTile (x, srcL);
        loadTile (y, srcR);
        if (ramp != nullptr)
            for (int v = 0; v < V; ++v)
            {
                x[v] = r[v] * x[v];
                y[v] = r[v] * y[v];
            }
        // The scalar loop in sumTiles repeats these four additions in the same order, so a
        // sample's value does not depend on whether it falls in a tile or in the remainder.
        for (int v = 0; v < V; ++v)
        {
            l[v] += ld * x[v];
            h[v] += lc * x[v];
            h[v] += rd * y[v];
            l[v] += rc * y[v];
        }
    }
    storeTile (left + i0, l);
    storeTile (right + i0, h);
}

// One layout's taps over n samples: tiles of kTileVectors vectors, then of one, then single samples.
template <typename Vec>
inline __attribute__ ((always_inline)) void sumTiles (const ErLayout& layout, const float* ringL, const float* ringR,
                                                      int32_t mask, int32_t write, int n, float* const* channels,
                                                      const float* ramp, bool fresh) noexcept
{
    constexpr int L = (int) (sizeof (Vec) / sizeof (float));
    // Channel side (0 left, 1 right) first, later + side after 30 ms; each takes the taps of its
    // two groups (from the left ring, then from the right one) in their order.
    for (int c = 0; c < 4; ++c)
    {
        float* dst = channels[c];
        int i0 = 0;
        // With n = 100 and 8-float vectors, three tiles cover 96 samples and four are left for the
        // scalar loop. With 16-float vectors it is one tile of 64, two single vectors and the same
        // four.
        for (; i0 + L * kTileVectors <= n; i0 += L * kTileVectors)
            earlyTile<Vec, kTileVectors> (layout, ringL, ringR, mask, write, c, i0, dst, ramp, fresh);
        for (; i0 + L <= n; i0 += L)
            earlyTile<Vec, 1> (layout, ringL, ringR, mask, write, c, i0, dst, ramp, fresh);
        if (i0 == n)
            continue;
        // Clears just the remainder: the tiles started from zero by themselves and already hold
        // their sums.
        if (fresh)
            std::fill (dst + i0, dst + n, 0.0f);
        const int side = c & 1;
        const bool later = c >= 2;
        for (int g : { side, side + 2 })
        {
            const float* ring = g < 2 ? ringL : ringR;
            const int from = later ? layout.split[g] : 0, to = later ? layout.count[g] : layout.split[g];
            for (int k = from; k < to; ++k)
            {
                const float* src = ring + ((write - layout.delay[g][k]) & mask);
                const float gain = layout.gain[g][k];
                for (int i = i0; i < n; ++i)
                    dst[i] += ramp == nullptr ? gain * src[i] : gain * ramp[i] * src[i];
            }
        }
    }
}

template <typename Vec>
inline __attribute__ ((always_inline)) void sumTiles (const FdLayout& layout, const float* ringL, const float* ringR,
                                                      int32_t mask, int32_t write, int n, float* const* channels,
                                                      const float* ramp, bool fresh) noexcept
{
    constexpr int L = (int) (sizeof (Vec) / sizeof (float));
    // Time group q feeds channels q (left) and 8 + q (right); cell by cell, the left tap adds its
    // direct and cross parts, then the right tap its cross and direct parts.
    for (int q = 0; q < kFdGroups; ++q)
    {
        float* left = channels[q];
        float* right = channels[kFdGroups + q];
        int i0 = 0;
        for (; i0 + L * kTileVectors <= n; i0 += L * kTileVectors)
            lateTile<Vec, kTileVectors> (layout, ringL, ringR, mask, write, q, i0, left, right, ramp, fresh);
        for (; i0 + L <= n; i0 += L)
            lateTile<Vec, 1> (layout, ringL, ringR, mask, write, q, i0, left, right, ramp, fresh);
        if (fresh)
        {
            std::fill (left + i0, left + n, 0.0f);
            std::fill (right + i0, right + n, 0.0f);
        }
        // The test on i0 skips the cells altogether when the tiles have covered the block.
        for (int j = 32 * q; j < 32 * q + 32 && i0 < n; ++j)
        {
            const float* srcL = ringL + ((write - layout.leftDelay[j]) & mask);
            const float* srcR = ringR + ((write - layout.rightDelay[j]) & mask);
            const float ld = layout.leftDirect[j], lc = layout.leftCross[j];
            const float rd = layout.rightDirect[j], rc = layout.rightCross[j];
            for (int i = i0; i < n; ++i)
            {
                const float xl = ramp == nullptr ? srcL[i] : ramp[i] * srcL[i];
                left[i] += ld * xl;
                right[i] += lc * xl;
                const float xr = ramp == nullptr ? srcR[i] : ramp[i] * srcR[i];
                right[i] += rd * xr;
                left[i] += rc * xr;
            }
        }
    }
}

// The tap sums are most of the chamber's cost: built for AVX-512F with 16-float vectors, and for
// AVX2 and SSE2 with 8-float ones; the processor picks once. AVX-512F has fused multiply-adds:
// contraction stays off there, so that every build rounds alike.
template <typename Layout>
NIMBREL_CLONES void narrowSum (const Layout& layout, const float* ringL, const float* ringR, int32_t mask, int32_t write,
                               int n, float* const* channels, const float* ramp, bool fresh) noexcept
{
    sumTiles<Floats8> (layout, ringL, ringR, mask, write, n, channels, ramp, fresh);
}

#if defined (__linux__) && defined (__x86_64__) && defined (__GNUC__) && ! defined (__clang__) && ! defined (__SANITIZE_THREAD__)
 #define NIMBREL_WIDE_TAPS 1
// Decided once during static initialisation. The init call comes first because
// __builtin_cpu_supports reads the processor data that it fills in.
const bool wideTapsRun = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx512f") != 0;
}();
bool wideTaps = wideTapsRun;

// Must be reached only through the wideTaps test, since a processor without AVX-512F cannot
// execute it.
template <typename Layout>
__attribute__ ((target ("avx512f"), optimize ("fp-contract=off"))) void
    wideSum (const Layout& layout, const float* ringL, const float* ringR, int32_t mask, int32_t write, int n,
             float* const* channels, const float* ramp, bool fresh) noexcept
{
    sumTiles<Floats16> (layout, ringL, ringR, mask, write, n, channels, ramp, fresh);
}
#endif

// The layout type selects the sumTiles overload, so early and late sums share this choice of
// width.
template <typename Layout>
void sum (const Layout& layout, const float* ringL, const float* ringR, int32_t mask, int32_t write, int n,
          float* const* channels, const float* ramp, bool fresh) noexcept
{
#ifdef NIMBREL_WIDE_TAPS
    if (wideTaps)
        return wideSum (layout, ringL, ringR, mask, write, n, channels, ramp, fresh);
#endif
    narrowSum (layout, ringL, ringR, mask, write, n, channels, ramp, fresh);
}
} // namespace

void sumEarly (const ErLayout& layout, const float* ringL, const float* ringR, int32_t mask, int32_t write, int n,
               float* const* channels, const float* ramp, bool fresh) noexcept
{
    sum (layout, ringL, ringR, mask, write, n, channels, ramp, fresh);
}

void sumLate (const FdLayout& layout, const float* ringL, const float* ringR, int32_t mask, int32_t write, int n,
              float* const* channels, const float* ramp, bool fresh) noexcept
{
    sum (layout, ringL, ringR, mask, write, n, channels, ramp, fresh);
}

void useNarrowTapSums (bool narrow) noexcept
{
#ifdef NIMBREL_WIDE_TAPS
    // Passing false restores what the processor supports and cannot switch the wide build on where
    // it is absent.
    wideTaps = wideTapsRun && ! narrow;
#else
    (void) narrow;
#endif
}
} // namespace nimbrel::chamber
