#include "ReverseTestSupport.h"

#include <gtest/gtest.h>

using nimbrel::dsp::ReverseReverb;
using reversetest::ReverseHost;

namespace
{
// RMS in consecutive windows of `window` samples.
std::vector<double> envelope (const std::vector<float>& x, int window)
{
    std::vector<double> e;
    for (size_t p = 0; p + (size_t) window <= x.size(); p += (size_t) window)
        e.push_back (reversetest::rms (x.data() + p, window));
    return e;
}

// An impulse into the REVERSE type gives a swell that grows toward the response length and then
// stops: the loudest 20 ms lie in the last tenth of the response, the first half is far quieter,
// and 100 ms after the end the output is silent.
void expectReversedSwell (const std::vector<float>& out, size_t impulseAt, double rate, float irDecay)
{
    const int window = (int) (0.02 * rate);
    const std::vector<float> segment (out.begin() + (long) impulseAt, out.end());
    const auto env = envelope (segment, window);
    const int lengthWindows = (int) std::lround (irDecay * rate / window);
    ASSERT_GT ((int) env.size(), lengthWindows + 10);
    const auto peak = std::max_element (env.begin(), env.end());
    const int peakAt = (int) (peak - env.begin());
    EXPECT_GE (peakAt, lengthWindows * 9 / 10 - 1);
    EXPECT_LE (peakAt, lengthWindows + 1);
    double early = 0.0;
    for (int w = lengthWindows / 8; w < lengthWindows / 2; ++w)
        early = std::max (early, env[(size_t) w]);
    EXPECT_LT (early, 0.25 * *peak);
    for (int w = lengthWindows + 5; w < (int) env.size(); ++w)
        ASSERT_LT (env[(size_t) w], 0.01 * *peak) << "window " << w << " of " << env.size();
}

std::vector<float> impulseThenSilence (double rate, float seconds)
{
    std::vector<float> x ((size_t) (seconds * rate), 0.0f);
    x[0] = 0.5f;
    return x;
}

// Largest second difference: a click shows as a spike far above what a smooth signal gives.
double roughness (const std::vector<float>& x, size_t from, size_t to)
{
    double r = 0.0;
    for (size_t i = std::max<size_t> (from, 2); i < to; ++i)
        r = std::max (r, (double) std::abs (x[i] - 2.0f * x[i - 1] + x[i - 2]));
    return r;
}

std::vector<float> sine (double rate, double hz, float amplitude, size_t n, size_t phaseFrom = 0)
{
    std::vector<float> x (n);
    for (size_t i = 0; i < n; ++i)
        x[i] = amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * (double) (i + phaseFrom) / rate);
    return x;
}
} // namespace

TEST (ReverseProcessor, OfflineBounceHasTheReverseReverbFromTheFirstBlock)
{
    ReverseHost host;
    host.selectReverse (1.0f);
    host.prepare (true);
    // The first block already plays the convolution, without a fade from the MIREL voices. (The
    // impulse goes into the second block: every type answers an impulse in the very first chunk
    // after preparation with a short burst of its own.)
    host.run (std::vector<float> ((size_t) host.block, 0.0f));
    EXPECT_EQ (host.reverse().getState(), ReverseReverb::Playing);
    EXPECT_EQ (host.reverse().getFade(), 1.0f);
    const auto out = host.run (impulseThenSilence (host.rate, 2.5f));
    EXPECT_EQ (host.reverse().getRenderCount(), 1);
    const float irDecay = host.reverse().getTarget().irDecay;
    ASSERT_LT (irDecay, 2.0f);
    expectReversedSwell (out, (size_t) host.proc->getLatencySamples(), host.rate, irDecay);
}

TEST (ReverseProcessor, RealTimePlaysTheReverseReverbOnceTheWorkerHasRendered)
{
    ReverseHost host;
    host.selectReverse (1.0f);
    host.prepare (false);
    ASSERT_TRUE (host.runUntilPlaying (30000));
    EXPECT_EQ (host.reverse().getRenderCount(), 1);
    // Let the 40 ms crossfade from the MIREL voices finish before the impulse.
    host.run (std::vector<float> (4096, 0.0f));
    const auto out = host.run (impulseThenSilence (host.rate, 2.5f));
    expectReversedSwell (out, (size_t) host.proc->getLatencySamples(), host.rate, host.reverse().getTarget().irDecay);
}

// Automation that moves every block must not stall a bounce: re-renders follow the audio clock
// (at most about one per second of audio), and two bounces of the same automation are identical
// whatever the machine's timing.
TEST (ReverseProcessor, OfflineAutomationIsRateLimitedAndRepeatable)
{
    auto bounce = [] (int& renders)
    {
        ReverseHost host;
        host.selectReverse (0.8f);
        host.prepare (true);
        const auto in = sine (host.rate, 330.0, 0.2f, (size_t) (3.0 * host.rate));
        std::vector<float> out;
        for (size_t p = 0; p < in.size(); p += (size_t) host.block)
        {
            host.set ("expanse", 0.8f + 0.6f * (float) p / (float) in.size());
            const std::vector<float> block (in.begin() + (long) p, in.begin() + (long) std::min (in.size(), p + (size_t) host.block));
            const auto o = host.run (block);
            out.insert (out.end(), o.begin(), o.end());
        }
        renders = host.reverse().getRenderCount();
        return out;
    };
    int rendersA = 0, rendersB = 0;
    const auto a = bounce (rendersA);
    const auto b = bounce (rendersB);
    EXPECT_GE (rendersA, 3);
    EXPECT_LE (rendersA, 5);
    EXPECT_EQ (rendersA, rendersB);
    ASSERT_EQ (a.size(), b.size());
    EXPECT_EQ (a, b);
}

// A moved reverse setting re-renders and crossfades to the new response without a click;
// switching to another type fades the reverse reverb out, and the worker releases the response
// back to a cleared, ready convolver.
TEST (ReverseProcessor, SettingChangesAndSwitchingAwayAreClickFree)
{
    ReverseHost host;
    host.selectReverse (0.6f);
    host.prepare (false);
    ASSERT_TRUE (host.runUntilPlaying (30000));

    const double hz = 110.0;
    size_t phase = 0;
    auto play = [&] (double seconds, int sleepMs)
    {
        const auto in = sine (host.rate, hz, 0.3f, (size_t) (seconds * host.rate), phase);
        phase += in.size();
        return host.run (in, sleepMs);
    };
    const auto steady = play (1.5, 0);
    const double base = roughness (steady, steady.size() / 2, steady.size());
    ASSERT_GT (base, 0.0);

    // Plays in steps of 0.25 s, with wall time for the worker, until `done`; then 0.5 s more so
    // that the head's and the tail's crossfades have finished.
    auto playUntil = [&] (auto done)
    {
        std::vector<float> out;
        const auto deadline = juce::Time::getMillisecondCounter() + 30000;
        while (! done() && juce::Time::getMillisecondCounter() < deadline)
        {
            const auto o = play (0.25, 3);
            out.insert (out.end(), o.begin(), o.end());
        }
        const auto o = play (0.5, 3);
        out.insert (out.end(), o.begin(), o.end());
        return out;
    };

    host.set ("expanse", 1.2f);
    const int before = host.reverse().getRenderCount();
    const auto moving = playUntil ([&] { return host.reverse().getRenderCount() > before
                                                && host.reverse().getRenderedSeq() == host.reverse().getPublishedSeq(); });
    EXPECT_GT (host.reverse().getRenderCount(), before);
    EXPECT_EQ (host.reverse().getRenderedSeq(), host.reverse().getPublishedSeq());
    EXPECT_LT (roughness (moving, 0, moving.size()), 3.0 * base);

    host.set ("reverb_type", 0.0f);
    const auto away = playUntil ([&] { return host.reverse().getState() == ReverseReverb::Ready; });
    EXPECT_LT (roughness (away, 0, away.size()), 3.0 * base);
    EXPECT_EQ (host.reverse().getState(), ReverseReverb::Ready);
    EXPECT_FALSE (host.reverse().isEnabled());
    EXPECT_GT (reversetest::rms (away.data() + away.size() / 2, (int) away.size() / 2), 0.01);
}

// Closing a project while a long response renders: the worker leaves the render, the wait or the
// convolver load at once, so the destructor never reaches its 5-second limit.
TEST (ReverseProcessor, DestroyingWhileRenderingEndsCleanlyAndQuickly)
{
    juce::Random random (0x5eed);
    double slowestMs = 0.0;
    for (int round = 0; round < 12; ++round)
    {
        auto host = std::make_unique<ReverseHost>();
        host->selectReverse (40.0f);
        host->prepare (false, 96000.0);  // a 20 s response through the rate bridge: seconds of work
        host->run (std::vector<float> (512, 0.0f));
        // Half the rounds wait until the render has begun; the others may catch the worker
        // anywhere, even before its first turn.
        if (round % 2 == 0)
            for (int i = 0; i < 500 && host->reverse().getRenderCount() == 0; ++i)
                juce::Thread::sleep (1);
        juce::Thread::sleep (random.nextInt (40));
        // The destructor's own steps, timed: tell the worker to exit, wake it, stop it. The rest
        // of the destruction (engines, JUCE's loader threads) follows.
        auto& worker = host->proc->reverseWorker;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        worker.signalThreadShouldExit();
        worker.wake();
        EXPECT_TRUE (worker.stopThread (5000));
        slowestMs = std::max (slowestMs, juce::Time::getMillisecondCounterHiRes() - start);
        host.reset();
    }
    // Far below the destructor's 5-second limit, after which JUCE would kill the worker; a worker
    // that finished its render first takes seconds here. ThreadSanitizer slows everything tenfold.
#if defined(__SANITIZE_THREAD__)
    EXPECT_LT (slowestMs, 4000.0);
#else
    EXPECT_LT (slowestMs, 1000.0);
#endif
}

// With several speaker pairs on REVERSE, no engine starts its convolution before every one of
// them has its response, so the pairs never play out of step.
TEST (ReverseProcessor, SurroundPairsStartTogether)
{
    ReverseHost host;
    host.selectReverse (0.3f);
    auto layout = host.proc->getBusesLayout();
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::create5point1();
    ASSERT_TRUE (host.proc->setBusesLayout (layout));
    host.proc->setPlayConfigDetails (2, 6, host.rate, host.block);
    host.proc->prepareToPlay (host.rate, host.block);
    const int engines = host.proc->render.enginesInUse;
    ASSERT_GE (engines, 2);

    juce::AudioBuffer<float> buffer (6, host.block);
    juce::MidiBuffer midi;
    bool allPlaying = false;
    // The worker runs at low priority: on a loaded machine its renders take a while.
    const auto deadline = juce::Time::getMillisecondCounter() + 30000;
    for (int block = 0; juce::Time::getMillisecondCounter() < deadline && ! allPlaying; ++block)
    {
        buffer.clear();
        host.proc->processBlock (buffer, midi);
        int playing = 0;
        for (int e = 0; e < engines; ++e)
            playing += host.reverse (e).getState() == ReverseReverb::Playing ? 1 : 0;
        ASSERT_TRUE (playing == 0 || playing == engines) << playing << " of " << engines << " in block " << block;
        allPlaying = playing == engines;
        juce::Thread::sleep (2);
    }
    EXPECT_TRUE (allPlaying);
}

// A host that prepares again while the worker renders a long response (here 20 s at 96 kHz)
// stops that render instead of waiting for it; the worker then starts afresh and the reverse
// reverb plays at the new settings.
TEST (ReverseProcessor, PreparingDuringARenderStopsItAndTheWorkerCarriesOn)
{
    ReverseHost host;
    host.selectReverse (40.0f);
    host.prepare (false, 96000.0);
    host.run (std::vector<float> (512, 0.0f));
    for (int i = 0; i < 2000 && host.reverse().getRenderCount() == 0; ++i)
        juce::Thread::sleep (1);
    ASSERT_EQ (host.reverse().getRenderCount(), 1);

    host.set ("expanse", 1.0f);
    host.prepare (false, 48000.0);
    EXPECT_TRUE (host.proc->reverseWorker.isThreadRunning());
    ASSERT_TRUE (host.runUntilPlaying (30000));
    EXPECT_LT (host.reverse().getTarget().irDecay, 5.0f);
}
