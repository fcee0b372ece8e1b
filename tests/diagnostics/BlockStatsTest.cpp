/*
 * Tests the statistics that Diagnostics gathers around each audio block and the lines it later
 * reports. A BlockScope looks at the buffer when it opens, for the input, and again when it
 * closes, for the output; the timer callback then turns the counts into log lines. The tests call
 * that callback directly, so one call stands for one timer tick and no test waits for a real
 * timer. The last two tests cover the names given to buses and their speaker order.
 */
#include "DiagnosticsTestSupport.h"
#include "support/AllocationCounter.h"
#include "core/NimbrelProcessor.h"
#include "diagnostics/Diagnostics.h"

#include <gtest/gtest.h>
#include <atomic>
#include <cmath>
#include <limits>
#include <new>
#include <regex>
#include <thread>

using diagtest::ScopedTempHome;


namespace
{
// Members are built in this order and destroyed in reverse, so the temporary home exists before
// Diagnostics starts and outlives it.
class BlockStats : public ::testing::Test
{
protected:
    ScopedTempHome home;
    diagtest::FakeProcessor processor;
    ov::Diagnostics diagnostics;

    // The review's lines since the last call (memory lines without their stamp).
    juce::StringArray review()
    {
        // The callback appends to the existing lines, so only those past the earlier count are
        // new. Each call also counts as a tick, which matters to tests that depend on idle ticks.
        const auto before = diagnostics.recentLines().size();
        diagnostics.timerCallback();
        const auto all = diagnostics.recentLines();
        juce::StringArray added;
        // Keeps what follows the first double space; a line without one would come out empty.
        for (int i = before; i < all.size(); ++i)
            added.add (all[i].fromFirstOccurrenceOf ("  ", false, false));
        return added;
    }

    // Runs one block; `work` plays the processor's part between the scope's open and close.
    template <typename Work>
    void block (juce::AudioBuffer<float>& buffer, Work&& work)
    {
        // The scope closes at the end of this function, after `work`, so whatever `work` writes
        // counts as output.
        const ov::Diagnostics::BlockScope scope (diagnostics, processor, buffer);
        work (buffer);
    }

    void block (juce::AudioBuffer<float>& buffer)
    {
        block (buffer, [] (auto&) {});
    }
};
} // namespace

TEST_F (BlockStats, ANonFiniteOutputGivesOneReviewLineNamingTheFirstBadChannel)
{
    diagnostics.prepared (48000.0, 256);
    juce::AudioBuffer<float> buffer (4, 256);
    buffer.clear();

    // Channels 2 and 3 are both bad, but the line names only the lowest one and counts the block
    // once.
    block (buffer, [] (auto& b)
    {
        b.setSample (2, 10, std::numeric_limits<float>::quiet_NaN());
        b.setSample (3, 20, -std::numeric_limits<float>::infinity());
    });
    auto lines = review();
    EXPECT_TRUE (lines.contains ("1 block(s) of NaN / Inf output (channel 2)")) << lines.joinIntoString (" | ").toStdString();
    EXPECT_EQ (diagnostics.nanBlocks.load(), 1);

    // Negative and large finite samples are not bad: the test masks the sign bit.
    buffer.clear();
    block (buffer, [] (auto& b)
    {
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            for (int i = 0; i < b.getNumSamples(); ++i)
                b.setSample (ch, i, i % 2 ? -0.5f : -std::numeric_limits<float>::max());
    });
    lines = review();
    for (auto& l : lines)
        EXPECT_FALSE (l.contains ("NaN")) << l;
    // The count is a running total, so an unchanged 1 means the second block added nothing.
    EXPECT_EQ (diagnostics.nanBlocks.load(), 1);
}

TEST_F (BlockStats, FirstNonFiniteChannelHelperMatchesTheScope)
{
    juce::AudioBuffer<float> buffer (3, 64);
    buffer.clear();
    EXPECT_EQ (ov::Diagnostics::firstNonFiniteChannel (buffer), -1);
    buffer.setSample (1, 63, std::numeric_limits<float>::infinity());
    buffer.setSample (2, 0, std::numeric_limits<float>::quiet_NaN());
    // The lowest channel wins, not the earliest sample: channel 1 is bad only at its last sample,
    // channel 2 already at its first.
    EXPECT_EQ (ov::Diagnostics::firstNonFiniteChannel (buffer), 1);
    // A huge but finite value in channel 0 must not move the result.
    buffer.setSample (0, 5, -1.0e30f);
    EXPECT_EQ (ov::Diagnostics::firstNonFiniteChannel (buffer), 1);
}

TEST_F (BlockStats, PeakLevelsTakeTheLargestMagnitudeSkippingNaNsButNotInfinities)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        float first, second;   // at samples 5 and 77 of one channel
        const char* input;
    };
    // The figures are 20 log10 of the magnitude: 0.5 gives -6.0 and 0.125 gives -18.1. A NaN is
    // passed over in favour of the other sample, while an infinity beats even the largest finite
    // value.
    const Case cases[] = {
        { "negative sample wins", -0.5f, 0.25f, "input peak -6.0 dBFS" },
        { "NaN beside a sample", nan, 0.25f, "input peak -12.0 dBFS" },
        { "negative NaN beside a sample", -nan, 0.125f, "input peak -18.1 dBFS" },
        { "NaN alone", nan, 0.0f, "input peak silence" },
        { "negative zero", -0.0f, 0.0f, "input peak silence" },
        { "largest finite", -std::numeric_limits<float>::max(), 0.5f, "input peak 770.6 dBFS" },
        { "infinity beats the largest finite", -inf, std::numeric_limits<float>::max(), "input peak inf dBFS" },
    };
    for (const auto& c : cases)
    {
        // A new instance for each case, because the levels cover the last 10 s and an earlier,
        // louder case would hide a later one.
        ov::Diagnostics d;
        d.prepared (48000.0, 128);
        juce::AudioBuffer<float> buffer (3, 100);
        buffer.clear();
        buffer.setSample (1, 5, c.first);
        buffer.setSample (1, 77, c.second);
        {
            const ov::Diagnostics::BlockScope scope (d, processor, buffer);
            // Clearing inside the scope shows that the input peak was taken when the scope opened.
            buffer.clear();
        }
        d.timerCallback();
        const auto levels = d.describeAudio (processor)[6];
        // The comma after the level makes sure that the whole input entry matches.
        EXPECT_TRUE (levels.contains (juce::String (c.input) + ",")) << c.name << ": " << levels;
    }
}

TEST_F (BlockStats, AnOverrunGivesTheOverRealTimeLine)
{
    diagnostics.prepared (48000.0, 64);
    juce::AudioBuffer<float> buffer (2, 64);   // 1.33 ms of audio
    buffer.clear();
    // Sleeping 4 ms in a block worth 1.33 ms is about 300 % of real time; the check below asks for
    // more than 290 to leave room for rounding and timer differences.
    block (buffer, [] (auto&) { std::this_thread::sleep_for (std::chrono::milliseconds (4)); });

    const auto lines = review();
    const std::regex overrun (R"(^1 block\(s\) took longer than real time \(worst (\d+\.\d) % of the block's time\)$)");
    bool found = false;
    for (auto& l : lines)
    {
        std::smatch m;
        const auto s = l.toStdString();
        if (std::regex_match (s, m, overrun))
        {
            found = true;
            EXPECT_GT (std::stod (m[1].str()), 290.0);
        }
    }
    EXPECT_TRUE (found) << lines.joinIntoString (" | ").toStdString();
    EXPECT_EQ (diagnostics.overRealTimeBlocks.load(), 1);
}

TEST_F (BlockStats, AudioRunningAndStoppingAreLoggedOnce)
{
    diagnostics.prepared (48000.0, 128);
    juce::AudioBuffer<float> buffer (2, 128);
    buffer.clear();

    block (buffer);
    EXPECT_TRUE (review().contains ("audio running"));
    block (buffer);
    // A steady stream is announced only on the first tick that sees blocks.
    EXPECT_FALSE (review().contains ("audio running"));
    EXPECT_TRUE (review().isEmpty()) << "the first idle second logs nothing";
    // The second tick in a row without a block reports the stop, and the third one adds nothing. A
    // block after that counts as a new start.
    EXPECT_EQ (review(), juce::StringArray ("audio stopped (no blocks for 2 s)"));
    EXPECT_TRUE (review().isEmpty());
    block (buffer);
    const auto back = review();
    EXPECT_TRUE (back.contains ("audio running"));
    EXPECT_FALSE (back.contains ("audio stopped (no blocks for 2 s)"));
}

TEST_F (BlockStats, OversizeBlocksAreComparedWithTheCurrentPreparation)
{
    juce::AudioBuffer<float> big (2, 1024);
    big.clear();

    diagnostics.prepared (48000.0, 512);
    block (big);
    EXPECT_TRUE (review().contains ("host sent a block of 1024 samples; prepared for 512"));
    // The second oversize block raises the counter but writes no line; preparing again allows one
    // new line.
    block (big);
    for (auto& l : review())
        EXPECT_FALSE (l.startsWith ("host sent")) << "logged once per preparation";

    // Prepared for the size the host now sends: no false alarm.
    diagnostics.prepared (48000.0, 1024);
    block (big);
    for (auto& l : review())
        EXPECT_FALSE (l.startsWith ("host sent")) << l;

    diagnostics.prepared (48000.0, 256);
    block (big);
    EXPECT_TRUE (review().contains ("host sent a block of 1024 samples; prepared for 256"));
    // The two blocks against 512 and the one against 256 make three. The block of 1024 prepared
    // for 1024 is not counted, and preparing again does not clear the total.
    EXPECT_EQ (diagnostics.oversizeBlocks.load(), 3);
}

TEST_F (BlockStats, BlocksBeforePreparationTransportAndOfflineAreReviewed)
{
    diagtest::FixedPlayHead playHead;
    playHead.info.setIsPlaying (true);
    playHead.info.setBpm (120.0);
    playHead.info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 3, 4 });
    processor.setPlayHead (&playHead);
    processor.setNonRealtime (true);

    juce::AudioBuffer<float> buffer (2, 32);
    buffer.clear();
    // No preparation is made in this test, so both blocks count as early ones.
    block (buffer);
    block (buffer);

    const auto lines = review();
    EXPECT_TRUE (lines.contains ("2 block(s) before prepareToPlay"));
    EXPECT_TRUE (lines.contains ("transport started, 120.00 bpm, 3/4"));
    EXPECT_TRUE (lines.contains ("offline render started"));
    EXPECT_TRUE (lines.contains ("host buffer now 2 channels"));

    // A tempo without a time signature reads 0/0; a block without a position keeps the facts.
    playHead.info.setTimeSignature ({});
    block (buffer);
    EXPECT_EQ (diagnostics.tempo(), ", 120.00 bpm, 0/0");
    // With no position on offer, the stopped flag set on the next line goes unseen and `playing`
    // stays true until the position returns.
    playHead.hasPosition = false;
    playHead.info.setIsPlaying (false);
    block (buffer);
    EXPECT_TRUE (diagnostics.playing.load());

    playHead.hasPosition = true;
    processor.setNonRealtime (false);
    block (buffer);
    const auto later = review();
    EXPECT_TRUE (later.contains ("transport stopped"));
    EXPECT_TRUE (later.contains ("offline render ended"));
    // The play head is local while the processor belongs to the fixture, so the pointer is taken
    // back before the play head is destroyed.
    processor.setPlayHead (nullptr);
}

TEST_F (BlockStats, AudioDescriptionReadsTheStatistics)
{
    auto audio = diagnostics.describeAudio (processor);
    // The lines are read by fixed index below, so adding or moving one in describeAudio means
    // changing these numbers.
    ASSERT_EQ (audio.size(), 10);
    EXPECT_EQ (audio[6], "Levels, last 10 s: input peak silence, output peak silence");
    EXPECT_EQ (audio[9], "Last block: never");
    EXPECT_EQ (audio[1], "In:  stereo (2 ch)  [buffer order: L R]");

    diagnostics.prepared (44100.0, 512);
    juce::AudioBuffer<float> buffer (2, 300);
    buffer.clear();
    buffer.setSample (0, 7, -0.5f);
    // The input peak is the -0.5 in channel 0, giving -6.0 dBFS. The work removes it and writes
    // 0.25 to channel 1, so the output reads -12.0 dBFS.
    block (buffer, [] (auto& b)
    {
        b.setSample (0, 7, 0.0f);
        b.setSample (1, 3, 0.25f);
    });
    buffer.clear();
    // A silent block afterwards must not lower the peaks, which are held over the 10 s window.
    block (buffer);
    review();

    audio = diagnostics.describeAudio (processor);
    EXPECT_EQ (audio[6], "Levels, last 10 s: input peak -6.0 dBFS, output peak -12.0 dBFS");
    // The range shows the block sizes that really arrived, 300 samples, and not the prepared 512.
    EXPECT_TRUE (audio[0].contains ("(seen 300 .. 300 in 2 blocks since prepare; 2 in all)")) << audio[0];
    EXPECT_TRUE (audio[8].startsWith ("Problems counted: 0 blocks over real time, 0 blocks of NaN / Inf output"));
    EXPECT_TRUE (audio[9].startsWith ("Last block: 0.")) << audio[9];
    EXPECT_EQ (audio[4], "Latency 0 samples; tail 60.0 s; realtime; float");
}

TEST_F (BlockStats, TheBlockScopeAllocatesNothing)
{
    diagnostics.prepared (48000.0, 512);
    diagtest::FixedPlayHead playHead;
    playHead.info.setBpm (98.0);
    processor.setPlayHead (&playHead);

    // This buffer takes the costly branches in each pass: it is larger than the prepared 512 and
    // carries a NaN in channel 5.
    juce::AudioBuffer<float> buffer (8, 1024);
    buffer.clear();
    buffer.setSample (5, 100, std::numeric_limits<float>::quiet_NaN());

    // Makes one deliberate allocation first, so that a zero count later means none happened and
    // not that the counter was idle.
    std::thread calibration ([]
    {
        alloctest::armed = true;
        auto text = std::make_unique<std::string> (64, 'x');
        alloctest::armed = false;
    });
    calibration.join();
    ASSERT_GE (alloctest::allocations.load(), 1) << "the counter sees allocations";
    alloctest::allocations = 0;

    std::thread audio ([&]
    {
        alloctest::armed = true;
        for (int i = 0; i < 50; ++i)
        {
            const ov::Diagnostics::BlockScope scope (diagnostics, processor, buffer);
            // Reports the same bad channel a second time in each pass, which is why 50 blocks give
            // a count of 100.
            diagnostics.recordNonFiniteOutput (5);
        }
        // Disarmed before the thread ends, so that only the loop is measured.
        alloctest::armed = false;
    });
    audio.join();
    processor.setPlayHead (nullptr);

    EXPECT_EQ (alloctest::allocations.load(), 0);
    EXPECT_EQ (diagnostics.blocksTotal.load(), 50u);
    EXPECT_EQ (diagnostics.nanBlocks.load(), 100) << "the guard and the scope both count";
    EXPECT_EQ (diagnostics.firstBadChannel.load(), 5);
    EXPECT_EQ (diagnostics.oversizeBlocks.load(), 50);
}

TEST (BusDescriptions, NameTheLayoutAndItsBufferOrder)
{
    diagtest::FakeProcessor processor;
    EXPECT_EQ (ov::Diagnostics::describeBus (processor, false), "stereo (2 ch)");

    ASSERT_TRUE (processor.setChannelLayoutOfBus (false, 0, juce::AudioChannelSet::create5point1()));
    EXPECT_EQ (ov::Diagnostics::describeBus (processor, false), "5.1 (6 ch)");
    EXPECT_EQ (ov::Diagnostics::speakerOrder (processor, false), "L R C Lfe Ls Rs");

    // A disabled bus still exists and has zero channels with an empty order, whereas a processor
    // without an input bus answers "none" and "-".
    ASSERT_TRUE (processor.getBus (true, 0)->enable (false));
    EXPECT_EQ (ov::Diagnostics::describeBus (processor, true), "Disabled (0 ch)");
    EXPECT_EQ (ov::Diagnostics::speakerOrder (processor, true), "");

    std::unique_ptr<diagtest::FakeProcessor> noInput (diagtest::FakeProcessor::outputOnly());
    EXPECT_EQ (ov::Diagnostics::describeBus (*noInput, true), "none");
    EXPECT_EQ (ov::Diagnostics::speakerOrder (*noInput, true), "-");
}

// The names --list-layouts gives: JUCE 7.0.5's own descriptions call 12 of the 28 multichannel outputs
// "Unknown (N ch)" (2.1, 9.0, 5.0.4 ...).
TEST (BusDescriptions, EveryAcceptedPairIsNamedAsTheLayoutListNamesIt)
{
    // One processor goes through all pairs in turn, so each layout is also set on top of the one
    // before.
    auto processor = std::make_unique<NimbrelProcessor>();
    const auto pairs = NimbrelSurroundRender::acceptedBusPairs();
    // The count fits 28 outputs wider than stereo, each with mono, stereo and itself as input,
    // which makes 84, plus mono and stereo into stereo.
    ASSERT_EQ (pairs.size(), 86u);
    for (const auto& pair : pairs)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (pair.input);
        layout.outputBuses.add (pair.output);
        // The processor has to accept each listed pair, which ties the list to its real bus check.
        ASSERT_TRUE (processor->setBusesLayout (layout)) << pair.inputName << " -> " << pair.outputName;
        const auto in = ov::Diagnostics::describeBus (*processor, true);
        const auto out = ov::Diagnostics::describeBus (*processor, false);
        EXPECT_EQ (in, pair.inputName + " (" + juce::String (pair.input.size()) + " ch)");
        EXPECT_EQ (out, pair.outputName + " (" + juce::String (pair.output.size()) + " ch)");
        EXPECT_FALSE (in.containsIgnoreCase ("unknown") || out.containsIgnoreCase ("unknown")) << in << " / " << out;
    }
}
