#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace nimbrel
{
// The processor the last call of createPluginFilter() on this thread built, handed over once (then
// null). The LV2 entry points use it to reach the processor JUCE's LV2 wrapper builds inside its own
// instance, which it keeps private.
juce::AudioProcessor* takeProcessorCreatedOnThisThread() noexcept;
} // namespace nimbrel
