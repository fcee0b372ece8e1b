// Replays every committed fuzz corpus file through its entry, so an input that once
// crashed a fuzz target fails the normal test run without libFuzzer or clang.
#include "fuzz/FuzzEntries.h"
#include "presets/UserPresets.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstdlib>

namespace nimbrel::fuzz
{
// Names the case in gtest's output instead of dumping the struct's bytes.
inline void PrintTo (const Target& t, std::ostream* os) { *os << t.name; }
} // namespace nimbrel::fuzz

namespace
{
class FuzzCorpus : public ::testing::TestWithParam<nimbrel::fuzz::Target>
{
protected:
    // The preset entries write into the documents folder: keep a direct run out of the real one.
    static void SetUpTestSuite()
    {
        home() = juce::File::createTempFile ("nimbrel-fuzz-replay");
        home().createDirectory();
        ::setenv ("HOME", home().getFullPathName().toRawUTF8(), 1);
    }
    static void TearDownTestSuite() { home().deleteRecursively(); }
    static juce::File& home()
    {
        static juce::File f;
        return f;
    }
};

TEST_P (FuzzCorpus, EveryCorpusFileRunsThroughItsEntry)
{
    const auto& target = GetParam();
    const auto folder = juce::File (NIMBREL_SOURCE_DIR).getChildFile ("tests/fuzz/corpus").getChildFile (target.name);
    const auto files = folder.findChildFiles (juce::File::findFiles, false);
    ASSERT_FALSE (files.isEmpty()) << "no corpus in " << folder.getFullPathName();

    for (const auto& f : files)
    {
        SCOPED_TRACE (f.getFileName().toStdString());
        juce::MemoryBlock bytes;
        ASSERT_TRUE (f.loadFileAsData (bytes));
        EXPECT_EQ (target.entry (static_cast<const uint8_t*> (bytes.getData()), bytes.getSize()), 0);
        nimbrel::fuzz::pumpMessages();
    }
}

// A saved name starting with '~' once landed in the host's working folder.
TEST_F (FuzzCorpus, TildeNamedPresetStaysInThePresetFolder)
{
    UserPresets presets;
    const auto file = presets.fileFor ("~y Room");
    EXPECT_EQ (file.getParentDirectory(), UserPresets::folder());
    EXPECT_EQ (file.getFileName(), "~y Room.nbpreset");
}

INSTANTIATE_TEST_SUITE_P (Targets, FuzzCorpus, ::testing::ValuesIn (nimbrel::fuzz::kTargets),
                          [] (const auto& info) { return std::string (info.param.name); });
} // namespace
