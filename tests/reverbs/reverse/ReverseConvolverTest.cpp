#include "reverbs/reverse/ReverseConvolver.h"
#include "ReverseTestSupport.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

using nimbrel::dsp::ReverseConvolver;
using reversetest::noise;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kMaxBlock = 512;

juce::AudioBuffer<float> stereoResponse (int length, unsigned seed)
{
    juce::AudioBuffer<float> r (2, length);
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto v = noise (length, seed + (unsigned) ch, 0.05f);
        std::copy (v.begin(), v.end(), r.getWritePointer (ch));
    }
    return r;
}

// Runs the input through in chunks whose sizes cycle through `pattern`.
void play (ReverseConvolver& c, const std::vector<float>& in, std::vector<float>& l, std::vector<float>& r,
           const std::vector<int>& pattern, size_t from = 0, size_t to = SIZE_MAX)
{
    to = std::min (to, in.size());
    l.resize (in.size());
    r.resize (in.size());
    size_t k = 0;
    for (size_t p = from; p < to;)
    {
        const int n = (int) std::min<size_t> ((size_t) pattern[k++ % pattern.size()], to - p);
        c.process (in.data() + p, l.data() + p, r.data() + p, n);
        p += (size_t) n;
    }
}

double maxError (const std::vector<float>& got, const std::vector<double>& want, size_t from, size_t to)
{
    double e = 0.0;
    for (size_t i = from; i < to; ++i)
        e = std::max (e, std::abs ((double) got[i] - want[i]));
    return e;
}

std::unique_ptr<ReverseConvolver> loaded (const juce::AudioBuffer<float>& response)
{
    auto c = std::make_unique<ReverseConvolver>();
    c->prepare (kRate, kMaxBlock);
    c->loadImpulseResponse (response);
    EXPECT_TRUE (c->waitForImpulseResponse (5000, true, true, nullptr));
    return c;
}
} // namespace

// Head and tail together must equal the plain convolution with the whole response, without
// delay, for any chunking; lengths cover a head-only response, a single-sample partition and
// several partitions.
TEST (ReverseConvolver, HeadAndTailReproduceTheWholeResponse)
{
    struct Case { int length; std::vector<int> chunks; };
    const Case cases[] { { 3000, { 512 } }, { 8193, { 512, 1, 77 } }, { 8192 + 4096 * 2 + 700, { 300, 512, 5 } } };
    for (const auto& tc : cases)
    {
        SCOPED_TRACE (tc.length);
        const auto response = stereoResponse (tc.length, 7);
        auto c = loaded (response);
        const auto in = noise (4096 * 6, 3);
        std::vector<float> l, r;
        play (*c, in, l, r, tc.chunks);
        const auto wantL = reversetest::convolve (in, response.getReadPointer (0), tc.length);
        const auto wantR = reversetest::convolve (in, response.getReadPointer (1), tc.length);
        EXPECT_LT (maxError (l, wantL, 0, in.size()), 2e-4);
        EXPECT_LT (maxError (r, wantR, 0, in.size()), 2e-4);
    }
}

// A convolver primed with the input so far plays on exactly as the plain convolution of the whole
// input: from the first sample after the priming, whatever the length of the history (none, less
// than the head, a partial tail period, longer than the response) and the chunking after it.
TEST (ReverseConvolver, PrimedFromThePastItPlaysOnAsIfItHadHeardIt)
{
    const int length = 8192 + 4096 * 2 + 900;
    const auto response = stereoResponse (length, 5);
    const auto in = noise (4096 * 10, 9);
    const auto wantL = reversetest::convolve (in, response.getReadPointer (0), length);
    const auto wantR = reversetest::convolve (in, response.getReadPointer (1), length);
    struct Case { int past; std::vector<int> chunks; };
    const Case cases[] { { 0, { 512 } }, { 300, { 512 } }, { 9000, { 37, 512 } }, { 4096 * 4 + 1234, { 512, 100 } },
                         { 4096 * 7 + 17, { 512 } } };
    for (const auto& tc : cases)
    {
        SCOPED_TRACE (tc.past);
        auto c = loaded (response);
        EXPECT_EQ (c->primeSpan(), length + 2 * 4096);
        // Played something else first: priming forgets it.
        std::vector<float> l, r;
        play (*c, noise (7000, 1), l, r, { 512 });
        c->prime (in.data(), tc.past);
        play (*c, in, l, r, tc.chunks, (size_t) tc.past);
        const size_t to = std::min (in.size(), (size_t) tc.past + 2 * 8192);
        EXPECT_LT (maxError (l, wantL, (size_t) tc.past, to), 2e-4);
        EXPECT_LT (maxError (r, wantR, (size_t) tc.past, to), 2e-4);
    }
}

TEST (ReverseConvolver, MonoResponsePlaysOnBothChannels)
{
    juce::AudioBuffer<float> mono (1, 8192 + 5000);
    const auto v = noise (mono.getNumSamples(), 11, 0.05f);
    std::copy (v.begin(), v.end(), mono.getWritePointer (0));
    auto c = loaded (mono);
    const auto in = noise (4096 * 5, 4);
    std::vector<float> l, r;
    play (*c, in, l, r, { 512 });
    const auto want = reversetest::convolve (in, mono.getReadPointer (0), mono.getNumSamples());
    EXPECT_LT (maxError (l, want, 0, in.size()), 2e-4);
    EXPECT_LT (maxError (r, want, 0, in.size()), 2e-4);
}

TEST (ReverseConvolver, EqualLengthLoadsAreToldApart)
{
    ReverseConvolver c;
    c.prepare (kRate, kMaxBlock);
    const auto a = stereoResponse (9000, 1), b = stereoResponse (9000, 2);
    c.loadImpulseResponse (a);
    const int first = c.expectedHeadLength;
    ASSERT_TRUE (c.waitForImpulseResponse (5000, false, true, nullptr));
    c.loadImpulseResponse (b);
    EXPECT_NE (c.expectedHeadLength, first);
    // The first engine's transition is still open (no audio ran): only feeding silence lets the
    // second one in.
    EXPECT_TRUE (c.waitForImpulseResponse (5000, false, true, nullptr));
    EXPECT_EQ (c.head.getCurrentIRSize(), c.expectedHeadLength);
}

// A response loaded while the audio thread plays replaces the old one: the tail crossfades over
// one period, the head over 50 ms; afterwards the output is the new convolution, and the audio
// thread allocated nothing on the way.
TEST (ReverseConvolver, ResponseLoadedWhilePlayingTakesOverWithoutAllocating)
{
    const int length = 8192 + 4096 * 2;
    const auto a = stereoResponse (length, 21), b = stereoResponse (length, 22);
    auto c = loaded (a);
    const auto in = noise (4096 * 10, 5);
    std::vector<float> l, r;
    const size_t switchAt = 4096 * 2 + 1000;
    play (*c, in, l, r, { 512 }, 0, switchAt);

    c->loadImpulseResponse (a);  // a load that is never taken is superseded
    c->loadImpulseResponse (b);
    {
        const std::vector<int> chunks { 512 };
        alloctest::allocations = 0;
        const alloctest::Armed armed;
        play (*c, in, l, r, chunks, switchAt);
    }
    EXPECT_EQ (alloctest::allocations.load(), 0);

    const auto wantL = reversetest::convolve (in, b.getReadPointer (0), length);
    EXPECT_LT (maxError (l, wantL, switchAt + 4096 * 4, in.size()), 2e-4);
    c->drainRetired();
    EXPECT_EQ (c->tail.retiredCount(), 0);
}

TEST (ReverseConvolver, TwoLoadsBeforeAPeriodStartPlayOnlyTheSecond)
{
    const int length = 8192 + 4096 * 2;
    const auto a = stereoResponse (length, 31), b = stereoResponse (length, 32), z = stereoResponse (length, 33);
    auto c = loaded (z);
    c->loadImpulseResponse (a);
    c->loadImpulseResponse (b);
    ASSERT_TRUE (c->waitForImpulseResponse (5000, true, true, nullptr));
    c->tail.reset();
    const auto in = noise (4096 * 6, 6);
    std::vector<float> l, r;
    play (*c, in, l, r, { 512 });
    const auto want = reversetest::convolve (in, b.getReadPointer (1), length);
    // The head starts from empty history when it takes an engine over (as JUCE's did); from 8192 samples on
    // only the second response plays.
    EXPECT_LT (maxError (r, want, 8192 + 2400, in.size()), 2e-4);
}

TEST (ReverseConvolver, TailKernelStepsLinearlyAcrossOnePeriod)
{
    // Tail-only check: a unit impulse at response sample 8192 in A, twice that in B; with a
    // constant input the tail's output is 1, then ramps linearly to 2 across one period.
    juce::AudioBuffer<float> a (2, 8193), b (2, 8193);
    a.clear();
    b.clear();
    a.setSample (0, 8192, 1.0f);
    a.setSample (1, 8192, 1.0f);
    b.setSample (0, 8192, 2.0f);
    b.setSample (1, 8192, 2.0f);
    nimbrel::dsp::ReverseTailConvolver tail;
    tail.prepare (kRate);
    tail.load (a);
    const std::vector<float> ones (4096, 1.0f);
    std::vector<float> l (4096), r (4096);
    for (int period = 0; period < 4; ++period)
    {
        std::fill (l.begin(), l.end(), 0.0f);
        tail.process (ones.data(), l.data(), r.data(), 4096);
    }
    EXPECT_NEAR (l[100], 1.0f, 1e-4);
    tail.load (b);
    std::fill (l.begin(), l.end(), 0.0f);
    tail.process (ones.data(), l.data(), r.data(), 4096);  // takes B, computes the crossfade
    std::fill (l.begin(), l.end(), 0.0f);
    tail.process (ones.data(), l.data(), r.data(), 4096);  // plays it
    for (int k : { 0, 1024, 2048, 4095 })
        EXPECT_NEAR (l[(size_t) k], 1.0f + (float) k / 4096.0f, 1e-3) << k;
    tail.drainRetired();
}

// A response of other settings gives an output uncorrelated with the old one: across the period
// it is taken over in, the level slides from the old output's to the new one's without the 3 dB
// dip of a plain linear crossfade.
TEST (ReverseConvolver, TailCrossfadeBetweenUncorrelatedKernelsKeepsTheLevel)
{
    const int length = 8192 + 4096 * 4;
    for (const float newLevel : { 1.0f, 0.5f, 2.0f })
    {
        auto a = stereoResponse (length, 41), b = stereoResponse (length, 42);
        b.applyGain (newLevel);
        nimbrel::dsp::ReverseTailConvolver tail;
        tail.prepare (kRate);
        tail.load (a);
        const auto in = noise (4096 * 10, 7);
        std::vector<float> l (in.size(), 0.0f), r (in.size(), 0.0f);
        const int swap = 4096 * 7;
        for (int p = 0; p < (int) in.size(); p += 4096)
        {
            if (p == swap)
                tail.load (b);
            tail.process (in.data() + p, l.data() + p, r.data() + p, 4096);
        }
        // The period that takes the new kernel computes the crossfade, the next one plays it.
        for (const auto* out : { &l, &r })
        {
            const double before = reversetest::rms (out->data() + swap, 4096);
            const double after = reversetest::rms (out->data() + swap + 2 * 4096, 4096);
            const double midway = reversetest::rms (out->data() + swap + 4096 + 1536, 1024);
            const double wanted = 0.5 * (before + after);
            EXPECT_NEAR (20.0 * std::log10 (midway / wanted), 0.0, 0.75) << "new level " << newLevel;
        }
        tail.drainRetired();
    }
}
