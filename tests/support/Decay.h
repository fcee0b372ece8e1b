#pragma once

// Decay measurers shared by every test folder.

#include "../../tools/calibrate/MirelCalibration.h"
#include "Signals.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <vector>

namespace nimbrel::test
{
// RT60 in seconds of a stereo response of n samples by Schroeder backward integration of both
// channels' energy and a line fitted between fromDb and toDb of the decay curve (-5 and -35 dB
// make T30, -5 and -25 dB T20). Returns 0 when the curve never falls to toDb.
template <typename T>
double rt60 (const T* left, const T* right, size_t n, double rate, double fromDb, double toDb)
{
    std::vector<float> e (n);
    for (size_t i = 0; i < n; ++i)
        e[i] = (float) ((double) left[i] * left[i] + (double) right[i] * right[i]);
    return nimbrel::calibrate::fitRt60 (nimbrel::calibrate::schroederDb (e, n), rate, fromDb, toDb);
}

inline double rt60 (const Stereo& s, double rate, double fromDb, double toDb)
{
    return rt60 (s.left.data(), s.right.data(), s.left.size(), rate, fromDb, toDb);
}

// The same of a stereo buffer's two channels from sample `from` on.
inline double rt60 (const juce::AudioBuffer<float>& b, int from, double rate, double fromDb, double toDb)
{
    return rt60 (b.getReadPointer (0) + from, b.getReadPointer (1) + from, (size_t) (b.getNumSamples() - from), rate,
                 fromDb, toDb);
}
} // namespace nimbrel::test
