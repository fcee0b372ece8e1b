/*
 * Checks the log that ov::Diagnostics keeps in a file and in memory: line format, instance
 * numbers, escaping, trimming and two processes writing at once. Tests that need a fresh process
 * start this binary again through startChild, which passes a role in the environment for the
 * DiagnosticsChild test to act out. HOME decides where the log goes, so a ScopedTempHome must
 * exist before the first Diagnostics or child.
 */
#include "DiagnosticsTestSupport.h"
#include "diagnostics/Diagnostics.h"

#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>
#include <thread>

using diagtest::ScopedTempHome;

namespace
{
// Groups 1 to 7 hold date and time, 8 the session, 9 the instance and 10 the text; parse relies on
// these numbers.
const std::regex kFileLine (R"(^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})\.(\d{3})  s=([0-9a-f]{8}) #([1-9]\d*)  (.*)$)");
const std::regex kMemoryLine (R"(^\d{2}:\d{2}:\d{2}\.\d{3}  (.*)$)");

struct ParsedLine
{
    std::string session;
    int instance = 0;
    std::string text;
};

ParsedLine parse (const juce::String& line)
{
    std::smatch m;
    const auto s = line.toStdString();
    EXPECT_TRUE (std::regex_match (s, m, kFileLine)) << s;
    // A line that does not match leaves m empty; returning here keeps std::stoi from throwing on
    // an empty string.
    if (m.empty())
        return {};
    return { m[8].str(), std::stoi (m[9].str()), m[10].str() };
}

// Roles for this binary started again as a child process (see startChild).
const char* childRole() { return std::getenv ("NIMBREL_DIAG_CHILD"); }

// The role stays in this process's environment just long enough for the child to inherit it, along
// with the temporary HOME that makes both use one log file. `children` owns the process object, so
// the returned pointer is good only while that array lives.
juce::ChildProcess* startChild (const juce::String& role, juce::OwnedArray<juce::ChildProcess>& children)
{
    ::setenv ("NIMBREL_DIAG_CHILD", role.toRawUTF8(), 1);
    auto* child = children.add (new juce::ChildProcess());
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    // Stream flags of 0 leave the child's output uncaptured, so it cannot stall on a pipe that
    // nobody reads.
    EXPECT_TRUE (child->start (juce::StringArray { self, "--gtest_filter=DiagnosticsChild.Run" }, 0));
    ::unsetenv ("NIMBREL_DIAG_CHILD");
    return child;
}

juce::String fileOfSize (int lines, int lineLength)
{
    std::string text;
    text.reserve ((size_t) (lines * lineLength));
    for (int i = 0; i < lines; ++i)
    {
        auto number = std::to_string (i);
        text.append ((size_t) (lineLength - 1) - number.size(), '0').append (number).append ("\n");
    }
    return juce::String (text);
}
} // namespace

// The body of a child process; skipped in a normal run.
TEST (DiagnosticsChild, Run)
{
    const char* role = childRole();
    if (role == nullptr)
        GTEST_SKIP() << "runs only as a child process";

    const juce::String r (role);
    if (r.startsWith ("writer:"))
    {
        const int count = r.fromFirstOccurrenceOf (":", false, false).getIntValue();
        ov::Diagnostics d;
        for (int i = 0; i < count; ++i)
            d.log ("writer line " + juce::String (i));
    }
    else if (r == "trim-twice")
    {
        ov::Diagnostics first;
        // Grow the file past the threshold again: a second instance must not trim it.
        juce::FileOutputStream out (first.getLogFile());
        // JUCE opens an existing file for appending, so these 70,000 * 16 = 1,120,000 bytes follow
        // what is there and pass the 1,048,576 byte threshold by themselves.
        out.writeText (fileOfSize (70000, 16), false, false, "\n");
        // The padding must be in the file before `second` opens, or there would be nothing for it
        // to trim.
        out.flush();
        ov::Diagnostics second;
    }
}

TEST (DiagnosticsLog, FileLinesMatchThePatternAcrossInstances)
{
    ScopedTempHome home;
    int firstNumber = 0, secondNumber = 0, thirdNumber = 0;
    {
        auto a = std::make_unique<ov::Diagnostics>();
        auto b = std::make_unique<ov::Diagnostics>();
        firstNumber = a->getInstanceNumber();
        secondNumber = b->getInstanceNumber();
        a->log ("from A");
        b->log ("from B");
        // Closed before c opens, so reusing freed numbers would give c the number of b.
        b.reset();
        ov::Diagnostics c;
        thirdNumber = c.getInstanceNumber();
        EXPECT_EQ (c.getLogFile(), home.logFile());
    }
    EXPECT_EQ (secondNumber, firstNumber + 1);
    EXPECT_EQ (thirdNumber, secondNumber + 1) << "numbers are never reused";

    const auto lines = diagtest::fileLines (home.logFile());
    // Opened and closed for each of three instances, plus the two logged texts.
    ASSERT_EQ (lines.size(), 8);
    std::set<std::string> sessions;
    std::map<int, std::vector<std::string>> byInstance;
    for (auto& line : lines)
    {
        const auto p = parse (line);
        sessions.insert (p.session);
        byInstance[p.instance].push_back (p.text);
    }
    ASSERT_EQ (sessions.size(), 1u);
    EXPECT_EQ (*sessions.begin(), ov::Diagnostics::sessionId().toStdString());

    const std::regex opened (R"(^opened \(NIMBREL v1\.5 1\.5\.0 \S+ in .+\)$)");
    for (int n : { firstNumber, secondNumber, thirdNumber })
    {
        auto& texts = byInstance[n];
        ASSERT_EQ (texts.size(), n == thirdNumber ? 2u : 3u);
        EXPECT_TRUE (std::regex_match (texts.front(), opened)) << texts.front();
        EXPECT_EQ (texts.back(), "closed (open 00:00:00)");
    }
    EXPECT_EQ (byInstance[firstNumber][1], "from A");
    EXPECT_EQ (byInstance[secondNumber][1], "from B");
}

TEST (DiagnosticsLog, MemoryRingKeepsTheLast400StampedLines)
{
    ScopedTempHome home;
    ov::Diagnostics d;
    // With the opened line this makes 402 entries, two more than the ring is expected to hold.
    for (int i = 0; i < 401; ++i)
        d.log ("line " + juce::String (i));

    const auto lines = d.recentLines();
    ASSERT_EQ (lines.size(), 400);
    std::smatch m;
    const auto first = lines[0].toStdString();
    ASSERT_TRUE (std::regex_match (first, m, kMemoryLine)) << first;
    EXPECT_EQ (m[1].str(), "line 1") << "the opened line and line 0 have gone";
    EXPECT_TRUE (lines[399].endsWith ("  line 400"));
}

TEST (DiagnosticsLog, TextFromOutsideStaysOnOneLine)
{
    ScopedTempHome home;
    {
        ov::Diagnostics d;
        // Written raw, the part after the newline would be a line of its own that matches
        // kFileLine. The file must hold just three lines: opened, this one and closed.
        d.log (juce::String::fromUTF8 ("page: evil\n2026-01-01 00:00:00.000  s=deadbeef #1  opened (x in y)\r\tz\x01 \xe2\x80\xa8"));
    }
    const auto lines = diagtest::fileLines (home.logFile());
    ASSERT_EQ (lines.size(), 3);
    EXPECT_EQ (parse (lines[1]).text,
               "page: evil\\n2026-01-01 00:00:00.000  s=deadbeef #1  opened (x in y)\\r\\tz\\x01 \\u2028");
    EXPECT_EQ (ov::Diagnostics::singleLine ("plain text, no change"), "plain text, no change");
}

TEST (DiagnosticsLog, InstanceNumbersAreUniqueAcrossThreads)
{
    ScopedTempHome home;
    std::vector<std::thread> threads;
    std::mutex m;
    std::set<int> numbers;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([&]
        {
            for (int i = 0; i < 8; ++i)
            {
                ov::Diagnostics d;
                // Taken after the constructor, so the threads can still open instances at the same
                // time; the lock guards only the set.
                const std::lock_guard<std::mutex> g (m);
                numbers.insert (d.getInstanceNumber());
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ (numbers.size(), 32u);
}

TEST (DiagnosticsLog, TrimKeepsTheLastCharactersFromALineBoundary)
{
    ScopedTempHome home;
    const auto file = home.home().getChildFile ("trim.log");

    struct Case { int lines; int lineLength; int extra; bool trims; };
    const Case cases[] = {
        { 65536, 16, 0, true },        // exactly 1,048,576 bytes
        { 65536, 16, -1, false },      // one byte short
        { 50000, 23, 0, true },        // lines that straddle the kept part's start
    };
    for (auto& c : cases)
    {
        auto text = fileOfSize (c.lines, c.lineLength);
        if (c.extra < 0)
            text = text.dropLastCharacters (-c.extra);
        ASSERT_TRUE (file.replaceWithText (text, false, false, "\n"));
        ov::Diagnostics::trimLogFile (file);

        const auto after = file.loadFileAsString();
        if (! c.trims)
        {
            EXPECT_EQ (after, text);
            continue;
        }
        auto expected = text.getLastCharacters (262144);
        expected = expected.fromFirstOccurrenceOf ("\n", false, false);
        EXPECT_EQ (after, expected);
        EXPECT_LE (after.length(), 262144);
        EXPECT_EQ (after.upToFirstOccurrenceOf ("\n", false, false).length(), c.lineLength - 1) << "starts with a whole line";
    }
}

TEST (DiagnosticsLog, TwoProcessesWritingAtOnceLoseNoLine)
{
    ScopedTempHome home;
    constexpr int kLines = 3000;
    juce::OwnedArray<juce::ChildProcess> children;
    startChild ("writer:" + juce::String (kLines), children);
    startChild ("writer:" + juce::String (kLines), children);
    for (auto* c : children)
    {
        ASSERT_TRUE (c->waitForProcessToFinish (60000));
        EXPECT_EQ (c->getExitCode(), 0u);
    }

    // The count reveals duplicates and the set reveals gaps: 3000 lines with 3000 different
    // numbers mean that no number is missing or repeated.
    std::map<std::string, int> writerLines;
    std::map<std::string, std::set<int>> seen;
    for (auto& line : diagtest::fileLines (home.logFile()))
    {
        const auto p = parse (line);
        if (p.text.rfind ("writer line ", 0) == 0)
        {
            ++writerLines[p.session];
            seen[p.session].insert (std::stoi (p.text.substr (12)));
        }
    }
    ASSERT_EQ (writerLines.size(), 2u) << "each process has its own session id";
    for (auto& [session, count] : writerLines)
    {
        EXPECT_EQ (count, kLines) << session;
        EXPECT_EQ (seen[session].size(), (size_t) kLines) << session;
    }
}

TEST (DiagnosticsLog, TheFirstInstanceOfAProcessTrimsOnce)
{
    ScopedTempHome home;
    home.logFile().getParentDirectory().createDirectory();
    // The trimming is left to a child because earlier tests in this process may already have
    // opened its first instance.
    ASSERT_TRUE (home.logFile().replaceWithText (fileOfSize (65536, 16), false, false, "\n"));

    juce::OwnedArray<juce::ChildProcess> children;
    auto* child = startChild ("trim-twice", children);
    ASSERT_TRUE (child->waitForProcessToFinish (60000));
    EXPECT_EQ (child->getExitCode(), 0u);

    const auto text = home.logFile().loadFileAsString();
    // The first instance cut the file to 262,128 characters; the padding written after it and
    // the second instance's lines stay, because the second instance does not trim again.
    EXPECT_TRUE (text.startsWith (juce::String (49153).paddedLeft ('0', 15) + "\n"));
    EXPECT_GT (home.logFile().getSize(), 262128 + 70000 * 16);
    int opened = 0;
    for (auto& line : diagtest::fileLines (home.logFile()))
        if (line.contains ("  opened ("))
            ++opened;
    EXPECT_EQ (opened, 2);
}
