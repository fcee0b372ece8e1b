#include "mirel/ReverbCore.h"
#include "dsp/CpuClones.h"
#include "dsp/FiniteClamp.h"
#include "dsp/ZeroedPages.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace
{
constexpr float kH = 0.70710677f;
constexpr float kInv24 = 0.041666668f;
constexpr float kInv6 = 0.16666667f;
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

// The three chains (front, middle, output) depend on no other chain within a sample, so they
// run side by side in the lanes of one vector: lanes 0/1 front u/v, 2/3 middle, 4/5 output.
// Slot 8s + lane holds the cell a lane's stage s reads (the u lane reads the second cell of the
// pair, the v lane the first); slots 40..43 hold the transfer cells, -1 marks padding.
typedef float Float8 __attribute__ ((vector_size (32)));
typedef int Int8 __attribute__ ((vector_size (32)));
constexpr int kSlotVectors = _ReverbCore::kNumSlots / 8;
constexpr int kSlotCell[_ReverbCore::kNumSlots] = {
    1, 0, 11, 10, 21, 20, -1, -1,
    3, 2, 13, 12, 23, 22, -1, -1,
    5, 4, 15, 14, 25, 24, -1, -1,
    7, 6, 17, 16, 27, 26, -1, -1,
    9, 8, 19, 18, -1, -1, -1, -1,
    28, 29, 30, 31, -1, -1, -1, -1 };
constexpr int kTransferSlot = 40;

constexpr std::array<int, _ReverbCore::kNumCells> makeSlotOf()
{
    std::array<int, _ReverbCore::kNumCells> slotOf {};
    for (int k = 0; k < _ReverbCore::kNumSlots; ++k)
        if (kSlotCell[k] >= 0)
            slotOf[(size_t) kSlotCell[k]] = k;
    return slotOf;
}
constexpr std::array<int, _ReverbCore::kNumCells> kSlotOf = makeSlotOf();
constexpr int kLongModBuffer1 = 32;
constexpr int kLongModBuffer2 = 33;

using nimbrel::dsp::finiteClamp;
using nimbrel::dsp::finiteOr;
constexpr _ReverbCore::Controls kPrepared = _ReverbCore::kPrepared;

// Fourth-order Lagrange read at a delay of 5 + x samples; taps limited to limit.
struct ModRead
{
    int base;
    float e1, e2, e3, e4, e5;

    static ModRead make (float x) noexcept
    {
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
            auto tap = [&] (int k) { return buf[(counter - std::min (std::max (base + k, 0), limit)) & mask]; };
            t0 = tap (0); t1 = tap (1); t2 = tap (2); t3 = tap (3); t4 = tap (4);
        }
        return ((((t0 * e4 * kInv24 - t1 * e5 * kInv6) * e3 + t2 * e5 * e4 * 0.25f) * e2
                 - t3 * e3 * e5 * e4 * kInv6) * e1)
             + t4 * e2 * e3 * e5 * e4 * kInv24;
    }
};
} // namespace

namespace
{
// The instance operator new handed out last: its memory is known to be zero.
thread_local const void* freshInstance = nullptr;
} // namespace

void* _ReverbCore::operator new (std::size_t bytes)
{
    void* p = nimbrel::dsp::mapZeroedPages (bytes, true);
    freshInstance = p;
    return p;
}

void _ReverbCore::operator delete (void* p, std::size_t bytes) noexcept
{
    nimbrel::dsp::unmapZeroedPages (p, bytes);
}

_ReverbCore::_ReverbCore (int networkRate)
{
    // Fresh from operator new the 2.2 MB of delay memory is already zero: clearing it again
    // took as long as mapping it.
    const bool zeroed = freshInstance == this;
    freshInstance = nullptr;
    instanceConstants (networkRate);
    instanceResetUserInterface();
    clearState (! zeroed);
}

int _ReverbCore::targetLength (float factor, float sizeValue) noexcept
{
    const float s = finiteClamp (sizeValue, 0.5f, 5.0f, kPrepared.size);
    return itbl0_ReverbCoreSIG0[(int) (factor * s)];
}

float _ReverbCore::loopGain (float sizeValue, float decayValue) noexcept
{
    const float s = finiteClamp (sizeValue, 0.5f, 5.0f, kPrepared.size);
    const float d = finiteClamp (decayValue, 0.1f, 60.0f, kPrepared.decay);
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
    fs = std::min (192000.0f, std::max (1.0f, (float) networkRate));
    twoPiOverFs = 6.2831855f / fs;
    piOverFs = 3.1415927f / fs;
}

void _ReverbCore::instanceResetUserInterface() noexcept
{
    diffusion = kPrepared.diffusion;
    damping = kPrepared.damping;
    modDepth = kPrepared.modDepth;
    modRate = kPrepared.modRate;
    size = kPrepared.size;
    decay = kPrepared.decay;
    highGain = kPrepared.highGain;
    highCrossover = kPrepared.highCrossover;
    lowCrossover = kPrepared.lowCrossover;
    midGain = kPrepared.midGain;
    lowGain = kPrepared.lowGain;
    tapDepth = kPrepared.tapDepth;
}

void _ReverbCore::instanceClear() noexcept
{
    clearState (true);
}

void _ReverbCore::clearState (bool delayMemory) noexcept
{
    firstFlag[0] = firstFlag[1] = 0;
    for (auto& l : lfo)
        l = {};
    phasesSeeded = false;
    iota = 0;
    std::fill (std::begin (smoothedLength), std::end (smoothedLength), 0.0f);
    std::fill (std::begin (cellReadPrev), std::end (cellReadPrev), 0.0f);
    std::fill (std::begin (cellOut), std::end (cellOut), 0.0f);
    filters = {};
    dampL = dampR = 0.0f;
    outPrevL = outPrevR = 0.0f;
    if (! delayMemory)
        return;
    std::memset (longStore, 0, sizeof (longStore));
    std::memset (shortStore, 0, sizeof (shortStore));
}

void _ReverbCore::seedLfos (const float phases[4]) noexcept
{
    for (int k = 0; k < 4; ++k)
    {
        lfo[k].s = std::sin (phases[k]);
        lfo[k].c = std::cos (phases[k]);
    }
    phasesSeeded = true;
}

inline _ReverbCore::Lanes _ReverbCore::loopFilter (LoopFilterState& st, const LoopFilterCoeffs& c, Lanes x) noexcept
{
    typedef int Int4 __attribute__ ((vector_size (16)));
    auto first = [] (OnePoleState& s, const Section1& k, Lanes in) {
        const Lanes y = (k.c * (in + k.sign * s.x1) - k.oneMinusK * s.y1) * k.invOnePlusK;
        s.x1 = in; s.y1 = y;
        return y;
    };
    auto second = [] (BiquadState& s, const Section2& k, Lanes in) {
        const Lanes w = in - (k.a1 * s.w1 + k.a2 * s.w2) * k.invA0;
        const Lanes y = (w + k.t * s.w1 + s.w2) * k.scale;
        s.w2 = s.w1; s.w1 = w;
        return y;
    };

    // The high crossover: lanes 0/1 the band below it, 2/3 the band above.
    const Lanes split = second (st.highB, c.highB, second (st.highA, c.highA, first (st.high1, c.high, __builtin_shuffle (x, Int4 { 0, 1, 0, 1 }))));
    // The low crossover on the band below: lanes 0/1 mid, 2/3 bottom.
    const Lanes bands = second (st.lowB, c.lowB, second (st.lowA, c.lowA, first (st.low1, c.low, __builtin_shuffle (split, Int4 { 0, 1, 0, 1 }))));

    // The all-pass on the band above, in every lane.
    const AllPass& k = c.allPass;
    BiquadState& s = st.allPass;
    const Lanes in = __builtin_shuffle (split, Int4 { 2, 3, 2, 3 });
    const Lanes w = in - (k.a1 * s.w1 + k.a2 * s.w2) * k.invA0;
    const Lanes top = (k.a2 * w + k.a1 * s.w1 + k.a0 * s.w2) * k.invA0;
    s.w2 = s.w1; s.w1 = w;

    return c.gHigh * top + c.gMid * bands + c.gLow * __builtin_shuffle (bands, Int4 { 2, 3, 2, 3 });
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

inline float _ReverbCore::smoothLength (int j, float previous, float first, float target) noexcept
{
    return kSmoothA[j] * (previous + first * target) + kSmoothB[j] * target;
}

inline void _ReverbCore::readPosition (float d, int& offset, float& eta) noexcept
{
    // d never falls below the shortest prime used (13), so truncation equals floor here.
    const float dm = d - 1.49999f;
    const int whole = (int) dm;
    offset = std::min (std::max (whole, 0), 8192);
    const float f = (float) whole;
    eta = (2.0f - d + f) / (d - f);
}

void _ReverbCore::prefetchSpan (const int* offset, int start, bool firstSpan) noexcept
{
    // The 32 cell reads and 34 writes walk 66 separate lines, more streams than the hardware
    // prefetcher follows: without this the cell reads stalled on cache misses for 40 % of the network's time.
    // A span's first line is the previous span's last unless the span starts a line, and then
    // the whole span is in one line: after the first span, one prefetch per stream is enough.
    const int last = start + kPrefetchSpan - 1;
    for (int c = 0; c < kNumCells; ++c)
    {
        const float* base = longBuffer (c);
        const int back = offset[kCellLength[c]];
        if (firstSpan)
            __builtin_prefetch (base + ((start - back) & kLongMask));
        __builtin_prefetch (base + ((last - back) & kLongMask));
    }
    for (int b = 0; b < kNumLongBuffers; ++b)
    {
        float* base = longBuffer (b);
        if (firstSpan)
            __builtin_prefetch (base + (start & kLongMask), 1);
        __builtin_prefetch (base + (last & kLongMask), 1);
    }
}

NIMBREL_CLONES void _ReverbCore::compute (int count, float* inputs[2], float* outputs[2]) noexcept
{
    const float* inL = inputs[0];
    const float* inR = inputs[1];
    float* outL = outputs[0];
    float* outR = outputs[1];

    // 1. Clamped local copies of the controls.
    const float cDiffusion = finiteClamp (diffusion, 0.0f, 1.0f, kPrepared.diffusion);
    const float cDamping = finiteClamp (damping, 0.0f, 1.0f, kPrepared.damping);
    const float cModDepth = finiteClamp (modDepth, 0.0f, 1.0f, kPrepared.modDepth);
    const float cModRate = finiteClamp (modRate, 0.0f, 10.0f, kPrepared.modRate);
    const float cSize = finiteClamp (size, 0.5f, 5.0f, kPrepared.size);
    const float cDecay = finiteClamp (decay, 0.1f, 60.0f, kPrepared.decay);

    // 2. LFO increments.
    const float w = cModRate * twoPiOverFs;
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
        if (m > 1e-12f)
        {
            const float inv = 1.0f / std::sqrt (m);
            l.s *= inv;
            l.c *= inv;
        }
    }

    // 4. Modulation depths in samples.
    const float depthFull = cModDepth * finiteOr (modScale, kPrepared.modScale);
    const float depthTap = depthFull * finiteClamp (tapDepth, 0.0f, 1.0f, kPrepared.tapDepth);

    // 5. Loop gain from the decay time.
    const float g = loopGain (cSize, cDecay);

    // 6. Target lengths and loop-filter coefficients.
    float target[kNumLengths];
    for (int j = 0; j < kNumLengths; ++j)
        target[j] = (float) targetLength (kLengthFactor[(size_t) j], cSize);

    const float kHigh = 1.0f / std::tan (finiteClamp (highCrossover, 1000.0f, 10000.0f, kPrepared.highCrossover) * piOverFs);
    const float kLow = 1.0f / std::tan (finiteClamp (lowCrossover, 100.0f, 6000.0f, kPrepared.lowCrossover) * piOverFs);
    auto section1 = [] (float k, bool lowPassFirst) {
        const Lanes c = lowPassFirst ? Lanes { 1.0f, 1.0f, k, k } : Lanes { k, k, 1.0f, 1.0f };
        const Lanes sign = lowPassFirst ? Lanes { 1.0f, 1.0f, -1.0f, -1.0f } : Lanes { -1.0f, -1.0f, 1.0f, 1.0f };
        const float m = 1.0f - k, inv = 1.0f / (1.0f + k);
        return Section1 { c, sign, Lanes { m, m, m, m }, Lanes { inv, inv, inv, inv } };
    };
    auto coefficients = [] (float k, float beta) {
        const float k2 = k * k;
        const float a0 = k2 + beta * k + 1.0f;
        return AllPass { 2.0f * (1.0f - k2), k2 - beta * k + 1.0f, a0, 1.0f / a0 };
    };
    auto section2 = [&] (float k, float beta, bool lowPassFirst) {
        const AllPass a = coefficients (k, beta);
        const float kSq = k * k / a.a0;
        return Section2 { Lanes { a.a1, a.a1, a.a1, a.a1 }, Lanes { a.a2, a.a2, a.a2, a.a2 },
                          Lanes { a.invA0, a.invA0, a.invA0, a.invA0 },
                          lowPassFirst ? Lanes { 2.0f, 2.0f, -2.0f, -2.0f } : Lanes { -2.0f, -2.0f, 2.0f, 2.0f },
                          lowPassFirst ? Lanes { a.invA0, a.invA0, kSq, kSq } : Lanes { kSq, kSq, a.invA0, a.invA0 } };
    };
    const LoopFilterCoeffs fc { section1 (kHigh, true), section1 (kLow, false),
                                section2 (kHigh, kBetaA, true), section2 (kHigh, kBetaB, true),
                                section2 (kLow, kBetaA, false), section2 (kLow, kBetaB, false),
                                coefficients (kLow, kBetaA),
                                finiteClamp (highGain, 0.0f, 1.0f, kPrepared.highGain),
                                finiteClamp (midGain, 0.0f, 1.0f, kPrepared.midGain),
                                finiteClamp (lowGain, 0.0f, 1.0f, kPrepared.lowGain) };

    // 7. Rotation angles.
    const float theta = finiteOr (rotation, kPrepared.rotation);
    const float sinR = std::sin (theta), cosR = std::cos (theta);
    const float sinD = std::sin (cDiffusion), cosD = std::cos (cDiffusion);
    const float oneMinusDamp = 1.0f - cDamping;

    float eta[kNumLengths];
    int offset[kNumLengths];

    // The loop keeps the network's state in locals: the delay-line stores could alias members,
    // which made the compiler reload them after every store.
    int at = iota;
    int flagPrev = firstFlag[1];
    float sm[kNumLengths];
    std::copy (std::begin (smoothedLength), std::end (smoothedLength), sm);
    LoopFilterState loopState = filters;
    float dL = dampL, dR = dampR, prevL = outPrevL, prevR = outPrevR;
    Lanes lfoS { lfo[0].s, lfo[1].s, lfo[2].s, lfo[3].s };
    Lanes lfoC { lfo[0].c, lfo[1].c, lfo[2].c, lfo[3].c };
    const Lanes sinW4 { sinW[0], sinW[1], sinW[2], sinW[3] };
    const Lanes cosW4 { cosW[0], cosW[1], cosW[2], cosW[3] };

    // Once every smoothed length sits at its fixed point the read offsets and fractions stay
    // the same for the whole call; compute them once instead of per sample.
    bool stationary = flagPrev != 0;
    for (int j = 0; j < kNumLengths && stationary; ++j)
        stationary = smoothLength (j, sm[j], 0.0f, target[j]) == sm[j];
    for (int j = 0; j < kNumLengths; ++j)
        readPosition (sm[j], offset[j], eta[j]);
    prefetchSpan (offset, at, true);

    int cellOffset[kNumCells];
    alignas (32) float slotEta[kNumSlots] {};
    Float8 eta8[kSlotVectors], prevRead[kSlotVectors], yOut[kSlotVectors];
    auto placeCells = [&]
    {
        for (int c = 0; c < kNumCells; ++c)
        {
            cellOffset[c] = offset[kCellLength[c]];
            slotEta[kSlotOf[(size_t) c]] = eta[kCellLength[c]];
        }
        std::memcpy (eta8, slotEta, sizeof (eta8));
    };
    placeCells();
    std::memcpy (prevRead, cellReadPrev, sizeof (prevRead));
    std::memcpy (yOut, cellOut, sizeof (yOut));

    const Float8 sn { sinR, sinR, sinR, sinR, sinD, sinD, 0.0f, 0.0f };
    const Float8 cs { cosR, cosR, cosR, cosR, cosD, cosD, 0.0f, 0.0f };
    const Int8 uFromFirst { 0, 9, 2, 11, 4, 13, 6, 15 };  // even lanes from the first operand, odd from the second
    const Int8 swapPairs { 1, 0, 3, 2, 5, 4, 7, 6 };
    // While the offsets hold still, each cell's reads for the next kReadSpan samples are one
    // run of consecutive values; every cell is longer than the span, so none of them is written
    // inside the span. Taking the run at once saves the per-sample address work of 32 reads.
    constexpr int kReadSpan = 8;
    bool spanReads = stationary;
    for (int c = 0; c < kNumCells; ++c)
        spanReads = spanReads && cellOffset[c] >= kReadSpan;
    alignas (32) float read[kReadSpan][kNumSlots] {};  // padding slots stay zero

    for (int i = 0; i < count; ++i)
    {
        if ((i & (kPrefetchSpan - 1)) == 0)
            prefetchSpan (offset, at + kPrefetchSpan, false);
        const float first = (float) (1 - flagPrev);
        const float impulse = (flagPrev == 0 && ! phasesSeeded) ? 1.0f : 0.0f;

        // LFOs, one per lane.
        const Lanes nextS = sinW4 * lfoC + cosW4 * lfoS;
        lfoC = cosW4 * lfoC - sinW4 * lfoS + impulse;
        lfoS = nextS;
        const float sin1 = lfoS[0], cos1 = lfoC[0];
        const float mixCos = 0.4f * lfoC[0] + 0.3f * lfoC[1] + 0.2f * lfoC[2] + 0.1f * lfoC[3];
        const float mixSin = 0.4f * lfoS[0] + 0.3f * lfoS[1] + 0.2f * lfoS[2] + 0.1f * lfoS[3];

        // Smoothed lengths: chain cells glide slowly, transfer cells quickly.
        if (! stationary)
        {
            for (int j = 0; j < kNumLengths; ++j)
            {
                sm[j] = smoothLength (j, sm[j], first, target[j]);
                readPosition (sm[j], offset[j], eta[j]);
            }
            placeCells();
        }

        // Every cell is at least 11 samples long, so its read never sees this sample's write
        // and all reads can be taken before the writes.
        const int row = spanReads ? (i & (kReadSpan - 1)) : 0;
        if (! spanReads)
        {
            for (int c = 0; c < kNumCells; ++c)
                read[0][kSlotOf[(size_t) c]] = longBuffer (c)[(at - cellOffset[c]) & kLongMask];
        }
        else if (row == 0)
        {
            const int m = std::min (kReadSpan, count - i);
            for (int c = 0; c < kNumCells; ++c)
            {
                const float* buf = longBuffer (c);
                const int from = (at - cellOffset[c]) & kLongMask;
                const int slot = kSlotOf[(size_t) c];
                if (from + kReadSpan <= kLongSize)
                    for (int k = 0; k < kReadSpan; ++k)
                        read[k][slot] = buf[from + k];
                else
                    for (int k = 0; k < m; ++k)
                        read[k][slot] = buf[(from + k) & kLongMask];
            }
        }
        Float8 yNew[kSlotVectors];
        for (int k = 0; k < kSlotVectors; ++k)
        {
            Float8 r;
            std::memcpy (&r, read[row] + 8 * k, sizeof (r));
            yNew[k] = prevRead[k] + eta8[k] * (r - yOut[k]);
            prevRead[k] = r;
        }
        const float y54 = yNew[kTransferSlot / 8][0];
        const float y204 = yNew[kTransferSlot / 8][1];

        const ModRead readShort1 = ModRead::make (depthTap * (1.0f + cos1));
        const ModRead readShort2 = ModRead::make (depthFull * (1.0f - mixCos));
        const ModRead readLong1 = ModRead::make (depthTap * (1.0f + sin1));
        const ModRead readLong2 = ModRead::make (depthFull * (1.0f - mixSin));

        // Loop filter, gain and input, damping. The damping reads only earlier samples, so the
        // output chain's input is ready before any chain runs.
        const Lanes filtered = loopFilter (loopState, fc, Lanes { yNew[kTransferSlot / 8][2], yNew[kTransferSlot / 8][3], 0.0f, 0.0f });
        shortBuffer (2)[at & kShortMask] = g * filtered[0] + inL[i];
        dL = oneMinusDamp * readLong1.read (shortBuffer (2), kShortMask, 512, at) + cDamping * dL;
        shortBuffer (3)[at & kShortMask] = g * filtered[1] + inR[i];
        dR = oneMinusDamp * readShort1.read (shortBuffer (3), kShortMask, 512, at) + cDamping * dR;

        // The three chains, one stage of each per step. Per stage with A, B its cells' outputs:
        //   p = sn B - cs u,  q = cs v - sn A,  cell A <- (p + q) h,  cell B <- (q - p) h,
        //   u <- cs B + sn u,  v <- cs A + sn v.
        Float8 z { prevR, prevL, y204, y54, dR, dL, 0.0f, 0.0f };
        Float8 outputChain = z;
#pragma GCC unroll 5
        for (int s = 0; s < 5; ++s)
        {
            const Float8 y = yOut[s];
            const Float8 sy = sn * y, cz = cs * z;
            const Float8 x = __builtin_shuffle (sy - cz, cz - sy, uFromFirst);  // p in u lanes, q in v lanes
            const Float8 xs = __builtin_shuffle (x, swapPairs);
            const Float8 w = __builtin_shuffle (x + xs, x - xs, uFromFirst) * kH;
            const int lanes = s < 4 ? 6 : 4;
            for (int l = 0; l < lanes; ++l)
                longBuffer (kSlotCell[8 * s + (l ^ 1)])[at & kLongMask] = w[l];
            z = cs * y + sn * z;
            if (s == 3)
                outputChain = z;
        }

        // Front chain's end: short modulated delays into the first transfer cells.
        shortBuffer (0)[at & kShortMask] = z[1];
        longBuffer (kFirstTransferCell)[at & kLongMask] = readShort1.read (shortBuffer (0), kShortMask, 512, at);
        shortBuffer (1)[at & kShortMask] = z[0];
        longBuffer (kFirstTransferCell + 1)[at & kLongMask] = readShort2.read (shortBuffer (1), kShortMask, 512, at);

        // Middle chain's end: long modulated delays into the other two.
        longBuffer (kLongModBuffer1)[at & kLongMask] = z[3];
        longBuffer (kFirstTransferCell + 2)[at & kLongMask] = readLong1.read (longBuffer (kLongModBuffer1), kLongMask, 8192, at);
        longBuffer (kLongModBuffer2)[at & kLongMask] = z[2];
        longBuffer (kFirstTransferCell + 3)[at & kLongMask] = readLong2.read (longBuffer (kLongModBuffer2), kLongMask, 8192, at);

        // The output chain's final pair is the output and closes the loop.
        prevL = outputChain[5];
        prevR = outputChain[4];
        outL[i] = prevL;
        outR[i] = prevR;

        for (int k = 0; k < kSlotVectors; ++k)
            yOut[k] = yNew[k];
        // Both buffer lengths divide 16384, so wrapping the shared counter keeps every read exact.
        at = (at + 1) & kLongMask;
        flagPrev = 1;
    }

    if (count > 0)
    {
        firstFlag[0] = firstFlag[1] = 1;
        iota = at;
        std::copy (sm, sm + kNumLengths, smoothedLength);
        filters = loopState;
        dampL = dL;
        dampR = dR;
        outPrevL = prevL;
        outPrevR = prevR;
        for (int k = 0; k < 4; ++k)
        {
            lfo[k].s = lfoS[k];
            lfo[k].c = lfoC[k];
        }
        std::memcpy (cellReadPrev, prevRead, sizeof (cellReadPrev));
        std::memcpy (cellOut, yOut, sizeof (cellOut));
    }
}
