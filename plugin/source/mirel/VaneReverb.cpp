#include "mirel/VaneReverb.h"

#include <algorithm>
#include <cmath>

int VaneReverb::networkRateFor (double hostRate) noexcept
{
    return std::lround (hostRate) > RateBridge::kNetworkRate ? RateBridge::kNetworkRate : (int) hostRate;
}

void VaneReverb::prepareForRender (double hostRate, int maxBlockSize)
{
    sampleRate = hostRate;
    maxBlock = maxBlockSize;
    // Built at its rate: clearing its 2.2 MB once is enough.
    core = std::make_unique<_ReverbCore> (networkRateFor (hostRate));
    lastRampedValid = false;
    bridge.prepare (hostRate, maxBlockSize);
    seedPhases();

    const auto n = (size_t) std::max (maxBlockSize, 1);
    for (auto* buf : { &scratchInL, &scratchInR, &scratchOutL, &scratchOutR })
    {
        buf->reset (new float[n]);
        std::fill (buf->get(), buf->get() + n, 0.0f);
    }
}

void VaneReverb::seedPhases() noexcept
{
    if (core == nullptr)
        return;
    if (lfoPhases[0] != 0.0f || lfoPhases[1] != 0.0f || lfoPhases[2] != 0.0f || lfoPhases[3] != 0.0f)
        core->seedLfos (lfoPhases);
}

void VaneReverb::reset() noexcept
{
    lastRampedValid = false;
    if (core != nullptr)
        core->instanceClear();
    if (bridge.active)
        bridge.clear();
    seedPhases();
}

VaneReverb::RampedControls VaneReverb::rampedNow() const noexcept
{
    return { core->decay, core->diffusion, core->damping, core->modDepth };
}

void VaneReverb::setRamped (const RampedControls& c) noexcept
{
    core->decay = c.decay;
    core->diffusion = c.diffusion;
    core->damping = c.damping;
    core->modDepth = c.modDepth;
}

void VaneReverb::kernel (float* inL, float* inR, float* outL, float* outR, int n) noexcept
{
    // The network takes its controls once per call: taken at once, a decay or modulation depth
    // step at the start of a 512-sample block clicked (up to 120x the steady second difference).
    // A move is spread over the call in short pieces instead; held still, one call as before.
    RampedControls target = rampedNow();
    const bool finite = std::isfinite (target.decay) && std::isfinite (target.diffusion)
                     && std::isfinite (target.damping) && std::isfinite (target.modDepth);
    const RampedControls from = lastRamped;
    if (lastRampedValid && finite)
    {
        // Diffusion turns the output chain's rotations inside the loop: turned within one call,
        // the energy the chain's cells hold came out at once, a surge of up to +4 dB and a
        // broadband burst 30-40 ms later. It turns at a bounded speed, over several calls.
        const float maxTurn = kDiffusionPerSecond * (float) n / (float) networkRateFor (sampleRate);
        target.diffusion = from.diffusion + std::clamp (target.diffusion - from.diffusion, -maxTurn, maxTurn);
    }
    if (! lastRampedValid || target == from || n <= kDiffusionRampPiece || ! finite)
    {
        if (lastRampedValid && finite)
            setRamped (target);
        float* ins[2] = { inL, inR };
        float* outs[2] = { outL, outR };
        core->compute (n, ins, outs);
        lastRamped = target;
        lastRampedValid = finite;   // no line from a value the network could not take
        return;
    }

    const int piece = from.diffusion != target.diffusion ? kDiffusionRampPiece : kRampPiece;
    for (int start = 0; start < n; start += piece)
    {
        const int m = std::min (piece, n - start);
        const float t = (float) (start + m) / (float) n;
        auto at = [t] (float a, float b) { return a + t * (b - a); };
        setRamped ({ at (from.decay, target.decay), at (from.diffusion, target.diffusion),
                     at (from.damping, target.damping), at (from.modDepth, target.modDepth) });
        float* ins[2] = { inL + start, inR + start };
        float* outs[2] = { outL + start, outR + start };
        core->compute (m, ins, outs);
    }
    setRamped (target);
    lastRamped = target;
}

void VaneReverb::process (double* left, double* right, int count) noexcept
{
    if (core == nullptr || count < 1)
        return;
    const int piece = std::max (maxBlock, 1);
    for (int start = 0; start < count; start += piece)
        processPiece (left + start, right + start, std::min (piece, count - start));
}

void VaneReverb::processPiece (double* left, double* right, int count) noexcept
{
    float* inL = scratchInL.get();
    float* inR = scratchInR.get();
    float* outL = scratchOutL.get();
    float* outR = scratchOutR.get();
    for (int i = 0; i < count; ++i)
    {
        inL[i] = (float) left[i];
        inR[i] = (float) right[i];
    }

    if (bridge.active)
        bridge.process (inL, inR, outL, outR, count,
                        [this] (float* a, float* b, float* c, float* d, int n) { kernel (a, b, c, d, n); });
    else
        kernel (inL, inR, outL, outR, count);

    for (int i = 0; i < count; ++i)
    {
        left[i] = (double) outL[i];
        right[i] = (double) outR[i];
    }
}
