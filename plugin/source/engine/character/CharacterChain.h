#pragma once

// engine/character/: the character chain: band drive (tape or tube), the MIREL stage with tape,
// heat and wow, and derez, run in a chosen order.

#include "engine/character/CharacterDrive.h"
#include "engine/character/Derez.h"
#include "engine/character/MirelStage.h"
#include <cstdint>
#include <vector>

// Per-chunk values of the three character stages.
struct CharacterControls
{
    DriveSettings drive;
    MirelSettings mirel;
    float derezStart = 0.0f;  // derez smoother before and after its skip by the chunk length
    float derezEnd = 0.0f;
};

// The character on/off ramp over one chunk: value r_i = start +- (i + 1) x step, not past
// end, heard through the smoothstep s(r) = r^2 (3 - 2r).
struct CharacterRamp
{
    double start = 1.0, end = 1.0, step = 0.0;

    bool fullyOn() const noexcept { return start >= 1.0 && end >= 1.0; }
    double shapedAt (int i) const noexcept;
};

// The character chain: drive, MIREL stage and derez in one of six orders, each stage
// crossfaded against its input by the character on/off ramp.
class CharacterChain
{
public:
    enum Stage : std::int32_t { drive = 0, mirel = 1, derez = 2 };

    // Rows are the permutations of the three stages in lexicographic order.
    static constexpr std::int32_t kCharOrderTable[6][3] = {
        { drive, mirel, derez }, { drive, derez, mirel }, { mirel, drive, derez },
        { mirel, derez, drive }, { derez, drive, mirel }, { derez, mirel, drive },
    };

    // Noise seed and wow start phases of the engine; call before prepare (reset reuses them).
    void setVoice (std::uint32_t voiceSeed, const double wowPhases[3]) noexcept;
    // Allocates every buffer for chunks of up to maxChunk samples.
    void prepare (double sampleRate, int maxChunk);
    void reset() noexcept;

    // The whole chain in the order of row clamp(order, 0, 5), in place.
    void runOrdered (int order, double* left, double* right, int numSamples,
                     const CharacterControls& controls, const CharacterRamp& ramp) noexcept;
    // One stage with the ramp crossfade; the stage runs even when the ramp is fully off.
    void runStage (std::int32_t stage, double* left, double* right, int numSamples,
                   const CharacterControls& controls, const CharacterRamp& ramp) noexcept;

    // Order 0 at the last position, split around the ducker: drive, then the MIREL stage's
    // set-up and (unless it follows the mix) its level-matched effect.
    void runLastBeforeDucker (double* left, double* right, int numSamples, const CharacterControls& controls,
                              const CharacterRamp& ramp, bool mirelAfterMix) noexcept;
    // The level-matched MIREL effect on the mixed signal, set up by runLastBeforeDucker.
    void runMirelAfterMix (double* left, double* right, int numSamples, const CharacterRamp& ramp) noexcept;
    // Wow and derez inside one ramp crossfade.
    void runWowAndDerez (double* left, double* right, int numSamples, const CharacterControls& controls,
                         const CharacterRamp& ramp) noexcept;

    CharacterDrive& getDrive() noexcept { return driveStage; }
    MirelStage& getMirel() noexcept { return mirelStage; }
    nimbrel::Derez& getDerez() noexcept { return derezStage; }

private:
    template <typename Fn>
    void crossfaded (double* left, double* right, int n, const CharacterRamp& ramp, Fn&& fn) noexcept;

    CharacterDrive driveStage;
    MirelStage mirelStage;
    nimbrel::Derez derezStage;
    std::vector<double> copyL, copyR;
    int maxChunk = 0;
};
