#include "MessagePump.h"
#include <unistd.h>
#include "core/NimbrelProcessor.h"
#include "diagnostics/ParameterSnapshot.h"
#include "diagnostics/ReportRequest.h"
#include "editor/NimbrelEditor.h"
#include "editor/PageServer.h"
#include "presets/UserPresets.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <dirent.h>

namespace
{
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> fields)
{
    auto* o = new juce::DynamicObject();
    for (auto& [k, v] : fields)
        o->setProperty (k, v);
    return juce::var (o);
}

struct FakeClipboard : ov::Clipboard
{
    void setText (const juce::String& t) override
    {
        ++sets;
        text = t;
    }
    juce::String getText() override { return text; }

    juce::String text;
    int sets = 0;
};

// HOME in a fresh folder for the fixture's life, so user presets and the log file are the test's own.
class ScopedTempHome
{
public:
    ScopedTempHome()
    {
        if (const char* h = std::getenv ("HOME"))
            previous = h;
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("nimbrel-report-home-" + juce::String ((int) ::getpid()), {}, false);
        folder.createDirectory();
        ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    }
    ~ScopedTempHome()
    {
        if (previous.isNotEmpty())
            ::setenv ("HOME", previous.toRawUTF8(), 1);
        folder.deleteRecursively();
    }

private:
    juce::String previous;
    juce::File folder;
};

// A headless editor whose report goes to a stand-in clipboard; page events are delivered
// through the editor's own bridge, as the page's messages are.
class ReportWiringTest : public ::testing::Test
{
protected:
    void SetUp() override { editor = std::make_unique<NimbrelEditor> (processor, clipboard); }
    void TearDown() override { editor.reset(); }

    void page (const char* eventId, const juce::var& payload) { ASSERT_TRUE (editor->getBridge().handleEvent (eventId, payload)); }

    // Log texts without their time stamps.
    juce::StringArray loggedTexts() const
    {
        juce::StringArray texts;
        for (auto& l : processor.diagnostics.recentLines())
            texts.add (l.fromFirstOccurrenceOf ("  ", false, false));
        return texts;
    }

    int countStartingWith (const juce::String& prefix) const
    {
        int n = 0;
        for (auto& t : loggedTexts())
            n += t.startsWith (prefix) ? 1 : 0;
        return n;
    }

    ScopedTempHome home;
    NimbrelProcessor processor;
    FakeClipboard clipboard;
    std::unique_ptr<NimbrelEditor> editor;
};
} // namespace

TEST_F (ReportWiringTest, BugReportPutsSnapshotAndReportOnTheClipboard)
{
    page ("loadPreset", 5);
    processor.monitorMute = uint64_t (1) << (int) juce::AudioChannelSet::left;

    page ("ovBugReport", object ({ { "page", object ({ { "userAgent", "TestAgent/1.0" }, { "dpr", 2 }, { "panel", "advanced" } }) } }));
    nimbrel::test::pumpMessages (250);

    const auto text = clipboard.text;
    ASSERT_TRUE (text.isNotEmpty());

    // The snapshot names the factory preset this editor loaded, then two line breaks, then the report.
    const auto snapshot = editor->buildParameterReport();
    const auto snapshotBody = snapshot.fromFirstOccurrenceOf ("\r\n", true, false);
    const int reportStart = text.indexOf ("\n\nNIMBREL -- PROBLEM REPORT ");
    ASSERT_GT (reportStart, 0) << text.substring (0, 400);
    EXPECT_TRUE (text.startsWith ("// NIMBREL 1.5.0 - parameter snapshot "));
    EXPECT_EQ (text.substring (0, reportStart).fromFirstOccurrenceOf ("\r\n", true, false), snapshotBody);
    EXPECT_TRUE (snapshot.contains ("preset           = " + nimbrel::factoryPresetName (5) + "\r\n"));

    // The plug-in lines come from the editor's sources.
    const auto report = text.substring (reportStart + 2);
    EXPECT_TRUE (report.contains ("\nLast preset loaded: #5 \"" + nimbrel::factoryPresetName (5) + "\"\n"));
    EXPECT_TRUE (report.contains ("\nSurround: viewing group 0, LINK mask 0x"));
    EXPECT_TRUE (report.contains ("mute / solo " + juce::JSON::toString (editor->channelMonitorVar(), true) + "\n"));
    EXPECT_TRUE (report.contains ("\"L\""));
    EXPECT_TRUE (report.contains ("\nLayout as the face sees it: " + processor.getSurroundLayoutJson() + "\n"));
    EXPECT_TRUE (report.contains ("\nWebView: TestAgent/1.0\n"));
    EXPECT_TRUE (report.contains (", window open 00:00:0")) << "the editor's window-open time reaches the report";

    EXPECT_EQ (countStartingWith ("problem report copied (" + juce::String (text.length()) + " characters; read back "
                                  + juce::String (text.length()) + ")"), 1);
    EXPECT_EQ (countStartingWith ("problem report NOT copied"), 0);
    EXPECT_EQ (countStartingWith ("keyboard: "), 0) << "a headless editor has no window peer";
    EXPECT_EQ (clipboard.sets, 1);
}

TEST_F (ReportWiringTest, UserPresetLineChecksTheEditorsPresetList)
{
    page ("saveUserPreset", object ({ { "name", "Warm Room" } }));
    ASSERT_EQ (editor->userPresetsVar()["names"].size(), 1);

    struct Case { const char* loaded; const char* expected; };
    for (auto c : { Case { "warm room", "Last preset loaded: USER \"warm room\"\n" },
                     Case { "Deleted One", "Last preset loaded: USER \"Deleted One\" (file not found)\n" } })
    {
        {
            const juce::SpinLock::ScopedLockType sl (processor.userPresetLock);
            processor.userPreset = c.loaded;
        }
        page ("ovBugReport", juce::var());
        EXPECT_TRUE (clipboard.text.contains (juce::String ("\n") + c.expected)) << c.loaded;
        EXPECT_TRUE (clipboard.text.contains ("(the page sent nothing)"));
        // let the copy's read-back check run, so no timer is left pending at the end
        nimbrel::test::pumpMessages (250);
    }
}

TEST_F (ReportWiringTest, WindowOpenTimeLivesWithTheEditor)
{
    const auto openedAt = processor.diagnostics.windowOpenedAt.load();
    EXPECT_GT (openedAt, 0);
    EXPECT_LE (juce::Time::currentTimeMillis() - openedAt, 60000);

    editor.reset();
    EXPECT_EQ (processor.diagnostics.windowOpenedAt.load(), 0);
    EXPECT_EQ (countStartingWith ("window closed (open 00:00:00)"), 1);

    // The report of a processor without a window says nothing about one.
    ov::Diagnostics::ReportInput input;
    EXPECT_FALSE (processor.diagnostics.buildReport (processor, input).contains (", window open "));
}

TEST_F (ReportWiringTest, PageLogEventWritesExactlyOneEscapedLine)
{
    const auto longTail = juce::String::repeatedString ("x", 500);
    const juce::String text = "first\nsecond\t" + longTail;
    const int before = processor.diagnostics.recentLines().size();

    page ("ovDiagLog", object ({ { "text", text } }));

    const auto lines = processor.diagnostics.recentLines();
    ASSERT_EQ (lines.size(), before + 1) << lines.joinIntoString ("\n");
    const auto written = lines[lines.size() - 1].fromFirstOccurrenceOf ("  ", false, false);
    EXPECT_EQ (written, "page: first\\nsecond\\t" + longTail.substring (0, 300 - 13));
    EXPECT_FALSE (written.containsAnyOf ("\r\n"));
}

TEST_F (ReportWiringTest, DprEventIsAcceptedAndIgnored)
{
    const auto before = processor.diagnostics.recentLines();
    page ("logDpr", 2.0);
    EXPECT_EQ (processor.diagnostics.recentLines(), before);
    EXPECT_EQ (clipboard.sets, 0);
}

TEST_F (ReportWiringTest, ClosingTheEditorBeforeTheCheckLogsNeitherLine)
{
    page ("ovBugReport", juce::var());
    EXPECT_EQ (clipboard.sets, 1);
    editor.reset();
    nimbrel::test::pumpMessages (250);
    EXPECT_EQ (countStartingWith ("problem report copied"), 0);
    EXPECT_EQ (countStartingWith ("problem report NOT copied"), 0);
}

// The page sends a character beyond U+FFFF as itself (UTF-8 in the posted body); another sender
// may write it as an escaped surrogate pair, in a message text or in the batch around it. The
// preset's file name is UTF-8 either way; an unpaired escaped surrogate becomes U+FFFD, as the
// browser's own encoder writes one.
TEST_F (ReportWiringTest, EscapedSurrogatesInAPresetNameAreSavedAsUtf8)
{
    ASSERT_TRUE (editor->getBridge().handleMessage (R"({"eventId":"saveUserPreset","payload":{"name":"\ud83d\ude00 Hall"}})"));
    const auto batch = ov::web::PageServer::messageTexts (R"(["{\"eventId\":\"saveUserPreset\",\"payload\":{\"name\":\"Room \ud83d\ude01 \udc00x\"}}"])");
    ASSERT_EQ (batch.size(), 1);
    ASSERT_TRUE (editor->getBridge().handleMessage (batch[0]));
    // An escaped backslash before "u" is text, not an escape.
    ASSERT_TRUE (editor->getBridge().handleMessage (R"({"eventId":"saveUserPreset","payload":{"name":"Plate \\ud83d"}})"));

    std::vector<std::string> onDisk;
    if (auto* dir = ::opendir (UserPresets::folder().getFullPathName().toRawUTF8()))
    {
        while (auto* e = ::readdir (dir))
            if (e->d_name[0] != '.')
                onDisk.emplace_back (e->d_name);
        ::closedir (dir);
    }
    std::sort (onDisk.begin(), onDisk.end());
    // Plate's backslash is not a legal file-name character and is dropped by the name cleaning.
    EXPECT_EQ (onDisk, (std::vector<std::string> { "Plate ud83d.nbpreset", "Room \xf0\x9f\x98\x81 \xef\xbf\xbdx.nbpreset",
                                                    "\xf0\x9f\x98\x80 Hall.nbpreset" }));
}
