/*
 * Turns stereo input into reverberation with a sixteen-line feedback delay network. Input goes
 * into raw rings, which feed the early burst and scatter taps, and through four allpasses per
 * channel into diffused rings, whose late taps feed the lines and a direct sum. Line outputs pass
 * an allpass, damping and gain, then are mixed back into the lines and summed into the output
 * filters. prepare lays out the memory and taps, configure turns parameters into gains and
 * coefficients, and process plays, first used in that order. A reconfiguration leaves the last
 * played values in from, and the next process call ramps away from them.
 */
#include "reverbs/plate/PlateUnit.h"

#include "dsp/CpuClones.h"
#include "dsp/StereoLanes.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <type_traits>
#include <utility>

namespace nimbrel::plate
{
namespace
{
constexpr double kPi = 3.141592653589793;
// The shortest line limits how many samples can be worked on at once: 17.3 ms is 830 samples at 48
// kHz, and prepare keeps a span at least four samples below that.
constexpr double kLineMs[Unit::kLines] { 17.3, 19.9, 22.7, 25.1, 27.9, 30.7, 33.9, 36.7,
                                         40.3, 43.9, 47.3, 51.1, 55.3, 59.9, 64.7, 70.9 };
// Delay of the allpass behind each line. configure adds it to the line's own length when it works
// out the loss per pass.
constexpr double kApMs[Unit::kLines] { 3.49, 6.49, 1.51, 4.79, 2.71, 7.33, 1.13, 5.63,
                                       3.91, 2.29, 6.91, 1.87, 5.21, 3.07, 6.07, 4.33 };
constexpr double kDiffuserMs[4] { 0.71, 1.07, 2.39, 3.53 };
// The weights add up to 1, so with oscillators of unit amplitude the weighted modulation stays
// within -1 to 1 and the delay offset within 0 to twice the depth.
constexpr double kLfoWeight[4] { 0.4, 0.3, 0.2, 0.1 };
// This is 1 / 0.707, in the same 1 / Q form that the tone filters pass as their kk.
constexpr double kButterK = 1.4144271570014144;

// One row holds the arguments of a burst call, in the order in which burst takes them after the
// sample rate.
struct SetSpec
{
    // Must not be zero: the xorshift would stay at zero, and each tap would sit at the start of
    // its slot with a negative sign.
    uint32_t seed;
    // Start, span and knee are in milliseconds, the knee counted from the start; slope is in dB
    // per millisecond past the knee.
    double start, span, knee, slope;
};
// Both bursts run from 6.8 to 11.5 ms, where the first scatter sets begin. The knee at 99 ms lies
// beyond the span, so the level is flat; the two seeds give each channel its own pattern.
constexpr SetSpec kBurstSpec[2] { { 1013904242u, 6.8, 4.7, 99.0, 0.0 }, { 2773480762u, 6.8, 4.7, 99.0, 0.0 } };
// Three pairs, the even index for the left output and the odd one for the right: sets 0 and 1 read
// the output's own input channel, 2 and 3 the opposite one, 4 and 5 its own again. In the first
// pair the level falls from 14 ms on, reaching -12 dB at 22 ms (8 ms past the knee at -1.5 dB
// each).
constexpr SetSpec kScatterSpec[6] { { 1374496523u, 11.5, 10.5, 2.5, -1.5 }, { 625341585u, 11.5, 10.5, 2.5, -1.5 },
                                    { 2654435769u, 22.5, 10.5, 0.0, -0.9 }, { 2246822507u, 22.5, 10.5, 0.0, -0.9 },
                                    { 3266489909u, 33.0, 11.0, 6.0, -1.5 }, { 668265263u, 33.0, 11.0, 6.0, -1.5 } };
constexpr uint32_t kLateSeed[2] { 1700277167u, 2552651222u };

constexpr float kSignL[Unit::kLines] { 1, -1, 1, -1, -1, 1, -1, 1, 1, -1, 1, -1, -1, 1, -1, 1 };
constexpr float kSignR[Unit::kLines] { 1, 1, -1, -1, 1, 1, -1, -1, -1, -1, 1, 1, -1, -1, 1, 1 };

// Gives 1 for n of 1 or less. The result has to fit 32 bits, so n may not exceed 2^30. Ring sizes
// need this form because positions wrap with a mask of size - 1.
int32_t powerOfTwoAtLeast (int64_t n)
{
    int64_t p = 1;
    while (p < n)
        p <<= 1;
    return (int32_t) p;
}

double frac (double x) noexcept { return x - std::floor (x); }

// Eight floats or four doubles side by side: two AVX registers' worth in the AVX2 clone, pairs of
// SSE2 registers in the plain one; each lane's operations are the scalar ones. The U types read
// and write them at any float or double boundary, the A type in 32-byte aligned arrays.
typedef float Float8 __attribute__ ((vector_size (32)));
typedef float Float8U __attribute__ ((vector_size (32), aligned (4), may_alias));
typedef float Float8A __attribute__ ((vector_size (32), may_alias));   // on 32-byte aligned arrays
typedef double Double4 __attribute__ ((vector_size (32)));
typedef double Double4U __attribute__ ((vector_size (32), aligned (8), may_alias));
typedef int32_t Int4 __attribute__ ((vector_size (16)));
typedef float Float4 __attribute__ ((vector_size (16)));
typedef float Float4U __attribute__ ((vector_size (16), aligned (4), may_alias));
typedef int32_t Int8 __attribute__ ((vector_size (32)));
typedef float Float2 __attribute__ ((vector_size (8)));   // the two channels side by side
typedef float Float2U __attribute__ ((vector_size (8), aligned (4), may_alias));

// One butterfly pass inside eight lanes: lane j gets a_j + b_j or a_j - b_j of its pair.
constexpr Int8 kPairs1 { 0, 0, 2, 2, 4, 4, 6, 6 }, kPartners1 { 1, 1, 3, 3, 5, 5, 7, 7 };
// Lane 2 has pair 0, partner 2 and sign -1, so it gets v0 - v2, while lane 0 gets v0 + v2.
constexpr Int8 kPairs2 { 0, 1, 0, 1, 4, 5, 4, 5 }, kPartners2 { 2, 3, 2, 3, 6, 7, 6, 7 };
constexpr Int8 kPairs4 { 0, 1, 2, 3, 0, 1, 2, 3 }, kPartners4 { 4, 5, 6, 7, 4, 5, 6, 7 };
constexpr Float8 kSigns1 { 1, -1, 1, -1, 1, -1, 1, -1 }, kSigns2 { 1, 1, -1, -1, 1, 1, -1, -1 },
    kSigns4 { 1, 1, 1, 1, -1, -1, -1, -1 };
// Runs f (width) once for the whole span, width the number of eight-sample vectors that cover it
// (the rings' copied start keeps the reads past n inside them).
template <typename F>
inline __attribute__ ((always_inline)) void overSpan (int n, F&& f) noexcept
{
    // Passing the width as a type makes it a compile-time constant that can size the accumulator
    // arrays. A span of 20 takes four vectors and computes 32 samples, so output rows need room
    // past n; the widest case covers 64 samples, which n may not exceed.
    if (n > 32)
        f (std::integral_constant<int, 8> {});
    else if (n > 16)
        f (std::integral_constant<int, 4> {});
    else
        f (std::integral_constant<int, 2> {});
}

// Adds count taps to the sums of `acc`, tap by tap in order; tapAt (k) gives tap k's start in
// the ring and its gain. The sums stay in registers while the taps are added.
template <int V, typename TapAt>
inline __attribute__ ((always_inline)) void addTaps (Float8 (&acc)[V], const float* ring, int count, TapAt&& tapAt) noexcept
{
    // The fixed order of additions matters for the rounding: the same taps in another order could
    // give slightly different sums.
    for (int k = 0; k < count; ++k)
    {
        const auto [start, g] = tapAt (k);
        // No mask is applied inside the run. A start near the ring's end reads on into the copy of
        // its first samples, which processSpan keeps up to date.
        const float* x = ring + start;
        for (int v = 0; v < V; ++v)
            acc[v] += g * *(const Float8U*) (x + 8 * v);
    }
}

// A Schroeder allpass of `length` samples over x[0..n) in place, gain g[s] at sample s (the one
// gain `steady` throughout when Steady); the ring's write position starts at p0. Eight samples
// to a vector where the allpass is eight or longer, for its reads then never reach the eight
// writes, and neither the reads nor the writes wrap the ring; the rest sample by sample.
template <bool Steady>
inline __attribute__ ((always_inline)) void allpassOverSpan (float* buf, int32_t mask, int32_t length, int32_t p0, float* x,
                                                             const float* g, float steady, int n) noexcept
{
    const Float8 g8 { steady, steady, steady, steady, steady, steady, steady, steady };
    // The delayed sample is read before the new one is stored, and u goes into both the ring and
    // the output. This gives (z^-length - g) / (1 - g z^-length), which has unit gain at all
    // frequencies while |g| is below 1.
    auto one = [&] (int s) noexcept {
        const float z = buf[(p0 + s - length) & mask];
        const float u = x[s] + g[s] * z;
        buf[(p0 + s) & mask] = u;
        x[s] = z - g[s] * u;
    };
    int s = 0;
    // With a length of 5, sample s + 5 needs what sample s has just written, so eight reads made
    // together would fetch stale data. Such short allpasses leave all the work to the loop at the
    // end.
    if (length >= 8)
        for (; s + 8 <= n; s += 8)
        {
            const int32_t wp = (p0 + s) & mask, rp = (p0 + s - length) & mask;
            // These rings have no copied start, so a group that crosses the end goes sample by
            // sample. In a ring of 64, a write position of 60 would need 68 places; later groups
            // return to vectors.
            if (wp + 8 > mask + 1 || rp + 8 > mask + 1)
            {
                for (int j = s; j < s + 8; ++j)
                    one (j);
                continue;
            }
            // The aligned loads rely on x and g being 32-byte aligned arrays and on s moving in
            // steps of eight from zero.
            const Float8 gv = Steady ? g8 : *(const Float8A*) &g[s];
            const Float8 z = *(const Float8U*) (buf + rp);
            const Float8 u = *(const Float8A*) &x[s] + gv * z;
            *(Float8U*) (buf + wp) = u;
            *(Float8A*) &x[s] = z - gv * u;
        }
    for (; s < n; ++s)
        one (s);
}

// Turns the 4 x 4 block at src (rows srcStride floats apart) into dst (rows dstStride apart).
inline __attribute__ ((always_inline)) void turn4x4 (const float* src, int srcStride, float* dst, int dstStride) noexcept
{
    const Float4 r0 = *(const Float4U*) src, r1 = *(const Float4U*) (src + srcStride), r2 = *(const Float4U*) (src + 2 * srcStride),
                 r3 = *(const Float4U*) (src + 3 * srcStride);
    // Two rounds of interleaving transpose the block: t0 holds column 0 and then column 1 of the
    // first two rows, t2 the same of the last two, and joining their lower halves gives the first
    // output row. All rows are loaded before the first store.
    const Float4 t0 = __builtin_shuffle (r0, r1, Int4 { 0, 4, 1, 5 }), t1 = __builtin_shuffle (r0, r1, Int4 { 2, 6, 3, 7 });
    const Float4 t2 = __builtin_shuffle (r2, r3, Int4 { 0, 4, 1, 5 }), t3 = __builtin_shuffle (r2, r3, Int4 { 2, 6, 3, 7 });
    *(Float4U*) dst = __builtin_shuffle (t0, t2, Int4 { 0, 1, 4, 5 });
    *(Float4U*) (dst + dstStride) = __builtin_shuffle (t0, t2, Int4 { 2, 3, 6, 7 });
    *(Float4U*) (dst + 2 * dstStride) = __builtin_shuffle (t1, t3, Int4 { 0, 1, 4, 5 });
    *(Float4U*) (dst + 3 * dstStride) = __builtin_shuffle (t1, t3, Int4 { 2, 3, 6, 7 });
}

// The argument v is expanded twice, so it must be an expression without side effects.
#define PLATE_BUTTERFLY(v, pairs, partners, signs) (__builtin_shuffle ((v), (pairs)) + __builtin_shuffle ((v), (partners)) * (signs))
} // namespace

// The tangent maps the cutoff so that it lands on hz despite the bilinear warping. hz must stay
// below fs / 2, where the tangent diverges. The returned g is what configure stores, so that a
// ramp can move between two designs without calling tan for each sample.
double Unit::Svf::design (double hz, double kk, double fs) noexcept
{
    const double g = std::tan (kPi * hz / fs);
    setCoefficients (g, kk);
    return g;
}

// With g and kk positive the denominator exceeds 1, so there is no division by zero. The work is
// done in double and only the results are rounded, so calling this again with the same g and kk
// restores exactly the same coefficients, as the end of a tone ramp needs.
void Unit::Svf::setCoefficients (double g, double kk) noexcept
{
    const double b1 = 1.0 / (1.0 + g * (g + kk));
    const double b2 = g * b1;
    a1 = (float) b1;
    a2 = (float) b2;
    a3 = (float) (g * b2);
    k = (float) kk;
}

// Allocates, so it belongs outside the audio path. Lengths come first, then the taps, because the
// span limit depends on both; resetAll comes last. configure has to follow, since the tap sets
// have only unit energy here and the line gains are not worked out.
void Unit::prepare (double fs, int limit)
{
    tuning.sampleRate = fs;
    blockLimit = std::max (1, limit);

    // The late taps stay under 400 ms, so 408 ms and eight samples leave a margin behind the
    // longest one. At 48 kHz this is about 19592 samples, rounded up to 32768.
    inputLength = powerOfTwoAtLeast ((int64_t) std::ceil (0.408 * fs) + 8);
    inputMask = inputLength - 1;
    // The kSpan extra floats hold a copy of the ring's first samples for the vector reads that run
    // past its end.
    for (auto* v : { &rawL, &rawR, &diffL, &diffR })
        v->assign (memory, (size_t) (inputLength + kSpan));

    // Room for the modulation to lengthen a delay: 600 samples at 48 kHz, scaled with the rate,
    // plus eight for the interpolation points. The shortest line then needs 830 + 608 = 1438
    // samples and gets a ring of 2048.
    const int64_t modRoom = (int64_t) std::ceil (fs * 600.0 / 48000.0) + 8;
    largestLineMask = 0;
    for (int i = 0; i < kLines; ++i)
    {
        auto& ln = lines[i];
        ln.length = (int32_t) std::lround (kLineMs[i] * 0.001 * fs);
        if (ln.length < 9)
            ln.length = 8;
        const int32_t size = powerOfTwoAtLeast (ln.length + modRoom);
        ln.mask = size - 1;
        ln.buffer.assign (memory, (size_t) size);
        ln.apLength = (int32_t) std::lround (kApMs[i] * 0.001 * fs);
        if (ln.apLength < 3)
            ln.apLength = 2;
        // The size exceeds the length by at least one, so the read and write positions of a sample
        // differ.
        const int32_t apSize = powerOfTwoAtLeast (ln.apLength + 1);
        ln.apMask = apSize - 1;
        ln.apBuffer.assign (memory, (size_t) apSize);
        // One write counter serves all lines and wraps at the largest ring. The smaller sizes are
        // powers of two that divide it, so masking the counter with a line's own mask keeps that
        // line's position continuous across the wrap.
        largestLineMask = std::max (largestLineMask, ln.mask);
    }

    for (int g = 0; g < 2; ++g)
        for (int k = 0; k < 4; ++k)
        {
            auto& d = diffusers[g][k];
            // The right channel's delays are 7 % longer, so the two sides diffuse differently: at
            // 48 kHz the first is 34 samples on the left and 36 on the right.
            d.length = (int32_t) std::lround ((g == 0 ? 1.0 : 1.07) * kDiffuserMs[k] * 0.001 * fs);
            if (d.length < 3)
                d.length = 2;
            const int32_t size = powerOfTwoAtLeast (d.length + 1);
            d.mask = size - 1;
            d.buffer.assign (memory, (size_t) size);
        }

    for (int i = 0; i < kLines; ++i)
    {
        const double a[4] { 2.0 * kPi * i / 16.0, 2.0 * kPi * frac (0.381966011250105 * i),
                            2.0 * kPi * frac (0.618033988749895 * i), 2.0 * kPi * frac (0.754877666246693 * i) };
        for (int q = 0; q < 4; ++q)
        {
            phaseCos[q][i] = std::cos (a[q]);
            phaseSin[q][i] = std::sin (a[q]);
        }
        lineLengthD[i] = (double) lines[i].length;
        // The interpolation reaches two samples beyond the whole delay, so with a whole delay of
        // mask - 3 the oldest point lies mask - 1 samples back, still inside the ring.
        lineReachD[i] = (double) (lines[i].mask - 3);
    }

    for (int ch = 0; ch < 2; ++ch)
    {
        const auto& b = kBurstSpec[ch];
        burst (bursts[ch], b.seed, fs, b.start, b.span, b.knee, b.slope);
        makeLateTaps (late[ch], kLateSeed[ch], ch == 1, fs);
    }
    for (int k = 0; k < 6; ++k)
    {
        const auto& s = kScatterSpec[k];
        burst (scatter[k], s.seed, fs, s.start, s.span, s.knee, s.slope);
    }
    for (int i = 0; i < kLines; ++i)
    {
        outSign[0][i] = kSignL[i];
        outSign[1][i] = kSignR[i];
    }

    int32_t longestTap = 1;
    for (int ch = 0; ch < 2; ++ch)
    {
        for (const auto& t : bursts[ch])
            longestTap = std::max (longestTap, t.delay);
        for (const auto& t : late[ch])
            longestTap = std::max (longestTap, t.delay);
    }
    for (const auto& set : scatter)
        for (const auto& t : set)
            longestTap = std::max (longestTap, t.delay);
    int32_t shortestLine = lines[0].length;
    for (const auto& ln : lines)
        shortestLine = std::min (shortestLine, ln.length);
    // Three limits hold a span: the size of the work arrays; the ring space behind the longest
    // tap, since the span's input is written before the taps are read; and the shortest line less
    // four, since a line is read for the whole span before its new samples are stored. Longer
    // spans would read overwritten or not yet written samples.
    spanLimit = std::max (1, std::min ({ kSpan, inputLength - longestTap, shortestLine - 4 }));

    for (int ch = 0; ch < 2; ++ch)
    {
        // Sorts tap numbers by line: the taps of line j lie from lineTapStart[j] up to
        // lineTapStart[j + 1], in ascending order. With eight taps per line the starts are 0, 8,
        // 16 and so on, and the ninth entry, 64, closes the last range.
        int next = 0;
        for (int j = 0; j < 8; ++j)
        {
            lineTapStart[ch][j] = (int8_t) next;
            for (int k = 0; k < kLateTaps; ++k)
                if (late[ch][k].line == 8 * ch + j)
                    tapsByLine[ch][next++] = (int8_t) k;
        }
        lineTapStart[ch][8] = (int8_t) next;
    }

    // Values that no design can have, so the first configure recomputes everything. The 1e9 burst
    // level also tells it that there is no earlier level to ramp from.
    storedDecay = storedSize = storedKey = -1.0;
    std::fill (storedEarly, storedEarly + 3, -1.0);
    storedBurstLevel = storedBalance = 1e9;
    silent = true;   // every buffer was just assigned zeros
    resetAll();
}

// Clears the signal history but keeps tunings, taps and coefficients. Since settled is cleared
// too, the next configure takes effect at once instead of ramping from values that belonged to the
// erased sound.
void Unit::resetAll() noexcept
{
    // 0.8 MB at 48 kHz: a slot start after its preparation or stop finds the memory clean, and
    // a slot stop clears only the unit that played.
    if (! silent)
    {
        for (auto* v : { &rawL, &rawR, &diffL, &diffR })
            std::fill (v->begin(), v->end(), 0.0f);
        for (auto& group : diffusers)
            for (auto& d : group)
                std::fill (d.buffer.begin(), d.buffer.end(), 0.0f);
        for (auto& ln : lines)
        {
            std::fill (ln.buffer.begin(), ln.buffer.end(), 0.0f);
            std::fill (ln.apBuffer.begin(), ln.apBuffer.end(), 0.0f);
        }
    }
    silent = true;
    for (auto& group : diffusers)
        for (auto& d : group)
            d.position = 0;
    for (auto& ln : lines)
    {
        ln.apPosition = 0;
        ln.dampState = 0.0f;
    }
    for (int ch = 0; ch < 2; ++ch)
    {
        earlyPoleState[ch] = 0.0f;
        for (Svf* f : { &earlyLp[ch], &tone1[ch], &tone2[ch], &shelfLp[ch], &highPass[ch] })
            f->ic1 = f->ic2 = 0.0f;
    }
    inputWrite = lineWrite = 0;
    lfo.restart();
    settled = false;
    from.active = false;
}

// Treats the swell as energy growing over time: S is the share that has arrived by x ms, each tap
// takes the part that falls into its width, and the square root turns that into a gain. h is the
// decay in seconds, l the size, and o the blend from short-decay to long-decay tunings.
void Unit::computeSwellGains (double h, double l, double o) noexcept
{
    const auto& t = tuning;
    // The floor is a power, hence the division by 10, and is capped at 1, the end value of S, so
    // that the curve cannot fall.
    const double floorPow = std::min (std::pow (10.0, (t.floorDb + t.floorDbShort + (t.floorDbLong - t.floorDbShort) * o) / 10.0), 1.0);
    const double L = l * std::max (t.swellScale, 0.05);
    // Size stretches the swell about 6.8 ms, the time of the first tap. A start of 40 ms with L =
    // 2 moves to (40 - 6.8) * 2 + 6.8 = 73.2 ms.
    const double b = (t.swellStartShort + (t.swellStartLong - t.swellStartShort) * o - 6.8) * L + 6.8;
    const double end = (t.swellEndShort + (t.swellEndLong - t.swellEndShort) * o - 6.8) * L + 6.8;
    // An end at or before the start becomes a very steep rise instead of a division by zero or a
    // negative span.
    const double span = std::max (end - b, 0.001);
    auto S = [&] (double x) {
        if (x < b)
            return floorPow;
        const double v = std::clamp ((x - b) / span, 0.0, 1.0);
        return floorPow + (1.0 - floorPow) * (3.0 - 2.0 * v) * v * v;
    };

    const double e = t.tailLevel * std::pow (10.0, plateauDb (h) / 20.0);
    // Gives back to the early direct taps what the plateau loses at decays above 3.19 s. At 12.25
    // s the plateau is -5.6 dB, so a longComp of 1 makes J about 1.9; up to 3.19 s the difference
    // is zero and J is 1.
    const double J = std::pow (10.0, std::max (plateauDb (std::min (h, 3.19)) - plateauDb (h), 0.0)
                                         * std::clamp (t.longComp, 0.0, 1.0) / 20.0);
    // The constant is ln 1000, so the envelope falls by 60 dB in h seconds: with h = 2 a tap at
    // 200 ms is scaled by about 0.5.
    const double rho = -6.907755278982138 / std::max (h, 0.05);

    for (int ch = 0; ch < 2; ++ch)
        for (int k = 0; k < kLateTaps; ++k)
        {
            const auto& tap = late[ch][k];
            const double half = tap.widthMs * 0.5;
            // Tap 0 takes all the energy up to its right edge, the floor included. In the other
            // taps the floor cancels in the difference, so a tap wholly before the swell's start
            // gets zero.
            const double E = k == 0 ? S (tap.timeMs + half) : S (tap.timeMs + half) - S (tap.timeMs - half);
            const double g = std::exp (rho * tap.timeMs * 0.001) * std::sqrt (std::max (E, 0.0)) * e;
            injGain[ch][k] = (float) g;
            dirGain[ch][k] = (float) (g * (tap.timeMs < 33.0 ? J : 1.0));
        }
    ++swellCount;
}

// Recomputes only the costly parts whose inputs have changed, and notes for each what was played
// before. It may run several times before the next process call: the start of the ramp then stays
// at the values last heard, while the target follows the latest call.
void Unit::configure (const UnitParams& p) noexcept
{
    const auto& t = tuning;
    const double fs = t.sampleRate;
    const double h = std::clamp ((double) p.decay, 0.05, 90.0);
    const double l = std::clamp ((double) p.size, 0.25, 2.5);
    // Rises with the logarithm of the decay from 0 at 0.53 s to 1 at 3.19 s, the divisor being ln
    // (3.19 / 0.53). A decay of 1.3 s gives about 0.5.
    const double o = std::clamp (std::log (h / 0.53) / 1.7948991892327226, 0.0, 1.0);

    // Keep what the last chunk played with (unless a ramp to an earlier design has not run yet,
    // whose start is still what was last played).
    const bool keep = settled && ! from.active;
    if (keep)
    {
        // Start from nothing changed; the swell and burst sections below set these again if they
        // recompute their gains.
        from.swell = false;
        from.burstScale = 1.0;
        for (int i = 0; i < kLines; ++i)
        {
            from.lineGain[i] = lines[i].gain;
            from.lineDamp[i] = lines[i].damp;
        }
        from.g1 = g1;
        from.g2 = g2;
        from.width = width;
        from.earlyPoleG = earlyPoleG;
        from.modDepth = modDepthSamples;
        from.toneG = toneG;
        from.airG = airG;
    }

    // One number stands for the ten tunings that the swell gains depend on. The differing weights
    // make equal changes in two fields count differently. A new tuning read by computeSwellGains
    // has to be added here, or its change would go unnoticed.
    const double key = t.swellStartShort + 3.0 * t.swellEndShort + 5.0 * t.floorDbShort + 7.0 * t.swellStartLong
                     + 11.0 * t.swellEndLong + 13.0 * t.floorDbLong + 17.0 * t.swellScale + 19.0 * t.floorDb
                     + 23.0 * t.tailLevel + 29.0 * t.longComp;
    if (std::abs (h - storedDecay) > 1e-6 * h || std::abs (l - storedSize) > 1e-6 || key != storedKey)
    {
        // The old gains are saved before they are overwritten, and only by the first recomputation
        // since the last ramp. A second one would otherwise save gains that were never played.
        if (settled && ! from.swell)
        {
            std::copy (&injGain[0][0], &injGain[0][0] + 2 * kLateTaps, &from.injGain[0][0]);
            std::copy (&dirGain[0][0], &dirGain[0][0] + 2 * kLateTaps, &from.dirGain[0][0]);
            from.swell = true;
        }
        computeSwellGains (h, l, o);
        storedDecay = h;
        storedSize = l;
        storedKey = key;
    }

    const double highRatio = std::clamp (t.highT60, 0.2, 1.0);
    for (auto& ln : lines)
    {
        const double gain = std::pow (10.0, -3.0 * (double) (ln.length + ln.apLength) / (fs * h));
        ln.gain = (float) gain;
        // The logarithm and the bracket are both zero or negative, so the product is not negative.
        // A ratio of 1 gives no damping; 0.5 with a gain of 0.93 gives about 0.054. The cap of
        // 0.95 keeps the one-pole stable.
        ln.damp = (float) std::clamp (0.5756462732485115 * std::log10 (gain) * (1.0 - 1.0 / (highRatio * highRatio)), 0.0, 0.95);
    }

    // The shelf adds this multiple of the low-passed signal to the signal itself, so the 1 is
    // taken off: 0 dB gives 0 and +6 dB about 0.995.
    shelfFactor = (float) (std::pow (10.0, std::clamp (t.shelfDb, -12.0, 12.0) / 20.0) - 1.0);
    const double d = std::clamp ((double) p.diffusion, 0.0, 1.5);
    // The caps below 1 keep the allpasses stable, since their gain is also their feedback.
    g1 = (float) std::clamp (d * t.lineDiffusion, 0.0, 0.8);
    g2 = (float) std::clamp (d * t.inputDiffusion, 0.0, 0.85);
    directGain = (float) t.directGain;

    // Each step of tone halves the cutoffs, so 1 gives 0.5. The values outside -3 to 3 stay at
    // those of the ends, and the curve has no jump there.
    const double v = p.tone > 3.0f ? 0.125 : p.tone < -3.0f ? 8.0 : std::pow (2.0, -(double) p.tone);
    const double top = 0.45 * fs;
    // Interpolates the cutoff geometrically, in equal ratios per step of o, and stops at 0.45 of
    // the sample rate, clear of the tangent's pole at one half.
    toneHz = std::min (t.toneShortHz * std::pow (t.toneLongHz / t.toneShortHz, o) * v, top);
    airHz = std::min (t.airHz * v, top);
    for (int ch = 0; ch < 2; ++ch)
    {
        toneG = tone1[ch].design (toneHz, 1.0 / std::max (t.toneQ, 0.1), fs);
        airG = tone2[ch].design (airHz, 1.0 / std::max (t.airQ, 0.1), fs);
        earlyLp[ch].design (std::min (20000.0, top), kButterK, fs);
        shelfLp[ch].design (std::clamp (t.shelfHz, 20.0, 2000.0), kButterK, fs);
        highPass[ch].design (std::clamp (t.highPassHz, 5.0, 200.0), kButterK, fs);
    }
    // A one-pole in the same prewarped form as the filters above. The square root makes its cutoff
    // move half as many octaves with tone as the late filters do.
    const double gPole = std::tan (kPi * std::min (std::sqrt (v) * t.earlyToneHz, top) / fs);
    earlyPoleG = (float) (gPole / (1.0 + gPole));

    if (t.earlyLevel != storedEarly[0] || t.crossDb != storedEarly[1] || t.lateSetDb != storedEarly[2])
    {
        const double targets[3] { t.earlyLevel, t.earlyLevel * std::pow (10.0, t.crossDb / 20.0),
                                  t.earlyLevel * std::pow (10.0, t.lateSetDb / 20.0) };
        for (int k = 0; k < 6; ++k)
            scaleTo (scatter[k], targets[k / 2]);
        // The bursts scale with earlyLevel too, so their stored level is invalidated to make the
        // next block rescale them.
        storedEarly[0] = t.earlyLevel;
        storedEarly[1] = t.crossDb;
        storedEarly[2] = t.lateSetDb;
        storedBurstLevel = 1e9;
    }

    const double m = t.burstDbShort + (t.burstDbLong - t.burstDbShort) * o;
    if (std::abs (m - storedBurstLevel) > 1e-4)
    {
        // A rescale of unchanged sets: the bursts' old gains are the new ones times this factor.
        if (settled && storedBurstLevel < 1e8)
            from.burstScale *= std::pow (10.0, (storedBurstLevel - m) / 20.0);
        const double level = t.earlyLevel * std::pow (10.0, m / 20.0);
        scaleTo (bursts[0], level);
        scaleTo (bursts[1], level);
        storedBurstLevel = m;
    }

    if (t.balanceDb != storedBalance)
    {
        const double B = std::pow (10.0, std::max (t.balanceDb, 0.0) / 20.0);
        // K is chosen so that K^2 + (K / B)^2 = 2: the balance moves weight between an output's
        // own eight lines and the opposite ones without changing the sum of squared coefficients.
        // At 0 dB B and K are 1, each coefficient is 0.25 in size, and the sixteen squares add up
        // to 1.
        const double K = std::sqrt (2.0 * B * B / (B * B + 1.0));
        for (int i = 0; i < kLines; ++i)
        {
            const bool leftHalf = i < 8;
            outCoef[0][i] = (float) (0.25 * (leftHalf ? K : K / B) * outSign[0][i]);
            outCoef[1][i] = (float) (0.25 * (leftHalf ? K / B : K) * outSign[1][i]);
        }
        storedBalance = t.balanceDb;
    }

    width = std::clamp (p.width, 0.0f, 2.0f);
    // A depth of zero makes readLines take whole-sample delays, without interpolation.
    modDepthSamples = (p.modAmount <= 0.0f || p.modDepth <= 0.0f)
                          ? 0.0
                          : (double) p.modAmount * std::clamp ((double) p.modDepth, 0.0, 1.0);
    lfo.setRate (p.modRate, fs);

    if (settled)
    {
        // Exact comparisons are enough, since unchanged inputs give identical results. If nothing
        // moved, process runs the cheaper code without ramps.
        bool moved = from.swell || from.burstScale != 1.0 || from.g1 != g1 || from.g2 != g2 || from.width != width
                  || from.earlyPoleG != earlyPoleG || from.modDepth != modDepthSamples || from.toneG != toneG
                  || from.airG != airG;
        for (int i = 0; i < kLines && ! moved; ++i)
            moved = from.lineGain[i] != lines[i].gain || from.lineDamp[i] != lines[i].damp;
        from.active = moved;
    }
    // Set last, because the sections above use its old value to tell whether anything has been
    // played or designed before.
    settled = true;
}

// Sums the early taps from the raw rings for samples 0 to n - 1, starting at inputWrite, so the
// span's input must be stored and inputWrite must not have moved yet. With burstOut the bursts are
// left out of early, so that processSpan can scale them by themselves while their level ramps.
inline void Unit::sumEarly (float (&early)[2][kSpan], float (*burstOut)[kSpan], int n) const noexcept
{
    struct Set
    {
        const float* ring;
        const Tap* taps;
        int count;
    };
    const int32_t w0 = inputWrite, im = inputMask;
    auto sum = [n, w0, im] (float* out, std::initializer_list<Set> sets) noexcept
    {
        overSpan (n, [&] (auto width) noexcept
        {
            Float8 acc[width] {};
            for (const auto& set : sets)
                addTaps (acc, set.ring, set.count, [&] (int k) noexcept {
                    // Masking a negative difference wraps it to the ring's end: write position 10
                    // and delay 326 in a ring of 32768 give -316, which becomes 32452.
                    return std::pair<int32_t, float> { (w0 - set.taps[k].delay) & im, set.taps[k].gain };
                });
            for (int v = 0; v < width; ++v)
                *(Float8U*) (out + 8 * v) = acc[v];
        });
    };
    const float* raw[2] { rawL.data(), rawR.data() };
    for (int ch = 0; ch < 2; ++ch)
    {
        const float* own = raw[ch];
        const float* other = raw[1 - ch];
        const Set scatterSets[3] { { own, scatter[ch], kScatterTaps }, { other, scatter[2 + ch], kScatterTaps },
                                   { own, scatter[4 + ch], kScatterTaps } };
        if (burstOut != nullptr)
        {
            sum (burstOut[ch], { { own, bursts[ch], kBurstTaps } });
            sum (early[ch], { scatterSets[0], scatterSets[1], scatterSets[2] });
        }
        else
            sum (early[ch], { { own, bursts[ch], kBurstTaps }, scatterSets[0], scatterSets[1], scatterSets[2] });
    }
}

// Reads the diffused rings twice with two sets of gains and signs: once over all taps for the
// channel's direct sum, once grouped by line for the injections. The left channel fills rows 0-7
// and the right one 8-15. The gains are arguments so that a ramp can run it with the old ones as
// well.
inline void Unit::sumLate (const float (&inj)[2][kLateTaps], const float (&dir)[2][kLateTaps], float (*injectOut)[kSpan],
                           float (*directOut)[kSpan], int n) const noexcept
{
    const int32_t w0 = inputWrite, im = inputMask;
    const float* dif[2] { diffL.data(), diffR.data() };
    for (int ch = 0; ch < 2; ++ch)
    {
        const float* ring = dif[ch];
        const LateTap* taps = late[ch];
        overSpan (n, [&] (auto width) noexcept
        {
            Float8 acc[width] {};
            addTaps (acc, ring, kLateTaps, [&] (int k) noexcept {
                return std::pair<int32_t, float> { (w0 - taps[k].delay) & im, taps[k].directSign * dir[ch][k] };
            });
            for (int v = 0; v < width; ++v)
                *(Float8U*) (directOut[ch] + 8 * v) = acc[v];

            for (int j = 0; j < 8; ++j)
            {
                Float8 line[width] {};
                const int8_t* order = tapsByLine[ch] + lineTapStart[ch][j];
                addTaps (line, ring, lineTapStart[ch][j + 1] - lineTapStart[ch][j], [&] (int q) noexcept {
                    const int k = order[q];
                    return std::pair<int32_t, float> { (w0 - taps[k].delay) & im, taps[k].injectionSign * inj[ch][k] };
                });
                for (int v = 0; v < width; ++v)
                    *(Float8U*) (injectOut[8 * ch + j] + 8 * v) = line[v];
            }
        });
    }
}

// Fills one row per line with its delayed samples. It must run before the span's new samples are
// stored, and spanLimit makes sure that none of them is needed yet.
template <bool Ramp>
inline void Unit::readLines (float (*lineRead)[kSpan], int n, int done, int chunk, bool modulated) noexcept
{
    const int32_t vw0 = lineWrite;
    if (! modulated)
    {
        for (int i = 0; i < kLines; ++i)
        {
            const float* buf = lines[i].buffer.data();
            const int32_t mask = lines[i].mask, length = lines[i].length;
            // Rounded up to a multiple of four, 13 to 16 for example, because the later
            // transposition works on blocks of four. In this branch the oscillators stand still
            // and go on from the same place later.
            for (int s = 0; s < ((n + 3) & ~3); ++s)
                lineRead[i][s] = buf[(vw0 + s - length) & mask];
        }
        return;
    }

    // Four samples of a line at a time, one per lane, with the scalar interpolation's operations
    // in the same order. The oscillators' path and the depth over the span come first; samples
    // past n only pad the last group of four.
    const int padded = (n + 3) & ~3;
    alignas (32) double ox[4][kSpan], oy[4][kSpan], depth[kSpan];
    const double D = modDepthSamples;
    const double perSample = 1.0 / (double) chunk;
    for (int s = 0; s < padded; ++s)
    {
        const double t = Ramp ? (double) (done + s + 1) * perSample : 1.0;
        depth[s] = Ramp ? from.modDepth * (1.0 - t) + D * t : D;
    }
    // The four oscillators step side by side, one per lane, as LoopModLfo::tick steps them; each
    // four samples' states are turned to four samples of each oscillator.
    Double4 x { lfo.x[0], lfo.x[1], lfo.x[2], lfo.x[3] }, y { lfo.y[0], lfo.y[1], lfo.y[2], lfo.y[3] };
    const Double4 c { lfo.cosStep[0], lfo.cosStep[1], lfo.cosStep[2], lfo.cosStep[3] },
        sn { lfo.sinStep[0], lfo.sinStep[1], lfo.sinStep[2], lfo.sinStep[3] };
    typedef int64_t Long4 __attribute__ ((vector_size (32)));
    auto turn = [] (const Double4 (&r)[4], double (*out)[kSpan], int s0) noexcept {
        const Double4 t0 = __builtin_shuffle (r[0], r[1], Long4 { 0, 4, 2, 6 }), t1 = __builtin_shuffle (r[0], r[1], Long4 { 1, 5, 3, 7 });
        const Double4 t2 = __builtin_shuffle (r[2], r[3], Long4 { 0, 4, 2, 6 }), t3 = __builtin_shuffle (r[2], r[3], Long4 { 1, 5, 3, 7 });
        *(Double4U*) &out[0][s0] = __builtin_shuffle (t0, t2, Long4 { 0, 1, 4, 5 });
        *(Double4U*) &out[1][s0] = __builtin_shuffle (t1, t3, Long4 { 0, 1, 4, 5 });
        *(Double4U*) &out[2][s0] = __builtin_shuffle (t0, t2, Long4 { 2, 3, 6, 7 });
        *(Double4U*) &out[3][s0] = __builtin_shuffle (t1, t3, Long4 { 2, 3, 6, 7 });
    };
    for (int s0 = 0; s0 < padded; s0 += 4)
    {
        Double4 xs[4], ys[4];
        for (int l = 0; l < 4; ++l)
        {
            xs[l] = x;
            ys[l] = y;
            // The state is stored before it is stepped, and padding samples do not step it. The
            // oscillators thus advance by exactly n, however a chunk is cut into spans.
            if (s0 + l < n)
            {
                // The rotation needs the old x for both results; using the new one for y would
                // change the amplitude and phase.
                const Double4 x0 = x;
                x = x0 * c - y * sn;
                y = y * c + x0 * sn;
            }
        }
        turn (xs, ox, s0);
        turn (ys, oy, s0);
    }
    for (int q = 0; q < 4; ++q)
    {
        lfo.x[q] = x[q];
        lfo.y[q] = y[q];
    }

    // Four lines at a time, each line's four samples in one vector.
    for (int i0 = 0; i0 < kLines; i0 += 4)
    {
        Double4 wc[4][4], ws[4][4];   // [line][oscillator], the same in every lane
        for (int li = 0; li < 4; ++li)
            for (int q = 0; q < 4; ++q)
            {
                wc[li][q] = Double4 {} + phaseCos[q][i0 + li];
                ws[li][q] = Double4 {} + phaseSin[q][i0 + li];
            }
        for (int s0 = 0; s0 < padded; s0 += 4)
            for (int li = 0; li < 4; ++li)
            {
                const int i = i0 + li;
                const float* buf = lines[i].buffer.data();
                const int32_t mask = lines[i].mask;
                const double length = lineLengthD[i], reach = lineReachD[i];
                Double4 m { 0.0, 0.0, 0.0, 0.0 };
                for (int q = 0; q < 4; ++q)
                    m += kLfoWeight[q] * (*(const Double4U*) &ox[q][s0] * wc[li][q] + *(const Double4U*) &oy[q][s0] * ws[li][q]);
                // Keeps the oldest Lagrange point inside the ring at low rates and large depths.
                const Double4 want = length + (1.0 - m) * *(const Double4U*) &depth[s0];
                const Double4 d = reach < want ? reach : want;
                // Conversion truncates, which equals rounding down for these positive delays, so
                // the fraction f lies from 0 up to 1.
                const Int4 nd = __builtin_convertvector (d, Int4);
                const Double4 f = d - __builtin_convertvector (nd, Double4);
                const Double4 fp1 = f + 1.0, fm1 = f - 1.0, fm2 = f - 2.0, fp2 = f + 2.0;
                const Double4 pa = f * fp1, pb = fm1 * fm2, pc = pa * fp2;
                // tap[k + 2]: the point k samples later than the whole delay. Where the four samples
                // share their whole delay, their points are eight neighbours in the ring.
                Double4 tap[5] {};
                const int32_t first = (vw0 + s0 - nd[0] - 2) & mask;
                // Sample l reads point k at first + k + l, at most first + 7. If that would pass
                // the ring's end, or the whole delays differ, each point is masked separately
                // below.
                if (nd[1] == nd[0] && nd[2] == nd[0] && nd[3] == nd[0] && first + 8 <= mask + 1)
                    for (int k = 0; k < 5; ++k)
                    {
                        const float* x = buf + first + k;
                        tap[k] = Double4 { (double) x[0], (double) x[1], (double) x[2], (double) x[3] };
                    }
                else
                    for (int k = 0; k < 5; ++k)
                        tap[k] = Double4 { (double) buf[(vw0 + s0 - nd[0] + k - 2) & mask], (double) buf[(vw0 + s0 + 1 - nd[1] + k - 2) & mask],
                                           (double) buf[(vw0 + s0 + 2 - nd[2] + k - 2) & mask], (double) buf[(vw0 + s0 + 3 - nd[3] + k - 2) & mask] };
                // Fourth-order Lagrange weights, which add up to 1. At f = 0 only tap[2] counts;
                // at f = 0.5 the weights from tap[4] down to tap[0] are about 0.023, -0.156,
                // 0.703, 0.469 and -0.039.
                const Double4 r = pa * pb * (1.0 / 24.0) * tap[4]
                                  - f * fp2 * pb * (1.0 / 6.0) * tap[3]
                                  + fp1 * fp2 * pb * 0.25 * tap[2]
                                  - pc * fm2 * (1.0 / 6.0) * tap[1]
                                  + pc * fm1 * (1.0 / 24.0) * tap[0];
                *(Float4U*) &lineRead[i][s0] = __builtin_convertvector (r, Float4);
            }
    }
}

// Cuts the call into spans of at most spanLimit samples and works in place on left and right. A
// pending ramp is stretched over the whole call, which is why each span gets its offset and the
// total length; the flag is cleared only after the last span.
NIMBREL_CLONES void Unit::process (float* left, float* right, int n) noexcept
{
    silent = silent && n < 1;
    const bool ramp = from.active;
    for (int done = 0; done < n;)
    {
        const int m = std::min (n - done, spanLimit);
        if (ramp)
            processSpan<true> (left + done, right + done, m, done, n);
        else
            processSpan<false> (left + done, right + done, m, done, n);
        done += m;
    }
    from.active = false;
}

template <bool Ramp>
inline void Unit::processSpan (float* left, float* right, int n, int done, int chunk) noexcept
{
    // inputWrite and lineWrite keep their old values until the end of the span, because sumEarly,
    // sumLate and readLines count from them; the local copies advance.
    const int32_t w0 = inputWrite;
    int32_t w = w0, vw = lineWrite;
    const int32_t im = inputMask;
    const double D = modDepthSamples;
    float* raw[2] { rawL.data(), rawR.data() };
    float* dif[2] { diffL.data(), diffR.data() };
    float* io[2] { left, right };

    // Ramp position of span sample s: 1 exactly at the chunk's last sample, where every value
    // lands on its design (a (1 - t) + b t is exactly b at t = 1).
    const double perSample = 1.0 / (double) chunk;
    auto position = [done, perSample] (int s) noexcept { return (double) (done + s + 1) * perSample; };
    auto mix = [] (float a, float b, double t) noexcept { return (float) ((double) a * (1.0 - t) + (double) b * t); };
    const bool rampSwell = Ramp && from.swell;
    const bool rampBursts = Ramp && from.burstScale != 1.0;
    const bool rampTone = Ramp && (from.toneG != toneG || from.airG != airG);
    // A ramp to or from zero depth still needs the interpolated reads, so either end being above
    // zero is enough.
    const bool modulated = Ramp ? (D > 0.0 || from.modDepth > 0.0) : D > 0.0;

    // The span's input and diffused input go into the rings first: every tap reaches back at
    // least one sample and no further than inputLength - n, so its reads are the same as when
    // the rings are filled sample by sample.
    const int32_t ringLength = inputLength;
    for (int s = 0; s < n; ++s)
    {
        raw[0][w] = left[s];
        raw[1][w] = right[s];
        // Repeats the first kSpan samples behind the ring's end. Without this copy, vector reads
        // that pass the end would fetch old data.
        if (w < kSpan)
            for (int ch = 0; ch < 2; ++ch)
                raw[ch][w + ringLength] = raw[ch][w];
        w = (w + 1) & im;
    }

    // Each channel's four diffusers one after another over the span.
    alignas (32) float gdSpan[kSpan];
    // Holds the diffuser gain of each sample. It is built once, since all eight diffusers use the
    // same ramp.
    for (int s = 0; s < n; ++s)
        gdSpan[s] = Ramp ? mix (from.g2, g2, position (s)) : g2;
    for (int ch = 0; ch < 2; ++ch)
    {
        alignas (32) float x[kSpan];
        std::copy (io[ch], io[ch] + n, x);
        for (auto& d : diffusers[ch])
        {
            allpassOverSpan<! Ramp> (d.buffer.data(), d.mask, d.length, d.position, x, gdSpan, g2, n);
            d.position = (d.position + n) & d.mask;
        }
        int32_t wd = w0;
        for (int s = 0; s < n; ++s)
        {
            dif[ch][wd] = x[s];
            if (wd < kSpan)
                dif[ch][wd + ringLength] = x[s];
            wd = (wd + 1) & im;
        }
    }

    alignas (32) float earlySum[2][kSpan], inject[kLines][kSpan], directSum[2][kSpan];
    // While a ramp runs, the sums that the old gains give are formed beside the new ones.
    constexpr int kRampRows = Ramp ? kLines : 1;
    alignas (32) float burstSum[2][Ramp ? kSpan : 1], injectFrom[kRampRows][Ramp ? kSpan : 1],
        directFrom[2][Ramp ? kSpan : 1];
    if constexpr (Ramp)
    {
        // With a burst ramp earlySum lacks the bursts; the sample loop adds them with their
        // factor.
        sumEarly (earlySum, rampBursts ? burstSum : nullptr, n);
        sumLate (injGain, dirGain, inject, directSum, n);
        if (rampSwell)
            sumLate (from.injGain, from.dirGain, injectFrom, directFrom, n);
    }
    else
    {
        sumEarly (earlySum, nullptr, n);
        sumLate (injGain, dirGain, inject, directSum, n);
    }

    // The lines' allpasses over the span line by line; their outputs are then turned to one row
    // of sixteen lines per sample.
    alignas (32) float lineOut[kLines][kSpan];
    readLines<Ramp> (lineOut, n, done, chunk, modulated);
    alignas (32) float gaSpan[kSpan];
    for (int s = 0; s < n; ++s)
        gaSpan[s] = Ramp ? mix (from.g1, g1, position (s)) : g1;
    for (int i = 0; i < kLines; ++i)
    {
        auto& ln = lines[i];
        // Eight samples of one line run together here, whereas the mixing below needs all lines of
        // one sample, hence the transposition that follows.
        allpassOverSpan<! Ramp> (ln.apBuffer.data(), ln.apMask, ln.apLength, ln.apPosition, lineOut[i], gaSpan, g1, n);
        ln.apPosition = (ln.apPosition + n) & ln.apMask;
    }
    alignas (32) float allpassOut[kSpan][kLines], feedback[kSpan][kLines];
    for (int s0 = 0; s0 < n; s0 += 4)
        for (int i0 = 0; i0 < kLines; i0 += 4)
            turn4x4 (&lineOut[i0][s0], kSpan, &allpassOut[s0][i0], kLines);

    float* lineBuf[kLines];
    int32_t lineMask[kLines];
    alignas (32) float dampNow[kLines], gainNow[kLines], states[kLines];
    for (int i = 0; i < kLines; ++i)
    {
        lineBuf[i] = lines[i].buffer.data();
        lineMask[i] = lines[i].mask;
        dampNow[i] = lines[i].damp;
        gainNow[i] = lines[i].gain;
        states[i] = lines[i].dampState;
    }
    Float8 dampState[2] { *(const Float8A*) &states[0], *(const Float8A*) &states[8] };

    // The early and output filters run both channels side by side: their coefficients are the
    // same for the two (channel 0's are used), their states are each channel's.
    Svf* const filters[5] { earlyLp, tone1, tone2, shelfLp, highPass };
    Float2 s1[5], s2[5];
    for (int f = 0; f < 5; ++f)
    {
        s1[f] = Float2 { filters[f][0].ic1, filters[f][1].ic1 };
        s2[f] = Float2 { filters[f][0].ic2, filters[f][1].ic2 };
    }
    Float2 poleState { earlyPoleState[0], earlyPoleState[1] };

    for (int s = 0; s < n; ++s)
    {
        const double t = Ramp ? position (s) : 1.0;
        const float poleG = Ramp ? mix (from.earlyPoleG, earlyPoleG, t) : earlyPoleG;
        if (rampTone)
        {
            const double gTone = from.toneG * (1.0 - t) + toneG * t, gAir = from.airG * (1.0 - t) + airG * t;
            for (int ch = 0; ch < 2; ++ch)
            {
                tone1[ch].setCoefficients (gTone, 1.0 / std::max (tuning.toneQ, 0.1));
                tone2[ch].setCoefficients (gAir, 1.0 / std::max (tuning.airQ, 0.1));
            }
        }

        Float2 e { earlySum[0][s], earlySum[1][s] };
        // The bursts already have their new gains, so the factor starts near burstScale and
        // reaches exactly 1 on the chunk's last sample.
        if (rampBursts)
            e += Float2 { burstSum[0][s], burstSum[1][s] } * (float) (from.burstScale * (1.0 - t) + t);
        // pp is the trapezoidal integrator's half step, so it is added once for the output and
        // once more for the state.
        const Float2 pp = (e - poleState) * poleG;
        const Float2 ye = poleState + pp;
        poleState = ye + pp;
        Float2 band;
        const Float2 early = earlyLp[0].run (ye, band, s1[0], s2[0]);

        // The sixteen lines side by side, eight to a vector.
        if constexpr (Ramp)
            for (int i = 0; i < kLines; ++i)
            {
                dampNow[i] = mix (from.lineDamp[i], lines[i].damp, t);
                gainNow[i] = mix (from.lineGain[i], lines[i].gain, t);
            }
        Float8 y[2];
        for (int v = 0; v < 2; ++v)
        {
            const Float8 av = *(const Float8A*) &allpassOut[s][8 * v];
            const Float8 damp = *(const Float8A*) &dampNow[8 * v];
            // The weights damp and 1 - damp add up to 1, so a constant signal passes unchanged.
            // Low frequencies decay by the line gain alone, and high ones faster.
            dampState[v] = damp * dampState[v] + (1.0f - damp) * av;
            y[v] = *(const Float8A*) &gainNow[8 * v] * dampState[v];
        }

        Float2 direct { directSum[0][s], directSum[1][s] };
        if (rampSwell)
            for (int ch = 0; ch < 2; ++ch)
                direct[ch] = mix (directFrom[ch][s], direct[ch], t);
        // Each channel's sum of its sixteen terms in line order, the two channels' terms paired.
        alignas (32) float terms[2 * kLines];
        for (int v = 0; v < 2; ++v)
        {
            // The shuffles lay the products out as left 0, right 0, left 1, right 1 and so on, so
            // the loop below can add both channels with one two-lane addition per line.
            const Float8 left8 = *(const Float8U*) &outCoef[0][8 * v] * y[v], right8 = *(const Float8U*) &outCoef[1][8 * v] * y[v];
            *(Float8A*) &terms[16 * v] = __builtin_shuffle (left8, right8, Int8 { 0, 8, 1, 9, 2, 10, 3, 11 });
            *(Float8A*) &terms[16 * v + 8] = __builtin_shuffle (left8, right8, Int8 { 4, 12, 5, 13, 6, 14, 7, 15 });
        }
        Float2 sum = directGain * direct;
        for (int i = 0; i < kLines; ++i)
            sum += *(const Float2U*) &terms[2 * i];

        // Natural-order 16-point Hadamard by four butterfly passes (pairs 1, 2, 4, then 8 apart),
        // scaled by 1/4. Within a vector each pass is a + b beside a + (-b), which is a - b exactly.
        const Float8 h0 = PLATE_BUTTERFLY (PLATE_BUTTERFLY (PLATE_BUTTERFLY (y[0], kPairs1, kPartners1, kSigns1), kPairs2, kPartners2, kSigns2),
                                     kPairs4, kPartners4, kSigns4);
        const Float8 h1 = PLATE_BUTTERFLY (PLATE_BUTTERFLY (PLATE_BUTTERFLY (y[1], kPairs1, kPartners1, kSigns1), kPairs2, kPartners2, kSigns2),
                                     kPairs4, kPartners4, kSigns4);
        *(Float8A*) &feedback[s][0] = 0.25f * (h0 + h1);
        *(Float8A*) &feedback[s][8] = 0.25f * (h0 - h1);

        Float2 x = tone1[0].run (sum, band, s1[1], s2[1]);
        x = tone2[0].run (x, band, s1[2], s2[2]);
        x = x + shelfFactor * shelfLp[0].run (x, band, s1[3], s2[3]);
        const Float2 lp = highPass[0].run (x, band, s1[4], s2[4]);
        // Input minus k times the band-pass minus the low-pass leaves the filter's high-pass
        // output.
        x = x - highPass[0].k * band - lp;
        // The early sum joins after the tone, shelf and high-pass filters and is shaped only by
        // its own two low-passes, but the width below applies to it as well.
        const Float2 out = x + early;
        const float mid = (out[0] + out[1]) * 0.5f;
        const float side = (out[0] - out[1]) * 0.5f * (Ramp ? mix (from.width, width, t) : width);
        // Overwrites the input in place, which is possible because the rings have already taken it
        // in.
        left[s] = mid + side;
        right[s] = mid - side;

    }

    // Each line's new samples: its injection plus its feedback, the rows turned to lines first.
    alignas (32) float lineIn[kLines][kSpan];
    for (int s0 = 0; s0 < n; s0 += 4)
        for (int i0 = 0; i0 < kLines; i0 += 4)
            turn4x4 (&feedback[s0][i0], kLines, &lineIn[i0][s0], kSpan);
    for (int k = 0; k < kLines; ++k)
    {
        float* buf = lineBuf[k];
        const float* in = inject[k];
        const float* x = lineIn[k];
        const int32_t mask = lineMask[k];
        // Crossfades the sums of the old and the new gains, which is the same as ramping each
        // tap's gain but needs one mix per line and sample.
        if (rampSwell)
            for (int s = 0; s < n; ++s)
                inject[k][s] = mix (injectFrom[k][s], inject[k][s], position (s));
        int s = 0;
        // The line rings have no copied start, so vectors stop before a group that would cross the
        // end: at position 2044 of 2048 the remaining samples are masked one by one.
        for (; s + 8 <= n && ((vw + s) & mask) + 8 <= mask + 1; s += 8)
            *(Float8U*) (buf + ((vw + s) & mask)) = *(const Float8A*) &in[s] + *(const Float8A*) &x[s];
        for (; s < n; ++s)
            buf[(vw + s) & mask] = in[s] + x[s];
    }
    // Moves the shared counter only after all lines have been written at its old value.
    vw = (vw + n) & largestLineMask;
    *(Float8A*) &states[0] = dampState[0];
    *(Float8A*) &states[8] = dampState[1];
    for (int i = 0; i < kLines; ++i)
        lines[i].dampState = states[i];
    for (int f = 0; f < 5; ++f)
        for (int ch = 0; ch < 2; ++ch)
        {
            // The filter states ran in registers through the loop and go back here, so that the
            // next span continues without a step.
            filters[f][ch].ic1 = s1[f][ch];
            filters[f][ch].ic2 = s2[f][ch];
        }
    earlyPoleState[0] = poleState[0];
    earlyPoleState[1] = poleState[1];
    inputWrite = w;
    lineWrite = vw;
}
} // namespace nimbrel::plate
