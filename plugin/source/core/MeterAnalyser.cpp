/*
 * Reduces audio blocks to smoothed peak levels and to two views of one spectrum, three wide bands
 * and 60 narrow ones. Levels change once per block; the spectrum path gathers mono samples in
 * analyserBuffer across calls and transforms them once 2048 have arrived. Band edges follow
 * analyserRate, so prepare has to run before audio at a new rate is fed.
 */
#include "core/MeterAnalyser.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
// Rises at once and falls by a share of the gap: with keep 0.88, a stored 0.5 and a fresh 0 give
// 0.44.
float smoothed (float stored, float fresh, float keep) noexcept
{
    return stored < fresh ? fresh : keep * stored + (1.0f - keep) * fresh;
}

// Float to bin index without undefined behaviour for huge or non-finite quotients.
int binIndex (float x, int maxIndex) noexcept
{
    if (! (x > 0.0f))
        return 0;
    return x >= (float) maxIndex ? maxIndex : (int) x;
}
} // namespace

void MeterAnalyser::prepare (double sampleRate) noexcept
{
    analyserRate = sampleRate;
    analyserBuffer.fill (0.0f);
    analyserFill = 0;
}

void MeterAnalyser::measure (const juce::AudioBuffer<float>& buffer, ChannelPair channels,
                             float& mono, float& left, float& right) noexcept
{
    const int n = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    const float* l = channels.left >= 0 && channels.left < numChannels ? buffer.getReadPointer (channels.left) : nullptr;
    const float* r = channels.right >= 0 && channels.right < numChannels ? buffer.getReadPointer (channels.right) : nullptr;

    // Eight running peaks per measure, one per lane, then the largest of them: a peak taken only
    // where it is larger never takes a NaN and does not depend on the order (all are >= +0).
    typedef float Float4 __attribute__ ((vector_size (16)));
    typedef std::int32_t Mask4 __attribute__ ((vector_size (16)));
    auto keepPeak = [] (Float4& stored, Float4 v) noexcept
    {
        v = (Float4) ((Mask4) v & 0x7fffffff);
        stored = (stored < v) ? v : stored;
    };
    // Two vectors each for left, right and their half sum. A missing channel stays zero, so the
    // other one counts half in the mono peak.
    Float4 lanes[6] {};
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int h = 0; h < 2; ++h)
        {
            Float4 a {}, b {};
            if (l != nullptr)
                std::memcpy (&a, l + i + 4 * h, sizeof (a));
            if (r != nullptr)
                std::memcpy (&b, r + i + 4 * h, sizeof (b));
            keepPeak (lanes[h], a);
            keepPeak (lanes[2 + h], b);
            keepPeak (lanes[4 + h], (a + b) * 0.5f);
        }
    float peakL = 0, peakR = 0, peakMid = 0;
    for (int h = 0; h < 2; ++h)
        for (int k = 0; k < 4; ++k)
        {
            peakL = juce::jmax (peakL, lanes[h][k]);
            peakR = juce::jmax (peakR, lanes[2 + h][k]);
            peakMid = juce::jmax (peakMid, lanes[4 + h][k]);
        }
    // Takes the last n % 8 samples: of 20, the loop above handles 16 and this one 4.
    for (; i < n; ++i)
    {
        const float a = l != nullptr ? l[i] : 0.0f;
        const float b = r != nullptr ? r[i] : 0.0f;
        peakL = juce::jmax (peakL, std::abs (a));
        peakR = juce::jmax (peakR, std::abs (b));
        peakMid = juce::jmax (peakMid, std::abs ((a + b) * 0.5f));
    }

    left = levelLaw (left, peakL);
    right = levelLaw (right, peakR);
    mono = levelLaw (mono, peakMid);
}

void MeterAnalyser::measureInput (const juce::AudioBuffer<float>& buffer, ChannelPair channels) noexcept
{
    // inRms gets the smoothed peak of (left + right) / 2, not a mean square, so equal signals of
    // opposite sign read zero there.
    measure (buffer, channels, inRms, inL, inR);
}

void MeterAnalyser::measureOutput (const juce::AudioBuffer<float>& buffer, ChannelPair channels) noexcept
{
    measure (buffer, channels, outRms, outL, outR);
}

void MeterAnalyser::measureChannels (const juce::AudioBuffer<float>& buffer, int count, float* meters) noexcept
{
    const int channels = juce::jmin (buffer.getNumChannels(), count, 16);
    const int n = buffer.getNumSamples();
    for (int k = 0; k < channels; ++k)
    {
        float peak = 0;
        if (! buffer.hasBeenCleared())
        {
            const float* x = buffer.getReadPointer (k);
            for (int i = 0; i < n; ++i)
                peak = juce::jmax (peak, std::abs (x[i]));
        }
        meters[k] = levelLaw (meters[k], peak);
    }
}

void MeterAnalyser::feedSpectrum (const juce::AudioBuffer<float>& buffer) noexcept
{
    const int numChannels = buffer.getNumChannels();
    const int n = buffer.getNumSamples();
    if (numChannels <= 0 || n <= 0)
        return;

    const float scale = 1.0f / (float) numChannels;
    for (int i = 0; i < n; ++i)
    {
        float s = 0;
        for (int ch = 0; ch < numChannels; ++ch)
            s += buffer.getReadPointer (ch)[i];
        analyserBuffer[(size_t) analyserFill++] = s * scale;

        // The fill count outlives the call: short blocks add up to one analysis, and a long block
        // can run several.
        if (analyserFill >= fftSize)
        {
            analyserFill = 0;
            analyse();
        }
    }
}

void MeterAnalyser::analyse() noexcept
{
    // Magnitudes replace the samples in place; the transform needs the array's second half as work
    // space.
    analyserFft.performFrequencyOnlyForwardTransform (analyserBuffer.data());

    const float binHz = (float) analyserRate / (float) fftSize;
    if (! (binHz > 0.0f))
        return;

    const int lastBin = fftSize / 2 - 1;   // 1023
    // At 48000 Hz a bin is 23.4375 Hz wide, so 300 Hz gives 12 and 2000 Hz gives 85: bass takes
    // bins 1 to 11, mid 12 to 84, high 85 to 1023. Bin 0, the DC offset, is left out.
    const int bassEnd = binIndex (300.0f / binHz, fftSize);
    const int midEnd = binIndex (2000.0f / binHz, fftSize / 2);

    float sums[3] {}, counts[3] {};
    for (int k = 1; k <= lastBin; ++k)
    {
        const int band = k < bassEnd ? 0 : (k < midEnd ? 1 : 2);
        sums[band] += analyserBuffer[(size_t) k];
        counts[band] += 1.0f;
    }

    float* stored[3] { &bass, &mid, &high };
    for (int b = 0; b < 3; ++b)
    {
        // At very high sample rates no bin lies below bassEnd; the test then avoids 0 / 0 and the
        // mean is 0.
        const float mean = counts[b] > 0 ? sums[b] / counts[b] : sums[b];
        const float v = juce::jlimit (0.0f, 1.0f, mean * 0.04f * 5.0f);
        *stored[b] = smoothed (*stored[b], v, 0.92f);
    }

    const float ln40 = 3.6888795f;
    const float span = std::log ((float) analyserRate * 0.5f) - ln40;
    for (int b = 0; b < numBands; ++b)
    {
        // Edges are evenly spaced in log frequency from 40 Hz to half the sample rate.
        const float lo = std::exp (ln40 + (float) b * span / (float) numBands);
        const float hi = std::exp (ln40 + (float) (b + 1) * span / (float) numBands);
        // Low bands can be narrower than a bin and share one: at 48000 Hz band 0 spans 40 to 44.5
        // Hz, and both edges fall in bin 1. Keeping last at or above first leaves at least one bin
        // to divide by.
        const int first = juce::jmax (1, binIndex (lo / binHz, lastBin));
        const int last = juce::jmax (first, juce::jmin (lastBin, binIndex (hi / binHz, lastBin)));

        float sum = 0;
        for (int k = first; k <= last; ++k)
            sum += analyserBuffer[(size_t) k];
        const float v = juce::jlimit (0.0f, 1.0f, sum / (float) (last - first + 1) * 0.25f);
        spectrum[(size_t) b] = smoothed (spectrum[(size_t) b], v, 0.88f);
    }
}

void MeterAnalyser::zero() noexcept
{
    // Samples already collected and their count stay, so a partly filled analysis carries on from
    // there.
    inRms = inL = inR = outRms = outL = outR = 0;
    bass = mid = high = 0;
    spectrum.fill (0.0f);
}
