#include "core/NimbrelProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new NimbrelProcessor();
}
