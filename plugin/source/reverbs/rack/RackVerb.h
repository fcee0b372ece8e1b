#pragma once

// reverbs/rack/: the BLOOM rack emulation: stored programs, the fixed-point interpreter, the unit
// and its decay table.

#include "reverbs/LoopModLfo.h"
#include "reverbs/rack/RackNetwork.h"
#include "reverbs/TypeVoicing.h"

#include <cstdint>

class DryChorus;

namespace nimbrel::rack
{
// The rack's parameter record, filled by the knob mapping once per block.
struct RackParams
{
    float decay = 2.4f;          // seconds
    float size = 1.0f;           // network scale
    float tone = 1.0f;           // 0 darkest .. 1 brightest
    float engineRate = 24000.0f; // emulated processor rate, Hz
    float predelay = 0.0f;       // ms
    float width = 1.0f;          // 0 mono .. 2
    bool calibrate = true;
    float modDepth = 0.0f;       // 0 .. 1
    float modRate = 0.0f;        // Hz
    float modAmount = 0.0f;      // excursion at full depth, host-rate samples
};

// Measured level deviation of the program and the gain that undoes it (within +-18 dB).
namespace cal
{
double deviationDb (int row, double decay, double size, double engineRate, double tone) noexcept;
double gainForDeviation (double deltaDb) noexcept;
} // namespace cal

// The BLOOM reverb: the stereo input summed to mono, band-limited and resampled to the emulated
// 24 kHz engine rate, pre-delayed, darkened, converted to integers, run through the stored
// program, converted back, resampled to the host rate, level-corrected and widened; then the
// slot's chorus. Double precision around the integer interpreter.
class RackVerb : public Network
{
public:
    struct Section
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0, s1 = 0.0, s2 = 0.0;
        double run (double x) noexcept
        {
            const double y = b0 * x + s1;
            s1 = b1 * x - a1 * y + s2;
            s2 = b2 * x - a2 * y;
            return y;
        }
    };

    static constexpr int kPredelayWords = 32768;

    // Sizes for the host rate and readies the Bloom program, so that a slot start only clears.
    void prepare (double hostRate) noexcept;
    // Run state to silence (warm-up); memory, program, coefficients and settings stay.
    void clear() noexcept;
    // What a slot does when it starts BLOOM.
    void start() noexcept;
    // Word width 16 + bits; clears the unit.
    void setResolution (int bits) noexcept;
    // Tank coefficients for the current rt60 and scale, at once (0) or over rampTicks ticks.
    void applyDecay (int rampTicks) noexcept;
    void setEngineRate (double rate) noexcept;
    // One block in place; the chorus is the slot's.
    void process (double* left, double* right, int n, const RackParams& p, DryChorus& chorus) noexcept;

    nimbrel::dsp::LoopModLfo& oscillators() noexcept { return lfo; }
    double levelGain() const noexcept { return level; }
    double engineRateNow() const noexcept { return engineRate; }

    const Family* family = nullptr;
    int32_t familyId = -1;
    double rt60 = 2.4;
    double loopGain = 0.0;
    double inScale = 4095.0, outScale = 4095.0;
    int32_t levelMode = 3;

private:
    void designChains (double cutoff) noexcept;
    void blockControl (int n, const RackParams& p) noexcept;

    double predelayRing[kPredelayWords] {};
    int32_t predelayWrite = 0, predelayLength = 0, predelayCount = kPredelayWords;
    double toneCoef = 0.0, toneState = 0.0;
    double hostRate = 48000.0, engineRate = 24000.0, designRate = 0.0;
    double phase = 0.0, ratio = 0.5;
    double glideLog = 0.0, glideStep = 0.0, glideTarget = 24000.0, glideCutoff = -1.0;
    int32_t glideTicks = 0;
    Section chains[3][4];   // input anti-alias, left and right anti-image
    double inPrev = 0.0, inCur = 0.0, outPrev[2] {}, outCur[2] {};
    nimbrel::dsp::LoopModLfo lfo;
    double modDepthSeconds = 0.0;
    double smoothRate = 48000.0;
    bool primed = false;
    double logSize = 0.0, logDecay = 0.0, logRate = 0.0, smoothTone = 1.0;
    double level = 1.0, levelTarget = 1.0, levelCoef = 0.0;
    double riseCoef = 1e-4;
    uint32_t fadeStart = 0;   // the network's pointer when the last size crossfade began
    double depthNear = 0.0, depthNow = 0.0, depthCoef = 0.001;   // the chorus depth's glide
    double width = 1.0;
};

// Fills the rack's record from the knobs for one block (target the type's RT60, reached through
// the rack's measured decay table, see RackDecayTable.h; tone the common tone value) and applies
// the EXTRA BITS voicing value to the unit.
void mapRackKnobs (RackVerb* unit, RackParams& p, const nimbrel::dsp::TypeKnobs& knobs, double target, double tone,
                   float modAmount, const nimbrel::dsp::TypeDev* dev) noexcept;
} // namespace nimbrel::rack
