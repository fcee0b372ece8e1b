// nimbrel-editor-cycles: a small JUCE host for the host test. It loads the VST3 bundle once
// and opens and closes its editor window again and again in the same process, which jalv
// cannot do. Each cycle waits for the web helper and its WebKit processes to appear, closes
// the window and requires all of them to be gone before the next one.
//
//   nimbrel-editor-cycles <bundle.vst3> [cycles] [--shot file.png]
// Needs an X display. Exit status 0 when every cycle passed.
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <X11/Xlib.h>
#include <cstdio>
#include <map>
#include <memory>
#include <unistd.h>

namespace juce
{
// JUCE's Linux message loop step; runDispatchLoopUntil is compiled out without modal loops.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
void pump (int ms)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
    do
    {
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
    } while (juce::Time::getMillisecondCounter() < end);
}

struct ProcessInfo
{
    int parent = 0;
    juce::String name;
    bool zombie = false;
};

std::map<int, ProcessInfo> processTable()
{
    std::map<int, ProcessInfo> table;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const int pid = entry.getFile().getFileName().getIntValue();
        if (pid <= 0)
            continue;
        const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
        const int open = stat.indexOfChar ('('), close = stat.lastIndexOfChar (')');
        if (open < 0 || close < open)
            continue;
        const auto fields = juce::StringArray::fromTokens (stat.substring (close + 2), " ", "");
        if (fields.size() < 2)
            continue;
        table[pid] = { fields[1].getIntValue(), stat.substring (open + 1, close), fields[0] == "Z" };
    }
    return table;
}

// The live web helpers started by this process, with their live children (WebKit's processes).
juce::Array<int> ourHelpers (const std::map<int, ProcessInfo>& table)
{
    juce::Array<int> helpers;
    for (auto& [pid, info] : table)
        if (info.parent == (int) getpid() && info.name.startsWith ("nimbrel-webhelp") && ! info.zombie)
            helpers.add (pid);
    return helpers;
}

juce::Array<int> liveChildren (const std::map<int, ProcessInfo>& table, int parent)
{
    juce::Array<int> children;
    for (auto& [pid, info] : table)
        if (info.parent == parent && ! info.zombie)
            children.add (pid);
    return children;
}

bool isAlive (int pid)
{
    const auto table = processTable();
    const auto it = table.find (pid);
    return it != table.end() && ! it->second.zombie;
}

// JUCE 7's XEmbedComponent answers a resize of the window it embeds with a queued call that
// holds a raw pointer to itself. The host's window around the plug-in's editor has one: deleted
// with such a call queued, this host crashed (5 runs of 5 once the window was resized just before
// closing). So the plug-in's window is let go first and the host's window deleted after the
// calls already queued, as the plug-in does with its own page window.
void letGoOfEmbeddedWindows (juce::Component& component)
{
    if (auto* embed = dynamic_cast<juce::XEmbedComponent*> (&component))
        embed->removeClient();
    for (auto* child : component.getChildren())
        letGoOfEmbeddedWindows (*child);
}

class EditorWindow : public juce::DocumentWindow
{
public:
    explicit EditorWindow (juce::AudioProcessorEditor* editor)
        : juce::DocumentWindow ("NIMBREL editor cycles", juce::Colours::black, 0)
    {
        setUsingNativeTitleBar (false);
        setContentOwned (editor, true);
        setTopLeftPosition (0, 0);
        setVisible (true);
    }
};
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: nimbrel-editor-cycles <bundle.vst3> [cycles] [--shot file.png]\n");
        return 2;
    }
    const juce::String bundle (argv[1]);
    int cycles = 10;
    juce::String shot;
    for (int i = 2; i < argc; ++i)
    {
        if (juce::String (argv[i]) == "--shot" && i + 1 < argc)
            shot = argv[++i];
        else
            cycles = juce::jmax (1, juce::String (argv[i]).getIntValue());
    }

    // JUCE installs its forgiving X error handler only in its own applications; without a
    // window manager (bare Xvfb) its first window asks for the absent WM_STATE atom, and
    // Xlib's default handler would end the process.
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });

    juce::ScopedJuceInitialiser_GUI juce;
    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());
    juce::OwnedArray<juce::PluginDescription> types;
    for (auto* format : formats.getFormats())
        format->findAllTypesForFile (types, bundle);
    if (types.isEmpty())
    {
        std::printf ("FAIL no plug-in found in %s\n", bundle.toRawUTF8());
        return 1;
    }
    juce::String error;
    auto plugin = formats.createPluginInstance (*types[0], 48000.0, 512, error);
    if (plugin == nullptr)
    {
        std::printf ("FAIL could not load %s: %s\n", bundle.toRawUTF8(), error.toRawUTF8());
        return 1;
    }

    int failures = 0;
    juce::int64 totalOpenMs = 0, totalCloseMs = 0;
    for (int cycle = 1; cycle <= cycles; ++cycle)
    {
        const auto t0 = juce::Time::currentTimeMillis();
        auto window = std::make_unique<EditorWindow> (plugin->createEditorIfNeeded());

        int helper = 0;
        juce::Array<int> webkit;
        for (int waited = 0; waited < 45000 && webkit.size() < 2; waited += 50)
        {
            pump (50);
            const auto table = processTable();
            const auto helpers = ourHelpers (table);
            if (helpers.size() > 1)
                break;
            helper = helpers.isEmpty() ? 0 : helpers[0];
            webkit = helper != 0 ? liveChildren (table, helper) : juce::Array<int>();
        }
        const auto helpers = ourHelpers (processTable());
        if (helpers.size() != 1 || webkit.size() < 2)
        {
            std::printf ("FAIL cycle %d: %d helper(s), %d WebKit process(es) after opening the window\n",
                         cycle, helpers.size(), webkit.size());
            ++failures;
        }
        totalOpenMs += juce::Time::currentTimeMillis() - t0;

        if (cycle == 1 && shot.isNotEmpty())
        {
            pump (3000);
            juce::ChildProcess import;
            if (import.start (juce::StringArray { "import", "-window", "root", shot }))
                import.waitForProcessToFinish (10000);
        }

        // Resize, then close before the plug-in has handled all that the resize set off: the
        // embedded page's window answers each resize, and a close that overtook those answers
        // once crashed the host.
        juce::Random random ((juce::int64) cycle);
        for (int k = 0; k < 4; ++k)
        {
            window->setSize (window->getWidth() + (k % 2 == 0 ? 40 : -40), window->getHeight() + (k % 2 == 0 ? 24 : -24));
            pump (random.nextInt (30));
        }

        const auto closing = juce::Time::getMillisecondCounterHiRes();
        letGoOfEmbeddedWindows (*window);
        auto deleted = std::make_shared<bool> (false);
        juce::MessageManager::callAsync ([w = window.release(), deleted]
                                         {
                                             delete w;
                                             *deleted = true;
                                         });
        while (! *deleted)
            pump (1);
        totalCloseMs += (juce::int64) (juce::Time::getMillisecondCounterHiRes() - closing);
        bool gone = false;
        for (int waited = 0; waited < 5000 && ! gone; waited += 50)
        {
            pump (50);
            gone = ourHelpers (processTable()).isEmpty() && (helper == 0 || ! isAlive (helper));
            for (auto pid : webkit)
                gone = gone && ! isAlive (pid);
        }
        if (! gone)
        {
            std::printf ("FAIL cycle %d: the helper or WebKit still runs after the window closed\n", cycle);
            ++failures;
        }
    }

    plugin.reset();
    std::printf ("%s %d open/close cycles of the VST3 editor in one host process; helper and WebKit up after %d ms,"
                 " closing the window took %d ms on average\n",
                 failures == 0 ? "ok  " : "FAIL", cycles, (int) (totalOpenMs / cycles), (int) (totalCloseMs / cycles));
    return failures == 0 ? 0 : 1;
}
