/*
 * Computes real-input FFTs and their inverses in place on one pair of split real and imaginary
 * scratch arrays. The constructor works out what depends only on the size: the order in which
 * inputs enter the scratch, the mirror map for half spectra and the twiddles of each stage. A
 * transform then gathers its input in digit-reversed order, lets run() pass over the arrays stage
 * by stage, from the shortest butterflies to the longest, and copies or scales the wanted part
 * out, already in natural order. The transforms share and overwrite that scratch, so two of them
 * must not overlap on one object.
 */
#include "dsp/MatchedFft.h"

#include "dsp/CpuClones.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

namespace nimbrel::dsp
{
namespace
{
// One radix-4 butterfly on values of type T (a float, or four side by side). The complex
// products are written out as (ar*br - ai*bi, ar*bi + ai*br), the sums in the fallback's order;
// the inverse only swaps which of the odd outputs takes which sum.
template <bool inverse, typename T>
inline __attribute__ ((always_inline)) void radix4Butterfly (T& r0, T& r1, T& r2, T& r3, T& i0, T& i1, T& i2, T& i3,
                                                             T w1r, T w1i, T w2r, T w2i, T w3r, T w3i) noexcept
{
    // With unit twiddles and real inputs 1, 2, 3, 4 the forward case gives s3r = 6, s4r = -2, s5r
    // = -2 and d0r = 4, hence outputs 10, -2+2i, -2 and -2-2i. Regrouping these sums would be
    // equal on paper but could round differently.
    const T s0r = r1 * w1r - i1 * w1i, s0i = r1 * w1i + i1 * w1r;
    const T s1r = r2 * w2r - i2 * w2i, s1i = r2 * w2i + i2 * w2r;
    const T s2r = r3 * w3r - i3 * w3i, s2i = r3 * w3i + i3 * w3r;
    const T s3r = s0r + s2r, s3i = s0i + s2i;
    const T s4r = s0r - s2r, s4i = s0i - s2i;
    const T s5r = r0 - s1r, s5i = i0 - s1i;
    const T d0r = r0 + s1r, d0i = i0 + s1i;
    // From here on the inputs may be overwritten: d0 and s5 already hold what is needed of r0 and
    // i0, and the products hold the rest.
    r2 = d0r - s3r;
    i2 = d0i - s3i;
    r0 = d0r + s3r;
    i0 = d0i + s3i;
    const T ar = s5r + s4i, ai = s5i - s4r;  // forward's second output
    const T br = s5r - s4i, bi = s5i + s4r;  // forward's fourth output
    r1 = inverse ? br : ar;
    i1 = inverse ? bi : ai;
    r3 = inverse ? ar : br;
    i3 = inverse ? ai : bi;
}

// One radix-4 butterfly set of length m.
template <bool inverse>
inline __attribute__ ((always_inline)) void radix4Block (float* __restrict r0, float* __restrict r1,
                                                         float* __restrict r2, float* __restrict r3,
                                                         float* __restrict i0, float* __restrict i1,
                                                         float* __restrict i2, float* __restrict i3,
                                                         const float* __restrict tw, int m) noexcept
{
    // tw holds six runs of m floats: the real then imaginary parts of the first, second and third
    // twiddle. The restrict pointers promise that the eight data runs and the table do not
    // overlap, which holds because the runs lie m apart.
    for (int i = 0; i < m; ++i)
        radix4Butterfly<inverse> (r0[i], r1[i], r2[i], r3[i], i0[i], i1[i], i2[i], i3[i], tw[i], tw[m + i],
                                  tw[2 * m + i], tw[3 * m + i], tw[4 * m + i], tw[5 * m + i]);
}

typedef float Lanes4 __attribute__ ((vector_size (16)));
typedef int LaneIndex4 __attribute__ ((vector_size (16)));

inline Lanes4 load4 (const float* p) noexcept
{
    // The copy makes no assumption about the alignment of p; dereferencing a Lanes4 pointer would
    // require 16-byte alignment.
    Lanes4 v;
    std::memcpy (&v, p, sizeof v);
    return v;
}

inline void store4 (float* p, Lanes4 v) noexcept { std::memcpy (p, &v, sizeof v); }

inline Lanes4 broadcast4 (float x) noexcept { return Lanes4 { x, x, x, x }; }

// Rows to columns of a 4 x 4 block.
inline void transpose4 (Lanes4& a, Lanes4& b, Lanes4& c, Lanes4& d) noexcept
{
    // Shuffle indices 0 to 3 pick from the first vector and 4 to 7 from the second, so t0 is a0 b0
    // a1 b1 and t2 is c0 d0 c1 d1; joining their lower halves gives the first column, a0 b0 c0 d0.
    const Lanes4 t0 = __builtin_shuffle (a, b, LaneIndex4 { 0, 4, 1, 5 });
    const Lanes4 t1 = __builtin_shuffle (a, b, LaneIndex4 { 2, 6, 3, 7 });
    const Lanes4 t2 = __builtin_shuffle (c, d, LaneIndex4 { 0, 4, 1, 5 });
    const Lanes4 t3 = __builtin_shuffle (c, d, LaneIndex4 { 2, 6, 3, 7 });
    a = __builtin_shuffle (t0, t2, LaneIndex4 { 0, 1, 4, 5 });
    b = __builtin_shuffle (t0, t2, LaneIndex4 { 2, 3, 6, 7 });
    c = __builtin_shuffle (t1, t3, LaneIndex4 { 0, 1, 4, 5 });
    d = __builtin_shuffle (t1, t3, LaneIndex4 { 2, 3, 6, 7 });
}

// The first radix-4 stage (length 1, one twiddle set): four butterflies side by side, each
// butterfly's four points turned from a row into a column of lanes and back.
template <bool inverse>
inline __attribute__ ((always_inline)) void firstRadix4Stage (float* re, float* im, int n, const float* tw) noexcept
{
    const Lanes4 w1r = broadcast4 (tw[0]), w1i = broadcast4 (tw[1]), w2r = broadcast4 (tw[2]),
                 w2i = broadcast4 (tw[3]), w3r = broadcast4 (tw[4]), w3i = broadcast4 (tw[5]);
    // Each pass consumes 16 values, four butterflies of four adjacent points, so n must be a
    // multiple of 16; radix4Stage checks this before calling.
    for (int base = 0; base < n; base += 16)
    {
        Lanes4 r0 = load4 (re + base), r1 = load4 (re + base + 4), r2 = load4 (re + base + 8), r3 = load4 (re + base + 12);
        Lanes4 i0 = load4 (im + base), i1 = load4 (im + base + 4), i2 = load4 (im + base + 8), i3 = load4 (im + base + 12);
        transpose4 (r0, r1, r2, r3);
        transpose4 (i0, i1, i2, i3);
        radix4Butterfly<inverse> (r0, r1, r2, r3, i0, i1, i2, i3, w1r, w1i, w2r, w2i, w3r, w3i);
        // A transpose undoes itself, so the same call puts each butterfly's outputs back in
        // adjacent slots.
        transpose4 (r0, r1, r2, r3);
        transpose4 (i0, i1, i2, i3);
        store4 (re + base, r0);
        store4 (re + base + 4, r1);
        store4 (re + base + 8, r2);
        store4 (re + base + 12, r3);
        store4 (im + base, i0);
        store4 (im + base + 4, i1);
        store4 (im + base + 8, i2);
        store4 (im + base + 12, i3);
    }
}

// The first stages have butterflies of length 1 or 2: a constant length lets them unroll.
template <bool inverse, int m>
inline __attribute__ ((always_inline)) void shortRadix4Stage (float* re, float* im, int n, const float* tw) noexcept
{
    for (int base = 0; base < n; base += 4 * m)
    {
        float* r = re + base;
        float* j = im + base;
        radix4Block<inverse> (r, r + m, r + 2 * m, r + 3 * m, j, j + m, j + 2 * m, j + 3 * m, tw, m);
    }
}

// The radix-4 stage of length 2: two butterfly sets of two side by side, each set's four pairs
// regrouped into lanes.
template <bool inverse>
inline __attribute__ ((always_inline)) void secondRadix4Stage (float* re, float* im, int n, const float* tw) noexcept
{
    // A set has two butterflies, i = 0 and 1, with different twiddles. The pair is repeated
    // because lanes 0 and 1 carry the first set and lanes 2 and 3 the second.
    auto pairs = [] (const float* t) { return Lanes4 { t[0], t[1], t[0], t[1] }; };
    const Lanes4 w1r = pairs (tw), w1i = pairs (tw + 2), w2r = pairs (tw + 4), w2i = pairs (tw + 6), w3r = pairs (tw + 8),
                 w3i = pairs (tw + 10);
    const LaneIndex4 low { 0, 1, 4, 5 }, high { 2, 3, 6, 7 };
    for (int base = 0; base < n; base += 16)
    {
        const Lanes4 ra = load4 (re + base), rb = load4 (re + base + 4), rc = load4 (re + base + 8), rd = load4 (re + base + 12);
        const Lanes4 ia = load4 (im + base), ib = load4 (im + base + 4), ic = load4 (im + base + 8), id = load4 (im + base + 12);
        // Within a set of eight floats, point 0 sits at 0 and 1, point 1 at 2 and 3, point 2 at 4
        // and 5, point 3 at 6 and 7. So ra and rc hold points 0 and 1 of the two sets, rb and rd
        // points 2 and 3.
        Lanes4 r0 = __builtin_shuffle (ra, rc, low), r1 = __builtin_shuffle (ra, rc, high);
        Lanes4 r2 = __builtin_shuffle (rb, rd, low), r3 = __builtin_shuffle (rb, rd, high);
        Lanes4 i0 = __builtin_shuffle (ia, ic, low), i1 = __builtin_shuffle (ia, ic, high);
        Lanes4 i2 = __builtin_shuffle (ib, id, low), i3 = __builtin_shuffle (ib, id, high);
        radix4Butterfly<inverse> (r0, r1, r2, r3, i0, i1, i2, i3, w1r, w1i, w2r, w2i, w3r, w3i);
        // Low halves belong to the first set and go to base to base + 7; high halves belong to the
        // second and go to base + 8 onwards.
        store4 (re + base, __builtin_shuffle (r0, r1, low));
        store4 (re + base + 4, __builtin_shuffle (r2, r3, low));
        store4 (re + base + 8, __builtin_shuffle (r0, r1, high));
        store4 (re + base + 12, __builtin_shuffle (r2, r3, high));
        store4 (im + base, __builtin_shuffle (i0, i1, low));
        store4 (im + base + 4, __builtin_shuffle (i2, i3, low));
        store4 (im + base + 8, __builtin_shuffle (i0, i1, high));
        store4 (im + base + 12, __builtin_shuffle (i2, i3, high));
    }
}

// Runs one radix-4 stage over all n values, m being the distance between a butterfly's points. The
// direction is turned into a template argument here, so the inner loops carry no test for it.
NIMBREL_CLONES void radix4Stage (float* re, float* im, int n, int m, const float* tw, bool inverse) noexcept
{
    // The 16-wide versions need whole blocks of 16. Sizes 4 (m = 1) and 8 (m = 2) are too small
    // for that and fall through to the short versions below.
    if (m == 2 && n % 16 == 0)
        return inverse ? secondRadix4Stage<true> (re, im, n, tw) : secondRadix4Stage<false> (re, im, n, tw);
    if (m == 1 && n % 16 == 0)
        return inverse ? firstRadix4Stage<true> (re, im, n, tw) : firstRadix4Stage<false> (re, im, n, tw);
    if (m == 1)
        return inverse ? shortRadix4Stage<true, 1> (re, im, n, tw) : shortRadix4Stage<false, 1> (re, im, n, tw);
    if (m == 2)
        return inverse ? shortRadix4Stage<true, 2> (re, im, n, tw) : shortRadix4Stage<false, 2> (re, im, n, tw);
    for (int base = 0; base < n; base += 4 * m)
    {
        float* r = re + base;
        float* j = im + base;
        if (inverse)
            radix4Block<true> (r, r + m, r + 2 * m, r + 3 * m, j, j + m, j + 2 * m, j + 3 * m, tw, m);
        else
            radix4Block<false> (r, r + m, r + 2 * m, r + 3 * m, j, j + m, j + 2 * m, j + 3 * m, tw, m);
    }
}

// Takes no direction flag, unlike radix 4: a two-point butterfly has no quarter turn, so forward
// and inverse differ only in the twiddles passed in.
template <typename T>
inline __attribute__ ((always_inline)) void radix2Butterfly (T& r0, T& r1, T& i0, T& i1, T wr, T wi) noexcept
{
    const T sr = r1 * wr - i1 * wi, si = r1 * wi + i1 * wr;
    // The differences are stored first because both results need the old r0 and i0.
    r1 = r0 - sr;
    i1 = i0 - si;
    r0 = r0 + sr;
    i0 = i0 + si;
}

inline __attribute__ ((always_inline)) void radix2Block (float* __restrict r0, float* __restrict r1,
                                                         float* __restrict i0, float* __restrict i1,
                                                         const float* __restrict tw, int m) noexcept
{
    for (int i = 0; i < m; ++i)
        radix2Butterfly (r0[i], r1[i], i0[i], i1[i], tw[i], tw[m + i]);
}

NIMBREL_CLONES void radix2Stage (float* re, float* im, int n, int m, const float* tw) noexcept
{
    if (m == 1 && n % 8 == 0)
    {
        // Four pairs side by side: even points in one vector, odd points in the other.
        const Lanes4 wr = broadcast4 (tw[0]), wi = broadcast4 (tw[1]);
        // even and odd split e0 o0 e1 o1 | e2 o2 e3 o3 into e0..e3 and o0..o3; low and high
        // interleave the two results back into that order.
        const LaneIndex4 even { 0, 2, 4, 6 }, odd { 1, 3, 5, 7 }, low { 0, 4, 1, 5 }, high { 2, 6, 3, 7 };
        for (int base = 0; base < n; base += 8)
        {
            const Lanes4 ra = load4 (re + base), rb = load4 (re + base + 4);
            const Lanes4 ia = load4 (im + base), ib = load4 (im + base + 4);
            Lanes4 r0 = __builtin_shuffle (ra, rb, even), r1 = __builtin_shuffle (ra, rb, odd);
            Lanes4 i0 = __builtin_shuffle (ia, ib, even), i1 = __builtin_shuffle (ia, ib, odd);
            radix2Butterfly (r0, r1, i0, i1, wr, wi);
            store4 (re + base, __builtin_shuffle (r0, r1, low));
            store4 (re + base + 4, __builtin_shuffle (r0, r1, high));
            store4 (im + base, __builtin_shuffle (i0, i1, low));
            store4 (im + base + 4, __builtin_shuffle (i0, i1, high));
        }
        return;
    }
    if (m == 1)
    {
        // Among the powers of two, only n = 2 gets here with m = 1 from the constructor's stages,
        // since 8, 32, 128 and so on are multiples of 8.
        for (int base = 0; base < n; base += 2)
            radix2Block (re + base, re + base + 1, im + base, im + base + 1, tw, 1);
        return;
    }
    for (int base = 0; base < n; base += 2 * m)
        radix2Block (re + base, re + base + m, im + base, im + base + m, tw, m);
}

// The fallback's twiddle table: the first quarter from cos and sin, the rest by symmetry.
void twiddleTable (int n, bool inverse, std::vector<float>& tr, std::vector<float>& ti)
{
    tr.assign ((size_t) n, 0.0f);
    ti.assign ((size_t) n, 0.0f);
    const double step = (inverse ? 2.0 : -2.0) * 3.141592653589793238 / (double) n;
    // For n = 2 a quarter of the table would be empty, leaving the symmetry steps nothing to start
    // from.
    if (n <= 4)
    {
        for (int i = 0; i < n; ++i)
        {
            tr[(size_t) i] = (float) std::cos (i * step);
            ti[(size_t) i] = (float) std::sin (i * step);
        }
        return;
    }
    for (int i = 0; i < n / 4; ++i)
    {
        tr[(size_t) i] = (float) std::cos (i * step);
        ti[(size_t) i] = (float) std::sin (i * step);
    }
    // A quarter turn multiplies by -i forward and by +i in the inverse, which only swaps the parts
    // and changes one sign. Entry n/4 thus gets an exactly zero real part, where the cosine in
    // double precision would leave a tiny residue.
    for (int i = n / 4; i < n / 2; ++i)
    {
        const float r = tr[(size_t) (i - n / 4)], m = ti[(size_t) (i - n / 4)];
        tr[(size_t) i] = inverse ? -m : m;
        ti[(size_t) i] = inverse ? r : -r;
    }
    tr[(size_t) n / 2] = -1.0f;
    ti[(size_t) n / 2] = 0.0f;
    for (int i = n / 2; i < n; ++i)
    {
        const int k = n - i;
        tr[(size_t) i] = tr[(size_t) k];
        ti[(size_t) i] = -ti[(size_t) k];  // n/2 conjugates itself: its imaginary part becomes -0
    }
}
} // namespace

// Builds all tables and scratch, so the allocation happens here and the transforms themselves
// allocate nothing.
MatchedFft::MatchedFft (int order) : n (1 << order)
{
    assert (order >= 1 && order <= 20);
    // Radix 4 while it divides, then one radix 2: the fallback's factorisation for powers of two.
    struct Factor
    {
        int radix, length;
    };
    std::vector<Factor> factors;
    // 8192 splits into six radix-4 factors and a final radix 2, with lengths 2048, 512, 128, 32,
    // 8, 2 and 1. A radix 2 appears only for odd orders, and then always with length 1.
    for (int rest = n; rest > 1;)
    {
        const int radix = rest % 4 == 0 ? 4 : 2;
        rest /= radix;
        factors.push_back ({ radix, rest });
    }

    // Where the fallback's recursion puts each input value before the first butterflies.
    digitReversed.assign ((size_t) n, 0);
    // Each level deals its inputs out to radix groups by stride and gives each group a contiguous
    // output range. For n = 8 the result is 0, 4, 1, 5, 2, 6, 3, 7. The lambda receives itself as
    // an argument because it has no name to recurse by.
    auto place = [&] (auto&& self, int in, int out, int stride, size_t f) -> void
    {
        const auto [radix, length] = factors[f];
        for (int q = 0; q < radix; ++q)
            if (length == 1)
                digitReversed[(size_t) (out + q)] = in + stride * q;
            else
                self (self, in + stride * q, out + q * length, stride * radix, f + 1);
    };
    place (place, 0, 0, 1, 0);
    mirroredBin.assign ((size_t) n, 0);
    conjugate.assign ((size_t) n, 0u);
    // For n = 8, slot 5 takes index 6, which lies above the half: it reads bin 8 - 6 = 2 with the
    // imaginary sign flipped. Index 4 reads its own bin but is flipped too, which matters once
    // that bin carries a non-zero imaginary part.
    for (int k = 0; k < n; ++k)
    {
        const int j = digitReversed[(size_t) k];
        mirroredBin[(size_t) k] = j <= n / 2 ? j : n - j;
        conjugate[(size_t) k] = j >= n / 2 && n > 1 ? 0x80000000u : 0u;
    }

    std::vector<float> fr, fi, ir, ii;
    twiddleTable (n, false, fr, fi);
    twiddleTable (n, true, ir, ii);
    // Factors were listed from the longest butterflies down, but the shortest must run first, as
    // each stage combines the finished results of the one before.
    for (size_t f = factors.size(); f-- > 0;)
    {
        Stage s;
        s.radix = factors[f].radix;
        s.length = factors[f].length;
        // Steps through the size-n table so that one table serves every stage. The largest index,
        // 3 * stride * (length - 1) for radix 4, stays below n.
        const int stride = n / (s.radix * s.length);
        for (auto* table : { &s.forwardTw, &s.inverseTw })
        {
            const bool inv = table == &s.inverseTw;
            const auto& tr = inv ? ir : fr;
            const auto& ti = inv ? ii : fi;
            // The push order fixes the layout the butterflies index. For n = 8 the radix-4 stage
            // has length 2 and stride 1, so it takes entries 0 and 1, then 0 and 2, then 0 and 3,
            // each as two real and two imaginary values.
            for (int k = 1; k < s.radix; k += s.radix == 4 ? 1 : 2)
            {
                for (int i = 0; i < s.length; ++i)
                    table->push_back (tr[(size_t) (k * stride * i)]);
                for (int i = 0; i < s.length; ++i)
                    table->push_back (ti[(size_t) (k * stride * i)]);
            }
        }
        stages.push_back (std::move (s));
    }
    for (auto* b : { &re, &im, &srcRe, &srcIm })
        b->assign ((size_t) n, 0.0f);
}

// Expects re and im already filled in digit-reversed order and leaves the unscaled transform there
// in natural order.
void MatchedFft::run (bool inverse) noexcept
{
    for (const auto& s : stages)
    {
        const float* tw = inverse ? s.inverseTw.data() : s.forwardTw.data();
        if (s.radix == 4)
            radix4Stage (re.data(), im.data(), n, s.length, tw, inverse);
        else
            radix2Stage (re.data(), im.data(), n, s.length, tw);
    }
}

// The input is read completely before any output is written, so an output may share memory with
// in.
void MatchedFft::forward (const float* in, float* outRe, float* outIm) noexcept
{
    for (int k = 0; k < n; ++k)
    {
        re[(size_t) k] = in[digitReversed[(size_t) k]];
        im[(size_t) k] = 0.0f;
    }
    run (false);
    std::copy (re.begin(), re.begin() + bins(), outRe);
    std::copy (im.begin(), im.begin() + bins(), outIm);
}

void MatchedFft::forwardPacked (const float* in, float* packed) noexcept
{
    for (int k = 0; k < n; ++k)
    {
        re[(size_t) k] = in[digitReversed[(size_t) k]];
        im[(size_t) k] = 0.0f;
    }
    run (false);
    const int half = n / 2;
    std::copy (re.begin(), re.begin() + half, packed);
    packed[half] = 0.0f;
    // Bin n - k is the conjugate of bin k, so its negated imaginary part stands for that of bin k;
    // for n = 8, packed[5] to packed[7] come from bins 7, 6 and 5. Reading the upper half matters
    // for exact bits, as the two halves come from separate sums.
    for (int k = 1; k < half; ++k)
        packed[half + k] = -im[(size_t) (n - k)];
    packed[n] = re[(size_t) half];
}

void MatchedFft::inverse (const float* inRe, const float* inIm, float* out, int first, int count) noexcept
{
    inverseFromHalf (inRe, inIm, out, first, count);
}

float MatchedFft::inversePacked (const float* packed, float nyquistImag, float* out, int first, int count) noexcept
{
    // Unpacks into srcRe and srcIm, not re and im, because the gather that follows reads the
    // spectrum out of order while writing re and im. The slot packed[half] is never read;
    // nyquistImag takes the place of that imaginary part.
    const int half = n / 2;
    std::copy (packed, packed + half, srcRe.begin());
    srcRe[(size_t) half] = packed[n];
    srcIm[0] = 0.0f;
    std::copy (packed + half + 1, packed + n, srcIm.begin() + 1);
    srcIm[(size_t) half] = nyquistImag;
    return inverseFromHalf (srcRe.data(), srcIm.data(), out, first, count);
}

namespace
{
// re[k] = inRe[bin[k]], im[k] = inIm[bin[k]] with its sign bit xor-ed by flip[k]: the fallback's
// conjugate-mirrored spectrum, gathered in digit-reversed order in one pass.
NIMBREL_CLONES void gatherMirrored (const float* __restrict inRe, const float* __restrict inIm,
                                    const int* __restrict bin, const unsigned* __restrict flip,
                                    float* __restrict re, float* __restrict im, int n) noexcept
{
    for (int k = 0; k < n; ++k)
    {
        re[k] = inRe[bin[k]];
        // The sign is flipped on the raw bits, so there is no branch per value and zeros change
        // sign as well. A flip of 0 leaves the value untouched.
        unsigned bits;
        std::memcpy (&bits, inIm + bin[k], sizeof bits);
        bits ^= flip[k];
        std::memcpy (im + k, &bits, sizeof bits);
    }
}
} // namespace

// The whole transform runs however small count is; first and count only limit what is copied, and
// first + count must not exceed n. The return value does not depend on either.
float MatchedFft::inverseFromHalf (const float* inRe, const float* inIm, float* out, int first, int count) noexcept
{
    gatherMirrored (inRe, inIm, mirroredBin.data(), conjugate.data(), re.data(), im.data(), n);
    run (true);
    // n is a power of two, so this reciprocal is exact and the scaling adds no rounding for values
    // in the normal float range.
    const float scale = 1.0f / (float) n;
    for (int k = 0; k < count; ++k)
        out[k] = re[(size_t) (first + k)] * scale;
    return im[(size_t) (1 % n)] * scale;
}
} // namespace nimbrel::dsp
