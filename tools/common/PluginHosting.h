// Loading a built plug-in binary through JUCE's VST3 and LV2 hosting, and finding NIMBREL's
// parameters in whatever form the hosting format reports them. Shared by nimbrel-render and
// nimbrel-hostbench, so both host the binaries the same way.
#pragma once

#include "params/ParamClasses.h"
#include "params/ParameterLayout.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>
#include <vector>

namespace nimbrel::hosting
{
struct LoadedPlugin
{
    std::unique_ptr<juce::AudioPluginInstance> instance;
    // JUCE's LV2 hosting normalises every float linearly over its plain range, not through
    // the parameter's own skew.
    bool linearRanges = false;
    juce::String error; // set when nothing was loaded
};

// Scans for a plug-in as a host does before it lists it: `where` is a VST3 bundle, an LV2 bundle
// (its folder is searched, since JUCE's LV2 hosting ignores LV2_PATH) or an LV2 plug-in URI from
// the system's LV2 folders. With a non-empty `name`, an LV2 bundle gives only the plug-in of that
// name. Adds the format it needs. Null, with `error` set, when nothing was found.
std::unique_ptr<juce::PluginDescription> findPlugin (juce::AudioPluginFormatManager& formats, const juce::String& where,
                                                     const juce::String& name, juce::String& error);

// An instance of a scanned plug-in, as a host makes one when it opens a project; on failure
// `error` holds the format's own message.
LoadedPlugin createPlugin (juce::AudioPluginFormatManager& formats, const juce::PluginDescription& description,
                           double rate, int block);

// findPlugin, then createPlugin.
LoadedPlugin loadPlugin (juce::AudioPluginFormatManager& formats, const juce::String& where, const juce::String& name,
                         double rate, int block);

// Our parameters in our host order: a linked processor gives our ids; a hosted VST3 gives
// JUCE's numeric id (the id string's hash with the top bit cleared) in our order; a hosted LV2
// gives "des:<plug-in URI>:<id>" in its own order. Missing ones are null.
std::vector<juce::AudioProcessorParameter*> mapParameters (juce::AudioProcessor& proc);

// The range a host normalises one of our float parameters over.
juce::NormalisableRange<float> rangeOf (const nimbrel::params::ParamDefinition& def, bool linearRanges);
int choiceSteps (const nimbrel::params::ParamDefinition& def);

// A setting of parameter `id` (a pair id included) as the host's 0..1 value: `value` in plain
// units (a bool or choice by its index), or already normalised. Nothing, with `error` set, for
// an unknown id or a value out of range.
std::optional<float> toNormalised (const juce::String& id, float value, bool normalised, bool linearRanges,
                                   juce::String& error);
} // namespace nimbrel::hosting
