// The Linux web view's process handling, with small shell scripts standing in for the helper
// program (the real helper needs an X display: tests/scripts/editor_in_hosts.sh runs it).
#include "editor/KeyRouting.h"
#include "editor/MessagePump.h"
#include "editor/SafeWebBrowser.h"
#include "editor/WebHelperProcess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
bool processExists (pid_t pid)
{
    // Signal 0 delivers nothing and only tests whether the process is there; an error other than
    // ESRCH, such as EPERM, still means it exists. A zombie counts as existing too, so a false
    // result for a child also shows that it was reaped.
    return kill (pid, 0) == 0 || errno != ESRCH;
}

// A fake helper: a script that gets the helper's arguments ("--parent <pid>" first), with a
// folder for its reports as the last one.
class FakeHelper : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // createTempFile only picks an unused name, so the folder has to be created separately.
        folder = juce::File::createTempFile ("webhelper");
        ASSERT_TRUE (folder.createDirectory());
    }

    void TearDown() override { folder.deleteRecursively(); }

    juce::File writeScript (const juce::String& body)
    {
        auto script = folder.getChildFile ("helper.sh");
        // The prologue puts the folder's path in $out, so a script body can write reports without
        // parsing its arguments. The explicit "\n" matters: JUCE writes "\r\n" by default, and the
        // kernel would then look for an interpreter whose name ends in a carriage return.
        script.replaceWithText ("#!/bin/sh\nout=\"" + folder.getFullPathName() + "\"\n" + body, false, false, "\n");
        script.setExecutePermission (true);
        return script;
    }

    // A file that does not exist yet reads as an empty string, so this can be polled before the
    // script has written anything.
    juce::String report (const char* name) const { return folder.getChildFile (name).loadFileAsString(); }

    bool waitForFile (const char* name, int ms = 5000) const
    {
        // Only the sleeps are counted, so 5000 means 500 tries and the real wait can be somewhat
        // longer.
        for (int waited = 0; waited < ms; waited += 10)
        {
            if (folder.getChildFile (name).existsAsFile())
                return true;
            juce::Thread::sleep (10);
        }
        return false;
    }

    bool waitForText (const char* name, const juce::String& text, int ms = 5000) const
    {
        for (int waited = 0; waited < ms; waited += 10)
        {
            // The whole content must match. A file the shell has created but not finished writing
            // just costs another round.
            if (report (name) == text)
                return true;
            juce::Thread::sleep (10);
        }
        return false;
    }

    juce::File folder;
};

// Reports its descriptors and arguments, announces a plug and records every line it receives.
constexpr const char* talkativeHelper =
    "ls /proc/$$/fd > \"$out/fds.tmp\" && mv \"$out/fds.tmp\" \"$out/fds\"\n"
    "echo \"plug 4242\" >&3\n"
    "tr '\\0' ' ' < /proc/$$/cmdline > \"$out/cmdline.tmp\" && mv \"$out/cmdline.tmp\" \"$out/cmdline\"\n"
    "cat <&3 > \"$out/received\"\n";
} // namespace

TEST_F (FakeHelper, TalksOverItsSocketAndIsEndedAndReaped)
{
    ov::WebHelperProcess helper;
    ASSERT_TRUE (helper.start (writeScript (talkativeHelper)));
    const auto pid = helper.getPid();
    // The script may not have reached its cat yet; the line waits in the socket until it does.
    EXPECT_TRUE (helper.sendLine ("page http://127.0.0.1:1/abc/"));
    EXPECT_FALSE (helper.sendLine ("two\nlines")) << "a line break would split one command into two";

    juce::StringArray lines;
    // The loop's step does the sleeping, giving the helper up to 500 polls of 10 ms to announce
    // its plug.
    for (int i = 0; i < 500 && lines.isEmpty(); ++i, juce::Thread::sleep (10))
        lines.addArray (helper.readLines());
    EXPECT_EQ (lines, juce::StringArray { "plug 4242" });
    // The script writes this report under a temporary name and renames it, so once the file exists
    // it is complete. "received" is written in place and needs waitForText instead.
    ASSERT_TRUE (waitForFile ("cmdline"));
    EXPECT_TRUE (report ("cmdline").contains ("--parent " + juce::String ((int) getpid())));

    EXPECT_TRUE (waitForText ("received", "page http://127.0.0.1:1/abc/\n"));

    const auto status = helper.stop();
    // stop returns the raw wait status. This script does not handle SIGTERM, so it must show a
    // death by that signal and not an exit code.
    EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGTERM) << "status " << status;
    EXPECT_FALSE (processExists (pid));
    EXPECT_FALSE (helper.isRunning());
}

TEST_F (FakeHelper, InheritsOnlyItsSocketOfTheHostsDescriptors)
{
    // A descriptor a host opened without close-on-exec, as many do.
    const int leaked = open ("/dev/null", O_RDONLY);
    // The helper's socket is expected at descriptor 3. If the leaked one had that number, the two
    // checks below would contradict each other.
    ASSERT_GE (leaked, 4);

    ov::WebHelperProcess helper;
    ASSERT_TRUE (helper.start (writeScript (talkativeHelper)));
    ASSERT_TRUE (waitForFile ("fds"));
    helper.stop();
    close (leaked);

    const auto fds = juce::StringArray::fromLines (report ("fds").trim());
    // Entries are compared as whole strings, so "3" is not satisfied by a descriptor such as 13.
    EXPECT_TRUE (fds.contains ("3"));
    EXPECT_FALSE (fds.contains (juce::String (leaked))) << fds.joinIntoString (" ");
}

TEST_F (FakeHelper, AHelperThatIgnoresTheEndIsTerminated)
{
    ov::WebHelperProcess helper;
    // The script ignores SIGTERM and closes its end of the socket, so neither a polite signal nor
    // a closed connection ends it. It creates "ready" last, which means stop cannot run before the
    // trap is in place.
    ASSERT_TRUE (helper.start (writeScript ("trap '' TERM\nexec 3<&-\ntouch \"$out/ready\"\nwhile :; do sleep 1; done\n")));
    const auto pid = helper.getPid();
    ASSERT_TRUE (waitForFile ("ready"));

    const auto t0 = juce::Time::getMillisecondCounter();
    const auto status = helper.stop (100);
    const auto took = juce::Time::getMillisecondCounter() - t0;
    // Only SIGKILL can end this script, so the status shows that stop went on to force it. The
    // time limit shows that it did not wait for the script to give in.
    EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGKILL) << "status " << status;
    EXPECT_LT (took, 2500u);
    EXPECT_FALSE (processExists (pid));
}

TEST_F (FakeHelper, OnlyARegularExecutableFileIsStarted)
{
    auto plain = folder.getChildFile ("not-executable");
    plain.replaceWithText ("#!/bin/sh\n");
    // A path that does not exist, a directory, and a regular file without execute permission. The
    // directory matters because its own execute bit only means it can be searched.
    const juce::File candidates[] = { folder.getChildFile ("missing"), folder, plain };
    for (auto& candidate : candidates)
    {
        ov::WebHelperProcess helper;
        EXPECT_FALSE (helper.start (candidate)) << candidate.getFullPathName();
        EXPECT_FALSE (helper.isRunning());
        EXPECT_FALSE (helper.sendLine ("page x"));
        // Stopping a helper that never started is allowed and returns -1, since there is no wait
        // status to report.
        EXPECT_EQ (helper.stop(), -1);
    }
}

TEST (WebHelperLocation, SitsBesideTheBinaryThatHoldsTheCode)
{
    // In a plug-in, currentExecutableFile is the shared library holding this code and not the host
    // program, so the helper is looked for next to the plug-in.
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    EXPECT_EQ (ov::WebHelperProcess::defaultLocation(), self.getSiblingFile ("nimbrel-webhelper"));
}

//==============================================================================
TEST (SafeWebBrowserPolicy, StaysOnThePagesOwnAddress)
{
    const juce::String page = "http://127.0.0.1:41234/0123456789abcdef0123456789abcdef/";
    // The policy is asked directly and nothing navigates, so the helper path does not need to
    // exist.
    ov::SafeWebBrowser browser (page, juce::File ("/nonexistent/helper"));
    struct Case { juce::String url; bool allowed; };
    const Case cases[] = {
        { page, true },
        { page + "assets/index.js", true },
        { page + "presets?x=1", true },
        { "about:blank", true },
        { "http://127.0.0.1:41234/0123456789abcdef0123456789abcdef", false }, // not under the token path
        { "http://127.0.0.1:41234/ffffffffffffffffffffffffffffffff/", false }, // another token
        { "http://127.0.0.1:41235/0123456789abcdef0123456789abcdef/", false },
        { "http://localhost:41234/0123456789abcdef0123456789abcdef/", false },
        { "https://orlavane.example/", false },
        { "file:///etc/passwd", false },
        { "javascript:alert(1)", false },
        { "", false },
    };
    for (auto& c : cases)
        EXPECT_EQ (browser.pageAboutToLoad (c.url), c.allowed) << c.url;

    // Without a page address there is nothing to compare with, and even a loopback address must be
    // refused.
    ov::SafeWebBrowser withoutAddress ({}, juce::File ("/nonexistent/helper"));
    EXPECT_FALSE (withoutAddress.pageAboutToLoad ("http://127.0.0.1:1/"));
}

TEST_F (FakeHelper, BrowserSendsTheAddressOverTheSocketNeverOnItsArguments)
{
    const juce::String page = "http://127.0.0.1:41234/secret0123456789/";
    auto browser = std::make_unique<ov::SafeWebBrowser> (page, writeScript (talkativeHelper));
    browser->goToURL ("https://elsewhere.example/");
    EXPECT_FALSE (browser->getHelper().isRunning()) << "a refused address starts nothing";

    // The first accepted address starts the helper and sends it the page and the key routing. The
    // next one goes to the same process as a load line.
    browser->goToURL (page);
    ASSERT_TRUE (browser->getHelper().isRunning());
    const auto pid = browser->getHelper().getPid();
    browser->goToURL (page + "presets");
    browser->goToURL ("https://elsewhere.example/");
    ASSERT_TRUE (waitForFile ("cmdline"));
    EXPECT_FALSE (report ("cmdline").contains ("secret")) << "every local user can read a process's arguments";

    // The match is exact, so it also proves that the refused address in between sent nothing to
    // the helper.
    EXPECT_TRUE (waitForText ("received", "page " + page + "\nkeys host page\nload " + page + "presets\n")) << report ("received");

    browser.reset();
    EXPECT_FALSE (processExists (pid)) << "closing the editor ends the helper";
}

TEST (SafeWebBrowserStatus, AMissingHelperShowsAMessageInstead)
{
    ov::SafeWebBrowser browser ("http://127.0.0.1:1/t/", juce::File ("/nonexistent/nimbrel-webhelper"));
    // Creating the browser does not report a missing helper; the message appears once a navigation
    // tries to start it.
    EXPECT_TRUE (browser.getStatusText().isEmpty());
    browser.goToURL ("http://127.0.0.1:1/t/");
    EXPECT_EQ (browser.getStatusText(), ov::SafeWebBrowser::helperMissingText);
    EXPECT_FALSE (browser.getHelper().isRunning());
    EXPECT_FALSE (browser.isPageEmbedded());
}

TEST_F (FakeHelper, AHelperThatDiesIsReapedAndTheWindowSaysSo)
{
    ov::SafeWebBrowser browser ("http://127.0.0.1:1/t/", writeScript ("exit 3\n"));
    browser.goToURL ("http://127.0.0.1:1/t/");
    // The pid is taken before any messages are pumped, because the browser notices the helper's
    // exit while they run and then no longer has a running process.
    const auto pid = browser.getHelper().getPid();
    ASSERT_GT (pid, 0);
    for (int i = 0; i < 100 && browser.getStatusText().isEmpty(); ++i)
        nimbrel::test::pumpMessages (20);
    EXPECT_EQ (browser.getStatusText(), ov::SafeWebBrowser::helperEndedText);
    EXPECT_FALSE (browser.getHelper().isRunning());
    // waitpid returns -1 when no such child is left. It would return the pid for a zombie and 0
    // for a child still running.
    EXPECT_EQ (waitpid (pid, nullptr, WNOHANG), -1) << "already reaped, no zombie left";

    // Later navigation does not start a second helper behind the message.
    browser.goToURL ("http://127.0.0.1:1/t/");
    EXPECT_FALSE (browser.getHelper().isRunning());
}

namespace
{
// The editor as the browser's parent: records the keys offered to it and takes none.
struct KeyRecorder : juce::Component
{
    bool keyPressed (const juce::KeyPress& key) override
    {
        presses.add (key);
        // Returning false leaves the key unconsumed, as an editor does with a key it has no use
        // for.
        return false;
    }
    bool keyStateChanged (bool isDown) override
    {
        // This is called for presses as well as releases, so only calls with isDown false are
        // counted.
        releases += isDown ? 0 : 1;
        return false;
    }
    juce::Array<juce::KeyPress> presses;
    int releases = 0;
};
} // namespace

// The helper tells where each key went; keys the page did not get reach the editor, and both
// kinds are counted for the problem report. The helper learns the page's wish for keys.
TEST_F (FakeHelper, KeysThePageDoesNotGetReachTheEditorAndAreCounted)
{
    namespace kp = ov::keyPassthrough;
    // The script takes the first two lines with read, saves the second, and then reports five
    // keys: a space pressed and released, one kept by the page, then Ctrl+Q and Shift+F1. What
    // arrives afterwards goes to "received", which therefore lacks the opening page and keys
    // lines.
    const auto script = writeScript ("read page <&3\n"
                                     "read keys <&3\n"
                                     "echo \"$keys\" > \"$out/first\"\n"
                                     "printf 'key host down 32 32 0\\nkey host up 32 32 0\\nkey page\\nkey host down 113 113 4\\nkey host down 65470 0 1\\n' >&3\n"
                                     "cat <&3 > \"$out/received\"\n");
    KeyRecorder editor;
    auto browser = std::make_unique<ov::SafeWebBrowser> ("http://127.0.0.1:1/t/", script);
    editor.addAndMakeVisible (*browser);
    // The counters are shared by the whole process and other tests may have raised them, so only
    // the differences from here are compared.
    const int toHost = kp::keysToHost, toPage = kp::keysToPage;
    browser->goToURL ("http://127.0.0.1:1/t/");
    // The helper's shell creates the file before it writes the line: wait for the line.
    EXPECT_TRUE (waitForText ("first", "keys host page\n")) << "until the page asks, only Escape stays with it: " << report ("first");

    // Shift+F1 is the last line the script sends. Once the third press has arrived, the release
    // and the page's key have been handled as well and need no wait of their own.
    for (int i = 0; i < 250 && editor.presses.size() < 3; ++i)
        nimbrel::test::pumpMessages (20);
    ASSERT_EQ (editor.presses.size(), 3);
    EXPECT_EQ (editor.presses[0], juce::KeyPress (juce::KeyPress::spaceKey));
    // KeyPress equality accepts any text character when one side has none, so the space's
    // character is checked separately.
    EXPECT_EQ (editor.presses[0].getTextCharacter(), (juce::juce_wchar) ' ');
    EXPECT_EQ (editor.presses[1], juce::KeyPress ('q', juce::ModifierKeys::ctrlModifier, 0));
    EXPECT_EQ (editor.presses[2], juce::KeyPress (juce::KeyPress::F1Key, juce::ModifierKeys::shiftModifier, 0));
    EXPECT_EQ (editor.releases, 1);
    // Three presses and one release went to the host, so releases count as well; the page got the
    // remaining key.
    EXPECT_EQ (kp::keysToHost - toHost, 4);
    EXPECT_EQ (kp::keysToPage - toPage, 1);

    // A text field takes focus: the page wants every key.
    ov::setPageWantsKeys (&editor, browser.get(), true);
    // setPageWantsKeys only records the wish, and keyRoutingChanged passes it to the helper. Each
    // change therefore gives one line: "keys page page" for true, then "keys host page" for false.
    browser->keyRoutingChanged();
    ov::setPageWantsKeys (&editor, browser.get(), false);
    browser->keyRoutingChanged();
    // The wish is recorded under the editor's pointer, so it is released while that local object
    // still exists.
    kp::releaseSlotsOf (&editor);
    browser.reset();
    // The helper has ended by now, but its report stays in the folder until TearDown.
    EXPECT_TRUE (waitForText ("received", "keys page page\nkeys host page\n")) << report ("received");
}
