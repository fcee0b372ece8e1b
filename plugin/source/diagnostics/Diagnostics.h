#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <atomic>

namespace ov
{
// The shared diagnostics service: a log (memory ring and per-user file) and lock-free
// per-block statistics that a one-second review turns into log lines.
class Diagnostics : private juce::Timer
{
public:
    Diagnostics();
    ~Diagnostics() override;

    static juce::String describePlugin();
    static juce::String describeBus (juce::AudioProcessor& processor, bool isInput);

    // Message thread or host thread only: takes locks and writes a file.
    void log (const juce::String& text);

    juce::StringArray recentLines() const;
    int getInstanceNumber() const noexcept { return instanceNumber; }

    // Preparation hook: resets the since-prepare statistics.
    void prepared (double sampleRate, int block) noexcept;

    // Opened at the start of the audio callback, closed at its end. Lock-free.
    class BlockScope
    {
    public:
        BlockScope (Diagnostics& owner, juce::AudioProcessor& processor, const juce::AudioBuffer<float>& buffer) noexcept;
        ~BlockScope();

    private:
        Diagnostics& diagnostics;
        const juce::AudioBuffer<float>& buffer;
        juce::int64 startTicks;
    };

    std::atomic<double> sampleRate { 0.0 };
    std::atomic<int> preparedBlock { 0 };
    std::atomic<int> nanBlocks { 0 };
    std::atomic<int> firstBadChannel { -1 };
    std::atomic<juce::int64> blocksSincePrepare { 0 };

private:
    void timerCallback() override {}

    const int instanceNumber;
    const juce::int64 openedAtMs;
    mutable juce::CriticalSection lock;
    juce::StringArray memoryLog;

    JUCE_DECLARE_NON_COPYABLE (Diagnostics)
};
} // namespace ov
