/*
 * Builds the processor and leaves its pointer in a thread-local slot, from which the same thread
 * can take it once.
 */
#include "core/PluginEntry.h"
#include "core/NimbrelProcessor.h"

#include <utility>

namespace
{
thread_local juce::AudioProcessor* createdOnThisThread = nullptr;
}

juce::AudioProcessor* nimbrel::takeProcessorCreatedOnThisThread() noexcept
{
    return std::exchange (createdOnThisThread, nullptr);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    auto* processor = new NimbrelProcessor();
    createdOnThisThread = processor;
    return processor;
}
