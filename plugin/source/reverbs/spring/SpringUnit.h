#pragma once

// reverbs/spring/: the SPRING unit, its lines and their dispersion design.

#include "reverbs/LoopModLfo.h"
#include "reverbs/spring/SpringDispersion.h"
#include "reverbs/spring/SpringLine.h"

#include <cstdint>
#include <vector>

namespace nimbrel::coil
{
// The unit's input stage: x = 1.6 tanh (x / 1.6) in place on n samples, eight at a time, with the
// figures of the C library's tanhf (glibc 2.36's, operation for operation) for every float.
void saturateInput (float* x, int n) noexcept;

// The unit's output stage: out[i] = (float) (2 tanh (y[i] / 2)) on n samples, two at a time, the
// figures of (float) (2.0 * std::tanh (0.5 * y)) from the C library for every double.
void shapeOutput (const double* y, float* out, int n) noexcept;

struct UnitParams
{
    float decay = 2.0f, chirp = 0.33f, diffusion = 0.5f, tone = 0.0f, echoes = 1.0f, attack = 1.0f, wash = 1.0f;
    float modDepth = 0.0f, modRate = 0.0f, modAmount = 0.0f;
};

// SPRING: two spring lines (left, right) at an internal rate of about 24 kHz behind a
// Chebyshev decimator and interpolator, with a dispersed attack chirp and a fixed output colour.
class Unit
{
public:
    static const torsion::Voicing kLineVoicings[2];

    struct Biquad
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0, z1 = 0.0, z2 = 0.0;
        double process (double x) noexcept
        {
            const double y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            return y;
        }
    };

    // Redesign work while the unit plays runs in steps, one per this much audio, so that a drag
    // costs each block the same small share of its time (bench_drag measures it).
    static constexpr double kStepSeconds = 0.5e-3;

    void prepare (double sampleRate, int maxBlock);
    void resetAll() noexcept;
    // Processes n host samples of left/right in place.
    void process (float* left, float* right, int n, const UnitParams& params) noexcept;

    nimbrel::dsp::LoopModLfo& oscillators() noexcept { return lfo; }
    int decimationFactor() const noexcept { return factor; }
    double internalRate() const noexcept { return lineRate; }
    const CoilLine& line (int k) const noexcept { return k == 0 ? left : right; }
    const torsion::AllpassBank& attackBank (int k) const noexcept { return attackBanks[k]; }

private:
    double hostRate = 48000.0, lineRate = 24000.0;
    int32_t factor = 2, bufferLength = 1024, phase = 0;
    CoilLine left, right;
    Biquad inputLp[4];
    torsion::Cheby1<5> downL, downR;
    torsion::Cheby1<4> upL, upR;
    Biquad highPassL, highPassR, presenceL, presenceR, lowPassL, lowPassR, toneShelfL, toneShelfR;
    std::vector<float> decimatedL, decimatedR, outputL, outputR;
    // Per decimated sample of a sub-block: the attack chirp's share of each output, and the
    // four line modulations.
    std::vector<float> chirpL, chirpR, modulation;
    std::vector<float> delayedL, delayedR;   // the pre-delay's outputs, for the second attack bank
    torsion::DispersionTarget attackTarget;
    double attackHz = 6469.5, attackOmega = 0.0;
    torsion::AllpassBank attackBanks[2];
    std::vector<float> attackA1, attackA2;   // both banks' designs, 128 sections each
    std::vector<float> preDelayL, preDelayR;
    int32_t preDelayLength = 1, preDelayIndex = 0;
    float attack = 1.0f;
    double chirpCache = -1.0, toneCache = 1e9;
    nimbrel::dsp::LoopModLfo lfo;
    double modPhases[4][8] {};
    double modDepthSamples = 0.0;

    // After a preparation or reset the unit is silent: it takes its controls at once. While it
    // plays, redesigns run a step at a time and what they hand over is ramped to over a block.
    bool fresh = true;
    double stepCredit = 0.0;
    int attackStep = -1;            // the attack banks' redesign: the bank to design next, -1 idle
    double attackChirp = 0.0;
    bool attackRamp = false;
    int attackCounts[2] {};
    bool lastWasLeft = false;
    struct ShelfCoefficients
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    };
    ShelfCoefficients shelfFrom, shelfTo;
    bool shelfRamp = false;

    void designAttack (int bank, double chirp) noexcept;
    bool workStep() noexcept;
};
} // namespace nimbrel::coil
