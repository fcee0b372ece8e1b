#include "core/NimbrelProcessor.h"

juce::AudioProcessorEditor* NimbrelProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}
