/*
 * Lets tests render a stereo signal through a voice and set a voice's raw values with short-decay
 * shaping off. The voice must be prepared first, or setVoice has no network to write to.
 */
#pragma once

#include "mirel/ExpanseCalibration.h"
#include "mirel/VaneReverb.h"
#include "support/Measure.h"
#include "support/Signals.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace mireltest
{
using namespace nimbrel::test;

// Runs a voice over the given input in blocks of `block` samples.
inline Stereo runVoice (VaneReverb& voice, Stereo in, int block)
{
    // The input was taken by value, so processing it in place leaves the caller's signal intact.
    const int total = (int) in.left.size();
    for (int pos = 0; pos < total; pos += block)
    {
        // The last block may be shorter: 1000 samples in blocks of 480 run as 480, 480 and 40.
        const int n = std::min (block, total - pos);
        voice.process (in.left.data() + pos, in.right.data() + pos, n);
    }
    return in;
}

inline void setVoice (VaneReverb& voice, float decay, float size, float damping, float diffusion,
                      float modDepth, float modRate)
{
    nimbrel::dsp::ShortDecay off { false, 3.0f, 1.0f, 1.0f };
    nimbrel::dsp::voiceReverb (voice, decay, size, damping, diffusion, modDepth, modRate, off, nullptr);
}
} // namespace mireltest
