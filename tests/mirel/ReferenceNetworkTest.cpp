/*
 * Runs _ReverbCore and the plain reference network side by side on the same noise burst and
 * compares their outputs sample by sample. Each setting builds both networks anew, gives them
 * identical controls before every block and renders both in equal blocks. The largest difference
 * is then judged relative to the reference's own peak, after checks that the run was neither
 * silent nor over too early.
 */
#include "ReferenceNetwork.h"
#include "mirel/ReverbCore.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
struct Setting
{
    const char* name;
    float size, diffusion, modDepth;
    float sizeLater = 0.0f;     // when set, the size moves here after a third of the run
    bool engineVoicing = true;  // rotation 0 and the loop filter the voice mapping writes
    bool seededPhases = false;
};

// Works on both types because their control fields share names. Without engineVoicing, the scale,
// rotation and filter fields keep each type's defaults, so those defaults have to agree too.
template <typename Network>
void applyControls (Network& n, const Setting& s, float size)
{
    n.size = size;
    n.diffusion = s.diffusion;
    n.modDepth = s.modDepth;
    n.decay = 3.0f;
    n.damping = 0.35f;
    n.modRate = 2.5f;
    if (s.engineVoicing)
    {
        n.modScale = 80.0f;
        n.rotation = 0.0f;
        n.tapDepth = 0.5f;
        n.lowGain = 1.0f;
        n.midGain = 0.9f;
        n.highGain = 0.535f;
        n.lowCrossover = 502.0f;
        n.highCrossover = 4000.0f;
    }
}
} // namespace

// The shipped network (vector lanes, span reads, shortcuts while the lengths stand still)
// against the plain one, on a noise burst and its tail, block by block.
TEST (MirelReference, ShippedNetworkMatchesThePlainNetworkToFloatRounding)
{
    // Twelve settings combine three sizes with diffusion and modulation at both ends of their
    // range. Two more glide the size up and down, and the last runs on the defaults with seeded
    // oscillators.
    const Setting settings[] = {
        { "size 0.5, diffusion 0, no modulation", 0.5f, 0.0f, 0.0f },
        { "size 0.5, diffusion 1, no modulation", 0.5f, 1.0f, 0.0f },
        { "size 0.5, diffusion 0, modulation 1", 0.5f, 0.0f, 1.0f },
        { "size 0.5, diffusion 1, modulation 1", 0.5f, 1.0f, 1.0f },
        { "size 1, diffusion 0, no modulation", 1.0f, 0.0f, 0.0f },
        { "size 1, diffusion 1, no modulation", 1.0f, 1.0f, 0.0f },
        { "size 1, diffusion 0, modulation 1", 1.0f, 0.0f, 1.0f },
        { "size 1, diffusion 1, modulation 1", 1.0f, 1.0f, 1.0f },
        { "size 5, diffusion 0, no modulation", 5.0f, 0.0f, 0.0f },
        { "size 5, diffusion 1, no modulation", 5.0f, 1.0f, 0.0f },
        { "size 5, diffusion 0, modulation 1", 5.0f, 0.0f, 1.0f },
        { "size 5, diffusion 1, modulation 1", 5.0f, 1.0f, 1.0f },
        { "size 1 gliding to 5, modulation 1", 1.0f, 0.7f, 1.0f, 5.0f },
        { "size 5 gliding to 0.5, no modulation", 5.0f, 0.7f, 0.0f, 0.5f },
        { "preparation voicing (rotated chains), seeded LFOs", 2.0f, 0.707f, 0.6f, 0.0f, false, true },
    };
    // 563 * 256 is 144128 samples; the burst fills the first 0.1 s and the rest is tail.
    constexpr int rate = 48000, block = 256, total = 563 * block, burst = 4800;  // 3 s: several trips round the longest loop

    for (const auto& s : settings)
    {
        SCOPED_TRACE (s.name);
        auto shipped = std::make_unique<_ReverbCore>();
        shipped->init (rate);
        mireltest::ReferenceNetwork plain (rate);
        if (s.seededPhases)
        {
            const float phases[4] = { 0.56655f, 4.71397f, 3.09065f, 1.60739f };
            shipped->seedLfos (phases);
            plain.seedLfos (phases);
        }

        unsigned seed = 11;
        // A linear congruential generator whose unsigned wrap-around is well defined. The upper 24
        // bits give values from -0.5 up to just under 0.5, and the fixed seed gives every setting
        // the same noise.
        auto next = [&seed] { seed = seed * 1664525u + 1013904223u; return (float) ((double) (seed >> 8) / 16777216.0 - 0.5); };
        std::vector<float> inL (total, 0.0f), inR (total, 0.0f);
        for (int i = 0; i < burst; ++i) { inL[(size_t) i] = next(); inR[(size_t) i] = next(); }

        std::vector<float> aL (total), aR (total), bL (total), bR (total);
        for (int pos = 0; pos < total; pos += block)
        {
            // A third of the run is sample 48042, so the size changes at the next block start,
            // 48128.
            const float size = s.sizeLater > 0.0f && pos >= total / 3 ? s.sizeLater : s.size;
            // Both networks must get their controls at the same block starts, since the reference
            // takes them in once per call.
            applyControls (*shipped, s, size);
            applyControls (plain, s, size);
            float* ins[2] = { inL.data() + pos, inR.data() + pos };
            float* outs[2] = { aL.data() + pos, aR.data() + pos };
            shipped->compute (block, ins, outs);
            plain.compute (block, inL.data() + pos, inR.data() + pos, bL.data() + pos, bR.data() + pos);
        }

        double peak = 0.0, worst = 0.0, tailPeak = 0.0;
        for (size_t i = 0; i < (size_t) total; ++i)
        {
            peak = std::max ({ peak, (double) std::abs (bL[i]), (double) std::abs (bR[i]) });
            if (i >= (size_t) total - 4800)
                tailPeak = std::max ({ tailPeak, (double) std::abs (bL[i]), (double) std::abs (bR[i]) });
            worst = std::max ({ worst, (double) std::abs (aL[i] - bL[i]), (double) std::abs (aR[i] - bR[i]) });
        }
        std::printf ("%-52s peak %.3f, largest difference %.2e\n", s.name, peak, worst);
        // These two checks give the last one meaning: two silent or quickly dying outputs would
        // agree without proving anything.
        ASSERT_GT (peak, 0.05);
        ASSERT_GT (tailPeak, 1e-4 * peak) << "the run reaches into the tail";
        // The bound scales with the level: a peak of 0.2 allows a difference of 1e-5.
        EXPECT_LT (worst, 5e-5 * peak);
    }
}
