#pragma once

// surround/: speakers, accepted layouts, the multichannel render over up to nine engines, and the
// layout description for the page.

#include "dsp/WetPan.h"
#include "engine/NimbrelEngine.h"
#include "surround/Layouts.h"
#include "surround/SpeakerMap.h"

#include <array>
#include <vector>

// The multichannel render: nine engines by value, one per mirrored speaker pair or single channel of the
// output bus, with the wet and dry parts panned across the floor and ear-height speakers.
class NimbrelSurroundRender
{
public:
    static constexpr int kMaxEngines = 9;
    static constexpr int kMaxPanSpeakers = nimbrel::WetPan::kMaxSpeakers;
    // Pan speakers plus one channel that collects the sends of right-hand mono outlets, never read.
    static constexpr int kBusChannels = kMaxPanSpeakers + 1;

    struct StereoPair
    {
        int32_t left = -1, right = -1, engine = -1;
    };

    struct MonoChannel
    {
        int32_t channel = -1, engine = -1;
    };

    struct PanPosition
    {
        double x = 0.0, y = 0.0;
    };

    NimbrelSurroundRender();
    ~NimbrelSurroundRender();

    // Channel-to-engine allocation for a prepared output; returns the number of engines in use.
    // The caller then prepares engines[0 .. count-1] with their enginePair and calls prepare().
    int allocate (const ov::surround::SpeakerMap& outputMap, int hostBlock, int inputChannels);
    // Buffers and state for the prepared rate; call after the engines in use are prepared.
    void prepare (double sampleRate);
    void reset();

    // One chunk of at most largestBlock samples, all host channels, in place. Audio thread; no allocation.
    void processChunk (juce::AudioBuffer<float>& buffer) noexcept;
    // Cuts a host block into chunks of at most largestBlock and runs processChunk on each.
    void processInChunks (juce::AudioBuffer<float>& buffer) noexcept;

    // The steps of processChunk, in order; N = samples, n = min(buffer channels, map.count).
    void upmix (juce::AudioBuffer<float>& buffer, int N, int n) noexcept;
    void updatePans (int N) noexcept;
    void runEngines (juce::AudioBuffer<float>& buffer, int N, int n) noexcept;
    void mixPanned (juce::AudioBuffer<float>& buffer, int N, int n) noexcept;

    // Bit 0 (front) plus the pair bit of every speaker of the map.
    static uint32_t livePairMask (const ov::surround::SpeakerMap& map) noexcept;

    static int pairForSpeaker (const ov::surround::Speaker& s) noexcept { return ov::surround::pairForSpeaker (s); }

    // ---- bus layouts ---------------------------------------------------------------------------------------
    // The 29 main-output layouts the plug-in accepts, in order.
    static const std::vector<juce::AudioChannelSet>& acceptedLayouts();
    // Command-line names of acceptedLayouts(), same order ("stereo", "5.1", "7.1.4", "9.0-rs" ...).
    static const std::vector<juce::String>& acceptedLayoutNames();
    // The accepted output of that name (case-insensitive), or a set without channels.
    static juce::AudioChannelSet findAcceptedLayout (const juce::String& name);
    // The bus rule: main input and main output sets (a set without channels for a missing bus).
    static bool isBusPairSupported (const juce::AudioChannelSet& input, const juce::AudioChannelSet& output);

    struct BusPair
    {
        juce::String inputName, outputName;
        juce::AudioChannelSet input, output;
    };
    // Every accepted (input, output) pair over mono and the known catalogue, outputs in acceptedLayouts order.
    static std::vector<BusPair> acceptedBusPairs();
    // Name of a known set for listings: an accepted output's name, "mono", or the set's own description.
    static juce::String layoutListName (const juce::AudioChannelSet& set);
    // How a set a host delivered is read: the VST3 build reads the 9.x layouts with a wide pair through
    // the speakers VST3 hosts carry them on (ov::surround::vst3StandIns); every other set stands for itself.
    static ov::surround::StandIns standInsFor (const juce::AudioChannelSet& delivered, bool fromVst3Host);

    // ---- state -------------------------------------------------------------------------------------------
    ov::surround::SpeakerMap speakerMap;
    std::array<NimbrelEngine, kMaxEngines> engines {};
    int enginesInUse = 1;
    bool surround = false;
    bool upmixFromStereo = false;
    int largestBlock = 1;
    std::array<StereoPair, kMaxEngines> pairs {};
    std::array<MonoChannel, kMaxEngines> monos {};
    std::array<int, kMaxEngines> enginePair {};
    int pairCount = 0, monoCount = 0;

    juce::AudioBuffer<double> wetBus, dryBus;
    std::array<int, kMaxPanSpeakers> panPartner {};
    nimbrel::WetPan::Matrix srcPrev {}, srcMat {};
    std::array<int, kMaxPanSpeakers> panChannel {};
    std::array<float, kMaxPanSpeakers> panAz {};
    std::array<double, kMaxPanSpeakers> limiterGain {};
    // Each pan speaker's limiter looks ahead by the ducker's delay: the engines write the wet and
    // dry parts of their mix as they will be played (aheadScratch: wet left, right, dry left,
    // right of the engine that ran last), the render routes them as it routes the sends (the
    // parts that stay on a speaker's own channel into ownAheadBus) and pans them with the same
    // matrices. The instant limiter (limiterGain) behind catches what that estimate misses.
    std::array<nimbrel::dsp::LookaheadLimiter, kMaxPanSpeakers> lookaheadLimiters {};
    juce::AudioBuffer<double> aheadScratch, wetAheadBus, dryAheadBus, ownAheadBus;
    // The wet pan's matrix at its target: a pan on its way has moved on by the time the estimate
    // is played, so the wet part is estimated at both ends and the louder taken.
    nimbrel::WetPan::Matrix wetTargetMat {};
    nimbrel::WetPan::Matrix wetPrev {}, wetMat {};
    int panCount = 0;

    // Pan targets (raw parameter values, -1 .. 1), written by the processor every block on the audio thread.
    float wetPanTargetX = 0, wetPanTargetY = 0, sourcePanTargetX = 0, sourcePanTargetY = 0;
    PanPosition wetSmoothed, sourceSmoothed;
    bool wetPanActive = false, sourcePanActive = false;   // for the current chunk

    double sampleRate = 48000.0;
    double limiterCoef = 0.0;
    juce::AudioBuffer<float> monoScratch;

    NimbrelEngine* engine0 = &engines[0];

private:
    static bool smoothPan (PanPosition& smoothed, float targetX, float targetY, double alpha) noexcept;
    void resetPanState() noexcept;
    int panIndexOf (int channel) const noexcept;
    bool panWholeMix (const NimbrelEngine& engine) const noexcept;
    void moveToPanBus (juce::AudioBuffer<float>& buffer, int channel, int N) noexcept;
    // Adds the engine's estimate of what channel `from` of it (0 or 1) will play on buffer channel
    // `channel` to the look-ahead buses; `whole`: the engine's whole mix moves to a pan bus.
    void routeAhead (int from, int channel, bool whole, int N) noexcept;
};
