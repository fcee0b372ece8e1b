/*
 * Gives the preset tests a recording sink for page events, a throwaway home folder and a payload
 * builder. The sink keeps events in order of arrival, so a test can compare the sequence through
 * ids() and then read single payloads. TempHome swaps HOME before each test and deletes the folder
 * afterwards, so its file helpers belong between those two steps.
 */
#pragma once

#include "../state/StateTestSupport.h"
#include <unistd.h>
#include "editor/PageEventSink.h"
#include "presets/PresetPageHandlers.h"

#include <cstdlib>

namespace presettest
{
// Records what the handlers send, in order, while the page counts as visible.
struct RecordingSink : ov::PageEventSink
{
    void emitEventIfBrowserIsVisible (const juce::Identifier& id, const juce::var& payload) override
    {
        if (visible)
            events.emplace_back (id.toString(), payload);
    }

    juce::StringArray ids() const
    {
        juce::StringArray s;
        for (auto& e : events)
            s.add (e.first);
        return s;
    }

    bool visible = true;
    std::vector<std::pair<juce::String, juce::var>> events;
};

// Each test gets its own empty HOME, so the documents folder and the preset folder are fresh.
class TempHome : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The old value is copied into a string, since setenv may invalidate the pointer that
        // getenv returned.
        if (auto* old = std::getenv ("HOME"))
            oldHome = old;
        home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getNonexistentChildFile ("nimbrel-home-" + juce::String ((int) ::getpid()), "", false);
        home.createDirectory();
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override
    {
        home.deleteRecursively();
        if (oldHome.isNotEmpty())
            setenv ("HOME", oldHome.toRawUTF8(), 1);
    }

    juce::File presetFolder() const { return UserPresets::folder(); }

    void writeFile (const juce::String& fileName, const juce::String& text) const
    {
        // HOME starts empty, so the preset folder has to be made before the first write.
        presetFolder().createDirectory();
        presetFolder().getChildFile (fileName).replaceWithText (text);
    }

    juce::File home;
    juce::String oldHome;
};

inline juce::var nameEvent (const juce::String& name)
{
    auto* obj = new juce::DynamicObject();
    obj->setProperty ("name", name);
    // The var holds a counted reference to the object, so the raw pointer needs no delete.
    return juce::var (obj);
}
} // namespace presettest
