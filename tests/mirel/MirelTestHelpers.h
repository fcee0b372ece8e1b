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
    const int total = (int) in.left.size();
    for (int pos = 0; pos < total; pos += block)
    {
        const int n = std::min (block, total - pos);
        voice.process (in.left.data() + pos, in.right.data() + pos, n);
    }
    return in;
}

inline Stereo impulse (int length, double left = 1.0, double right = 1.0, int at = 0)
{
    Stereo s { std::vector<double> ((size_t) length), std::vector<double> ((size_t) length) };
    s.left[(size_t) at] = left;
    s.right[(size_t) at] = right;
    return s;
}

inline Stereo noise (int length, unsigned seed = 1)
{
    Stereo s { std::vector<double> ((size_t) length), std::vector<double> ((size_t) length) };
    unsigned x = seed;
    auto next = [&x] { x = x * 1664525u + 1013904223u; return ((double) (x >> 8) / 16777216.0) - 0.5; };
    for (size_t i = 0; i < (size_t) length; ++i) { s.left[i] = next(); s.right[i] = next(); }
    return s;
}

inline void setVoice (VaneReverb& voice, float decay, float size, float damping, float diffusion,
                      float modDepth, float modRate)
{
    nimbrel::dsp::ShortDecay off { false, 3.0f, 1.0f, 1.0f };
    nimbrel::dsp::voiceReverb (voice, decay, size, damping, diffusion, modDepth, modRate, off, nullptr);
}
} // namespace mireltest
