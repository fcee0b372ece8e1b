#include "reverbs/reverse/ReverseReverb.h"
#include "support/Signals.h"

#include <gtest/gtest.h>
#include <thread>

using nimbrel::dsp::ReverseReverb;
using nimbrel::dsp::ReverseTarget;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 256;
const nimbrel::dsp::ShortDecay kShort { true, 3.0f, 0.6f, 0.35f };

ReverseTarget targetFor (float expanse) { return nimbrel::dsp::reverseTargetFor (expanse, 2.0f, 0.4f, 0.8f, 0.5f, 1.0f, kShort); }

// One engine's record with its renderer, driven from the test thread as both sides.
struct Record
{
    ReverseReverb rev;
    nimbrel::dsp::ReverseIRRenderer renderer;
    std::vector<double> preL = std::vector<double> (kBlock, 0.0), preR = preL, wetL = preL, wetR = preL;

    Record()
    {
        rev.prepare (kRate, kBlock);
        renderer.prepare (kRate);
    }

    // One chunk on the audio side: publish, then the reverse stage on the given input and wet.
    void chunk (float expanse, bool on, double input = 0.0, double wet = 0.0, bool ringOut = false)
    {
        rev.publish (targetFor (expanse), on);
        std::fill (preL.begin(), preL.end(), input);
        std::fill (preR.begin(), preR.end(), input);
        std::fill (wetL.begin(), wetL.end(), wet);
        std::fill (wetR.begin(), wetR.end(), wet);
        rev.process (preL.data(), preR.data(), wetL.data(), wetR.data(), kBlock, ringOut);
    }
};
} // namespace

TEST (ReverseTarget, ShortestExpanseLastsHalfASecondAndTheLongestTwentySeconds)
{
    EXPECT_NEAR (targetFor (0.1f).irDecay, 0.5f, 0.01f);
    EXPECT_FLOAT_EQ (targetFor (40.0f).irDecay, 20.0f);
    EXPECT_FLOAT_EQ (targetFor (40.0f).coreDecay, 40.0f);
    // The measured decay grows with EXPANSE, and the short end bends the voice's decay up.
    EXPECT_LT (targetFor (1.0f).irDecay, targetFor (3.0f).irDecay);
    EXPECT_GT (targetFor (0.1f).coreDecay, 0.1f);
}

TEST (ReverseTarget, ChangesWithinTheTolerancesAreNotPublished)
{
    ReverseReverb rev;
    auto t = targetFor (3.0f);
    EXPECT_TRUE (rev.publish (t, true));
    const int seq = rev.getPublishedSeq();
    struct Case { const char* what; float ReverseTarget::*field; float delta; bool changes; };
    const Case cases[] { { "irDecay +0.3%", &ReverseTarget::irDecay, 0.003f, false },
                         { "irDecay +1%", &ReverseTarget::irDecay, 0.01f, true },
                         { "damping +0.001", &ReverseTarget::damping, 0.001f, false },
                         { "damping +0.01", &ReverseTarget::damping, 0.01f, true },
                         { "modRate +0.004", &ReverseTarget::modRate, 0.004f, false } };
    int expected = seq;
    for (const auto& c : cases)
    {
        auto next = rev.getTarget();
        next.*c.field += c.field == &ReverseTarget::irDecay ? next.irDecay * c.delta : c.delta;
        EXPECT_EQ (rev.publish (next, true), c.changes) << c.what;
        expected += c.changes ? 1 : 0;
        EXPECT_EQ (rev.getPublishedSeq(), expected) << c.what;
    }
}

// The life of one engine's reverse reverb: first service builds, renders and primes; the stage
// takes the response into play and crossfades over 40 ms with a smoothstep once every reverse
// engine is ready; switching off fades out and requests a reset; switching on again primes the
// cleared convolver from the input history without rendering.
TEST (ReverseHandOver, StartsFadesOutAndRestartsWithoutRerendering)
{
    Record r;
    r.chunk (0.5f, true);
    EXPECT_EQ (r.rev.getState(), ReverseReverb::None);
    EXPECT_TRUE (r.rev.needsService());
    r.rev.service (r.renderer, false);
    EXPECT_EQ (r.rev.getState(), ReverseReverb::Ready);
    EXPECT_EQ (r.rev.getRenderedSeq(), r.rev.getPublishedSeq());
    EXPECT_TRUE (r.rev.hasResponse());
    EXPECT_EQ (r.rev.getRenderCount(), 1);

    // allReady holds an engine back until every reverse engine has its response: it keeps its
    // convolver up with the input, unheard.
    r.rev.allReady = false;
    r.chunk (0.5f, true, 0.0, 1.0);
    EXPECT_FALSE (r.rev.isAudible());
    EXPECT_EQ (r.rev.getFade(), 0.0f);
    for (double x : r.wetL)
        ASSERT_EQ (x, 1.0);
    EXPECT_TRUE (r.rev.hasResponse());
    r.rev.allReady = true;

    // Wet held at 1 with silent input: the crossfade toward the (silent) convolution is visible
    // as wet = 1 - S(fade).
    r.chunk (0.5f, true, 0.0, 1.0);
    EXPECT_TRUE (r.rev.isAudible());
    const float step = 1.0f / (0.04f * (float) kRate);
    for (int i : { 0, 100, 255 })
    {
        const float g = std::min (1.0f, step * (float) (i + 1));
        EXPECT_NEAR (r.wetL[(size_t) i], 1.0 - g * g * (3.0 - 2.0 * g), 1e-5) << i;
    }
    for (int k = 0; k < 10; ++k)
        r.chunk (0.5f, true, 0.0, 1.0);
    EXPECT_NEAR (r.wetL.back(), 0.0, 1e-6);

    int chunks = 0;
    while (r.rev.getState() == ReverseReverb::Playing && chunks < 100)
    {
        r.chunk (0.5f, false, 0.0, 1.0);
        ++chunks;
    }
    EXPECT_EQ (r.rev.getState(), ReverseReverb::ResetRequested);
    EXPECT_EQ (chunks, (int) std::ceil (0.04 * kRate / kBlock));
    EXPECT_NEAR (r.wetL.back(), 1.0, 1e-6);

    r.rev.service (r.renderer, false);
    EXPECT_EQ (r.rev.getState(), ReverseReverb::Ready);
    // Chosen again: the next worker turn primes the convolver, and the chunk after that plays,
    // fading from the wet it replaces (held at 1).
    r.chunk (0.5f, true, 0.0, 1.0);
    EXPECT_FALSE (r.rev.isAudible());
    EXPECT_TRUE (r.rev.needsService());
    r.rev.service (r.renderer, false);
    r.chunk (0.5f, true, 0.0, 1.0);
    EXPECT_TRUE (r.rev.isAudible());
    EXPECT_NEAR (r.rev.getFade(), kBlock * step, 1e-6);
    EXPECT_EQ (r.rev.getRenderCount(), 1);
}

TEST (ReverseHandOver, HostResetWhilePlayingRestartsFromAClearedConvolver)
{
    Record r;
    r.chunk (0.5f, true);
    r.rev.service (r.renderer, false);
    for (int k = 0; k < 20; ++k)
        r.chunk (0.5f, true, 0.3, 0.0);
    ASSERT_EQ (r.rev.getState(), ReverseReverb::Playing);
    r.rev.requestReset();
    EXPECT_EQ (r.rev.getState(), ReverseReverb::ResetRequested);
    EXPECT_EQ (r.rev.getFade(), 0.0f);
    r.rev.service (r.renderer, false);
    EXPECT_EQ (r.rev.getState(), ReverseReverb::Ready);
    // Silent input after the reset: a cleared convolver rings with nothing from before.
    r.chunk (0.5f, true, 0.0, 0.0);
    EXPECT_EQ (r.rev.getState(), ReverseReverb::Playing);
    for (int k = 0; k < 100; ++k)
    {
        r.chunk (0.5f, true, 0.0, 0.0);
        for (double x : r.wetL)
            ASSERT_EQ (x, 0.0);
    }
    EXPECT_EQ (r.rev.getRenderCount(), 1);
}

// The worker lets a moving control settle (150 ms without change, at most 1 s after the first
// change); offline the same rule runs on the audio clock while the engine plays.
TEST (ReverseHandOver, ReRendersWaitForTheTargetToSettle)
{
    Record r;
    r.chunk (0.5f, true);
    r.rev.service (r.renderer, false);
    r.chunk (0.5f, true);
    ASSERT_EQ (r.rev.getState(), ReverseReverb::Playing);

    r.chunk (0.7f, true);
    r.rev.service (r.renderer, false);
    EXPECT_EQ (r.rev.getRenderCount(), 1);
    std::this_thread::sleep_for (std::chrono::milliseconds (170));
    r.rev.service (r.renderer, false);
    EXPECT_EQ (r.rev.getRenderCount(), 2);
    EXPECT_EQ (r.rev.getRenderedSeq(), r.rev.getPublishedSeq());

    // Offline: a change every chunk renders once per second of audio, whatever the wall clock.
    const int chunksPerSecond = (int) (kRate / kBlock);
    for (int k = 0; k < 3 * chunksPerSecond; ++k)
    {
        r.chunk (0.8f + 0.001f * (float) k, true);
        r.rev.service (r.renderer, true);
    }
    EXPECT_GE (r.rev.getRenderCount(), 2 + 2);
    EXPECT_LE (r.rev.getRenderCount(), 2 + 3);
    // Once the control stops, the last value is rendered after 150 ms of audio.
    const int before = r.rev.getRenderCount();
    for (int k = 0; k < chunksPerSecond / 5 && r.rev.getRenderCount() == before; ++k)
    {
        r.chunk (2.0f, true);
        r.rev.service (r.renderer, true);
    }
    EXPECT_EQ (r.rev.getRenderCount(), before + 1);
    EXPECT_EQ (r.rev.getRenderedSeq(), r.rev.getPublishedSeq());
}

TEST (ReverseHandOver, DisabledEngineIsNotServicedAndUnpreparedRecordIsIgnored)
{
    Record r;
    r.chunk (0.5f, false);
    EXPECT_FALSE (r.rev.needsService());
    r.rev.service (r.renderer, true);
    EXPECT_EQ (r.rev.getState(), ReverseReverb::None);
    EXPECT_EQ (r.rev.getRenderCount(), 0);

    ReverseReverb unprepared;
    unprepared.publish (targetFor (0.5f), true);
    unprepared.service (r.renderer, true);
    EXPECT_EQ (unprepared.getState(), ReverseReverb::None);
}

// Left for a type the slots play, the wet it replaced fades back (silent here), but the
// convolution is not faded out: its input fades and its swells ring on at full level until the
// response has passed; then a reset is requested.
TEST (ReverseHandOver, LeftForASlotTypeRingsOutItsResponse)
{
    Record r;
    r.chunk (0.5f, true);
    r.rev.service (r.renderer, false);
    const double length = r.rev.getTarget().irDecay * kRate;
    nimbrel::test::Lcg rng;
    auto noisy = [&rng] { return 0.5 * rng.next(); };
    // A second of noise, one value per chunk so that the record's chunk() can play it.
    auto level = [&r, &noisy] (int chunks, bool on) {
        double e = 0.0;
        for (int k = 0; k < chunks; ++k)
        {
            r.chunk (0.5f, on, noisy(), 0.0, true);
            for (double x : r.wetL)
                e += x * x;
        }
        return std::sqrt (e / (chunks * kBlock));
    };
    const int perSecond = (int) (kRate / kBlock);
    const double playing = level (perSecond, true);
    ASSERT_TRUE (r.rev.isAudible());
    ASSERT_GT (playing, 0.0);

    // From a tenth to half of the response after the switch, the swells of what it heard play
    // on (a fade-out would have ended after 40 ms).
    const int tenth = (int) (0.1 * length / kBlock), half = (int) (0.5 * length / kBlock);
    level (tenth, false);
    const double ringing = level (half - tenth, false);
    EXPECT_GT (ringing, 0.7 * playing);
    // The wet it replaced faded back meanwhile.
    EXPECT_EQ (r.rev.getFade(), 0.0f);
    EXPECT_EQ (r.rev.getState(), ReverseReverb::Playing);

    // Its input faded out over 20 ms: once the response has passed (its kernels' span, at most
    // one partition of 4096 samples longer), it falls silent, and its gain falls over 40 ms.
    int chunks = half;
    while (r.rev.getState() == ReverseReverb::Playing && chunks < 10 * perSecond)
    {
        r.chunk (0.5f, false, noisy(), 0.0, true);
        ++chunks;
    }
    EXPECT_EQ (r.rev.getState(), ReverseReverb::ResetRequested);
    const double endedAfter = chunks * kBlock / kRate;
    EXPECT_GT (endedAfter, length / kRate + 0.02);
    EXPECT_LT (endedAfter, (length + 4096) / kRate + 0.02 + 0.04 + kBlock / kRate);
}
