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
    if (core != nullptr)
        core->instanceClear();
    if (bridge.active)
        bridge.clear();
    seedPhases();
}

void VaneReverb::kernel (float* inL, float* inR, float* outL, float* outR, int n) noexcept
{
    float* ins[2] = { inL, inR };
    float* outs[2] = { outL, outR };
    core->compute (n, ins, outs);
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
