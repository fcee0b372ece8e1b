// The shimmer's recirculation through the whole engine: where the octave-up harmonics return,
// how loud, and how the loop behaves around a ringing or a short reverb.
#include "WiringTestSupport.h"

#include <gtest/gtest.h>
#include <cstdio>

using namespace wiringtest;

namespace
{
constexpr double kRate = 48000.0;

// Wet only, reverb and character off: the wet part is the input plus what the shimmer adds.
void setUpLoop (NimbrelEngine& e, float feedback, bool shimmerBefore)
{
    setMixAtUnityGain (e, 1.0f);
    e.controls.reverbOn = false;
    e.controls.characterOn = false;
    e.controls.hpfHz = 0.0f;
    e.controls.ascend = 1.0f;
    e.controls.descend = 0.0f;
    e.controls.feedback = feedback;
    e.controls.shimmerBeforeReverb = shimmerBefore;
}

// A 20 ms Hann-shaped burst at hz starting at `at`.
juce::AudioBuffer<float> burst (int samples, int at, double hz, double rate = kRate)
{
    auto b = silenceBuffer (2, samples);
    const int length = (int) (0.02 * rate);
    for (int i = 0; i < length; ++i)
    {
        const float v = (float) (0.5 * (0.5 - 0.5 * std::cos (2.0 * kPi * i / length)) * std::sin (2.0 * kPi * hz * i / rate));
        b.setSample (0, at + i, v);
        b.setSample (1, at + i, v);
    }
    return b;
}

juce::AudioBuffer<float> render (float feedback, bool shimmerBefore, int prepared, int hostBlock, const juce::AudioBuffer<float>& in,
                                 double rate = kRate)
{
    NimbrelEngine e;
    setUpLoop (e, feedback, shimmerBefore);
    e.prepare (rate, prepared, 0);
    auto out = in;
    runEngine (e, out, hostBlock);
    return out;
}
} // namespace

// The octave-up harmonics come back into the wet signal a fixed time after they left, whatever
// block size the host prepares and sends, and, after the reverb, exactly at the feedback level.
// An 8 kHz burst (at 48 kHz) has its harmonics at 16 kHz, whose own octave-up lies above Nyquist,
// so the feedback render minus the render without feedback is the returned copy alone.
TEST (EngineShimmer, HarmonicsReturnAFixedTimeLaterWhateverTheHostBlocks)
{
    struct Case { int prepared; int host; };
    const float feedback = 0.5f;
    int firstLag = -1;
    // The shifter's frame and hop are sample counts, so the loop is the same number of samples
    // at every rate.
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const int total = (int) (0.3 * rate), at = (int) (0.05 * rate);
        const auto in = burst (total, at, 8000.0 * rate / kRate, rate);
        for (const auto c : { Case { 512, 512 }, Case { 2048, 256 }, Case { 512, 100 }, Case { 64, 64 },
                              Case { 4096, 4096 }, Case { 1, 1 } })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, prepared " << c.prepared << ", host " << c.host);
            const auto once = render (0.0f, false, c.prepared, c.host, in, rate);
            const auto back = render (feedback, false, c.prepared, c.host, in, rate);

            // The harmonics of the first pass: the output without feedback less the input behind
            // the lookahead; the returned copy: the difference the feedback makes.
            const int lat = (int) std::lround (0.005 * rate); // the ducker's lookahead
            std::vector<double> harmonics ((size_t) total, 0.0), returned ((size_t) total, 0.0);
            for (int i = lat; i < total; ++i)
            {
                harmonics[(size_t) i] = once.getSample (0, i) - in.getSample (0, i - lat);
                returned[(size_t) i] = back.getSample (0, i) - once.getSample (0, i);
            }
            int bestLag = -1;
            double best = 1e300, energy = 0.0;
            for (double v : returned)
                energy += v * v;
            for (int lag = 0; lag <= 4096; ++lag)
            {
                double residual = 0.0;
                for (int i = lag; i < total && residual < best; ++i)
                {
                    const double d = returned[(size_t) i] - feedback * harmonics[(size_t) (i - lag)];
                    residual += d * d;
                }
                if (residual < best)
                {
                    best = residual;
                    bestLag = lag;
                }
            }
            std::printf ("%.0f Hz, prepared %d, host %d: harmonics return %d samples after they leave, residual %.2e of %.2e\n",
                         rate, c.prepared, c.host, bestLag, best, energy);
            if (firstLag < 0)
                firstLag = bestLag;
            EXPECT_EQ (bestLag, firstLag);
            EXPECT_GT (energy, 1e-3);
            EXPECT_LT (best, 1e-6 * energy);
        }
    }
    EXPECT_EQ (firstLag, NimbrelEngine::kShimmerReturn);
}

// Shimmer at full before the reverb (feedback 0.9, both octaves at 1): a loud tone with some
// noise plays for 3 s, then 3 s of silence. Around a long reverb the loop would run away; the
// feedback limiter holds what it injects near 0.5 and the shimmer rings on after the input
// stops. Around a short reverb the loop dies away.
TEST (EngineShimmer, FullLoopBeforeTheReverbRingsBoundedOrDiesAway)
{
    struct Case { float expanse; bool ringsOn; };
    for (const auto c : { Case { 30.0f, true }, Case { 0.3f, false } })
    {
        SCOPED_TRACE (testing::Message() << "EXPANSE " << c.expanse << " s");
        NimbrelEngine e;
        setMixAtUnityGain (e, 1.0f);
        e.controls.expanse = c.expanse;
        e.controls.ascend = 1.0f;
        e.controls.descend = 1.0f;
        e.controls.feedback = 0.9f;
        e.controls.shimmerBeforeReverb = true;
        e.controls.characterOn = false;
        e.controls.outputGain = 0.5f; // -27 dB keeps the output limiter out of the way
        e.prepare (kRate, 512, 0);

        const int total = (int) (6.0 * kRate), loud = (int) (3.0 * kRate);
        auto buf = noiseBuffer (2, total, 77, 0.1f, 0, loud);
        for (int i = 0; i < loud; ++i)
            for (int ch = 0; ch < 2; ++ch)
                buf.setSample (ch, i, buf.getSample (ch, i) + 0.9f * (float) std::sin (2.0 * kPi * 220.0 * i / kRate));
        double lowestLimiterGain = 1.0;
        for (int p = 0; p < total; p += 512)
        {
            juce::AudioBuffer<float> view (buf.getArrayOfWritePointers(), 2, p, std::min (512, total - p));
            e.processBlock (view);
            lowestLimiterGain = std::min (lowestLimiterGain, e.feedbackLimiter.gain);
        }
        const double whilePlaying = rms (buf, 0, loud - (int) kRate, loud);
        const double lastSecond = rms (buf, 0, total - (int) kRate, total);
        std::printf ("EXPANSE %.1f s: output %.1f dB while playing, %.1f dB in the last second, peak %.3f, lowest "
                     "feedback limiter gain %.3f\n",
                     c.expanse, toDb (whilePlaying, kDbFloor), toDb (lastSecond, kDbFloor), buf.getMagnitude (0, total),
                     lowestLimiterGain);
        EXPECT_TRUE (allFinite (buf));
        if (c.ringsOn)
        {
            EXPECT_LT (lowestLimiterGain, 0.9);
            EXPECT_GT (toDb (lastSecond, kDbFloor), toDb (whilePlaying, kDbFloor) - 20.0);
            EXPECT_LT (toDb (lastSecond, kDbFloor), toDb (whilePlaying, kDbFloor) + 6.0);
            EXPECT_LT (buf.getMagnitude (0, total), 1.0f);
        }
        else
            EXPECT_LT (toDb (lastSecond, kDbFloor), toDb (whilePlaying, kDbFloor) - 80.0);
    }
}
