#include "ReverseTestSupport.h"

#include <gtest/gtest.h>
#include <string>

using nimbrel::dsp::ReverseReverb;
using reversetest::ReverseHost;
using namespace nimbrel::test;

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
    const double base = maxSecondDifference (steady, steady.size() / 2, steady.size());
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
    EXPECT_LT (maxSecondDifference (moving, 0, moving.size()), 3.0 * base);

    host.set ("reverb_type", 0.0f);
    const auto away = playUntil ([&] { return host.reverse().getState() == ReverseReverb::Ready; });
    EXPECT_LT (maxSecondDifference (away, 0, away.size()), 3.0 * base);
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

// With several speaker pairs on REVERSE, no engine is heard playing its convolution before every
// one of them has its response, so the pairs never play out of step.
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
            playing += host.reverse (e).isAudible() ? 1 : 0;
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

namespace
{
// A move while audio plays: a parameter's new value, or (id null) a host reset.
struct Move
{
    size_t at;
    const char* id;
    float value;
};

// In real time, a move is made `after` seconds after the one before it, or after the reverse
// reverb that move brought in is heard, whichever is later; an empty id ends the run.
struct Step
{
    double after;
    const char* id;
    float value;
};

struct Played
{
    std::vector<float> out;
    std::vector<Move> moves;
    // Where the reverse reverb had fully faded in after the start and after each move into it,
    // as heard at the output (behind the latency).
    std::vector<size_t> fadedIn;
};

bool reverseChosen (ReverseHost& host) { return host.proc->parameters.getRawParameterValue ("reverb_type")->load() == 5.0f; }

void makeMove (ReverseHost& host, const char* id, float value)
{
    if (id == nullptr)
        host.proc->resetRequested = true;
    else
        host.set (id, value);
}

// Plays `in` through the host block by block, making the moves the callback returns before each
// block; in real time each block leaves the worker a few milliseconds, as a host's audio thread
// does. Stops at the end of `in` or when the callback returns false.
template <typename NextMoves>
Played play (ReverseHost& host, const std::vector<float>& in, bool realTime, NextMoves&& movesBefore)
{
    Played r;
    juce::AudioBuffer<float> buffer (2, host.block);
    juce::MidiBuffer midi;
    bool waiting = reverseChosen (host);
    for (size_t p = 0; p < in.size(); p += (size_t) host.block)
    {
        const int n = (int) std::min<size_t> ((size_t) host.block, in.size() - p);
        if (! movesBefore (r, p, waiting))
            break;
        if (! r.moves.empty() && r.moves.back().at == p)
            waiting = reverseChosen (host);
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, 0, n);
        for (int ch = 0; ch < 2; ++ch)
            std::copy (in.begin() + (long) p, in.begin() + (long) p + n, view.getWritePointer (ch));
        host.proc->processBlock (view, midi);
        r.out.insert (r.out.end(), view.getReadPointer (0), view.getReadPointer (0) + n);
        if (waiting && host.reverse().isAudible() && host.reverse().getFade() >= 1.0f)
        {
            r.fadedIn.push_back (p + (size_t) n + (size_t) host.proc->getLatencySamples());
            waiting = false;
        }
        if (realTime)
            std::this_thread::sleep_for (std::chrono::milliseconds (4));
    }
    return r;
}

// Real time, with the moves made as `steps` says.
Played playLive (ReverseHost& host, const std::vector<float>& in, const std::vector<Step>& steps)
{
    size_t next = 0, since = 0;
    return play (host, in, true, [&] (Played& r, size_t p, bool waiting)
    {
        if (next >= steps.size())
            return false;
        if (waiting)
            since = p;
        if (p - since < (size_t) (steps[next].after * host.rate))
            return true;
        if (std::string (steps[next].id == nullptr ? "reset" : steps[next].id).empty())
            return false;
        makeMove (host, steps[next].id, steps[next].value);
        r.moves.push_back ({ p, steps[next].id, steps[next].value });
        since = p;
        ++next;
        return true;
    });
}

// Offline, with the moves where a live run made them, over the same length.
Played bounce (ReverseHost& host, const std::vector<float>& in, const Played& live)
{
    const std::vector<float> same (in.begin(), in.begin() + (long) live.out.size());
    return play (host, same, false, [&] (Played& r, size_t p, bool)
    {
        for (const auto& m : live.moves)
            if (m.at == p)
            {
                makeMove (host, m.id, m.value);
                r.moves.push_back (m);
            }
        return true;
    });
}

// The lowest 50 ms level from `from` to `to`, in dB against the lower of the levels of the
// half second before `from` and the half second before `to`.
double deepestDip (const std::vector<float>& out, size_t from, size_t to, double rate)
{
    const auto w = (size_t) (0.05 * rate), half = (size_t) (0.5 * rate);
    const double before = reversetest::rms (out.data() + from - half, (int) half);
    const double after = reversetest::rms (out.data() + to - half, (int) half);
    double lowest = 1e9;
    for (size_t p = from; p + w <= to; p += w)
        lowest = std::min (lowest, reversetest::rms (out.data() + p, (int) w));
    return toDb (lowest, 1e-9) - toDb (std::min (before, after), 1e-9);
}

// The largest difference in dB between two outputs' 50 ms levels over [from, to).
double levelMismatch (const std::vector<float>& a, const std::vector<float>& b, size_t from, size_t to, double rate)
{
    const auto w = (size_t) (0.05 * rate);
    double worst = 0.0;
    for (size_t p = from; p + w <= to; p += w)
        worst = std::max (worst, std::abs (toDb (reversetest::rms (a.data() + p, (int) w), 1e-9)
                                           - toDb (reversetest::rms (b.data() + p, (int) w), 1e-9)));
    return worst;
}

void setUpReverseMoves (ReverseHost& host, float type)
{
    host.selectReverse (1.0f);
    host.set ("reverb_type", type);
}
} // namespace

// REVERSE chosen while audio plays, and chosen again after another type, swells from the input
// that came before it: no near-silent hole as long as its response while its convolution fills.
// The real-time worker and an offline bounce with the same moves agree in level once the reverse
// reverb has faded in.
TEST (ReverseProcessor, ChoosingReverseWhilePlayingLeavesNoHole)
{
    const std::vector<Step> steps { { 2.0, "reverb_type", 5.0f }, { 2.0, "reverb_type", 0.0f },
                                    { 1.5, "reverb_type", 5.0f }, { 2.0, "", 0.0f } };
    const auto in = reversetest::noise ((int) (60.0 * 48000.0), 17, 0.3f);
    ReverseHost live, offline;
    setUpReverseMoves (live, 0.0f);
    setUpReverseMoves (offline, 0.0f);
    live.prepare (false);
    offline.prepare (true);
    const auto played = playLive (live, in, steps);
    const auto bounced = bounce (offline, in, played);
    ASSERT_EQ (played.moves.size(), 3u);
    ASSERT_EQ (played.fadedIn.size(), 2u);
    ASSERT_EQ (bounced.fadedIn.size(), 2u);
    const auto& m = played.moves;
    const size_t end = played.out.size();
    for (const auto* run : { &bounced, &played })
    {
        const bool realTime = run == &played;
        const double selected = deepestDip (run->out, m[0].at, m[1].at, live.rate);
        const double reselected = deepestDip (run->out, m[2].at, end, live.rate);
        std::printf ("%s: deepest 50 ms dip %.1f dB after choosing REVERSE, %.1f dB after choosing it again\n",
                     realTime ? "real time" : "offline", selected, reselected);
        EXPECT_GT (selected, -6.0) << (realTime ? "real time" : "offline");
        EXPECT_GT (reselected, -6.0) << (realTime ? "real time" : "offline");
    }
    const double first = levelMismatch (played.out, bounced.out, played.fadedIn[0], m[1].at, live.rate);
    const double second = levelMismatch (played.out, bounced.out, played.fadedIn[1], end, live.rate);
    std::printf ("real time against the bounce once faded in (%.2f s, %.2f s): %.2f dB, %.2f dB\n",
                 (double) played.fadedIn[0] / live.rate, (double) played.fadedIn[1] / live.rate, first, second);
    EXPECT_LT (first, 1.0);
    EXPECT_LT (second, 1.0);
}

// After a host reset and after a preparation at a new rate the reverse reverb plays in real time
// as a bounce of the same input does from that point on.
TEST (ReverseProcessor, AfterAResetOrANewRatePlaybackMatchesTheBounce)
{
    struct Case { const char* what; double rate; std::vector<Step> steps; };
    const Case cases[] { { "host reset", 48000.0, { { 1.0, nullptr, 0.0f }, { 2.0, "", 0.0f } } },
                         { "new rate", 44100.0, { { 2.0, "", 0.0f } } } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto in = reversetest::noise ((int) (60.0 * c.rate), 23, 0.3f);
        ReverseHost live, offline;
        setUpReverseMoves (live, 5.0f);
        setUpReverseMoves (offline, 5.0f);
        if (c.steps.size() == 1)
        {
            // Played at another rate first: the preparation at the new rate starts over.
            live.prepare (false, 96000.0);
            ASSERT_TRUE (live.runUntilPlaying (30000));
        }
        live.prepare (false, c.rate);
        offline.prepare (true, c.rate);
        const auto played = playLive (live, in, c.steps);
        const auto bounced = bounce (offline, in, played);
        ASSERT_FALSE (played.fadedIn.empty());
        const size_t from = played.fadedIn.back();
        const double mismatch = levelMismatch (played.out, bounced.out, from, played.out.size(), c.rate);
        std::printf ("%s: real time against the bounce from %.2f s: %.2f dB\n", c.what, (double) from / c.rate, mismatch);
        EXPECT_LT (mismatch, 1.0);
    }
}

// Sound that starts right after the reverse reverb was taken into play over silence has nothing
// earlier to fade from: it is the reverse reverb alone, not the voices that play while REVERSE is
// rendered (they leaked at -26 dB for 15 ms). The swell of a 2 s response stays far below that
// over its first 35 ms, as in a bounce.
TEST (ReverseProcessor, SoundStartingRightAfterTheHandOverIsTheReverseReverbAlone)
{
    for (const bool offline : { true, false })
    {
        SCOPED_TRACE (offline ? "bounce" : "real time");
        ReverseHost host;
        host.selectReverse (2.0f);
        host.prepare (offline);
        if (! offline)
            ASSERT_TRUE (host.runUntilPlaying (20000));

        std::vector<float> impulse ((size_t) (0.1 * host.rate), 0.0f);
        impulse[0] = 1.0f;
        const auto out = host.run (impulse);
        float peak = 0.0f;
        for (int i = 0; i < (int) (0.035 * host.rate); ++i)
            peak = std::max (peak, std::abs (out[(size_t) i]));
        std::printf ("%s: peak over the first 35 ms %.1f dB\n", offline ? "bounce" : "real time",
                     20.0 * std::log10 (std::max (peak, 1e-12f)));
        EXPECT_LT (peak, 1e-3f);
    }
}
