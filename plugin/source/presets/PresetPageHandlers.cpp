/*
 * Carries out the page's preset requests and builds the lists the page shows. Factory and user
 * presets share one index range: below firstUserPresetIndex lies the factory table, and from there
 * on an index is a position in userPresets.names. Files and the factory table hold raw values,
 * while the page and the parameters get normalised ones, so each path converts through the
 * parameter itself. The loaded user preset is remembered by name in processor.userPreset, under
 * userPresetLock, because positions can shift whenever the folder is rescanned. Changes to the
 * user list are followed by a userPresetsChanged event.
 */
#include "presets/PresetPageHandlers.h"

#include "core/NimbrelProcessor.h"
#include "core/PairLinking.h"
#include "core/ParameterChanges.h"
#include "presets/DesktopTrash.h"

#include <algorithm>
#include <cmath>

namespace
{
juce::String quoted (const juce::String& name)
{
    return "\"" + name + "\"";
}

// A payload that is no object, or has no "name", gives an empty string, which the save handler
// refuses.
juce::String nameFrom (const juce::var& payload)
{
    if (auto* obj = payload.getDynamicObject())
        if (obj->hasProperty ("name"))
            return obj->getProperty ("name").toString();
    return {};
}
} // namespace

PresetPageHandlers::PresetPageHandlers (NimbrelProcessor& p, ov::PageEventSink* s)
    : processor (p), sink (s)
{
    // Fills the name list before the first request, since loadUserPreset looks up positions
    // without rescanning.
    userPresets.rescan();
}

void PresetPageHandlers::emit (const char* eventId, const juce::var& payload)
{
    if (sink != nullptr)
        sink->emitEventIfBrowserIsVisible (eventId, payload);
}

int PresetPageHandlers::userPresetPosition (const juce::String& name) const
{
    // An exact spelling wins over a match that only ignores case.
    const int exact = userPresets.names.indexOf (name, false);
    // With "Hall" and "hall" both listed, "hall" finds the second; with only "Hall" listed it
    // finds that one.
    return exact >= 0 ? exact : userPresets.names.indexOf (name, true);
}

// Gives the index the page should show now. A user preset is looked up by name, so it keeps its
// selection when files added or removed move it; -1 means its name is no longer listed.
int PresetPageHandlers::resolvedPresetIndex() const
{
    juce::String current;
    {
        // The lock covers only the string copy; the search runs after it is released.
        const juce::SpinLock::ScopedLockType sl (processor.userPresetLock);
        current = processor.userPreset;
    }
    if (current.isEmpty())
        return processor.presetIndex;

    const int i = userPresetPosition (current);
    return i >= 0 ? firstUserPresetIndex + i : -1;
}

// Ids without a parameter are left out, so the object may hold fewer entries than the preset. The
// returned var owns the new object by reference count.
juce::var PresetPageHandlers::normalisedValues (const UserPresets::Values& values) const
{
    auto* obj = new juce::DynamicObject();
    for (const auto& [id, raw] : values)
        if (auto* param = processor.parameters.getParameter (id))
            obj->setProperty (id, (double) nimbrel::normalisedFromRaw (*param, raw));
    return juce::var (obj);
}

juce::var PresetPageHandlers::userPresetsVar() const
{
    juce::Array<juce::var> names, values;
    // Names and values must stay parallel. A preset that reads as empty still adds an empty
    // object, so later entries keep their position.
    for (const auto& name : userPresets.names)
    {
        names.add (name);
        values.add (normalisedValues (userPresets.read (name)));
    }

    auto* obj = new juce::DynamicObject();
    obj->setProperty ("names", names);
    obj->setProperty ("values", values);
    obj->setProperty ("presetIndex", resolvedPresetIndex());
    return juce::var (obj);
}

void PresetPageHandlers::emitUserPresets()
{
    // Checked before the payload is built, because building it reads every listed preset.
    if (sink == nullptr)
        return;
    emit ("userPresetsChanged", userPresetsVar());
}

void PresetPageHandlers::loadPreset (const juce::var& payload)
{
    // Only a number names a preset; anything else (text, an object, NaN) is ignored.
    if (! (payload.isInt() || payload.isInt64() || payload.isDouble()))
        return;
    const double requested = (double) payload;
    if (! std::isfinite (requested))
        return;

    // Limited before the cast, since converting a double outside the int range is undefined. The
    // cast then drops the fraction: 4.9 loads 4, and 3e10 becomes 1e9, which loadUserPreset turns
    // away as past its list.
    const int index = (int) juce::jlimit (-1.0, 1.0e9, requested);
    if (index < 0)
        return;
    if (index < firstUserPresetIndex)
        loadFactoryPreset (index);
    else
        loadUserPreset (index);
}

// Needs an index inside the factory table, because the row lookup below is unchecked.
void PresetPageHandlers::loadFactoryPreset (int index)
{
    lastFactoryPreset = index;
    for (const auto& [id, raw] : presets.presetRawValues (index))
        if (auto* param = processor.parameters.getParameter (id))
            nimbrel::setWithGesture (*param, nimbrel::normalisedFromRaw (*param, raw));

    const auto& row = PresetManager::getFactoryPresets()[index];
    {
        // The name has to go, or resolvedPresetIndex would go on answering with the user preset
        // instead of presetIndex.
        const juce::SpinLock::ScopedLockType sl (processor.userPresetLock);
        processor.userPreset.clear();
    }
    // The toggle is no parameter, so it is set here and announced by its own event. Loading a user
    // preset leaves it alone.
    processor.hissEnabled = row.hiss;
    processor.presetIndex = index;
    processor.diagnostics.log ("preset loaded: #" + juce::String (index) + " " + quoted (row.name));

    emit ("hissChanged", row.hiss);
    emit ("presetChanged", index);
}

void PresetPageHandlers::loadUserPreset (int index)
{
    // Not negative, as loadPreset sends only indexes from firstUserPresetIndex up; the upper end
    // is checked here because the page's list may be out of date.
    const int i = index - firstUserPresetIndex;
    if (i >= userPresets.names.size())
        return;

    const auto name = userPresets.names[i];
    const auto values = userPresets.read (name);
    // Nothing has been changed at this point, so the current preset stays. The rescan and event
    // bring the page's list in line with the folder.
    if (values.empty())
    {
        processor.diagnostics.log ("user preset NOT loaded (unreadable): " + quoted (name));
        userPresets.rescan();
        emitUserPresets();
        return;
    }

    // A file may carry ids a preset must not set, such as "mix"; only ids from the factory list
    // are applied.
    const auto& accepted = presets.presetParamIds();
    for (const auto& [id, raw] : values)
    {
        // The init-capture is needed because C++17 lambdas cannot capture a structured binding
        // directly.
        const bool isPresetId = std::any_of (accepted.begin(), accepted.end(),
                                             [&id = id] (const char* a) { return id == a; });
        if (! isPresetId)
            continue;
        if (auto* param = processor.parameters.getParameter (id))
            nimbrel::setWithGesture (*param, nimbrel::normalisedFromRaw (*param, raw));
    }

    {
        const juce::SpinLock::ScopedLockType sl (processor.userPresetLock);
        processor.userPreset = name;
    }
    processor.presetIndex = index;
    processor.diagnostics.log ("user preset loaded: " + quoted (name));
    emit ("presetChanged", index);
    emitUserPresets();
}

void PresetPageHandlers::refreshUserPresets (const juce::var&)
{
    userPresets.rescan();
    emitUserPresets();
}

void PresetPageHandlers::saveUserPreset (const juce::var& payload)
{
    // Cleaning comes first, so the search for a listed name and the write both use the name the
    // file would get.
    auto name = UserPresets::cleanName (nameFrom (payload));
    // The page offers to replace a listed preset whose name differs only in case; on a
    // case-sensitive file system that must overwrite the listed file, not add a second one.
    userPresets.rescan();
    if (const int listed = userPresetPosition (name); listed >= 0 && name.isNotEmpty())
        name = userPresets.names[listed];
    if (name.isEmpty())
    {
        processor.diagnostics.log ("user preset NOT saved: " + quoted (name));
        emitUserPresets();
        return;
    }

    // A linked viewed pair plays the anchor side's values, so those are what it saves.
    int pair = juce::jlimit (0, nimbrel::params::kNumPairs - 1, processor.surroundPair.load());
    const uint32_t mask = processor.linkMask.load();
    // With mask 6 (pairs 1 and 2 linked), viewing pair 2 saves pair 1's values, while viewing pair
    // 0 saves its own.
    if ((mask >> pair) & 1u)
        pair = nimbrel::lowestSetBit (mask);

    UserPresets::Values values;
    for (auto* id : presets.presetParamIds())
    {
        // Pairs own copies of only some parameters, so a missing copy falls back to the plain one.
        // Values are stored under the plain id either way, which keeps the file independent of the
        // pair it came from.
        auto* param = processor.parameters.getParameter (nimbrel::params::pairParamId (pair, id));
        if (param == nullptr)
            param = processor.parameters.getParameter (id);
        if (param == nullptr)
            continue;
        values.emplace_back (id, nimbrel::rawFromNormalised (*param, param->getValue()));
    }

    if (userPresets.write (name, values))
    {
        {
            // The inner scope must end before resolvedPresetIndex below, which takes the same
            // lock; a juce::SpinLock is not re-entrant and would hang.
            const juce::SpinLock::ScopedLockType sl (processor.userPresetLock);
            processor.userPreset = name;
        }
        // Resolved only after the new name is set, as the lookup goes by that name. A failed write
        // leaves both the name and the index as they were.
        processor.presetIndex = resolvedPresetIndex();
        processor.diagnostics.log ("user preset saved: " + quoted (name));
    }
    else
    {
        processor.diagnostics.log ("user preset NOT saved: " + quoted (name));
    }
    emitUserPresets();
}

void PresetPageHandlers::removeUserPreset (const juce::var& payload)
{
    const auto requested = nameFrom (payload);
    const int position = userPresetPosition (requested);
    if (position < 0)
        return;

    // The listed spelling names the file; the page's spelling may differ in case, which a
    // case-sensitive file system would not find.
    const auto file = userPresets.fileFor (userPresets.names[position]);
    bool removed = false;
    if (file.existsAsFile())
    {
        // Deleted outright only where its disk has no trash; a trash that refuses keeps the file.
        const auto outcome = nimbrel::trash::moveToTrash (file);
        // The last test asks the disk: when the move fails because the file has meanwhile
        // vanished, the preset still counts as removed.
        removed = outcome == nimbrel::trash::Outcome::trashed || (outcome == nimbrel::trash::Outcome::noTrash && file.deleteFile())
                  || ! file.exists();
        // processor.userPreset is not cleared, so if the loaded preset was removed, the event
        // below reports -1 unless another listed name matches.
        userPresets.rescan();
    }

    processor.diagnostics.log ((removed ? "user preset removed: " : "user preset NOT removed: ") + quoted (requested));
    emitUserPresets();
}

void PresetPageHandlers::setGroupLinked (const juce::var& payload)
{
    nimbrel::handleSetGroupLinked (processor, payload);
}

// This list, the folders and the values below each have one entry per factory row in table order,
// so one index serves all three.
juce::var PresetPageHandlers::presetNamesVar()
{
    juce::Array<juce::var> names;
    for (int i = 0; i < PresetManager::numFactoryPresets; ++i)
        names.add (juce::String (PresetManager::getFactoryPresets()[i].name));
    return names;
}

juce::var PresetPageHandlers::presetFoldersVar()
{
    juce::Array<juce::var> folders;
    for (int i = 0; i < PresetManager::numFactoryPresets; ++i)
        folders.add (PresetManager::getPresetFolder (i));
    return folders;
}

// Uses the same pairs and conversion as loadFactoryPreset, so the page sees the values a load
// would set. Mix and the hiss toggle are absent here too.
juce::var PresetPageHandlers::presetValuesVar() const
{
    juce::Array<juce::var> all;
    for (int i = 0; i < PresetManager::numFactoryPresets; ++i)
    {
        auto* obj = new juce::DynamicObject();
        for (const auto& [id, raw] : presets.presetRawValues (i))
            if (auto* param = processor.parameters.getParameter (id))
                obj->setProperty (id, (double) nimbrel::normalisedFromRaw (*param, raw));
        all.add (juce::var (obj));
    }
    return all;
}
