// Test entry: JUCE's message manager lives on the test thread, so processor and editor
// timers fire whenever a test pumps the message loop.
#include "dsp/SimdPath.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdio>

// CTest runs the vectorised units once per instruction-set path (NIMBREL_SIMD): a path this CPU
// cannot run is skipped by name, never run as another path under its name.
class SimdPathRequest : public testing::Environment
{
    void SetUp() override
    {
        using namespace nimbrel::simd;
        if (requestedPath() > cpuPath())
            GTEST_SKIP() << "the " << pathName (requestedPath()) << " path cannot run on this CPU: " << describe();
    }
};

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    ::testing::InitGoogleTest (&argc, argv);
    if (! nimbrel::simd::requestUnderstood())
    {
        std::fprintf (stderr, "NIMBREL_SIMD=%s names no path (sse2, avx2, avx512, native)\n", nimbrel::simd::requestText());
        return 1;
    }
    ::testing::AddGlobalTestEnvironment (new SimdPathRequest);
    return RUN_ALL_TESTS();
}
