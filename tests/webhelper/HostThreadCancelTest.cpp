// Hosts on JACK (jalv among them) end their process thread with an asynchronous pthread_cancel
// when they close, whatever the plug-in is doing on it at that moment.
#include "core/NimbrelProcessor.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <thread>

namespace
{
struct AudioThread
{
    NimbrelProcessor* processor = nullptr;
    juce::AudioBuffer<float>* buffer = nullptr;
    juce::MidiBuffer* midi = nullptr;
    std::atomic<int> blocks { 0 };
};

// Like JACK's client thread: cancellable at any instruction, processing block after block.
// Nothing here needs unwinding, so only the processor decides how a cancel ends.
void* processUntilCancelled (void* arg)
{
    auto& audio = *static_cast<AudioThread*> (arg);
    pthread_setcanceltype (PTHREAD_CANCEL_ASYNCHRONOUS, nullptr);
    for (;;)
    {
        audio.processor->processBlock (*audio.buffer, *audio.midi);
        audio.blocks.fetch_add (1, std::memory_order_relaxed);
    }
    return nullptr;
}

// True when every cancel ended the thread cleanly; the process aborts otherwise.
bool cancelMidBlockRepeatedly()
{
    NimbrelProcessor processor;
    processor.setRateAndBufferSizeDetails (48000.0, 512);
    processor.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    juce::Random random (7);
    for (int attempt = 0; attempt < 40; ++attempt)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (ch, i, random.nextFloat() * 0.5f - 0.25f);

        AudioThread audio { &processor, &buffer, &midi };
        pthread_t thread;
        if (pthread_create (&thread, nullptr, processUntilCancelled, &audio) != 0)
            return false;
        while (audio.blocks.load() < 2)
            std::this_thread::yield();
        juce::Thread::sleep (1 + random.nextInt (5));
        pthread_cancel (thread);
        // The thread only ever ends by the cancel. (glibc 2.36 leaves its result null rather than
        // PTHREAD_CANCELED when the cancel takes effect on re-enabling, so the result is not read.)
        if (pthread_join (thread, nullptr) != 0)
            return false;
    }
    return true;
}
} // namespace

TEST (HostThreadCancel, ACancelMidBlockEndsTheThreadInsteadOfTheHost)
{
    // Without the deferral in processBlock this aborted in 5 runs of 5 with "terminate called
    // without an active exception", as jalv.gtk3 did at quit.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    // _Exit: the child's static objects are the parent's business, not this test's.
    EXPECT_EXIT (std::_Exit (cancelMidBlockRepeatedly() ? 0 : 1), ::testing::ExitedWithCode (0), "");
}
