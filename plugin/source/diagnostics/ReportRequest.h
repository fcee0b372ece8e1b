#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <memory>
#include <optional>

class NimbrelProcessor;

namespace ov
{
// Where the problem report goes; the system clipboard in the plug-in, a stand-in in tests.
class Clipboard
{
public:
    virtual ~Clipboard() = default;
    virtual void setText (const juce::String& text) = 0;
    virtual juce::String getText() = 0;

    static Clipboard& system();
};

// The keyboard routing as the editor sees it when the report is asked for.
struct KeyboardRouting
{
    bool passthrough = false;        // the host is one whose keys the routing splits
    juce::int64 keysToHost = 0;
    juce::int64 keysToPage = 0;
    bool pageWantsKeys = false;
    juce::String window, keyWindow, mainWindow;   // class names, "nil" when none
    juce::StringArray responders;    // from the first responder outwards
};

// "process ..., passthrough on, to host 3, ..." with at most 12 responders.
juce::String describeKeyboard (const juce::String& processName, const KeyboardRouting& routing);

// The editor's handlers for the page events "ovBugReport", "ovDiagLog" and "logDpr". None of
// them answers the page. Message thread only; must not outlive the processor.
class ReportRequest
{
public:
    // What the editor knows and the diagnostics do not.
    struct Sources
    {
        std::function<juce::String()> parameterSnapshot;
        std::function<juce::StringArray()> userPresetNames;
        std::function<juce::var()> channelMonitor;       // {mute, solo} abbreviation lists
        std::function<juce::String()> surroundLayoutJson;
        std::function<std::optional<KeyboardRouting>()> keyboard;   // empty without a window peer
    };

    static constexpr const char* bugReportEvent = "ovBugReport";
    static constexpr const char* diagLogEvent = "ovDiagLog";
    static constexpr const char* logDprEvent = "logDpr";

    ReportRequest (NimbrelProcessor& processor, juce::Component& editor, Clipboard& clipboard, Sources sources);
    ~ReportRequest();

    // Calls add (event id, handler) for each of the three events.
    void registerHandlers (const std::function<void (const juce::Identifier&, std::function<void (const juce::var&)>)>& add);

    void handleBugReport (const juce::var& payload);
    void handleDiagLog (const juce::var& payload);
    void handleLogDpr (const juce::var& payload);

    // The plug-in's own lines of the report.
    juce::StringArray pluginLines() const;

    // 100 ms later, checks that the clipboard holds `text`, puts it there again up to
    // `retriesLeft` more times, and logs whether the copy held. Dropped when the editor closes.
    void confirmReportCopied (const juce::String& text, int retriesLeft);

private:
    NimbrelProcessor& processor;
    juce::Component::SafePointer<juce::Component> editor;
    Clipboard& clipboard;
    Sources sources;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);
};
} // namespace ov
