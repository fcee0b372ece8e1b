/*
 * Makes the editor; the caller takes ownership, as JUCE expects.
 */
#include "core/NimbrelProcessor.h"
#include "editor/NimbrelEditor.h"

juce::AudioProcessorEditor* NimbrelProcessor::createEditor()
{
    return new NimbrelEditor (*this);
}
