#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>
#include <array>

// Levels and a coarse spectrum for the page's meters. The audio thread writes plain floats;
// the editor's timer reads them without a lock (a reader may see a mix of old and new).
// All values are linear amplitudes or normalised band levels, never decibels.
class MeterAnalyser
{
public:
    static constexpr int fftOrder = 11;
    static constexpr int fftSize = 1 << fftOrder;   // 2048 collected samples per analysis
    static constexpr int numBands = 60;

    // The two channels a meter reads; an index beyond the buffer reads as silence.
    struct ChannelPair
    {
        int left = 0;
        int right = 1;
    };

    MeterAnalyser() = default;

    // Host thread, before processing: the band edges follow the sample rate; the collected
    // samples are dropped.
    void prepare (double sampleRate) noexcept;

    // Audio thread. Input before the engines run, output after monitoring and the guard.
    void measureInput (const juce::AudioBuffer<float>& buffer, ChannelPair channels) noexcept;
    void measureOutput (const juce::AudioBuffer<float>& buffer, ChannelPair channels) noexcept;

    // Audio thread, multichannel output only: meters[k] from channel k's block peak, for k
    // below min(buffer channels, count, 16), taken before the channel's monitor gain.
    static void measureChannels (const juce::AudioBuffer<float>& buffer, int count, float* meters) noexcept;

    // Audio thread, only while the page is on screen: collects the channel average and
    // analyses each full 2048 samples (no window, no overlap).
    void feedSpectrum (const juce::AudioBuffer<float>& buffer) noexcept;

    // Message thread, when the audio has stopped: meters, bands and spectrum to zero.
    void zero() noexcept;

    // One update per block: rises at once to the peak, falls by 5 % of the gap per block.
    static float levelLaw (float stored, float peak) noexcept
    {
        return stored < peak ? peak : 0.95f * stored + 0.05f * peak;
    }

    float inRms = 0, inL = 0, inR = 0;
    float outRms = 0, outL = 0, outR = 0;
    float bass = 0, mid = 0, high = 0;
    std::array<float, numBands> spectrum {};

    double analyserRate = 44100.0;
    int analyserFill = 0;
    std::array<float, 2 * fftSize> analyserBuffer {};

private:
    void measure (const juce::AudioBuffer<float>& buffer, ChannelPair channels,
                  float& mono, float& left, float& right) noexcept;
    void analyse() noexcept;

    juce::dsp::FFT analyserFft { fftOrder };
};
