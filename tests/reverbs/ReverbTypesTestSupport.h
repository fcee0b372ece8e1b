#pragma once

#include "reverbs/ReverbTypes.h"
#include "support/Decay.h"
#include "support/Measure.h"
#include "support/Signals.h"

#include <cmath>
#include <vector>

namespace typestest
{
using nimbrel::dsp::ReverbTypes;
using nimbrel::dsp::TypeKnobs;

using namespace nimbrel::test;

// Drives a ReverbTypes as the engine does, chunk by chunk, with a fixed type and knobs;
// `typeAt` may change the type per chunk (its argument is the chunk's first sample).
template <typename TypeAt>
Stereo runTypes (ReverbTypes& types, const Stereo& in, int block, const TypeKnobs& knobs, TypeAt typeAt,
                 bool firstChunk = true)
{
    Stereo out = silence (in.left.size());
    const size_t total = in.left.size();
    for (size_t pos = 0; pos < total; pos += (size_t) block)
    {
        const int n = (int) std::min<size_t> ((size_t) block, total - pos);
        types.processChunk (typeAt (pos), firstChunk, knobs, in.left.data() + pos, in.right.data() + pos,
                            out.left.data() + pos, out.right.data() + pos, n);
        firstChunk = false;
    }
    return out;
}

inline Stereo runType (ReverbTypes& types, const Stereo& in, int block, const TypeKnobs& knobs, int type)
{
    return runTypes (types, in, block, knobs, [type] (size_t) { return type; });
}

// The knobs the per-type decay tests start from: DAMPING 0.8 of the knob, full diffusion,
// moderate modulation.
inline TypeKnobs decayKnobs (float expanse, float dimension, float damping = 0.64f, float diffusion = 1.0f)
{
    TypeKnobs k;
    k.expanse = expanse;
    k.dimension = dimension;
    k.damping = damping;
    k.diffusion = diffusion;
    k.modDepth = 0.5f;
    k.modRate = 0.5f;
    return k;
}

// A unit impulse in both channels through a freshly prepared slot playing `type`.
inline Stereo typeImpulse (int type, double rate, const TypeKnobs& knobs, double seconds, int block = 512)
{
    ReverbTypes types;
    types.prepare (rate, block);
    Stereo in = silence ((size_t) (seconds * rate));
    in.left[0] = in.right[0] = 1.0;
    return runType (types, in, block, knobs, type);
}
} // namespace typestest
