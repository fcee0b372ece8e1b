#pragma once

#include <cstdint>
#include <memory>

// Four-voice stereo chorus working in place on two double buffers. The engine runs one on its
// pre-reverb copy and every reverb-type slot owns another; owners reset it through reset()
// or by clearing the lines and phases themselves, so the state is public.
class DryChorus
{
public:
    static constexpr double kRateMul[4] = { 1.0, 0.89, 1.13, 0.73 };
    static constexpr double kWeight[4] = { 0.4, 0.3, 0.2, 0.1 };

    DryChorus() = default;

    // Sizes the delay lines for 18 ms plus a margin and starts the voices from phaseSeed.
    // blockSize is not used.
    void prepare (double sampleRate, int blockSize);

    // What the owners' resets do: lines cleared, write index 0, voice phases from phaseSeed.
    void reset() noexcept;
    void setVoicePhasesFromSeed() noexcept;

    // rate: the first voice's LFO in Hz; depth 0..1 sets both the sweep (up to 7 ms above the
    // 11 ms base) and the wet share (up to 55 %). Nothing happens before prepare.
    void process (double* left, double* right, int n, float rate, float depth) noexcept;

    // Keeps the chorus running without producing output: the lines take the input and the
    // voices and write index advance exactly as in process.
    void advance (const double* left, const double* right, int n, float rate) noexcept;

    double sampleRate = 44100.0;
    int32_t bufferSize = 0;
    int32_t bufferMask = 0;
    int32_t writeIndex = 0;
    double voicePhase[4] = { 0.0, 0.25, 0.5, 0.75 };
    double phaseSeed = 0.0;
    std::unique_ptr<double[]> delayL, delayR;
};
