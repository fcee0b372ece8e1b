#pragma once

#include <limits>

#include <vector>

// Conditioning of the wet path: the high-pass/low-pass/tilt filter block and the
// crossfading pre-delay.
namespace nimbrel::dsp
{

struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a0 = 1.0, a1 = 0.0, a2 = 0.0;
};

// Butterworth sections (Q = 1/sqrt 2), normalised so that a0 = 1. The high-pass runs from 15 Hz
// up, the low-pass up to 19999 Hz; outside those ranges each is the identity.
Biquad designHighPass (double hz, double sampleRate) noexcept;
Biquad designLowPass (double hz, double sampleRate) noexcept;

// Tilt around a 1 kHz one-pole split: the band above moves by +t/2 dB and the band below by -t/2 dB.
struct TiltEq
{
    double crossover = 0.0;
    double lowGain = 1.0;
    double highGain = 1.0;
    double stateL = 0.0;
    double stateR = 0.0;
    double sampleRate = 44100.0;
    float gainsFor = std::numeric_limits<float>::quiet_NaN();   // tilt the gains hold (NaN: none)

    void prepare (double rate) noexcept;
    void reset() noexcept { stateL = stateR = 0.0; }
    void setTiltDb (float tiltDb) noexcept;
};

// The wet filter block: high-pass, then low-pass, then tilt, on two buffers in place.
class WetFilterBlock
{
public:
    void prepare (double rate) noexcept;
    void reset() noexcept;

    // Once per chunk from the smoothed controls; states carry over across coefficient changes.
    void design (float hpfHz, float lpfHz) noexcept;
    void setTiltDb (float tiltDb) noexcept { tilt.setTiltDb (tiltDb); }

    // When a frequency or the tilt moved since the last chunk, the chunk glides from where the
    // last one ended: the sections are redesigned every kGlidePiece samples along the way and the
    // tilt gains move sample by sample. Held still, one pass with the chunk's design.
    void process (double* left, double* right, int n) noexcept;

    static constexpr int kGlidePiece = 16;

    Biquad hpf, lpf;
    double filterState[16] {};
    TiltEq tilt;

private:
    void run (double* left, double* right, int n, const Biquad& high, const Biquad& low, double lowG0,
              double highG0, double lowG1, double highG1) noexcept;

    double sampleRate = 44100.0;
    // Frequencies hpf and lpf were designed for (NaN: none yet).
    float hpfFor = std::numeric_limits<float>::quiet_NaN(), lpfFor = std::numeric_limits<float>::quiet_NaN();
    // What the last chunk ended with (NaN: nothing ran since the last reset).
    float hpfRan = std::numeric_limits<float>::quiet_NaN(), lpfRan = std::numeric_limits<float>::quiet_NaN();
    double lowGainRan = 1.0, highGainRan = 1.0;
};

// Stereo pre-delay of up to half a second in single-precision rings; a change of delay
// crossfades between the old and the new tap over 30 ms.
class PreDelay
{
public:
    void prepare (double rate, float predelayMs);
    // Clears the rings and jumps to the delay of predelayMs without a crossfade.
    void reset (float predelayMs) noexcept;

    void process (double* left, double* right, int n, float predelayMs) noexcept;

    int getCurrentDelay() const noexcept { return currentDelay; }
    int getRingSize() const noexcept { return ringSize; }
    bool isCrossfading() const noexcept { return fade > 0.0f; }

private:
    int delayFor (float predelayMs) const noexcept;

    std::vector<float> ringL, ringR;
    int ringSize = 0;
    int writePos = 0;
    int currentDelay = 0;
    int nextDelay = 0;
    float fade = 0.0f;
    float fadeStep = 0.001f;
    double sampleRate = 44100.0;
};

} // namespace nimbrel::dsp
