#pragma once

#include "engine/character/MasterWow.h"
#include "engine/character/MirelEffect.h"
#include <cstdint>
#include <vector>

// What the MIREL stage reads for one chunk: each smoother's value before and after its
// skip by the chunk length, and the current wow rate and randomness.
struct MirelSettings
{
    float mirelStart = 0.0f, mirelEnd = 0.0f;
    float hissStart = 0.0f, hissEnd = 0.0f;
    float saturationStart = 0.0f, saturationEnd = 0.0f;
    float wowRate = 0.1f;
    float wowRandom = 1.0f;
};

// The MIREL stage: the tape and heat effect under a level match that keeps its output at
// its input level (within +-18 dB, 100 ms glide), followed by the master wow.
class MirelStage
{
public:
    // Level match state: peak envelopes in and out, and a linear gain ramp.
    struct PeakMatchState
    {
        double inputEnvelope = 0.0;
        double outputEnvelope = 0.0;
        float current = 1.0f, target = 1.0f, step = 0.0f;
        int countdown = 0, stepsToTarget = 0;
    };

    // Engine voice: noise seed and the three wow start phases (radians).
    void setVoice (std::uint32_t voiceSeed, const double wowPhases[3]) noexcept;

    // Allocates the effect's dry copies and the wow lines.
    void prepare (double sampleRate, int maxChunk);
    void reset() noexcept;

    // Activity test, effect controls and wow settings for the chunk.
    void begin (const MirelSettings& settings) noexcept;
    // The effect under the level match, in place.
    void processMatched (double* left, double* right, int numSamples) noexcept;
    void processWow (double* left, double* right, int numSamples) noexcept;
    // begin, processMatched and processWow.
    void process (double* left, double* right, int numSamples, const MirelSettings& settings) noexcept;

    const PeakMatchState& getMatch() const noexcept { return match; }
    bool isActive() const noexcept { return active; }

private:
    void follow (double& envelope, const double* left, const double* right, int n) const noexcept;
    // follow() on the input and on the output envelope at once.
    void followBoth (const double* inL, const double* inR, const double* outL, const double* outR, int n,
                     double attack) noexcept;

    MirelEffect effect;
    MasterWow wow;
    PeakMatchState match;
    double attackCoef = 0.0, releaseCoef = 0.0, fastAttackCoef = 0.0;
    std::vector<double> inputCopyL, inputCopyR;   // the chunk's input, for the input follower
    bool active = false;
    // The effect under the match over n samples; catching up, the match reaches its target by
    // the end of them instead of gliding 100 ms.
    void matchedRun (double* left, double* right, int n, bool catchingUp) noexcept;

    // Samples left in which the match keeps up within each chunk: set when the amount or the
    // saturation moves, for 20 ms after (the peak envelopes' settling). Meanwhile the effect
    // and the match run in pieces of kCatchUpPiece samples (the effect's own control step).
    static constexpr int kCatchUpPiece = 32;
    int catchUpSamples = 0, catchUpLeft = 0;
    struct Span
    {
        double amountStart = 0.0, amountEnd = 0.0, hissStart = 0.0, hissEnd = 0.0, saturationStart = 0.0,
               saturationEnd = 0.0;
    } span;   // the chunk's controls, clamped to 0 to 1 (begin)
};
