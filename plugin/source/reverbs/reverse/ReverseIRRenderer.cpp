/*
 * Drives a reverb voice offline with a single impulse and shapes what comes out into a reversed
 * stereo response. render() runs the voice through runImpulse(), which fills the buffer and
 * measures its weighted energy in the same pass, then corrects the level, reverses and fades. The
 * voice, the block buffers and the remembered reference energy are shared by all renders, so they
 * cannot overlap. prepare() sets the sample rate and drops the reference, since an energy measured
 * at another rate no longer applies.
 */
#include "reverbs/reverse/ReverseIRRenderer.h"

#include <algorithm>
#include <cmath>

namespace nimbrel::dsp
{
namespace
{
// Exact comparison is intended for a cache key: the slightest change in a setting causes a new
// measurement. Rotation is not part of it, so differently rotated specs share one reference.
bool sameTarget (const ReverseTarget& a, const ReverseTarget& b) noexcept
{
    return a.irDecay == b.irDecay && a.coreDecay == b.coreDecay && a.dimension == b.dimension && a.damping == b.damping
        && a.diffusion == b.diffusion && a.modDepth == b.modDepth && a.modRate == b.modRate
        && a.shortDecay.on == b.shortDecay.on && a.shortDecay.threshold == b.shortDecay.threshold
        && a.shortDecay.diffusion == b.shortDecay.diffusion && a.shortDecay.dimension == b.shortDecay.dimension;
}
} // namespace

void ReverseIRRenderer::prepare (double rate)
{
    sampleRate = rate > 0.0 ? rate : 48000.0;
    voice.prepareForRender (sampleRate, kBlock);
    for (auto* v : { &inL, &inR, &outL, &outR })
        v->assign ((size_t) kBlock, 0.0f);
    reference.reset();
}

int ReverseIRRenderer::lengthFor (float irDecay) const noexcept
{
    // A decay of 4 s at 48 kHz gives 192000 samples; values outside 0.1 to 20 s are clamped first.
    return std::max (64, (int) std::lround (std::clamp (irDecay, 0.1f, 20.0f) * sampleRate));
}

void ReverseIRRenderer::runBlock (int n) noexcept
{
    if (voice.core == nullptr)
    {
        std::fill (outL.begin(), outL.begin() + n, 0.0f);
        std::fill (outR.begin(), outR.begin() + n, 0.0f);
        return;
    }
    if (voice.bridge.active)
        voice.bridge.process (inL.data(), inR.data(), outL.data(), outR.data(), n,
                              [this] (float* a, float* b, float* c, float* d, int k) { voice.kernel (a, b, c, d, k); });
    else
        voice.kernel (inL.data(), inR.data(), outL.data(), outR.data(), n);
}

bool ReverseIRRenderer::renderForward (const ReverseSpec& spec, const std::array<float, 4>& rotation, int length,
                                       juce::AudioBuffer<float>& out, const juce::Thread* worker)
{
    return runImpulse (spec, rotation, length, &out, nullptr, worker);
}

bool ReverseIRRenderer::runImpulse (const ReverseSpec& spec, const std::array<float, 4>& rotation, int length,
                                    juce::AudioBuffer<float>* out, PinkWeighting* pink, const juce::Thread* worker)
{
    // Lets a render work even if the buffers have not been allocated by prepare().
    if (inL.size() < (size_t) kBlock)
        for (auto* v : { &inL, &inR, &outL, &outR })
            v->assign ((size_t) kBlock, 0.0f);

    std::copy (rotation.begin(), rotation.end(), voice.lfoPhases);
    voice.reset();
    voiceReverb (voice, spec.coreDecay, spec.dimension, spec.damping, spec.diffusion, spec.modDepth, spec.modRate,
                 spec.shortDecay, nullptr);

    auto exitRequested = [worker] { return worker != nullptr && worker->threadShouldExit(); };

    // 0.1 s of silence lets the voice's control smoothing settle before the impulse.
    for (int offset = 0; offset < (int) (0.1 * sampleRate); offset += kBlock)
    {
        std::fill (inL.begin(), inL.end(), 0.0f);
        std::fill (inR.begin(), inR.end(), 0.0f);
        runBlock (kBlock);
    }

    // Old contents are not kept, and memory is reused where it suffices; the loop below writes
    // each sample.
    if (out != nullptr)
        out->setSize (2, length, false, false, true);
    for (int position = 0; position < length; position += kBlock)
    {
        if (exitRequested())
            return false;
        // The last block may be short: 176400 samples end with one of 272.
        const int n = std::min (length - position, kBlock);
        std::fill (inL.begin(), inL.end(), 0.0f);
        std::fill (inR.begin(), inR.end(), 0.0f);
        if (position == 0)
            inL[0] = inR[0] = 1.0f;
        runBlock (n);
        if (out != nullptr)
        {
            out->copyFrom (0, position, outL.data(), n);
            out->copyFrom (1, position, outR.data(), n);
        }
        if (pink != nullptr)
        {
            // The filters keep their state between blocks, so the energy equals that of one
            // uninterrupted pass.
            pink[0].run (outL.data(), n);
            pink[1].run (outR.data(), n);
        }
    }
    return true;
}

void ReverseIRRenderer::PinkWeighting::run (const float* x, int n) noexcept
{
    static constexpr double a[6] { 0.99886, 0.99332, 0.969, 0.8665, 0.55, -0.7616 };
    static constexpr double g[6] { 0.0555179, 0.0750759, 0.153852, 0.3104856, 0.5329522, -0.016898 };
    for (int i = 0; i < n; ++i)
    {
        const double in = x[i];
        double y = 0.0;
        for (int k = 0; k < 6; ++k)
        {
            s[k] = a[k] * s[k] + g[k] * in;
            y += s[k];
        }
        // s[6] still holds the previous sample's share here and is replaced only afterwards, which
        // makes this term a one-sample delay.
        y += s[6] + 0.5362 * in;
        s[6] = 0.115926 * in;
        energy += y * y;
    }
}

double ReverseIRRenderer::pinkEnergy (const float* x, int n) noexcept
{
    PinkWeighting pink;
    pink.run (x, n);
    return pink.energy;
}

bool ReverseIRRenderer::render (const ReverseSpec& spec, juce::AudioBuffer<float>& out, const juce::Thread* worker)
{
    const int length = lengthFor (spec.irDecay);
    // Energy is taken from the forward response before any fade, here and for the reference, so
    // the two are comparable.
    PinkWeighting outPink[2];
    if (! runImpulse (spec, spec.rotation, length, &out, outPink, worker))
        return false;
    const double eOut = outPink[0].energy + outPink[1].energy;

    const bool rotated = std::any_of (spec.rotation.begin(), spec.rotation.end(), [] (float r) { return r != 0.0f; });
    const bool referenceKnown = reference && reference->length == length && sameTarget (reference->target, spec);
    // An unrotated render is its own reference and needs no gain. Storing spec as a ReverseTarget
    // drops the rotation.
    if (! rotated)
        reference = Reference { spec, length, eOut };
    else
    {
        // A rotated voice's modulation starts elsewhere in its cycle; match its loudness to the
        // unrotated voice so that every pair plays the same level.
        if (! referenceKnown)
        {
            PinkWeighting refPink[2];
            // Passing no buffer leaves the response already in out untouched while the unrotated
            // voice is measured.
            if (! runImpulse (spec, {}, length, nullptr, refPink, worker))
                return false;
            reference = Reference { spec, length, refPink[0].energy + refPink[1].energy };
        }
        const double eRef = reference->energy;
        // Energy grows with the square of the gain, hence the root: eRef = 1 and eOut = 4 give
        // 0.5. Near-silent responses are left alone, which also avoids dividing by zero.
        if (eOut > 1e-30 && eRef > 1e-30)
            out.applyGain ((float) std::sqrt (eRef / eOut));
    }

    // At 48 kHz the fades take 480 and 144 samples. The quarter limit keeps them from meeting in a
    // short response.
    const int fadeIn = std::min ((int) (0.01 * sampleRate), length / 4);
    const int fadeOut = std::min ((int) (0.003 * sampleRate), length / 4);
    const float pi = juce::MathConstants<float>::pi;
    for (int ch = 0; ch < 2; ++ch)
    {
        float* x = out.getWritePointer (ch);
        std::reverse (x, x + length);
        // A raised cosine: gain 0 at i = 0 and 0.5 halfway. It must follow the reversal, since it
        // applies to the start as played.
        for (int i = 0; i < fadeIn; ++i)
            x[i] *= 0.5f - 0.5f * std::cos (pi * (float) i / (float) fadeIn);
        // Counts back from the end, so the final sample, the first of the forward response, gets
        // gain 0.
        for (int j = 0; j < fadeOut; ++j)
            x[length - 1 - j] *= 0.5f - 0.5f * std::cos (pi * (float) j / (float) fadeOut);
    }
    return true;
}
} // namespace nimbrel::dsp
