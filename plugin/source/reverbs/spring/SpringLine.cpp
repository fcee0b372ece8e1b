#include "reverbs/spring/SpringLine.h"

#include "dsp/CpuClones.h"

// The AVX2 gathers (see cpuPaths) are built where dsp/CpuClones.h builds its clones.
#if defined (__linux__) && defined (__x86_64__) && defined (__GNUC__) && ! defined (__clang__) && ! defined (__SANITIZE_THREAD__)
 #define NIMBREL_SPRING_GATHER 1
 #include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <complex>

namespace nimbrel::coil
{
namespace
{
constexpr double kPi = 3.141592653589793;
constexpr int kMaxExtra = 508;   // the most a modulated end read reaches beyond lengthN

// ---- processor paths --------------------------------------------------------------------

// tick() and run() are built once per instruction set (NIMBREL_CLONES and NIMBREL_CLONES_WIDE,
// dsp/CpuClones.h) and the loader picks one; all they inline comes with them. Two choices are
// made by hand, here, once at load: the AVX2 gathers of the junctions stepped with the points,
// and the point banks two to an AVX-512 register. Every path gives the same figures.
struct CpuPaths
{
    bool gatherRotations;   // rotateJunctions: eight junctions at a time by AVX2 gathers
    bool banksInPairs;      // the point banks: AllpassBank::processFour, two banks to a register
};

CpuPaths cpuPaths() noexcept
{
#ifdef NIMBREL_SPRING_GATHER
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports ("avx2");
#else
    const bool avx2 = false;
#endif
    return { avx2, torsion::AllpassBank::fourInPairs() };
}

const CpuPaths kCpu = cpuPaths();

// rotateJunctions, one at a time.
inline void rotateEach (float* ra, float* rb, const int32_t* index, const float* cs, const float* sn, int from, int to) noexcept
{
    for (int i = from; i < to; ++i)
    {
        float& a = ra[index[i]];
        float& b = rb[index[i]];
        const float a0 = a, b0 = b, c = cs[i], s = sn[i];
        a = c * a0 - s * b0;
        b = s * a0 + c * b0;
    }
}

#ifdef NIMBREL_SPRING_GATHER
// The same, eight at a time: the elements gathered, rotated in lanes (each lane rounds as the
// scalar code does: no fused multiply-add), and put back one by one.
__attribute__ ((target ("avx2"))) void rotateJunctionsAvx2 (float* ra, float* rb, const int32_t* index, const float* cs,
                                                            const float* sn, int from, int to) noexcept
{
    int i = from;
    for (; i + 8 <= to; i += 8)
    {
        const __m256i at = _mm256_loadu_si256 ((const __m256i*) (index + i));
        const __m256 a0 = _mm256_i32gather_ps (ra, at, 4), b0 = _mm256_i32gather_ps (rb, at, 4);
        const __m256 c = _mm256_loadu_ps (cs + i), s = _mm256_loadu_ps (sn + i);
        alignas (32) float a1[8], b1[8];
        _mm256_store_ps (a1, _mm256_sub_ps (_mm256_mul_ps (c, a0), _mm256_mul_ps (s, b0)));
        _mm256_store_ps (b1, _mm256_add_ps (_mm256_mul_ps (s, a0), _mm256_mul_ps (c, b0)));
        for (int l = 0; l < 8; ++l)
        {
            ra[index[i + l]] = a1[l];
            rb[index[i + l]] = b1[l];
        }
    }
    rotateEach (ra, rb, index, cs, sn, i, to);
}
#endif

// A record's eight rotations side by side, b's lanes in a's order: the lanes whose live is
// negative turn by (cs, sn), the others keep their elements.
__attribute__ ((always_inline)) inline void turnLanes (const float* cs, const float* sn, torsion::Lanes8 a, torsion::Lanes8 b,
                                                       Index8 live, torsion::Lanes8& a1, torsion::Lanes8& b1) noexcept
{
    torsion::Lanes8 c, s;
    torsion::loadLanes (c, cs);
    torsion::loadLanes (s, sn);
    const torsion::Lanes8 ra = c * a - s * b, rb = s * a + c * b;
    a1 = live < 0 ? ra : a;
    b1 = live < 0 ? rb : b;
}

typedef float Lanes4 __attribute__ ((vector_size (16)));

// Eight lanes from two runs of four (low, then high), and back.
__attribute__ ((always_inline)) inline void joinRuns (torsion::Lanes8& v, const float* low, const float* high) noexcept
{
    Lanes4 l, h;
    __builtin_memcpy (&l, low, sizeof l);
    __builtin_memcpy (&h, high, sizeof h);
    v = __builtin_shufflevector (l, h, 0, 1, 2, 3, 4, 5, 6, 7);
}

__attribute__ ((always_inline)) inline void splitRuns (torsion::Lanes8 v, float* low, float* high) noexcept
{
    const Lanes4 l = __builtin_shufflevector (v, v, 0, 1, 2, 3), h = __builtin_shufflevector (v, v, 4, 5, 6, 7);
    __builtin_memcpy (low, &l, sizeof l);
    __builtin_memcpy (high, &h, sizeof h);
}
} // namespace

void rotateJunctions (float* ra, float* rb, const int32_t* index, const float* cs, const float* sn, int from, int to,
                      bool vector) noexcept
{
#ifdef NIMBREL_SPRING_GATHER
    if (vector && kCpu.gatherRotations)
    {
        rotateJunctionsAvx2 (ra, rb, index, cs, sn, from, to);
        return;
    }
#endif
    rotateEach (ra, rb, index, cs, sn, from, to);
}

// ---- irregularity layout ----------------------------------------------------------------

namespace
{
// The layout's random source: a 64-bit xorshift, uniform draws in [0, 1).
struct Xorshift
{
    uint64_t s;
    explicit Xorshift (uint64_t seed) : s (seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
    double next() noexcept
    {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return (double) ((s * 0x2545F4914F6CDD1Dull) >> 11) * (1.0 / 9007199254740992.0);
    }
};

// The Changes of a line of n samples at rate, drawn one family after another (the order of the
// draws is the layout: each family takes its draws in turn from the one source).
struct LayoutDraws
{
    Xorshift rng;
    int n;
    double rate;
    const Ends& ends;
    std::vector<CoilLine::Change> changes;

    // A fraction of the line as a position 1 .. n - 1; a position kept in 1 .. n - 1; a
    // duration in milliseconds as samples, at least one.
    int32_t pos (double x) const { return (int32_t) std::clamp<long> (std::lround (x * n), 1, n - 1); }
    int32_t clampPos (long p) const { return (int32_t) std::clamp<long> (p, 1, n - 1); }
    long ms (double x) const { return std::max<long> (1, std::lround (x * 0.001 * rate)); }
    void add (int32_t p, double fixed, double diffuse, double echo, double wash)
    {
        changes.push_back ({ p, fixed, diffuse, echo, wash });
    }

    // The two end steps and the two steps near a fifth from each end; returns the end zones'
    // limits (fractions of the line) for the scatter.
    void endSteps (double& lo, double& hi);
    // Two bumps, near one third and near two thirds.
    void bumps();
    // Five narrow notches.
    void notches();
    // 56 scatter points: in the end zones on the wash channel, elsewhere on the diffusion one.
    void scatter (double lo, double hi);
    // 32 coil bumps on the diffusion channel, between the end zones.
    void coilBumps (double lo);
};

void LayoutDraws::endSteps (double& lo, double& hi)
{
    const double e1 = 0.69 + 0.06 * rng.next(), e2 = 0.83 + 0.04 * rng.next();
    const double e3 = 0.84 + 0.04 * rng.next(), e4 = 0.67 + 0.06 * rng.next();
    const double h = ends.headMs / 1000.0, t = ends.tailMs / 1000.0;
    add (pos (h / 0.3), std::log (e2) - std::log (e1), 0.0, ends.endStep, 0.0);
    add (pos (0.194 + 0.006 * rng.next()), -std::log (e3), 0.0, 0.0, 0.0);
    add (pos (0.822 + 0.006 * rng.next()), std::log (e3), 0.0, 0.0, 0.0);
    add (pos (1.0 - t / 0.3), std::log (e4) - std::log (e3), 0.0, -ends.endStep, 0.0);
    lo = h / 0.3 + 1.0 / 300.0;
    hi = 1.0 - (t / 0.3 + 1.0 / 300.0);
}

void LayoutDraws::bumps()
{
    for (double centre : { 1.0 / 3.0, 2.0 / 3.0 })
    {
        const int32_t P = pos (centre - 0.01 + 0.02 * rng.next());
        const long w1 = ms (5.0), w2 = ms (1.5);
        add (P, 0.02, 0, 0, 0);
        add (clampPos (P + w1 + 2 * w2), -0.02, 0, 0, 0);
        add (clampPos (P + w2), 0.02, 0, 0, 0);
        add (clampPos (P + w1 + w2), -0.02, 0, 0, 0);
    }
}

void LayoutDraws::notches()
{
    for (double centre : { 0.16, 0.37, 0.5, 0.63, 0.84 })
    {
        const int32_t P = pos (centre - 0.02 + 0.04 * rng.next());
        add (P, 0.12, 0, 0, 0);
        add (std::min (P + 2, n - 1), -0.12, 0, 0, 0);
    }
}

void LayoutDraws::scatter (double lo, double hi)
{
    for (int i = 0; i < 56; ++i)
    {
        const double u1 = rng.next(), u2 = rng.next(), u3 = rng.next();
        const double s = 0.02 + 0.18 * u1 * u1 * u1 * u1;
        const double x = 0.033 + 0.934 * u2;
        const long w = ms (0.04 + 0.11 * u3);
        const int32_t P = pos (x);
        const double step = 3.0 * std::log (1.0 - s);
        if (x < lo || x > hi)
        {
            add (P, 0, 0, 0, ends.zoneScatter * step);
            add (clampPos (P + w), 0, 0, 0, -ends.zoneScatter * step);
        }
        else
        {
            add (P, 0, step, 0, 0);
            add (clampPos (P + w), 0, -step, 0, 0);
        }
    }
}

void LayoutDraws::coilBumps (double lo)
{
    const double t = ends.tailMs / 1000.0;
    const double lo2 = std::max (lo, 0.09), hi2 = std::max (t / 0.3 + 1.0 / 300.0, 0.09);
    const double span = 1.0 - hi2 - lo2;
    for (int i = 0; i < 32; ++i)
    {
        const double u1 = rng.next(), u2 = rng.next(), u3 = rng.next(), u4 = rng.next(), u5 = rng.next();
        const double m = 0.2 + 0.3 * u1;
        const double v = u2 < 0.5 ? -m : m;
        const long w1 = ms (0.4 + 0.6 * u3);
        const double x = lo2 + span * u4;
        const long w2 = ms (0.4 + 0.5 * u5);
        const int32_t P = pos (x);
        add (P, 0, v / 2, 0, 0);
        add (clampPos (P + w1 + 2 * w2), 0, -v / 2, 0, 0);
        add (clampPos (P + w2), 0, v / 2, 0, 0);
        add (clampPos (P + w1 + w2), 0, -v / 2, 0, 0);
    }
}

// The junctions of the Changes: those at one position summed, those whose steps cancel dropped.
void mergeChanges (std::vector<CoilLine::Change>& changes, int n, std::vector<CoilLine::Junction>& out)
{
    using Change = CoilLine::Change;
    using Junction = CoilLine::Junction;
    std::stable_sort (changes.begin(), changes.end(), [] (const Change& a, const Change& b) { return a.position < b.position; });
    out.clear();
    for (const Change& c : changes)
    {
        if (! out.empty() && out.back().position() == c.position)
        {
            Junction& j = out.back();
            j.fixedStep += c.fixedStep;
            j.diffuseStep += c.diffuseStep;
            j.echoStep += c.echoStep;
            j.washStep += c.washStep;
        }
        else
            out.push_back ({ -c.position, c.position - n, c.fixedStep, c.diffuseStep, c.echoStep, c.washStep, 0.0f, 1.0f });
    }
    out.erase (std::remove_if (out.begin(), out.end(),
                               [] (const Junction& j) {
                                   return std::abs (j.fixedStep) + std::abs (j.diffuseStep) + std::abs (j.echoStep)
                                              + std::abs (j.washStep)
                                          < 1e-9;
                               }),
               out.end());
}

// The sixteen in-line points, evenly spread, each moved up past any junction it would meet.
void placePoints (const std::vector<CoilLine::Junction>& junctions, int n, int32_t* tA, int32_t* tB)
{
    for (int i = 0; i < 16; ++i)
    {
        long p = std::lround ((2.0 * i + 1.0) / 32.0 * n);
        for (size_t k = 0; k < junctions.size();)
        {
            if (junctions[k].position() == p)
            {
                ++p;
                k = 0;
            }
            else
                ++k;
        }
        tA[i] = (int32_t) -p;
        tB[i] = (int32_t) (p - n);
    }
}
} // namespace

void CoilLine::buildLayout (uint64_t seed, int n, double rate, const Ends& e, std::vector<Junction>& out,
                            int32_t* tA, int32_t* tB)
{
    LayoutDraws draws { Xorshift (seed), n, rate, e, {} };
    draws.changes.reserve (400);
    double lo = 0.0, hi = 0.0;
    draws.endSteps (lo, hi);
    draws.bumps();
    draws.notches();
    draws.scatter (lo, hi);
    draws.coilBumps (lo);
    mergeChanges (draws.changes, n, out);
    placePoints (out, n, tA, tB);
}

// ---- preparation ------------------------------------------------------------------------

void CoilLine::prepare (double rate, const torsion::Voicing& v, const Ends& e)
{
    torsion::helix();
    sampleRate = rate;
    voicing = v;
    ends = e;
    omega = 2.0 * kPi * v.dispersionHz / rate;
    timeScale = 0.01875 * rate;
    target.build (std::min ({ 0.96 * kPi / omega, 0.93 * v.cutoffHz / v.dispersionHz, 0.86 }));

    for (auto& b : banks)
        b.prepare (128);
    designA1.assign (512, 0.0f);
    designA2.assign (512, 0.0f);

    // The line is 0.3 s long less the four banks' DC delay at a chirp of 1 (D); its rings hold
    // it and the longest modulated read.
    double D = 0.0;
    for (int k = 0; k < 4; ++k)
    {
        double dc = 0.0;
        torsion::designDispersion (target, timeScale, 1.0, omega, 128, designA1.data() + 128 * k,
                                   designA2.data() + 128 * k, dc, (2.0 * k + 1.0) / 8.0);
        D += dc;
    }
    D *= 4.0;

    lengthN = (int32_t) std::max<long> (256, std::lround (0.3 * rate - D));
    size = 1;
    while (size < lengthN + 516)
        size <<= 1;
    mask = size - 1;
    lineA.assign ((size_t) size, 0.0f);
    lineB.assign ((size_t) size, 0.0f);

    // The irregularities and the points; bank k serves points k, k + 4, k + 8 and k + 12.
    buildLayout (v.seed, lengthN, rate, e, junctions, tapA, tapB);
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 4; ++j)
        {
            pointOffsets[k][j] = tapA[k + 4 * j];
            pointOffsets[k][4 + j] = -1 - tapB[k + 4 * j];
        }
    planJunctions();

    // The end allpasses and the input smoothing, at the voicing's tone corner.
    const double t = std::tan (kPi * std::min (0.45 * rate, v.toneHz) / rate);
    endAllpass = (float) ((t - 1.0) / (t + 1.0));
    inputSmooth = (float) (1.0 - std::exp (-2.0 * kPi * v.toneHz / rate));

    std::fill (cached, cached + 6, -1.0);
    silent = true;   // both rings were just assigned zeros
    clear();
}

void CoilLine::planJunctions()
{
    // What a junction must not come within kTile positions of, if it is to run in tiles: the
    // ends (the modulated reads reach two positions inward) and the in-line points.
    std::vector<int32_t> fixed { 0, 2, lengthN - 2, lengthN };
    for (int i = 0; i < 16; ++i)
        fixed.push_back (-tapA[i]);
    auto nearFixed = [&fixed] (int32_t p) {
        return std::any_of (fixed.begin(), fixed.end(), [p] (int32_t q) { return std::abs (p - q) < kTile; });
    };
    stepped = singles = JunctionSet {};
    grouped = near = WindowSet {};
    twos = TwoJunctions {};
    std::vector<int> twoApart;   // groups of two junctions two positions apart, paired below
    const int count = (int) junctions.size();
    for (int first = 0; first < count;)
    {
        // A group: junctions each less than kTile positions from the next.
        int last = first;
        while (last + 1 < count && junctions[(size_t) last + 1].position() - junctions[(size_t) last].position() < kTile)
            ++last;
        bool free = true;
        for (int i = first; i <= last; ++i)
            free = free && ! nearFixed (junctions[(size_t) i].position());
        // Free groups of two run as twos (two apart: paired with the next such group); larger
        // free groups as windows after the points (grouped); groups near an end or a point as
        // windows with the points (near), or one at a time with them (stepped) within kTile of
        // the head end; free lone junctions a tile at a time (singles).
        const bool two = free && last == first + 1;
        const int32_t gap = junctions[(size_t) last].position() - junctions[(size_t) first].position();
        if (two && gap >= 3)
            twos.add (junctions, first);
        else if (two && gap == 2)
            twoApart.push_back (first);
        else if (free && first < last)
            grouped.add (junctions, first, last);
        else if (! free && junctions[(size_t) first].position() >= kTile)
            near.add (junctions, first, last);
        else
            for (int i = first; i <= last; ++i)
                (free ? singles : stepped).add (i, junctions[(size_t) i].position());
        first = last + 1;
    }
    for (std::size_t k = 0; k + 1 < twoApart.size(); k += 2)
        twos.add (junctions, twoApart[k], twoApart[k + 1]);
    if (twoApart.size() % 2 != 0)
        grouped.add (junctions, twoApart.back(), twoApart.back() + 1);
    grouped.sort();
    near.sort();
}

void CoilLine::clear() noexcept
{
    // A slot start after the preparation or a stop finds the rings clean.
    if (! silent)
    {
        std::fill (lineA.begin(), lineA.end(), 0.0f);
        std::fill (lineB.begin(), lineB.end(), 0.0f);
    }
    silent = true;
    for (auto& b : banks)
    {
        b.clearState();
        b.rampCount = 0;
    }
    // A silent line has nothing to ramp: it takes a design in progress or handed over at once
    // (the next configure redoes whatever the cleared redesign had not finished).
    if (rampActive)
        losses = lossesTo;
    rampActive = false;
    job.next = -1;
    smoothState = 0.0f;
    writePos = 0;
    leakDue = 0.0f;
    for (float* s : { shelfIn, shelfOut, poleOut, bqX1, bqX2, bqY1, bqY2 })
        std::fill (s, s + 32, 0.0f);
    std::fill (endState, endState + 4, 0.0f);
}

// ---- junctions one at a time ------------------------------------------------------------

void CoilLine::JunctionSet::add (int i, int32_t p)
{
    pos.push_back (p);
    neg.push_back (-p);
    index.push_back (i);
    cs.push_back (1.0f);
    sn.push_back (0.0f);
}

void CoilLine::JunctionSet::rotate (float* A, float* B, int32_t w, int32_t n, int32_t size) const noexcept
{
    // Junction p rotates A[w - p] with B[w + p - n]; B is stored back to front, so both sit
    // at a base minus p. The positions ascend, so each ring wraps past one of them: three runs
    // with no index masking.
    const std::ptrdiff_t* p = pos.data();
    const int count = (int) pos.size();
    const int splitA = (int) (std::upper_bound (p, p + count, (std::ptrdiff_t) w) - p);
    const int splitB = (int) (std::lower_bound (p, p + count, (std::ptrdiff_t) (n - w)) - p);
    const int cuts[4] { 0, std::min (splitA, splitB), std::max (splitA, splitB), count };
    for (int r = 0; r < 3; ++r)
    {
        const int from = cuts[r], to = cuts[r + 1];
        if (from == to)
            continue;
        float* ra = A + w + (from >= splitA ? size : 0);
        float* rb = B + (n - 1 - w + (from >= splitB ? size : 0));
        rotateJunctions (ra, rb, neg.data(), cs.data(), sn.data(), from, to, true);
    }
}

// ---- windows of neighbouring junctions --------------------------------------------------

void CoilLine::WindowSet::add (const std::vector<Junction>& list, int first, int last)
{
    // From the top down: each window takes the junctions within eight positions of its top.
    // Small windows wait in pairs' first halves until sort() pairs them.
    for (int i = last; i >= first;)
    {
        Window win {};
        const int32_t top = list[(size_t) i].position();
        win.negTop[0] = win.negTop[1] = -top;
        for (int lane = 0; lane < 8; ++lane)
        {
            win.cs[lane] = 1.0f;
            win.sn[lane] = 0.0f;
            win.junction[lane] = -1;
        }
        for (; i >= first && top - list[(size_t) i].position() < 8; --i)
        {
            const int lane = top - list[(size_t) i].position();
            win.junction[lane] = i;
            win.active[lane] = -1;
            win.cs[lane] = list[(size_t) i].cosTheta;
            win.sn[lane] = list[(size_t) i].sinTheta;
        }
        (win.junction[4] < 0 && win.junction[5] < 0 && win.junction[6] < 0 && win.junction[7] < 0 ? pairs : windows)
            .push_back (win);
    }
}

void CoilLine::WindowSet::sort()
{
    // The windows in ascending order of their tops; the small ones paired in that order; the
    // job lists sized for them all.
    auto ascending = [] (const Window& a, const Window& b) { return a.negTop[0] > b.negTop[0]; };
    std::sort (windows.begin(), windows.end(), ascending);
    tops.clear();
    for (const Window& win : windows)
        tops.push_back ((int32_t) -win.negTop[0]);

    std::vector<Window> small;
    small.swap (pairs);
    std::sort (small.begin(), small.end(), ascending);
    smallTops.clear();
    for (std::size_t k = 0; k < small.size(); ++k)
    {
        smallTops.push_back ((int32_t) -small[k].negTop[0]);
        if (k % 2 == 0)
        {
            pairs.push_back (small[k]);
            continue;
        }
        Window& pair = pairs.back();
        for (int lane = 0; lane < 4; ++lane)
        {
            pair.cs[4 + lane] = small[k].cs[lane];
            pair.sn[4 + lane] = small[k].sn[lane];
            pair.active[4 + lane] = small[k].active[lane];
            pair.junction[4 + lane] = small[k].junction[lane];
        }
        pair.negTop[1] = small[k].negTop[0];
    }
    bigJobs.assign (windows.size(), Job {});
    bigStraddles.assign (windows.size(), 0);
    pairJobs.assign (pairs.size(), Job {});
    halfJobs.assign (smallTops.size(), Job {});
    smallStraddles.assign (smallTops.size(), 0);
}

namespace
{
// Where a window set's runs wrap at tick w: windows of width lanes, tops ascending; the runs of
// A wrap from the first top above w on, those of B from the first above n - 1 - w. Between a1
// and a2 (b1 and b2) the windows straddle a ring's end.
struct Cuts
{
    int a1, a2, b1, b2;
};

__attribute__ ((always_inline)) inline Cuts cutsAt (const std::vector<int32_t>& tops, int32_t width, int32_t w, int32_t n) noexcept
{
    const int count = (int) tops.size();
    auto firstFrom = [&tops] (int32_t p) { return (int) (std::lower_bound (tops.begin(), tops.end(), p) - tops.begin()); };
    // The tops lie at least eight apart, so at most one lies in a window's width above a first.
    const int a1 = firstFrom (w + 1), b1 = firstFrom (n - w);
    return { a1, a1 + (a1 < count && tops[(size_t) a1] < w + width), b1, b1 + (b1 < count && tops[(size_t) b1] < n - w + width - 1) };
}

// Whether cuts c, made at tick w0, still hold at tick last (no more than seven on): the tops lie
// eight or more apart, so each cut moves by one at most.
__attribute__ ((always_inline)) inline bool holdsUntil (const Cuts& c, const std::vector<int32_t>& tops, int32_t width,
                                                        int32_t last, int32_t n) noexcept
{
    const int count = (int) tops.size();
    const int32_t* t = tops.data();
    return ! ((c.a1 < count && t[c.a1] < last + 1) || (c.a2 < count && t[c.a2] < last + width)
              || (c.b1 > 0 && t[c.b1 - 1] >= n - last) || (c.b2 > 0 && t[c.b2 - 1] >= n - last + width - 1));
}

// The stretches of a set with these cuts, in ascending order; returns how many (at most five).
__attribute__ ((always_inline)) inline int stretchesOf (const Cuts& c, int count, int32_t size, Stretch* out) noexcept
{
    const int inner = std::max (c.a1, c.b1), outer = std::min (c.a2, c.b2);
    const int cuts[6] { 0, std::min (c.a1, c.b1), std::min (inner, outer), std::max (inner, outer), std::max (c.a2, c.b2), count };
    int k = 0;
    for (int r = 0; r < 5; ++r)
    {
        const int from = cuts[r], to = cuts[r + 1];
        if (from == to)
            continue;
        out[k++] = { from, to, (from >= c.a1 && from < c.a2) || (from >= c.b1 && from < c.b2), from >= c.a2 ? size : 0,
                     from >= c.b2 ? size : 0 };
    }
    return k;
}

// Calls straddle (k, w) for each window k whose runs straddle a ring's end at tick w, and
// runs (from, to, ra, rb) for each stretch of the others, where window k's runs start at
// ra - top and rb - top.
template <typename Straddle, typename Runs>
__attribute__ ((always_inline)) inline void forStretches (const Stretch* stretches, int count, float* A, float* B, int32_t w,
                                                          int32_t n, Straddle straddle, Runs runs) noexcept
{
    for (const Stretch* st = stretches; st != stretches + count; ++st)
    {
        if (st->straddle)
            for (int k = st->from; k < st->to; ++k)
                straddle (k, w);
        else
            runs (st->from, st->to, A + w + st->offA, B + (n - 1 - w) + st->offB);
    }
}
} // namespace

__attribute__ ((always_inline)) inline void CoilLine::WindowSet::plan (Plan& p, int32_t w, int32_t n, int32_t size) const noexcept
{
    p.big = stretchesOf (cutsAt (tops, 8, w, n), (int) tops.size(), size, p.runs);
    p.small = stretchesOf (cutsAt (smallTops, 4, w, n), (int) smallTops.size(), size, p.runs + p.big);
}

__attribute__ ((always_inline)) inline void CoilLine::WindowSet::plan (Plan& p, float* A, float* B, int32_t w0, int ticks,
                                                                       int32_t n, int32_t size) noexcept
{
    // Within a tile the cuts move monotonically, so when they agree at its first and last ticks
    // they hold for every tick between. A single tick (tick() itself, or a run of one) takes the
    // stretches as they are, with nothing laid out.
    const int32_t last = w0 + ticks - 1;
    const Cuts bigFirst = cutsAt (tops, 8, w0, n), smallFirst = cutsAt (smallTops, 4, w0, n);
    p.held = ticks > 1 && holdsUntil (bigFirst, tops, 8, last, n) && holdsUntil (smallFirst, smallTops, 4, last, n);
    p.big = stretchesOf (bigFirst, (int) tops.size(), size, p.runs);
    p.small = stretchesOf (smallFirst, (int) smallTops.size(), size, p.runs + p.big);
    p.w0 = w0;
    if (p.held)
        lay (p, A, B, w0, n);
}

__attribute__ ((always_inline)) inline void CoilLine::WindowSet::lay (const Plan& p, float* A, float* B, int32_t w0,
                                                                      int32_t n) noexcept
{
    // A window's runs start at A[w - top] and B[n - 1 - w - top], plus a stretch's offsets.
    bigJobCount = pairJobCount = halfJobCount = bigStraddleCount = smallStraddleCount = 0;
    for (const Stretch* st = p.runs; st != p.runs + p.big; ++st)
        for (int k = st->from; k < st->to; ++k)
        {
            if (st->straddle)
            {
                bigStraddles[(size_t) bigStraddleCount++] = k;
                continue;
            }
            const Window& win = windows[(size_t) k];
            bigJobs[(size_t) bigJobCount++] = { { A + w0 + st->offA + win.negTop[0], nullptr },
                                                { B + (n - 1 - w0) + st->offB + win.negTop[0], nullptr }, &win, 0 };
        }
    // Small window k is half k % 2 of pairs[k / 2]; its stretch decides its offsets alone.
    const Stretch* st = p.runs + p.big;
    auto stretchOf = [&st] (int k) -> const Stretch& {
        while (k >= st->to)
            ++st;
        return *st;
    };
    const int count = (int) smallTops.size();
    for (int k = 0; k < count; k += 2)
    {
        const Window& win = pairs[(size_t) k / 2];
        const Stretch& s0 = stretchOf (k);
        float* const a0 = A + w0 + s0.offA + win.negTop[0];
        float* const b0 = B + (n - 1 - w0) + s0.offB + win.negTop[0];
        if (k + 1 < count)
        {
            const Stretch& s1 = stretchOf (k + 1);
            float* const a1 = A + w0 + s1.offA + win.negTop[1];
            float* const b1 = B + (n - 1 - w0) + s1.offB + win.negTop[1];
            if (! s0.straddle && ! s1.straddle)
            {
                pairJobs[(size_t) pairJobCount++] = { { a0, a1 }, { b0, b1 }, &win, 0 };
                continue;
            }
            if (s1.straddle)
                smallStraddles[(size_t) smallStraddleCount++] = k + 1;
            else
                halfJobs[(size_t) halfJobCount++] = { { a1, nullptr }, { b1, nullptr }, &win, 4 };
        }
        if (s0.straddle)
            smallStraddles[(size_t) smallStraddleCount++] = k;
        else
            halfJobs[(size_t) halfJobCount++] = { { a0, nullptr }, { b0, nullptr }, &win, 0 };
    }
}

__attribute__ ((always_inline)) inline void CoilLine::WindowSet::turnWindow (const Window& win, float* pa, float* pb) noexcept
{
    using torsion::Lanes8;
    Lanes8 a0, b0, a1, b1;
    torsion::loadLanes (a0, pa);
    torsion::loadLanes (b0, pb);
    turnRecord (win, a0, b0, a1, b1);
    torsion::storeLanes (pa, a1);
    torsion::storeLanes (pb, b1);
}

__attribute__ ((always_inline)) inline void CoilLine::WindowSet::turnRecord (const Window& win, torsion::Lanes8 a0,
                                                                             torsion::Lanes8 b0, torsion::Lanes8& a1,
                                                                             torsion::Lanes8& b1) noexcept
{
    Index8 live;
    __builtin_memcpy (&live, win.active, sizeof live);
    turnLanes (win.cs, win.sn, a0, b0, live, a1, b1);
}

__attribute__ ((always_inline)) inline void CoilLine::WindowSet::turnPair (const Window& win, float* pa0, float* pa1,
                                                                           float* pb0, float* pb1) noexcept
{
    torsion::Lanes8 a0, b0, a1, b1;
    joinRuns (a0, pa0, pa1);
    joinRuns (b0, pb0, pb1);
    turnRecord (win, a0, b0, a1, b1);
    splitRuns (a1, pa0, pa1);
    splitRuns (b1, pb0, pb1);
}

__attribute__ ((always_inline)) inline void CoilLine::WindowSet::turnHalf (const Window& win, int first, float* pa,
                                                                           float* pb) noexcept
{
    for (int i = first; i < first + 4; ++i)
        if (win.active[i] != 0)
        {
            const float a0 = pa[i - first], b0 = pb[i - first], c = win.cs[i], s = win.sn[i];
            pa[i - first] = c * a0 - s * b0;
            pb[i - first] = s * a0 + c * b0;
        }
}

__attribute__ ((always_inline)) inline void CoilLine::WindowSet::turnStraddling (const Window& win, int first, int width,
                                                                                 std::ptrdiff_t negTop, float* A, float* B,
                                                                                 int32_t w, int32_t n, int32_t mask) noexcept
{
    const int32_t ia = (int32_t) (w + negTop) & mask, ib = (int32_t) (n - 1 - w + negTop) & mask;
    for (int i = first; i < first + width; ++i)
        if (win.active[i] != 0)
        {
            float& a = A[(ia + i - first) & mask];
            float& b = B[(ib + i - first) & mask];
            const float a0 = a, b0 = b, c = win.cs[i], s = win.sn[i];
            a = c * a0 - s * b0;
            b = s * a0 + c * b0;
        }
}

__attribute__ ((always_inline)) inline void CoilLine::WindowSet::rotateHeld (const Plan& p, float* A, float* B, int32_t w,
                                                                             int32_t n, int32_t mask) const noexcept
{
    // The jobs' runs start k ticks before: A's have moved up k elements since, B's down k.
    const int32_t k = w - p.w0;
    for (const Job* job = bigJobs.data(), *end = job + bigJobCount; job != end; ++job)
        turnWindow (*job->win, job->a[0] + k, job->b[0] - k);
    for (const Job* job = pairJobs.data(), *end = job + pairJobCount; job != end; ++job)
        turnPair (*job->win, job->a[0] + k, job->a[1] + k, job->b[0] - k, job->b[1] - k);
    for (const Job* job = halfJobs.data(), *end = job + halfJobCount; job != end; ++job)
        turnHalf (*job->win, job->first, job->a[0] + k, job->b[0] - k);
    for (int i = 0; i < bigStraddleCount; ++i)
    {
        const Window& win = windows[(size_t) bigStraddles[(size_t) i]];
        turnStraddling (win, 0, 8, win.negTop[0], A, B, w, n, mask);
    }
    for (int i = 0; i < smallStraddleCount; ++i)
    {
        const int32_t h = smallStraddles[(size_t) i];
        const Window& win = pairs[(size_t) h / 2];
        turnStraddling (win, 4 * (h % 2), 4, win.negTop[h % 2], A, B, w, n, mask);
    }
}

__attribute__ ((always_inline)) inline void CoilLine::WindowSet::rotateBig (const Stretch* runs, int count, float* A, float* B,
                                                                            int32_t w, int32_t n, int32_t mask) const noexcept
{
    forStretches (
        runs, count, A, B, w, n,
        [&] (int k, int32_t at) { turnStraddling (windows[(size_t) k], 0, 8, windows[(size_t) k].negTop[0], A, B, at, n, mask); },
        [&] (int from, int to, float* ra, float* rb) {
            for (const Window *win = windows.data() + from, *end = windows.data() + to; win != end; ++win)
                turnWindow (*win, ra + win->negTop[0], rb + win->negTop[0]);
        });
}

__attribute__ ((always_inline)) inline void CoilLine::WindowSet::rotateSmall (const Stretch* runs, int count, float* A,
                                                                              float* B, int32_t w, int32_t n,
                                                                              int32_t mask) const noexcept
{
    // Small window k is half k % 2 of pairs[k / 2]. A stretch may start or end with half a pair.
    auto half = [this] (int k) -> const Window& { return pairs[(size_t) k / 2]; };
    forStretches (
        runs, count, A, B, w, n,
        [&] (int k, int32_t at) { turnStraddling (half (k), 4 * (k % 2), 4, half (k).negTop[k % 2], A, B, at, n, mask); },
        [&] (int from, int to, float* ra, float* rb) {
            int k = from;
            if (k % 2 != 0)
            {
                turnHalf (half (k), 4, ra + half (k).negTop[1], rb + half (k).negTop[1]);
                ++k;
            }
            const Window* const end = pairs.data() + (to - k) / 2 + k / 2;
            for (const Window* pair = pairs.data() + k / 2; pair != end; ++pair)
                turnPair (*pair, ra + pair->negTop[0], ra + pair->negTop[1], rb + pair->negTop[0], rb + pair->negTop[1]);
            k += 2 * ((to - k) / 2);
            if (k < to)
                turnHalf (half (k), 0, ra + half (k).negTop[0], rb + half (k).negTop[0]);
        });
}

__attribute__ ((always_inline)) inline void CoilLine::WindowSet::rotate (Plan& p, float* A, float* B, int32_t w, int32_t n,
                                                                         int32_t size) const noexcept
{
    // A window's runs start at A[w - top] and B[n - 1 - w - top], modulo size.
    const int32_t mask = size - 1;
    if (p.held)
    {
        rotateHeld (p, A, B, w, n, mask);
        return;
    }
    plan (p, w, n, size);
    rotateBig (p.runs, p.big, A, B, w, n, mask);
    rotateSmall (p.runs + p.big, p.small, A, B, w, n, mask);
}

// ---- groups of two junctions ------------------------------------------------------------

void CoilLine::TwoJunctions::add (const std::vector<Junction>& list, int first, int other)
{
    Record rec {};
    for (int lane = 0; lane < 8; ++lane)
    {
        rec.cs[lane] = 1.0f;
        rec.sn[lane] = 0.0f;
        rec.junction[lane] = -1;
    }
    // Lanes from slot: q's width ticks, then p's.
    auto place = [&rec, &list] (int slot, int i, int width) {
        rec.p[slot / 4] = list[(size_t) i].position();
        rec.q[slot / 4] = list[(size_t) i + 1].position();
        for (int k = 0; k < width; ++k)
        {
            rec.junction[slot + k] = i + 1;
            rec.junction[slot + width + k] = i;
        }
    };
    const int32_t d = list[(size_t) first + 1].position() - list[(size_t) first].position();
    if (d == 2)
    {
        place (0, first, 2);
        place (4, other, 2);
    }
    else
        place (0, first, std::min (d, 4));
    for (int lane = 0; lane < 8; ++lane)
        if (rec.junction[lane] >= 0)
        {
            rec.cs[lane] = list[(size_t) rec.junction[lane]].cosTheta;
            rec.sn[lane] = list[(size_t) rec.junction[lane]].sinTheta;
        }
    (d == 2 ? two : d == 3 ? three : wide).push_back (rec);
}

namespace
{
// Junction p's rotation at tick t on its own: A's element at t - p, B's (stored back to front)
// at n - 1 - t - p.
__attribute__ ((always_inline)) inline void turnOne (float* A, float* B, int32_t n, int32_t mask, int32_t p, int32_t t, float c,
                                                     float s) noexcept
{
    float& a = A[(t - p) & mask];
    float& b = B[(n - 1 - t - p) & mask];
    const float a0 = a, b0 = b;
    a = c * a0 - s * b0;
    b = s * a0 + c * b0;
}
} // namespace

__attribute__ ((always_inline)) inline void CoilLine::TwoJunctions::turnOneByOne (const Record& rec, int g, int ql, int pl,
                                                                                  float* A, float* B, int32_t w1, int r,
                                                                                  int32_t n, int32_t mask) noexcept
{
    for (int k = 0; k < r; ++k)
    {
        turnOne (A, B, n, mask, rec.q[g], w1 + k, rec.cs[ql + k], rec.sn[ql + k]);
        turnOne (A, B, n, mask, rec.p[g], w1 + k, rec.cs[pl + k], rec.sn[pl + k]);
    }
}

__attribute__ ((always_inline)) inline void CoilLine::TwoJunctions::turnFourRuns (const Record& rec, float* pa0, float* pa1,
                                                                                  float* pb0, float* pb1, Index8 live,
                                                                                  bool pairs) noexcept
{
    // B's lanes into A's order and back (each order is its own inverse).
    const Index8 order = pairs ? Index8 { 1, 0, 3, 2, 5, 4, 7, 6 } : Index8 { 3, 2, 1, 0, 7, 6, 5, 4 };
    torsion::Lanes8 a, b, ra, rb;
    joinRuns (a, pa0, pa1);
    joinRuns (b, pb0, pb1);
    turnLanes (rec.cs, rec.sn, a, __builtin_shuffle (b, order), live, ra, rb);
    splitRuns (ra, pa0, pa1);
    splitRuns (__builtin_shuffle (rb, order), pb0, pb1);
}

__attribute__ ((always_inline)) inline void CoilLine::TwoJunctions::rotateOnce (float* A, float* B, int32_t w, int32_t n,
                                                                                int32_t mask) const noexcept
{
    for (const Record& rec : wide)
        turnOneByOne (rec, 0, 0, 4, A, B, w, 1, n, mask);
    for (const Record& rec : three)
        turnOneByOne (rec, 0, 0, 3, A, B, w, 1, n, mask);
    for (const Record& rec : two)
    {
        turnOneByOne (rec, 0, 0, 2, A, B, w, 1, n, mask);
        turnOneByOne (rec, 1, 4, 6, A, B, w, 1, n, mask);
    }
}

namespace
{
// Calls body (rec, w1, r, live) for every record of list in each block of b ticks from w0, in
// order: a block at tick w1 has r of its ticks in the tile, and a record's lane is live when its
// tick within the block (tickOf) is one of them.
template <typename Record, typename Body>
__attribute__ ((always_inline)) inline void inBlocks (int b, Index8 tickOf, int32_t w0, int ticks, const std::vector<Record>& list,
                                                      Body&& body) noexcept
{
    for (int start = 0; start < ticks; start += b)
    {
        const int32_t w1 = w0 + start;
        const int r = std::min (b, ticks - start);
        const Index8 live = tickOf < r;
        for (const Record& rec : list)
            body (rec, w1, r, live);
    }
}
} // namespace

// Each junction's element of A at tick t is A[t - p], of B (stored back to front) B[n - 1 - t - p].

__attribute__ ((always_inline)) inline void CoilLine::TwoJunctions::rotateWide (float* A, float* B, int32_t w0, int ticks,
                                                                                int32_t n, int32_t mask) const noexcept
{
    // b = 4; lanes 0 - 3 take q's ticks, 4 - 7 p's, from a run of four of each.
    const int32_t size = mask + 1;
    inBlocks (4, Index8 { 0, 1, 2, 3, 0, 1, 2, 3 }, w0, ticks, wide, [&] (const Record& rec, int32_t w1, int r, Index8 live) {
        const int32_t p = rec.p[0], q = rec.q[0];
        const int32_t aq = (w1 - q) & mask, ap = (w1 - p) & mask, bq = (n - 4 - w1 - q) & mask, bp = (n - 4 - w1 - p) & mask;
        if (std::max (std::max (aq, ap), std::max (bq, bp)) > size - 4)
            turnOneByOne (rec, 0, 0, 4, A, B, w1, r, n, mask);
        else
            turnFourRuns (rec, A + aq, A + ap, B + bq, B + bp, live, false);
    });
}

__attribute__ ((always_inline)) inline void CoilLine::TwoJunctions::rotateThree (float* A, float* B, int32_t w0, int ticks,
                                                                                 int32_t n, int32_t mask) const noexcept
{
    // b = 3; one run of eight of each ring: A's lanes q's three ticks, then p's; B's the same
    // after threeOrder. Lanes 6 and 7 keep their elements.
    using torsion::Lanes8;
    const int32_t size = mask + 1;
    const Index8 threeOrder { 2, 1, 0, 5, 4, 3, 6, 7 };
    inBlocks (3, Index8 { 0, 1, 2, 0, 1, 2, 8, 8 }, w0, ticks, three, [&] (const Record& rec, int32_t w1, int r, Index8 live) {
        const int32_t ia = (w1 - rec.q[0]) & mask, ib = (n - 6 - w1 - rec.p[0]) & mask;
        if (std::max (ia, ib) > size - 8)
        {
            turnOneByOne (rec, 0, 0, 3, A, B, w1, r, n, mask);
            return;
        }
        Lanes8 a, b, ra, rb;
        torsion::loadLanes (a, A + ia);
        torsion::loadLanes (b, B + ib);
        turnLanes (rec.cs, rec.sn, a, __builtin_shuffle (b, threeOrder), live, ra, rb);
        torsion::storeLanes (A + ia, ra);
        torsion::storeLanes (B + ib, __builtin_shuffle (rb, threeOrder));
    });
}

__attribute__ ((always_inline)) inline void CoilLine::TwoJunctions::rotateTwo (float* A, float* B, int32_t w0, int ticks,
                                                                               int32_t n, int32_t mask) const noexcept
{
    // b = 2; two groups a record, each in four lanes (q's two ticks, then p's), from runs of four.
    const int32_t size = mask + 1;
    inBlocks (2, Index8 { 0, 1, 0, 1, 0, 1, 0, 1 }, w0, ticks, two, [&] (const Record& rec, int32_t w1, int r, Index8 live) {
        const int32_t a0 = (w1 - rec.q[0]) & mask, a1 = (w1 - rec.q[1]) & mask, b0 = (n - 4 - w1 - rec.p[0]) & mask,
                      b1 = (n - 4 - w1 - rec.p[1]) & mask;
        if (std::max (std::max (a0, a1), std::max (b0, b1)) > size - 4)
        {
            turnOneByOne (rec, 0, 0, 2, A, B, w1, r, n, mask);
            turnOneByOne (rec, 1, 4, 6, A, B, w1, r, n, mask);
        }
        else
            turnFourRuns (rec, A + a0, A + a1, B + b0, B + b1, live, true);
    });
}

__attribute__ ((always_inline)) inline void CoilLine::TwoJunctions::rotate (float* A, float* B, int32_t w0, int ticks,
                                                                            int32_t n, int32_t size) const noexcept
{
    const int32_t mask = size - 1;
    if (ticks == 1)
    {
        // A single tick (tick() itself, or a run of one): each rotation on its own.
        rotateOnce (A, B, w0, n, mask);
        return;
    }
    rotateWide (A, B, w0, ticks, n, mask);
    rotateThree (A, B, w0, ticks, n, mask);
    rotateTwo (A, B, w0, ticks, n, mask);
}

// ---- controls and redesigns -------------------------------------------------------------

void CoilLine::setJunctions (double diffusion, double echoes, double wash) noexcept
{
    if (std::abs (diffusion - cached[1]) > 1e-5 || std::abs (echoes - cached[3]) > 1e-5
        || std::abs (wash - cached[4]) > 1e-5)
    {
        const double a = std::clamp (diffusion, 0.0, 1.5), b = std::clamp (echoes, 0.0, 2.0),
                     w = std::clamp (wash, 0.0, 2.0);
        for (std::size_t i = 0; i < junctions.size(); ++i)
        {
            Junction& j = junctions[i];
            const double delta = (j.washStep * w + j.diffuseStep) * a + j.echoStep * b + j.fixedStep;
            const double t = std::tanh (delta / 2.0);
            j.sinTheta = (float) -t;
            j.cosTheta = (float) std::sqrt (std::max (0.0, 1.0 - t * t));
        }
        for (JunctionSet* set : { &stepped, &singles })
            for (std::size_t k = 0; k < set->index.size(); ++k)
            {
                set->sn[k] = junctions[(size_t) set->index[k]].sinTheta;
                set->cs[k] = junctions[(size_t) set->index[k]].cosTheta;
            }
        // Records of eight lanes, each lane's junction (or -1) with its rotation.
        auto refresh = [this] (auto& records) {
            for (auto& rec : records)
                for (int i = 0; i < 8; ++i)
                    if (rec.junction[i] >= 0)
                    {
                        rec.sn[i] = junctions[(size_t) rec.junction[i]].sinTheta;
                        rec.cs[i] = junctions[(size_t) rec.junction[i]].cosTheta;
                    }
        };
        for (auto* list : { &twos.wide, &twos.three, &twos.two })
            refresh (*list);
        for (auto* list : { &grouped.windows, &grouped.pairs, &near.windows, &near.pairs })
            refresh (*list);
        cached[1] = diffusion;
        cached[3] = echoes;
        cached[4] = wash;
    }
}

void CoilLine::configure (double decay, double diffusion, double chirp, double echoes, double wash, double tone) noexcept
{
    const double ch = std::clamp (chirp, 0.0, 5.0);
    const double tau = std::clamp (tone, 0.0, 3.0);
    const bool chirpMoved = std::abs (ch - cached[2]) > 1e-4;
    setJunctions (diffusion, echoes, wash);
    if (chirpMoved || std::abs (decay - cached[0]) > 1e-4 || std::abs (tau - cached[5]) > 1e-4)
    {
        start (decay, ch, tau, chirpMoved);
        while (job.next >= 0)
            step (job.next);
        handOver (false);
    }
}

void CoilLine::follow (double decay, double diffusion, double chirp, double echoes, double wash, double tone) noexcept
{
    setJunctions (diffusion, echoes, wash);
    if (job.next >= 0)
        return;
    const double ch = std::clamp (chirp, 0.0, 5.0);
    const double tau = std::clamp (tone, 0.0, 3.0);
    const bool chirpMoved = std::abs (ch - cached[2]) > 1e-4;
    if (chirpMoved || std::abs (decay - cached[0]) > 1e-4 || std::abs (tau - cached[5]) > 1e-4)
        start (decay, ch, tau, chirpMoved);
}

void CoilLine::start (double decay, double chirp, double tau, bool chirpMoved) noexcept
{
    job.chirp = chirp;
    job.decay = decay;
    job.tau = tau;
    job.chirpMoved = chirpMoved;
    job.next = chirpMoved ? 0 : kStepLosses;
}

bool CoilLine::work() noexcept
{
    if (job.next < 0)
        return false;
    step (job.next);
    if (job.next < 0)
        handOver (true);
    return true;
}

double CoilLine::travelFrequency (int point) const noexcept
{
    if (point == 0)
        return 0.0001;
    const double f = point <= 7 ? torsion::DecayTable::f[point - 1] : 8000.0 * (0.6 + 0.05 * (point - 8));
    return 2.0 * kPi * std::min (f, 0.45 * sampleRate) / sampleRate;
}

void CoilLine::step (int which) noexcept
{
    if (which < kStepPoles)
    {
        // One bank's sections, designed aside.
        double dc = 0.0;
        const int k = which;
        const int n = torsion::designDispersion (target, timeScale, job.chirp, omega, 128, designA1.data() + 128 * k,
                                                 designA2.data() + 128 * k, dc, (2.0 * k + 1.0) / 8.0);
        job.counts[k] = std::clamp (n, 0, 128);
        job.next = which + 1;
    }
    else if (which == kStepPoles)
    {
        // Each section's pole radius and angle, which its travel time at every frequency needs.
        for (int k = 0; k < 4; ++k)
            for (int s = 0; s < job.counts[k]; ++s)
            {
                const auto i = (size_t) (128 * k + s);
                const double a1 = designA1[i], a2 = designA2[i];
                job.radius[i] = a2 > 0.0 ? std::sqrt (a2) : -1.0;
                job.angle[i] = a2 > 0.0 ? std::acos (std::clamp (-a1 / (2.0 * job.radius[i]), -1.0, 1.0)) : 0.0;
            }
        job.next = kStepTravel;
    }
    else if (which < kStepLosses)
    {
        // The travel time of all four banks at one frequency: the sum of the sections' group delays.
        const int point = which - kStepTravel;
        const double w = travelFrequency (point);
        double d = 0.0;
        for (int k = 0; k < 4; ++k)
            for (int s = 0; s < job.counts[k]; ++s)
            {
                const auto i = (size_t) (128 * k + s);
                const double r = job.radius[i];
                if (r < 0.0)
                    continue;
                const double q = 1.0 - r * r, theta = job.angle[i];
                d += q / (1.0 - 2.0 * r * std::cos (w - theta) + r * r) + q / (1.0 - 2.0 * r * std::cos (w + theta) + r * r);
            }
        job.travel[point] = d;
        if (point == kTravelPoints - 1)
        {
            auto ratioOf = [this] (double travel) { return 1.0 + 4.0 * std::max (0.0, travel - job.travel[0]) / (0.3 * sampleRate); };
            for (int k = 0; k < 7; ++k)
                job.ratio[k] = ratioOf (job.travel[k + 1]);
            double top = 1.0;
            for (int p = 8; p < kTravelPoints; ++p)
                top = std::max (top, ratioOf (job.travel[p]));
            job.ratio[7] = top;
        }
        job.next = which + 1;
    }
    else
    {
        job.losses = fitLosses (job.decay, job.tau, job.chirpMoved ? job.ratio : delayRatio);
        job.next = -1;
    }
}

void CoilLine::handOver (bool ramp) noexcept
{
    if (job.chirpMoved)
    {
        for (int k = 0; k < 4; ++k)
        {
            const float* a1 = designA1.data() + 128 * k;
            const float* a2 = designA2.data() + 128 * k;
            if (ramp)
                banks[(size_t) k].rampTo (a1, a2, job.counts[k]);
            else
                banks[(size_t) k].setCoefficients (a1, a2, job.counts[k]);
        }
        std::copy (job.ratio, job.ratio + 8, delayRatio);
        cached[2] = job.chirp;
    }
    if (ramp)
    {
        lossesFrom = losses;
        lossesTo = job.losses;
        rampActive = true;
        rampPosition = 0.0f;
    }
    else
    {
        losses = job.losses;
        rampActive = false;
        for (auto& b : banks)
            b.rampCount = 0;
    }
    cached[0] = job.decay;
    cached[5] = job.tau;
}

void CoilLine::rampAt (float t) noexcept
{
    if (! rampActive)
        return;
    rampPosition = t;
    auto mix = [t] (float a, float b) { return a * (1.0f - t) + b * t; };
    const Losses& a = lossesFrom;
    const Losses& b = lossesTo;
    losses = { mix (a.sb0, b.sb0), mix (a.sb1, b.sb1), mix (a.sa1, b.sa1), mix (a.pole, b.pole),
               mix (a.pointGain, b.pointGain), mix (a.leak, b.leak), mix (a.qb0, b.qb0), mix (a.qb1, b.qb1),
               mix (a.qb2, b.qb2), mix (a.qa1, b.qa1), mix (a.qa2, b.qa2) };
}

// ---- loss design ------------------------------------------------------------------------

namespace
{
// A second-order Butterworth lowpass (the points' biquad).
struct Butter
{
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

Butter butterLowpass (double fc, double rate) noexcept
{
    const double w0 = 2.0 * kPi * fc / rate, c = std::cos (w0), alpha = std::sin (w0) / 1.4142;
    Butter b;
    b.b0 = b.b2 = (1.0 - c) / 2.0 / (1.0 + alpha);
    b.b1 = (1.0 - c) / (1.0 + alpha);
    b.a1 = -2.0 * c / (1.0 + alpha);
    b.a2 = (1.0 - alpha) / (1.0 + alpha);
    return b;
}

// A point's losses in dB, at radian frequency w, of the parts a loss design fits together.
struct PointLosses
{
    double rate;
    double K;   // the shelf's corner, 2 rate tan (100 pi / rate)

    // The first-order shelf from the bilinear transform: unity at DC, g at high frequencies;
    // rounded to float, as stored.
    struct Shelf
    {
        float b0, b1, a1;
    };
    Shelf shelf (double g) const noexcept
    {
        return Shelf { (float) ((K + g * 2.0 * rate) / (K + 2.0 * rate)), (float) ((K - g * 2.0 * rate) / (K + 2.0 * rate)),
                       (float) ((K - 2.0 * rate) / (K + 2.0 * rate)) };
    }
    double ofShelf (double g, double w) const noexcept
    {
        const Shelf s = shelf (g);
        const double c = std::cos (w);
        const double num = (double) s.b0 * s.b0 + (double) s.b1 * s.b1 + 2.0 * (double) s.b0 * s.b1 * c;
        const double den = std::max (1.0 + (double) s.a1 * s.a1 + 2.0 * (double) s.a1 * c, 1e-30);
        return -10.0 * std::log10 (std::max (num, 1e-30) / den);
    }
    // The one-pole lowpass y = (1 - p) x + p y[n - 1].
    static double ofPole (double p, double w) noexcept
    {
        return 10.0 * std::log10 ((1.0 - 2.0 * p * std::cos (w) + p * p) / ((1.0 - p) * (1.0 - p)));
    }
    // The biquad designed at fb; none from 0.49 rate up.
    double ofBiquad (double fb, double w) const noexcept
    {
        if (fb >= 0.49 * rate)
            return 0.0;
        const Butter b = butterLowpass (std::min (0.45 * rate, fb), rate);
        const std::complex<double> z1 = std::polar (1.0, -w), z2 = z1 * z1;
        const double num = std::norm (b.b0 + b.b1 * z1 + b.b2 * z2);
        const double den = std::max (std::norm (1.0 + b.a1 * z1 + b.a2 * z2), 1e-30);
        return -10.0 * std::log10 (std::max (num, 1e-30) / den);
    }
};
} // namespace

CoilLine::Losses CoilLine::fitLosses (double decay, double tau, const double* delayRatio) const noexcept
{
    const double rate = sampleRate;
    const double R = 270.0 / std::max (decay, 0.1);
    const double sigma = voicing.toneScale * tau;
    auto lerp = [sigma] (double x, double y) { return x + (y - x) * sigma; };

    // The leak loses R / 7 dB a second (R = 270 / decay) at every frequency; the points lose
    // the rest, in dB per point at 50 Hz, 1, 5 and 8 kHz, scaled by how much longer the
    // dispersion makes the way there (delayRatio) and tilted by the tone.
    Losses out;
    out.leak = (float) std::pow (10.0, -64.0 * (R / 7.0) / rate / 20.0);
    const double A50 = std::max (0.0, (delayRatio[0] - 1.0) * R / 7.0) * 0.01875;
    const double A1k = std::max (0.0, lerp (R / 4.5, R / 4.2) * delayRatio[4] - R / 7.0) * 0.01875;
    const double A5k = std::max (0.0, lerp (R / 4.5, R / 2.6) * delayRatio[6] - R / 7.0) * 0.01875;
    const double A8k = std::max (0.0, lerp (R / 4.5, R / 1.5) * delayRatio[7] - R / 7.0) * 0.01875;
    const double w50 = 2.0 * kPi * 50.0 / rate, w1k = 2.0 * kPi * 1000.0 / rate;
    const double w5k = 2.0 * kPi * std::min (0.4 * rate, 5000.0) / rate;
    const double w8k = 2.0 * kPi * std::min (0.44 * rate, 8000.0) / rate;

    const PointLosses loss { rate, 2.0 * rate * std::tan (100.0 * kPi / rate) };

    // Each pass fits one part per frequency, the others held: the gain at 50 Hz, the shelf's
    // cut at 1 kHz, the pole at 5 kHz and the biquad's corner (by bisection) at 8 kHz.
    const double L1 = std::max (1e-6, loss.ofShelf (std::pow (10.0, -1.0 / 20.0), w1k));
    double S = std::max (0.0, A1k - A50), p = 0.0, fb = 0.49 * rate, g = 1.0, G = 0.0;
    for (int pass = 0; pass < 8; ++pass)
    {
        g = std::pow (10.0, -std::max (S, 0.0) / 20.0);
        G = std::max (-0.08035714285714285, A50 - loss.ofShelf (g, w50) - loss.ofPole (p, w50) - loss.ofBiquad (fb, w50));
        S = (A1k - G - loss.ofPole (p, w1k) - loss.ofBiquad (fb, w1k)) / L1;
        g = S > 0.0 ? std::pow (10.0, -S / 20.0) : 1.0;
        const double r5 = A5k - G - loss.ofShelf (g, w5k) - loss.ofBiquad (fb, w5k);
        const double L = std::pow (10.0, std::max (r5, 0.0) / 10.0);
        if (L > 1.000000001)
        {
            const double B = (L - std::cos (w5k)) / (L - 1.0);
            p = std::clamp (B - std::sqrt (std::max (B * B - 1.0, 0.0)), 0.0, 0.98);
        }
        else
            p = 0.0;
        const double r8 = A8k - G - loss.ofShelf (g, w8k) - loss.ofPole (p, w8k);
        if (r8 > loss.ofBiquad (0.485 * rate, w8k))
        {
            double lo = std::min (1.02 * std::min (0.44 * rate, 8000.0), 0.485 * rate), hi = 0.485 * rate;
            for (int k = 0; k < 40; ++k)
            {
                const double mid = (lo + hi) / 2.0;
                if (loss.ofBiquad (mid, w8k) > r8)
                    lo = mid;
                else
                    hi = mid;
            }
            fb = (lo + hi) / 2.0;
        }
        else
            fb = 0.49 * rate;
    }

    const PointLosses::Shelf s = loss.shelf (g);
    out.sb0 = s.b0;
    out.sb1 = s.b1;
    out.sa1 = s.a1;
    out.pole = (float) p;
    out.pointGain = (float) std::pow (10.0, -G / 20.0);
    if (fb < 0.49 * rate)
    {
        const Butter b = butterLowpass (std::min (0.45 * rate, fb), rate);
        out.qb0 = (float) b.b0;
        out.qb1 = (float) b.b1;
        out.qb2 = (float) b.b2;
        out.qa1 = (float) b.a1;
        out.qa2 = (float) b.a2;
    }
    return out;
}

// ---- one tick ---------------------------------------------------------------------------

namespace
{
// A fractional read lengthN + extra behind the write position: the nearest whole delay i and
// the fraction t around it. d is at least lengthN: rounded half up, as lround does for it,
// without the library call (d - its whole part is exact).
struct ReadPoint
{
    long i;
    double t;
};

__attribute__ ((always_inline)) inline ReadPoint readPoint (int32_t lengthN, float extra) noexcept
{
    const double d = lengthN + std::min ((double) kMaxExtra, (double) extra);
    long i = (long) d;
    if (d - (double) i >= 0.5)
        ++i;
    return { i, d - (double) i };
}

// The read's five Lagrange weights, for one fraction (double) or two side by side (a double
// vector): each lane takes the same operations in the same order.
template <typename T>
__attribute__ ((always_inline)) inline void lagrangeWeights (T t, T (&wt)[5]) noexcept
{
    wt[0] = t * (t + 1) * (t - 1) * (t - 2) / 24.0;
    wt[1] = -t * (t + 2) * (t - 1) * (t - 2) / 6.0;
    wt[2] = (t + 2) * (t + 1) * (t - 1) * (t - 2) / 4.0;
    wt[3] = -(t + 2) * (t + 1) * t * (t - 2) / 6.0;
    wt[4] = (t + 2) * (t + 1) * t * (t - 1) / 24.0;
}
} // namespace

__attribute__ ((always_inline)) inline float CoilLine::readAt (const std::vector<float>& line, int w, float extra,
                                                               int flip) const noexcept
{
    const ReadPoint at = readPoint (lengthN, extra);
    double wt[5];
    lagrangeWeights (at.t, wt);
    double acc = 0.0;
    for (int k = 0; k < 5; ++k)
        acc += wt[k] * line[(size_t) (((w - (at.i - 2 + k)) ^ flip) & mask)];
    return (float) acc;
}

__attribute__ ((always_inline)) inline void CoilLine::readBoth (int w, float extraB, float extraA, float& eB,
                                                                float& eA) const noexcept
{
    // readAt's steps for both ends at once, B's in lane 0 and A's in lane 1.
    typedef double Double2 __attribute__ ((vector_size (16)));
    const ReadPoint atB = readPoint (lengthN, extraB), atA = readPoint (lengthN, extraA);
    Double2 wt[5];
    lagrangeWeights (Double2 { atB.t, atA.t }, wt);
    Double2 acc { 0.0, 0.0 };
    for (int k = 0; k < 5; ++k)
        acc += wt[k] * Double2 { lineB[(size_t) (((w - (atB.i - 2 + k)) ^ -1) & mask)],
                                 lineA[(size_t) ((w - (atA.i - 2 + k)) & mask)] };
    eB = (float) acc[0];
    eA = (float) acc[1];
}

__attribute__ ((always_inline)) inline void CoilLine::readEnds (int w, float modA, float modB, bool together, float& eB,
                                                                float& eA) const noexcept
{
    const float* A = lineA.data();
    const float* B = lineB.data();
    if (together && modA > 0.0f && modB > 0.0f)
        readBoth (w, modA, modB, eB, eA);
    else
    {
        eB = modA > 0.0f ? readAt (lineB, w, modA, -1) : B[~(w - lengthN) & mask];
        eA = modB > 0.0f ? readAt (lineA, w, modB, 0) : A[(w - lengthN) & mask];
    }
}

__attribute__ ((always_inline)) inline void CoilLine::reflectEnds (int w, float in, float eB, float eA, float& out) noexcept
{
    smoothState += (in - smoothState) * inputSmooth;

    const float vL = endAllpass * (eB - endState[1]) + endState[0];
    endState[0] = eB;
    endState[1] = vL;
    const float vR = endAllpass * (eA - endState[3]) + endState[2];
    endState[2] = eA;
    endState[3] = vR;

    lineA.data()[w] = smoothState + vL;
    lineB.data()[mask - w] = smoothState + vR;
    out = (vL + eB) - (vR + eA);
}

__attribute__ ((always_inline)) inline void CoilLine::pointIndices (int w, int32_t (&idx)[4][8]) const noexcept
{
    // Bank k's lanes: points k + 4 j of A at w + tapA, then of B at ~(w + tapB) = -w + (-1 - tapB).
    const Index8 at = Index8 { w, w, w, w, -w, -w, -w, -w };
    for (int k = 0; k < 4; ++k)
    {
        Index8 offset;
        __builtin_memcpy (&offset, pointOffsets[k], sizeof offset);
        const Index8 i = (at + offset) & mask;
        __builtin_memcpy (idx[k], &i, sizeof i);
    }
}

__attribute__ ((always_inline)) inline void CoilLine::dispersePoints (float (&lanes)[4][8]) noexcept
{
    torsion::AllpassBank* const bankList[4] { &banks[0], &banks[1], &banks[2], &banks[3] };
    float* const laneList[4] { lanes[0], lanes[1], lanes[2], lanes[3] };
    // Outside a ramp the banks run without its checks.
    if (rampActive)
        torsion::AllpassBank::processSideBySide (bankList, laneList, 4, &rampPosition);
    else if (kCpu.banksInPairs)
        torsion::AllpassBank::processFour (bankList, laneList);
    else
        torsion::AllpassBank::processSideBySide (bankList, laneList, 4, nullptr);
}

__attribute__ ((always_inline)) inline void CoilLine::dampPoints (float (&lanes)[4][8]) noexcept
{
    using torsion::Lanes8;
    using torsion::loadLanes;
    using torsion::storeLanes;
    const Losses& c = losses;
    for (int k = 0; k < 4; ++k)
    {
        const int s = k * 8;
        Lanes8 y, sIn, sOut, pOut, x1, x2, y1, y2;
        loadLanes (y, lanes[k]);
        loadLanes (sIn, shelfIn + s);
        loadLanes (sOut, shelfOut + s);
        loadLanes (pOut, poleOut + s);
        loadLanes (x1, bqX1 + s);
        loadLanes (x2, bqX2 + s);
        loadLanes (y1, bqY1 + s);
        loadLanes (y2, bqY2 + s);
        const Lanes8 t1 = c.sb0 * y + c.sb1 * sIn - c.sa1 * sOut;
        const Lanes8 t2 = (1.0f - c.pole) * t1 + c.pole * pOut;
        const Lanes8 t3 = c.qb0 * t2 + c.qb1 * x1 + c.qb2 * x2 - c.qa1 * y1 - c.qa2 * y2;
        storeLanes (shelfIn + s, y);
        storeLanes (shelfOut + s, t1);
        storeLanes (poleOut + s, t2);
        storeLanes (bqX2 + s, x1);
        storeLanes (bqX1 + s, t2);
        storeLanes (bqY2 + s, y1);
        storeLanes (bqY1 + s, t3);
        const Lanes8 g = t3 * c.pointGain;
        storeLanes (lanes[k], g);
    }
}

__attribute__ ((always_inline)) inline void CoilLine::runPoints (int w) noexcept
{
    float* A = lineA.data();
    float* B = lineB.data();
    alignas (32) float lanes[4][8];
    alignas (32) int32_t idx[4][8];
    pointIndices (w, idx);
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 4; ++j)
        {
            lanes[k][j] = A[idx[k][j]];
            lanes[k][4 + j] = B[idx[k][4 + j]];
        }
    dispersePoints (lanes);
    dampPoints (lanes);
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 4; ++j)
        {
            A[idx[k][j]] = lanes[k][j];
            B[idx[k][4 + j]] = lanes[k][4 + j];
        }
}

__attribute__ ((always_inline)) inline void CoilLine::endTick (int w) noexcept
{
    if ((w & 63) == 63)
        leakDue = losses.leak;
    writePos = (w + 1) & mask;
    if (rampActive && rampPosition >= 1.0f)
    {
        rampActive = false;
        losses = lossesTo;
        for (auto& b : banks)
            b.rampCount = 0;
    }
}

__attribute__ ((always_inline)) inline void CoilLine::tickPoints (float in, float& out, float modA, float modB,
                                                                  WindowSet::Plan& nearPlan, bool readsTogether) noexcept
{
    const int w = writePos;
    float eB, eA;
    readEnds (w, modA, modB, readsTogether, eB, eA);
    reflectEnds (w, in, eB, eA, out);
    near.rotate (nearPlan, lineA.data(), lineB.data(), w, lengthN, size);
    if (! stepped.pos.empty())
        stepped.rotate (lineA.data(), lineB.data(), w, lengthN, size);
    runPoints (w);
    endTick (w);
}

// ---- junctions away from the ends and the points ----------------------------------------

__attribute__ ((always_inline)) inline void CoilLine::turnSingle (int i, int32_t w0, int ticks) noexcept
{
    float* A = lineA.data();
    float* B = lineB.data();
    const int32_t p = (int32_t) singles.pos[(size_t) i];
    const float c = singles.cs[(size_t) i], s = singles.sn[(size_t) i];
    const int32_t ia = (w0 - p) & mask, ib = mask - ((w0 + p - lengthN) & mask);
    for (int k = 0; k < ticks; ++k)
    {
        float& a = A[(ia + k) & mask];
        float& b = B[(ib - k) & mask];
        const float a0 = a, b0 = b;
        a = c * a0 - s * b0;
        b = s * a0 + c * b0;
    }
}

__attribute__ ((always_inline)) inline void CoilLine::rotateSingles (int32_t w0, int ticks) noexcept
{
    // A lone junction p: over a tile, a run of A upward from w0 - p and of B downward from
    // mask - (w0 + p - n). In a whole tile (w0 a multiple of kTile), A's run wraps for p from
    // w0 + kTile on and straddles its end between; B's wraps for p from n - w0 on and straddles
    // from n - w0 - kTile + 1. The others run from A + w0 - p and B + n - w0 - kTile - p, eight
    // ticks in one vector.
    float* A = lineA.data();
    float* B = lineB.data();
    const int32_t n = lengthN;
    const int count = (int) singles.pos.size();
    if (ticks != kTile)
    {
        for (int i = 0; i < count; ++i)
            turnSingle (i, w0, ticks);
        return;
    }
    const std::ptrdiff_t* pos = singles.pos.data();
    auto firstFrom = [pos, count] (std::ptrdiff_t p) { return (int) (std::lower_bound (pos, pos + count, p) - pos); };
    const Cuts cuts { firstFrom (w0 + 1), firstFrom (w0 + kTile), firstFrom (n - w0 - kTile + 1), firstFrom (n - w0) };
    Stretch runs[5];
    const int stretches = stretchesOf (cuts, count, size, runs);
    for (const Stretch* st = runs; st != runs + stretches; ++st)
    {
        if (st->straddle)
        {
            for (int i = st->from; i < st->to; ++i)
                turnSingle (i, w0, ticks);
            continue;
        }
        using torsion::Lanes8;
        const Index8 reverse { 7, 6, 5, 4, 3, 2, 1, 0 };
        float* const ra = A + w0 + st->offA;
        float* const rb = B + (n - w0 - kTile) + st->offB;
        for (int i = st->from; i < st->to; ++i)
        {
            const std::ptrdiff_t p = pos[i];
            const float c = singles.cs[(size_t) i], s = singles.sn[(size_t) i];
            Lanes8 a0, b0;
            torsion::loadLanes (a0, ra - p);
            torsion::loadLanes (b0, rb - p);
            b0 = __builtin_shuffle (b0, reverse);
            torsion::storeLanes (ra - p, c * a0 - s * b0);
            torsion::storeLanes (rb - p, __builtin_shuffle (s * a0 + c * b0, reverse));
        }
    }
}

__attribute__ ((always_inline)) inline void CoilLine::rotateFree (int32_t w0, int ticks) noexcept
{
    float* A = lineA.data();
    float* B = lineB.data();
    WindowSet::Plan plan;
    grouped.plan (plan, A, B, w0, ticks, lengthN, size);
    for (int k = 0; k < ticks; ++k)
        grouped.rotate (plan, A, B, w0 + k, lengthN, size);
    twos.rotate (A, B, w0, ticks, lengthN, size);
    rotateSingles (w0, ticks);
}

// ---- tick and run -----------------------------------------------------------------------

__attribute__ ((always_inline)) inline void CoilLine::leakIfDue() noexcept
{
    if (leakDue == 0.0f)
        return;
    const float leak = leakDue;
    float* A = lineA.data();
    float* B = lineB.data();
    for (int i = 0; i < size; ++i)
    {
        A[i] *= leak;
        B[i] *= leak;
    }
    leakDue = 0.0f;
}

NIMBREL_CLONES void CoilLine::tick (float in, float& out, float modA, float modB) noexcept
{
    silent = false;
    // run()'s steps for a tile of one tick, the ends read one at a time.
    const int32_t w = writePos;
    WindowSet::Plan nearPlan;
    near.plan (nearPlan, lineA.data(), lineB.data(), w, 1, lengthN, size);
    tickPoints (in, out, modA, modB, nearPlan, false);
    rotateFree (w, 1);
    leakIfDue();
}

NIMBREL_CLONES_WIDE void CoilLine::run (const float* in, float* out, const float* mod, int count, bool ramp) noexcept
{
    silent = silent && count < 1;
    // Tiles end where the write position reaches a multiple of kTile, so the leak every 64
    // ticks falls at the end of one. A tile runs the ends, the near junctions and the points
    // tick by tick, then the junctions away from them for all its ticks.
    for (int j = 0; j < count;)
    {
        const int32_t w0 = writePos;
        const int ticks = std::min (count - j, kTile - (int) (w0 % kTile));
        WindowSet::Plan nearPlan;
        near.plan (nearPlan, lineA.data(), lineB.data(), w0, ticks, lengthN, size);
        for (int k = j; k < j + ticks; ++k)
        {
            if (ramp)
                rampAt ((float) ((double) (k + 1) / (double) count));
            tickPoints (in[k], out[k], mod[4 * k], mod[4 * k + 1], nearPlan, true);
        }
        rotateFree (w0, ticks);
        leakIfDue();
        j += ticks;
    }
}
} // namespace nimbrel::coil
