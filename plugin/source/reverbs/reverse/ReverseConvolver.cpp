#include "reverbs/reverse/ReverseConvolver.h"

#include "dsp/CpuClones.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace nimbrel::dsp
{
namespace
{
// reset() zeroes every buffer once; value-initialising them as well doubled the page-touching
// of a 15 MB history at 96 kHz (about 200 ms on a loaded machine).
std::unique_ptr<float[]> uninitialisedFloats (int n) { return std::unique_ptr<float[]> (new float[(size_t) n]); }

// accL += x * hL and accR += x * hR over split spectra, each product and sum in the order of the
// interleaved per-row loop it replaced, so the lanes round as it did.
NIMBREL_CLONES void multiplyAdd (const float* __restrict x, const float* __restrict hL, const float* __restrict hR,
                                 float* __restrict accL, float* __restrict accR, int bins) noexcept
{
    const float* __restrict xi = x + bins;
    const float* __restrict hLi = hL + bins;
    const float* __restrict hRi = hR + bins;
    float* __restrict accLi = accL + bins;
    float* __restrict accRi = accR + bins;
    for (int b = 0; b < bins; ++b)
    {
        const float xr = x[b], xim = xi[b];
        accL[b] += xr * hL[b] - xim * hLi[b];
        accLi[b] += xr * hLi[b] + xim * hL[b];
        accR[b] += xr * hR[b] - xim * hRi[b];
        accRi[b] += xr * hRi[b] + xim * hR[b];
    }
}
} // namespace

void crossfadePeriod (const float* from, float* to, int n) noexcept
{
    // A new response of other settings plays the input through other paths: its output is
    // largely uncorrelated with the old one's, and a plain linear crossfade dipped 3 dB midway
    // (6.0-6.4 dB with the noise's own wander at 96 kHz). The gain holds the mix at the level that
    // slides linearly from the old output's to the new one's, as the linear crossfade does for
    // outputs that differ only in level (gain 1 there).
    double oldPower = 0.0, newPower = 0.0, cross = 0.0;
    for (int k = 0; k < n; ++k)
    {
        oldPower += (double) from[k] * from[k];
        newPower += (double) to[k] * to[k];
        cross += (double) from[k] * to[k];
    }
    const double a = std::sqrt (oldPower), b = std::sqrt (newPower), dt = 1.0 / (double) n;
    for (int k = 0; k < n; ++k)
    {
        const double t = (double) k * dt, u = 1.0 - t;
        const double wanted = (u * a + t * b) * (u * a + t * b);
        const double mixed = u * u * oldPower + t * t * newPower + 2.0 * t * u * cross;
        // Outputs in opposite phase would cancel midway: the gain stops at +6 dB.
        const double g = wanted > 0.0 ? std::sqrt (wanted / std::max (mixed, 0.25 * wanted)) : 1.0;
        to[k] = (float) (g * (u * from[k] + t * to[k]));
    }
}

// ---- ReverseTailConvolver ---------------------------------------------------------------

ReverseTailConvolver::ReverseTailConvolver() { prepare (0.0); }

ReverseTailConvolver::~ReverseTailConvolver()
{
    delete active;
    delete previous;
    delete pending.exchange (nullptr);
    drainRetired();
}

void ReverseTailConvolver::prepare (double sampleRate)
{
    const int length = (int) std::ceil (20.0 * std::max (sampleRate, 1.0));
    capacity = std::max (1, (length - partitionSize + 1) / partitionSize);
    history = uninitialisedFloats (capacity * spectrumFloats);
    window = uninitialisedFloats (fftSize);
    newInput = uninitialisedFloats (partitionSize);
    for (auto* b : { &accL, &accR, &prevAccL, &prevAccR })
        *b = uninitialisedFloats (spectrumFloats);
    for (auto* b : { &pairAL, &pairAR, &pairBL, &pairBR, &fadeBuffer })
        *b = uninitialisedFloats (partitionSize);
    reset();
}

void ReverseTailConvolver::reset() noexcept
{
    std::fill (history.get(), history.get() + (size_t) capacity * (size_t) spectrumFloats, 0.0f);
    std::fill (window.get(), window.get() + fftSize, 0.0f);
    std::fill (newInput.get(), newInput.get() + partitionSize, 0.0f);
    for (auto* b : { &accL, &accR, &prevAccL, &prevAccR })
        std::fill (b->get(), b->get() + spectrumFloats, 0.0f);
    for (auto* b : { &pairAL, &pairAR, &pairBL, &pairBR })
        std::fill (b->get(), b->get() + partitionSize, 0.0f);
    historyIndex = 0;
    pos = 0;
    rowProgress[0] = rowProgress[1] = 0;
    forwardDone = false;
    rowDone[0] = rowDone[1] = false;
    playing[0] = pairAL.get();
    playing[1] = pairAR.get();
    next[0] = pairBL.get();
    next[1] = pairBR.get();
}

bool ReverseTailConvolver::load (const juce::AudioBuffer<float>& response, const juce::Thread* worker)
{
    const int len = response.getNumSamples();
    const int channels = response.getNumChannels();
    auto kernel = std::make_unique<Kernel>();
    kernel->numPartitions = std::min (capacity, (partitionSize + std::max (0, len - 2 * partitionSize) - 1) / partitionSize);
    const auto floats = (size_t) std::max (1, kernel->numPartitions) * (size_t) spectrumFloats;
    kernel->L.reset (new float[floats]);  // every partition is written below
    kernel->R.reset (new float[floats]);

    // A transform of its own: the audio thread's transform must never be shared with the worker.
    MatchedFft transform (13);
    std::vector<float> buffer ((size_t) fftSize);
    for (int ch = 0; ch < 2 && channels > 0; ++ch)
    {
        const float* src = response.getReadPointer (std::min (ch, channels - 1));
        float* dest = ch == 0 ? kernel->L.get() : kernel->R.get();
        for (int i = 0; i < kernel->numPartitions; ++i)
        {
            // A 20 s response at 96 kHz is 932 transforms: hundreds of milliseconds.
            if (worker != nullptr && worker->threadShouldExit())
                return false;
            std::fill (buffer.begin(), buffer.end(), 0.0f);
            const int start = 2 * partitionSize + partitionSize * i;
            const int count = std::min (partitionSize, len - start);
            if (count > 0)
                std::copy (src + start, src + start + count, buffer.begin());
            float* spectrum = dest + (size_t) i * (size_t) spectrumFloats;
            transform.forward (buffer.data(), spectrum, spectrum + kBins);
        }
    }

    delete pending.exchange (kernel.release());
    drainRetired();
    return true;
}

void ReverseTailConvolver::drainRetired() noexcept { retired.drain(); }

void ReverseTailConvolver::forwardTransform() noexcept
{
    float* spectrum = history.get() + (size_t) historyIndex * (size_t) spectrumFloats;
    fft.forward (window.get(), spectrum, spectrum + kBins);
    forwardDone = true;
}

void ReverseTailConvolver::multiplyAccumulate (int step) noexcept
{
    const int activeParts = active != nullptr ? active->numPartitions : 0;
    const Kernel* k = active;
    int d = step;
    float* acc[2] { accL.get(), accR.get() };
    if (step >= activeParts)
    {
        k = previous;
        d = step - activeParts;
        acc[0] = prevAccL.get();
        acc[1] = prevAccR.get();
    }
    if (k == nullptr || d >= k->numPartitions)
        return;

    int h = historyIndex - d;
    while (h < 0)
        h += capacity;
    const float* x = history.get() + (size_t) h * (size_t) spectrumFloats;
    const size_t offset = (size_t) d * (size_t) spectrumFloats;
    multiplyAdd (x, k->L.get() + offset, k->R.get() + offset, acc[0], acc[1], kBins);
}

void ReverseTailConvolver::advanceRows (int target) noexcept
{
    while (rowProgress[0] < target)
    {
        multiplyAccumulate (rowProgress[0]);
        rowProgress[1] = ++rowProgress[0];
    }
}

void ReverseTailConvolver::inverseTransform (int row) noexcept
{
    if (! forwardDone)
        forwardTransform();
    const int total = (active != nullptr ? active->numPartitions : 0) + (previous != nullptr ? previous->numPartitions : 0);
    advanceRows (total);

    // The second half of the circular convolution is the valid part.
    float* out = next[row];
    const float* acc = row == 0 ? accL.get() : accR.get();
    fft.inverse (acc, acc + kBins, out, partitionSize, partitionSize);

    if (previous != nullptr)
    {
        const float* prev = row == 0 ? prevAccL.get() : prevAccR.get();
        float* f = fadeBuffer.get();
        fft.inverse (prev, prev + kBins, f, partitionSize, partitionSize);
        crossfadePeriod (f, out, partitionSize);
    }
    rowDone[row] = true;
}

void ReverseTailConvolver::startPeriod() noexcept
{
    std::copy (window.get() + partitionSize, window.get() + fftSize, window.get());
    std::copy (newInput.get(), newInput.get() + partitionSize, window.get() + partitionSize);
    historyIndex = (historyIndex + 1) % capacity;
    for (auto* b : { &accL, &accR, &prevAccL, &prevAccR })
        std::fill (b->get(), b->get() + spectrumFloats, 0.0f);
    rowProgress[0] = rowProgress[1] = 0;
    forwardDone = false;
    rowDone[0] = rowDone[1] = false;
}

void ReverseTailConvolver::prime (const float* past, int count)
{
    if (auto* k = pending.exchange (nullptr, std::memory_order_acq_rel))
    {
        delete active;
        active = k;
    }
    delete previous;
    previous = nullptr;
    reset();

    // A period's output plays in the next one, so only the last full period and the partial one
    // after it need their multiply-accumulates; the older ones need just their input spectra.
    const int heard = std::min (count, count % partitionSize + partitionSize);
    for (int done = 0; done < count - heard; done += partitionSize)
    {
        startPeriod();
        forwardTransform();
        std::copy (past + done, past + done + partitionSize, newInput.get());
    }
    std::vector<float> sinkL ((size_t) heard), sinkR ((size_t) heard);
    process (past + count - heard, sinkL.data(), sinkR.data(), heard);
}

void ReverseTailConvolver::process (const float* in, float* outL, float* outR, int n) noexcept
{
    int done = 0;
    while (done < n)
    {
        if (pos == 0)
        {
            // The kernel being replaced must fit in the ring at the period's end.
            if (active == nullptr || retired.hasRoom())
                if (auto* k = pending.exchange (nullptr, std::memory_order_acq_rel))
                {
                    previous = active;
                    active = k;
                }
            startPeriod();
        }

        const int m = std::min (partitionSize - pos, n - done);
        const int end = pos + m;
        if (! forwardDone && end >= 1)
            forwardTransform();

        const int total = (active != nullptr ? active->numPartitions : 0) + (previous != nullptr ? previous->numPartitions : 0);

        // The left row is due spread over the whole period with its inverse at the end, the right
        // one over the middle three quarters with its inverse at 7/8; both advance to the further.
        const int target0 = end >= partitionSize ? total : (end * total + partitionSize - 1) / partitionSize;
        const int e = end - 512;
        const int target1 = e <= 0 ? 0 : end >= 3584 ? total : (e * total + 3071) / 3072;
        advanceRows (std::max (target0, target1));
        if (! rowDone[0] && end >= partitionSize)
            inverseTransform (0);
        for (int i = 0; i < m; ++i)
            outL[done + i] += playing[0][pos + i];

        if (! rowDone[1] && end >= 3584)
            inverseTransform (1);
        for (int i = 0; i < m; ++i)
            outR[done + i] += playing[1][pos + i];

        std::copy (in + done, in + done + m, newInput.get() + pos);
        pos = end;

        if (pos == partitionSize)
        {
            if (! rowDone[0])
                inverseTransform (0);
            if (! rowDone[1])
                inverseTransform (1);
            if (previous != nullptr)
            {
                retired.retire (previous);
                previous = nullptr;
            }
            std::swap (playing[0], next[0]);
            std::swap (playing[1], next[1]);
            pos = 0;
        }
        done += m;
    }
}

// ---- ReverseConvolver -------------------------------------------------------------------

ReverseConvolver::~ReverseConvolver() = default;

void ReverseConvolver::prepare (double rate, int block)
{
    sampleRate = rate > 0.0 ? rate : 48000.0;
    maxBlock = std::max (1, block);
    head.prepare (sampleRate, maxBlock);
    tail.prepare (sampleRate);
    scratch.setSize (3, maxBlock);  // input, left, right
    scratch.clear();
}

juce::AudioBuffer<float> ReverseConvolver::makeHeadBuffer (const juce::AudioBuffer<float>& response)
{
    const int len = response.getNumSamples();
    const int channels = response.getNumChannels();
    const int headLength = std::min (kHeadLength, len);
    // Up to 31 extra zero samples, one more on every load, tell the new engine from the old ones
    // even when the responses have the same length. A single toggling sample is not enough: a
    // load superseded before any wait would leave the engine two loads back with the same length.
    loadSerial = (loadSerial + 1) % 32;
    const int n = std::max (1, headLength + loadSerial);
    juce::AudioBuffer<float> b (2, n);
    b.clear();
    for (int ch = 0; ch < 2 && channels > 0 && headLength > 0; ++ch)
        b.copyFrom (ch, 0, response, std::min (ch, channels - 1), 0, headLength);
    expectedHeadLength = n;
    return b;
}

bool ReverseConvolver::loadImpulseResponse (const juce::AudioBuffer<float>& response, const juce::Thread* worker)
{
    responseLength = response.getNumSamples();
    head.load (makeHeadBuffer (response));
    return tail.load (response, worker);
}

bool ReverseConvolver::waitForImpulseResponse (int timeoutMs, bool flush, bool feedSilence, const juce::Thread* worker)
{
    const int expected = expectedHeadLength;
    const juce::uint32 deadline = juce::Time::getMillisecondCounter() + (juce::uint32) std::max (0, timeoutMs);
    for (;;)
    {
        if (worker != nullptr && worker->threadShouldExit())
            return false;
        scratch.clear();
        head.process (scratch.getReadPointer (0), scratch.getWritePointer (1), scratch.getWritePointer (2),
                      feedSilence ? maxBlock : 0);
        if (head.getCurrentIRSize() == expected)
            break;
        if ((juce::int32) (juce::Time::getMillisecondCounter() - deadline) >= 0)
            return false;
        juce::Thread::sleep (1);
    }

    if (flush)
        for (int remaining = (int) (0.1 * sampleRate) + 1; remaining > 0;)
        {
            if (worker != nullptr && worker->threadShouldExit())
                return false;
            const int m = std::min (maxBlock, remaining);
            scratch.clear();
            head.process (scratch.getReadPointer (0), scratch.getWritePointer (1), scratch.getWritePointer (2), m);
            remaining -= m;
        }
    return true;
}

void ReverseConvolver::process (const float* in, float* outL, float* outR, int n) noexcept
{
    if (n < 1 || n > maxBlock)
        return;
    head.process (in, outL, outR, n);
    tail.process (in, outL, outR, n);
}

void ReverseConvolver::reset() noexcept
{
    head.reset();
    tail.reset();
}

void ReverseConvolver::prime (const float* past, int count)
{
    head.reset();
    const int heard = std::min (count, 2 * (kHeadLength + maxBlock));
    for (int p = count - heard; p < count; p += maxBlock)
    {
        const int m = std::min (maxBlock, count - p);
        head.process (past + p, scratch.getWritePointer (1), scratch.getWritePointer (2), m);
    }
    tail.prime (past, count);
}
} // namespace nimbrel::dsp
