#include "core/NimbrelProcessor.h"
#include "core/TerminationSignal.h"
#include <gtest/gtest.h>
#include <csignal>

namespace
{
bool handlerIsDefault (int signalNumber)
{
    struct sigaction current {};
    ::sigaction (signalNumber, nullptr, &current);
    return current.sa_handler == SIG_DFL;
}

// Runs the message loop after `signalNumber` has been raised once; exits 0 when the signal's quit
// stopped the loop, 3 when a 5 s fallback had to.
[[noreturn]] void quitBySignal (int signalNumber)
{
    nimbrel::TerminationSignal handler;
    if (! handler.isInstalled())
        std::_Exit (4);
    ::raise (signalNumber);
    static bool fallbackFired = false;
    juce::Timer::callAfterDelay (5000, [] { fallbackFired = true; juce::MessageManager::getInstance()->stopDispatchLoop(); });
    juce::MessageManager::getInstance()->runDispatchLoop();
    std::_Exit (fallbackFired ? 3 : 0);
}

[[noreturn]] void signalTwice (int signalNumber)
{
    nimbrel::TerminationSignal handler;
    ::raise (signalNumber);
    ::raise (signalNumber);
    std::_Exit (0);
}
} // namespace

// The Standalone's processor takes SIGTERM and SIGINT for a clean quit; in a plug-in host the
// signals stay the host's.
TEST (TerminationSignal, OnlyTheStandalonesProcessorTakesTheSignals)
{
    {
        NimbrelProcessor plugin;
        EXPECT_EQ (plugin.terminationSignal, nullptr);
        EXPECT_TRUE (handlerIsDefault (SIGTERM));
    }
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    {
        NimbrelProcessor standalone;
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        ASSERT_NE (standalone.terminationSignal, nullptr);
        EXPECT_TRUE (standalone.terminationSignal->isInstalled());
        EXPECT_FALSE (handlerIsDefault (SIGTERM));
        EXPECT_FALSE (handlerIsDefault (SIGINT));
    }
    EXPECT_TRUE (handlerIsDefault (SIGTERM)) << "SIGTERM must end the process again once the processor is gone";
}

// Each case runs in a process of its own: a signal's quit stops the message loop, and a second
// signal while quitting ends the process at once.
TEST (TerminationSignal, SignalQuitsTheMessageLoopAndASecondOneEndsTheProcess)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    for (const int signalNumber : { SIGTERM, SIGINT })
    {
        SCOPED_TRACE (signalNumber == SIGTERM ? "SIGTERM" : "SIGINT");
        EXPECT_EXIT (quitBySignal (signalNumber), ::testing::ExitedWithCode (0), "");
        EXPECT_EXIT (signalTwice (signalNumber), ::testing::KilledBySignal (signalNumber), "");
    }
}
