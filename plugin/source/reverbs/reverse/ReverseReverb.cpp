#include "reverbs/reverse/ReverseReverb.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace nimbrel::dsp
{
ReverseTarget reverseTargetFor (float reverseExpanse, float dimension, float damping, float diffusion,
                                float modDepth, float modRate, const ShortDecay& shortDecay) noexcept
{
    ReverseTarget t;
    const float x = std::clamp (reverseExpanse, 0.1f, 40.0f);
    t.coreDecay = shortEndBend (x, dimension, diffusion);

    double r = expanse_cal::nbRt60Measured (x, dimension, diffusion, modDepth);
    const double r0 = expanse_cal::nbRt60Measured (0.1, dimension, diffusion, modDepth);
    if (std::abs (r0 / 0.5 - 1.0) <= 0.2)
    {
        // The shortest measured decay lands on 0.5 s; the correction fades out at twice that.
        const double t2 = 2.0 * std::max (0.5, r0);
        if (r < t2)
        {
            const double q = std::clamp (std::log (t2 / std::max (r, 1e-6)) / std::log (t2 / r0), 0.0, 1.0);
            r *= std::pow (0.5 / r0, q);
        }
    }
    t.irDecay = std::clamp ((float) r, 0.1f, 20.0f);
    t.dimension = dimension;
    t.damping = damping;
    t.diffusion = diffusion;
    t.modDepth = modDepth;
    t.modRate = modRate;
    t.shortDecay = shortDecay;
    return t;
}

bool reverseTargetChanged (const ReverseTarget& a, const ReverseTarget& b) noexcept
{
    auto differs = [] (float x, float y, float tolerance) { return std::abs (x - y) > tolerance; };
    return differs (a.irDecay, b.irDecay, 0.004f * std::max (a.irDecay, 1.0f))
        || differs (a.coreDecay, b.coreDecay, 0.004f * std::max (a.coreDecay, 1.0f))
        || differs (a.dimension, b.dimension, 0.005f) || differs (a.damping, b.damping, 0.002f)
        || differs (a.diffusion, b.diffusion, 0.002f) || differs (a.modDepth, b.modDepth, 0.002f)
        || differs (a.modRate, b.modRate, 0.005f) || a.shortDecay.on != b.shortDecay.on
        || differs (a.shortDecay.threshold, b.shortDecay.threshold, 0.001f)
        || differs (a.shortDecay.diffusion, b.shortDecay.diffusion, 0.001f)
        || differs (a.shortDecay.dimension, b.shortDecay.dimension, 0.001f);
}

namespace
{
void storeTarget (std::array<std::atomic<float>, 10>& words, std::atomic<bool>& shortOn, const ReverseTarget& t) noexcept
{
    const float values[10] { t.irDecay, t.coreDecay, t.dimension, t.damping, t.diffusion, t.modDepth, t.modRate,
                             t.shortDecay.threshold, t.shortDecay.diffusion, t.shortDecay.dimension };
    for (size_t i = 0; i < words.size(); ++i)
        words[i].store (values[i], std::memory_order_relaxed);
    shortOn.store (t.shortDecay.on, std::memory_order_relaxed);
}
} // namespace

ReverseReverb::ReverseReverb() { storeTarget (targetWords, targetShortOn, ReverseTarget {}); }

ReverseTarget ReverseReverb::getTarget() const noexcept
{
    ReverseTarget t;
    float* fields[10] { &t.irDecay, &t.coreDecay, &t.dimension, &t.damping, &t.diffusion, &t.modDepth, &t.modRate,
                        &t.shortDecay.threshold, &t.shortDecay.diffusion, &t.shortDecay.dimension };
    for (size_t i = 0; i < targetWords.size(); ++i)
        *fields[i] = targetWords[i].load (std::memory_order_relaxed);
    t.shortDecay.on = targetShortOn.load (std::memory_order_relaxed);
    return t;
}

void ReverseReverb::prepare (double rate, int maxChunk)
{
    sampleRate = rate > 0.0 ? rate : 48000.0;
    maxBlock = std::max (1, maxChunk);
    active.store (nullptr, std::memory_order_release);
    convolver.reset();
    state.store (None, std::memory_order_release);
    for (auto* b : { &monoIn, &outL, &outR, &pastIn })
        b->reset (new float[(size_t) maxBlock]());
    history.prepare (sampleRate);
    convolverClock.store (0, std::memory_order_relaxed);
    primedFrom.store (-1, std::memory_order_relaxed);
    primed.store (false, std::memory_order_relaxed);
    started = false;
    fade = 0.0f;
    fadeStep = 1.0f / (float) std::max (1.0, 0.04 * sampleRate);
    inputFadeStep = 1.0f / (float) std::max (1.0, 0.02 * sampleRate);
    inputFade = 1.0f;
    silentInput = 0;
    ringHold = 0.0f;
    renderedSeq.store (-1, std::memory_order_release);
    loadedSeq = -1;
    lastSeenSeq = -1;
    firstChangeSet = false;
    allReady = true;
    firstChunk = true;
    prepared = true;
}

void ReverseReverb::requestReset() noexcept
{
    int playing = Playing;
    state.compare_exchange_strong (playing, ResetRequested, std::memory_order_acq_rel);
    fade = 0.0f;
    inputFade = 1.0f;
    silentInput = 0;
    ringHold = 0.0f;
    history.clear();
}

bool ReverseReverb::publish (const ReverseTarget& next, bool enable) noexcept
{
    enabled.store (enable, std::memory_order_relaxed);
    if (! reverseTargetChanged (next, lastPublished))
        return false;
    lastPublished = next;
    storeTarget (targetWords, targetShortOn, next);
    publishedSeq.fetch_add (1, std::memory_order_release);
    return true;
}

ReverseSpec ReverseReverb::composeSpec() const noexcept
{
    ReverseSpec spec;
    static_cast<ReverseTarget&> (spec) = getTarget();
    spec.irDecay = std::clamp (spec.irDecay, 0.1f, 20.0f);
    spec.coreDecay = std::clamp (spec.coreDecay, 0.1f, 40.0f);
    spec.rotation = rotation;
    return spec;
}

bool ReverseReverb::debounce (int seq, bool immediate) noexcept
{
    int64_t now, quiet, longest;
    if (immediate)
    {
        // Offline nothing plays the old response until this engine starts: render at once.
        // While it plays, re-renders follow the audio clock, so automation that moves every
        // block costs at most one render per second of audio and the bounce does not depend on
        // how fast this machine renders.
        if (state.load (std::memory_order_acquire) != Playing)
            return true;
        now = audioClock.load (std::memory_order_relaxed);
        quiet = (int64_t) (0.15 * sampleRate);
        longest = (int64_t) sampleRate;
    }
    else
    {
        now = (int64_t) juce::Time::getMillisecondCounter();
        quiet = 150;
        longest = 1000;
    }
    if (immediate != debounceInAudioTime)
    {
        debounceInAudioTime = immediate;
        firstChangeSet = false;
        lastSeenSeq = -1;
    }
    auto since = [immediate, now] (int64_t then)
    { return immediate ? now - then : (int64_t) (juce::uint32) ((juce::uint32) now - (juce::uint32) then); };

    if (seq != lastSeenSeq)
    {
        if (lastSeenSeq == renderedSeq.load (std::memory_order_relaxed) || ! firstChangeSet)
        {
            firstChange = now;
            firstChangeSet = true;
        }
        lastSeenSeq = seq;
        lastChange = now;
    }
    return since (lastChange) >= quiet || since (firstChange) >= longest;
}

void ReverseReverb::confirmLoaded (bool immediate, const juce::Thread* worker)
{
    auto* c = convolver.get();
    if (c == nullptr)
        return;
    if (immediate)
    {
        const bool playing = state.load (std::memory_order_acquire) == Playing;
        if (! playing)
            primed.store (false, std::memory_order_relaxed);
        if (c->waitForImpulseResponse (5000, false, ! playing, nullptr))
            renderedSeq.store (loadedSeq, std::memory_order_release);
        return;
    }
    int ready = Ready;
    if (state.compare_exchange_strong (ready, Busy, std::memory_order_acq_rel))
    {
        primed.store (false, std::memory_order_relaxed);
        if (c->waitForImpulseResponse (2000, false, true, worker))
            renderedSeq.store (loadedSeq, std::memory_order_release);
        state.store (Ready, std::memory_order_release);
    }
    else if (ready == Playing)
        renderedSeq.store (loadedSeq, std::memory_order_release);  // the audio thread runs the head itself
}

void ReverseReverb::service (ReverseIRRenderer& renderer, bool immediate, const juce::Thread* worker)
{
    if (! prepared)
        return;
    updateResponse (renderer, immediate, worker);
    if (worker == nullptr || ! worker->threadShouldExit())
        refreshPriming();
}

void ReverseReverb::updateResponse (ReverseIRRenderer& renderer, bool immediate, const juce::Thread* worker)
{
    if (convolver != nullptr)
        convolver->drainRetired();

    int resetRequested = ResetRequested;
    if (state.compare_exchange_strong (resetRequested, Busy, std::memory_order_acq_rel))
    {
        if (convolver != nullptr)
            convolver->reset();
        primed.store (false, std::memory_order_relaxed);
        state.store (Ready, std::memory_order_release);
    }

    if (! enabled.load (std::memory_order_relaxed) && state.load (std::memory_order_acquire) != Playing)
        return;
    const int w = publishedSeq.load (std::memory_order_acquire);

    if (active.load (std::memory_order_acquire) == nullptr)
    {
        auto fresh = std::make_unique<ReverseConvolver>();
        fresh->prepare (sampleRate, maxBlock);
        juce::AudioBuffer<float> response;
        renders.fetch_add (1, std::memory_order_relaxed);
        if (! renderer.render (composeSpec(), response, worker))
            return;
        if (! fresh->loadImpulseResponse (response, worker))
            return;
        const bool running = fresh->waitForImpulseResponse (5000, true, true, worker);
        if (worker != nullptr && worker->threadShouldExit())
            return;
        convolver = std::move (fresh);
        primed.store (false, std::memory_order_relaxed);
        loadedSeq = w;
        lastSeenSeq = w;
        firstChangeSet = false;
        if (running)
            renderedSeq.store (w, std::memory_order_release);
        active.store (convolver.get(), std::memory_order_release);
        state.store (Ready, std::memory_order_release);
        return;
    }

    if (w == renderedSeq.load (std::memory_order_relaxed))
        return;
    // Loaded but the head had not taken it over when the last wait ended: a timed-out wait is
    // not a finished load, so the engine may not start on it yet.
    if (w == loadedSeq)
    {
        confirmLoaded (immediate, worker);
        return;
    }
    if (! debounce (w, immediate))
        return;

    juce::AudioBuffer<float> response;
    renders.fetch_add (1, std::memory_order_relaxed);
    if (! renderer.render (composeSpec(), response, worker))
        return;
    firstChangeSet = false;

    int ready = Ready;
    if (! immediate && state.compare_exchange_strong (ready, Busy, std::memory_order_acq_rel))
    {
        primed.store (false, std::memory_order_relaxed);
        if (convolver->loadImpulseResponse (response, worker))
        {
            loadedSeq = w;
            if (convolver->waitForImpulseResponse (2000, false, true, worker))
                renderedSeq.store (w, std::memory_order_release);
        }
        state.store (Ready, std::memory_order_release);
    }
    else if (immediate)
    {
        convolver->loadImpulseResponse (response);
        loadedSeq = w;
        const bool playing = state.load (std::memory_order_acquire) == Playing;
        if (! playing)
            primed.store (false, std::memory_order_relaxed);
        if (convolver->waitForImpulseResponse (5000, false, ! playing, nullptr))
            renderedSeq.store (w, std::memory_order_release);
    }
    else
    {
        // The audio thread plays: it takes the head's engine over at its next chunk and the
        // tail's kernel at a period start, crossfading both.
        if (convolver->loadImpulseResponse (response, worker))
        {
            loadedSeq = w;
            renderedSeq.store (w, std::memory_order_release);
        }
    }
}

void ReverseReverb::refreshPriming()
{
    if (convolver == nullptr || ! enabled.load (std::memory_order_relaxed)
        || renderedSeq.load (std::memory_order_acquire) != publishedSeq.load (std::memory_order_acquire))
        return;
    int ready = Ready;
    if (! state.compare_exchange_strong (ready, Busy, std::memory_order_acq_rel))
        return;
    if (primingStale())
    {
        primed.store (false, std::memory_order_relaxed);
        const int64_t from = history.clearedAt();
        std::vector<float> past;
        for (int attempt = 0; attempt < 3 && ! primed.load (std::memory_order_relaxed); ++attempt)
        {
            const int64_t end = history.written();
            const int count = (int) std::min<int64_t> (std::min (convolver->primeSpan(), history.capacity()), end - from);
            past.resize ((size_t) count);
            if (! history.copy (past.data(), count, end, from))
                continue;
            convolver->prime (past.data(), count);
            convolverClock.store (end, std::memory_order_relaxed);
            primedFrom.store (from, std::memory_order_relaxed);
            primed.store (true, std::memory_order_relaxed);
        }
        // What the audio thread wrote meanwhile (up to 80 ms for a 20 s response at 96 kHz) is fed
        // here too, pass after pass while each pass at least halves it, so the audio thread is
        // usually left with about a block to catch up. A worker slower than the audio (a loaded
        // machine) hands over at once and leaves the catching up to the audio thread.
        std::vector<float> in ((size_t) maxBlock), sinkL ((size_t) maxBlock), sinkR ((size_t) maxBlock);
        int64_t lastGap = INT64_MAX;
        for (int pass = 0; pass < 4 && primed.load (std::memory_order_relaxed); ++pass)
        {
            const int64_t now = history.written();
            const int64_t gap = now - convolverClock.load (std::memory_order_relaxed);
            if (gap <= maxBlock || gap > lastGap / 2 || gap > (int64_t) sampleRate)
                break;
            lastGap = gap;
            feedFromHistory (*convolver, now, INT32_MAX, in.data(), sinkL.data(), sinkR.data());
        }
    }
    state.store (Ready, std::memory_order_release);
}

bool ReverseReverb::primingStale() const noexcept
{
    return ! primed.load (std::memory_order_relaxed)
        || primedFrom.load (std::memory_order_relaxed) != history.clearedAt()
        || history.written() - convolverClock.load (std::memory_order_relaxed) > (int64_t) (0.25 * sampleRate);
}

void ReverseReverb::feedFromHistory (ReverseConvolver& conv, int64_t until, int budget, float* in, float* sinkL,
                                     float* sinkR) noexcept
{
    int64_t at = convolverClock.load (std::memory_order_relaxed);
    const int64_t from = history.clearedAt();
    while (at < until && budget > 0)
    {
        const int m = (int) std::min<int64_t> ({ until - at, (int64_t) maxBlock, (int64_t) budget });
        history.copy (in, m, at + m, from);
        conv.process (in, sinkL, sinkR, m);
        at += m;
        budget -= m;
    }
    convolverClock.store (at, std::memory_order_relaxed);
}

void ReverseReverb::process (const double* preL, const double* preR, double* wetL, double* wetR, int n,
                             bool ringOut) noexcept
{
    audioClock.store (audioClock.load (std::memory_order_relaxed) + n, std::memory_order_relaxed);
    if (! prepared || n < 1 || n > maxBlock)
        return;
    float* mono = monoIn.get();
    for (int i = 0; i < n; ++i)
        mono[i] = (float) (0.5 * (preL[i] + preR[i]));
    const int64_t chunkStart = history.written();
    history.append (mono, n);

    const bool on = enabled.load (std::memory_order_relaxed);
    int s = state.load (std::memory_order_acquire);
    if (s == Ready && on && renderedSeq.load (std::memory_order_acquire) == publishedSeq.load (std::memory_order_relaxed)
        && primed.load (std::memory_order_relaxed) && primedFrom.load (std::memory_order_relaxed) == history.clearedAt())
    {
        // It catches up unheard while the history still holds what it has not heard (half the
        // ring leaves seconds to spare).
        const int64_t behind = chunkStart - convolverClock.load (std::memory_order_relaxed);
        int ready = Ready;
        if (behind >= 0 && behind <= history.capacity() / 2
            && state.compare_exchange_strong (ready, Playing, std::memory_order_acq_rel))
        {
            started = false;
            fade = 0.0f;
            inputFade = 1.0f;
            silentInput = 0;
            ringHold = 0.0f;
            s = Playing;
        }
    }
    const bool first = firstChunk;
    firstChunk = false;
    auto* conv = active.load (std::memory_order_acquire);
    if (s != Playing || conv == nullptr)
        return;

    if (! started)
    {
        if (! on)
        {
            state.store (ResetRequested, std::memory_order_release);
            return;
        }
        // At most twice the chunk of older input per chunk, so a late start costs a bounded
        // amount of work and still gains on the input.
        feedFromHistory (*conv, chunkStart, 2 * n, pastIn.get(), outL.get(), outR.get());
        if (convolverClock.load (std::memory_order_relaxed) < chunkStart)
            return;
        if (! allReady)
        {
            conv->process (mono, outL.get(), outR.get(), n);
            convolverClock.store (chunkStart + n, std::memory_order_relaxed);
            return;
        }
        started = true;
        // Only an offline bounce can start in the first chunk after preparation: it has no
        // earlier sound to fade from, so the reverse reverb plays from its first sample.
        fade = first ? 1.0f : 0.0f;
    }

    const bool starting = fade == 0.0f && on;
    ringOut = ringOut && ! on;
    if (ringOut || inputFade < 1.0f)
    {
        // The history keeps the input as it came, for a later start; only the convolver hears
        // it fade.
        const float inTarget = ringOut ? 0.0f : 1.0f;
        for (int i = 0; i < n; ++i)
        {
            inputFade = inTarget > inputFade ? std::min (inputFade + inputFadeStep, inTarget)
                                             : std::max (inputFade - inputFadeStep, inTarget);
            mono[i] *= inputFade * inputFade * (3.0f - 2.0f * inputFade);
        }
    }
    silentInput = ringOut && inputFade <= 0.0f ? silentInput + n : 0;
    conv->process (mono, outL.get(), outR.get(), n);
    convolverClock.store (chunkStart + n, std::memory_order_relaxed);
    if (starting)
    {
        // Taken into play while both the hand-over voices and the reverse reverb are silent,
        // there is nothing to fade from either: a sound arriving during the fade would have
        // brought the voices back for its first 40 ms (-30 dB).
        double loudest = 0.0;
        for (int i = 0; i < n; ++i)
            loudest = std::max ({ loudest, std::abs (wetL[i]), std::abs (wetR[i]), std::abs ((double) outL[(size_t) i]),
                                  std::abs ((double) outR[(size_t) i]) });
        if (loudest < 1e-7)
            fade = 1.0f;
    }

    const float target = on ? 1.0f : 0.0f;
    const bool ringing = ringOut && silentInput < (int64_t) conv->playingLength();
    if (ringing)
        ringHold = std::max (ringHold, fade * fade * (3.0f - 2.0f * fade));
    if (ringHold <= 0.0f)
        for (int i = 0; i < n; ++i)
        {
            fade = target > fade ? std::min (fade + fadeStep, target) : std::max (fade - fadeStep, target);
            const double g = (double) (fade * fade * (3.0f - 2.0f * fade));
            wetL[i] += ((double) outL[(size_t) i] - wetL[i]) * g;
            wetR[i] += ((double) outR[(size_t) i] - wetR[i]) * g;
        }
    else
    {
        // Wet fades back as ever, while the convolution keeps the gain it had when REVERSE was
        // left until the last swell of what it heard has played (then, or when REVERSE is left
        // for MIREL after all, that gain falls over 40 ms).
        for (int i = 0; i < n; ++i)
        {
            fade = target > fade ? std::min (fade + fadeStep, target) : std::max (fade - fadeStep, target);
            const float shaped = fade * fade * (3.0f - 2.0f * fade);
            if (! ringing && ! on)
                ringHold = std::max (0.0f, ringHold - fadeStep);
            const double g = (double) shaped, c = (double) std::max (shaped, ringHold);
            wetL[i] = (1.0 - g) * wetL[i] + c * (double) outL[(size_t) i];
            wetR[i] = (1.0 - g) * wetR[i] + c * (double) outR[(size_t) i];
        }
        if (on && fade * fade * (3.0f - 2.0f * fade) >= ringHold)
            ringHold = 0.0f;
    }
    if (! on && fade <= 0.0f && ringHold <= 0.0f)
        state.store (ResetRequested, std::memory_order_release);
}

bool ReverseReverb::needsService() const noexcept
{
    const int s = state.load (std::memory_order_acquire);
    if (s == ResetRequested)
        return true;
    const bool on = enabled.load (std::memory_order_relaxed);
    return ((s == Playing || on)
            && (active.load (std::memory_order_acquire) == nullptr
                || publishedSeq.load (std::memory_order_relaxed) != renderedSeq.load (std::memory_order_relaxed)))
        || (on && s == Ready && primingStale());
}

bool ReverseReverb::hasResponse() const noexcept
{
    // Ready to be heard this block: playing, or primed right up to the input so far.
    const int s = state.load (std::memory_order_acquire);
    const bool upToDate = convolverClock.load (std::memory_order_relaxed) == history.written();
    if (s == Playing)
        return started || upToDate;
    return s == Ready && upToDate && ! primingStale()
        && renderedSeq.load (std::memory_order_relaxed) == publishedSeq.load (std::memory_order_relaxed);
}
} // namespace nimbrel::dsp
