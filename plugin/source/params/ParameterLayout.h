#pragma once

// params/: the 302 host parameters, their speaker pairs, classes and value texts.

#include "params/ParamClasses.h"

namespace nimbrel::params
{
enum class Kind { floating, boolean, choice };

// One parameter's definition in its own units, shared by all pairs that own a copy.
struct ParamDefinition
{
    const char* id;
    const char* name;
    Kind kind;
    float start = 0, end = 1, interval = 0;
    float skew = 1;           // normalised = ((v - start) / (end - start)) ^ skew
    float defaultValue = 0;   // plain value; for a choice the index, for a bool 0 or 1
    const char* label = "";
    bool automatable = true;
    juce::StringArray choices {};
};

// The definition for a plain (pair 0) id, or nullptr.
const ParamDefinition* findDefinition (const juce::String& plainId);

// Splits a host id into its pair and plain id ("centre_mix" -> 1, "mix").
std::pair<int, juce::String> splitPairId (const juce::String& id);

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout (const LivePairs* livePairs);
} // namespace nimbrel::params
