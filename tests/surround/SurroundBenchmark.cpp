/*
 * Measures how many times faster than real time the 9.1.6 render handles 20 s of noise on its
 * first two channels, and prints the result without asserting a limit. Allocation and preparation
 * happen before the clock starts, but generating the noise is part of the timed loop.
 */
#include "SurroundTestHelpers.h"
#include <gtest/gtest.h>
#include <chrono>
#include <random>

// Benchmark, not a test: run with --gtest_also_run_disabled_tests --gtest_filter='*Benchmark*'.
TEST (SurroundBenchmark, DISABLED_NineOneSixRealTimeFactor)
{
    constexpr double rate = 48000.0;
    constexpr int block = 128;
    auto render = surround_test::makePreparedRender (juce::AudioChannelSet::create9point1point6(), rate, block, 2);
    juce::AudioBuffer<float> buffer (16, block);
    std::mt19937 rng (1);
    std::uniform_real_distribution<float> d (-0.5f, 0.5f);

    // 20 * 48000 / 128 gives 7500 blocks.
    const int blocks = (int) (20.0 * rate / block); // 20 s of audio
    const auto start = std::chrono::steady_clock::now();
    for (int b = 0; b < blocks; ++b)
    {
        buffer.clear();
        for (int i = 0; i < block; ++i)
        {
            buffer.setSample (0, i, d (rng));
            buffer.setSample (1, i, d (rng));
        }
        // The targets jump every 200 blocks (about 0.53 s) and every 300 blocks (0.8 s), so the
        // timing includes pan movement and not just a settled position.
        render->wetPanTargetX = (b / 200) % 2 ? 0.8f : -0.3f;
        render->sourcePanTargetY = (b / 300) % 2 ? -0.5f : 0.2f;
        render->processInChunks (buffer);
    }
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    std::printf ("9.1.6, nine engines, 48 kHz, 128-sample blocks: %.1f x real time (%.3f s for 20 s)\n",
                 20.0 / seconds, seconds);
}
