#pragma once

#include "editor/PageEventSink.h"
#include "presets/PresetManager.h"
#include "presets/UserPresets.h"

class NimbrelProcessor;

// The page's preset browser and pair links: the handlers of "loadPreset",
// "refreshUserPresets", "saveUserPreset", "removeUserPreset" and "setGroupLinked", and the
// preset parts of the editor's initialisation data. The editor owns one, registers the
// handlers under those event ids and runs them on the message thread. Replies go through
// the sink ("hissChanged", "presetChanged", "userPresetsChanged"); without a sink the
// handlers still change parameters, members and files.
class PresetPageHandlers
{
public:
    static constexpr int firstUserPresetIndex = PresetManager::numFactoryPresets;

    // Rescans the user presets once, as the editor does before building its options.
    explicit PresetPageHandlers (NimbrelProcessor& processor, ov::PageEventSink* sink = nullptr);

    void setSink (ov::PageEventSink* newSink) noexcept { sink = newSink; }

    void loadPreset (const juce::var& payload);
    void refreshUserPresets (const juce::var& payload);
    void saveUserPreset (const juce::var& payload);
    void removeUserPreset (const juce::var& payload);
    void setGroupLinked (const juce::var& payload);

    // The current preset as the page numbers it: 0..30 factory, 31 + i user, -1 none.
    int resolvedPresetIndex() const;
    // {"names": [...], "values": [{id: normalised}...], "presetIndex": n}
    juce::var userPresetsVar() const;
    void emitUserPresets();

    // Initialisation data: "presetNames", "presetFolders", "presetValues".
    static juce::var presetNamesVar();
    static juce::var presetFoldersVar();
    juce::var presetValuesVar() const;

    UserPresets userPresets;
    int lastFactoryPreset = 0;

private:
    void emit (const char* eventId, const juce::var& payload);
    void loadFactoryPreset (int index);
    void loadUserPreset (int index);
    int userPresetPosition (const juce::String& name) const;
    juce::var normalisedValues (const UserPresets::Values& values) const;

    NimbrelProcessor& processor;
    ov::PageEventSink* sink;
    PresetManager presets;
};
