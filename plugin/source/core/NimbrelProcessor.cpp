/*
 * Sets up and tears down the processor, and runs its two background jobs. A 60 Hz timer turns raw
 * parameter values into the atomic rackOrder and tells the host when the set of live pairs
 * changes. A low-priority worker services each engine's reverse reverb, sharing the engines under
 * renderMutex.
 */
#include "core/NimbrelProcessor.h"

#include <cmath>

using namespace nimbrel::params;

NimbrelProcessor::NimbrelProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "NimbrelParameters", createParameterLayout (&livePairs))
{
    // Comes before startTimerHz because every tick dereferences these pointers.
    cacheParameterPointers();
    if (wrapperType == wrapperType_Standalone)
        terminationSignal = std::make_unique<nimbrel::TerminationSignal>();
    startTimerHz (60);
    reverseWorker.start();
}

NimbrelProcessor::~NimbrelProcessor()
{
    stopTimer();
    reverseWorker.signalThreadShouldExit();
    // Cuts short the worker's wait of up to 20 ms; the exit flag is set first, so the woken thread
    // sees it and leaves.
    reverseWorker.wake();
    reverseWorker.stopThread (5000);
}

void NimbrelProcessor::cacheParameterPointers()
{
    auto raw = [this] (const juce::String& id)
    {
        // An unknown ID yields null, which only debug builds catch here; later reads dereference
        // the pointer unchecked.
        auto* p = parameters.getRawParameterValue (id);
        jassert (p != nullptr);
        return p;
    };

    rawParams.saturation = raw ("saturation");
    rawParams.wowRate = raw ("wow_rate");
    rawParams.mirelPath = raw ("mirel_path");
    rawParams.shimmerPath = raw ("shimmer_path");
    rawParams.charPos = raw ("char_pos");
    rawParams.charOrder = raw ("char_order");
    rawParams.wetPanX = raw ("wet_pan_x");
    rawParams.wetPanY = raw ("wet_pan_y");
    rawParams.sourcePanX = raw ("source_pan_x");
    rawParams.sourcePanY = raw ("source_pan_y");

    // Slot j of row belongs to kPairableIds[j], so that list must not outgrow the row's 22 slots.
    for (int p = 0; p < kNumPairs; ++p)
        for (size_t j = 0; j < kPairableIds.size(); ++j)
            pairRawParams[(size_t) p].row[j] = raw (pairParamId (p, kPairableIds[j]));
    for (int p = 0; p < kNumPairs; ++p)
    {
        auto& v = pairRawParams[(size_t) p];
        v.predelay = raw (pairParamId (p, "predelay"));
        v.reverse = raw (pairParamId (p, "reverse"));
        v.driveMode = raw (pairParamId (p, "drive_mode"));
    }
    for (int p = 0; p < kNumPairs; ++p)
    {
        auto& v = pairRawParams[(size_t) p];
        v.reverbOn = raw (pairParamId (p, "reverb_on"));
        v.shimmerOn = raw (pairParamId (p, "shimmer_on"));
        v.characterOn = raw (pairParamId (p, "character_on"));
    }
    for (int p = 0; p < kNumPairs; ++p)
    {
        auto& v = pairRawParams[(size_t) p];
        v.reverbType = raw (pairParamId (p, "reverb_type"));
        v.driveBand = raw (pairParamId (p, "drive_band"));
        v.driveFreq = raw (pairParamId (p, "drive_freq"));
        v.driveSlope = raw (pairParamId (p, "drive_slope"));
    }
}

int NimbrelProcessor::computeRackOrder (float shimmerPath, float charPos) noexcept
{
    // Rounds before clamping, so 1.5 becomes 2 and 2.7 stays within range. With shimmerPath at 1,
    // position 2 gives 16 | 2 = 18.
    const int pos = juce::jlimit (0, 2, (int) std::lround (charPos));
    return (shimmerPath >= 0.5f ? 16 : 0) | pos;
}

void NimbrelProcessor::messageThreadTick()
{
    rackOrder.store (computeRackOrder (rawParams.shimmerPath->load (std::memory_order_relaxed),
                                       rawParams.charPos->load (std::memory_order_relaxed)),
                     std::memory_order_relaxed);

    const auto mask = livePairs.load();
    if (mask != announcedLivePairs)
    {
        // Stores the mask that was read, so a change made during the host call still differs at
        // the next tick and is announced then.
        announcedLivePairs = mask;
        updateHostDisplay (ChangeDetails().withParameterInfoChanged (true));
    }
}

void NimbrelProcessor::releaseResources()
{
    render.reset();
    diagnostics.log ("released");
}

void NimbrelProcessor::ReverseWorker::run()
{
    while (! threadShouldExit())
    {
        // Returns on wake() or after 20 ms, so pending work is found even without a signal.
        wakeUp.wait (20);
        if (threadShouldExit())
            break;
        if (owner.isNonRealtime())
            continue;

        // Every render and wait inside checks threadShouldExit, so the destructor's 5-second stop
        // never has to kill this thread while it holds the mutex. The mutex is taken per engine,
        // so the offline audio thread never waits for more than one engine's work.
        for (int i = 0; ! threadShouldExit(); ++i)
        {
            const std::lock_guard<std::mutex> guard (owner.renderMutex);
            // The count is read anew under each lock, since it may have changed while the mutex
            // was free between two engines.
            if (i >= owner.render.enginesInUse)
                break;
            owner.render.engines[(size_t) i].reverse.service (owner.reverseRenderer, false, this);
        }
    }
}
