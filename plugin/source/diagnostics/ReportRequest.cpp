/*
 * Answers three page events for the editor, the main one being the request for a problem report.
 * That handler logs the keyboard routing, gathers the plug-in's own lines, puts the parameter
 * snapshot before the diagnostics report and copies the result to the clipboard. A chain of
 * delayed checks then reads the clipboard back and writes again if the text did not hold. Facts
 * known only to the editor come through the optional callbacks in Sources, and a callback that is
 * not set yields an empty value. The delayed checks can outlast this object, so they watch a weak
 * pointer to `alive`.
 */
#include "diagnostics/ReportRequest.h"
#include "core/NimbrelProcessor.h"
#include "diagnostics/ParameterSnapshot.h"
#include "diagnostics/SystemFacts.h"

namespace ov
{
namespace
{
// The juce:: qualifier in these calls matters, because inside this class the bare name means the
// class itself.
class SystemClipboard final : public Clipboard
{
public:
    void setText (const juce::String& text) override { juce::SystemClipboard::copyTextToClipboard (text); }
    juce::String getText() override { return juce::SystemClipboard::getTextFromClipboard(); }
};

// Reads a processor field whether it is kept plain or atomic.
template <typename T>
T valueOf (const std::atomic<T>& v) { return v.load(); }
// Atomics go to the more specialised overload above; this one returns a copy, which an atomic does
// not allow.
template <typename T>
T valueOf (const T& v) { return v; }

juce::String lowerPanelName (int panel)
{
    switch (panel)
    {
        case 0: return "none";
        case 1: return "ADVANCED";
        case 2: return "(2)";
        case 3: return "SURROUND";
        default: return "?";
    }
}
} // namespace

Clipboard& Clipboard::system()
{
    // Created on the first call and kept until the program ends, so the returned reference stays
    // valid for every ReportRequest that holds it.
    static SystemClipboard clipboard;
    return clipboard;
}

juce::String describeKeyboard (const juce::String& processName, const KeyboardRouting& routing)
{
    juce::String text;
    text << "process " << processName << ", passthrough " << (routing.passthrough ? "on" : "off")
         << ", to host " << routing.keysToHost << ", to page " << routing.keysToPage
         << ", page wants keys " << (routing.pageWantsKeys ? "yes" : "no")
         << ", window " << routing.window << ", key window " << routing.keyWindow
         << ", main window " << routing.mainWindow << ", responders";
    // A longer chain is cut after 12 entries, which keeps the responders nearest the first one. An
    // empty list leaves the line ending in "responders".
    for (int i = 0; i < juce::jmin (12, routing.responders.size()); ++i)
        text << " > " << routing.responders[i];
    return text;
}

// The clipboard is kept by reference and must outlive this object. The editor is held through a
// SafePointer, which turns null when the component is deleted.
ReportRequest::ReportRequest (NimbrelProcessor& p, juce::Component& e, Clipboard& c, Sources s)
    : processor (p), editor (&e), clipboard (c), sources (std::move (s))
{
}

ReportRequest::~ReportRequest()
{
    *alive = false;
}

// The handlers capture a bare `this`, so whoever stores them must stop calling them before this
// object is destroyed.
void ReportRequest::registerHandlers (const std::function<void (const juce::Identifier&, std::function<void (const juce::var&)>)>& add)
{
    add (bugReportEvent, [this] (const juce::var& payload) { handleBugReport (payload); });
    add (diagLogEvent, [this] (const juce::var& payload) { handleDiagLog (payload); });
    add (logDprEvent, [this] (const juce::var& payload) { handleLogDpr (payload); });
}

juce::StringArray ReportRequest::pluginLines() const
{
    juce::StringArray lines;

    juce::String userName;
    {
        // Only the copy is made under the spin lock. The block ends before the callback and the
        // string building, so the lock is held briefly.
        const juce::SpinLock::ScopedLockType sl (processor.userPresetLock);
        userName = processor.userPreset;
    }

    if (userName.isNotEmpty())
    {
        // The name is compared without regard to case. With no callback the list is empty, and the
        // line then says "(file not found)".
        const auto listed = sources.userPresetNames ? sources.userPresetNames() : juce::StringArray();
        lines.add ("Last preset loaded: USER \"" + userName + "\""
                   + (listed.contains (userName, true) ? "" : " (file not found)"));
    }
    else
    {
        // The factory index is reported only when no user preset name is set. Outside 0 to 30 the
        // number is still printed with an empty name, as in #-1 "".
        const int index = valueOf (processor.presetIndex);
        const auto name = index >= 0 && index <= 30 ? nimbrel::factoryPresetName (index) : juce::String();
        lines.add ("Last preset loaded: #" + juce::String (index) + " \"" + name + "\"");
    }

    lines.add ("Lower panel: " + lowerPanelName (valueOf (processor.lowerPanel)) + "; MOD knob shows "
               + (valueOf (processor.modView) == 1 ? "RATE" : "AMT"));

    // The mask is printed in hexadecimal, so 10 reads 0xa, and the JSON is written on one line to
    // keep this a single report line.
    const auto monitor = sources.channelMonitor ? sources.channelMonitor() : juce::var();
    lines.add ("Surround: viewing group " + juce::String (valueOf (processor.surroundPair)) + ", LINK mask 0x"
               + juce::String::toHexString ((juce::int64) valueOf (processor.linkMask)) + ", mute / solo "
               + juce::JSON::toString (monitor, true));

    lines.add ("Layout as the face sees it: " + (sources.surroundLayoutJson ? sources.surroundLayoutJson() : juce::String()));
    return lines;
}

void ReportRequest::handleBugReport (const juce::var& payload)
{
    auto& diagnostics = processor.diagnostics;

    // Two tests are needed: the callback may be unset, and it may return no routing. The entry is
    // logged before buildReport runs, so it is already in the log by then.
    if (sources.keyboard)
        if (const auto routing = sources.keyboard())
            diagnostics.log ("keyboard: " + describeKeyboard (system_facts::hostProcessName(), *routing));

    Diagnostics::ReportInput input;
    input.page = payload.getProperty ("page", juce::var());
    input.pluginLines = pluginLines();
    input.editor = editor.getComponent();

    const auto snapshot = sources.parameterSnapshot ? sources.parameterSnapshot() : juce::String();
    const auto text = snapshot + "\n\n" + diagnostics.buildReport (processor, input);

    clipboard.setText (text);
    // Five retries mean up to six checks about 100 ms apart, so a copy that never holds is logged
    // as failed after roughly 600 ms.
    confirmReportCopied (text, 5);
}

void ReportRequest::confirmReportCopied (const juce::String& text, int retriesLeft)
{
    std::weak_ptr<bool> stillHere = alive;
    juce::Component::SafePointer<juce::Component> window = editor;

    juce::Timer::callAfterDelay (100, [this, stillHere, window, text, retriesLeft]
    {
        // This must come before any use of a member, because `this` may already be gone when the
        // timer fires. The weak pointer expires when the destructor releases `alive`.
        if (stillHere.expired() || window == nullptr)
            return;

        const auto readBack = clipboard.getText();
        if (readBack == text)
        {
            processor.diagnostics.log ("problem report copied (" + juce::String (text.length()) + " characters; read back "
                                       + juce::String (readBack.length()) + ")");
        }
        else if (retriesLeft > 0)
        {
            // Writes again and starts a fresh delay with one retry fewer; at zero the failure is
            // logged instead.
            clipboard.setText (text);
            confirmReportCopied (text, retriesLeft - 1);
        }
        else
        {
            processor.diagnostics.log ("problem report NOT copied (" + juce::String (text.length()) + " characters; read back "
                                       + juce::String (readBack.length()) + ")");
        }
    });
}

void ReportRequest::handleDiagLog (const juce::var& payload)
{
    // A payload without "text" logs a bare "page: ", and longer text is cut to its first 300
    // characters.
    const auto text = payload.getProperty ("text", juce::var()).toString();
    processor.diagnostics.log ("page: " + text.substring (0, 300));
}

void ReportRequest::handleLogDpr (const juce::var&)
{
}
} // namespace ov
