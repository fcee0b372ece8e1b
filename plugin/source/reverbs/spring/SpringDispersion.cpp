/*
 * Designs and runs chains of second-order allpass sections that delay each frequency by its own
 * amount, as a helical spring does. The path starts at the shared helix table, which
 * DispersionTarget::build resamples and tapers; designDispersion then places one pole pair per 2
 * pi of that target's phase and writes a1 and a2 arrays in the form AllpassBank::setCoefficients
 * and rampTo take. A bank needs prepare first, since later calls work inside the storage it sizes.
 * Its processing routines share one history layout, so they can follow one another on the same
 * bank. Cheby1 is a separate lowpass.
 */
#include "reverbs/spring/SpringDispersion.h"

#include "dsp/CpuClones.h"

#include <algorithm>
#include <cmath>

#include <emmintrin.h>

namespace nimbrel::torsion
{
namespace
{
constexpr double kPi = 3.141592653589793;

// Each entry bisects for the e where f(e) = v: 4097 independent searches of 60 steps. One after
// another they wait on every division, square root and mispredicted branch (4.2 ms, paid by a
// process's first instance); eight side by side in SSE2 lanes take 0.9 ms, and as every lane
// rounds each operation as the scalar code did, the table is the same to the bit.
HelixCurve makeHelix()
{
    HelixCurve h;
    // f climbs from 0 to its maximum fmax at eStar, where its slope reaches 0. Searching only 0
    // ... eStar therefore leaves a single root for each target.
    const double fmax = 0.33674997485147845, eStar = 0.5298833894399929;
    const double step = HelixCurve::kTop / HelixCurve::kSteps;
    constexpr int kPairs = 4;
    const __m128d one = _mm_set1_pd (1.0), two = _mm_set1_pd (2.0);
    // With 4097 entries in groups of eight, the last pass starts at 4096 and has one entry to find
    // and seven spare lanes.
    for (int first = 0; first <= HelixCurve::kSteps; first += 2 * kPairs)
    {
        // Lanes past the last entry search for v = 0 and are dropped.
        auto v = [&] (int i) { return i <= HelixCurve::kSteps ? i * step * fmax : 0.0; };
        __m128d target[kPairs], lo[kPairs], hi[kPairs];
        for (int g = 0; g < kPairs; ++g)
        {
            // _mm_set_pd takes the upper lane first, so the lower index lands in lane 0 and the
            // stores below come out in table order.
            target[g] = _mm_set_pd (v (first + 2 * g + 1), v (first + 2 * g));
            lo[g] = _mm_setzero_pd();
            hi[g] = _mm_set1_pd (eStar);
        }
        // Sixty halvings take the interval from about 0.53 to about 5e-19. The fixed count spares
        // the lanes an exit test on which they could disagree.
        for (int k = 0; k < 60; ++k)
            for (int g = 0; g < kPairs; ++g)
            {
                // f(e) = e (1 - e^2) / sqrt (1 + e^2), operation for operation as written.
                const __m128d mid = _mm_div_pd (_mm_add_pd (lo[g], hi[g]), two);
                const __m128d sq = _mm_mul_pd (mid, mid);
                const __m128d f = _mm_div_pd (_mm_mul_pd (mid, _mm_sub_pd (one, sq)), _mm_sqrt_pd (_mm_add_pd (one, sq)));
                // All ones where the root lies above mid, which holds because f rises here. Those
                // lanes lift lo to mid and keep hi; the others keep lo and lower hi. Masks stand
                // in for a branch because two lanes may go different ways.
                const __m128d rootAbove = _mm_cmpgt_pd (target[g], f);
                lo[g] = _mm_or_pd (_mm_and_pd (rootAbove, mid), _mm_andnot_pd (rootAbove, lo[g]));
                hi[g] = _mm_or_pd (_mm_andnot_pd (rootAbove, mid), _mm_and_pd (rootAbove, hi[g]));
            }
        alignas (16) double los[2 * kPairs], his[2 * kPairs];
        for (int g = 0; g < kPairs; ++g)
        {
            _mm_store_pd (los + 2 * g, lo[g]);
            _mm_store_pd (his + 2 * g, hi[g]);
        }
        for (int c = 0; c < 2 * kPairs && first + c <= HelixCurve::kSteps; ++c)
        {
            // The slope is the derivative of f, and the delay is its reciprocal less the 1 it has
            // at e = 0, so the table starts at practically 0. Stopping at kTop keeps the entries
            // short of eStar, where the reciprocal would run away.
            const double e = (los[c] + his[c]) / 2.0, d = e * e;
            const double slope = (1.0 - 3.0 * d - 2.0 * d * d) / std::pow (1.0 + d, 1.5);
            h.delay[first + c] = 1.0 / std::max (slope, 1e-9) - 1.0;
        }
    }
    h.phase[0] = 0.0;
    for (int i = 1; i <= HelixCurve::kSteps; ++i)
        h.phase[i] = h.phase[i - 1] + (h.delay[i - 1] + h.delay[i]) / 2.0 * step;
    return h;
}
} // namespace

const HelixCurve& helix()
{
    // Built by whichever call comes first, which pays for the whole search; the language makes
    // threads that arrive meanwhile wait for it.
    static const HelixCurve curve = makeHelix();
    return curve;
}

void DispersionTarget::build (double newTop) noexcept
{
    const HelixCurve& h = helix();
    top = std::clamp (newTop, 0.05, 0.95);
    const double s = 0.8 * top;
    for (int j = 0; j <= kSteps; ++j)
    {
        const double w = j * top / kSteps;
        // Full delay up to 0.8 top, then half a cosine down to 0. With top = 0.5 the fade starts
        // at 0.4, and at w = 0.45 the cosine is 0, so g = 0.5.
        const double g = w <= s ? 1.0 : (std::cos ((w - s) * kPi / (top - s)) + 1.0) / 2.0;
        const double x = std::clamp (w, 0.0, HelixCurve::kTop) / HelixCurve::kTop * HelixCurve::kSteps;
        // At w = kTop x is 4096; holding i at 4095 with a fraction of 1 reads the last entry
        // without touching one past it.
        const int i = std::min ((int) std::floor (x), HelixCurve::kSteps - 1);
        const double value = h.delay[i] + (h.delay[i + 1] - h.delay[i]) * (x - i);
        delay[j] = value * g;
    }
    // A running integral by trapezoids. The delays are not negative, so it never falls, and the
    // binary search in designDispersion depends on that.
    phase[0] = 0.0;
    for (int j = 1; j <= kSteps; ++j)
        phase[j] = phase[j - 1] + (delay[j - 1] + delay[j]) / 2.0 * top / kSteps;
}

// Section k sits at the frequency w where X times the target's phase equals (k + offset) 2 pi.
// Sections thus crowd where the delay is large. The arrays a1 and a2 need room for capacity
// entries; only the returned number is written.
int designDispersion (const DispersionTarget& t, double timeScale, double amount, double omega, int capacity,
                      float* a1, float* a2, double& dcDelay, double offset) noexcept
{
    dcDelay = 0.0;
    const double B = timeScale * std::max (amount, 0.0);
    const double X = omega * B;
    // Written as a negation so that a NaN also ends here, along with a zero amount or frequency
    // that would divide by 0 below.
    if (! (X > 0.0) || capacity < 1)
        return 0;
    const int S = DispersionTarget::kSteps;
    const double P = t.phase[S];
    const double o = std::clamp (offset, 0.0, 0.999);
    // The highest k whose phase still fits. If P X / 2 pi is 3.4 and o is 0.5, floor (2.9) = 2,
    // giving three sections at 0.5, 1.5 and 2.5 turns.
    const double mReal = std::floor (P * X / (2.0 * kPi) - o);
    if (mReal < 0.0)
        return 0;
    // The limit is applied while the value is still a double, so a huge one cannot overflow the
    // int. When it bites, the sections highest in frequency are the ones dropped.
    const int n = (int) std::min (mReal, (double) (capacity - 1)) + 1;

    for (int k = 0; k < n; ++k)
    {
        const double phi = (k + o) * 2.0 * kPi / X;
        double w;
        if (phi <= 0.0)
            w = 0.0;
        else if (phi >= P)
            w = t.top;
        else
        {
            // Keeps phase[lo] < phi <= phase[hi] until the two are neighbours, then interpolates
            // between them. The cases above guarantee that this holds at the start.
            int lo = 0, hi = S;
            while (hi - lo > 1)
            {
                const int mid = (lo + hi) / 2;
                if (phi > t.phase[mid])
                    lo = mid;
                else
                    hi = mid;
            }
            w = (lo + (phi - t.phase[lo]) / std::max (t.phase[hi] - t.phase[lo], 1e-15)) * t.top / S;
        }
        const double theta = w * omega;
        // The target's delay at w, left at 0 at the top, where the taper ends.
        double u = 0.0;
        if (w < t.top)
        {
            const double x = std::clamp (w, 0.0, t.top) / t.top * S;
            const int i = std::min ((int) std::floor (x), S - 1);
            u = t.delay[i] + (t.delay[i + 1] - t.delay[i]) * (x - i);
        }
        // The distance in radians to the neighbouring pole: a phase step of 2 pi at local delay u
        // B. It is held to a quarter of the pole's own angle, which takes over near w = 0, where u
        // goes to 0 and the first term grows huge.
        const double spacing = std::min (2.0 * kPi / std::max (u * B, 1e-6), theta / 4.0);
        // Wider spacing gives a smaller radius and so a broader delay peak: spacing 0.1 gives exp
        // (-0.08), about 0.923. The upper limit keeps the pole inside the unit circle even when
        // theta, and with it the spacing, is 0.
        const double r = std::min (0.99995, std::exp (-0.8 * spacing));
        const double c1 = -2.0 * r * std::cos (theta), c2 = r * r;
        a1[k] = (float) c1;
        a2[k] = (float) c2;
        // Group delay at frequency 0 of a pole pair of radius r at angles plus and minus theta:
        // each pole gives (1 - r^2) / (1 - 2 r cos theta + r^2).
        dcDelay += 2.0 * (1.0 - c2) / (c1 + 1.0 + c2);
    }
    return n;
}

// Sizes everything for the largest count and empties the chain. The setters clamp to this capacity
// and do not allocate. The history has one entry more than there are sections, for the chain's own
// input.
void AllpassBank::prepare (int sections)
{
    capacity = sections;
    a1.assign ((size_t) sections, 0.0f);
    a2.assign ((size_t) sections, 0.0f);
    fromA1.assign ((size_t) sections, 0.0f);
    fromA2.assign ((size_t) sections, 0.0f);
    state.assign ((size_t) (sections + 1) * 16, 0.0f);
    count = 0;
    rampCount = 0;
}

namespace
{
typedef int32_t Index8 __attribute__ ((vector_size (32)));

// One run of runTwoLanes through a bank: its group of eight sections at a time, a in lane la and
// b in lane lb.
struct TwoLaneRun
{
    AllpassBank& bank;
    float *a, *b;
    int la, lb, n;
    // The past input of a group's first section, as it was before the run: the chain's input
    // history for the first group, then the output history of the group before, read before
    // that group stores its own.
    float inA1, inA2, inB1, inB2;
    // The group in hand: sections 8g .. 8g + used - 1; lanes past them idle with zero
    // coefficients.
    int g = 0, used = 0, last = 0;
    Lanes8 c1, c2, ax1, ax2, ay1, ay2, bx1, bx2, by1, by2;

    TwoLaneRun (AllpassBank& bank_, float* a_, float* b_, int la_, int lb_, int n_) noexcept
        : bank (bank_), a (a_), b (b_), la (la_), lb (lb_), n (n_)
    {
        inA1 = bank.state[(std::size_t) la];
        inA2 = bank.state[(std::size_t) (8 + la)];
        inB1 = bank.state[(std::size_t) lb];
        inB2 = bank.state[(std::size_t) (8 + lb)];
    }

    // Rounded up, so nine sections make two groups. No samples means no groups, which leaves the
    // histories untouched.
    int groups() const noexcept { return n > 0 ? (bank.count + 7) / 8 : 0; }

    __attribute__ ((always_inline)) void load (int group) noexcept
    {
        g = group;
        used = std::min (8, bank.count - 8 * g);
        last = used - 1;
        // Clears what the previous group left, so lanes past used get the zero coefficients they
        // need.
        c1 = c2 = ax1 = ax2 = ay1 = ay2 = bx1 = bx2 = by1 = by2 = Lanes8 {};
        for (int k = 0; k < used; ++k)
        {
            const auto i = (std::size_t) (8 * g + k);
            const float* in = bank.state.data() + i * 16;
            const float* out = in + 16;
            c1[k] = bank.a1[i];
            c2[k] = bank.a2[i];
            // For k = 0 the history entry belongs to the group before, which has already stored
            // its values from the end of the run there; the saved ones are from before it.
            ax1[k] = k == 0 ? inA1 : in[la];
            ax2[k] = k == 0 ? inA2 : in[8 + la];
            ay1[k] = out[la];
            ay2[k] = out[8 + la];
            bx1[k] = k == 0 ? inB1 : in[lb];
            bx2[k] = k == 0 ? inB2 : in[8 + lb];
            by1[k] = out[lb];
            by2[k] = out[8 + lb];
        }
    }

    // Step j: lane k takes sample j - k, its input the output lane k - 1 gave at step j - 1.
    // With all, every lane has a sample (last <= j < n); otherwise lanes without one keep
    // their state. Steps past n + last change idle lanes only.
    __attribute__ ((always_inline)) void step (int j, bool all) noexcept
    {
        const Index8 lane { 0, 1, 2, 3, 4, 5, 6, 7 };
        // Index 8 picks the new sample from the second vector; the rest move each lane's latest
        // output up one lane, to become the next section's input.
        const Index8 shift { 8, 0, 1, 2, 3, 4, 5, 6 };
        const float inA = j < n ? a[j] : 0.0f, inB = j < n ? b[j] : 0.0f;
        const Lanes8 va = __builtin_shuffle (ay1, Lanes8 { inA }, shift);
        const Lanes8 vb = __builtin_shuffle (by1, Lanes8 { inB }, shift);
        // y = a2 x + a1 x1 + x2 - a1 y1 - a2 y2, grouped so that each section needs only two
        // multiplications. The grouping matches processSideBySide, and regrouping would change the
        // rounding.
        const Lanes8 ya = c1 * (ax1 - ay1) + c2 * (va - ay2) + ax2;
        const Lanes8 yb = c1 * (bx1 - by1) + c2 * (vb - by2) + bx2;
        if (all)
        {
            ax2 = ax1;
            ax1 = va;
            ay2 = ay1;
            ay1 = ya;
            bx2 = bx1;
            bx1 = vb;
            by2 = by1;
            by1 = yb;
        }
        else
        {
            // Lanes whose sample j - lane lies in 0 ... n - 1. With n = 3 and j = 4 these are
            // lanes 2, 3 and 4, taking samples 2, 1 and 0.
            const Index8 on = (lane <= j) & (lane > j - n);
            ax2 = on ? ax1 : ax2;
            ax1 = on ? va : ax1;
            ay2 = on ? ay1 : ay2;
            ay1 = on ? ya : ay1;
            bx2 = on ? bx1 : bx2;
            bx1 = on ? vb : bx1;
            by2 = on ? by1 : by2;
            by1 = on ? yb : by1;
        }
        // Filtering in place works because the write at j - last never gets ahead of the read at
        // j, which was made above.
        if (j >= last && j - last < n)
        {
            // The last section's lane brought to lane 0 by a permutation, not through memory.
            const Index8 pick = Index8 {} + last;
            a[j - last] = __builtin_shuffle (ya, pick)[0];
            b[j - last] = __builtin_shuffle (yb, pick)[0];
        }
    }

    __attribute__ ((always_inline)) void store() noexcept
    {
        // Must come before the loop below, which overwrites this entry with the group's final
        // outputs.
        if (8 * (g + 1) < bank.count)
        {
            const float* next = bank.state.data() + (std::size_t) (8 * g + 8) * 16;
            inA1 = next[la];
            inA2 = next[8 + la];
            inB1 = next[lb];
            inB2 = next[8 + lb];
        }
        // Only the first group owns an input entry; for later groups it is the output entry of the
        // group before.
        if (g == 0)
        {
            float* in = bank.state.data();
            in[la] = ax1[0];
            in[8 + la] = ax2[0];
            in[lb] = bx1[0];
            in[8 + lb] = bx2[0];
        }
        for (int k = 0; k < used; ++k)
        {
            float* out = bank.state.data() + (std::size_t) (8 * g + k + 1) * 16;
            out[la] = ay1[k];
            out[8 + la] = ay2[k];
            out[lb] = by1[k];
            out[8 + lb] = by2[k];
        }
    }

    // The loaded group through all n samples.
    __attribute__ ((always_inline)) void runGroup() noexcept
    {
        // The extra steps let the last lane finish. With n = 64 and eight sections there are 71: 7
        // filling, 57 with every lane busy and 7 draining.
        const int steps = n + last;
        int j = 0;
        for (; j < std::min (last, steps); ++j)
            step (j, false);
        for (; j < n; ++j)
            step (j, true);
        for (; j < steps; ++j)
            step (j, false);
    }
};
} // namespace

// Groups must run in ascending order, since each leaves its output in a and b as the input of the
// next.
NIMBREL_CLONES void AllpassBank::runTwoLanes (float* a, float* b, int la, int lb, int n) noexcept
{
    TwoLaneRun run (*this, a, b, la, lb, n);
    for (int g = 0; g < run.groups(); ++g)
    {
        run.load (g);
        run.runGroup();
        run.store();
    }
}

// The banks must be two different ones: both load their histories before either stores.
NIMBREL_CLONES void AllpassBank::runTwoLanesTogether (AllpassBank& first, float* a, float* b, AllpassBank& second, float* c,
                                                      float* d, int n) noexcept
{
    // Each step's arithmetic waits on the step before; two groups' steps, one of each bank,
    // side by side wait once.
    TwoLaneRun p (first, a, b, 0, 1, n), q (second, c, d, 0, 1, n);
    const int groups = std::max (p.groups(), q.groups());
    for (int g = 0; g < groups; ++g)
    {
        // One bank has run out of groups, so the longer one goes on alone.
        if (g >= p.groups() || g >= q.groups())
        {
            TwoLaneRun& run = g < p.groups() ? p : q;
            run.load (g);
            run.runGroup();
            run.store();
            continue;
        }
        p.load (g);
        q.load (g);
        // The larger last serves both: the unmasked steps may start only when the longer group has
        // filled. The shorter one takes a few more masked steps than it needs, with the same
        // result.
        const int last = std::max (p.last, q.last), steps = n + last;
        int j = 0;
        for (; j < std::min (last, steps); ++j)
        {
            p.step (j, false);
            q.step (j, false);
        }
        for (; j < n; ++j)
        {
            p.step (j, true);
            q.step (j, true);
        }
        for (; j < steps; ++j)
        {
            p.step (j, false);
            q.step (j, false);
        }
        p.store();
        q.store();
    }
}

#if defined (__x86_64__) && defined (__GNUC__) && ! defined (__clang__)
namespace
{
// AVX-512F includes fused multiply-add, which rounds once instead of twice and could make results
// differ from the portable path.
#define NIMBREL_WIDE __attribute__ ((target ("avx512f"), optimize ("fp-contract=off")))

typedef float Lanes16 __attribute__ ((vector_size (64)));

NIMBREL_WIDE inline Lanes16 join (Lanes8 low, Lanes8 high) noexcept
{
    return __builtin_shufflevector (low, high, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}

NIMBREL_WIDE inline Lanes16 loadPair (const float* low, const float* high) noexcept
{
    Lanes8 l, h;
    loadLanes (l, low);
    loadLanes (h, high);
    return join (l, h);
}

NIMBREL_WIDE inline Lanes8 lowHalf (Lanes16 v) noexcept { return __builtin_shufflevector (v, v, 0, 1, 2, 3, 4, 5, 6, 7); }
NIMBREL_WIDE inline Lanes8 highHalf (Lanes16 v) noexcept { return __builtin_shufflevector (v, v, 8, 9, 10, 11, 12, 13, 14, 15); }

NIMBREL_WIDE inline Lanes16 spread (float low, float high) noexcept
{
    return Lanes16 { low, low, low, low, low, low, low, low, high, high, high, high, high, high, high, high };
}

// Banks 2q and 2q + 1 in lanes 0 - 7 and 8 - 15 of pair q. Contraction is off, so every lane
// takes processSideBySide's multiplications and additions one by one, in its order.
NIMBREL_WIDE void banksInPairs (AllpassBank* const* banks, float* const* x) noexcept
{
    Lanes16 v[2], x1[2], x2[2];
    float* h[4];
    const float *c1[4], *c2[4];
    int counts[4];
    for (int b = 0; b < 4; ++b)
    {
        h[b] = banks[b]->state.data();
        c1[b] = banks[b]->a1.data();
        c2[b] = banks[b]->a2.data();
        counts[b] = banks[b]->count;
    }
    const int most = std::max (std::max (counts[0], counts[1]), std::max (counts[2], counts[3]));
    const int least = std::min (std::min (counts[0], counts[1]), std::min (counts[2], counts[3]));
    for (int q = 0; q < 2; ++q)
    {
        v[q] = loadPair (x[2 * q], x[2 * q + 1]);
        x1[q] = loadPair (h[2 * q], h[2 * q + 1]);
        x2[q] = loadPair (h[2 * q] + 8, h[2 * q + 1] + 8);
        // As in processSideBySide, a bank without sections keeps its input history and passes its
        // samples through.
        if (counts[2 * q] > 0)
        {
            storeLanes (h[2 * q] + 8, lowHalf (x1[q]));
            storeLanes (h[2 * q], lowHalf (v[q]));
        }
        if (counts[2 * q + 1] > 0)
        {
            storeLanes (h[2 * q + 1] + 8, highHalf (x1[q]));
            storeLanes (h[2 * q + 1], highHalf (v[q]));
        }
    }
    // Section k of pair q, for the banks (low, high) that have it; a bank past its count keeps
    // its lanes as they were.
    auto section = [&] (int q, int k, bool low, bool high) __attribute__ ((always_inline)) {
        // Both banks are read at section k even when only one has it, so each pair needs storage
        // for the longer chain.
        const int b0 = 2 * q, b1 = 2 * q + 1;
        const auto at = (std::size_t) (k + 1) * 16;
        const Lanes16 y1 = loadPair (h[b0] + at, h[b1] + at), y2 = loadPair (h[b0] + at + 8, h[b1] + at + 8);
        const Lanes16 y = spread (c1[b0][k], c1[b1][k]) * (x1[q] - y1) + spread (c2[b0][k], c2[b1][k]) * (v[q] - y2) + x2[q];
        if (low && high)
        {
            storeLanes (h[b0] + at + 8, lowHalf (y1));
            storeLanes (h[b1] + at + 8, highHalf (y1));
            storeLanes (h[b0] + at, lowHalf (y));
            storeLanes (h[b1] + at, highHalf (y));
            x1[q] = y1;
            x2[q] = y2;
            v[q] = y;
            return;
        }
        float* const s = low ? h[b0] + at : h[b1] + at;
        storeLanes (s + 8, low ? lowHalf (y1) : highHalf (y1));
        storeLanes (s, low ? lowHalf (y) : highHalf (y));
        // Only the running bank's half moves on. The other half of v already holds that bank's
        // finished output and must survive to the final store.
        x1[q] = low ? join (lowHalf (y1), highHalf (x1[q])) : join (lowHalf (x1[q]), highHalf (y1));
        x2[q] = low ? join (lowHalf (y2), highHalf (x2[q])) : join (lowHalf (x2[q]), highHalf (y2));
        v[q] = low ? join (lowHalf (y), highHalf (v[q])) : join (lowHalf (v[q]), highHalf (y));
    };
    int k = 0;
    // With counts 10, 12, 9 and 12, the first nine sections run unconditionally and the last three
    // check each bank.
    for (; k < least; ++k)
    {
        section (0, k, true, true);
        section (1, k, true, true);
    }
    for (; k < most; ++k)
        for (int q = 0; q < 2; ++q)
        {
            const bool low = k < counts[2 * q], high = k < counts[2 * q + 1];
            if (low || high)
                section (q, k, low, high);
        }
    for (int q = 0; q < 2; ++q)
    {
        storeLanes (x[2 * q], lowHalf (v[q]));
        storeLanes (x[2 * q + 1], highHalf (v[q]));
    }
}
#undef NIMBREL_WIDE
} // namespace

bool AllpassBank::fourInPairs() noexcept
{
    // Fills in the processor data the next call reads, so the answer does not depend on how early
    // in start-up this runs.
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx512f") != 0;
}

namespace
{
const bool kFourInPairs = AllpassBank::fourInPairs();   // once, at load
} // namespace

void AllpassBank::processFour (AllpassBank* const* banks, float* const* x) noexcept
{
    if (kFourInPairs)
        banksInPairs (banks, x);
    else
        processSideBySide (banks, x, 4, nullptr);
}
#else
bool AllpassBank::fourInPairs() noexcept { return false; }

void AllpassBank::processFour (AllpassBank* const* banks, float* const* x) noexcept
{
    processSideBySide (banks, x, 4, nullptr);
}
#endif

// Silences the histories only; coefficients, count and any ramp stay.
void AllpassBank::clearState() noexcept { std::fill (state.begin(), state.end(), 0.0f); }

void AllpassBank::setCoefficients (const float* newA1, const float* newA2, int newCount) noexcept
{
    newCount = std::clamp (newCount, 0, capacity);
    // Going from 3 to 5 sections clears entries 4 and 5 and keeps entry 3, the live output that
    // feeds the first new section. From 0, entry 0 is cleared too, since an empty chain does not
    // keep its input history up to date.
    if (newCount > count)
        std::fill (state.begin() + (count > 0 ? (size_t) (count + 1) * 16 : 0), state.begin() + (size_t) (newCount + 1) * 16,
                   0.0f);
    std::copy (newA1, newA1 + newCount, a1.begin());
    std::copy (newA2, newA2 + newCount, a2.begin());
    count = newCount;
}

// The ramp starts from a1 and a2, where the previous ramp ends, so t should have reached 1 before
// the next call; otherwise the filter jumps to that end first. Sections beyond a smaller newCount
// drop out at once, without a ramp.
void AllpassBank::rampTo (const float* newA1, const float* newA2, int newCount) noexcept
{
    newCount = std::clamp (newCount, 0, capacity);
    const int kept = std::min (count, newCount);
    std::copy (a1.begin(), a1.begin() + kept, fromA1.begin());
    std::copy (a2.begin(), a2.begin() + kept, fromA2.begin());
    // Sections that come into use start out transparent: with a2 = 1 a section passes its input
    // unchanged while its history agrees with it, so each is given the last two outputs of the
    // section before it as its past input and output, and turns into its design over the ramp.
    if (count == 0 && newCount > 0)
        std::fill (state.begin(), state.begin() + 16, 0.0f);
    const float* last = state.data() + (size_t) count * 16;
    for (int k = count; k < newCount; ++k)
    {
        // Equal histories cancel the a1 term, so a1 can start at its final value and only a2 has
        // to move. With a2 = 1, y = (v - y2) + x2 = v.
        fromA1[(size_t) k] = newA1[k];
        fromA2[(size_t) k] = 1.0f;
        std::copy (last, last + 16, state.begin() + (size_t) (k + 1) * 16);
    }
    std::copy (newA1, newA1 + newCount, a1.begin());
    std::copy (newA2, newA2 + newCount, a2.begin());
    count = newCount;
    rampCount = newCount;
}

// Finds the poles of the analogue prototype, N conjugate pairs on an ellipse, and turns each into
// a biquad by its radius and Q. The delays z1 and z2 are left alone, so retuning does not silence
// a running filter; reset does that.
template <int N>
void Cheby1<N>::lowpass (double fc, double fs) noexcept
{
    const double D = std::asinh (1.9652267283602716) / (2.0 * N);
    const double sh = std::sinh (D), ch = std::cosh (D);
    // Prewarped for the bilinear transform. The tangent grows without bound towards half the
    // sample rate, hence the limit at 0.45 fs.
    const double Wc = 2.0 * fs * std::tan (kPi * std::min (fc, 0.45 * fs) / fs);
    for (int k = 1; k <= N; ++k)
    {
        const double beta = (2.0 * k - 1.0) * (kPi / 2.0) / (2.0 * N);
        const double sigma = -std::sin (beta) * sh, om = std::cos (beta) * ch;
        const double r = std::sqrt (sigma * sigma + om * om);
        const double Q = r / (2.0 * std::abs (sigma));
        // Maps the pair's analogue radius back to a digital frequency, undoing the warp for this
        // section.
        const double fk = std::min (0.45 * fs, std::atan (Wc * r / (2.0 * fs)) * fs / kPi);
        const double w0 = 2.0 * kPi * fk / fs, alpha = std::sin (w0) / (2.0 * Q), c = std::cos (w0);
        Section& s = sections[k - 1];
        // The numerator sums to 2 - 2c, as does the denominator, before the shared division by 1 +
        // alpha. Each section therefore has gain 1 at DC whatever the cutoff.
        s.b0 = s.b2 = (1.0 - c) / 2.0 / (1.0 + alpha);
        s.b1 = (1.0 - c) / (1.0 + alpha);
        s.a1 = -2.0 * c / (1.0 + alpha);
        s.a2 = (1.0 - alpha) / (1.0 + alpha);
    }
    gain = 1.1220184543019636;
}

// The definition of lowpass is visible only here, so another N needs its own line here and in the
// header to link.
template struct Cheby1<4>;
template struct Cheby1<5>;
} // namespace nimbrel::torsion
