#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace ov
{
// The settings part of the problem report: every parameter moved from its default, in real
// units with what the interface shows now and at the default, then the saved state that is
// not a parameter. Message thread; changes nothing.
juce::String buildSettingsDump (juce::AudioProcessor& processor);

namespace settings_copy_detail
{
// The parameter's value text for a normalised value, with its unit label unless the text
// already ends with it.
juce::String readout (juce::AudioProcessorParameter& parameter, float normalisedValue);
// Escaped and double-quoted; texts over 65,536 characters are replaced by their length.
juce::String quoted (const juce::String& text);
// Lines for an element of the saved state and its children; PARAM elements are skipped.
void otherState (const juce::XmlElement& element, const juce::String& path, juce::StringArray& out);
// The shortest %g text (1 to 9 significant digits) that reads back as the same float.
juce::String number (float value);
} // namespace settings_copy_detail
} // namespace ov
