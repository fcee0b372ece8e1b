#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ovdsp
{
// Base of the generated networks: only the destructors are virtual.
class dsp
{
public:
    virtual ~dsp() = default;
};
} // namespace ovdsp

namespace nimbrel::dsp::detail
{
constexpr std::array<int32_t, 2048> makePrimeTable()
{
    std::array<int32_t, 2048> primes {};
    int count = 0;
    for (int32_t candidate = 2; count < 2048; ++candidate)
    {
        bool isPrime = true;
        for (int i = 0; i < count && primes[(std::size_t) i] * primes[(std::size_t) i] <= candidate; ++i)
            if (candidate % primes[(std::size_t) i] == 0) { isPrime = false; break; }
        if (isPrime)
            primes[(std::size_t) count++] = candidate;
    }
    return primes;
}

struct ReverbCoreControls
{
    float diffusion = 0.707f, damping = 0.5f, modDepth = 0.1f, modScale = 75.0f, rotation = 0.70710677f;
    float modRate = 0.1f, size = 3.5f, decay = 4.2f, highGain = 1.0f, highCrossover = 5000.0f;
    float lowCrossover = 600.0f, midGain = 1.0f, lowGain = 1.0f, tapDepth = 0.3f;
};
} // namespace nimbrel::dsp::detail

// The first 2048 primes (2 .. 17863), built at compile time and never written afterwards,
// so every instance on every thread reads the same constant.
inline constexpr std::array<int32_t, 2048> i_ReverbCoreSIG0Wave0 = nimbrel::dsp::detail::makePrimeTable();

// The generated MIREL feedback delay network, single precision, at most 48 kHz.
class _ReverbCore final : public ovdsp::dsp
{
public:
    static constexpr int kLongSize = 16384;
    static constexpr int kLongMask = kLongSize - 1;
    static constexpr int kShortSize = 1024;
    static constexpr int kShortMask = kShortSize - 1;
    static constexpr int kNumLengths = 27;  // distinct target lengths per call
    static constexpr int kNumCells = 32;    // 28 chain cells + 4 transfer cells
    static constexpr int kNumSlots = 48;    // the cells' interpolator states, laid out in chain-stage order
    static constexpr int kNumLongBuffers = 34;
    static constexpr int kNumShortBuffers = 4;

    // The constant table the lengths are read from (never rewritten while instances run).
    static constexpr const int32_t* itbl0_ReverbCoreSIG0 = i_ReverbCoreSIG0Wave0.data();

    // Size factor of each distinct length: front chain (a, b per stage), middle chain,
    // the output chain's own three cells, then the four transfer cells.
    static constexpr std::array<float, kNumLengths> kLengthFactor {
        10, 110, 40, 140, 70, 170, 100, 200, 130, 230,
        125, 25, 155, 55, 185, 85, 215, 115, 245, 145,
        240, 190, 175,
        54, 204, 134, 34 };

    // The controls' values after preparation; compute falls back to them for a control that
    // holds NaN or an infinity.
    using Controls = nimbrel::dsp::detail::ReverbCoreControls;
    static constexpr Controls kPrepared {};

    // Control inputs, read once per compute call.
    float diffusion = kPrepared.diffusion;
    float damping = kPrepared.damping;
    float modDepth = kPrepared.modDepth;
    float modScale = kPrepared.modScale;
    float rotation = kPrepared.rotation;
    float modRate = kPrepared.modRate;
    float size = kPrepared.size;
    float decay = kPrepared.decay;
    float highGain = kPrepared.highGain;
    float highCrossover = kPrepared.highCrossover;
    float lowCrossover = kPrepared.lowCrossover;
    float midGain = kPrepared.midGain;
    float lowGain = kPrepared.lowGain;
    float tapDepth = kPrepared.tapDepth;

    // Initialised for a network rate (init): constants, control values and cleared state.
    explicit _ReverbCore (int networkRate = 48000);

    // Instances are 2.2 MB: they come zeroed and resident from the system, on a 2 MB boundary
    // with huge pages advised (see mapZeroedPages).
    static void* operator new (std::size_t bytes);
    static void operator delete (void* p, std::size_t bytes) noexcept;

    // Rate constants, preparation control values and cleared state.
    void init (int hostRate) noexcept;
    void instanceConstants (int hostRate) noexcept;
    void instanceResetUserInterface() noexcept;
    void instanceClear() noexcept;

    // Starts the four LFOs at the given phases (radians) and marks them seeded.
    void seedLfos (const float phases[4]) noexcept;

    void compute (int count, float* inputs[2], float* outputs[2]) noexcept;

    int getNetworkRate() const noexcept { return networkRate; }
    float lfoSin (int k) const noexcept { return lfo[k].s; }
    float lfoCos (int k) const noexcept { return lfo[k].c; }
    bool arePhasesSeeded() const noexcept { return phasesSeeded; }

    // Per-call quantities that tests and tools inspect without running audio.
    static int targetLength (float factor, float size) noexcept;
    static float loopGain (float size, float decay) noexcept;

private:
    // The loop filter's two band splits run their paths side by side: lanes 0/1 are one path's
    // left and right, lanes 2/3 the other path's, each lane rounding exactly as a scalar filter would.
    typedef float Lanes __attribute__ ((vector_size (16)));
    struct Lfo { float s = 0.0f, c = 0.0f; };
    struct OnePoleState { Lanes x1 {}, y1 {}; };
    struct BiquadState { Lanes w1 {}, w2 {}; };
    struct LoopFilterState
    {
        OnePoleState high1, low1;
        BiquadState highA, highB, lowA, lowB, allPass;
    };
    // First order: y = (c (x + sign x1) - (1 - k) y1) / (1 + k): c = 1 and sign = 1 give the
    // low-pass, c = k and sign = -1 the high-pass.
    struct Section1 { Lanes c, sign, oneMinusK, invOnePlusK; };
    // Second order: w = x - (a1 w1 + a2 w2) / a0, y = (w + t w1 + w2) scale: t = 2 and
    // scale = 1 / a0 give the low-pass, t = -2 and scale = k^2 / a0 the high-pass.
    struct Section2 { Lanes a1, a2, invA0, t, scale; };
    struct AllPass { float a1, a2, a0, invA0; };
    struct LoopFilterCoeffs
    {
        Section1 high, low;     // high: low-pass | high-pass; low: high-pass | low-pass
        Section2 highA, highB, lowA, lowB;
        AllPass allPass;
        float gHigh, gMid, gLow;
    };

    // Samples whose delay-line lines are prefetched together, one span ahead of the reads.
    static constexpr int kPrefetchSpan = 16;
    void prefetchSpan (const int* offset, int start, bool firstSpan) noexcept;
    static float smoothLength (int index, float previous, float first, float target) noexcept;
    static void readPosition (float d, int& offset, float& eta) noexcept;
#if defined (__GNUC__)
    __attribute__ ((always_inline))
#endif
    static Lanes loopFilter (LoopFilterState& st, const LoopFilterCoeffs& c, Lanes x) noexcept;
    // instanceClear, leaving the delay memory alone unless delayMemory.
    void clearState (bool delayMemory) noexcept;

    int networkRate = 48000;
    float fs = 48000.0f;
    float twoPiOverFs = 0.0f;
    float piOverFs = 0.0f;

    int firstFlag[2] {};
    Lfo lfo[4];
    bool phasesSeeded = false;
    int iota = 0;

    float smoothedLength[kNumLengths] {};
    // Per slot (see kSlotCell in the source): the previous read and interpolated output.
    alignas (32) float cellReadPrev[kNumSlots] {};
    alignas (32) float cellOut[kNumSlots] {};

    LoopFilterState filters;
    float dampL = 0.0f, dampR = 0.0f;
    float outPrevL = 0.0f, outPrevR = 0.0f;

    // Buffers are spaced by a stride that is not a multiple of 4 KiB: with plain 64 KiB spacing
    // the 34 writes of every sample fall into one L1 set and the network ran 40 % slower.
    static constexpr int kLongStride = kLongSize + 80;
    static constexpr int kShortStride = kShortSize + 48;
    float* longBuffer (int index) noexcept { return longStore + index * kLongStride; }
    float* shortBuffer (int index) noexcept { return shortStore + index * kShortStride; }

    alignas (64) float longStore[kNumLongBuffers * kLongStride];
    alignas (64) float shortStore[kNumShortBuffers * kShortStride];
};
