#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class NimbrelProcessor;

namespace nimbrel
{
// The developer snapshot of the current sound: a ready-to-paste factory preset row with
// hints for its optional trailing fields, every parameter's raw value with its display text,
// and the interface state that is not a parameter. Every line ends with CR LF.
// `lastFactoryPreset` is the editor's record of the last factory preset it loaded.
juce::String buildParameterReport (NimbrelProcessor& processor, int lastFactoryPreset);

// The name of factory preset row `index` (0-30), empty when there is none.
// Wiring point: defined in diagnostics/FactoryPresetNames.cpp until the preset table
// supplies the names.
juce::String factoryPresetName (int index);

namespace snapshot_detail
{
// A float as a source literal: 2 -> "2.0f", 0.423 -> "0.423f", 0.0125 -> "0.0125f".
juce::String floatLit (float x);
} // namespace snapshot_detail
} // namespace nimbrel
