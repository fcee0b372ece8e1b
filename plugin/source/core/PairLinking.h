#pragma once

#include <juce_core/juce_core.h>

class NimbrelProcessor;

namespace nimbrel
{
// Page event "setGroupLinked" {"pair": 0..8, "linked": bool}: edits the link mask. Pairs
// linked before or after the edit first take the anchor's values, so no engine jumps.
// Message thread.
void handleSetGroupLinked (NimbrelProcessor& processor, const juce::var& payload);
} // namespace nimbrel
