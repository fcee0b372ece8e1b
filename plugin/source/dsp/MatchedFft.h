#pragma once

#include <vector>

namespace nimbrel::dsp
{
// Real-input FFT of a power-of-two size that gives, bit for bit, what JUCE's fallback FFT
// (juce::dsp::FFT without a native engine, the one Linux builds get) gives for the same real-only
// transforms: the same mixed radix-4/radix-2 decimation, twiddle table and operation order per
// value, so swapping one for the other leaves a convolver's output unchanged. It runs on split
// real and imaginary arrays, a stage at a time in vector lanes: a forward and an inverse of 8192
// points take about a seventh of the fallback's time (40 against 288 us, bench_reverse). Not
// thread-safe: each thread needs its own (it owns its scratch).
class MatchedFft
{
public:
    explicit MatchedFft (int order);

    int size() const noexcept { return n; }
    int bins() const noexcept { return n / 2 + 1; }

    // in: size() real samples. Writes bins 0 to size()/2 into re and im (bins() floats each):
    // performRealOnlyForwardTransform's complex output, split.
    void forward (const float* in, float* re, float* im) noexcept;
    // re, im: bins 0 to size()/2 as forward() writes them. Writes samples [first, first + count)
    // of the scaled inverse: what performRealOnlyInverseTransform leaves in its first size() floats.
    void inverse (const float* re, const float* im, float* out, int first, int count) noexcept;

    // The packed spectrum of JUCE's zero-latency convolution engine (size() + 1 floats): real parts
    // of bins 0 to size()/2 - 1, a zero, the negated imaginary parts of bins size() - 1 down to
    // size()/2 + 1 (the mirror images of bins 1 to size()/2 - 1), then the real part of bin size()/2.
    void forwardPacked (const float* in, float* packed) noexcept;
    // The engine's inverse of a packed spectrum: bin 0 without imaginary part, bin size()/2 with
    // `nyquistImag` (what its buffer still holds from the inverse before). Writes samples
    // [first, first + count) and returns the scaled imaginary part of sample 1, the next nyquistImag.
    float inversePacked (const float* packed, float nyquistImag, float* out, int first, int count) noexcept;

private:
    struct Stage
    {
        int radix = 4, length = 1;
        // Per butterfly index i: twiddles i, 2i and 3i steps (radix 4) or i steps (radix 2),
        // forward then inverse, each as real and imaginary arrays of `length`.
        std::vector<float> forwardTw, inverseTw;
    };

    void run (bool inverse) noexcept;
    // From bins 0 to size()/2 in inRe/inIm (the upper half their mirror images) through the
    // inverse into out; returns the scaled imaginary part of sample 1.
    float inverseFromHalf (const float* inRe, const float* inIm, float* out, int first, int count) noexcept;

    int n = 0;
    std::vector<int> digitReversed;  // scratch slot k takes input index digitReversed[k]
    // For the inverse, slot k takes bin mirroredBin[k] of the lower half, its imaginary part
    // xor-ed with conjugate[k] (the sign bit where the fallback conjugates).
    std::vector<int> mirroredBin;
    std::vector<unsigned> conjugate;
    std::vector<Stage> stages;       // innermost first
    std::vector<float> re, im, srcRe, srcIm;  // srcRe/srcIm: bins 0 to size()/2
};
} // namespace nimbrel::dsp
