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
// One radix-4 butterfly set of length m. The complex products are written out as
// (ar*br - ai*bi, ar*bi + ai*br), the sums in the fallback's order; the inverse only swaps which
// of the odd outputs takes which sum.
template <bool inverse>
inline __attribute__ ((always_inline)) void radix4Block (float* __restrict r0, float* __restrict r1,
                                                         float* __restrict r2, float* __restrict r3,
                                                         float* __restrict i0, float* __restrict i1,
                                                         float* __restrict i2, float* __restrict i3,
                                                         const float* __restrict tw, int m) noexcept
{
    const float* w1r = tw;
    const float* w1i = tw + m;
    const float* w2r = tw + 2 * m;
    const float* w2i = tw + 3 * m;
    const float* w3r = tw + 4 * m;
    const float* w3i = tw + 5 * m;
    for (int i = 0; i < m; ++i)
    {
        const float s0r = r1[i] * w1r[i] - i1[i] * w1i[i], s0i = r1[i] * w1i[i] + i1[i] * w1r[i];
        const float s1r = r2[i] * w2r[i] - i2[i] * w2i[i], s1i = r2[i] * w2i[i] + i2[i] * w2r[i];
        const float s2r = r3[i] * w3r[i] - i3[i] * w3i[i], s2i = r3[i] * w3i[i] + i3[i] * w3r[i];
        const float s3r = s0r + s2r, s3i = s0i + s2i;
        const float s4r = s0r - s2r, s4i = s0i - s2i;
        const float s5r = r0[i] - s1r, s5i = i0[i] - s1i;
        const float d0r = r0[i] + s1r, d0i = i0[i] + s1i;
        r2[i] = d0r - s3r;
        i2[i] = d0i - s3i;
        r0[i] = d0r + s3r;
        i0[i] = d0i + s3i;
        const float ar = s5r + s4i, ai = s5i - s4r;  // forward's second output
        const float br = s5r - s4i, bi = s5i + s4r;  // forward's fourth output
        r1[i] = inverse ? br : ar;
        i1[i] = inverse ? bi : ai;
        r3[i] = inverse ? ar : br;
        i3[i] = inverse ? ai : bi;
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

NIMBREL_CLONES void radix4Stage (float* re, float* im, int n, int m, const float* tw, bool inverse) noexcept
{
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

inline __attribute__ ((always_inline)) void radix2Block (float* __restrict r0, float* __restrict r1,
                                                         float* __restrict i0, float* __restrict i1,
                                                         const float* __restrict tw, int m) noexcept
{
    const float* wr = tw;
    const float* wi = tw + m;
    for (int i = 0; i < m; ++i)
    {
        const float sr = r1[i] * wr[i] - i1[i] * wi[i], si = r1[i] * wi[i] + i1[i] * wr[i];
        r1[i] = r0[i] - sr;
        i1[i] = i0[i] - si;
        r0[i] = r0[i] + sr;
        i0[i] = i0[i] + si;
    }
}

NIMBREL_CLONES void radix2Stage (float* re, float* im, int n, int m, const float* tw) noexcept
{
    if (m == 1)
    {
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

MatchedFft::MatchedFft (int order) : n (1 << order)
{
    assert (order >= 1 && order <= 20);
    // Radix 4 while it divides, then one radix 2: the fallback's factorisation for powers of two.
    struct Factor
    {
        int radix, length;
    };
    std::vector<Factor> factors;
    for (int rest = n; rest > 1;)
    {
        const int radix = rest % 4 == 0 ? 4 : 2;
        rest /= radix;
        factors.push_back ({ radix, rest });
    }

    // Where the fallback's recursion puts each input value before the first butterflies.
    digitReversed.assign ((size_t) n, 0);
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
    for (int k = 0; k < n; ++k)
    {
        const int j = digitReversed[(size_t) k];
        mirroredBin[(size_t) k] = j <= n / 2 ? j : n - j;
        conjugate[(size_t) k] = j >= n / 2 && n > 1 ? 0x80000000u : 0u;
    }

    std::vector<float> fr, fi, ir, ii;
    twiddleTable (n, false, fr, fi);
    twiddleTable (n, true, ir, ii);
    for (size_t f = factors.size(); f-- > 0;)
    {
        Stage s;
        s.radix = factors[f].radix;
        s.length = factors[f].length;
        const int stride = n / (s.radix * s.length);
        for (auto* table : { &s.forwardTw, &s.inverseTw })
        {
            const bool inv = table == &s.inverseTw;
            const auto& tr = inv ? ir : fr;
            const auto& ti = inv ? ii : fi;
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
        unsigned bits;
        std::memcpy (&bits, inIm + bin[k], sizeof bits);
        bits ^= flip[k];
        std::memcpy (im + k, &bits, sizeof bits);
    }
}
} // namespace

float MatchedFft::inverseFromHalf (const float* inRe, const float* inIm, float* out, int first, int count) noexcept
{
    gatherMirrored (inRe, inIm, mirroredBin.data(), conjugate.data(), re.data(), im.data(), n);
    run (true);
    const float scale = 1.0f / (float) n;
    for (int k = 0; k < count; ++k)
        out[k] = re[(size_t) (first + k)] * scale;
    return im[(size_t) (1 % n)] * scale;
}
} // namespace nimbrel::dsp
