/*
 * Convolves a mono input with two kernels by partitioned overlap-add and delivers output for the
 * very samples just passed in. makeEngine() cuts a response into segments and stores their
 * spectra, load() leaves the finished engine in an atomic slot, and process() swaps it in and
 * calls run(), on the old and the new engine while a crossfade lasts. An engine moves from pending
 * to current to previous and then to the retired ring, so process() itself deletes none. prepare()
 * has to come first, because it fixes the FFT size each engine is built for.
 */
#include "reverbs/reverse/ReverseHeadConvolver.h"

#include "dsp/CpuClones.h"

#include <algorithm>
#include <cmath>

namespace nimbrel::dsp
{
namespace
{
// accL += x * hL and accR += x * hR over packed spectra of an fft of size n, one pass over x for
// both; each element in the order of JUCE's four vector passes: real (acc + xr*hr) - xi*hi,
// imaginary (acc + xr*hi) + xi*hr, then the last bin.
NIMBREL_CLONES void multiplyAccumulate (const float* __restrict x, const float* __restrict hL,
                                        const float* __restrict hR, float* __restrict accL,
                                        float* __restrict accR, int n) noexcept
{
    // A packed spectrum is n + 1 floats: real parts from 0, imaginary parts from n / 2, and the
    // last bin alone at n.
    const int half = n / 2;
    const float* __restrict xi = x + half;
    const float* __restrict hLi = hL + half;
    const float* __restrict hRi = hR + half;
    float* __restrict accLi = accL + half;
    float* __restrict accRi = accR + half;
    for (int i = 0; i < half; ++i)
    {
        // With empty accumulators, x = 1 + 2i and h = 3 + 4i give partial sums 3 and 4, then 3 -
        // 2*4 = -5 and 4 + 2*3 = 10.
        const float reL = accL[i] + x[i] * hL[i];
        const float imL = accLi[i] + x[i] * hLi[i];
        accL[i] = reL - xi[i] * hLi[i];
        accLi[i] = imL + xi[i] * hL[i];
        const float reR = accR[i] + x[i] * hR[i];
        const float imR = accRi[i] + x[i] * hRi[i];
        accR[i] = reR - xi[i] * hRi[i];
        accRi[i] = imR + xi[i] * hR[i];
    }
    // The last bin is multiplied as a plain real number, outside the complex loop.
    accL[n] += x[n] * hL[n];
    accR[n] += x[n] * hR[n];
}
} // namespace

// One response's spectra together with the signal state that plays them, so two engines can run
// side by side on the same input in a crossfade. Its buffers fit only the fftSize it was built
// with.
struct ReverseHeadConvolver::Engine
{
    int irSize = 0, numSegments = 1, numInputSegments = 1;
    int currentSegment = 0, inputDataPos = 0;
    std::vector<float> kernel[2];   // numSegments packed spectra per channel
    std::vector<float> inputData;   // fftSize
    std::vector<float> inputSegments;
    // temp holds the sum over completed input blocks, spectrum adds the block still filling, time
    // is its inverse transform, and overlap carries what rings past the block.
    std::vector<float> temp[2], spectrum[2], time[2], overlap[2];
    // Handed from one inverse transform to the next per channel, so it is signal state and is
    // cleared with the buffers.
    float nyquistImag[2] {};

    void reset() noexcept
    {
        // The kernels are left out: a reset silences the engine but keeps its response.
        for (auto* v : { &inputData, &inputSegments, &temp[0], &temp[1], &spectrum[0], &spectrum[1], &time[0],
                         &time[1], &overlap[0], &overlap[1] })
            std::fill (v->begin(), v->end(), 0.0f);
        nyquistImag[0] = nyquistImag[1] = 0.0f;
        currentSegment = 0;
        inputDataPos = 0;
    }
};

ReverseHeadConvolver::ReverseHeadConvolver() = default;

ReverseHeadConvolver::~ReverseHeadConvolver()
{
    delete current;
    delete previous;
    delete pending.exchange (nullptr);
    drainRetired();
}

void ReverseHeadConvolver::prepare (double rate, int block)
{
    sampleRate = rate > 0.0 ? rate : 48000.0;
    maxBlock = std::max (1, block);
    blockSize = juce::nextPowerOfTwo (maxBlock);
    // Small blocks get a longer FFT and so longer kernel segments: a block of 512 uses 1024 points
    // and segments of 512, a block of 128 uses 512 points and segments of 384.
    fftSize = blockSize > 128 ? 2 * blockSize : 4 * blockSize;
    fft = std::make_unique<MatchedFft> (juce::roundToInt (std::log2 (fftSize)));
    smoother.reset (sampleRate, 0.05);
    smoother.setCurrentAndTargetValue (1.0f);
    for (auto* v : { &smootherBuffer, &mixL, &mixR })
        v->assign ((size_t) maxBlock, 0.0f);

    // Waiting and playing engines were sized for the old fftSize and cannot be run with the new
    // one, so they go before the unit impulse is built.
    delete pending.exchange (nullptr);
    delete previous;
    previous = nullptr;
    delete current;
    juce::AudioBuffer<float> unit (1, 1);
    unit.setSample (0, 0, 1.0f);
    current = makeEngine (unit).release();
    currentSize.store (current->irSize, std::memory_order_release);
}

std::unique_ptr<ReverseHeadConvolver::Engine> ReverseHeadConvolver::makeEngine (const juce::AudioBuffer<float>& response) const
{
    auto e = std::make_unique<Engine>();
    const int length = std::max (1, response.getNumSamples());
    const int channels = response.getNumChannels();
    const int segment = fftSize - blockSize;
    const int packed = fftSize + 1;
    e->irSize = length;
    // The extra segment holds the remainder, or zeros when the length divides evenly: 8192 / 512 +
    // 1 = 17.
    e->numSegments = length / segment + 1;
    // With small blocks a kernel segment spans three input blocks, so the input ring needs three
    // slots per kernel segment, and run() steps through it by 3.
    e->numInputSegments = blockSize > 128 ? e->numSegments : 3 * e->numSegments;
    // A transform separate from the member fft, which process() may be using while another thread
    // loads.
    MatchedFft transform (juce::roundToInt (std::log2 (fftSize)));
    std::vector<float> buffer ((size_t) fftSize);
    for (int ch = 0; ch < 2; ++ch)
    {
        auto& k = e->kernel[ch];
        k.assign ((size_t) e->numSegments * (size_t) packed, 0.0f);
        // A mono response serves both channels.
        const float* src = channels > 0 ? response.getReadPointer (std::min (ch, channels - 1)) : nullptr;
        for (int s = 0; s < e->numSegments; ++s)
        {
            std::fill (buffer.begin(), buffer.end(), 0.0f);
            if (s == 0)
                buffer[0] = 1.0f;  // what an empty response leaves: JUCE's unit impulse
            const int start = s * segment;
            const int count = std::min (segment, response.getNumSamples() - start);
            if (src != nullptr && count > 0)
                std::copy (src + start, src + start + count, buffer.begin());
            transform.forwardPacked (buffer.data(), k.data() + (size_t) s * (size_t) packed);
        }
    }
    e->inputData.assign ((size_t) fftSize, 0.0f);
    e->inputSegments.assign ((size_t) e->numInputSegments * (size_t) packed, 0.0f);
    for (int ch = 0; ch < 2; ++ch)
    {
        e->temp[ch].assign ((size_t) packed, 0.0f);
        e->spectrum[ch].assign ((size_t) packed, 0.0f);
        e->time[ch].assign ((size_t) fftSize, 0.0f);
        e->overlap[ch].assign ((size_t) fftSize, 0.0f);
    }
    return e;
}

void ReverseHeadConvolver::load (const juce::AudioBuffer<float>& response)
{
    // The exchange passes ownership in one step. What comes back is an engine process() never took
    // over, so the loading thread may delete it at once.
    delete pending.exchange (makeEngine (response).release(), std::memory_order_acq_rel);
    drainRetired();
}

void ReverseHeadConvolver::drainRetired() noexcept { retired.drain(); }

void ReverseHeadConvolver::reset() noexcept
{
    // Ends the ramp, so the next process() runs current alone unless it takes over a waiting
    // engine.
    smoother.setCurrentAndTargetValue (1.0f);
    if (current != nullptr)
        current->reset();
    retired.retire (previous);
    previous = nullptr;
}

void ReverseHeadConvolver::run (Engine& e, const float* in, float* outL, float* outR, int n) noexcept
{
    const int packed = fftSize + 1;
    const int step = e.numInputSegments / e.numSegments;
    float* outs[2] { outL, outR };
    for (int done = 0; done < n;)
    {
        const bool wasEmpty = e.inputDataPos == 0;
        // A piece never crosses a block boundary. With blocks of 512, calls of 200 and 400 samples
        // are handled as 200, then 312 and 88.
        const int m = std::min (n - done, blockSize - e.inputDataPos);
        std::copy (in + done, in + done + m, e.inputData.data() + e.inputDataPos);
        float* segment = e.inputSegments.data() + (size_t) e.currentSegment * (size_t) packed;
        // The whole zero-padded block is transformed again for each piece, into the same slot.
        // That is what lets a partly filled block sound immediately.
        fft->forwardPacked (e.inputData.data(), segment);
        const bool blockEnds = e.inputDataPos + m == blockSize;

        // Each channel's sums as JUCE's per-channel engine forms them; one pass over the input
        // spectra serves both.
        float* tempL = e.temp[0].data();
        float* tempR = e.temp[1].data();
        const float* kernelL = e.kernel[0].data();
        const float* kernelR = e.kernel[1].data();
        // Older blocks do not change while this one fills, so their sum is formed once, at the
        // block's first piece, and reused from temp.
        if (wasEmpty)
        {
            std::fill (tempL, tempL + packed, 0.0f);
            std::fill (tempR, tempR + packed, 0.0f);
            int index = e.currentSegment;
            for (int i = 1; i < e.numSegments; ++i)
            {
                // currentSegment moves downwards, so higher indices, wrapping at the end, are
                // older input; kernel segment i meets the block that started i segments earlier.
                index += step;
                if (index >= e.numInputSegments)
                    index -= e.numInputSegments;
                const size_t k = (size_t) i * (size_t) packed;
                multiplyAccumulate (e.inputSegments.data() + (size_t) index * (size_t) packed, kernelL + k, kernelR + k,
                                    tempL, tempR, fftSize);
            }
        }
        float* spectrumL = e.spectrum[0].data();
        float* spectrumR = e.spectrum[1].data();
        // The sum is copied because temp must survive for the block's later pieces.
        std::copy (tempL, tempL + packed, spectrumL);
        std::copy (tempR, tempR + packed, spectrumR);
        multiplyAccumulate (segment, kernelL, kernelR, spectrumL, spectrumR, fftSize);

        for (int ch = 0; ch < 2; ++ch)
        {
            float* time = e.time[ch].data();
            e.nyquistImag[ch] = fft->inversePacked (e.spectrum[ch].data(), e.nyquistImag[ch], time, 0, fftSize);
            float* overlap = e.overlap[ch].data();
            juce::FloatVectorOperations::add (outs[ch] + done, time + e.inputDataPos, overlap + e.inputDataPos, m);
            if (blockEnds)
            {
                // Only the longer FFT has anything to add here: with 4 * blockSize points, the
                // earlier overlap still reaches two blocks further. With 2 * blockSize the count
                // is 0.
                juce::FloatVectorOperations::add (time + blockSize, overlap + blockSize, fftSize - 2 * blockSize);
                std::copy (time + blockSize, time + fftSize, overlap);
            }
        }

        e.inputDataPos += m;
        if (blockEnds)
        {
            // The next block relies on zeros behind its input, both as padding and for samples not
            // yet received.
            std::fill (e.inputData.begin(), e.inputData.end(), 0.0f);
            e.inputDataPos = 0;
            e.currentSegment = e.currentSegment > 0 ? e.currentSegment - 1 : e.numInputSegments - 1;
        }
        done += m;
    }
}

void ReverseHeadConvolver::process (const float* in, float* outL, float* outR, int n) noexcept
{
    n = std::clamp (n, 0, maxBlock);
    // Takeover waits for a free ring place because the replaced engine must be retired when the
    // fade ends. Until then the new one stays in pending, where a later load can replace it.
    if (previous == nullptr && retired.hasRoom())
        if (auto* e = pending.exchange (nullptr, std::memory_order_acq_rel))
        {
            previous = current;
            current = e;
            // Changes when the fade starts, not when it ends, and is what
            // ReverseConvolver::headRunsLatest() compares.
            currentSize.store (e->irSize, std::memory_order_release);
            smoother.setCurrentAndTargetValue (1.0f);
            // The ramp is the old engine's gain, falling from 1 to 0 in 50 ms, or 2400 samples at
            // 48 kHz.
            smoother.setTargetValue (0.0f);
        }

    if (! smoother.isSmoothing())
    {
        run (*current, in, outL, outR, n);
        return;
    }

    // JUCE's crossfade: previous * s + current * (1 - s), with 1 - s formed as -s + 1.
    float* s = smootherBuffer.data();
    for (int i = 0; i < n; ++i)
        s[i] = smoother.getNextValue();
    // The old engine must run first, into the mix buffers: in may be outL, which running current
    // overwrites.
    if (previous != nullptr)
        run (*previous, in, mixL.data(), mixR.data(), n);
    else
        for (auto* mix : { &mixL, &mixR })
            std::copy (in, in + n, mix->data());
    juce::FloatVectorOperations::multiply (mixL.data(), s, n);
    juce::FloatVectorOperations::multiply (mixR.data(), s, n);
    juce::FloatVectorOperations::multiply (s, -1.0f, n);
    juce::FloatVectorOperations::add (s, 1.0f, n);
    run (*current, in, outL, outR, n);
    juce::FloatVectorOperations::multiply (outL, s, n);
    juce::FloatVectorOperations::add (outL, mixL.data(), n);
    juce::FloatVectorOperations::multiply (outR, s, n);
    juce::FloatVectorOperations::add (outR, mixR.data(), n);
    // If the ramp ends inside a call, its remaining samples have s = 0 and come from current
    // alone, so previous can go now.
    if (! smoother.isSmoothing())
    {
        retired.retire (previous);
        previous = nullptr;
    }
}
} // namespace nimbrel::dsp
