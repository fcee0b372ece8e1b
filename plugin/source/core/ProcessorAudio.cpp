/*
 * Prepares the reverb engines for a speaker layout and runs each audio block through them.
 * processBlock cleans the input, copies the atomic parameter values into the engines' controls,
 * measures, renders in place and then checks the output. It relies on prepareToPlay having
 * allocated the engines and set up the meters. Both take a pair's values through sourcePair, so a
 * linked pair plays the anchor's row. resetRequested carries a clear into the next block, from a
 * state load or from a block whose output went bad.
 */
#include "core/NimbrelProcessor.h"
#include "core/CancelDeferral.h"
#include "core/MeterAnalyser.h"
#include "core/ChannelMonitor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
using PairValues = NimbrelProcessor::PairValues;
using GlobalValues = NimbrelProcessor::GlobalValues;

// Indices into a pair's row (the order of nimbrel::params::kPairableIds).
enum Row
{
    // Inserting or moving a name shifts the later indices, so this order has to change together
    // with that list.
    rMix, rDimension, rExpanse, rAscend, rDescend, rDrive, rMirel, rShimmer, rModDepth, rModRate,
    rDiffusion, rDamping, rHpf, rLpf, rDucking, rTilt, rHiss, rWowRnd, rDerez, rFilterPath,
    rInputGain, rOutputGain
};

// Relaxed order gives no promise between parameters: a block may see one of two changes made
// together and get the other a block later.
float load (const std::atomic<float>* p) noexcept { return p->load (std::memory_order_relaxed); }

// Infinities and NaNs have every exponent bit set; the sign bit is masked off first, or every
// negative sample would count.
bool isNonFinite (float x) noexcept
{
    uint32_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    // 1.0f is 0x3F800000 and passes; minus infinity is 0xFF800000, masks to 0x7F800000 and is
    // caught.
    return (bits & 0x7FFFFFFFu) >= 0x7F800000u;
}

// Whether any of n samples is an infinity or a NaN: the largest masked bit pattern, which the
// compiler takes in vector lanes, so a clean block (nearly every one) is not scrubbed sample by sample.
bool anyNonFinite (const float* x, int n) noexcept
{
    int32_t largest = 0;
    for (int i = 0; i < n; ++i)
    {
        uint32_t raw;
        std::memcpy (&raw, x + i, sizeof raw);
        // Without the sign bit the pattern fits a signed int, so the signed comparison orders it
        // correctly.
        const auto bits = (int32_t) (raw & 0x7FFFFFFFu);
        largest = bits > largest ? bits : largest;
    }
    return largest >= 0x7F800000;
}

// With mask binary 101 and anchor 0, pair 2 reads row 0 while pair 1, whose bit is clear, keeps
// its own. An anchor outside the pairs is ignored, so the result can index the pair rows as long
// as `pair` itself can.
int sourcePair (int pair, uint32_t linkMask, int linkAnchor) noexcept
{
    if (((linkMask >> pair) & 1u) != 0 && linkAnchor >= 0 && linkAnchor < nimbrel::params::kNumPairs)
        return linkAnchor;
    return pair;
}

// The per-pair values that preparation writes as well as every block.
void writePairSettings (EngineControls& c, const PairValues& v) noexcept
{
    c.hiss = load (v.row[rHiss]);
    c.reverseExpanse = load (v.row[rExpanse]);
    c.predelayMs = std::clamp (load (v.predelay), 0.0f, 500.0f);
    c.driveTube = std::lround (load (v.driveMode)) == 1;
    c.reverbOn = load (v.reverbOn) >= 0.5f;
    c.shimmerOn = load (v.shimmerOn) >= 0.5f;
    c.characterOn = load (v.characterOn) >= 0.5f;
    // Choices are stored as floats, so they are rounded before they are compared or clamped.
    const long type = std::lround (load (v.reverbType));
    c.reverbType = (int) std::clamp (type, 0L, 6L);
    // Taken from the unclamped type, yet 5 lies inside 0..6, so this flag and reverbType cannot
    // disagree.
    c.reverse = type == 5;
    c.driveBand = (int) std::clamp (std::lround (load (v.driveBand)), 0L, 3L);
    c.driveFreqHz = std::clamp (load (v.driveFreq), 20.0f, 20000.0f);
    c.driveSlope12 = std::lround (load (v.driveSlope)) > 0 ? 1 : 0;
}

// Unpacks the order: 17 sets shimmerBeforeReverb and charPos 1, while a low part above 2 is held
// at 2.
void writeRouting (EngineControls& c, int rackOrder) noexcept
{
    c.shimmerBeforeReverb = (rackOrder & 16) != 0;
    c.charPos = std::min (rackOrder & 15, 2);
}

// Runs for each engine in use before the block is rendered. `v` must already be the row chosen by
// sourcePair; the values in `g` are the same for all engines.
void writeBlockControls (EngineControls& c, const PairValues& v, const GlobalValues& g, int rackOrder) noexcept
{
    c.saturation = load (g.saturation);
    c.wowRate = load (g.wowRate);
    c.mirelAfterMix = load (g.mirelPath) >= 0.5f;
    c.charOrder = (int) std::clamp (std::lround (load (g.charOrder)), 0L, 5L);
    writeRouting (c, rackOrder);

    const auto& r = v.row;
    c.mix = load (r[rMix]);
    c.dimension = load (r[rDimension]);
    c.expanse = load (r[rExpanse]);
    c.ascend = load (r[rAscend]);
    c.descend = load (r[rDescend]);
    c.drive = load (r[rDrive]);
    c.mirel = load (r[rMirel]);
    // Scaled so that a row value of 1.0 gives a feedback of 0.9, still below unity.
    c.feedback = load (r[rShimmer]) * 0.9f;
    c.modDepth = load (r[rModDepth]);
    c.modRate = load (r[rModRate]);
    c.diffusion = load (r[rDiffusion]);
    c.damping = load (r[rDamping]) * 0.8f;
    c.hpfHz = load (r[rHpf]);
    c.lpfHz = load (r[rLpf]);
    c.ducking = load (r[rDucking]);
    c.tiltDb = load (r[rTilt]);
    c.wowRandom = load (r[rWowRnd]);
    c.derez = load (r[rDerez]);
    c.filterPost = load (r[rFilterPath]) >= 0.5f;
    c.inputGain = load (r[rInputGain]);
    c.outputGain = load (r[rOutputGain]);
    writePairSettings (c, v);
}

// The two channels the page's meters read: the pair the page views. In surround mode the first
// engine serving that pair gives its stereo pair or its single channel; otherwise channels 0, 1.
MeterAnalyser::ChannelPair viewedChannels (const NimbrelSurroundRender& render, int viewedPair) noexcept
{
    if (! render.surround)
        return {};
    for (int e = 0; e < render.enginesInUse; ++e)
    {
        if (render.enginePair[(size_t) e] != viewedPair)
            continue;
        for (int i = 0; i < render.pairCount; ++i)
            if (render.pairs[(size_t) i].engine == e)
                return { render.pairs[(size_t) i].left, render.pairs[(size_t) i].right };
        // A single channel is returned as both left and right, so the two meters show the same
        // signal.
        for (int i = 0; i < render.monoCount; ++i)
            if (render.monos[(size_t) i].engine == e)
                return { render.monos[(size_t) i].channel, render.monos[(size_t) i].channel };
    }
    // Reached when no engine in use both serves the viewed pair and has a channel entry.
    return {};
}
} // namespace

void NimbrelProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const auto outputSet = getChannelLayoutOfBus (false, 0);
    const ov::surround::SpeakerMap map (outputSet, busStandIns (outputSet));
    const int inputChannels = getMainBusNumInputChannels();
    {
        // getSurroundLayoutJson copies the snapshot under this same lock; the map is built
        // beforehand to keep the hold short.
        const juce::SpinLock::ScopedLockType sl (layoutSnapshotLock);
        layoutSnapshot = map;
    }
    layoutChannels = map.count;
    // Raised after the snapshot is in place, so whoever sees the new number and then asks for the
    // layout gets the new map.
    ++layoutVersion;

    livePairs.store (NimbrelSurroundRender::livePairMask (map));
    ov::surround::ChannelMonitor::initialGains (map, monitorMute.load(), monitorSolo.load(), monitorGains);
    channelMeters.fill (0.0f);
    meters.prepare (sampleRate);

    const int order = computeRackOrder (load (rawParams.shimmerPath), load (rawParams.charPos));
    rackOrder.store (order);
    // The engines are about to be prepared afresh, so an earlier reset request is dropped. With
    // the played flag false, a state loaded before the first block asks for no reset either.
    resetRequested.store (false);
    playedSincePreparation.store (false);

    // A reverse render in progress would hold the render mutex for up to seconds (a 20 s
    // response at 96 kHz): stop the worker instead of waiting, and start it again afterwards.
    reverseWorker.halt();
    {
        const std::lock_guard<std::mutex> guard (renderMutex);
        // Allocation comes first because the loop reads enginePair, largestBlock and
        // upmixFromStereo, which have to belong to this layout.
        const int engineCount = render.allocate (map, samplesPerBlock, inputChannels);
        const auto links = linkMask.load();
        const int anchor = linkAnchor.load();
        for (int i = 0; i < engineCount; ++i)
        {
            auto& engine = render.engines[(size_t) i];
            const int pair = render.enginePair[(size_t) i];
            // The controls are filled before engine.prepare, so that it finds the current settings
            // in them and not those of an earlier run.
            writeRouting (engine.controls, order);
            writePairSettings (engine.controls, pairRawParams[(size_t) sourcePair (pair, links, anchor)]);
            engine.controls.saturation = load (rawParams.saturation);
            engine.prepare (sampleRate, render.largestBlock, pair, render.upmixFromStereo);
        }
        render.prepare (sampleRate);
        reverseRenderer.prepare (sampleRate);
    }
    // Started only once the renderer has the new sample rate and the mutex is free again.
    reverseWorker.start();

    analyserRate = sampleRate;

    // Engine 0 alone supplies the latency reported to the host.
    const int latency = render.engine0->getLatencySamples();
    if (latency != getLatencySamples())
        setLatencySamples (latency);
    diagnostics.prepared (sampleRate, samplesPerBlock);
    diagnostics.log ("prepared " + juce::String (sampleRate) + " Hz, block " + juce::String (samplesPerBlock)
                     + ", in " + ov::Diagnostics::describeBus (*this, true)
                     + ", out " + ov::Diagnostics::describeBus (*this, false)
                     + ", latency " + juce::String (getLatencySamples()) + " samples");
}

void NimbrelProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // First, so that a host's cancel takes effect only after everything below has been undone.
    const ov::ScopedCancelDeferral cancelDeferral;
    const juce::ScopedNoDenormals noDenormals;
    meterHeartbeat.fetch_add (1, std::memory_order_relaxed);

    const int n = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    const int ins = getTotalNumInputChannels();
    const int outs = getTotalNumOutputChannels();

    // For mono into stereo the host fills channel 0 only, so it is copied across to give both
    // sides the same input.
    if (ins == 1 && outs >= 2 && n > 0 && numChannels >= 2)
        buffer.copyFrom (1, 0, buffer, 0, 0, n);
    // Output channels without an input may hold leftovers. With 2 in and 6 out, channels 2 to 5
    // are cleared.
    for (int ch = std::max (2, ins); ch < std::min (outs, numChannels); ++ch)
        buffer.clear (ch, 0, n);

    const ov::Diagnostics::BlockScope scope (diagnostics, *this, buffer);

    // A buffer marked as cleared holds only zeros, and asking it for a write pointer would drop
    // that mark. Otherwise bad samples become zero here, since a NaN that got into a feedback path
    // would keep circulating.
    if (! buffer.hasBeenCleared())
        for (int ch = 0; ch < std::min (numChannels, std::max (2, ins)); ++ch)
        {
            float* x = buffer.getWritePointer (ch);
            if (anyNonFinite (x, n))
                for (int i = 0; i < n; ++i)
                    if (isNonFinite (x[i]))
                        x[i] = 0.0f;
        }

    // The flag is written on the first block after preparation; later blocks only read it.
    if (! playedSincePreparation.load (std::memory_order_relaxed))
        playedSincePreparation.store (true);
    // The exchange takes each request once. One that arrives after this line stays set for the
    // next block.
    const bool resetTaken = resetRequested.exchange (false);

    // At least one, because engine 0 is used below in either mode.
    const int enginesInUse = std::clamp (render.enginesInUse, 1, NimbrelSurroundRender::kMaxEngines);
    // Mask and anchor are read once per block, so all engines in it choose their rows from the
    // same link state.
    const auto links = linkMask.load (std::memory_order_relaxed);
    const int anchor = linkAnchor.load (std::memory_order_relaxed);
    // Routing follows its parameters from the block on which they change: through the 60 Hz timer
    // alone an offline bounce took the change whenever the wall clock let the timer run.
    const int order = computeRackOrder (load (rawParams.shimmerPath), load (rawParams.charPos));
    rackOrder.store (order, std::memory_order_relaxed);
    for (int i = 0; i < enginesInUse; ++i)
    {
        const int pair = std::clamp (render.enginePair[(size_t) i], 0, nimbrel::params::kNumPairs - 1);
        writeBlockControls (render.engines[(size_t) i].controls, pairRawParams[(size_t) sourcePair (pair, links, anchor)],
                            rawParams, order);
    }

    const bool surround = render.surround;
    render.wetPanTargetX = load (rawParams.wetPanX);
    render.wetPanTargetY = load (rawParams.wetPanY);
    render.sourcePanTargetX = load (rawParams.sourcePanX);
    render.sourcePanTargetY = load (rawParams.sourcePanY);
    // In surround the render's pan targets carry the position, so engine 0's own panning is held
    // at zero and does not act on top of them.
    render.engine0->controls.wetPanX = surround ? 0.0 : (double) render.wetPanTargetX;
    render.engine0->controls.sourcePanX = surround ? 0.0 : (double) render.sourcePanTargetX;

    // Offline, the reverse responses are serviced on this thread, so the result does not hang on
    // when the worker gets to run. Waiting for the mutex is acceptable here because no real-time
    // deadline applies.
    if (isNonRealtime())
    {
        bool needsWork = false;
        for (int i = 0; i < enginesInUse; ++i)
        {
            auto& engine = render.engines[(size_t) i];
            // Published for each engine before the query; the short circuit below skips only the
            // query, never this call.
            engine.publishReverseTarget();
            needsWork = needsWork || engine.reverseNeedsService();
        }
        if (needsWork)
        {
            const std::lock_guard<std::mutex> guard (renderMutex);
            for (int i = 0; i < enginesInUse; ++i)
                render.engines[(size_t) i].reverse.service (reverseRenderer, true);
        }
    }

    // Engines not in reverse do not count. If one of two reverse engines still lacks its response,
    // both are told false, so they get the go-ahead in the same block.
    bool allReady = true;
    for (int i = 0; i < enginesInUse; ++i)
    {
        const auto& engine = render.engines[(size_t) i];
        if (engine.controls.reverse && ! engine.reverseHasResponse())
            allReady = false;
    }
    for (int i = 0; i < enginesInUse; ++i)
        render.engines[(size_t) i].setReverseAllReady (allReady);

    // The render overwrites the buffer, so the input has to be measured before it.
    const auto metered = viewedChannels (render, surroundPair.load (std::memory_order_relaxed));
    meters.measureInput (buffer, metered);

    // Done after the controls are written and before a sample is rendered, so cleared engines
    // start on this block's settings.
    if (resetTaken)
        render.reset();

    if (surround)
    {
        // Mute and solo act after the render: they change what leaves the plugin, not what the
        // engines receive.
        render.processInChunks (buffer);
        ov::surround::ChannelMonitor::process (buffer, render.speakerMap, monitorMute.load (std::memory_order_relaxed),
                                               monitorSolo.load (std::memory_order_relaxed), monitorGains, channelMeters);
    }
    else
        render.engine0->processBlock (buffer);

    // One bad channel silences the whole block. The bad value may still sit in the engines' state,
    // so the next block resets them before it renders.
    const int badChannel = ov::Diagnostics::firstNonFiniteChannel (buffer);
    if (badChannel >= 0)
    {
        diagnostics.recordNonFiniteOutput (badChannel);
        buffer.clear();
        resetRequested.store (true);
    }

    // Measured after the check above, so the meters and the spectrum are not fed the block that
    // was thrown away.
    meters.measureOutput (buffer, metered);
    if (editorShowing.load (std::memory_order_relaxed) && n > 0)
        meters.feedSpectrum (buffer);
}
