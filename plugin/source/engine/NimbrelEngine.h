#pragma once

// engine/: the complete reverb of one speaker pair, its control record and the wet-path stages it
// runs around the reverb (input stages, ducker, pans; character/ and shimmer/).

#include "dsp/ControlSmoother.h"
#include "dsp/DryChorus.h"
#include "dsp/EngineLimiters.h"
#include "dsp/EngineRamps.h"
#include "dsp/LatencyDelay.h"
#include "engine/character/CharacterChain.h"
#include "engine/Ducker.h"
#include "engine/EngineControls.h"
#include "engine/InputStages.h"
#include "engine/shimmer/ShimmerFeedbackRing.h"
#include "engine/shimmer/ShimmerHarmonics.h"
#include "engine/shimmer/SpectralPitchShifter.h"
#include "engine/StereoPans.h"
#include "mirel/ExpanseCalibration.h"
#include "mirel/MirelVoicePool.h"
#include "mirel/VaneReverb.h"
#include "reverbs/ReverbTypes.h"
#include "reverbs/reverse/ReverseReverb.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <array>
#include <cstdint>
#include <memory>

// The complete reverb for one speaker pair or mono channel. Prepared and reset on the host's
// thread; processBlock runs on the audio thread and allocates nothing for buffers of fewer
// than 32 channels.
class NimbrelEngine
{
public:
    NimbrelEngine() = default;
    NimbrelEngine (const NimbrelEngine&) = delete;
    NimbrelEngine& operator= (const NimbrelEngine&) = delete;

    // Sizes every buffer for chunks of up to max(1, maxBlock) samples, and at most kShimmerReturn;
    // processBlock cuts longer blocks into such chunks. The caller writes the
    // preparation subset of `controls` first (routing, pre-delay, types, on flags).
    void prepare (double sampleRate, int maxBlock, int pair, bool upmixFromStereo = false);
    void reset() noexcept;
    void processBlock (juce::AudioBuffer<float>& buffer) noexcept;
    void processChunk (juce::AudioBuffer<float>& buffer) noexcept;
    void applyVoice() noexcept;

    // Engine 0's value is the latency the processor reports.
    int getLatencySamples() const noexcept { return lookaheadSamples; }
    bool isPrepared() const noexcept { return prepared; }
    int getMaxChunk() const noexcept { return maxChunk; }
    double getSampleRate() const noexcept { return sampleRate; }

    // Reverse-reverb hooks used by the audio callback (offline service and start gate).
    void publishReverseTarget() noexcept;
    bool reverseNeedsService() const noexcept { return reverse.needsService(); }
    bool reverseHasResponse() const noexcept { return reverse.hasResponse(); }
    void setReverseAllReady (bool ready) noexcept { reverse.allReady = ready; }

    // The shimmer's octave-up harmonics come back into the wet input this many samples after the
    // octave-up stage put them out (4607 after its input, with the shifter's 4095), whatever
    // block size the host prepares or sends. processBlock runs no chunk longer than this.
    static constexpr int kShimmerReturn = 512;
    // The look-ahead limiter's ceiling, a hair under full scale: the instant limiter behind it
    // holds full scale and only acts where the estimate of the peak ahead falls short.
    static constexpr double kLookaheadCeiling = 0.999;

    enum Smoother
    {
        kMix, kExpanse, kDimension, kAscend, kDescend, kDrive, kMirel, kFeedback, kInputGain,
        kOutputGain, kDiffusion, kDamping, kModDepth, kModRate, kHpf, kLpf, kDucking, kTilt,
        kHiss, kSaturation, kWowRate, kWowRandom, kDerez, kNumSmoothers
    };

    // ---- controls and identity -------------------------------------------------------
    EngineControls controls;
    int pairIndex = 0;
    double dryLevel = 1.0;
    std::array<double*, 2> wetSend { nullptr, nullptr };
    std::array<double*, 2> drySend { nullptr, nullptr };
    // Set by the surround render, null otherwise: the wet and dry parts of the mix (after the mix
    // and output gains, before any pan) as they will be played once the ducker's delay has passed,
    // per sample of the block, for the render's look-ahead limiters.
    std::array<double*, 2> wetAhead { nullptr, nullptr };
    std::array<double*, 2> dryAhead { nullptr, nullptr };

    // Phases and seeds derived from the pair by applyVoice (all 0 for pair 0).
    std::array<float, 4> voicePhases {};
    double chorusPhaseSeed = 0.0;
    std::array<double, 3> wowPhases {};
    uint32_t voiceSeed = 0;

    // ---- stages ----------------------------------------------------------------------
    VaneReverb reverb;                                  // voice 0 of the MIREL pool
    nimbrel::dsp::MirelVoicePool voicePool;
    const nimbrel::dsp::ShortDecay shortDecay { true, 3.0f, 0.6f, 0.35f };
    nimbrel::dsp::WetFilterBlock filters;               // high-pass, low-pass and tilt before the pre-delay
    nimbrel::dsp::WetFilterBlock filtersPost;           // the same after the character and ducker stages
    nimbrel::dsp::PreDelay preDelay;
    SpectralPitchShifter ascend, descend;
    CharacterChain character;                           // drive, MIREL stage (tape, heat, wow), derez
    nimbrel::dsp::Ducker ducker;
    DryChorus chorus;
    nimbrel::dsp::StereoPan wetPan { false }, sourcePan { true };

    nimbrel::dsp::ReverbTypes types;
    // MIREL left for BLOOM: the voices stay fed while BLOOM builds (samples left), as a slot type
    // left for BLOOM does; the reverb type of the last chunk.
    int64_t voiceHold = 0;
    int voiceLastType = -1;
    nimbrel::dsp::ReverseReverb reverse;
    // The last reverse target and the controls it was worked out for, bit for bit.
    nimbrel::dsp::ReverseTarget reverseTargetCache;
    std::array<float, 6> reverseTargetInputs {};
    bool reverseTargetValid = false;

    // ---- frame state -----------------------------------------------------------------
    std::array<nimbrel::dsp::ControlSmoother, kNumSmoothers> smoothers {};
    bool smoothersSnap = true;
    nimbrel::dsp::RoutingLatch routingLatch;
    // The MIREL voices' input fade and parking live in voicePool.
    nimbrel::dsp::OnOffRamp rampA, rampB, rampC;
    // FILTER PATH crossfades the filter block out of one place and into the other.
    nimbrel::dsp::OnOffRamp rampFilterPre, rampFilterPost;
    bool rampsSnap = true, firstChunk = true;
    bool ascendIdle = false, descendIdle = false, mirelActive = false;
    float chorusAmount = 0.0f;
    // Set by preparation and reset: the next chunk starts the chorus weight at its value. A ramp
    // up from 0 mixed a chorused copy of the input into the first chunk (0.39 of an impulse).
    bool chorusWeightSnap = true;
    nimbrel::dsp::ShimmerFeedbackRing feedbackRing;
    int feedbackQuiet = 0;   // samples since the octave-up stage last put into the ring
    nimbrel::dsp::FeedbackLimiter feedbackLimiter;
    // The output limiter looks ahead by the ducker's delay: outputAhead holds, per sample of the
    // chunk, the peak the output will have once that delay has played it. Behind it an instant
    // limiter catches what the estimate misses.
    nimbrel::dsp::LookaheadLimiter lookaheadLimiter;
    nimbrel::dsp::SafetyLimiter limiter;

    // The ducker delays the wet path by its 5 ms lookahead; the dry path gets the same delay
    // so that dry and wet line up behind the latency the host compensates.
    int lookaheadSamples = 0;
    nimbrel::dsp::LatencyDelay dryAlign;

    // Work buffers of maxChunk doubles.
    std::unique_ptr<double[]> dryL, dryR, wetL, wetR, harmonicsL, harmonicsR;
    std::unique_ptr<double[]> preReverbL, preReverbR, typeOutL, typeOutR;
    std::unique_ptr<double[]> stageCopyL, stageCopyR, stageCopy2L, stageCopy2R;
    // The routing fade's gains over a chunk: first on the reverb's and the shifters' inputs, then
    // on the ducked wet.
    std::unique_ptr<double[]> routingGains;
    std::unique_ptr<double[]> outputAhead;

private:
    void setSmootherTargets() noexcept;
    void convertInput (const float* inL, const float* inR, int n) noexcept;
    void injectFeedback (int n, bool shimmerBeforeReverb) noexcept;
    // inputGain: the routing fade's per-sample gains on the shifter's input, or null (unity).
    void runOctaveUp (float amount, int n, bool shimmerBeforeReverb, const double* inputGain) noexcept;
    void applyChorusWeight (int n) noexcept;
    void runDefaultLastChain (int n) noexcept;
    void runMirelAfterMix (int n) noexcept;
    // The routing fade on the ducked wet, ahead of the stages that follow the ducker (wow, derez,
    // filters, pan): they carried the step where the lookahead hands over to the new routing into
    // the fade-in (the wow delays it by up to a few ms: 15-21x at 96 kHz). The mix fades their
    // output again, over what they still held of the old routing. Returns the chunk's gains, or
    // null while the latch is at rest.
    const double* applyRoutingFade (int n) noexcept;
    void mixAndSends (int n, const double* wetFade) noexcept;
    // Fills outputAhead from the wet and dry buffers as they enter the ducker's delay.
    void estimateOutputAhead (int n) noexcept;
    void writeOutput (float* outL, float* outR, int n) noexcept;
    void runCharacterOrdered (int n) noexcept;
    void skipSmoothers (std::initializer_list<int> which, int n) noexcept;

    // ---- Stage steps ------------------------------------------------------------------
    // Each step calls its stage and advances the smoothers that stage owns.
    void designFilters() noexcept;
    void setTiltGains() noexcept;
    void applyFilterBlock (nimbrel::dsp::WetFilterBlock& block, const nimbrel::dsp::OnOffRamp& ramp, int n) noexcept;
    void applyPreDelay (int n) noexcept;
    void prepareVoiceSettings() noexcept;
    // The descend amount moves from amountStart to amountEnd over the chunk.
    void applyDescendStage (float amountStart, float amountEnd, int n, const double* inputGain) noexcept;
    void runMirelVoices (int n) noexcept;
    // Returns whether the reverb-type slots added output into typeOutL/typeOutR.
    bool runTypeSlots (int n) noexcept;
    // The REVERSE type runs the MIREL voices too; once every reverse engine has its response
    // the wet signal crossfades to the convolution.
    void runReverseStage (int n) noexcept;
    void processChorus (double* left, double* right, int n, float rate, float depth) noexcept;
    void keepChorusRunning (int n) noexcept;
    void octaveUpSample (double inL, double inR, double& upL, double& upR) noexcept;
    void resetAscend() noexcept { ascend.reset(); }
    // Reads and advances the character smoothers (drive, MIREL, hiss, saturation, derez) once
    // per chunk, at the one position where the chain runs.
    CharacterControls takeCharacterControls (int n) noexcept;
    CharacterRamp characterRamp() const noexcept { return { rampC.start, rampC.end, rampC.step }; }
    void applyDucker (int n) noexcept;
    void applyStereoWetPan (int n) noexcept;
    void applyStereoSourcePan (int n) noexcept;
    void resetStages() noexcept;

    CharacterControls characterControls;

    // Copies the wet buffers into a stage copy, or crossfades the wet buffers back from it.
    void copyWet (double* l, double* r, int n) noexcept;
    void crossfadeFrom (const double* l, const double* r, const nimbrel::dsp::OnOffRamp& ramp, int n) noexcept;

    double sampleRate = 44100.0;
    int maxChunk = 512;
    bool prepared = false;
};
