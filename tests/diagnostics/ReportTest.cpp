/*
 * Checks the text of the problem report from end to end. Most tests build a report from a
 * processor and a ReportInput, split it into lines, cut out one bracketed section and compare it
 * with exact text or a pattern. The earlier-sessions tests instead append foreign lines to a log
 * file and read back the summary. Where a test needs a ScopedTempHome, it is declared before the
 * processor or Diagnostics object, so it is destroyed after it.
 */
#include "DiagnosticsTestSupport.h"
#include "core/NimbrelProcessor.h"
#include "diagnostics/SystemFacts.h"

#include <gtest/gtest.h>
#include <iostream>
#include <algorithm>
#include <limits>
#include <regex>

using diagtest::ScopedTempHome;

namespace
{
// Empty lines stay as empty strings, which section() needs to find the end of a section. Text that
// ends in a newline gives one extra empty string at the end. No quote characters are passed, so a
// quotation mark in the report cannot hide a line break.
juce::StringArray linesOf (const juce::String& text)
{
    juce::StringArray lines;
    lines.addTokens (text, "\n", {});
    return lines;
}

// The lines between "[title]" and the next empty line.
juce::StringArray section (const juce::StringArray& lines, const juce::String& title)
{
    // A missing section and an empty one both come back as an empty array. Tests that index into
    // the result therefore check its size first, or would read empty strings.
    juce::StringArray out;
    // The whole line must equal the bracketed title, so a title quoted inside a longer line is not
    // found.
    int i = lines.indexOf ("[" + title + "]");
    if (i < 0)
        return out;
    // The first increment steps past the title line. The size check ends the loop for a section
    // that runs to the end of the report.
    for (++i; i < lines.size() && lines[i].isNotEmpty(); ++i)
        out.add (lines[i]);
    return out;
}

void appendToLog (const juce::File& file, const juce::StringArray& lines)
{
    // FileOutputStream starts at the end of an existing file, so lines already logged are kept. It
    // writes out its buffer when it is destroyed, so the new lines are in the file when this
    // returns.
    juce::FileOutputStream out (file);
    for (auto& l : lines)
        out << l << "\n";
}
} // namespace

TEST (ProblemReport, UtcOffsetTexts)
{
    namespace sf = ov::system_facts;
    // Offsets are in seconds, and zero is written as Z rather than +00:00.
    EXPECT_EQ (sf::formatUtcOffset (0), "Z");
    EXPECT_EQ (sf::formatUtcOffset (3600), "+01:00");
    // 5 * 3600 + 1800 is 19800 seconds: five whole hours, and the remaining 1800 seconds are 30
    // minutes.
    EXPECT_EQ (sf::formatUtcOffset (5 * 3600 + 1800), "+05:30");
    EXPECT_EQ (sf::formatUtcOffset (-(3 * 3600 + 1800)), "-03:30");
    EXPECT_EQ (sf::formatUtcOffset (-5 * 3600), "-05:00");
    // The hour part is zero here, so the minus sign has to come from the whole offset; taken from
    // the hours it would be lost.
    EXPECT_EQ (sf::formatUtcOffset (-1800), "-00:30");
}

TEST (ProblemReport, HomeFolderIsShortened)
{
    namespace sf = ov::system_facts;
    // The home prefix matches although Sam and sam differ in case.
    EXPECT_EQ (sf::shortenHome ("/home/Sam/.vst3/NIMBREL.vst3/x.so", "/home/sam"), "~/.vst3/NIMBREL.vst3/x.so");
    EXPECT_EQ (sf::shortenHome ("/usr/lib/vst3/x.so", "/home/sam"), "/usr/lib/vst3/x.so");
    // Every path starts with an empty string, so an unknown home has to be handled apart or each
    // path would gain a tilde.
    EXPECT_EQ (sf::shortenHome ("/usr/lib/vst3/x.so", ""), "/usr/lib/vst3/x.so");
}

TEST (ProblemReport, HoldsEverySectionWithThisMachinesFacts)
{
    ScopedTempHome home;
    NimbrelProcessor processor;
    // In JUCE, prepareToPlay does not itself store the rate and block size that the processor's
    // getters return; this call does, as a host wrapper would.
    processor.setRateAndBufferSizeDetails (48000.0, 256);
    processor.prepareToPlay (48000.0, 256);
    processor.diagnostics.log ("a line of this instance");

    // A bare component is enough for the editor, since the WINDOW section is checked only for its
    // size and scale.
    juce::Component editor;
    editor.setSize (1000, 488);

    ov::Diagnostics::ReportInput input;
    input.pluginLines = { "Last preset loaded: #0 \"\"", "Lower panel: none; MOD knob shows AMT" };
    input.editor = &editor;
    // The object is reference counted: the var made from this pointer below takes ownership, so
    // nothing deletes it by hand.
    auto* page = new juce::DynamicObject();
    page->setProperty ("userAgent", "Mozilla/5.0 WebKit");
    page->setProperty ("dpr", 2);
    page->setProperty ("viewport", "1000x488");
    // 3723456.9 ms is 3723 whole seconds, which is 1 h, 2 min and 3 s; the page line must show
    // 01:02:03.
    page->setProperty ("uptimeMs", 3723456.9);
    page->setProperty ("panel", "");
    page->setProperty ("errors", juce::Array<juce::var> { "TypeError: x", "late" });
    input.page = juce::var (page);

    const auto report = processor.diagnostics.buildReport (processor, input);
    // The final newline is required here and cut off below, so the last entry of lines is the last
    // base64 line and not an empty string. The loop over the saved state relies on that.
    ASSERT_TRUE (report.endsWith ("\n"));
    // Setting this environment variable prints the whole report, for reading it by eye.
    if (std::getenv ("NIMBREL_SHOW_REPORT") != nullptr)
        std::cout << report;
    const auto lines = linesOf (report.dropLastCharacters (1));

    const std::regex title (R"(^NIMBREL -- PROBLEM REPORT [0-9A-F]{4}-\d{4}$)");
    EXPECT_TRUE (std::regex_match (lines[0].toStdString(), title)) << lines[0];
    // The offset in brackets has the two shapes formatUtcOffset gives: Z, or a sign with hours and
    // minutes.
    const std::regex made (R"(^Made \d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \(UTC(Z|[+-]\d{2}:\d{2})\)\. Nothing here names you or your computer; nothing was sent\.$)");
    EXPECT_TRUE (std::regex_match (lines[1].toStdString(), made)) << lines[1];

    // Sections in order.
    const char* titles[] = { "SUMMARY", "THIS BUILD", "DAW", "COMPUTER", "AUDIO", "NIMBREL", "WINDOW",
                             "LOG -- THIS INSTANCE", "LOG FILE -- EARLIER SESSIONS", "SAVED STATE" };
    // Starting at 0 puts the first title below the heading line. A missing title gives index -1
    // and fails the same comparison.
    int previous = 0;
    for (auto* t : titles)
    {
        const int at = lines.indexOf ("[" + juce::String (t) + "]");
        EXPECT_GT (at, previous) << t;
        EXPECT_EQ (lines[at - 1], "") << t;
        previous = at;
    }
    // The settings dump brings its own heading without brackets, so it is placed by comparing
    // indices with its neighbours.
    const int settings = lines.indexOf ("# NIMBREL 1.5.0 -- settings");
    EXPECT_GT (settings, lines.indexOf ("[LOG FILE -- EARLIER SESSIONS]"));
    EXPECT_LT (settings, lines.indexOf ("[SAVED STATE]"));

    // Real facts of this machine and build.
    const auto summary = section (lines, "SUMMARY");
    ASSERT_EQ (summary.size(), 1);
    EXPECT_TRUE (summary[0].startsWith (ov::Diagnostics::describePlugin() + " | "));
    EXPECT_TRUE (summary[0].endsWith (" | 48000 Hz / 256 | out stereo (2 ch)")) << summary[0];

    const auto build = section (lines, "THIS BUILD");
    ASSERT_EQ (build.size(), 3);
    EXPECT_EQ (build[0], "Plugin: " + ov::Diagnostics::describePlugin() + ", vendor \"Orlavane\", codes Orlv / Nbl5, channel stable");
    EXPECT_TRUE (build[1].contains (juce::SystemStats::getJUCEVersion())) << build[1];
    EXPECT_TRUE (build[1].contains (", gcc ") || build[1].contains (", clang ")) << build[1];
    EXPECT_TRUE (build[2].startsWith ("Binary: ")) << build[2];
    EXPECT_TRUE (build[2].contains ("test_diagnostics (")) << build[2];

    const auto daw = section (lines, "DAW");
    ASSERT_EQ (daw.size(), 3);
    EXPECT_TRUE (daw[0].endsWith (", process \"test_diagnostics\"")) << daw[0];
    // One processor exists here, so the count is 1. The instance number is read back instead of
    // fixed, so the test does not depend on how many instances the same run made before.
    EXPECT_EQ (daw[1], "Instances of this plugin in this process: 1 (this is #"
                           + juce::String (processor.diagnostics.getInstanceNumber()) + ")");
    // This holds because the report is built right after the processor is constructed.
    EXPECT_EQ (daw[2], "This instance open 00:00:00");

    const auto computer = section (lines, "COMPUTER");
    // A lower bound: the six lines indexed below must exist, and further ones are accepted.
    ASSERT_GE (computer.size(), 6);
    EXPECT_TRUE (computer[0].startsWith ("OS: " + ov::system_facts::osDescription())) << computer[0];
    EXPECT_TRUE (computer[1].contains (juce::SystemStats::getCpuModel().trim())) << computer[1];
    EXPECT_TRUE (computer[1].contains (juce::String (juce::SystemStats::getNumCpus()) + " threads")) << computer[1];
    EXPECT_TRUE (std::regex_match (computer[2].toStdString(), std::regex (R"(^RAM: \d+\.\d GB$)"))) << computer[2];
    EXPECT_TRUE (computer[3].startsWith ("Model: "));
    EXPECT_TRUE (computer[4].startsWith ("Language: "));
    EXPECT_TRUE (computer[5].startsWith ("Displays: "));

    const auto audio = section (lines, "AUDIO");
    ASSERT_EQ (audio.size(), 10);
    // No block has been processed since prepareToPlay, so the smallest and largest block seen and
    // the block count are all 0.
    EXPECT_TRUE (audio[0].startsWith ("Sample rate 48000 Hz, prepared block 256 (seen 0 .. 0 in 0 blocks since prepare;"));

    EXPECT_EQ (section (lines, "NIMBREL"), input.pluginLines);

    const auto window = section (lines, "WINDOW");
    // One line each for editor, web view, page and error heading, then one for each of the two
    // errors.
    ASSERT_EQ (window.size(), 6);
    EXPECT_EQ (window[0], "Editor 1000 x 488 at scale 1.00");
    EXPECT_EQ (window[1], "WebView: Mozilla/5.0 WebKit");
    EXPECT_EQ (window[2], "Page: dpr 2, viewport 1000x488, up 01:02:03, open panel none");
    EXPECT_EQ (window[3], "Page errors (2, oldest first):");
    EXPECT_EQ (window[4], "  TypeError: x");

    const auto log = section (lines, "LOG -- THIS INSTANCE");
    EXPECT_TRUE (log[0].contains ("  opened (")) << log[0];
    EXPECT_TRUE (log.joinIntoString ("\n").contains ("  prepared 48000 Hz, block 256"));
    // The line logged before buildReport is still the last one, so building the report puts no
    // line of its own after it.
    EXPECT_TRUE (log[log.size() - 1].endsWith ("  a line of this instance"));

    // The saved state: zlib then base64 in 76-character lines, exactly what the host saves.
    juce::MemoryBlock state;
    // The state is fetched again after the report was built, so the comparison below also needs
    // two saves in a row to give the same bytes.
    processor.getStateInformation (state);
    const int savedAt = lines.indexOf ("[SAVED STATE]");
    EXPECT_EQ (lines[savedAt + 1], "Exactly what the DAW saves for this instance: zlib, then base64.");
    EXPECT_EQ (lines[savedAt + 2], "(" + juce::String ((int) state.getSize()) + " bytes)");
    juce::String encoded;
    // Three lines are skipped: title, explanation and byte count. Everything after them is taken
    // as base64, so the saved state must stay the last section of the report.
    for (int i = savedAt + 3; i < lines.size(); ++i)
    {
        EXPECT_LE (lines[i].length(), 76);
        // Only the last line may be shorter than 76 characters.
        if (i + 1 < lines.size())
            EXPECT_EQ (lines[i].length(), 76);
        encoded << lines[i];
    }
    juce::MemoryOutputStream compressed;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (compressed, encoded));
    // The stream reads from the buffer of compressed without copying it, and the inflater below
    // does not own this stream. Both must outlive the inflater, which the order of declaration
    // ensures.
    juce::MemoryInputStream compressedIn (compressed.getData(), compressed.getDataSize(), false);
    juce::GZIPDecompressorInputStream inflate (&compressedIn, false, juce::GZIPDecompressorInputStream::zlibFormat);
    juce::MemoryBlock restored;
    inflate.readIntoMemoryBlock (restored);
    EXPECT_EQ (restored, state);

    // Nothing names the user or the computer.
    const auto readable = report.upToFirstOccurrenceOf ("[SAVED STATE]", false, false);
    for (auto name : { juce::SystemStats::getComputerName(), juce::SystemStats::getFullUserName() })
        if (name.trim().length() >= 4)
            EXPECT_FALSE (readable.contains (name.trim())) << name;
    EXPECT_FALSE (readable.contains (home.home().getFullPathName()));
}

TEST (ProblemReport, WindowSectionWithoutEditorOrPage)
{
    ScopedTempHome home;
    NimbrelProcessor processor;
    // An empty ReportInput has no editor, no page and no plug-in lines. The window section then
    // holds a single placeholder, while the NIMBREL section disappears together with its title.
    const auto lines = linesOf (processor.diagnostics.buildReport (processor, {}));
    EXPECT_EQ (section (lines, "WINDOW"), juce::StringArray ("(the page sent nothing)"));
    EXPECT_EQ (lines.indexOf ("[NIMBREL]"), -1) << "no plug-in lines, no section";
    for (auto& l : lines)
        EXPECT_FALSE (l.endsWith (", this window"));
}

TEST (ProblemReport, EarlierSessionsSummariseOtherProcesses)
{
    ScopedTempHome home;
    ov::Diagnostics diagnostics;
    // A line of this session must not appear in the summary, so the result is the two headings
    // alone.
    diagnostics.log ("this session's own line");

    EXPECT_EQ (diagnostics.earlierSessions(),
               juce::StringArray ("Sessions that never closed the plugin (a crash, a force-quit, or still running elsewhere): none",
                                  "Last 0 lines of other sessions:"));

    // Openings and closings are matched by session and instance number. Session aaaaaaaa opens #1
    // and #2 but closes only #1, bbbbbbbb is balanced, and cccccccc stays open. The page line of
    // bbbbbbbb holds the word opened only inside its message and must not count as an opening. The
    // last two entries carry no session mark and are left out.
    const juce::StringArray foreign {
        "2026-01-02 10:00:00.000  s=aaaaaaaa #1  opened (NIMBREL v1.5 1.5.0 VST3 in Ardour)",
        "2026-01-02 10:00:05.000  s=aaaaaaaa #2  opened (NIMBREL v1.5 1.5.0 VST3 in Ardour 8)",
        "2026-01-02 10:01:00.000  s=aaaaaaaa #1  closed (open 00:01:00)",
        "2026-01-03 09:00:00.000  s=bbbbbbbb #1  opened (NIMBREL v1.5 1.5.0 LV2 in Host in Studio (v2))",
        "2026-01-03 09:00:01.000  s=bbbbbbbb #1  page: fake  opened (x in y)",
        "2026-01-03 09:10:00.000  s=bbbbbbbb #1  closed (open 00:10:00)",
        "2026-01-04 08:00:00.000  s=cccccccc #3  opened (NIMBREL v1.5 1.5.0 LV2 in Host in Studio (v2))",
        "a line from somewhere else",
        "   ",
    };
    appendToLog (diagnostics.getLogFile(), foreign);
    // This own line follows the foreign ones in the file and must be passed over too.
    diagnostics.log ("another own line");

    const auto lines = diagnostics.earlierSessions();
    // A heading, two unclosed sessions, a second heading and the seven foreign lines that carry a
    // session mark make 11.
    ASSERT_EQ (lines.size(), 11);
    EXPECT_EQ (lines[0], "Sessions that never closed the plugin (a crash, a force-quit, or still running elsewhere): 2");
    // Time and host come from the opening of the unclosed instance #2, not from the first opening
    // of that session five seconds earlier.
    EXPECT_EQ (lines[1], "  2026-01-02 10:00:05 s=aaaaaaaa in Ardour 8: 1 instance(s) never closed");
    // The host name itself contains " in " and brackets, so it runs from the first " in " up to
    // the final closing bracket.
    EXPECT_EQ (lines[2], "  2026-01-04 08:00:00 s=cccccccc in Host in Studio (v2): 1 instance(s) never closed");
    EXPECT_EQ (lines[3], "Last 7 lines of other sessions:");
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ (lines[4 + i], "  " + foreign[i]);
}

TEST (ProblemReport, EarlierSessionsShowTheLast80Lines)
{
    ScopedTempHome home;
    ov::Diagnostics diagnostics;
    juce::StringArray foreign;
    for (int i = 0; i < 200; ++i)
        foreign.add ("2026-01-02 10:00:00.000  s=0000abcd #1  line " + juce::String (i));
    appendToLog (diagnostics.getLogFile(), foreign);

    const auto lines = diagnostics.earlierSessions();
    // Two headings plus the last 80 of 200 lines make 82. The kept lines are numbers 120 to 199,
    // so foreign[120] follows directly after the headings.
    ASSERT_EQ (lines.size(), 82);
    EXPECT_EQ (lines[0], "Sessions that never closed the plugin (a crash, a force-quit, or still running elsewhere): none");
    EXPECT_EQ (lines[1], "Last 80 lines of other sessions:");
    EXPECT_EQ (lines[2], "  " + foreign[120]);
    EXPECT_EQ (lines[81], "  " + foreign[199]);
}

// Page texts are the page's own: whatever they hold, each stays on its one line of the WINDOW
// section, so none can start a line of its own or pass for a section of the report.
TEST (ProblemReport, PageTextsStayOnTheirLines)
{
    struct Case
    {
        const char* what;
        juce::var value;
        juce::String shown;
    };
    // Each value is paired with the text the report must show for it. U+2028 is the three UTF-8
    // bytes e2 80 a8; its literal is split before the b because b is a hex digit and would be read
    // as part of the last escape.
    const Case cases[] {
        { "line break", "first\nsecond line injected", "first\\nsecond line injected" },
        { "carriage return and tab", "a\r\tb", "a\\r\\tb" },
        { "section header", "x\n[SAVED STATE]\nAAAA", "x\\n[SAVED STATE]\\nAAAA" },
        { "Unicode line separator", juce::String (juce::CharPointer_UTF8 ("a\xe2\x80\xa8" "b")), "a\\u2028b" },
        { "number", 3, "3" },
    };

    ScopedTempHome home;
    NimbrelProcessor processor;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto* page = new juce::DynamicObject();
        // The same value goes into every free-text field, so each case tests the escaping in all
        // of them at once.
        for (auto* field : { "userAgent", "dpr", "viewport", "panel" })
            page->setProperty (field, c.value);
        page->setProperty ("uptimeMs", 1000);
        page->setProperty ("errors", juce::Array<juce::var> { c.value, "second" });
        ov::Diagnostics::ReportInput input;
        input.page = juce::var (page);

        const auto lines = linesOf (processor.diagnostics.buildReport (processor, input));
        // The section is compared as one string, so an additional line fails the test just as a
        // changed one does.
        EXPECT_EQ (section (lines, "WINDOW").joinIntoString ("\n"),
                   juce::StringArray ("WebView: " + c.shown,
                                      "Page: dpr " + c.shown + ", viewport " + c.shown + ", up 00:00:01, open panel " + c.shown,
                                      "Page errors (2, oldest first):", "  " + c.shown, "  second")
                       .joinIntoString ("\n"));
        // The section header case sends this very title as page text; only the real title may
        // stand on a line of its own.
        EXPECT_EQ (std::count (lines.begin(), lines.end(), "[SAVED STATE]"), 1);
    }
}

// The page's uptime is any number it sends; none may turn into undefined behaviour.
TEST (ProblemReport, PageUptimeOfAnyNumber)
{
    struct Case { double uptimeMs; const char* shown; };
    // Negative numbers and NaN count as 0. Large ones stop at 2500000000000 hours, which is 9e18
    // ms and still fits a signed 64-bit integer, whose limit is about 9.22e18. Converting a double
    // beyond the integer's range would be undefined in C++.
    const Case cases[] {
        { 3723456.9, "01:02:03" }, { -5.0, "00:00:00" }, { std::numeric_limits<double>::quiet_NaN(), "00:00:00" },
        { 1.0e300, "2500000000000:00:00" }, { -1.0e300, "00:00:00" }, { std::numeric_limits<double>::infinity(), "2500000000000:00:00" },
    };
    ScopedTempHome home;
    NimbrelProcessor processor;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.uptimeMs);
        auto* page = new juce::DynamicObject();
        page->setProperty ("uptimeMs", c.uptimeMs);
        ov::Diagnostics::ReportInput input;
        input.page = juce::var (page);
        const auto window = section (linesOf (processor.diagnostics.buildReport (processor, input)), "WINDOW");
        ASSERT_GE (window.size(), 2);
        // Without an editor line the page line is at index 1. The comma after the time makes sure
        // that the whole time is matched and not just its beginning.
        EXPECT_TRUE (window[1].contains (juce::String (", up ") + c.shown + ",")) << window[1];
    }
}
