#pragma once

// reverbs/reverse/: the REVERSE type: per-engine hand-over, the impulse-response renderer and the
// two-part convolver.

#include "reverbs/reverse/ReverseConvolver.h"
#include "reverbs/reverse/ReverseInputHistory.h"
#include "reverbs/reverse/ReverseIRRenderer.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace nimbrel::dsp
{
// The target for the engine's reverse controls: the decay bent at the short end for the voice,
// and the response length from the network's measured RT60, with the shortest pulled onto 0.5 s.
ReverseTarget reverseTargetFor (float reverseExpanse, float dimension, float damping, float diffusion,
                                float modDepth, float modRate, const ShortDecay& shortDecay) noexcept;

// True when two targets differ by more than the publish tolerances.
bool reverseTargetChanged (const ReverseTarget& next, const ReverseTarget& last) noexcept;

// One engine's reverse reverb. The audio thread publishes targets and plays the convolver; the
// reverse worker (or, while the host renders offline, the audio thread) renders responses and
// hands them over under the processor's render mutex. `state` is the one word both sides change.
class ReverseReverb
{
public:
    enum State : int32_t { None = 0, Busy = 1, Ready = 2, Playing = 3, ResetRequested = 4 };

    ReverseReverb();
    ~ReverseReverb() = default;
    ReverseReverb (const ReverseReverb&) = delete;
    ReverseReverb& operator= (const ReverseReverb&) = delete;

    // Host thread, render mutex held: discards the convolver, sizes the chunk buffers and the
    // input history.
    void prepare (double rate, int maxChunk);
    // Render reset: the input so far is forgotten and a playing engine fades back in from a
    // convolver that has heard only what comes after.
    void requestReset() noexcept;

    // Audio thread, once per chunk. Returns true when the target changed and was published.
    bool publish (const ReverseTarget& next, bool enable) noexcept;

    // Brings the convolver up to date with the published target; blocks the caller. Render
    // mutex held. immediate: the offline audio thread (waits for loads, rate-limits re-renders
    // in audio time); otherwise the worker, whose exit request ends any render or wait.
    void service (ReverseIRRenderer& renderer, bool immediate, const juce::Thread* worker = nullptr);

    // The reverse stage of a chunk: keeps the pre-reverb mono sum in the input history, and
    // crossfades wet toward its convolution over 40 ms when enabled, back when not. A convolver
    // taken into play first catches up on the input since it was primed, unheard.
    // ringOut: REVERSE left for a type the slots play. Wet still fades back over 40 ms, but the
    // convolution's input fades out over 20 ms and its swells ring on at the gain they had, as a
    // released slot's tail does, until its response has passed.
    void process (const double* preL, const double* preR, double* wetL, double* wetR, int n,
                  bool ringOut = false) noexcept;

    // Audio thread: whether the offline service has work, and whether this engine can start.
    bool needsService() const noexcept;
    bool hasResponse() const noexcept;

    int getState() const noexcept { return state.load (std::memory_order_acquire); }
    bool isEnabled() const noexcept { return enabled.load (std::memory_order_relaxed); }
    int getPublishedSeq() const noexcept { return publishedSeq.load (std::memory_order_acquire); }
    int getRenderedSeq() const noexcept { return renderedSeq.load (std::memory_order_acquire); }
    ReverseConvolver* getActive() const noexcept { return active.load (std::memory_order_acquire); }
    float getFade() const noexcept { return fade; }
    ReverseTarget getTarget() const noexcept;
    // Renders started by service since construction (worker and offline).
    int getRenderCount() const noexcept { return renders.load (std::memory_order_relaxed); }

    std::array<float, 4> rotation {};
    double sampleRate = 48000.0;
    int maxBlock = 512;
    bool allReady = true;

    // Whether the playing convolver is heard yet (it catches up on the input unheard first).
    bool isAudible() const noexcept { return getState() == Playing && started; }

private:
    void updateResponse (ReverseIRRenderer& renderer, bool immediate, const juce::Thread* worker);
    // Owner side: primes the convolver from the input history when it is not primed for the
    // current history or has fallen a quarter second behind it.
    void refreshPriming();
    bool primingStale() const noexcept;
    // Runs the convolver over the history from where it stands up to `until`, at most `budget`
    // samples, its output thrown away.
    void feedFromHistory (ReverseConvolver& conv, int64_t until, int budget, float* in, float* sinkL, float* sinkR) noexcept;
    ReverseSpec composeSpec() const noexcept;
    bool debounce (int seq, bool immediate) noexcept;
    void confirmLoaded (bool immediate, const juce::Thread* worker);

    std::unique_ptr<ReverseConvolver> convolver;
    int lastSeenSeq = -1;
    // Debounce clock: milliseconds for the worker, samples of audio for the offline service.
    int64_t lastChange = 0, firstChange = 0;
    bool firstChangeSet = false, debounceInAudioTime = false;
    std::atomic<ReverseConvolver*> active { nullptr };
    std::atomic<int32_t> state { None };
    std::atomic<bool> enabled { false };
    std::atomic<int32_t> publishedSeq { 0 };
    std::atomic<int32_t> renderedSeq { -1 };
    // The sequence whose response was loaded last; ahead of renderedSeq until the head runs it.
    int loadedSeq = -1;
    bool prepared = false;
    bool firstChunk = true;

    // The published target, field by field, so that the worker may read while the audio thread
    // writes; a copy torn by a publish is followed by a higher publishedSeq and a new render.
    std::array<std::atomic<float>, 10> targetWords {};
    std::atomic<bool> targetShortOn { false };
    ReverseTarget lastPublished;

    std::unique_ptr<float[]> monoIn, outL, outR, pastIn;
    float fade = 0.0f, fadeStep = 0.001f;
    // The convolution's input gain while it rings out (1 otherwise), its output's gain meanwhile,
    // and how long its input has been silent.
    float inputFade = 1.0f, inputFadeStep = 0.001f, ringHold = 0.0f;
    int64_t silentInput = 0;

    ReverseInputHistory history;
    // Where the convolver stands in the history, and the clear it was primed after. Written by
    // whichever side owns the convolver (the state word hands it over), read by both.
    std::atomic<int64_t> convolverClock { 0 }, primedFrom { -1 };
    std::atomic<bool> primed { false };
    bool started = false;
    std::atomic<int64_t> audioClock { 0 };
    std::atomic<int> renders { 0 };
};
} // namespace nimbrel::dsp
