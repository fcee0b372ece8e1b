#pragma once

#include "surround/SpeakerMap.h"

namespace ov::surround
{
// The layout's name for the page and the reports: "Stereo", "Quad", "12 ch", "7.1.4" ...
juce::String layoutName (const SpeakerMap& map);

// One line of compact JSON: {"name":..,"channels":..,"speakers":[{"abbr","name","az","el","tier","lfe","index"}..]}.
juce::String describeLayoutJson (const SpeakerMap& map);
} // namespace ov::surround
