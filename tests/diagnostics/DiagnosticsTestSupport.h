#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <unistd.h>
#include <cstdlib>
#include <thread>

namespace juce
{
// JUCE's own message dispatch on Linux; lets a test run queued and delayed calls.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace diagtest
{
// Points HOME at a fresh folder for one test, so each test has its own log file even when
// tests of this binary run in parallel.
class ScopedTempHome
{
public:
    ScopedTempHome()
    {
        if (const char* h = std::getenv ("HOME"))
            previous = h;
        const auto base = juce::File::getSpecialLocation (juce::File::tempDirectory);
        folder = base.getNonexistentChildFile ("nimbrel-diag-home-" + juce::String ((int) ::getpid()), {}, false);
        folder.createDirectory();
        ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    }

    ~ScopedTempHome()
    {
        if (previous.isNotEmpty())
            ::setenv ("HOME", previous.toRawUTF8(), 1);
        folder.deleteRecursively();
    }

    juce::File logFile() const { return folder.getChildFile (".config/Orlavane/NIMBREL/diagnostics.log"); }
    const juce::File& home() const { return folder; }

private:
    juce::String previous;
    juce::File folder;
};

inline void pumpMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
    {
        while (juce::dispatchNextMessageOnSystemQueue (true)) {}
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
}

inline juce::StringArray fileLines (const juce::File& f)
{
    juce::StringArray lines;
    lines.addLines (f.loadFileAsString());
    lines.removeEmptyStrings();
    return lines;
}

// A play head that reports a fixed position.
struct FixedPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! hasPosition)
            return {};
        return info;
    }
    bool hasPosition = true;
    PositionInfo info;
};

// A small processor whose saved state a test chooses.
class FakeProcessor : public juce::AudioProcessor
{
public:
    FakeProcessor()
        : FakeProcessor (BusesProperties()
                             .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                             .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    {
    }

    explicit FakeProcessor (const BusesProperties& buses) : juce::AudioProcessor (buses) {}

    static FakeProcessor* outputOnly()
    {
        return new FakeProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true));
    }

    const juce::String getName() const override { return "Fake"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 60.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& dest) override
    {
        // Copying an empty block passes null to memcpy inside JUCE.
        if (state.isEmpty())
            dest.reset();
        else
            dest = state;
    }
    void setStateInformation (const void*, int) override {}

    juce::MemoryBlock state;
};
} // namespace diagtest
