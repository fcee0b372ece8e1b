#pragma once

#include <cstdint>
#include <limits>
#include <vector>

// Master wow: a stereo delay of about one sample whose time is swung by three slow sine
// LFOs (0.5, 1.2 and 2.8 x the rate) plus a random walk per channel.
class MasterWow
{
public:
    // Start phases (radians) and noise seed of this engine; used by prepare and reset.
    void setVoice (const double phases[3], std::uint32_t voiceSeed) noexcept;

    // Allocates the delay lines: 100 ms plus four samples.
    void prepare (double sampleRate);
    void reset() noexcept;

    void setDepth (double d) noexcept { depth = d; }
    void setRate (double hz) noexcept { rate = hz; }
    void setRandom (double r) noexcept { random = r; }

    void processStereo (double* left, double* right, int numSamples) noexcept;

    // Shortest delay, in samples. A shorter delay would make one interpolation tap read the
    // oldest sample of the ring and leave a ghost echo about 100 ms late.
    static constexpr double kMinDelay = 1.0;

    int getLength() const noexcept { return length; }

private:
    double sampleRate = 44100.0;
    int length = 0;
    std::vector<double> bufferL, bufferR;
    int writeL = 0, writeR = 0;
    double depth = 0.0, rate = 0.1, random = 0.0;
    double depthRan = 0.0;   // the depth the last call ended with (0: none since the reset)
    // The randomness the last call ended with (NaN: none since the reset).
    double randomRan = std::numeric_limits<double>::quiet_NaN();
    // The rate and sample rate the LFO rotation steps were worked out for (NaN: not yet).
    double stepsRate = std::numeric_limits<double>::quiet_NaN(), stepsSampleRate = 0.0;
    double stepCos[3] {}, stepSin[3] {};
    double phase1 = 0.0, phase2 = 1.7, phase3 = 3.2;
    double walkA1 = 0.0, walkA2 = 0.0, walkB1 = 0.0, walkB2 = 0.0;
    std::uint32_t laneA = 501u, laneB = 607u;
    double startPhases[3] {};
    std::uint32_t seed = 0;
};
