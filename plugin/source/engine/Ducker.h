#pragma once

#include <vector>

namespace nimbrel::dsp
{

// Lowers the wet signal while the dry key is loud. The wet path always runs through a 5 ms
// lookahead delay so the dip lands before the wet transient it answers; the key is not delayed.
class Ducker
{
public:
    void prepare (double rate);
    void reset() noexcept;

    // In place on the wet buffers. ducking is smoother 16's value (0..1) and reverbRampEnd the
    // reverb on/off ramp's value at the end of the chunk: the reverb switched off has no depth.
    // The depth they give is reached at the chunk's last sample, ramped from the previous chunk's.
    void process (double* wetL, double* wetR, const double* dryL, const double* dryR, int n,
                  double ducking, double reverbRampEnd) noexcept;

    // Samples of delay on the wet path: max(1, round(5 ms)); engine 0 reports it as latency.
    int getLookahead() const noexcept { return lookahead; }
    // Reduction in dB applied to the last sample processed.
    double getLastReductionDb() const noexcept { return lastReduction; }

    static int lookaheadFor (double rate) noexcept;

private:
    // The idle path's plain lookahead delay of one channel over a chunk.
    void delayIdle (double* wet, std::vector<double>& ring, int n) noexcept;

    double sampleRate = 44100.0;
    double envAttack = 0.0, envRelease = 0.0;
    double envelope = 0.0;
    double fastAttack = 0.0, fastRelease = 0.0;
    double slowAttack = 0.0, slowRelease = 0.0;
    double fast = 0.0, slow = 0.0;
    double ratio = 0.95;
    double depth = 0.0;      // the last chunk's depth in dB, where the next chunk's ramp starts
    bool depthKnown = false; // false after reset: the first chunk starts at its own depth
    int lookahead = 1;
    int ringSize = 5;
    int writePos = 0;
    std::vector<double> ringL, ringR;
    std::vector<double> held;   // the idle delay's first outputs, read before the ring is written
    double lastReduction = 0.0;
};

} // namespace nimbrel::dsp
