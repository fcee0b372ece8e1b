/*
 * Runs a stereo feedback delay network one sample at a time. In compute, the previous output pair
 * passes through the front chain, short modulated delays, the middle chain and long modulated
 * delays. It then meets the three-band loop filter and decay gain, where the input joins, and a
 * damping low-pass and the output chain produce the pair that is both played and fed back. The
 * delay lines share one write counter, iota, and their lengths glide towards entries of a prime
 * table. Call init first, then seedLfos if chosen starting phases are wanted, then compute;
 * clearing the instance discards the seeded phases.
 */
#include "engine/ReverbCore.h"
#include "engine/CpuClones.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined (__linux__)
 #include <sys/mman.h>
#endif

namespace
{
// 1/sqrt(2). It scales the sum and difference that each stage writes, so that the pair keeps its
// energy.
constexpr float kH = 0.70710677f;
constexpr float kInv24 = 0.041666668f;
constexpr float kInv6 = 0.16666667f;
// Damping terms of the two second-order sections which, cascaded with a first-order one, form a
// fifth-order Butterworth filter.
constexpr float kBetaA = 1.618034f;
constexpr float kBetaB = 0.618034f;

// Length index of each cell: chain cells 0..27 (front, middle, output), transfer cells 28..31.
// The output chain's cells with factors 55, 215, 85, 115 and 145 share the smoothed lengths
// of their middle-chain twins (identical targets and smoothing, so identical values).
constexpr int kCellLength[_ReverbCore::kNumCells] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9,
    10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
    13, 20, 16, 15, 17, 21, 22, 19,
    23, 24, 25, 26 };

constexpr int kFirstTransferCell = 28;
// These two buffers follow the 32 cell buffers in the same long storage. They have no entry in
// kCellLength because ModRead sets their delay.
constexpr int kLongModBuffer1 = 32;
constexpr int kLongModBuffer2 = 33;

inline float clampf (float v, float lo, float hi) noexcept { return std::min (std::max (v, lo), hi); }

// Fourth-order Lagrange read at a delay of 5 + x samples; taps limited to limit.
struct ModRead
{
    // Delay of the newest tap t0. e5 to e1 are the signed distances from t0 to t4 to the read
    // point, so the distance of a tap the read point sits on is 0.
    int base;
    float e1, e2, e3, e4, e5;

    static ModRead make (float x) noexcept
    {
        // The offset centres the five taps: the read point lies about 1.5 to 2.5 samples after the
        // first one. With x = 0, base is 3 and the distances e5 to e1 are 2, 1, 0, -1, -2, which
        // leaves t2 alone with weight 1, at a delay of 5. With x = 0.5, base is 4 and the read
        // falls midway between t1 and t2, at 5.5.
        const float d = x + 3.500005f;
        const int i = (int) d;
        const float f = std::floor (d);
        return { i, 1.0f - f + x, 2.0f - f + x, 3.0f - f + x, 4.0f - f + x, 5.0f - f + x };
    }

    float read (const float* buf, int mask, int limit, int counter) const noexcept
    {
        float t0, t1, t2, t3, t4;
        if (base >= 0 && base <= limit - 4)
        {
            // The usual case: no tap needs its clamp.
            const int at = counter - base;
            t0 = buf[at & mask];
            t1 = buf[(at - 1) & mask];
            t2 = buf[(at - 2) & mask];
            t3 = buf[(at - 3) & mask];
            t4 = buf[(at - 4) & mask];
        }
        else
        {
            // Taps outside 0 to limit repeat the sample at the edge, while the weights stay those
            // of the unclamped position.
            auto tap = [&] (int k) { return buf[(counter - std::min (std::max (base + k, 0), limit)) & mask]; };
            t0 = tap (0); t1 = tap (1); t2 = tap (2); t3 = tap (3); t4 = tap (4);
        }
        return ((((t0 * e4 * kInv24 - t1 * e5 * kInv6) * e3 + t2 * e5 * e4 * 0.25f) * e2
                 - t3 * e3 * e5 * e4 * kInv6) * e1)
             + t4 * e2 * e3 * e5 * e4 * kInv24;
    }
};
} // namespace

void* _ReverbCore::operator new (std::size_t bytes)
{
#if defined (__linux__)
    constexpr std::size_t kHugePage = std::size_t (2) << 20;
    void* p = nullptr;
    if (posix_memalign (&p, kHugePage, bytes) != 0 || p == nullptr)
        throw std::bad_alloc();
    // Only whole 2 MB pages are advised: of 5 MB, the first 4 MB. The call is a hint, so its
    // result is not checked and the memory works either way.
    if (bytes >= kHugePage)
        madvise (p, bytes & ~(kHugePage - 1), MADV_HUGEPAGE);
    return p;
#else
    return ::operator new (bytes);
#endif
}

void _ReverbCore::operator delete (void* p) noexcept
{
#if defined (__linux__)
    // Memory from posix_memalign must go back through free, so this branch has to match the one in
    // operator new.
    std::free (p);
#else
    ::operator delete (p);
#endif
}

_ReverbCore::_ReverbCore()
{
    init (48000);
}

int _ReverbCore::targetLength (float factor, float sizeValue) noexcept
{
    // The clamp bounds the table index. Factor 55 at size 3.5 gives 192.5, cut to index 192, and
    // can only reach 27 to 275. The sample rate plays no part, so at twice the rate a cell lasts
    // half as long.
    const float s = clampf (sizeValue, 0.5f, 5.0f);
    return itbl0_ReverbCoreSIG0[(int) (factor * s)];
}

float _ReverbCore::loopGain (float sizeValue, float decayValue) noexcept
{
    const float s = clampf (sizeValue, 0.5f, 5.0f);
    const float d = clampf (decayValue, 0.1f, 60.0f);
    // Larger sizes lose more per pass because a pass takes longer. Size 3.5 with decay 4.2 gives
    // 10^(-0.51 * 4.125 / 4.2), about 0.316. The clamps keep the exponent negative, so the gain
    // stays below 1 and the loop cannot grow through it.
    return std::pow (10.0f, -0.51f * (1.25f * s - 0.25f) / d);
}

void _ReverbCore::init (int hostRate) noexcept
{
    instanceConstants (hostRate);
    instanceResetUserInterface();
    instanceClear();
}

void _ReverbCore::instanceConstants (int hostRate) noexcept
{
    networkRate = hostRate;
    // networkRate keeps the rate as given; the limited value is the one behind the LFO and filter
    // coefficients.
    fs = std::min (192000.0f, std::max (1.0f, (float) networkRate));
    twoPiOverFs = 6.2831855f / fs;
    piOverFs = 3.1415927f / fs;
}

void _ReverbCore::instanceResetUserInterface() noexcept
{
    diffusion = 0.707f;
    damping = 0.5f;
    modDepth = 0.1f;
    modRate = 0.1f;
    size = 3.5f;
    decay = 4.2f;
    highGain = 1.0f;
    highCrossover = 5000.0f;
    lowCrossover = 600.0f;
    midGain = 1.0f;
    lowGain = 1.0f;
    tapDepth = 0.3f;
}

void _ReverbCore::instanceClear() noexcept
{
    // Marks the next sample as the first, which makes the lengths jump to their targets instead of
    // gliding up from the zeros set below.
    firstFlag[0] = firstFlag[1] = 0;
    for (auto& l : lfo)
        l = {};
    // Seeded phases are lost here, so seedLfos has to be called again after every clear or init.
    phasesSeeded = false;
    iota = 0;
    std::fill (std::begin (smoothedLength), std::end (smoothedLength), 0.0f);
    std::fill (std::begin (cellReadPrev), std::end (cellReadPrev), 0.0f);
    std::fill (std::begin (cellOut), std::end (cellOut), 0.0f);
    filters = {};
    dampL = dampR = 0.0f;
    outPrevL = outPrevR = 0.0f;
    std::memset (longStore, 0, sizeof (longStore));
    std::memset (shortStore, 0, sizeof (shortStore));
}

// Must run after a clear and before the next compute to set the starting phases. The flag
// suppresses the impulse that would otherwise start the oscillators at phase 0.
void _ReverbCore::seedLfos (const float phases[4]) noexcept
{
    for (int k = 0; k < 4; ++k)
    {
        lfo[k].s = std::sin (phases[k]);
        lfo[k].c = std::cos (phases[k]);
    }
    phasesSeeded = true;
}

// Splits x at the high crossover, then splits the lower part at the low crossover, each with
// fifth-order slopes. Lanes 0 and 1 carry left and right, so one pass filters both channels.
inline _ReverbCore::Lanes _ReverbCore::loopFilter (LoopFilterState& st, const LoopFilterCoeffs& c, Lanes x) noexcept
{
    auto lp1 = [] (OnePoleState& s, const Section1& k, Lanes in) {
        const Lanes y = ((in + s.x1) - k.oneMinusK * s.y1) * k.invOnePlusK;
        s.x1 = in; s.y1 = y;
        return y;
    };
    auto hp1 = [] (OnePoleState& s, const Section1& k, Lanes in) {
        const Lanes y = (k.k * (in - s.x1) - k.oneMinusK * s.y1) * k.invOnePlusK;
        s.x1 = in; s.y1 = y;
        return y;
    };
    auto lp2 = [] (BiquadState& s, const Section2& k, Lanes in) {
        const Lanes w = in - (k.a1 * s.w1 + k.a2 * s.w2) * k.invA0;
        const Lanes y = (w + 2.0f * s.w1 + s.w2) * k.invA0;
        s.w2 = s.w1; s.w1 = w;
        return y;
    };
    auto hp2 = [] (BiquadState& s, const Section2& k, Lanes in) {
        const Lanes w = in - (k.a1 * s.w1 + k.a2 * s.w2) * k.invA0;
        const Lanes y = (w - 2.0f * s.w1 + s.w2) * k.kSqOverA0;
        s.w2 = s.w1; s.w1 = w;
        return y;
    };
    // An all-pass with the same poles as the low-pass and high-pass sections that use these
    // coefficients; the numerator is the denominator reversed.
    auto ap2 = [] (BiquadState& s, const Section2& k, Lanes in) {
        const Lanes w = in - (k.a1 * s.w1 + k.a2 * s.w2) * k.invA0;
        const Lanes y = (k.a2 * w + k.a1 * s.w1 + k.a0 * s.w2) * k.invA0;
        s.w2 = s.w1; s.w1 = w;
        return y;
    };

    const Lanes lowOfHigh = lp2 (st.lpHighB, c.highB, lp2 (st.lpHighA, c.highA, lp1 (st.lpHigh1, c.high, x)));
    const Lanes highBand = hp2 (st.hpHighB, c.highB, hp2 (st.hpHighA, c.highA, hp1 (st.hpHigh1, c.high, x)));
    // The low and high halves of an odd-order Butterworth split add up to an all-pass, here the
    // one with kBetaA. The top band never meets the low crossover, so it gets that all-pass
    // separately. Without it the bands would be out of phase when summed; with it, equal gains
    // give a flat magnitude.
    const Lanes top = ap2 (st.allPass, c.lowA, highBand);
    const Lanes mid = hp2 (st.hpLowB, c.lowB, hp2 (st.hpLowA, c.lowA, hp1 (st.hpLow1, c.low, lowOfHigh)));
    const Lanes bottom = lp2 (st.lpLowB, c.lowB, lp2 (st.lpLowA, c.lowA, lp1 (st.lpLow1, c.low, lowOfHigh)));
    return c.gHigh * top + c.gMid * mid + c.gLow * bottom;
}

// Smoothing pairs (a, b): 0.9999 / 0.0001 for chain cells, 0.995 / 0.005 for transfer cells.
constexpr float kSmoothA[_ReverbCore::kNumLengths] = {
    0.9999f, 0.9999f, 0.9999f, 0.9999f, 0.9999f, 0.9999f, 0.9999f, 0.9999f, 0.9999f, 0.9999f,
    0.9999f, 0.9999f, 0.9999f, 0.9999f, 0.9999f, 0.9999f, 0.9999f, 0.9999f, 0.9999f, 0.9999f,
    0.9999f, 0.9999f, 0.9999f, 0.995f, 0.995f, 0.995f, 0.995f };
constexpr float kSmoothB[_ReverbCore::kNumLengths] = {
    0.0001f, 0.0001f, 0.0001f, 0.0001f, 0.0001f, 0.0001f, 0.0001f, 0.0001f, 0.0001f, 0.0001f,
    0.0001f, 0.0001f, 0.0001f, 0.0001f, 0.0001f, 0.0001f, 0.0001f, 0.0001f, 0.0001f, 0.0001f,
    0.0001f, 0.0001f, 0.0001f, 0.005f, 0.005f, 0.005f, 0.005f };

// With first = 1 and previous = 0 the result is a * target + b * target, the target itself.
// Afterwards it is a one-pole glide that covers about 63 % of a step in 10000 samples for chain
// cells and in 200 for transfer cells.
inline float _ReverbCore::smoothLength (int j, float previous, float first, float target) noexcept
{
    return kSmoothA[j] * (previous + first * target) + kSmoothB[j] * target;
}

inline void _ReverbCore::readPosition (float d, int& offset, float& eta) noexcept
{
    // d never falls below the shortest prime used (13), so truncation equals floor here.
    const float dm = d - 1.49999f;
    const int whole = (int) dm;
    // The whole part of the delay; eta is the coefficient of a first-order all-pass that adds the
    // remaining 0.5 to 1.5 samples. For d = 13, offset is 11 and eta is 0: the all-pass then adds
    // one sample, and using cellOut one sample later adds the last.
    offset = std::min (std::max (whole, 0), 8192);
    const float f = (float) whole;
    eta = (2.0f - d + f) / (d - f);
}

void _ReverbCore::prefetchSpan (const int* offset, int ahead) noexcept
{
    // The 32 cell reads and 34 writes walk 66 separate lines, more streams than the hardware
    // prefetcher follows: without this the cell reads stalled on cache misses for 40 % of the network's time.
    const int start = iota + ahead;
    for (int c = 0; c < kNumCells; ++c)
    {
        const int j = kCellLength[c];
        const float* base = longBuffer (c);
        const int at = start - offset[j];
        // The first and last samples of the span are both touched because the span may straddle
        // two cache lines. Offsets that glide meanwhile cost at most a miss, never a wrong value.
        __builtin_prefetch (base + (at & kLongMask));
        __builtin_prefetch (base + ((at + kPrefetchSpan - 1) & kLongMask));
    }
    for (int b = 0; b < kNumLongBuffers; ++b)
    {
        float* base = longBuffer (b);
        __builtin_prefetch (base + (start & kLongMask), 1);
        __builtin_prefetch (base + ((start + kPrefetchSpan - 1) & kLongMask), 1);
    }
}

// Controls are read once per call, so a change takes effect at the next call, and only the lengths
// are smoothed. The outputs may be the input buffers, since both inputs of a sample are read
// before either output is written.
NIMBREL_CLONES void _ReverbCore::compute (int count, float* inputs[2], float* outputs[2]) noexcept
{
    const float* inL = inputs[0];
    const float* inR = inputs[1];
    float* outL = outputs[0];
    float* outR = outputs[1];

    // 1. Clamped local copies of the controls.
    const float cDiffusion = clampf (diffusion, 0.0f, 1.0f);
    const float cDamping = clampf (damping, 0.0f, 1.0f);
    const float cModDepth = clampf (modDepth, 0.0f, 1.0f);
    const float cModRate = clampf (modRate, 0.0f, 10.0f);
    const float cSize = clampf (size, 0.5f, 5.0f);
    const float cDecay = clampf (decay, 0.1f, 60.0f);

    // 2. LFO increments.
    const float w = cModRate * twoPiOverFs;
    // The unequal rates keep the four oscillators from moving in step: a rate of 1 Hz gives 1,
    // 0.89, 1.13 and 0.73 Hz.
    const float lfoMul[4] = { 1.0f, 0.89f, 1.13f, 0.73f };
    float sinW[4], cosW[4];
    for (int k = 0; k < 4; ++k)
    {
        sinW[k] = std::sin (lfoMul[k] * w);
        cosW[k] = std::cos (lfoMul[k] * w);
    }

    // 3. Renormalise the oscillators so rounding never lets them drift.
    for (auto& l : lfo)
    {
        const float m = l.s * l.s + l.c * l.c;
        // After a clear without seeding the state is still zero, and dividing by its length would
        // fill the oscillators with NaN.
        if (m > 1e-12f)
        {
            const float inv = 1.0f / std::sqrt (m);
            l.s *= inv;
            l.c *= inv;
        }
    }

    // 4. Modulation depths in samples.
    const float depthFull = cModDepth * modScale;
    const float depthTap = depthFull * clampf (tapDepth, 0.0f, 1.0f);

    // 5. Loop gain from the decay time.
    const float g = loopGain (cSize, cDecay);

    // 6. Target lengths and loop-filter coefficients.
    float target[kNumLengths];
    for (int j = 0; j < kNumLengths; ++j)
        target[j] = (float) targetLength (kLengthFactor[(size_t) j], cSize);

    auto section1 = [] (float k) { return Section1 { k, 1.0f - k, 1.0f / (1.0f + k) }; };
    auto section2 = [] (float k, float beta) {
        const float k2 = k * k;
        const float a0 = k2 + beta * k + 1.0f;
        return Section2 { 2.0f * (1.0f - k2), k2 - beta * k + 1.0f, a0, 1.0f / a0, k2 / a0 };
    };
    // The inverse tangent makes the bilinear transform place each crossover at its exact
    // frequency: 5000 Hz at 48 kHz gives k of about 2.95.
    const float kHigh = 1.0f / std::tan (clampf (highCrossover, 1000.0f, 10000.0f) * piOverFs);
    const float kLow = 1.0f / std::tan (clampf (lowCrossover, 100.0f, 6000.0f) * piOverFs);
    const LoopFilterCoeffs fc { section1 (kHigh), section1 (kLow),
                                section2 (kHigh, kBetaA), section2 (kHigh, kBetaB),
                                section2 (kLow, kBetaA), section2 (kLow, kBetaB),
                                clampf (highGain, 0.0f, 1.0f), clampf (midGain, 0.0f, 1.0f),
                                clampf (lowGain, 0.0f, 1.0f) };

    // 7. Rotation angles.
    const float sinR = std::sin (rotation), cosR = std::cos (rotation);
    // Diffusion is used directly as an angle in radians. At 0 the sine is 0, so the output stages
    // send all their signal through the cells; higher values let more pass straight by.
    const float sinD = std::sin (cDiffusion), cosD = std::cos (cDiffusion);
    const float oneMinusDamp = 1.0f - cDamping;

    float eta[kNumLengths];
    int offset[kNumLengths];
    float yNew[kNumCells];

    // Once every smoothed length sits at its fixed point the read offsets and fractions stay
    // the same for the whole call; compute them once instead of per sample.
    bool stationary = firstFlag[1] != 0;
    // Compares a smoothing step with its own input, not with the target: rounding can stop the
    // glide slightly short of it, and an exact match with the target might then never come. After
    // a clear the lengths are 0, hence the flag test above.
    for (int j = 0; j < kNumLengths && stationary; ++j)
        stationary = smoothLength (j, smoothedLength[j], 0.0f, target[j]) == smoothedLength[j];
    // On the first call after a clear these values come from zero lengths and only steer the
    // prefetch; the loop recomputes them before any cell is read.
    for (int j = 0; j < kNumLengths; ++j)
        readPosition (smoothedLength[j], offset[j], eta[j]);
    prefetchSpan (offset, 0);
    int cellOffset[kNumCells];
    float cellEta[kNumCells];
    for (int c = 0; c < kNumCells; ++c)
    {
        cellOffset[c] = offset[kCellLength[c]];
        cellEta[c] = eta[kCellLength[c]];
    }

    for (int i = 0; i < count; ++i)
    {
        if ((i & (kPrefetchSpan - 1)) == 0)
            prefetchSpan (offset, kPrefetchSpan);
        firstFlag[0] = 1;
        const float first = (float) (1 - firstFlag[1]);
        // Starts unseeded oscillators at sine 0, cosine 1, on the first sample only.
        const float impulse = (firstFlag[1] == 0 && ! phasesSeeded) ? 1.0f : 0.0f;

        // LFOs.
        for (int k = 0; k < 4; ++k)
        {
            const float s = sinW[k] * lfo[k].c + cosW[k] * lfo[k].s;
            const float c = cosW[k] * lfo[k].c - sinW[k] * lfo[k].s + impulse;
            lfo[k].s = s;
            lfo[k].c = c;
        }
        const float sin1 = lfo[0].s, cos1 = lfo[0].c;
        // The weights add up to 1, so the mix stays within -1 to 1 and the modulated delays below
        // run from 5 to 5 + 2 * depthFull samples.
        const float mixCos = 0.4f * lfo[0].c + 0.3f * lfo[1].c + 0.2f * lfo[2].c + 0.1f * lfo[3].c;
        const float mixSin = 0.4f * lfo[0].s + 0.3f * lfo[1].s + 0.2f * lfo[2].s + 0.1f * lfo[3].s;

        // Smoothed lengths: chain cells glide slowly, transfer cells quickly.
        if (! stationary)
            for (int j = 0; j < kNumLengths; ++j)
            {
                const float d = smoothLength (j, smoothedLength[j], first, target[j]);
                smoothedLength[j] = d;
                readPosition (d, offset[j], eta[j]);
            }

        // Every cell is at least 11 samples long, so its read never sees this sample's write
        // and all reads can be taken before the writes.
        if (! stationary)
            for (int c = 0; c < kNumCells; ++c)
            {
                cellOffset[c] = offset[kCellLength[c]];
                cellEta[c] = eta[kCellLength[c]];
            }
        float read[kNumCells];
        for (int c = 0; c < kNumCells; ++c)
            read[c] = longBuffer (c)[(iota - cellOffset[c]) & kLongMask];
        for (int c = 0; c < kNumCells; ++c)
        {
            // The all-pass interpolator: previous read plus eta times (new read minus previous
            // output). cellOut must still hold the last sample's outputs here.
            yNew[c] = cellReadPrev[c] + cellEta[c] * (read[c] - cellOut[c]);
            cellReadPrev[c] = read[c];
        }

        // Two rotations followed by a sum and difference, so the energy of u, v and both cell
        // outputs equals that of the new u, v and both writes. The stages thus neither add nor
        // lose level; decay comes from the loop gain, filter and damping. Changing a sign or one
        // coefficient alone breaks this and can make the loop unstable.
        auto stage = [&] (int cellA, int cellB, float sn, float cs, float& u, float& v) {
            const float A = cellOut[cellA];
            const float B = cellOut[cellB];
            const float p = sn * B - cs * u;
            const float q = cs * v - sn * A;
            longBuffer (cellA)[iota & kLongMask] = (p + q) * kH;
            longBuffer (cellB)[iota & kLongMask] = (q - p) * kH;
            const float nu = cs * B + sn * u;
            const float nv = cs * A + sn * v;
            u = nu;
            v = nv;
        };

        // Front chain.
        float u = outPrevR, v = outPrevL;
        for (int s = 0; s < 5; ++s)
            stage (2 * s, 2 * s + 1, sinR, cosR, u, v);

        // Short modulated delays and the first transfer cells.
        const ModRead readShort1 = ModRead::make (depthTap * (1.0f + cos1));
        shortBuffer (0)[iota & kShortMask] = v;
        longBuffer (kFirstTransferCell)[iota & kLongMask] = readShort1.read (shortBuffer (0), kShortMask, 512, iota);
        // Transfer cells hand on this sample's output, whereas the chains use the previous one
        // from cellOut, so a transfer cell is one sample shorter than its length value.
        const float y54 = yNew[kFirstTransferCell];

        const ModRead readShort2 = ModRead::make (depthFull * (1.0f - mixCos));
        shortBuffer (1)[iota & kShortMask] = u;
        longBuffer (kFirstTransferCell + 1)[iota & kLongMask] = readShort2.read (shortBuffer (1), kShortMask, 512, iota);
        const float y204 = yNew[kFirstTransferCell + 1];

        // Middle chain.
        u = y204;
        v = y54;
        for (int s = 0; s < 5; ++s)
            stage (10 + 2 * s, 11 + 2 * s, sinR, cosR, u, v);

        // Left branch: long modulated delay, transfer, loop filter, gain and input, damping.
        const ModRead readLong1 = ModRead::make (depthTap * (1.0f + sin1));
        longBuffer (kLongModBuffer1)[iota & kLongMask] = v;
        longBuffer (kFirstTransferCell + 2)[iota & kLongMask] = readLong1.read (longBuffer (kLongModBuffer1), kLongMask, 8192, iota);
        // Both channels are filtered here, before the right branch is written, which works because
        // yNew was complete before any write.
        const Lanes filtered = loopFilter (filters, fc, Lanes { yNew[kFirstTransferCell + 2], yNew[kFirstTransferCell + 3], 0.0f, 0.0f });
        // The input joins after the loop gain, so its first pass is not reduced by the decay
        // setting.
        shortBuffer (2)[iota & kShortMask] = g * filtered[0] + inL[i];
        // A one-pole low-pass with unity gain at DC. Damping 0 passes the delayed signal
        // unchanged; at 1 the state holds its value and takes in nothing new.
        dampL = oneMinusDamp * readLong1.read (shortBuffer (2), kShortMask, 512, iota) + cDamping * dampL;

        // Right branch.
        const ModRead readLong2 = ModRead::make (depthFull * (1.0f - mixSin));
        longBuffer (kLongModBuffer2)[iota & kLongMask] = u;
        longBuffer (kFirstTransferCell + 3)[iota & kLongMask] = readLong2.read (longBuffer (kLongModBuffer2), kLongMask, 8192, iota);
        shortBuffer (3)[iota & kShortMask] = g * filtered[1] + inR[i];
        dampR = oneMinusDamp * readShort1.read (shortBuffer (3), kShortMask, 512, iota) + cDamping * dampR;

        // Output chain; its final pair is the output and closes the loop.
        u = dampR;
        v = dampL;
        for (int s = 0; s < 4; ++s)
            stage (20 + 2 * s, 21 + 2 * s, sinD, cosD, u, v);

        outL[i] = v;
        outR[i] = u;
        outPrevL = v;
        outPrevR = u;

        // Has to follow the last stage, since the stages and the interpolator read the old
        // outputs.
        std::memcpy (cellOut, yNew, sizeof (cellOut));
        // Both buffer lengths divide 16384, so wrapping the shared counter keeps every read exact.
        iota = (iota + 1) & kLongMask;
        // Ends the first-sample state after one whole sample, so the length jump and the
        // oscillator impulse happen exactly once per clear.
        firstFlag[1] = firstFlag[0];
    }
}
