#pragma once

// core/: the processor the host talks to (life cycle, buses, audio callback, meters) and the saved
// state; thin glue around the subsystems below it.

#include "core/MeterAnalyser.h"
#include "core/TerminationSignal.h"
#include "diagnostics/Diagnostics.h"
#include "params/ParameterLayout.h"
#include "reverbs/reverse/ReverseReverb.h"
#include "surround/NimbrelSurroundRender.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>

// The object the host talks to. Owns the parameter tree, the surround render with its nine
// engines, the diagnostics service, the reverse worker and renderer, the meters, and the
// interface state shared by the page, the saved state and the reports.
class NimbrelProcessor : public juce::AudioProcessor,
                         private juce::Timer
{
public:
    NimbrelProcessor();
    ~NimbrelProcessor() override;

    const juce::String getName() const override { return "NIMBREL"; }
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    // How long the output may ring after the input stops.
    static constexpr double kTailSeconds = 60.0;
    // LV2 has no property of its own for a tail: the bundle states it under this one (in seconds).
    static constexpr const char* kTailPredicate = "<https://orlavane.example/ns/lv2#tailSeconds>";
    double getTailLengthSeconds() const override { return kTailSeconds; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    // The speakers a bus set the host delivered stands for (VST3 hosts carry the wide pair on Lc/Rc).
    ov::surround::StandIns busStandIns (const juce::AudioChannelSet& delivered) const;
    // The prepared output layout as one line of JSON for the page and the reports; any thread.
    juce::String getSurroundLayoutJson() const;

    // Worker that renders reverse impulse responses off the audio thread.
    class ReverseWorker : public juce::Thread
    {
    public:
        explicit ReverseWorker (NimbrelProcessor& p) : juce::Thread ("NIMBREL reverse"), owner (p) {}
        void run() override;
        void wake() { wakeUp.signal(); }
        // Ends the thread at once: every render, kernel load and wait it runs checks its exit
        // flag, so it lets go of the render mutex within milliseconds. start() runs it again.
        void halt()
        {
            signalThreadShouldExit();
            wake();
            waitForThreadToExit (-1);
        }
        void start() { startThread (juce::Thread::Priority::low); }

    private:
        NimbrelProcessor& owner;
        juce::WaitableEvent wakeUp;
    };

    // The raw-value pointers of one pair's parameters, resolved once at construction.
    struct PairValues
    {
        std::array<std::atomic<float>*, 22> row {};
        std::atomic<float>* predelay = nullptr;
        std::atomic<float>* reverse = nullptr;
        std::atomic<float>* driveMode = nullptr;
        std::atomic<float>* reverbOn = nullptr;
        std::atomic<float>* shimmerOn = nullptr;
        std::atomic<float>* characterOn = nullptr;
        std::atomic<float>* reverbType = nullptr;
        std::atomic<float>* driveBand = nullptr;
        std::atomic<float>* driveFreq = nullptr;
        std::atomic<float>* driveSlope = nullptr;
    };

    struct GlobalValues
    {
        std::atomic<float>* saturation = nullptr;
        std::atomic<float>* wowRate = nullptr;
        std::atomic<float>* mirelPath = nullptr;
        std::atomic<float>* shimmerPath = nullptr;
        std::atomic<float>* charPos = nullptr;
        std::atomic<float>* charOrder = nullptr;
        std::atomic<float>* wetPanX = nullptr;
        std::atomic<float>* wetPanY = nullptr;
        std::atomic<float>* sourcePanX = nullptr;
        std::atomic<float>* sourcePanY = nullptr;
    };

    // Copies pair `from`'s 32 per-pair values onto pair `to` with change gestures, skipping
    // values already equal. Message thread; both indices 0..8.
    void copyPairRow (int from, int to);

    // The processor's own 60 Hz message-thread work; the timer calls it, and offline hosts
    // that drive the message thread themselves may call it once per 1/60 s of audio.
    void messageThreadTick();

    // rackOrder: bit 4 = shimmer before the reverb, low bits = character position 0..2.
    static int computeRackOrder (float shimmerPath, float charPos) noexcept;

    // ---- members, in construction order ---------------------------------------------
    bool hissEnabled = false;
    int presetIndex = 0;
    bool autoGainEnabled = false;
    bool ascendDescendLinked = false;
    std::atomic<bool> editorShowing { false };
    nimbrel::params::LivePairs livePairs;
    juce::SpinLock userPresetLock;
    juce::String userPreset;
    uint32_t announcedLivePairs = nimbrel::params::kAllPairsMask;

    juce::AudioProcessorValueTreeState parameters;
    NimbrelSurroundRender render;
    std::array<PairValues, nimbrel::params::kNumPairs> pairRawParams {};

    std::atomic<int> surroundPair { 0 };
    std::atomic<uint32_t> linkMask { nimbrel::params::kAllPairsMask };
    std::atomic<int> linkAnchor { 0 };
    std::atomic<int> linkVersion { 0 };
    std::atomic<int> uiStateVersion { 0 };
    int lowerPanel = 0;
    int modView = 0;

    ov::Diagnostics diagnostics;
    std::mutex renderMutex;
    nimbrel::dsp::ReverseIRRenderer reverseRenderer;
    ReverseWorker reverseWorker { *this };

    std::atomic<uint64_t> monitorMute { 0 };
    std::atomic<uint64_t> monitorSolo { 0 };
    std::atomic<int> channelMonitorVersion { 0 };
    std::array<float, 16> channelMeters {};
    std::array<float, 16> monitorGains {};

    juce::SpinLock layoutSnapshotLock;
    ov::surround::SpeakerMap layoutSnapshot { juce::AudioChannelSet::stereo() };
    std::atomic<int> layoutVersion { 0 };
    int layoutChannels = 2;
    std::atomic<bool> resetRequested { false };
    // False from a preparation until the next audio block: the engines then hold nothing but what
    // preparation left, so a state load needs no reset. JUCE's LV2 hosting hands the state back to
    // a fresh instance at every preparation, and that reset took 2 ms of the first 64-sample block.
    std::atomic<bool> playedSincePreparation { true };

    GlobalValues rawParams;
    std::atomic<int> rackOrder { 18 };

    // Meters and analyser bands: plain floats written by the audio thread, read by the editor.
    // The named references keep the page's "meters" keys as processor members.
    MeterAnalyser meters;
    float& inRms = meters.inRms;
    float& outRms = meters.outRms;
    float& inL = meters.inL;
    float& inR = meters.inR;
    float& outL = meters.outL;
    float& outR = meters.outR;
    float& bass = meters.bass;
    float& mid = meters.mid;
    float& high = meters.high;
    std::array<float, MeterAnalyser::numBands>& spectrum = meters.spectrum;
    double& analyserRate = meters.analyserRate;

    std::atomic<int> meterHeartbeat { 0 };
    int editorWidth = 0, editorHeight = 0;

    // The Standalone quits cleanly on SIGTERM while its processor exists; null in plug-in hosts.
    std::unique_ptr<nimbrel::TerminationSignal> terminationSignal;

private:
    void timerCallback() override { messageThreadTick(); }
    void cacheParameterPointers();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NimbrelProcessor)
};
