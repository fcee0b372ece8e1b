/*
 * Checks who receives a key press, the plugin host or the web page, and which links may leave the
 * plugin. The routing tests record editors and views in the shared table kp::pages, then ask the
 * lookup and decision functions about them. The link test passes candidate addresses through the
 * check and the opener, with a recording function in place of a real launch.
 */
#include "editor/ExternalLinks.h"
#include "editor/KeyRouting.h"
#include "editor/NimbrelEditor.h"
#include "editor/SafeWebBrowser.h"

#include <gtest/gtest.h>

namespace kp = ov::keyPassthrough;

namespace
{
// kp::pages outlives a test, so it is emptied on both sides: a slot left behind would shift the
// first free index the slot test counts on, and would point at components that died with their
// fixture.
class KeyRoutingTest : public ::testing::Test
{
protected:
    void SetUp() override { kp::pages.fill ({}); }
    void TearDown() override { kp::pages.fill ({}); }

    juce::Component editorA, editorB, editorC;
    int viewA = 0, viewB = 0, viewC = 0;
};
} // namespace

TEST_F (KeyRoutingTest, DecisionsFollowThePagesWish)
{
    using D = kp::Destination;
    kp::PageSlot wants { &editorA, &viewA, true }, idle { &editorA, &viewA, false };
    // routeKeyEquivalent is not told about Escape, so rows that differ only in the escape flag
    // expect the same equivalent.
    struct Case { const kp::PageSlot* slot; bool escape; D key; D equivalent; };
    const Case cases[] {
        { nullptr, false, D::host, D::host },
        { nullptr, true, D::page, D::host },    // Escape always reaches the page
        { &idle, false, D::host, D::host },
        { &idle, true, D::page, D::host },
        { &wants, false, D::page, D::page },
        { &wants, true, D::page, D::page },
    };
    for (auto& c : cases)
    {
        EXPECT_EQ (kp::routeKeyEvent (c.slot, c.escape), c.key);
        EXPECT_EQ (kp::routeKeyEquivalent (c.slot), c.equivalent);
    }

}

TEST_F (KeyRoutingTest, SlotsBelongToEditorsAndAreReused)
{
    ov::setPageWantsKeys (&editorA, &viewA, false);
    ov::setPageWantsKeys (&editorB, &viewB, true);
    // A is found in slot 0 and only its wish flips from false to true. Were it given a new slot,
    // two entries would claim one view.
    ov::setPageWantsKeys (&editorA, &viewA, true);    // same editor keeps its slot
    EXPECT_EQ (kp::pages[0].owner, &editorA);
    EXPECT_TRUE (kp::pages[0].wantsKeys);
    EXPECT_EQ (kp::pages[1].owner, &editorB);
    EXPECT_EQ (kp::findSlotForWebView (&viewB), &kp::pages[1]);

    // Frees index 0 while B stays at 1, so the newcomer C must land at 0, not at 2.
    kp::releaseSlotsOf (&editorA);
    EXPECT_EQ (kp::findSlotForWebView (&viewA), nullptr);
    ov::setPageWantsKeys (&editorC, &viewC, true);
    EXPECT_EQ (kp::pages[0].owner, &editorC) << "the first free slot is reused";

    // A full table records nothing more.
    std::vector<juce::Component> many (kp::numSlots);
    // B and C still hold two slots, so numSlots further editors are more than the table has room
    // for.
    for (auto& c : many)
        ov::setPageWantsKeys (&c, &c, true);
    juce::Component late;
    ov::setPageWantsKeys (&late, &late, true);
    EXPECT_EQ (kp::findSlotForWebView (&late), nullptr);
}

TEST (KeyRouting, ListedHosts)
{
    using H = juce::PluginHostType;
    for (auto h : { H::AppleLogic, H::AppleGarageBand, H::AppleMainStage, H::SteinbergCubase10_5, H::SteinbergCubaseGeneric, H::SteinbergNuendo4 })
        EXPECT_TRUE (kp::isListedHost (h)) << (int) h;
    // WaveLab shows that the list goes by host, not by maker.
    for (auto h : { H::AbletonLive10, H::Reaper, H::UnknownHost, H::SteinbergWavelab7 })
        EXPECT_FALSE (kp::isListedHost (h)) << (int) h;
}

TEST (KeyRouting, OnlyPlainEscapeStaysWithTheWebView)
{
    using K = juce::KeyPress;
    using M = juce::ModifierKeys;
    EXPECT_TRUE (ov::SafeWebBrowser::isPlainEscape (K (K::escapeKey)));
    for (auto mod : { M::shiftModifier, M::ctrlModifier, M::altModifier, M::commandModifier })
        EXPECT_FALSE (ov::SafeWebBrowser::isPlainEscape (K (K::escapeKey, M (mod), 0)));
    EXPECT_FALSE (ov::SafeWebBrowser::isPlainEscape (K (K::spaceKey)));
    EXPECT_FALSE (ov::SafeWebBrowser::isPlainEscape (K ('a')));
}

TEST (ExternalLinks, OnlyAllowedPrefixesWithoutControlCharacters)
{
    // The closing slash ends the host name. Without it, a longer host name starting with the same
    // text would match too, as the dropLastCharacters rows try.
    const auto& prefixes = NimbrelEditor::allowedLinkPrefixes();
    ASSERT_EQ (prefixes.size(), 2);
    for (auto& p : prefixes)
        EXPECT_TRUE (p.startsWith ("https://") && p.endsWithChar ('/'));

    const auto site = prefixes[1];
    struct Case { juce::String url; bool allowed; };
    const std::vector<Case> cases {
        { prefixes[0] + "manual", true },
        { site + "support?x=1", true },
        { site, true },
        { site + "$(touch /tmp/pwned)", true },    // harmless: passed as one argument, no shell
        { "", false },
        { site.dropLastCharacters (1), false },
        { site.dropLastCharacters (1) + ".evil.example/", false },
        { site.toUpperCase(), false },
        { "http://" + site.fromFirstOccurrenceOf ("https://", false, false), false },
        { "javascript:alert(1)", false },
        { "file:///etc/passwd", false },
        { site + "a\nb", false },
        { site + "a\rb", false },
        { site + juce::String::charToString (0x7f), false },
        { site + juce::String::charToString (0x85), false },
        { " " + site, false },
    };
    for (auto& c : cases)
    {
        std::vector<juce::StringArray> launched;
        // The launcher reports success each time, so a false result comes from the check itself.
        const bool opened = ov::openExternalUrl (c.url, prefixes, [&] (const juce::StringArray& args)
                                                 {
                                                     launched.push_back (args);
                                                     return true;
                                                 });
        EXPECT_EQ (opened, c.allowed) << c.url;
        EXPECT_EQ (ov::isAllowedExternalUrl (c.url, prefixes), c.allowed) << c.url;
        if (c.allowed)
        {
            ASSERT_EQ (launched.size(), 1u);
            // The address stays one whole argument after the command, whatever shell characters it
            // holds.
            EXPECT_EQ (launched[0], (juce::StringArray { juce::String ("xdg-open"), c.url }));
        }
        else
            EXPECT_TRUE (launched.empty()) << c.url;
    }
}
