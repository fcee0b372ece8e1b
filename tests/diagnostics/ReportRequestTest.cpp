/*
 * Checks how ov::ReportRequest turns messages from the page into log lines and a problem report on
 * the clipboard. The fixture supplies a real processor, a plain component as editor, a fake
 * clipboard and callbacks whose results a test can change. The text is copied at once, but the
 * read-back check runs later from the message queue, so tests call pumpMessages before they look
 * for its log line.
 */
#include "DiagnosticsTestSupport.h"
#include "core/NimbrelProcessor.h"
#include "diagnostics/ParameterSnapshot.h"
#include "diagnostics/ReportRequest.h"
#include "diagnostics/SystemFacts.h"

#include <gtest/gtest.h>
#include <map>

namespace
{
// With losesText set, a write is counted but its text dropped, which imitates a clipboard that
// accepts text and loses it.
struct FakeClipboard : ov::Clipboard
{
    void setText (const juce::String& t) override
    {
        ++sets;
        if (! losesText)
            text = t;
    }
    juce::String getText() override { return text; }

    juce::String text;
    int sets = 0;
    bool losesText = false;
};

class ReportRequestTest : public ::testing::Test
{
protected:
    // Must come before the processor, whose diagnostics log lies under HOME.
    diagtest::ScopedTempHome home;
    NimbrelProcessor processor;
    // Held by pointer so that a test can destroy the editor while the request still exists.
    std::unique_ptr<juce::Component> editor = std::make_unique<juce::Component>();
    FakeClipboard clipboard;
    juce::StringArray userPresets { "Warm Room", "Big Plate" };
    std::optional<ov::KeyboardRouting> keyboard;

    // The callbacks capture this and read the members when called, so a test may change
    // userPresets or keyboard after building the request. The fixture must outlive the request.
    ov::ReportRequest::Sources sources()
    {
        ov::ReportRequest::Sources s;
        s.parameterSnapshot = [this] { return nimbrel::buildParameterReport (processor, 0); };
        s.userPresetNames = [this] { return userPresets; };
        s.channelMonitor = []
        {
            auto* o = new juce::DynamicObject();
            o->setProperty ("mute", juce::Array<juce::var> { "L" });
            o->setProperty ("solo", juce::Array<juce::var>());
            return juce::var (o);
        };
        s.surroundLayoutJson = [] { return juce::String ("{\"channels\":2}"); };
        s.keyboard = [this] { return keyboard; };
        return s;
    }

    juce::StringArray loggedTexts() const
    {
        juce::StringArray texts;
        // A recent line is a time, two blanks and the text. Cutting at the first double blank
        // leaves later ones in the text alone.
        for (auto& l : processor.diagnostics.recentLines())
            texts.add (l.fromFirstOccurrenceOf ("  ", false, false));
        return texts;
    }

    bool logHasLineStartingWith (const juce::String& prefix) const
    {
        for (auto& t : loggedTexts())
            if (t.startsWith (prefix))
                return true;
        return false;
    }
};
} // namespace

TEST (KeyboardLine, ListsAtMostTwelveResponders)
{
    ov::KeyboardRouting r;
    r.passthrough = true;
    r.keysToHost = 7;
    r.keysToPage = 3;
    r.window = "Window";
    r.keyWindow = "nil";
    r.mainWindow = "HostWindow";
    // Fifteen go in, R0 to R14; a text that ends at R11 has kept twelve and adds no mark for the
    // rest.
    for (int i = 0; i < 15; ++i)
        r.responders.add ("R" + juce::String (i));
    const auto text = ov::describeKeyboard ("ardour", r);
    EXPECT_TRUE (text.startsWith ("process ardour, passthrough on, to host 7, to page 3, page wants keys no, window Window, "
                                  "key window nil, main window HostWindow, responders > R0 > R1"));
    EXPECT_TRUE (text.endsWith (" > R11"));
}

TEST_F (ReportRequestTest, PluginLinesDescribeTheInterfaceState)
{
    ov::ReportRequest request (processor, *editor, clipboard, sources());

    processor.presetIndex = -1;
    processor.linkMask = 0x1FF;
    processor.lowerPanel = 3;
    processor.modView = 1;
    processor.surroundPair = 4;
    auto lines = request.pluginLines();
    ASSERT_EQ (lines.size(), 4);
    EXPECT_EQ (lines[0], "Last preset loaded: #-1 \"\"");
    EXPECT_EQ (lines[1], "Lower panel: SURROUND; MOD knob shows RATE");
    EXPECT_EQ (lines[2], "Surround: viewing group 4, LINK mask 0x1ff, mute / solo {\"mute\": [\"L\"], \"solo\": []}");
    EXPECT_EQ (lines[3], "Layout as the face sees it: {\"channels\":2}");

    processor.linkMask = 0;
    processor.lowerPanel = 7;
    processor.modView = 0;
    // presetIndex is still -1, so a user preset name takes precedence over the index. The line
    // keeps this spelling, not "Warm Room" from the list.
    processor.userPreset = "warm room";
    lines = request.pluginLines();
    EXPECT_EQ (lines[0], "Last preset loaded: USER \"warm room\"") << "listed, ignoring case";
    EXPECT_EQ (lines[1], "Lower panel: ?; MOD knob shows AMT");
    EXPECT_TRUE (lines[2].contains ("LINK mask 0x0,"));

    processor.userPreset = "Deleted Since";
    EXPECT_EQ (request.pluginLines()[0], "Last preset loaded: USER \"Deleted Since\" (file not found)");
}

TEST_F (ReportRequestTest, BugReportCopiesSnapshotAndReportAndConfirms)
{
    ov::ReportRequest request (processor, *editor, clipboard, sources());
    std::map<juce::String, std::function<void (const juce::var&)>> handlers;
    request.registerHandlers ([&] (const juce::Identifier& id, std::function<void (const juce::var&)> h) { handlers[id.toString()] = h; });
    ASSERT_EQ (handlers.size(), 3u);

    // Set after the request was built, which works because the keyboard source reads the member on
    // each call.
    keyboard = ov::KeyboardRouting {};
    keyboard->window = "XWindow";
    auto* page = new juce::DynamicObject();
    page->setProperty ("userAgent", "UA");
    auto* payload = new juce::DynamicObject();
    payload->setProperty ("page", juce::var (page));
    handlers["ovBugReport"] (juce::var (payload));

    const auto text = clipboard.text;
    ASSERT_TRUE (text.startsWith ("// NIMBREL 1.5.0 - parameter snapshot "));
    // The snapshot ends in CR LF and two newlines follow it. Its own lines all end in CR LF, so
    // this sequence cannot occur earlier.
    const auto report = text.fromFirstOccurrenceOf ("\r\n\n\n", false, false);
    EXPECT_TRUE (report.startsWith ("NIMBREL -- PROBLEM REPORT ")) << "snapshot, two line breaks, report";
    EXPECT_TRUE (report.contains ("\n[NIMBREL]\nLast preset loaded: #0 \"Default\"\n"));
    EXPECT_TRUE (report.contains ("\nWebView: UA\n"));
    EXPECT_TRUE (report.contains ("\nEditor 0 x 0 at scale 1.00\n"));
    EXPECT_TRUE (logHasLineStartingWith ("keyboard: process " + ov::system_facts::hostProcessName() + ", passthrough off,"));
    EXPECT_TRUE (report.contains ("  keyboard: process ")) << "the keyboard line is logged before the report is built";

    // The check is delayed, so its line may not appear before the queue has run.
    EXPECT_FALSE (logHasLineStartingWith ("problem report"));
    diagtest::pumpMessages (400);
    const auto expected = "problem report copied (" + juce::String (text.length()) + " characters; read back "
                          + juce::String (text.length()) + ")";
    EXPECT_TRUE (loggedTexts().contains (expected)) << loggedTexts().joinIntoString ("\n");
    EXPECT_EQ (clipboard.sets, 1);
}

TEST_F (ReportRequestTest, AClipboardThatLosesTheTextIsTriedSixTimes)
{
    ov::ReportRequest request (processor, *editor, clipboard, sources());
    clipboard.losesText = true;
    request.handleBugReport ({});
    diagtest::pumpMessages (1000);
    EXPECT_EQ (clipboard.sets, 6);
    bool found = false;
    for (auto& t : loggedTexts())
        if (t.startsWith ("problem report NOT copied (") && t.endsWith (" characters; read back 0)"))
            found = true;
    EXPECT_TRUE (found) << loggedTexts().joinIntoString ("\n");
    // The fixture's `keyboard` is empty here, and without a value no keyboard line is expected.
    EXPECT_FALSE (logHasLineStartingWith ("keyboard:")) << "no window peer, no keyboard line";
}

TEST_F (ReportRequestTest, ClosingTheEditorDropsTheCheck)
{
    {
        ov::ReportRequest request (processor, *editor, clipboard, sources());
        request.handleBugReport ({});
        // The editor goes first and the request at the end of the block, while the check is still
        // pending. Pumping afterwards gives a check that was not dropped the chance to run and
        // log.
        editor.reset();
    }
    diagtest::pumpMessages (300);
    EXPECT_FALSE (logHasLineStartingWith ("problem report"));
}

TEST_F (ReportRequestTest, PageMessagesAreLoggedCutAndOnOneLine)
{
    ov::ReportRequest request (processor, *editor, clipboard, sources());

    auto* payload = new juce::DynamicObject();
    // 500 characters, cut to 300 before escaping: 299 times "a" and the newline, which then
    // becomes two characters. Escaping first would leave a lone backslash at the cut.
    payload->setProperty ("text", juce::String::repeatedString ("a", 299) + "\n" + juce::String::repeatedString ("b", 200));
    request.handleDiagLog (juce::var (payload));
    request.handleDiagLog (juce::var (42));
    request.handleLogDpr (juce::var (2.0));

    const auto texts = loggedTexts();
    // Two more calls followed the long message, yet it must be second from last, so together they
    // may add only one line, the bare "page: ".
    EXPECT_EQ (texts[texts.size() - 2], "page: " + juce::String::repeatedString ("a", 299) + "\\n");
    EXPECT_EQ (texts[texts.size() - 1], "page: ");

    // The processor is still alive, so no closed line has been written after the two messages.
    const auto fileLines = diagtest::fileLines (processor.diagnostics.getLogFile());
    EXPECT_TRUE (fileLines[fileLines.size() - 2].endsWith ("  page: " + juce::String::repeatedString ("a", 299) + "\\n"));
}
