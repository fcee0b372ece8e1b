/*
 * Turns a path or URI into a running plug-in, and our parameter ids and plain values into what the
 * host side expects. Loading first scans for a description and then creates an instance from it,
 * registering formats on the caller's manager as they are needed. The linearRanges flag set at
 * creation belongs with that instance: callers pass it on to the range and value conversions,
 * which would otherwise apply the wrong curve to an LV2 float.
 */
#include "PluginHosting.h"

#include <cmath>
#include <map>

namespace nimbrel::hosting
{
namespace
{
// Reuses a registered format, so repeated calls do not add duplicates. A new one is owned by the
// manager after addFormat, so the returned pointer must not be deleted or outlive the manager.
template <typename Format>
Format* formatOfType (juce::AudioPluginFormatManager& formats)
{
    for (auto* f : formats.getFormats())
        if (auto* typed = dynamic_cast<Format*> (f))
            return typed;
    auto* made = new Format();
    formats.addFormat (made);
    return made;
}
} // namespace

std::unique_ptr<juce::PluginDescription> findPlugin (juce::AudioPluginFormatManager& formats, const juce::String& where,
                                                     const juce::String& name, juce::String& error)
{
    juce::OwnedArray<juce::PluginDescription> types;
    // URIs are recognised before the file checks, since the text would otherwise be taken as a
    // path relative to the working directory and reported as not found.
    const bool isUri = where.startsWith ("http://") || where.startsWith ("https://") || where.startsWith ("urn:");
    const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (where));
    if (isUri)
    {
        formatOfType<juce::LV2PluginFormat> (formats)->findAllTypesForFile (types, where);
    }
    else if (! file.exists())
    {
        error = "plug-in not found: " + where;
        return nullptr;
    }
    else if (file.hasFileExtension ("lv2"))
    {
        auto* lv2 = formatOfType<juce::LV2PluginFormat> (formats);
        // The search expects a folder that contains bundles, not a bundle itself, hence the
        // parent. It does not recurse, and it accepts plug-ins that need asynchronous creation.
        const auto uris = lv2->searchPathsForPlugins (juce::FileSearchPath (file.getParentDirectory().getFullPathName()),
                                                      false, true);
        for (const auto& uri : uris)
        {
            juce::OwnedArray<juce::PluginDescription> found;
            lv2->findAllTypesForFile (found, uri);
            // found deletes its descriptions at the end of each pass, so matches are copied into
            // types.
            for (auto* d : found)
                if (name.isEmpty() || d->name == name)
                    types.add (new juce::PluginDescription (*d));
        }
    }
    else
    {
        auto* vst3 = formatOfType<juce::VST3PluginFormat> (formats);
        if (vst3->fileMightContainThisPluginType (file.getFullPathName()))
            vst3->findAllTypesForFile (types, file.getFullPathName());
    }
    if (types.isEmpty())
    {
        error = "no plug-in found in " + where;
        return nullptr;
    }
    // The first match is copied because types frees its own entries on return.
    return std::make_unique<juce::PluginDescription> (*types[0]);
}

LoadedPlugin createPlugin (juce::AudioPluginFormatManager& formats, const juce::PluginDescription& description,
                           double rate, int block)
{
    LoadedPlugin loaded;
    // The manager can only create plug-ins of formats it already holds, and the description may
    // come from a scan made with another manager. Any name other than LV2 is treated as VST3.
    if (description.pluginFormatName == "LV2")
        formatOfType<juce::LV2PluginFormat> (formats);
    else
        formatOfType<juce::VST3PluginFormat> (formats);
    loaded.linearRanges = description.pluginFormatName == "LV2";
    juce::String error;
    loaded.instance = formats.createPluginInstance (description, rate, block, error);
    if (loaded.instance == nullptr)
        loaded.error = error;
    return loaded;
}

LoadedPlugin loadPlugin (juce::AudioPluginFormatManager& formats, const juce::String& where, const juce::String& name,
                         double rate, int block)
{
    juce::String error;
    const auto description = findPlugin (formats, where, name, error);
    if (description == nullptr)
    {
        LoadedPlugin none;
        none.error = error;
        return none;
    }
    auto loaded = createPlugin (formats, *description, rate, block);
    // The path is added here because createPlugin knows only the format's message; errors from
    // findPlugin already name it.
    if (loaded.instance == nullptr)
        loaded.error = "could not load " + where + ": " + loaded.error;
    return loaded;
}

std::vector<juce::AudioProcessorParameter*> mapParameters (juce::AudioProcessor& proc)
{
    const auto& ids = nimbrel::params::allParamIds();
    // Both spellings of an id lead to the same index, so the loop below need not know which format
    // it is reading.
    std::map<juce::String, int> byReportedId;
    for (int i = 0; i < (int) ids.size(); ++i)
    {
        byReportedId[ids[(size_t) i]] = i;
        // Clearing the top bit keeps the number non-negative: a hash of -1 becomes 2147483647.
        byReportedId[juce::String (ids[(size_t) i].hashCode() & 0x7fffffff)] = i;
    }

    std::vector<juce::AudioProcessorParameter*> mapped (ids.size(), nullptr);
    for (auto* p : proc.getParameters())
    {
        juce::String reported;
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p))
            reported = withId->getParameterID();
        else if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            reported = hosted->getParameterID();
        // The URI has colons of its own, so only the text after the last one is the id:
        // des:urn:x:gain gives gain.
        if (reported.startsWith ("des:"))
            reported = reported.fromLastOccurrenceOf (":", false, false);
        const auto it = byReportedId.find (reported);
        // Unknown ids are skipped, and when two parameters report the same id the first keeps the
        // slot.
        if (it != byReportedId.end() && mapped[(size_t) it->second] == nullptr)
            mapped[(size_t) it->second] = p;
    }
    return mapped;
}

juce::NormalisableRange<float> rangeOf (const nimbrel::params::ParamDefinition& def, bool linearRanges)
{
    const juce::String id (def.id);
    // With no interval or skew, 2.5 in a range of 0 to 10 maps to exactly 0.25.
    if (linearRanges)
        return { def.start, def.end };
    if (id == "input_gain" || id == "output_gain")
        return nimbrel::params::makeGainRange();
    return { def.start, def.end, def.interval, def.skew };
}

int choiceSteps (const nimbrel::params::ParamDefinition& def)
{
    // Counts the steps between positions, not the positions: four choices give 3.
    return def.kind == nimbrel::params::Kind::boolean ? 1 : def.choices.size() - 1;
}

std::optional<float> toNormalised (const juce::String& id, float value, bool normalised, bool linearRanges,
                                   juce::String& error)
{
    // Only the part without the pair is looked up, while error messages quote the full id as
    // given.
    const auto [pair, plain] = nimbrel::params::splitPairId (id);
    const auto* def = nimbrel::params::findDefinition (plain);
    if (def == nullptr)
    {
        error = "unknown parameter '" + id + "'";
        return std::nullopt;
    }
    if (normalised)
    {
        if (value < 0.0f || value > 1.0f)
        {
            error = "value out of range for " + id + ": " + juce::String (value) + " (0..1)";
            return std::nullopt;
        }
        return value;
    }
    // Out-of-range values are refused here, before snapping, which would otherwise quietly clamp
    // them.
    if (value < def->start || value > def->end)
    {
        error = "value out of range for " + id + ": " + juce::String (value) + " (" + juce::String (def->start) + ".."
                + juce::String (def->end) + ")";
        return std::nullopt;
    }
    // Floats are snapped to a legal value before conversion. Other kinds divide the rounded index
    // by the step count, so index 2 of five choices gives 2 / 4 = 0.5.
    if (def->kind == nimbrel::params::Kind::floating)
    {
        const auto range = rangeOf (*def, linearRanges);
        return range.convertTo0to1 (range.snapToLegalValue (value));
    }
    // Bools and choices: the plain value is the index.
    return juce::jlimit (0.0f, 1.0f, (float) std::round (value) / (float) choiceSteps (*def));
}
} // namespace nimbrel::hosting
