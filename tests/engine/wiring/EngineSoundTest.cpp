// The whole engine measured on its output: the MIREL tail, pre-delay, shimmer, drive, ducker
// and pair decorrelation, with every stage class in its place in the chunk graph.
#include "WiringTestSupport.h"

#include <gtest/gtest.h>

using namespace wiringtest;

// Two decay settings are rendered as wet-only impulse responses and measured against the
// calibration model, the dialled time and each other. The buffers outlast the decay well: at 4 s
// nominal, 5.8 s of decay is already about 87 dB.
TEST (EngineReverb, ImpulseTailDecaysWithTheRt60OfItsExpanse)
{
    const double rate = 48000;
    struct Case { float expanse; double seconds; };
    double measured[2] {};
    int k = 0;
    for (const auto c : { Case { 1.0f, 2.5 }, Case { 4.0f, 6.0 } })
    {
        SCOPED_TRACE (testing::Message() << "expanse " << c.expanse << " s");
        NimbrelEngine e;
        setMixAtUnityGain (e, 1.0f);
        e.controls.expanse = c.expanse;
        e.prepare (rate, 512, 0);
        auto buf = impulseBuffer (2, (int) (c.seconds * rate), 0, 0.5f);
        runEngine (e, buf, 512);

        ASSERT_TRUE (allFinite (buf));
        const double t = rt60 (buf, 0, rate, -5.0, -25.0);
        const auto& s = e.voicePool.settings();
        // The model is fed with the settings the voice pool holds after the run, so this follows
        // the mapping in use. The wider bounds below compare with the dialled value itself, which
        // catches a model and an engine that drift away together.
        const double expected = nimbrel::dsp::expanse_cal::nbRt60Measured (s.decay, e.voicePool.targetDimension(),
                                                                           s.diffusion, s.modDepth);
        RecordProperty ("rt60_ms_expanse_" + std::to_string ((int) c.expanse), (int) (1000 * t));
        EXPECT_GT (t, 0.6 * expected);
        EXPECT_LT (t, 1.6 * expected);
        EXPECT_GT (t, 0.4 * c.expanse);
        EXPECT_LT (t, 2.0 * c.expanse);
        // a tail, not an echo: energy keeps arriving well after the impulse, then dies away
        EXPECT_GT (rms (buf, 0, (int) (0.1 * rate), (int) (0.2 * rate)), 1e-3);
        const int n = buf.getNumSamples();
        EXPECT_LT (toDb (rms (buf, 0, n - (int) (0.2 * rate), n), kDbFloor),
                   toDb (rms (buf, 0, 0, (int) (0.2 * rate)), kDbFloor) - 30.0);
        measured[k++] = t;
    }
    // The bounds above overlap, since 1.9 s at setting 1 and 1.7 s at setting 4 could both lie
    // within those on the dialled time. This makes the longer setting clearly longer, at 2.5 of
    // the nominal 4 times.
    EXPECT_GT (measured[1], 2.5 * measured[0]);
}

// The response without pre-delay is the reference, and each delayed response is compared with it
// by correlation, by onset and by the silence in front. All renders are wet only, so the dry
// impulse can't be taken for the onset.
TEST (EngineReverb, PreDelayShiftsTheResponseByItsTime)
{
    const double rate = 44100;
    auto response = [rate] (float ms)
    {
        NimbrelEngine e;
        setMixAtUnityGain (e, 1.0f);
        e.controls.predelayMs = ms;
        // the network's slow delay modulation would also move the response by a few samples
        e.controls.modDepth = 0.0f;
        e.prepare (rate, 256, 0);
        // after the first chunk, whose chorus blend would let the impulse itself through
        auto buf = impulseBuffer (2, (int) (0.6 * rate), 1000, 1.0f);
        runEngine (e, buf, 256);
        return buf;
    };
    const auto base = response (0.0f);
    const int baseOnset = firstAbove (base, 0, 1e-4);
    ASSERT_GE (baseOnset, 1000);
    const int window = (int) (0.05 * rate);
    // 50 ms is 2205 samples here. With the longest delay of 13230 samples, the search margin and
    // an onset soon after sample 1000, the indices stay inside the 26460-sample buffer; a longer
    // delay or window needs a longer render.
    for (const float ms : { 20.0f, 125.0f, 300.0f })
    {
        SCOPED_TRACE (testing::Message() << ms << " ms");
        const auto delayed = response (ms);
        const int expected = (int) std::lround (ms * 0.001 * rate);
        // the lag that best aligns the first 50 ms of the two responses
        int bestLag = -1;
        double best = -1;
        // The search covers 200 samples (about 4.5 ms) either side of the expected lag. The
        // smallest lag is 882 - 200 = 682, so the read index never becomes negative; a delay under
        // 200 samples would need a narrower search.
        for (int lag = expected - 200; lag <= expected + 200; ++lag)
        {
            double sum = 0;
            for (int i = baseOnset; i < baseOnset + window; ++i)
                sum += (double) base.getSample (0, i) * delayed.getSample (0, i + lag);
            if (sum > best)
            {
                best = sum;
                bestLag = lag;
            }
        }
        EXPECT_NEAR (bestLag, expected, 1);
        // The onset is one threshold crossing and less exact than the correlation over a whole
        // window, hence 2 ms (88 samples) of tolerance instead of one sample.
        EXPECT_NEAR (firstAbove (delayed, 0, 1e-4) - baseOnset, expected, 0.002 * rate);
        EXPECT_LT (rms (delayed, 0, 0, baseOnset + expected - 1), 1e-6);
    }
}

TEST (EngineShimmer, OctaveUpPutsEnergyAtTwiceTheFrequency)
{
    const double rate = 48000;
    const double f = 500.0;
    auto levels = [&] (float ascend, bool shimmerBefore)
    {
        NimbrelEngine e;
        setMixAtUnityGain (e, 1.0f);
        e.controls.ascend = ascend;
        e.controls.shimmerBeforeReverb = shimmerBefore;
        e.prepare (rate, 512, 0);
        auto buf = sineBuffer (2, (int) (1.5 * rate), f, rate, 0.25f);
        runEngine (e, buf, 512);
        // The first second is left out so that the reverb has built up and both partials are
        // measured on a nearly steady sound.
        const int from = (int) (1.0 * rate), to = (int) (1.5 * rate);
        return std::pair<double, double> { amplitudeAt (buf, 0, f, rate, from, to, Hann::symmetric),
                                           amplitudeAt (buf, 0, 2 * f, rate, from, to, Hann::symmetric) };
    };
    const auto plain = levels (0.0f, false);
    for (const bool before : { false, true })
    {
        SCOPED_TRACE (before ? "shimmer before the reverb" : "shimmer after the reverb");
        const auto shimmer = levels (1.0f, before);
        RecordProperty (before ? "octave_gain_db_before" : "octave_gain_db_after",
                        (int) (toDb (shimmer.second, kDbFloor) - toDb (plain.second, kDbFloor)));
        // The first check alone would pass for a faint octave if the plain render has almost
        // nothing at 1 kHz. The second ties it to the fundamental: with 500 Hz at -20 dB, the
        // octave must lie above -40 dB.
        EXPECT_GT (toDb (shimmer.second, kDbFloor), toDb (plain.second, kDbFloor) + 20.0);
        EXPECT_GT (toDb (shimmer.second, kDbFloor), toDb (shimmer.first, kDbFloor) - 20.0);
    }
}

namespace
{
// Harmonics 2 to 5 against the fundamental, in dB.
double distortionDb (const juce::AudioBuffer<float>& b, double rate, double f, int from, int to)
{
    double h = 0;
    // Harmonics add as powers because their phases are unrelated to the level wanted: 0.03 and
    // 0.04 give 0.05, which against a fundamental of 0.5 is -20 dB.
    for (int k = 2; k <= 5; ++k)
        h += std::pow (amplitudeAt (b, 0, k * f, rate, from, to, Hann::symmetric), 2.0);
    return toDb (std::sqrt (h), kDbFloor) - toDb (amplitudeAt (b, 0, f, rate, from, to, Hann::symmetric), kDbFloor);
}
} // namespace

TEST (EngineCharacter, DriveAddsHarmonicsInBothModes)
{
    const double rate = 48000;
    const double f = 440.0;
    auto distortion = [&] (bool characterOn, float drive, bool tube)
    {
        NimbrelEngine e;
        setMixAtUnityGain (e, 1.0f);
        e.controls.reverbOn = false; // the wet path carries the driven input itself
        e.controls.characterOn = characterOn;
        e.controls.drive = drive;
        e.controls.driveTube = tube;
        e.prepare (rate, 512, 0);
        auto buf = sineBuffer (2, (int) (0.5 * rate), f, rate, 0.5f);
        runEngine (e, buf, 512);
        return distortionDb (buf, rate, f, (int) (0.2 * rate), (int) (0.5 * rate));
    };
    // Drive is at full here, so this shows that the character switch alone bypasses it, and that
    // the rest of the path adds no harmonics that could pass for drive below.
    EXPECT_LT (distortion (false, 1.0f, false), -100.0);
    // the tape stage saturates gently even at drive 0 (about -33 dB of harmonics at half scale)
    const double gentle = distortion (true, 0.0f, false);
    for (const bool tube : { false, true })
    {
        SCOPED_TRACE (tube ? "tube" : "tape");
        const double driven = distortion (true, 1.0f, tube);
        RecordProperty (tube ? "tube_distortion_db" : "tape_distortion_db", (int) driven);
        EXPECT_GT (driven, -15.0);
        // Both modes are held against the tape stage at drive 0. With that at -33 dB this asks for
        // -18 dB and the fixed limit above is the stricter one; it takes over once the gentle
        // level rises above -30 dB.
        EXPECT_GT (driven, gentle + 15.0);
    }
}

TEST (EngineCharacter, SwitchingCharacterAndDriveModeIsClickFree)
{
    const double rate = 48000;
    const int block = 256;
    // Rounded down to whole blocks, 12000 / 256 gives 46 blocks or 11776 samples, so each segment
    // is made of full blocks and every switch falls on a block border.
    const int segment = (int) (0.25 * rate) / block * block;
    NimbrelEngine e;
    setMixAtUnityGain (e, 1.0f);
    e.controls.reverbOn = false;
    e.controls.drive = 1.0f;
    e.prepare (rate, block, 0);
    // One continuous sine spans all segments, so the input has no jump at a switch. At 150 Hz and
    // half scale it moves by less than 0.01 per sample, which lets a click stand out.
    auto buf = sineBuffer (2, 8 * segment, 150.0, rate, 0.5f);

    // segments: on, off, on, off, tube, tape, tube, tape
    for (int s = 0; s < 8; ++s)
    {
        // Entering segment 4 turns the character on and changes to tube at once, so that border
        // tests both fades together.
        e.controls.characterOn = s >= 4 || s % 2 == 0;
        e.controls.driveTube = s >= 4 && s % 2 == 0;
        juce::AudioBuffer<float> view (buf.getArrayOfWritePointers(), 2, s * segment, segment);
        runEngine (e, view, block);
    }
    // the steady parts of each state set the scale; a switch may not step further than they do
    const int settle = (int) (0.1 * rate);
    double steady = 0, switching = 0;
    for (int s = 0; s < 8; ++s)
    {
        steady = std::max (steady, maxStep (buf, 0, s * segment + settle, (s + 1) * segment));
        // Segment 0 starts the engine and follows no switch, so its opening 100 ms count neither
        // as switching nor as steady.
        if (s > 0)
            switching = std::max (switching, maxStep (buf, 0, s * segment, s * segment + settle));
    }
    RecordProperty ("steady_step_x1000", (int) (1000 * steady));
    RecordProperty ("switching_step_x1000", (int) (1000 * switching));
    EXPECT_LT (switching, 1.25 * steady);
}

TEST (EngineDucker, LoudDryInputLowersTheWetPartWhichRecoversAfterwards)
{
    const double rate = 48000;
    auto render = [rate] (float ducking)
    {
        NimbrelEngine e;
        setMixAtUnityGain (e, 1.0f);
        e.controls.ducking = ducking;
        e.prepare (rate, 512, 0);
        auto buf = noiseBuffer (2, (int) (3.6 * rate), 4, 0.5f, 0, (int) rate);
        runEngine (e, buf, 512);
        return buf;
    };
    // Both renders use the same noise seed, so the level differences below cancel the reverb's own
    // build-up and decay and leave the ducker's gain.
    const auto open = render (0.0f);
    const auto ducked = render (1.0f);
    // The first 0.3 s are skipped to let the reverb and the gain reduction settle. The noise stops
    // at 1 s, which closes this window.
    const double during = toDb (rms (ducked, 0, (int) (0.3 * rate), (int) rate), kDbFloor)
                        - toDb (rms (open, 0, (int) (0.3 * rate), (int) rate), kDbFloor);
    // the slow release (660 ms) leaves under 1 dB of the 36 dB reduction 2.3 s after the input ends
    const double after = toDb (rms (ducked, 0, (int) (3.3 * rate), (int) (3.6 * rate)), kDbFloor)
                       - toDb (rms (open, 0, (int) (3.3 * rate), (int) (3.6 * rate)), kDbFloor);
    RecordProperty ("ducked_by_db", (int) during);
    EXPECT_LT (during, -15.0);
    EXPECT_NEAR (after, 0.0, 1.5);
}

TEST (EngineVoice, EachPairPlaysItsOwnDecorrelatedTail)
{
    const double rate = 48000;
    auto tail = [rate] (int pair)
    {
        NimbrelEngine e;
        setMixAtUnityGain (e, 1.0f);
        e.controls.ascend = 0.5f;
        e.prepare (rate, 512, pair);
        auto buf = impulseBuffer (2, (int) (1.0 * rate), 0, 0.5f);
        runEngine (e, buf, 512);
        return buf;
    };
    // Pair 0 is rendered twice to show that equal settings give identical samples. Only then can a
    // difference between pairs 0 and 1 be put down to the pair index rather than to chance between
    // runs.
    const auto a = tail (0), a2 = tail (0), b = tail (1);
    double same = 0, ab = 0, aa = 0, bb = 0;
    for (int i = 0; i < a.getNumSamples(); ++i)
    {
        same = std::max (same, (double) std::abs (a.getSample (0, i) - a2.getSample (0, i)));
        ab += (double) a.getSample (0, i) * b.getSample (0, i);
        aa += (double) a.getSample (0, i) * a.getSample (0, i);
        bb += (double) b.getSample (0, i) * b.getSample (0, i);
    }
    EXPECT_EQ (same, 0.0);
    // Normalised by both energies, so it lies between -1 and 1 whatever the levels. The absolute
    // value below also rejects a pair that is merely the other with its sign turned.
    const double correlation = ab / std::sqrt (aa * bb);
    RecordProperty ("pair_correlation_x1000", (int) (1000 * correlation));
    EXPECT_LT (std::abs (correlation), 0.9);
    EXPECT_NEAR (toDb (std::sqrt (bb), kDbFloor), toDb (std::sqrt (aa), kDbFloor), 3.0);
}

TEST (EngineReset, ClearsEveryStageSoTheEnginePlaysOnLikeAFreshOne)
{
    const double rate = 48000;
    auto configure = [] (NimbrelEngine& e)
    {
        setMixAtUnityGain (e, 1.0f);
        e.controls.ascend = 0.6f;
        e.controls.descend = 0.5f;
        e.controls.feedback = 0.5f;
        e.controls.drive = 0.7f;
        e.controls.driveTube = true;
        e.controls.mirel = 0.5f;
        e.controls.derez = 0.4f;
        e.controls.ducking = 0.5f;
        e.controls.predelayMs = 30.0f;
        e.controls.wetPanX = 0.5;
        e.controls.sourcePanX = -0.5;
    };
    // one engine has played loud noise, the other only silence; both are reset, then play the
    // same silence and impulse: every stage's memory of the noise must be gone
    NimbrelEngine used, fresh;
    configure (used);
    configure (fresh);
    used.prepare (rate, 512, 1);
    fresh.prepare (rate, 512, 1);
    auto loud = noiseBuffer (2, (int) (0.5 * rate), 3, 0.7f);
    auto quiet = silenceBuffer (2, (int) (0.5 * rate));
    runEngine (used, loud, 512);
    // The fresh engine runs through equally many samples of silence and the same reset, so the two
    // differ only in the audio they have heard, not in their sequence of calls.
    runEngine (fresh, quiet, 512);
    used.reset();
    fresh.reset();

    // The 0.3 s of silence before the impulse gives leftovers of the noise a place to show by
    // themselves. The copy is taken before rendering, which works in place.
    auto a = impulseBuffer (2, (int) (0.8 * rate), (int) (0.3 * rate), 0.5f), b = a;
    runEngine (used, a, 512);
    runEngine (fresh, b, 512);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            ASSERT_EQ (a.getSample (c, i), b.getSample (c, i)) << "channel " << c << ", sample " << i;
    // Two silent outputs would also be equal, so the engine must be heard playing. The last check
    // covers what equality can't: a leftover that both engines share ahead of the impulse.
    EXPECT_GT (a.getMagnitude (0, a.getNumSamples()), 1e-3f);
    EXPECT_LT (a.getMagnitude (0, 0, (int) (0.3 * rate)), 1e-3f);
}

// The MIREL voices park while another type plays; a reset starts them over like everything else,
// so a reset engine plays on exactly as a fresh one does, also when MIREL is chosen again before
// the voices would park anew.
TEST (EngineReset, VoicesParkedByAnotherTypeStartOverToo)
{
    const double rate = 48000;
    NimbrelEngine parked, fresh;
    for (auto* e : { &parked, &fresh })
    {
        setMixAtUnityGain (*e, 1.0f);
        e->controls.reverbType = 1;
        e->prepare (rate, 512, 0);
    }
    // Half a second of noise is followed by a second of silence, all with the other reverb type
    // selected from the start.
    auto hall = noiseBuffer (2, (int) (1.5 * rate), 5, 0.5f, 0, (int) (0.5 * rate));
    runEngine (parked, hall, 512);
    // A precondition: if the voices weren't parked here, the comparison below would pass without
    // testing a restart from the parked state.
    ASSERT_TRUE (parked.voicePool.isParked());
    parked.reset();
    fresh.reset();

    auto a = impulseBuffer (2, (int) (0.8 * rate), (int) (0.25 * rate), 0.5f), b = a;
    // Each engine plays 0.2 s with the other type and then switches, in two views onto one buffer.
    // The impulse at 0.25 s arrives 50 ms after the switch, so it excites the MIREL voices that
    // have just been called back.
    for (auto [e, buf] : { std::pair { &parked, &a }, std::pair { &fresh, &b } })
    {
        juce::AudioBuffer<float> before (buf->getArrayOfWritePointers(), 2, 0, (int) (0.2 * rate));
        runEngine (*e, before, 512);
        e->controls.reverbType = 0;
        juce::AudioBuffer<float> after (buf->getArrayOfWritePointers(), 2, (int) (0.2 * rate), buf->getNumSamples() - (int) (0.2 * rate));
        runEngine (*e, after, 512);
    }
    // The maximum is gathered over both channels before it is judged, so a failure reports the
    // size of the deviation and not just its first sample.
    double largest = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            largest = std::max (largest, (double) std::abs (a.getSample (c, i) - b.getSample (c, i)));
    std::printf ("largest difference from a fresh engine after the reset: %.3g\n", largest);
    EXPECT_EQ (largest, 0.0);
    EXPECT_GT (a.getMagnitude (0, a.getNumSamples()), 1e-3f);
}
