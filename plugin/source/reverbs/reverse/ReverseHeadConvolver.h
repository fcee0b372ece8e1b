#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "dsp/MatchedFft.h"
#include "reverbs/reverse/RetireRing.h"

#include <atomic>
#include <memory>
#include <vector>

namespace nimbrel::dsp
{
// Zero-latency convolution of one mono input with the two channels of a short response, computed
// as juce::dsp::Convolution 7.0.5 computes it on Linux (fallback FFT; no latency, uniform
// partitions, stereo, untrimmed, unnormalised, the response at the processing rate), bit for bit:
// its engine's partitions, packed spectra, product order and overlap, and its 50 ms crossfade
// when a new response is taken over, which waits while a crossfade runs. Both channels hear the
// same input, so its transforms are done once. A load transforms the response on the calling
// thread (JUCE did so on its loader thread); process() takes the latest over at its next call.
class ReverseHeadConvolver
{
public:
    struct Engine;

    ReverseHeadConvolver();
    ~ReverseHeadConvolver();
    ReverseHeadConvolver (const ReverseHeadConvolver&) = delete;
    ReverseHeadConvolver& operator= (const ReverseHeadConvolver&) = delete;

    // Allocates. The response played until the first load is a unit impulse.
    void prepare (double sampleRate, int maxBlock);
    // Any thread but the audio thread, one at a time: builds the engine for `response` (channel 0
    // left, channel 1 or else 0 right) and leaves it for process() to take over.
    void load (const juce::AudioBuffer<float>& response);
    // Audio thread: outL/outR = the convolution of in (n <= maxBlock, replacing; in may be outL).
    void process (const float* in, float* outL, float* outR, int n) noexcept;
    // Owner side, while the audio thread leaves it alone: clears the playing engine and ends a
    // crossfade; a response not yet taken over stays waiting.
    void reset() noexcept;
    // Length of the response being played (the latest taken over).
    int getCurrentIRSize() const noexcept { return currentSize.load (std::memory_order_acquire); }
    // Owner side: frees the engines the audio thread has finished with.
    void drainRetired() noexcept;

private:
    std::unique_ptr<Engine> makeEngine (const juce::AudioBuffer<float>& response) const;
    void run (Engine& e, const float* in, float* outL, float* outR, int n) noexcept;

    double sampleRate = 48000.0;
    int maxBlock = 512, blockSize = 512, fftSize = 1024;
    std::unique_ptr<MatchedFft> fft;
    Engine* current = nullptr;
    Engine* previous = nullptr;
    std::atomic<Engine*> pending { nullptr };
    std::atomic<int> currentSize { 0 };
    juce::LinearSmoothedValue<float> smoother;
    std::vector<float> smootherBuffer, mixL, mixR;
    RetireRing<Engine> retired;
};
} // namespace nimbrel::dsp
