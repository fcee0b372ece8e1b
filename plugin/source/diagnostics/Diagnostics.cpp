#include "diagnostics/Diagnostics.h"

namespace ov
{
namespace
{
std::atomic<int> nextInstanceNumber { 1 };
std::atomic<int> liveInstances { 0 };
constexpr int kMemoryLines = 400;
} // namespace

Diagnostics::Diagnostics()
    : instanceNumber (nextInstanceNumber.fetch_add (1)),
      openedAtMs (juce::Time::currentTimeMillis())
{
    ++liveInstances;
    log ("opened (" + describePlugin() + " in "
         + juce::String (juce::PluginHostType().getHostDescription()) + ")");
    startTimer (1000);
}

Diagnostics::~Diagnostics()
{
    stopTimer();
    log ("closed after " + juce::String ((juce::Time::currentTimeMillis() - openedAtMs) / 1000.0, 1) + " s");
    --liveInstances;
}

juce::String Diagnostics::describePlugin()
{
    return juce::String ("NIMBREL ") + NIMBREL_VERSION_STRING + " "
           + juce::AudioProcessor::getWrapperTypeDescription (juce::PluginHostType::getPluginLoadedAs());
}

juce::String Diagnostics::describeBus (juce::AudioProcessor& processor, bool isInput)
{
    auto* bus = processor.getBus (isInput, 0);
    if (bus == nullptr || bus->getNumberOfChannels() == 0)
        return "none";
    const auto set = bus->getCurrentLayout();
    return set.getDescription() + " (" + juce::String (set.size()) + " ch)";
}

void Diagnostics::log (const juce::String& text)
{
    const juce::ScopedLock sl (lock);
    memoryLog.add (juce::Time::getCurrentTime().formatted ("%H:%M:%S.") + text);
    if (memoryLog.size() > kMemoryLines)
        memoryLog.removeRange (0, memoryLog.size() - kMemoryLines);
}

juce::StringArray Diagnostics::recentLines() const
{
    const juce::ScopedLock sl (lock);
    return memoryLog;
}

void Diagnostics::prepared (double rate, int block) noexcept
{
    sampleRate.store (rate);
    preparedBlock.store (block);
    blocksSincePrepare.store (0);
}

Diagnostics::BlockScope::BlockScope (Diagnostics& owner, juce::AudioProcessor&, const juce::AudioBuffer<float>& b) noexcept
    : diagnostics (owner), buffer (b), startTicks (juce::Time::getHighResolutionTicks())
{
}

Diagnostics::BlockScope::~BlockScope()
{
    diagnostics.blocksSincePrepare.fetch_add (1, std::memory_order_relaxed);
}
} // namespace ov
