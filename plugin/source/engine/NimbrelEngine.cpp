#include "engine/NimbrelEngine.h"
#include "dsp/CpuClones.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using nimbrel::dsp::gainFromControl;
using nimbrel::dsp::smoothstep;

namespace
{
std::unique_ptr<double[]> zeroed (int n) { return std::unique_ptr<double[]> (new double[(size_t) n]()); }

double frac (double x) noexcept { return x - std::floor (x); }
} // namespace

void NimbrelEngine::prepare (double rate, int maxBlock, int pair, bool upmixFromStereo)
{
    pairIndex = pair;
    dryLevel = (upmixFromStereo && pair != 0) ? 0.0 : 1.0;
    controls.charPos = std::min (std::max (controls.charPos, 0), 2);

    sampleRate = rate;
    // Every stage is prepared for the chunks processBlock runs, never longer than the shimmer's
    // return: a convolver prepared for the host's 4096 but fed 512 at a time costs twice as much.
    maxChunk = std::min (std::max (1, maxBlock), kShimmerReturn);
    applyVoice();

    const double safeRate = rate > 0.0 ? rate : 44100.0;
    reverb.prepareForRender (rate, maxChunk);
    voicePool.prepare (rate, maxChunk, reverb, voicePhases.data());
    filters.prepare (safeRate);
    filtersPost.prepare (safeRate);
    character.prepare (safeRate, maxChunk);
    ducker.prepare (safeRate);
    chorus.prepare (safeRate, maxChunk);
    wetPan.prepare (safeRate);
    sourcePan.prepare (safeRate);
    types.prepare (safeRate, maxChunk);
    reverse.prepare (safeRate, maxChunk);
    preDelay.prepare (safeRate, controls.predelayMs);
    nimbrel::dsp::configureOctaveShifters (ascend, descend);
    ascend.prepare (safeRate);
    descend.prepare (safeRate);

    lookaheadSamples = ducker.getLookahead();
    dryAlign.prepare (lookaheadSamples);

    for (auto* buf : { &dryL, &dryR, &wetL, &wetR, &harmonicsL, &harmonicsR, &preReverbL, &preReverbR,
                       &typeOutL, &typeOutR, &stageCopyL, &stageCopyR, &stageCopy2L, &stageCopy2R, &routingGains, &outputAhead })
        *buf = zeroed (maxChunk);
    feedbackRing.prepare (kShimmerReturn);
    feedbackQuiet = 0;

    const double rampStep = 1.0 / std::max (1.0, 0.02 * safeRate);
    for (auto* r : { &rampA, &rampB, &rampC, &rampFilterPre, &rampFilterPost })
        r->step = rampStep;
    firstChunk = true;
    rampsSnap = true;
    smoothersSnap = true;
    voiceHold = 0;
    voiceLastType = -1;

    for (int i = 0; i < kNumSmoothers; ++i)
    {
        double t = 0.005;
        if (i == kExpanse || i == kDimension || i == kDucking || i == kHiss || i == kSaturation
            || i == kWowRate || i == kWowRandom || i == kDerez)
            t = 0.02;
        else if (i == kHpf || i == kLpf || i == kTilt)
            t = 0.01;
        smoothers[(size_t) i].reset (rate, t);
    }

    limiter.prepare (safeRate);
    lookaheadLimiter.prepare (safeRate, lookaheadSamples, kLookaheadCeiling);
    feedbackLimiter.prepare (safeRate);
    ascendIdle = descendIdle = mirelActive = false;
    chorusAmount = 0.0f;
    chorusWeightSnap = true;

    routingLatch = {};
    routingLatch.shimmerBeforeReverb = controls.shimmerBeforeReverb;
    routingLatch.charPos = controls.charPos;
    routingLatch.charOrder = controls.charOrder;
    routingLatch.step = 1.0 / (0.025 * safeRate);
    routingLatch.holdLength = ducker.getLookahead();

    wetSend = { nullptr, nullptr };
    drySend = { nullptr, nullptr };
    prepared = true;
}

void NimbrelEngine::applyVoice() noexcept
{
    const int v = pairIndex;
    const double b = v * 3.090169943749474;
    const double twoPi = 2.0 * juce::MathConstants<double>::pi;
    const double mul[4] { 1.0, 0.89, 1.13, 0.73 };
    for (size_t k = 0; k < 4; ++k)
        voicePhases[k] = v <= 0 ? 0.0f : (float) (twoPi * frac (mul[k] * b));

    const uint32_t g = (uint32_t) std::max (v, 0) * 0x9E3779B9u;
    chorusPhaseSeed = v <= 0 ? 0.0 : b;
    const double wowMul[3] { 1.0, 2.4, 5.6 };
    for (size_t k = 0; k < 3; ++k)
        wowPhases[k] = v <= 0 ? 0.0 : twoPi * frac (wowMul[k] * b);
    voiceSeed = g;

    for (size_t k = 0; k < 4; ++k)
        types.voicePhases[k] = v <= 0 ? 0.0 : twoPi * frac (mul[k] * b);
    std::copy (voicePhases.begin(), voicePhases.end(), reverb.lfoPhases);
    std::copy (voicePhases.begin(), voicePhases.end(), reverse.rotation.begin());
    reverb.seedPhases();
    voicePool.setPhases (voicePhases.data());
    chorus.phaseSeed = chorusPhaseSeed;
    character.setVoice (voiceSeed, wowPhases.data());
    nimbrel::dsp::seedOctaveShifters (ascend, descend, v);

    types.chorusPhase = chorusPhaseSeed;
    types.seed = voiceSeed;
    types.applyVoice (types.slotA);
    types.applyVoice (types.slotB);
}

bool NimbrelEngine::runTypeSlots (int n) noexcept
{
    const nimbrel::dsp::TypeKnobs knobs { smoothers[kExpanse].getCurrentValue(), smoothers[kDimension].getCurrentValue(),
                                          smoothers[kDamping].getCurrentValue(), smoothers[kDiffusion].getCurrentValue(),
                                          smoothers[kModDepth].getCurrentValue(), smoothers[kModRate].getCurrentValue(),
                                          80.0f };
    return types.processChunk (controls.reverbType, firstChunk, knobs, preReverbL.get(), preReverbR.get(),
                               typeOutL.get(), typeOutR.get(), n);
}

void NimbrelEngine::reset() noexcept
{
    resetStages();
    types.stop (types.slotA);
    types.stop (types.slotB);
    types.pending = -1;
    reverse.requestReset();
    routingLatch.shimmerBeforeReverb = controls.shimmerBeforeReverb;
    routingLatch.charPos = std::min (std::max (controls.charPos, 0), 2);
    routingLatch.gain = 1.0;
    routingLatch.inputGain = 1.0;
    routingLatch.hold = 0;
    if (feedbackRing.isPrepared())
        feedbackRing.reset();
    feedbackQuiet = 0;
    limiter.reset();
    lookaheadLimiter.reset();
    feedbackLimiter.reset();
    ascendIdle = descendIdle = mirelActive = false;
    chorusAmount = 0.0f;
    chorusWeightSnap = true;
    dryAlign.reset();
    voiceHold = 0;
    voiceLastType = -1;
    firstChunk = true;
    rampsSnap = true;
}

void NimbrelEngine::processBlock (juce::AudioBuffer<float>& buffer) noexcept
{
    const int n = buffer.getNumSamples();
    // A chunk longer than the shimmer's return would need harmonics it has not made yet.
    if (maxChunk < 1 || n <= maxChunk)
    {
        processChunk (buffer);
        return;
    }
    const int numChannels = buffer.getNumChannels();
    auto* const* channels = buffer.getArrayOfWritePointers();
    const auto wetSends = wetSend, drySends = drySend, wetAheads = wetAhead, dryAheads = dryAhead;
    for (int p = 0; p < n; p += maxChunk)
    {
        for (size_t k = 0; k < 2; ++k)
        {
            wetSend[k] = wetSends[k] != nullptr ? wetSends[k] + p : nullptr;
            drySend[k] = drySends[k] != nullptr ? drySends[k] + p : nullptr;
            wetAhead[k] = wetAheads[k] != nullptr ? wetAheads[k] + p : nullptr;
            dryAhead[k] = dryAheads[k] != nullptr ? dryAheads[k] + p : nullptr;
        }
        juce::AudioBuffer<float> view (channels, numChannels, p, std::min (n - p, maxChunk));
        processChunk (view);
    }
    wetSend = wetSends;
    drySend = drySends;
    wetAhead = wetAheads;
    dryAhead = dryAheads;
}

void NimbrelEngine::setSmootherTargets() noexcept
{
    const auto& c = controls;
    const float targets[kNumSmoothers] { c.mix, c.expanse, c.dimension, c.ascend, c.descend, c.drive, c.mirel,
                                         c.feedback, c.inputGain, c.outputGain, c.diffusion, c.damping, c.modDepth,
                                         c.modRate, c.hpfHz, c.lpfHz, c.ducking, c.tiltDb, c.hiss, c.saturation,
                                         c.wowRate, c.wowRandom, c.derez };
    for (int i = 0; i < kNumSmoothers; ++i)
        smoothers[(size_t) i].setTargetValue (targets[i]);
    if (smoothersSnap)
    {
        smoothersSnap = false;
        for (auto& s : smoothers)
            s.setCurrentAndTargetValue (s.getTargetValue());
    }
}

void NimbrelEngine::skipSmoothers (std::initializer_list<int> which, int n) noexcept
{
    for (int i : which)
        smoothers[(size_t) i].skip (n);
}

void NimbrelEngine::processChunk (juce::AudioBuffer<float>& buffer) noexcept
{
    const int n = buffer.getNumSamples();
    // An engine that was never prepared has no buffers: the input passes untouched.
    if (! prepared || buffer.getNumChannels() < 2 || n <= 0 || n > maxChunk)
        return;

    juce::ScopedNoDenormals noDenormals;
    float* outL = buffer.getWritePointer (0);
    float* outR = buffer.getWritePointer (1);

    setSmootherTargets();
    routingLatch.update (controls.shimmerBeforeReverb, std::min (std::max (controls.charPos, 0), 2),
                         std::min (std::max (controls.charOrder, 0), 5));
    const bool shimmerBefore = routingLatch.shimmerBeforeReverb;
    const int charPos = routingLatch.charPos;
    const double* routingFade = nullptr;
    if (routingLatch.inputFading())
    {
        routingLatch.inputGains (routingGains.get(), n);
        routingFade = routingGains.get();
    }

    rampA.advance (controls.reverbOn, n, rampsSnap);
    rampB.advance (controls.shimmerOn, n, rampsSnap);
    rampC.advance (controls.characterOn, n, rampsSnap);
    rampFilterPre.advance (! controls.filterPost, n, rampsSnap);
    rampFilterPost.advance (controls.filterPost, n, rampsSnap);
    rampsSnap = false;

    designFilters();
    prepareVoiceSettings();
    publishReverseTarget();
    setTiltGains();

    convertInput (outL, outR, n);
    applyFilterBlock (filters, rampFilterPre, n);

    if (rampA.fullyOn())
        applyPreDelay (n);
    else
    {
        copyWet (stageCopyL.get(), stageCopyR.get(), n);
        applyPreDelay (n);
        crossfadeFrom (stageCopyL.get(), stageCopyR.get(), rampA, n);
    }

    if (charPos == 0)
        runCharacterOrdered (n);

    float ascendAmount = 0.0f, descendAmount = 0.0f, descendEnd = 0.0f;
    if (! rampB.fullyOff())
    {
        ascendAmount = smoothers[kAscend].getCurrentValue();
        descendAmount = smoothers[kDescend].getCurrentValue();
        auto after = smoothers[kDescend];
        descendEnd = after.skip (n);
    }
    if (shimmerBefore)
    {
        applyDescendStage (descendAmount, descendEnd, n, routingFade);
        if (charPos == 1)
            runCharacterOrdered (n);
    }

    injectFeedback (n, shimmerBefore);

    const bool reverbFullyOn = rampA.fullyOn();
    if (! reverbFullyOn)
        copyWet (stageCopyL.get(), stageCopyR.get(), n);
    // What the reverb takes in fades with the routing; the path around it fades with the wet.
    if (routingFade != nullptr)
        nimbrel::dsp::scaleInto (routingFade, wetL.get(), wetR.get(), wetL.get(), wetR.get(), n);
    std::copy (wetL.get(), wetL.get() + n, preReverbL.get());
    std::copy (wetR.get(), wetR.get() + n, preReverbR.get());

    runMirelVoices (n);
    const bool typesRan = runTypeSlots (n);
    firstChunk = false;
    runReverseStage (n);
    if (typesRan)
        for (int i = 0; i < n; ++i)
        {
            wetL[(size_t) i] += typeOutL[(size_t) i];
            wetR[(size_t) i] += typeOutR[(size_t) i];
        }

    applyChorusWeight (n);
    if (! reverbFullyOn)
        crossfadeFrom (stageCopyL.get(), stageCopyR.get(), rampA, n);

    if (charPos == 1 && ! shimmerBefore)
        runCharacterOrdered (n);

    runOctaveUp (ascendAmount, n, shimmerBefore, routingFade);
    if (! shimmerBefore)
        applyDescendStage (descendAmount, descendEnd, n, routingFade);
    feedbackRing.advance (n);

    const bool defaultLast = charPos == 2 && routingLatch.charOrder == 0;
    if (charPos == 2)
    {
        if (routingLatch.charOrder != 0)
            runCharacterOrdered (n);
        else
            runDefaultLastChain (n);
    }

    estimateOutputAhead (n);
    applyDucker (n);
    dryAlign.process (dryL.get(), dryR.get(), n);
    const double* wetFade = applyRoutingFade (n);

    if (defaultLast && ! controls.mirelAfterMix)
        character.runWowAndDerez (wetL.get(), wetR.get(), n, characterControls, characterRamp());

    applyFilterBlock (filtersPost, rampFilterPost, n);

    applyStereoWetPan (n);
    applyStereoSourcePan (n);

    mixAndSends (n, wetFade);
    if (defaultLast && controls.mirelAfterMix)
        runMirelAfterMix (n);

    writeOutput (outL, outR, n);

    skipSmoothers ({ kExpanse, kDimension, kAscend, kDescend, kFeedback, kDiffusion, kDamping, kModDepth, kModRate,
                     kHpf, kLpf, kDucking, kTilt, kWowRate, kWowRandom },
                   n);
}

NIMBREL_CLONES void NimbrelEngine::convertInput (const float* inL, const float* inR, int n) noexcept
{
    auto& s = smoothers[kInputGain];
    const double g0 = gainFromControl (s.getCurrentValue());
    s.skip (n);
    const double g1 = gainFromControl (s.getCurrentValue());
    for (int i = 0; i < n; ++i)
    {
        const double g = g1 != g0 ? g0 + (g1 - g0) * (double) (i + 1) / (double) n : g0;
        dryL[(size_t) i] = wetL[(size_t) i] = g * (double) inL[i];
        dryR[(size_t) i] = wetR[(size_t) i] = g * (double) inR[i];
    }
}

void NimbrelEngine::copyWet (double* l, double* r, int n) noexcept
{
    std::copy (wetL.get(), wetL.get() + n, l);
    std::copy (wetR.get(), wetR.get() + n, r);
}

void NimbrelEngine::crossfadeFrom (const double* l, const double* r, const nimbrel::dsp::OnOffRamp& ramp, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const double s = ramp.shapedAt (i);
        wetL[(size_t) i] = l[i] + s * (wetL[(size_t) i] - l[i]);
        wetR[(size_t) i] = r[i] + s * (wetR[(size_t) i] - r[i]);
    }
}

void NimbrelEngine::injectFeedback (int n, bool shimmerBeforeReverb) noexcept
{
    const double fb = smoothers[kFeedback].getCurrentValue();
    const double gain = shimmerBeforeReverb ? 0.55 * fb + 0.25 : fb;
    if (! shimmerBeforeReverb)
        feedbackLimiter.reset();
    // With the shimmer faded out every added term is zero: only the ring's clearing and the
    // limiter's response to silence remain.
    if (rampB.fullyOff())
    {
        feedbackRing.clearAhead (n);
        if (shimmerBeforeReverb)
            feedbackLimiter.idle (n);
        return;
    }
    // Nothing has been put into the ring for longer than it holds, so every term is +0: only the
    // limiter's steps on silence and the +0 additions (which turn -0 into +0) remain.
    if (shimmerBeforeReverb && feedbackQuiet >= feedbackRing.getSize() && gain >= 0.0)
    {
        feedbackRing.clearAhead (n);
        feedbackLimiter.idle (n);
        for (int i = 0; i < n; ++i)
        {
            wetL[(size_t) i] += 0.0;
            wetR[(size_t) i] += 0.0;
        }
        return;
    }

    for (int i = 0; i < n; ++i)
    {
        double l, r;
        feedbackRing.take (i, l, r);
        const double sB = rampB.shapedAt (i);
        const double vL = gain * sB * l, vR = gain * sB * r;
        if (shimmerBeforeReverb)
        {
            const double lim = feedbackLimiter.next (std::max (std::abs (vL), std::abs (vR)));
            wetL[(size_t) i] += std::clamp (vL * lim, -4.0, 4.0);
            wetR[(size_t) i] += std::clamp (vR * lim, -4.0, 4.0);
        }
        else
        {
            wetL[(size_t) i] += vL;
            wetR[(size_t) i] += vR;
        }
    }
}

void NimbrelEngine::runOctaveUp (float amount, int n, bool shimmerBeforeReverb, const double* inputGain) noexcept
{
    if (amount <= 0.001f)
    {
        if (! ascendIdle)
        {
            resetAscend();
            ascendIdle = true;
        }
        feedbackQuiet = std::min (feedbackQuiet + n, 1 << 30);
        return;
    }
    ascendIdle = false;
    feedbackQuiet = 0;
    // A faded input goes through the harmonics buffers, each sample read before it is overwritten.
    const double* inL = wetL.get();
    const double* inR = wetR.get();
    nimbrel::dsp::fadeInput (inputGain, inL, inR, harmonicsL.get(), harmonicsR.get(), n);
    for (int i = 0; i < n; ++i)
    {
        double upL, upR;
        octaveUpSample (inL[i], inR[i], upL, upR);
        harmonicsL[(size_t) i] = amount * upL;
        harmonicsR[(size_t) i] = amount * upR;
        feedbackRing.put (i, harmonicsL[(size_t) i], harmonicsR[(size_t) i]);
    }
    if (! shimmerBeforeReverb)
        for (int i = 0; i < n; ++i)
        {
            const double s = rampB.shapedAt (i);
            wetL[(size_t) i] += harmonicsL[(size_t) i] * s;
            wetR[(size_t) i] += harmonicsR[(size_t) i] * s;
        }
}

void NimbrelEngine::applyChorusWeight (int n) noexcept
{
    const float w = std::clamp (10.0f * smoothers[kExpanse].getCurrentValue(), 0.0f, 1.0f);
    if (chorusWeightSnap)
    {
        chorusAmount = w;
        chorusWeightSnap = false;
    }
    if (w < 1.0f || chorusAmount < 1.0f)
    {
        processChorus (preReverbL.get(), preReverbR.get(), n, smoothers[kModRate].getCurrentValue(),
                       smoothers[kModDepth].getCurrentValue());
        for (int i = 0; i < n; ++i)
        {
            const double wi = chorusAmount + (w - chorusAmount) * (double) (i + 1) / (double) std::max (1, n);
            wetL[(size_t) i] = wi * wetL[(size_t) i] + (1.0 - wi) * preReverbL[(size_t) i];
            wetR[(size_t) i] = wi * wetR[(size_t) i] + (1.0 - wi) * preReverbR[(size_t) i];
        }
    }
    else
        keepChorusRunning (n);
    chorusAmount = w;
}

void NimbrelEngine::runCharacterOrdered (int n) noexcept
{
    characterControls = takeCharacterControls (n);
    character.runOrdered (routingLatch.charOrder, wetL.get(), wetR.get(), n, characterControls, characterRamp());
}

void NimbrelEngine::runDefaultLastChain (int n) noexcept
{
    characterControls = takeCharacterControls (n);
    character.runLastBeforeDucker (wetL.get(), wetR.get(), n, characterControls, characterRamp(),
                                   controls.mirelAfterMix);
}

NIMBREL_CLONES void NimbrelEngine::mixAndSends (int n, const double* wetFade) noexcept
{
    const double halfPi = juce::MathConstants<double>::halfPi;
    auto& mixSmoother = smoothers[kMix];
    const bool mixMoving = mixSmoother.isSmoothing();
    double wetGain = 0.0, dryGain = 0.0;
    if (! mixMoving)
    {
        const double m = mixSmoother.getCurrentValue();
        wetGain = std::sin (m * halfPi);
        dryGain = std::cos (m * halfPi) * dryLevel;
    }

    // A held mix keeps both gains: with no sends (a stereo instance) the loop is plain arithmetic.
    if (! mixMoving && wetFade == nullptr && wetSend[0] == nullptr && drySend[0] == nullptr)
    {
        for (int i = 0; i < n; ++i)
        {
            const auto s = (size_t) i;
            wetL[s] = dryL[s] * dryGain + wetL[s] * wetGain;
            wetR[s] = dryR[s] * dryGain + wetR[s] * wetGain;
        }
        return;
    }
    for (int i = 0; i < n; ++i)
    {
        if (mixMoving)
        {
            const double m = mixSmoother.getNextValue();
            wetGain = std::sin (m * halfPi);
            dryGain = std::cos (m * halfPi) * dryLevel;
        }
        const double g = wetFade != nullptr ? wetFade[i] : 1.0;
        const double wL = wetL[(size_t) i] * wetGain * g, wR = wetR[(size_t) i] * wetGain * g;
        const double dL = dryL[(size_t) i] * dryGain, dR = dryR[(size_t) i] * dryGain;
        const auto s = (size_t) i;
        if (wetSend[0] != nullptr)
        {
            wetSend[0][s] = wL;
            wetSend[1][s] = wR;
            if (drySend[0] != nullptr)
            {
                drySend[0][s] = dL;
                drySend[1][s] = dR;
                wetL[s] = wetR[s] = 0.0;
            }
            else
            {
                wetL[s] = dL;
                wetR[s] = dR;
            }
        }
        else if (drySend[0] != nullptr)
        {
            drySend[0][s] = dL;
            drySend[1][s] = dR;
            wetL[s] = wL;
            wetR[s] = wR;
        }
        else
        {
            wetL[s] = dL + wL;
            wetR[s] = dR + wR;
        }
    }
}

const double* NimbrelEngine::applyRoutingFade (int n) noexcept
{
    // A latch at rest steps its gain from 1 to exactly 1 and shapes it to exactly 1.
    if (! routingLatch.pending && routingLatch.gain == 1.0 && routingLatch.hold == 0)
        return nullptr;
    const double fall = routingLatch.fallingStep (n);
    // The latch in a local, for the same reason as the output limiter below.
    auto latch = routingLatch;
    double* gains = routingGains.get();
    for (int i = 0; i < n; ++i)
        gains[i] = latch.next (fall);
    routingLatch = latch;
    nimbrel::dsp::scaleInto (gains, wetL.get(), wetR.get(), wetL.get(), wetR.get(), n);
    return gains;
}

void NimbrelEngine::runMirelAfterMix (int n) noexcept
{
    const bool fading = routingLatch.gain < 1.0;
    if (fading)
    {
        std::copy (wetL.get(), wetL.get() + n, preReverbL.get());
        std::copy (wetR.get(), wetR.get() + n, preReverbR.get());
    }

    const auto ramp = characterRamp();
    character.runMirelAfterMix (wetL.get(), wetR.get(), n, ramp);
    character.runWowAndDerez (wetL.get(), wetR.get(), n, characterControls, ramp);

    if (fading)
    {
        const double s = smoothstep (routingLatch.gain);
        for (int i = 0; i < n; ++i)
        {
            wetL[(size_t) i] = preReverbL[(size_t) i] + s * (wetL[(size_t) i] - preReverbL[(size_t) i]);
            wetR[(size_t) i] = preReverbR[(size_t) i] + s * (wetR[(size_t) i] - preReverbR[(size_t) i]);
        }
    }
}

NIMBREL_CLONES void NimbrelEngine::writeOutput (float* outL, float* outR, int n) noexcept
{
    auto& s = smoothers[kOutputGain];
    const double g0 = gainFromControl (s.getCurrentValue());
    s.skip (n);
    const double g1 = gainFromControl (s.getCurrentValue());

    double* const sends[4] { wetSend[0], wetSend[1], drySend[0], drySend[1] };
    const bool wetSends = sends[0] != nullptr, drySends = sends[2] != nullptr;
    // The instant limiter in a local: the sample stores could alias its state, which then made a
    // round trip through memory every sample. (The look-ahead one owns buffers: never copied here.)
    auto outputLimiter = limiter;
    auto& ahead = lookaheadLimiter;
    const double* peaksAhead = outputAhead.get();
    for (int i = 0; i < n; ++i)
    {
        const auto k = (size_t) i;
        const double g = g1 != g0 ? g0 + (g1 - g0) * (double) (i + 1) / (double) n : g0;
        if (wetSends)
        {
            sends[0][k] *= g;
            sends[1][k] *= g;
        }
        if (drySends)
        {
            sends[2][k] *= g;
            sends[3][k] *= g;
        }
        double l = wetL[k] * g, r = wetR[k] * g;
        const double early = ahead.nextGain (peaksAhead[k]);
        if (early != 1.0)
        {
            l *= early;
            r *= early;
        }
        const double lim = outputLimiter.next (std::max (std::abs (l), std::abs (r)));
        outL[i] = (float) (l * lim);
        outR[i] = (float) (r * lim);
    }
    limiter = outputLimiter;
}

// The output's peak, per sample, once the ducker's delay has played the wet and dry buffers as
// they stand now: through the pans' current matrices, the mix and the output gain, each gain at
// the larger of its value and its target (a move under way lands within the delay). What follows
// the ducker besides (wow, derez, the filters after it, the MIREL stage after the mix) is left
// out; the look-ahead gain holds a millisecond either side of each estimate for the time the wow
// shifts a peak, and the instant limiter behind it takes what else gets through.
NIMBREL_CLONES void NimbrelEngine::estimateOutputAhead (int n) noexcept
{
    const double halfPi = juce::MathConstants<double>::halfPi;
    const auto& mix = smoothers[kMix];
    const double mixHigh = std::max (mix.getCurrentValue(), mix.getTargetValue());
    const double mixLow = std::min (mix.getCurrentValue(), mix.getTargetValue());
    const auto& out = smoothers[kOutputGain];
    const double gain = gainFromControl (std::max (out.getCurrentValue(), out.getTargetValue()));
    const double wetPart = gain * std::sin (std::clamp (mixHigh, 0.0, 1.0) * halfPi);
    const double dryPart = gain * std::cos (std::clamp (mixLow, 0.0, 1.0) * halfPi) * std::abs (dryLevel);
    if (wetAhead[0] != nullptr)
        for (int i = 0; i < n; ++i)
        {
            const auto k = (size_t) i;
            wetAhead[0][k] = wetPart * wetL[k];
            wetAhead[1][k] = wetPart * wetR[k];
            dryAhead[0][k] = dryPart * dryL[k];
            dryAhead[1][k] = dryPart * dryR[k];
        }
    // Only what stays in the engine's own output: a part sent to the surround render is limited there.
    const double wetGain = wetSend[0] == nullptr ? wetPart : 0.0;
    const double dryGain = drySend[0] == nullptr ? dryPart : 0.0;
    const auto& w = wetPan.getMatrix();
    const auto& d = sourcePan.getMatrix();
    double* ahead = outputAhead.get();
    for (int i = 0; i < n; ++i)
    {
        const auto k = (size_t) i;
        const double wl = w[0][0] * wetL[k] + w[0][1] * wetR[k], wr = w[1][0] * wetL[k] + w[1][1] * wetR[k];
        const double dl = d[0][0] * dryL[k] + d[0][1] * dryR[k], dr = d[1][0] * dryL[k] + d[1][1] * dryR[k];
        ahead[k] = std::max (std::abs (wetGain * wl + dryGain * dl), std::abs (wetGain * wr + dryGain * dr));
    }
}

// ---- stage steps ---------------------------------------------------------------------

void NimbrelEngine::designFilters() noexcept
{
    for (auto* block : { &filters, &filtersPost })
        block->design (smoothers[kHpf].getCurrentValue(), smoothers[kLpf].getCurrentValue());
}

void NimbrelEngine::setTiltGains() noexcept
{
    for (auto* block : { &filters, &filtersPost })
        block->setTiltDb (smoothers[kTilt].getCurrentValue());
}

void NimbrelEngine::applyFilterBlock (nimbrel::dsp::WetFilterBlock& block, const nimbrel::dsp::OnOffRamp& ramp,
                                      int n) noexcept
{
    if (n <= 0 || ramp.fullyOff())
        return;
    if (ramp.fullyOn())
    {
        block.process (wetL.get(), wetR.get(), n);
        return;
    }
    // Fading in, the block starts from rest: whatever it last held is from long ago.
    if (ramp.start <= 0.0)
        block.reset();
    copyWet (stageCopy2L.get(), stageCopy2R.get(), n);
    block.process (wetL.get(), wetR.get(), n);
    crossfadeFrom (stageCopy2L.get(), stageCopy2R.get(), ramp, n);
}

void NimbrelEngine::applyPreDelay (int n) noexcept { preDelay.process (wetL.get(), wetR.get(), n, controls.predelayMs); }

void NimbrelEngine::prepareVoiceSettings() noexcept
{
    nimbrel::dsp::MirelVoicePool::Knobs knobs;
    knobs.expanse = smoothers[kExpanse].getCurrentValue();
    knobs.dimension = smoothers[kDimension].getCurrentValue();
    knobs.diffusion = smoothers[kDiffusion].getCurrentValue();
    knobs.damping = smoothers[kDamping].getCurrentValue();
    knobs.modDepth = smoothers[kModDepth].getCurrentValue();
    knobs.modRate = smoothers[kModRate].getCurrentValue();
    knobs.dimensionControl = controls.dimension;
    voicePool.computeSettings (knobs, shortDecay);
}

void NimbrelEngine::runMirelVoices (int n) noexcept
{
    // Left for BLOOM, whose sound builds slowly, the voices keep their input while it builds:
    // faded at once, the MIREL tail had fallen 6.5 dB before BLOOM was heard.
    int type = controls.reverbType;
    if (! nimbrel::dsp::ReverbTypes::buildsSlowly (type))
        voiceHold = 0;
    else if (voiceLastType == 0 && ! firstChunk)
        voiceHold = types.buildHoldSamples();
    voiceLastType = controls.reverbType;
    if (voiceHold > 0)
    {
        type = 0;
        voiceHold -= n;
    }
    voicePool.process (wetL.get(), wetR.get(), n, type, firstChunk);
}

void NimbrelEngine::publishReverseTarget() noexcept
{
    const auto& c = controls;
    // The target is a pure function of these six controls; its table look-ups, logs and pows
    // ran every chunk although the controls hold still in almost all of them.
    const std::array<float, 6> inputs { c.reverseExpanse, c.dimension, c.damping, c.diffusion, c.modDepth, c.modRate };
    if (! reverseTargetValid || std::memcmp (inputs.data(), reverseTargetInputs.data(), sizeof (inputs)) != 0)
    {
        reverseTargetCache = nimbrel::dsp::reverseTargetFor (c.reverseExpanse, c.dimension, c.damping, c.diffusion,
                                                             c.modDepth, c.modRate, shortDecay);
        reverseTargetInputs = inputs;
        reverseTargetValid = true;
    }
    reverse.publish (reverseTargetCache, c.reverse);
}

void NimbrelEngine::runReverseStage (int n) noexcept
{
    // Left for a slot type (which builds slowly: BLOOM), the convolution rings out on top of the
    // wet, as a released slot does; left for MIREL, the voices it replaced carry the sound.
    reverse.process (preReverbL.get(), preReverbR.get(), wetL.get(), wetR.get(), n, controls.reverbType != 0);
}

void NimbrelEngine::applyDescendStage (float amountStart, float amountEnd, int n, const double* inputGain) noexcept
{
    nimbrel::dsp::applyOctaveDownStage (descend, descendIdle, amountStart, amountEnd, nimbrel::dsp::RampSpan::of (rampB),
                                        wetL.get(), wetR.get(), harmonicsL.get(), harmonicsR.get(), n, inputGain);
}

void NimbrelEngine::octaveUpSample (double inL, double inR, double& upL, double& upR) noexcept
{
    double downL, downR;
    ascend.pushSample (inL, inR, upL, upR, downL, downR);
}

void NimbrelEngine::processChorus (double* left, double* right, int n, float rate, float depth) noexcept
{
    chorus.process (left, right, n, rate, depth);
}

void NimbrelEngine::keepChorusRunning (int n) noexcept
{
    chorus.advance (preReverbL.get(), preReverbR.get(), n, smoothers[kModRate].getCurrentValue());
}

CharacterControls NimbrelEngine::takeCharacterControls (int n) noexcept
{
    CharacterControls c;
    auto span = [n] (nimbrel::dsp::ControlSmoother& s, auto& start, auto& end)
    {
        start = s.getCurrentValue();
        s.skip (n);
        end = s.getCurrentValue();
    };
    span (smoothers[kDrive], c.drive.driveStart, c.drive.driveEnd);
    c.drive.tube = controls.driveTube;
    c.drive.band = controls.driveBand;
    c.drive.freqHz = controls.driveFreqHz;
    c.drive.slope12 = controls.driveSlope12;
    span (smoothers[kMirel], c.mirel.mirelStart, c.mirel.mirelEnd);
    span (smoothers[kHiss], c.mirel.hissStart, c.mirel.hissEnd);
    span (smoothers[kSaturation], c.mirel.saturationStart, c.mirel.saturationEnd);
    c.mirel.wowRate = smoothers[kWowRate].getCurrentValue();
    c.mirel.wowRandom = smoothers[kWowRandom].getCurrentValue();
    span (smoothers[kDerez], c.derezStart, c.derezEnd);
    return c;
}

void NimbrelEngine::applyDucker (int n) noexcept
{
    ducker.process (wetL.get(), wetR.get(), dryL.get(), dryR.get(), n, smoothers[kDucking].getCurrentValue(), rampA.end);
}

void NimbrelEngine::applyStereoWetPan (int n) noexcept { wetPan.process (wetL.get(), wetR.get(), n, controls.wetPanX); }

void NimbrelEngine::applyStereoSourcePan (int n) noexcept
{
    sourcePan.process (dryL.get(), dryR.get(), n, controls.sourcePanX);
}

void NimbrelEngine::resetStages() noexcept
{
    wetPan.reset();
    sourcePan.reset();
    reverb.reset();
    voicePool.reset();
    filters.reset();
    filtersPost.reset();
    ascend.reset();
    descend.reset();
    character.reset();
    ducker.reset();
    chorus.reset();
    preDelay.reset (controls.predelayMs);
}
