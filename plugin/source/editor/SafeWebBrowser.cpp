#include "editor/SafeWebBrowser.h"

#include "editor/KeyRouting.h"
#include "editor/PageNavigationPolicy.h"

namespace ov
{
bool SafeWebBrowser::isPlainEscape (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    return key.getKeyCode() == juce::KeyPress::escapeKey
           && ! (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown());
}

bool SafeWebBrowser::keyPressed (const juce::KeyPress& key)
{
    return isPlainEscape (key);
}

bool SafeWebBrowser::pageAboutToLoad (const juce::String& newURL)
{
    return isAllowedPageNavigation (pageAddress.toStdString(), newURL.toStdString());
}

#if JUCE_LINUX
namespace
{
constexpr int pollWhileStartingMs = 20;
// Keys the page does not want arrive on the socket; a key held back longer would be noticed.
constexpr int pollWhileShowingMs = 20;

// JUCE's XEmbedComponent answers each resize of the embedded window with a callAsync that holds
// a raw pointer to itself. Deleted with one of those queued, the next dispatch ran freed code in
// the plug-in's message thread after the editor had closed: the VST3 host test crashed that way
// in 2 of 24 runs under load, and in 5 of 6 when it resized the window just before closing. So
// the page's window is let go first (no further calls get queued) and the component is deleted
// after the calls already queued.
void releaseEmbed (std::unique_ptr<juce::XEmbedComponent>& embed)
{
    if (embed == nullptr)
        return;
    embed->removeClient();
    if (auto* parent = embed->getParentComponent())
        parent->removeChildComponent (embed.get());
    auto* detached = embed.release();
    // If JUCE is shutting down, the message never runs: the component is left to the process's end,
    // as deleting it then would touch a display that may be gone.
    if (! juce::MessageManager::callAsync ([detached] { delete detached; }))
        delete detached;
}
} // namespace

SafeWebBrowser::SafeWebBrowser (const juce::String& address, const juce::File& program)
    : pageAddress (address), helperProgram (program)
{
    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);
    setOpaque (true);
}

SafeWebBrowser::~SafeWebBrowser()
{
    stopTimer();
    // Let go of the plug window before its process ends, so no X error reaches the host.
    releaseEmbed (embed);
    helper.stop();
}

void SafeWebBrowser::goToURL (const juce::String& url)
{
    if (! pageAboutToLoad (url) || statusText.isNotEmpty())
        return;

    if (! helper.isRunning())
    {
        if (! helper.start (helperProgram))
        {
            showStatus (helperMissingText);
            return;
        }
        helper.sendLine ("page " + pageAddress);
        keyRoutingChanged();
        startTimer (pollWhileStartingMs);
    }
    if (url != pageAddress)
        helper.sendLine ("load " + url);
}

void SafeWebBrowser::timerCallback()
{
    const juce::Component::SafePointer<SafeWebBrowser> self (this);
    for (auto& line : helper.readLines())
    {
        handleHelperLine (line);
        // A key handed to the editor may close the window.
        if (self == nullptr)
            return;
    }

    if (helper.hasEnded())
    {
        stopTimer();
        releaseEmbed (embed);
        helper.stop (100);
        showStatus (helperEndedText);
    }
}

void SafeWebBrowser::keyRoutingChanged()
{
    if (! helper.isRunning())
        return;
    namespace kp = keyPassthrough;
    const auto* slot = kp::findSlotForWebView (this);
    auto word = [] (kp::Destination d) { return d == kp::Destination::page ? "page" : "host"; };
    helper.sendLine (juce::String ("keys ") + word (kp::routeKeyEvent (slot, false)) + " " + word (kp::routeKeyEvent (slot, true)));
}

juce::KeyPress SafeWebBrowser::keyPressFromHelper (juce::uint32 keyValue, juce::uint32 character, juce::uint32 state)
{
    using K = juce::KeyPress;
    // GDK's key values are X key symbols.
    static const std::pair<juce::uint32, int> special[] {
        { 0xff1b, K::escapeKey }, { 0xff0d, K::returnKey }, { 0xff8d, K::returnKey }, { 0xff09, K::tabKey },
        { 0xfe20, K::tabKey }, { 0xff08, K::backspaceKey }, { 0xffff, K::deleteKey }, { 0xff63, K::insertKey },
        { 0xff50, K::homeKey }, { 0xff57, K::endKey }, { 0xff55, K::pageUpKey }, { 0xff56, K::pageDownKey },
        { 0xff51, K::leftKey }, { 0xff52, K::upKey }, { 0xff53, K::rightKey }, { 0xff54, K::downKey },
    };
    int code = 0;
    for (auto& [value, juceCode] : special)
        if (value == keyValue)
            code = juceCode;
    if (code == 0 && keyValue >= 0xffbe && keyValue <= 0xffc9)
        code = K::F1Key + (int) (keyValue - 0xffbe);
    if (code == 0 && character >= 0x20 && character != 0x7f)
        code = (int) juce::CharacterFunctions::toUpperCase ((juce::juce_wchar) character);
    if (code == 0)
        code = (int) keyValue;

    int mods = 0;
    if (state & 1u) mods |= juce::ModifierKeys::shiftModifier;      // GDK_SHIFT_MASK
    if (state & 4u) mods |= juce::ModifierKeys::ctrlModifier;       // GDK_CONTROL_MASK
    if (state & 8u) mods |= juce::ModifierKeys::altModifier;        // GDK_MOD1_MASK
    const auto text = character >= 0x20 && character != 0x7f && (mods & juce::ModifierKeys::ctrlModifier) == 0 ? (juce::juce_wchar) character : 0;
    return K (code, juce::ModifierKeys (mods), text);
}

void SafeWebBrowser::handleKeyLine (const juce::String& line)
{
    namespace kp = keyPassthrough;
    const auto words = juce::StringArray::fromTokens (line, " ", "");
    if (words.size() == 2 && words[1] == "page")
    {
        kp::countRoutedKey (kp::Destination::page);
        return;
    }
    if (words.size() != 6 || words[1] != "host" || (words[2] != "down" && words[2] != "up"))
        return;
    kp::countRoutedKey (kp::Destination::host);

    const bool isDown = words[2] == "down";
    const auto key = keyPressFromHelper ((juce::uint32) words[3].getLargeIntValue(), (juce::uint32) words[4].getLargeIntValue(),
                                         (juce::uint32) words[5].getLargeIntValue());
    juce::Component::SafePointer<juce::Component> editor (getParentComponent());
    if (editor == nullptr)
        return;
    // Nothing in the editor uses keys: a press it leaves alone means the page holds the
    // keyboard it does not want, so the host gets it back for the keys that follow.
    if (! deliverKeyToEditor (*editor, key, isDown) && isDown && editor != nullptr)
        releaseKeyboardFocusToHost (editor);
}

void SafeWebBrowser::handleHelperLine (const juce::String& line)
{
    if (line.startsWith ("key "))
    {
        handleKeyLine (line);
        return;
    }
    if (! line.startsWith ("plug ") || embed != nullptr)
        return;
    const auto windowId = (unsigned long) line.substring (5).getLargeIntValue();
    if (windowId == 0)
        return;
    embed = std::make_unique<juce::XEmbedComponent> (windowId, true, false);
    addAndMakeVisible (*embed);
    embed->setBounds (getLocalBounds());
    startTimer (pollWhileShowingMs);
}

void SafeWebBrowser::showStatus (const juce::String& text)
{
    statusText = text;
    repaint();
}

void SafeWebBrowser::paint (juce::Graphics& g)
{
    // The page's own background, so the window does not flash while the helper starts.
    g.fillAll (juce::Colour (0xff181617));
    if (statusText.isNotEmpty())
    {
        g.setColour (juce::Colour (0xfff5f3e0));
        g.setFont (15.0f);
        g.drawFittedText (statusText, getLocalBounds().reduced (32), juce::Justification::centred, 3);
    }
}

void SafeWebBrowser::resized()
{
    if (embed != nullptr)
        embed->setBounds (getLocalBounds());
}

void SafeWebBrowser::EmbedPlacement::componentMovedOrResized (bool, bool)
{
    if (browser.embed != nullptr)
        browser.embed->updateEmbeddedBounds();
}
#else
SafeWebBrowser::SafeWebBrowser (const juce::String& address)
    : juce::WebBrowserComponent (juce::WebBrowserComponent::Options {}.withKeepPageLoadedWhenBrowserIsHidden()),
      pageAddress (address)
{
    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);
}

SafeWebBrowser::~SafeWebBrowser() = default;
#endif
} // namespace ov
