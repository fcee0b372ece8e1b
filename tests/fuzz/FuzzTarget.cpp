// libFuzzer driver for one entry of FuzzEntries.cpp, chosen by NIMBREL_FUZZ_TARGET.
#include "fuzz/FuzzEntries.h"

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The preset entries write files under the documents folder: keep them out of the real one.
    static char home[] = "/tmp/nimbrel-fuzz-XXXXXX";
    if (::mkdtemp (home) != nullptr)
    {
        ::setenv ("HOME", home, 1);
        // libFuzzer exits through exit() when its time is up; a crash leaves the folder to look at.
        std::atexit ([] { std::error_code ec; std::filesystem::remove_all (home, ec); });
    }
    new juce::ScopedJuceInitialiser_GUI();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const auto entry = nimbrel::fuzz::findEntry (NIMBREL_FUZZ_TARGET);
    entry (data, size);
    nimbrel::fuzz::pumpMessages();
    return 0;
}
