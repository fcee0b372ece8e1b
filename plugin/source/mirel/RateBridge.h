/*
 * Feeds each host block through two ring buffers with a network-rate callback between them. Input
 * samples go into the first ring, a kernel reads them at fractional positions, the callback
 * processes the batch, and its output goes into the second ring, which another kernel reads back
 * once per host sample. Positions and phases are integers that carry over between calls, so block
 * boundaries leave no seam and rounding cannot build up. The buffers start out null, so they must
 * be set up before process runs.
 */
#pragma once

#include <cstdint>
#include <memory>

// Rational resampler that runs the MIREL network at exactly 48 kHz behind host rates above
// it: host -> 48 kHz, the network, 48 kHz -> host, both with a 22 kHz Kaiser-windowed sinc.
class RateBridge
{
public:
    static constexpr int kNetworkRate = 48000;
    static constexpr int kMaxPhases = 512;

    struct Ring
    {
        std::unique_ptr<float[]> left, right;  // 2 x size each, the second half mirrors the first
        int32_t size = 0;
        int32_t mask = 0;

        void allocate (int32_t minimumSize);
        void clear() noexcept;
        void free() noexcept;
        // Storing each sample twice lets a reader take up to size consecutive values without
        // wrapping. With size 8 and mask 7, index 10 lands in slots 2 and 10. This relies on size
        // being a power of two and mask being size - 1.
        void write (int64_t index, float l, float r) noexcept
        {
            const auto i = (int32_t) (index & mask);
            left[(size_t) i] = l;  left[(size_t) (i + size)] = l;
            right[(size_t) i] = r; right[(size_t) (i + size)] = r;
        }
    };

    struct Kernel
    {
        std::unique_ptr<float[]> table;  // (phases + 1) rows of taps coefficients
        int32_t half = 0;
        int32_t pad = 0;
        int32_t taps = 0;
        int32_t phases = 1;
        bool exact = true;

        void build (double rate, int64_t requestedPhases);
        void apply (const Ring& ring, int64_t position, int64_t phaseNumerator, int64_t phaseDenominator,
                    float& left, float& right) const noexcept;
        void reset() noexcept;
    };

    RateBridge() = default;
    ~RateBridge() = default;
    RateBridge (const RateBridge&) = delete;
    RateBridge& operator= (const RateBridge&) = delete;

    void prepare (double hostRate, int maxBlock);
    void clear() noexcept;

    // Converts count host samples; kernel (inL, inR, outL, outR, n) fills n network-rate
    // outputs from n network-rate inputs. count must not exceed maxBlock.
    template <typename Callable>
    void process (const float* inL, const float* inR, float* outL, float* outR, int count, Callable&& kernel) noexcept
    {
        // The whole block is stored before any output is written, so outL and outR may be the same
        // buffers as inL and inR.
        for (int j = 0; j < count; ++j)
            inRing.write (inWritePos + j, inL[j], inR[j]);
        inWritePos += count;

        int produced = 0;
        // A read needs input up to half samples past its position, so the loop stops when that
        // sample has not arrived. The maxCore bound protects the net arrays; input left over waits
        // for the next call.
        while (inReadPos + inKernel.half < inWritePos && produced < maxCore)
        {
            inKernel.apply (inRing, inReadPos, inPhase, coreStep, netInL[(size_t) produced], netInR[(size_t) produced]);
            inPhase += hostStep;
            // The whole part moves the position and the remainder stays as the phase. With steps
            // 147 and 80, phase 0 becomes 147: advance 1, keep 67; then 214: advance 2, keep 54.
            inReadPos += inPhase / coreStep;
            inPhase %= coreStep;
            ++produced;
        }

        // A short block may complete no network sample, and then the callback is skipped.
        if (produced > 0)
        {
            kernel (netInL.get(), netInR.get(), netOutL.get(), netOutR.get(), produced);
            for (int k = 0; k < produced; ++k)
                outRing.write (outWritePos + k, netOutL[(size_t) k], netOutR[(size_t) k]);
            outWritePos += produced;
        }

        for (int i = 0; i < count; ++i)
        {
            // Nothing here checks outWritePos, so outReadPos has to trail it by at least the
            // kernel's reach.
            outKernel.apply (outRing, outReadPos, outPhase, hostStep, outL[i], outR[i]);
            outPhase += coreStep;
            outReadPos += floorDiv (outPhase, hostStep);
            outPhase = floorMod (outPhase, hostStep);
        }
    }

    bool active = false;
    // Host samples per network sample are hostStep / coreStep: in lowest terms 2 / 1 at 96 kHz and
    // 147 / 80 at 88.2 kHz.
    int64_t hostStep = 1;  // M
    int64_t coreStep = 1;  // L
    int32_t maxBlock = 1;
    int32_t maxCore = 1;
    int32_t latency = 0;
    Kernel inKernel;
    Kernel outKernel;
    Ring inRing;
    Ring outRing;
    std::unique_ptr<float[]> netInL, netInR, netOutL, netOutR;
    int64_t inWritePos = 0;
    int64_t inReadPos = 0;
    int64_t inPhase = 0;
    int64_t outWritePos = 0;
    int64_t outReadPos = 0;
    int64_t outPhase = 0;

    static int64_t steinGcd (int64_t a, int64_t b) noexcept;

private:
    // Rounds towards minus infinity where plain division truncates: -1 by 147 gives -1, and
    // floorMod then gives 146, so a phase stays within 0 to b - 1 for positive b.
    static int64_t floorDiv (int64_t a, int64_t b) noexcept { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
    static int64_t floorMod (int64_t a, int64_t b) noexcept { return a - b * floorDiv (a, b); }
    void freeAll() noexcept;
};
