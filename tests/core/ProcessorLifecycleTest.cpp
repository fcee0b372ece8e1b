/*
 * Exercises the processor from construction to destruction without a host: its initial facts,
 * repeated preparation and release, many instances on several threads, and loading saved state.
 * The tests call messageThreadTick themselves in place of the timer, so changes to live pairs and
 * rack order become visible at known points. Most tests follow the order a host would use:
 * construct, prepare, process, release or destroy.
 */
#include "core/NimbrelProcessor.h"
#include <gtest/gtest.h>
#include <thread>

namespace
{
// Counts only changes that announce new parameter information; other processor changes and plain
// value changes are ignored.
struct ChangeCounter : juce::AudioProcessorListener
{
    int parameterInfoChanges = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.parameterInfoChanged)
            ++parameterInfoChanges;
    }
};

void prepareStereo (NimbrelProcessor& p, double rate = 48000.0, int block = 512)
{
    p.setRateAndBufferSizeDetails (rate, block);
    p.prepareToPlay (rate, block);
}

// The id must exist, since the parameter is used without a check.
void setRaw (NimbrelProcessor& p, const char* id, float plain)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}
} // namespace

TEST (Processor, FreshInstanceFacts)
{
    NimbrelProcessor p;
    EXPECT_EQ (p.getName(), "NIMBREL");
    EXPECT_EQ (p.getTailLengthSeconds(), 60.0);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "");
    EXPECT_EQ (p.getTotalNumInputChannels(), 2);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    // Nine set bits, one for each pair: before any preparation all pairs count as live and linked.
    EXPECT_EQ (p.livePairs.load(), 0x1FFu);
    EXPECT_EQ (p.linkMask.load(), 0x1FFu);
    EXPECT_EQ (p.linkAnchor.load(), 0);
    EXPECT_EQ (p.rackOrder.load(), 18);
    EXPECT_EQ (p.parameters.state.getType().toString(), "NimbrelParameters");
    EXPECT_TRUE (p.reverseWorker.isThreadRunning());
}

TEST (Processor, TimerAnnouncesLivePairChangesOnce)
{
    NimbrelProcessor p;
    ChangeCounter counter;
    p.addListener (&counter);

    p.messageThreadTick();
    EXPECT_EQ (counter.parameterInfoChanges, 0); // nothing prepared yet: all pairs still live

    prepareStereo (p);
    // A stereo bus leaves only bit 0, the front pair, live. The next tick reports that change, and
    // later ticks stay quiet because nothing has changed since.
    EXPECT_EQ (p.livePairs.load(), 1u);
    p.messageThreadTick();
    EXPECT_EQ (counter.parameterInfoChanges, 1);
    p.messageThreadTick();
    p.messageThreadTick();
    EXPECT_EQ (counter.parameterInfoChanges, 1);

    p.removeListener (&counter);
}

TEST (Processor, RackOrderFollowsShimmerPathAndCharacterPosition)
{
    // The order is the character position 0 to 2, plus 16 when the shimmer path is on: true with
    // position 2 gives 18.
    const struct { bool shimmerBefore; float charPos; int rackOrder; } cases[] = {
        { false, 1, 1 }, { true, 0, 16 }, { true, 2, 18 }, { false, 2, 2 }, { false, 0, 0 },
    };
    NimbrelProcessor p;
    for (const auto& c : cases)
    {
        setRaw (p, "shimmer_path", c.shimmerBefore ? 1.0f : 0.0f);
        setRaw (p, "char_pos", c.charPos);
        // The stored order is read only after a tick, which brings it up to date with the
        // parameters.
        p.messageThreadTick();
        EXPECT_EQ (p.rackOrder.load(), c.rackOrder) << c.shimmerBefore << " " << c.charPos;
    }

    // Raw values outside 0..2 are clamped.
    EXPECT_EQ (NimbrelProcessor::computeRackOrder (0.0f, -3.0f), 0);
    EXPECT_EQ (NimbrelProcessor::computeRackOrder (1.0f, 7.0f), 18);
    // The shimmer value switches at 0.5 and the position is rounded, so 1.4 becomes 1 and 1.6
    // becomes 2.
    EXPECT_EQ (NimbrelProcessor::computeRackOrder (0.49f, 1.4f), 1);
    EXPECT_EQ (NimbrelProcessor::computeRackOrder (0.5f, 1.6f), 18);
}

TEST (Processor, ReleaseAndPrepareAgain)
{
    NimbrelProcessor p;
    prepareStereo (p, 44100.0, 256);
    // Both latencies fit 5 ms: 220.5 samples at 44.1 kHz, rounded up to 221, and 480 at 96 kHz.
    // The second figure shows that the latency is worked out again at each preparation.
    EXPECT_EQ (p.getLatencySamples(), 221);
    p.releaseResources();
    // A second release in a row must do no harm.
    p.releaseResources();
    prepareStereo (p, 96000.0, 64);
    EXPECT_EQ (p.getLatencySamples(), 480);

    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    buffer.clear();
    p.processBlock (buffer, midi);
    // Exact zero on both channels: silent input after a new preparation must not bring out any
    // residue.
    EXPECT_EQ (buffer.getMagnitude (0, 64), 0.0f);
}

TEST (Processor, ManyInstancesInARow)
{
    for (int i = 0; i < 12; ++i)
    {
        auto p = std::make_unique<NimbrelProcessor>();
        prepareStereo (*p);
        p->messageThreadTick();
    }
}

TEST (Processor, ManyInstancesSideBySide)
{
    // Several instances alive at once, built and destroyed on different threads, as hosts
    // that scan or load plug-ins in parallel do.
    std::vector<std::unique_ptr<NimbrelProcessor>> alive;
    for (int i = 0; i < 6; ++i)
        alive.push_back (std::make_unique<NimbrelProcessor>());

    std::vector<std::thread> threads;
    std::atomic<int> built { 0 };
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([&built]
        {
            for (int i = 0; i < 3; ++i)
            {
                auto p = std::make_unique<NimbrelProcessor>();
                prepareStereo (*p);
                juce::AudioBuffer<float> buffer (2, 512);
                juce::MidiBuffer midi;
                buffer.clear();
                p->processBlock (buffer, midi);
                ++built;
            }
        });
    for (auto& t : threads)
        t.join();

    // Four threads build three instances each. The six older instances must still have running
    // workers, so destroying one instance may not stop another's thread.
    EXPECT_EQ (built.load(), 12);
    for (auto& p : alive)
        EXPECT_TRUE (p->reverseWorker.isThreadRunning());
    alive.clear();
}

TEST (Processor, DestructionStopsTheReverseWorker)
{
    auto p = std::make_unique<NimbrelProcessor>();
    // The address is taken while the processor lives and is not used after the reset.
    auto* worker = &p->reverseWorker;
    ASSERT_TRUE (worker->isThreadRunning());
    const auto start = juce::Time::getMillisecondCounterHiRes();
    p.reset();
    // The worker wakes at once when told to stop; it never needs the 5 s limit.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 5000.0);
}

// JUCE's LV2 hosting hands the saved state back to a fresh instance at every preparation. A state
// loaded before any block has played needs no reset: what the processor plays is the same as after
// one, sample for sample. Once a block has played, a load clears what the engines hold.
TEST (Processor, StateLoadResetsOnlyEnginesThatHavePlayed)
{
    juce::MemoryBlock state;
    {
        NimbrelProcessor source;
        setRaw (source, "mix", 1.0f);
        setRaw (source, "expanse", 8.0f);
        source.getStateInformation (state);
    }
    // Plays the given number of 64-sample blocks and returns them joined together, with an
    // optional one-sample impulse at the very start.
    const auto play = [] (NimbrelProcessor& p, int blocks, bool impulse)
    {
        juce::AudioBuffer<float> all (2, 64 * blocks), block (2, 64);
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b)
        {
            block.clear();
            if (impulse && b == 0)
                block.setSample (0, 0, 1.0f), block.setSample (1, 0, 1.0f);
            p.processBlock (block, midi);
            for (int c = 0; c < 2; ++c)
                all.copyFrom (c, 64 * b, block, c, 0, 64);
        }
        return all;
    };

    NimbrelProcessor fresh, resetAnyway;
    for (auto* p : { &fresh, &resetAnyway })
    {
        prepareStereo (*p, 48000.0, 64);
        p->setStateInformation (state.getData(), (int) state.getSize());
    }
    EXPECT_FALSE (fresh.resetRequested.load());
    // Forces the reset on one of two otherwise equal instances, so the exact comparison below
    // shows whether leaving it out changes a single sample.
    resetAnyway.resetRequested = true;
    const auto a = play (fresh, 200, true), b = play (resetAnyway, 200, true);
    // Checks the second half of the 200 blocks, so the comparison covers a sounding tail and not
    // two silent buffers.
    EXPECT_GT (a.getMagnitude (0, 64 * 100, 64 * 100), 1e-4f); // the tail rings
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            ASSERT_EQ (a.getSample (c, i), b.getSample (c, i)) << "channel " << c << ", sample " << i;

    // After playing, a load clears the ringing tail on the next block.
    fresh.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_TRUE (fresh.resetRequested.load());
    const auto after = play (fresh, 20, false);
    // Looks at the last 10 of the 20 blocks, leaving the first 10 for the reset to take effect.
    EXPECT_LT (after.getMagnitude (0, 64 * 10, 64 * 10), 1e-6f);
}
