#pragma once

#include "mirel/ExpanseCalibration.h"
#include "mirel/VaneReverb.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <array>
#include <optional>
#include <vector>

namespace nimbrel::dsp
{
// What an engine publishes for the reverse worker.
struct ReverseTarget
{
    float irDecay = 4.0f;     // response length, s, 0.1 to 20 (a measured RT60)
    float coreDecay = 4.0f;   // the voice's decay control, s, 0.1 to 40
    float dimension = 2.0f;
    float damping = 0.4f;
    float diffusion = 1.0f;
    float modDepth = 0.5f;
    float modRate = 1.0f;     // Hz
    ShortDecay shortDecay { false, 3.0f, 1.0f, 1.0f };
};

// One response to render: the target plus the engine's voice rotation (radians).
struct ReverseSpec : ReverseTarget
{
    std::array<float, 4> rotation {};
};

// Turns a ReverseSpec into the stereo response the REVERSE type plays: the MIREL voice's
// impulse response, loudness-matched to an unrotated voice, reversed, with a 10 ms fade-in
// (the quiet end of the forward tail) and a 3 ms fade-out (the forward onset).
// Used only with the processor's render mutex held.
class ReverseIRRenderer
{
public:
    static constexpr int kBlock = 512;

    // Allocates; the processor's preparation calls it under the render mutex.
    void prepare (double rate);

    // Fills out (2 channels x lengthFor (spec.irDecay)). Returns false, with out incomplete,
    // when `worker` is asked to exit; the check runs between blocks of 512 samples.
    bool render (const ReverseSpec& spec, juce::AudioBuffer<float>& out, const juce::Thread* worker = nullptr);
    // The voice's plain forward impulse response with the given rotation.
    bool renderForward (const ReverseSpec& spec, const std::array<float, 4>& rotation, int length,
                        juce::AudioBuffer<float>& out, const juce::Thread* worker = nullptr);

    int lengthFor (float irDecay) const noexcept;
    // Energy of a channel after the pink weighting filter (refined Kellet), from zero state.
    static double pinkEnergy (const float* x, int n) noexcept;

    VaneReverb voice;
    double sampleRate = 48000.0;
    std::vector<float> inL, inR, outL, outR;

private:
    // The pink weighting filter with its state and the energy of everything it has seen.
    struct PinkWeighting
    {
        double s[7] {};
        double energy = 0.0;
        void run (const float* x, int n) noexcept;
    };

    // Renders the impulse response block by block into `out` and/or through `pink` (one filter
    // per channel), so an energy can be measured without keeping the response.
    bool runImpulse (const ReverseSpec& spec, const std::array<float, 4>& rotation, int length,
                     juce::AudioBuffer<float>* out, PinkWeighting* pink, const juce::Thread* worker);
    void runBlock (int n) noexcept;

    // The unrotated voice's energy for the last target rendered: every rotated pair of a
    // surround bus matches its loudness to the same reference, which is measured once (or taken
    // from the front pair's own render) instead of rendered again for each pair.
    struct Reference
    {
        ReverseTarget target;
        int length = 0;
        double energy = 0.0;
    };
    std::optional<Reference> reference;
};
} // namespace nimbrel::dsp
