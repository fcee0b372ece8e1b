#pragma once

#include "engine/character/DriveEffect.h"
#include "engine/character/TubeDrive.h"
#include "dsp/StereoLanes.h"
#include <array>
#include <vector>

// What the drive stage reads for one chunk.
struct DriveSettings
{
    double driveStart = 0.0;  // drive smoother before and after its skip by the chunk length
    double driveEnd = 0.0;
    bool tube = false;
    int band = 0;             // 0 off, 1 low-pass, 2 band-pass, 3 high-pass
    double freqHz = 1000.0;
    int slope12 = 1;          // non-zero: 12 dB per octave, else 6
};

// The drive stage: tape or tube drive on a chosen band. The band is split off with
// Butterworth state-variable and one-pole filters, the rest bypasses the drive and is
// delayed to match the tube path. Band, slope and drive mode changes crossfade over 20 ms.
class CharacterDrive
{
public:
    // Allocates the bypass and scratch buffers for chunks of up to maxChunk samples.
    void prepare (double sampleRate, int maxChunk);
    // Clears every state; the next chunk starts band and mode at their targets.
    void reset() noexcept;

    void process (double* left, double* right, int numSamples, const DriveSettings& settings) noexcept;
    // Tape or tube drive on the whole signal, with the mode crossfade.
    void processCore (double* left, double* right, int numSamples, const DriveSettings& settings) noexcept;

    double getModeMix() const noexcept { return modeMix; }
    double getBandMix() const noexcept { return bandMix; }
    int getTubeDelaySamples() const noexcept { return tubeDrive.getPathDelaySamples(); }

private:
    void designFilters (double freqHz) noexcept;

    struct SvfState { double ic1 = 0.0, ic2 = 0.0; };
    struct BandFilterState { SvfState stage1, stage2; double onePole = 0.0; };

    DriveEffect tapeDrive;
    TubeDrive tubeDrive;

    double sampleRate = 48000.0;
    int maxChunk = 0;

    int latchedBand = 0;
    int latchedSlope = 1;
    double bandMix = 0.0;
    double bandMixStep = 1.0 / 960.0;
    double bandLogFreq = 6.9;
    double bandLogCoef = 0.05;
    bool bandSnap = true;
    double a1 = 1.0, a2 = 0.0, a3 = 0.0, g1 = 0.0;
    double designedLogFreq = 0.0;   // bandLogFreq the coefficients were designed for (NaN: none)
    std::array<BandFilterState, 2> bandFilters {};
    // The band's rest and its latency ring, both channels side by side (left, right).
    std::vector<nimbrel::lanes::Double2> bandRest;
    std::array<nimbrel::lanes::Double2, 16> latencyRing {};
    int latencyIndex = 0;

    double modeMix = 0.0;
    double modeStep = 1.0 / 960.0;
    bool modeSnap = true;
    std::vector<double> tubeScratchL, tubeScratchR;
};
