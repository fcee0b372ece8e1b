#pragma once

#include "core/NimbrelProcessor.h"
#include "support/Measure.h"
#include "support/Signals.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace reversetest
{
using nimbrel::test::rms;

// The shared white noise, one channel of it as a vector.
inline std::vector<float> noise (int n, unsigned seed, float amplitude = 0.5f)
{
    const auto b = nimbrel::test::noiseBuffer (1, n, seed, amplitude);
    return { b.getReadPointer (0), b.getReadPointer (0) + n };
}

// Direct convolution in double precision, the reference the partitioned convolver must match.
inline std::vector<double> convolve (const std::vector<float>& x, const float* h, int hLength)
{
    std::vector<double> y (x.size(), 0.0);
    for (size_t t = 0; t < x.size(); ++t)
    {
        double acc = 0.0;
        const int top = (int) std::min<size_t> ((size_t) hLength - 1, t);
        for (int m = 0; m <= top; ++m)
            acc += (double) h[m] * (double) x[t - (size_t) m];
        y[t] = acc;
    }
    return y;
}

// A processor driven the way a host drives it: stereo in and out, REVERSE fully wet.
struct ReverseHost
{
    std::unique_ptr<NimbrelProcessor> proc = std::make_unique<NimbrelProcessor>();
    double rate = 48000.0;
    int block = 512;

    void set (const char* id, float plain)
    {
        auto* param = proc->parameters.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (plain));
    }

    void prepare (bool offline, double sampleRate = 48000.0, int blockSize = 512)
    {
        rate = sampleRate;
        block = blockSize;
        proc->setNonRealtime (offline);
        proc->setPlayConfigDetails (2, 2, rate, block);
        proc->prepareToPlay (rate, block);
    }

    void selectReverse (float expanseSeconds)
    {
        set ("reverb_type", 5.0f);
        set ("expanse", expanseSeconds);
        set ("mix", 1.0f);
        set ("shimmer_on", 0.0f);
        set ("character_on", 0.0f);
    }

    nimbrel::dsp::ReverseReverb& reverse (int engine = 0) { return proc->render.engines[(size_t) engine].reverse; }

    // Runs `in` (mono, copied to both channels) through in host blocks; returns channel 0.
    std::vector<float> run (const std::vector<float>& in, int sleepMsPerBlock = 0)
    {
        std::vector<float> out (in.size());
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        for (size_t p = 0; p < in.size(); p += (size_t) block)
        {
            const int n = (int) std::min<size_t> ((size_t) block, in.size() - p);
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, 0, n);
            for (int ch = 0; ch < 2; ++ch)
                std::copy (in.begin() + (long) p, in.begin() + (long) p + n, view.getWritePointer (ch));
            proc->processBlock (view, midi);
            std::copy (view.getReadPointer (0), view.getReadPointer (0) + n, out.begin() + (long) p);
            if (sleepMsPerBlock > 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (sleepMsPerBlock));
        }
        return out;
    }

    // Real time: plays silence until engine 0's reverse reverb is heard, at most timeoutMs.
    bool runUntilPlaying (int timeoutMs)
    {
        const auto start = std::chrono::steady_clock::now();
        const std::vector<float> silence ((size_t) block, 0.0f);
        while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds (timeoutMs))
        {
            run (silence, 2);
            if (reverse().isAudible())
                return true;
        }
        return false;
    }
};
} // namespace reversetest
