/*
 * Runs a small set of reverb voices so that the size can change while an earlier tail rings on.
 * computeSettings, called before process, turns the knobs into shared settings and a target size.
 * process fades the input, then runPool moves the slots between idle, active, releasing and fading
 * and sums their output. A voice keeps the size it started with. Once another reverb type plays
 * and the tails have died away, process parks the pool and writes silence.
 */
#include "mirel/MirelVoicePool.h"
#include "dsp/CpuClones.h"
#include "dsp/FiniteClamp.h"

#include <algorithm>
#include <cmath>

namespace nimbrel::dsp
{
namespace
{
inline float clampedSmoothstep (float u) noexcept
{
    u = std::clamp (u, 0.0f, 1.0f);
    return u * u * (3.0f - 2.0f * u);
}

inline bool feedsVoices (int reverbType) noexcept { return reverbType == 0 || reverbType == 5; }
} // namespace

void MirelVoicePool::prepare (double sampleRate, int maxChunkSize, VaneReverb& engineVoice, const float phases[4])
{
    rate = sampleRate;
    maxChunk = std::max (1, maxChunkSize);
    voice0 = &engineVoice;

    for (auto& v : extra)
        v.reset();
    for (int k = 0; k < kSlots; ++k)
    {
        scratchL[k].reset();
        scratchR[k].reset();
    }
    feedL.reset();
    feedR.reset();

    ready = true;
    for (auto& v : extra)
    {
        v = std::make_unique<VaneReverb>();
        v->prepareForRender (sampleRate, maxChunk);
    }
    // Has to follow the creation of the extra voices, because setPhases skips null ones.
    setPhases (phases);

    auto zeroed = [this] { auto p = std::make_unique<double[]> ((size_t) maxChunk); std::fill (p.get(), p.get() + maxChunk, 0.0); return p; };
    for (int k = 0; k < kSlots; ++k)
    {
        scratchL[k] = zeroed();
        scratchR[k] = zeroed();
    }
    feedL = zeroed();
    feedR = zeroed();

    rampD = OnOffRamp {};
    rampD.step = 1.0 / std::max (1.0, 0.02 * sampleRate);
    mirelParked = false;
    parkCount = 0;
    startSlots();
}

void MirelVoicePool::setPhases (const float phases[4]) noexcept
{
    std::copy (phases, phases + 4, phaseRecord);
    for (auto& v : extra)
        if (v != nullptr)
        {
            std::copy (phases, phases + 4, v->lfoPhases);
            v->seedPhases();
        }
}

void MirelVoicePool::startSlots() noexcept
{
    for (auto& s : slots)
        s = PoolSlot {};
    // The slot's size is still 0, which makes runPool adopt the target size without a crossfade.
    // The capped counter lets the first size change start without waiting.
    slots[0].state = active;
    slots[0].feed = { 1.0f, 0.0f, 1.0f, 0 };
    current = 0;
    sinceSwitch = kSinceSwitchCap;
    releaseCounter = 0;
}

void MirelVoicePool::reset() noexcept
{
    if (! ready)
        return;
    for (auto& v : extra)
        v->reset();
    startSlots();
    mirelParked = false;
    parkCount = 0;
}

void MirelVoicePool::computeSettings (const Knobs& knobs, const ShortDecay& shortDecay) noexcept
{
    const Knobs fallback;
    // Filled by position, as is poolSettings below, so reordering the fields of Knobs or Settings
    // would silently swap values.
    const Knobs k { finiteOr (knobs.expanse, fallback.expanse), finiteOr (knobs.dimension, fallback.dimension),
                    finiteOr (knobs.diffusion, fallback.diffusion), finiteOr (knobs.damping, fallback.damping),
                    finiteOr (knobs.modDepth, fallback.modDepth), finiteOr (knobs.modRate, fallback.modRate),
                    finiteOr (knobs.dimensionControl, fallback.dimensionControl) };
    const float e = shortEndBend (k.expanse, k.dimension, k.diffusion);
    const float t = std::max (shortDecay.threshold, 0.1f);
    // Uses the same curves as the shrink in voiceReverb. With threshold 3 and factor 0.35, a
    // dimension control of 2 gives a target of 2 at 3 s but 0.7 at 2.25 s, so a decay change alone
    // can start a new voice.
    const float wDim = shortDecay.dimension + (1.0f - shortDecay.dimension) * clampedSmoothstep ((e - 0.75f * t) / (0.25f * t));
    const float wDiff = shortDecay.diffusion + (1.0f - shortDecay.diffusion) * clampedSmoothstep ((e - t / 3.0f) / (2.0f * t / 3.0f));
    poolSettings = { e, k.damping, std::clamp (k.diffusion * wDiff, 0.0f, 1.0f), k.modDepth, k.modRate };
    targetDim = std::clamp (k.dimensionControl * wDim, 0.5f, 5.0f);
}

void MirelVoicePool::recycle (int k) noexcept
{
    if (VaneReverb* v = voice (k))
        v->reset();
    slots[k] = PoolSlot {};
    resetDone = true;
}

void MirelVoicePool::process (double* wetL, double* wetR, int n, int reverbType, bool firstChunk) noexcept
{
    // A larger chunk would overrun the scratch buffers. A rejected call leaves the wet buffers as
    // they came in.
    if (n < 1 || n > maxChunk || ! ready)
        return;

    // Input fade.
    rampD.advance (feedsVoices (reverbType), n, firstChunk);
    // Un-parking comes before the parked test so that the first chunk of a feeding type already
    // reaches the voices.
    if (feedsVoices (reverbType))
    {
        mirelParked = false;
        parkCount = 0;
    }
    if (! rampD.fullyOn())
        for (int i = 0; i < n; ++i)
        {
            const double s = rampD.shapedAt (i);
            wetL[i] *= s;
            wetR[i] *= s;
        }

    if (mirelParked)
    {
        std::fill (wetL, wetL + n, 0.0);
        std::fill (wetR, wetR + n, 0.0);
        return;
    }

    runPool (wetL, wetR, n);

    // Parking test: another type plays and the voices' input has faded out.
    if (! feedsVoices (reverbType) && rampD.fullyOff())
    {
        double p = 0.0;
        for (int i = 0; i < n; ++i)
            p = std::max ({ p, std::abs (wetL[i]), std::abs (wetR[i]) });
        // Counts samples over consecutive quiet chunks; a louder one starts over. At 48 kHz
        // parking needs 24000 samples, or 47 chunks of 512.
        parkCount = p < 1e-5 ? parkCount + n : 0;
        if (parkCount >= (int64_t) std::floor (0.5 * rate))
            mirelParked = true;
    }
}

NIMBREL_CLONES void MirelVoicePool::runPool (double* wetL, double* wetR, int n) noexcept
{
    // At 48 kHz the default 0.25 s is 12000 samples and the input crossfade 240. The 0.05 s
    // minimum lets a crossfade finish before the next switch.
    const int switchN = std::max (1, (int) std::lround (std::max (switchInterval, 0.05) * rate));
    const int fadeN = std::max (1, (int) std::lround (0.005 * rate));

    sinceSwitch = (int32_t) std::min<int64_t> ((int64_t) sinceSwitch + n, kSinceSwitchCap);
    resetDone = false;

    PoolSlot& a = slots[current];
    if (a.dim <= 0.0f)
        a.dim = targetDim;

    // The comparison is with the size the voice started at, so slow drifts add up: a voice at 2.0
    // holds until the target is more than 0.04 away.
    if (std::abs (targetDim - a.dim) > 0.02f * a.dim && sinceSwitch >= switchN)
    {
        int idleSlot = -1;
        for (int k = 0; k < kSlots && idleSlot < 0; ++k)
            if (slots[k].state == idle)
                idleSlot = k;

        if (idleSlot >= 0)
        {
            PoolSlot& s = slots[idleSlot];
            s.state = active;
            s.dim = targetDim;
            // An idle voice has been cleared and has no tail, so fading in its input is enough and
            // its output can start at full gain.
            s.feed = { 0.0f, 1.0f / (float) fadeN, 1.0f, fadeN };
            s.output = { 1.0f, 0.0f, 1.0f, 0 };
            s.silent = 0;
            s.releaseSerial = 0;

            a.state = releasing;
            a.releaseSerial = ++releaseCounter;
            a.silent = 0;
            // Ramps down from the present gain to avoid a jump. The output gain is left alone, so
            // the tail rings on.
            a.feed.step = -a.feed.current / (float) fadeN;
            a.feed.target = 0.0f;
            a.feed.count = fadeN;

            current = idleSlot;
            sinceSwitch = 0;
        }
        else
        {
            // With no slot idle, the voice that has been releasing longest is faded out over
            // switchN samples. sinceSwitch is not restarted, so the pending size change is tried
            // again in later chunks until a slot is free.
            bool anyFading = false;
            for (const auto& s : slots)
                anyFading = anyFading || s.state == fading;
            if (! anyFading)
            {
                int oldest = -1;
                for (int k = 0; k < kSlots; ++k)
                    if (slots[k].state == releasing && (oldest < 0 || slots[k].releaseSerial < slots[oldest].releaseSerial))
                        oldest = k;
                if (oldest >= 0)
                {
                    PoolSlot& s = slots[oldest];
                    s.state = fading;
                    s.output.target = 0.0f;
                    s.output.count = switchN;
                    s.output.step = -s.output.current / (float) switchN;
                }
            }
        }
    }

    std::copy (wetL, wetL + n, feedL.get());
    std::copy (wetR, wetR + n, feedR.get());
    std::fill (wetL, wetL + n, 0.0);
    std::fill (wetR, wetR + n, 0.0);

    // computeSettings has already shrunk these values. A second pass would turn a size of 0.7 into
    // 0.245, clamped to 0.5.
    const ShortDecay off { false, 3.0f, 1.0f, 1.0f };
    for (int k = 0; k < kSlots; ++k)
    {
        PoolSlot& s = slots[k];
        VaneReverb* v = voice (k);
        if (s.state == idle || v == nullptr)
            continue;

        voiceReverb (*v, poolSettings.decay, s.dim, poolSettings.damping, poolSettings.diffusion,
                     poolSettings.modDepth, poolSettings.modRate, off, nullptr);

        double* l = scratchL[k].get();
        double* r = scratchR[k].get();
        for (int i = 0; i < n; ++i)
        {
            const double g = s.feed.next();
            l[i] = feedL[(size_t) i] * g;
            r[i] = feedR[(size_t) i] * g;
        }

        v->process (l, r, n);

        double p = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const double g = s.output.next();
            wetL[i] += l[i] * g;
            wetR[i] += r[i] * g;
            p = std::max ({ p, std::abs (l[i]), std::abs (r[i]) });
        }

        if (s.state == releasing)
            s.silent = p < 1e-6 ? s.silent + n : 0;
    }

    // A chunk that starts a new voice resets none, and the break below limits other chunks to one
    // reset.
    if (sinceSwitch == 0)
        return;
    const int silentN = (int) std::floor (0.2 * rate);
    for (int k = 0; k < kSlots; ++k)
    {
        const PoolSlot& s = slots[k];
        // Ringing out takes 0.2 s of unbroken output below 1e-6, which is 9600 samples at 48 kHz.
        const bool rangOut = s.state == releasing && s.silent >= silentN && s.feed.count == 0;
        const bool fadedOut = s.state == fading && s.output.count == 0 && s.output.current <= 0.0f;
        if (rangOut || fadedOut)
        {
            recycle (k);
            break;
        }
    }
}
} // namespace nimbrel::dsp
