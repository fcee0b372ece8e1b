#pragma once

// mirel/: the MIREL network (generated core, rate bridge, voice, voice pool) and its decay
// calibration, used by the engine and by the reverb types.

#include "mirel/RateBridge.h"
#include "mirel/ReverbCore.h"

#include <memory>

// One voice of the MIREL network: the generated network at the host rate up to 48 kHz,
// behind the rate bridge above it. Returns the reverberant signal only.
class VaneReverb
{
public:
    VaneReverb() = default;
    VaneReverb (const VaneReverb&) = delete;
    VaneReverb& operator= (const VaneReverb&) = delete;

    // Builds a fresh network, prepares the bridge and the scratch buffers. Allocates.
    void prepareForRender (double hostRate, int maxBlock);

    // In place; the block must have at most maxBlock samples (longer blocks are run in pieces).
    void process (double* left, double* right, int count) noexcept;

    // Clears the network and the bridge, keeps the controls, re-seeds the LFOs.
    void reset() noexcept;

    // Seeds the network's LFOs from lfoPhases when any of them is non-zero.
    void seedPhases() noexcept;

    // Runs the network on network-rate buffers; the bridge's callable.
    void kernel (float* inL, float* inR, float* outL, float* outR, int n) noexcept;

    float lfoPhases[4] {};
    std::unique_ptr<_ReverbCore> core;
    RateBridge bridge;
    std::unique_ptr<float[]> scratchInL, scratchInR, scratchOutL, scratchOutR;
    double sampleRate = 44100.0;
    int maxBlock = 512;

    // The rate the network runs at for a host rate.
    static int networkRateFor (double hostRate) noexcept;

    // While decay, diffusion, damping or modulation depth move, the network runs in pieces of
    // this many samples, each with controls a straight line further from the last call's values;
    // diffusion turns the network's rotations and needs the shorter pieces to move without a click.
    static constexpr int kRampPiece = 8;
    static constexpr int kDiffusionRampPiece = 2;
    // The fastest the diffusion turns (radians of the output chain's rotation per second).
    static constexpr float kDiffusionPerSecond = 4.0f;

private:
    // The controls the network ramps rather than takes at once, as the last call ended with.
    struct RampedControls
    {
        float decay, diffusion, damping, modDepth;
        bool operator== (const RampedControls& o) const noexcept
        {
            return decay == o.decay && diffusion == o.diffusion && damping == o.damping && modDepth == o.modDepth;
        }
    };
    RampedControls rampedNow() const noexcept;
    void setRamped (const RampedControls& c) noexcept;

    void processPiece (double* left, double* right, int count) noexcept;

    RampedControls lastRamped {};
    bool lastRampedValid = false;
};
