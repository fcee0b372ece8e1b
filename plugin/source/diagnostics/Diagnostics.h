#pragma once

// diagnostics/: the log, per-block statistics, the problem report, settings dump and parameter
// snapshot.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>

namespace ov
{
// The shared diagnostics service: a log (memory ring and per-user file) and lock-free
// per-block statistics that a one-second review turns into log lines.
//
// Threads: log, the review and the report run on the message thread (or a host thread that
// calls the processor); BlockScope runs on the audio thread and only touches atomics.
class Diagnostics : private juce::Timer
{
public:
    Diagnostics();
    ~Diagnostics() override;

    // ---- log --------------------------------------------------------------------------
    // Message thread or host thread only: takes locks and writes a file. Line breaks and
    // control characters in the text are escaped, so one call is always one line.
    void log (const juce::String& text);

    // The memory ring, oldest first (copied under the ring's lock).
    juce::StringArray recentLines() const;
    int getInstanceNumber() const noexcept { return instanceNumber; }
    const juce::File& getLogFile() const noexcept { return logFile; }

    static juce::String sessionId();
    static juce::String describePlugin();
    static juce::String describeBus (juce::AudioProcessor& processor, bool isInput);
    static int instancesAlive() noexcept { return aliveCount().load(); }

    // The per-user log file: <application data>/Orlavane/NIMBREL/diagnostics.log.
    static juce::File defaultLogFile();

    // Cuts a file of 1,048,576 bytes or more to its last 262,144 characters, starting after
    // the first line feed among them. Takes the process-wide file lock and the file's own
    // advisory lock, so writers in this and other processes never append into a replaced file.
    static void trimLogFile (const juce::File& file);

    // One line, exactly as it is written: control characters escaped.
    static juce::String singleLine (const juce::String& text);

    // ---- block statistics -------------------------------------------------------------
    // Preparation hook: resets the since-prepare statistics.
    void prepared (double sampleRate, int block) noexcept;

    // Opened at the start of the audio callback, closed at its end. Lock-free, no allocation.
    class BlockScope
    {
    public:
        BlockScope (Diagnostics& owner, juce::AudioProcessor& processor, const juce::AudioBuffer<float>& buffer) noexcept;
        ~BlockScope();

    private:
        Diagnostics& diagnostics;
        const juce::AudioBuffer<float>& buffer;
        juce::int64 startTicks;

        JUCE_DECLARE_NON_COPYABLE (BlockScope)
    };

    // The index of the first channel holding a NaN or an infinity, or -1. A sample is bad when
    // its sign-masked bit pattern is at or above that of infinity.
    static int firstNonFiniteChannel (const juce::AudioBuffer<float>& buffer) noexcept;

    // The processor's output guard: counts the block and records the channel. Lock-free.
    void recordNonFiniteOutput (int channel) noexcept;

    // The one-second review (also the timer's callback). Message thread.
    void timerCallback() override;

    juce::StringArray describeAudio (juce::AudioProcessor& processor) const;
    static juce::String speakerOrder (juce::AudioProcessor& processor, bool isInput);
    juce::String tempo() const;

    // ---- reports ----------------------------------------------------------------------
    struct ReportInput
    {
        juce::var page;                      // the page's diagnostic object, void when none
        juce::StringArray pluginLines;       // lines about the plug-in's own state
        juce::Component* editor = nullptr;   // not owned, may be null
    };

    juce::String buildReport (juce::AudioProcessor& processor, const ReportInput& input) const;
    juce::StringArray earlierSessions() const;

    // ---- members ----------------------------------------------------------------------
    const juce::File logFile;
    const int instanceNumber;
    const juce::int64 openedAt;
    std::atomic<juce::int64> windowOpenedAt { 0 };

    // Statistics: atomics throughout, so the audio thread and the review never race; each
    // is written by one thread and read by others without a lock.
    std::atomic<double> sampleRate { 0.0 };
    std::atomic<int> preparedBlock { 0 };
    std::atomic<int> minBlock { 0 };
    std::atomic<int> maxBlock { 0 };
    std::atomic<int> hostChannels { 0 };
    std::atomic<uint64_t> blocksTotal { 0 };
    std::atomic<uint64_t> blocksSincePrepare { 0 };
    std::atomic<float> dspPeakSincePrepare { 0.0f };
    std::atomic<float> dspPeakSecond { 0.0f };
    std::atomic<double> dspSum { 0.0 };
    std::atomic<float> inPeakSecond { 0.0f };
    std::atomic<float> outPeakSecond { 0.0f };
    std::atomic<int> overRealTimeBlocks { 0 };
    std::atomic<int> nanBlocks { 0 };
    std::atomic<int> beforePrepareBlocks { 0 };
    std::atomic<int> oversizeBlocks { 0 };
    std::atomic<int> oversizeSincePrepare { 0 };
    std::atomic<int> oversizeSamples { 0 };
    std::atomic<int> firstBadChannel { -1 };
    std::atomic<bool> playing { false };
    std::atomic<bool> offline { false };
    std::atomic<double> bpm { 0.0 };
    std::atomic<int> timeSigNumerator { 0 };
    std::atomic<int> timeSigDenominator { 0 };
    std::atomic<uint32_t> lastBlockMs { 0 };

private:
    static std::atomic<int>& aliveCount();
    static std::atomic<int>& instanceCounter();

    mutable juce::CriticalSection lock;
    std::deque<juce::String> memoryLog;

    // Review state: message thread only.
    struct Peaks { float dsp = 0, in = 0, out = 0; };
    std::array<Peaks, 10> peakRing {};
    size_t ringIndex = 0;
    int idleTicks = 0;
    std::atomic<bool> oversizeLogged { false };
    uint64_t seenBlocksTotal = 0;
    bool loggedRunning = false, loggedPlaying = false, loggedOffline = false;
    int loggedChannels = 0, loggedOverRealTime = 0, loggedNanBlocks = 0, loggedBeforePrepare = 0;

    JUCE_DECLARE_NON_COPYABLE (Diagnostics)
};
} // namespace ov
