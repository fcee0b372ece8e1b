#pragma once

#include <juce_core/juce_core.h>
#include <utility>
#include <vector>

// The user's preset files: one small XML document ("NimbrelPreset") per preset, named
// <name>.nbpreset, in the user's documents folder / Orlavane / NIMBREL / Presets.
// Message thread only.
class UserPresets
{
public:
    using Values = std::vector<std::pair<juce::String, float>>;

    static constexpr int maxNameLength = 48;
    static constexpr const char* extension = ".nbpreset";

    // Where the files live. Looking it up never creates it.
    static juce::File folder();

    // Refreshes names from the folder (natural order); leaves names alone when unchanged.
    void rescan();

    // A name typed by the user made safe as a file name inside the folder: no separators,
    // no leading dots, no control characters, no spaces at either end, at most 48 characters.
    // The page applies the same rule before it sends a name. May return an empty string, which
    // callers treat as "not saveable".
    static juce::String cleanName (const juce::String& name);

    juce::File fileFor (const juce::String& name) const;

    // (id, raw value) pairs of a preset file in document order; empty when the file is
    // missing, not XML, foreign, or has no usable PARAM child.
    Values read (const juce::String& name) const;

    // Writes through a temporary sibling, so an existing file stays intact until the new
    // one is complete. Returns whether the file now holds the values.
    bool write (const juce::String& name, const Values& values);

    juce::StringArray names;
};
