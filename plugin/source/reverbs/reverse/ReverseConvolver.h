#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include "dsp/MatchedFft.h"
#include "reverbs/reverse/RetireRing.h"
#include "reverbs/reverse/ReverseHeadConvolver.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

namespace nimbrel::dsp
{
// to := the crossfade over n samples from `from` to `to` (a new kernel's first period), its level
// sliding linearly from the one's to the other's whatever the two outputs' correlation.
void crossfadePeriod (const float* from, float* to, int n) noexcept;

// Uniformly partitioned frequency-domain convolver for the part of a response after its first
// 8192 samples: partitions of 4096, FFTs of 8192, the work of a period spread over its chunks.
// Spectra (input history, kernels, accumulators) hold bins 0 to 4096 as 4097 real parts followed
// by 4097 imaginary parts, so the multiply-accumulate runs in vector lanes.
// Kernels are built on the worker, taken by the audio thread at a period start by atomic
// exchange, crossfaded over one period and handed back through a ring to be freed on the worker.
class ReverseTailConvolver
{
public:
    static constexpr int kPartition = 4096;
    static constexpr int kFftSize = 8192;
    static constexpr int kSpectrumFloats = 8194;
    static constexpr int kBins = kSpectrumFloats / 2;

    struct Kernel
    {
        int32_t numPartitions = 0;
        int32_t spectrumFloats = kSpectrumFloats;
        std::unique_ptr<float[]> L, R;
    };

    ReverseTailConvolver();
    ~ReverseTailConvolver();
    ReverseTailConvolver (const ReverseTailConvolver&) = delete;
    ReverseTailConvolver& operator= (const ReverseTailConvolver&) = delete;

    // Room for a response of 20 seconds at sampleRate. Allocates.
    void prepare (double sampleRate);
    // Clears the signal state; the kernels stay. Only while the audio thread leaves it alone.
    void reset() noexcept;

    // Worker: transforms the samples after the head of `response` into a kernel and publishes it.
    // Returns false, publishing nothing, when `worker` is asked to exit (checked per partition).
    bool load (const juce::AudioBuffer<float>& response, const juce::Thread* worker = nullptr);
    // Worker: frees the kernels the audio thread has retired.
    void drainRetired() noexcept;

    // Audio thread: adds the tail of the convolution of `in` into outL/outR.
    void process (const float* in, float* outL, float* outR, int n) noexcept;
    // Owner side, while the audio thread leaves the tail alone: the latest kernel plays at once
    // and the state becomes what playing the count samples of `past` would have left.
    void prime (const float* past, int count);
    void inverseTransform (int row) noexcept;

    int getCapacity() const noexcept { return capacity; }
    // Audio thread: how many samples after the input the kernels it plays reach.
    int playingSpan() const noexcept
    {
        const int parts = std::max (active != nullptr ? active->numPartitions : 0,
                                    previous != nullptr ? previous->numPartitions : 0);
        return parts > 0 ? 2 * kPartition + kPartition * parts : 0;
    }
    // Number of kernels waiting in the ring (worker side).
    int retiredCount() const noexcept { return retired.count(); }

private:
    void startPeriod() noexcept;
    void forwardTransform() noexcept;
    // Both rows take step `step` together: one pass over the input spectrum feeds both.
    void multiplyAccumulate (int step) noexcept;
    void advanceRows (int target) noexcept;

    const int partitionSize = kPartition;
    const int fftSize = kFftSize;
    const int spectrumFloats = kSpectrumFloats;
    MatchedFft fft { 13 };
    int capacity = 1;
    std::unique_ptr<float[]> history, window, newInput, accL, accR, prevAccL, prevAccR;
    std::unique_ptr<float[]> pairAL, pairAR, pairBL, pairBR, fadeBuffer;
    float* playing[2] {};
    float* next[2] {};
    int historyIndex = 0;
    int pos = 0;
    int rowProgress[2] {};
    bool forwardDone = false;
    bool rowDone[2] {};
    Kernel* active = nullptr;
    Kernel* previous = nullptr;
    std::atomic<Kernel*> pending { nullptr };
    RetireRing<Kernel> retired;
};

// Plays one engine's reversed response without added latency: the first 8192 samples in
// ReverseHeadConvolver (JUCE's zero-latency convolution, to the bit), the rest in
// ReverseTailConvolver. Both channels take the same mono input; channel 0 plays the response's
// left channel, channel 1 its right.
class ReverseConvolver
{
public:
    static constexpr int kHeadLength = 8192;

    ReverseConvolver() = default;
    ~ReverseConvolver();
    ReverseConvolver (const ReverseConvolver&) = delete;
    ReverseConvolver& operator= (const ReverseConvolver&) = delete;

    void prepare (double sampleRate, int maxBlock);

    // The thread that owns the convolver (worker while the engine is Busy, or the offline
    // audio thread) loads both parts; the worker may also load while the audio thread plays.
    // Both parts are taken over by process(): the head at its next call when no crossfade runs,
    // the tail at a period start.
    // Both return false when `worker` is asked to exit before the tail's kernel is published.
    bool loadImpulseResponse (const juce::AudioBuffer<float>& response, const juce::Thread* worker = nullptr);
    // Owner side: frees what the audio thread has retired.
    void drainRetired() noexcept
    {
        head.drainRetired();
        tail.drainRetired();
    }

    // Owner side. Waits until the head runs the latest load, at most timeoutMs; with
    // feedSilence the head is run on silence meanwhile, so a crossfade the head has begun can
    // finish and the new engine be taken over. Then, with flush, 0.1 s of silence clears it.
    // Returns false on timeout or when `worker` is asked to exit.
    bool waitForImpulseResponse (int timeoutMs, bool flush, bool feedSilence, const juce::Thread* worker);
    bool headRunsLatest() const noexcept { return head.getCurrentIRSize() == expectedHeadLength; }

    // Audio thread: how long the responses it plays ring after their input stops (samples).
    int playingLength() const noexcept { return std::max (head.getCurrentIRSize(), tail.playingSpan()); }
    // Audio thread: out = head(in) + tail(in), n <= maxBlock.
    void process (const float* in, float* outL, float* outR, int n) noexcept;
    // Owner side: clears head and tail.
    void reset() noexcept;

    // The input a primed convolver needs: its latest response and the tail's two periods.
    int primeSpan() const noexcept { return responseLength + 2 * ReverseTailConvolver::kPartition; }
    // Owner side, while the audio thread leaves the convolver alone: clears both parts and runs
    // them over the count samples of `past` (newest last), as if they had played them. The tail
    // transforms the old periods only; the head hears its last two lengths.
    void prime (const float* past, int count);

    ReverseHeadConvolver head;
    ReverseTailConvolver tail;
    juce::AudioBuffer<float> scratch;
    double sampleRate = 48000.0;
    int maxBlock = 512;
    int loadSerial = 0;
    int expectedHeadLength = 0;
    int responseLength = 0;

private:
    juce::AudioBuffer<float> makeHeadBuffer (const juce::AudioBuffer<float>& response);
};
} // namespace nimbrel::dsp
