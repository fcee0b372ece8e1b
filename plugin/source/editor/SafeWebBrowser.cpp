#include "editor/SafeWebBrowser.h"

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
constexpr int pollWhileShowingMs = 250;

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
        startTimer (pollWhileStartingMs);
    }
    if (url != pageAddress)
        helper.sendLine ("load " + url);
}

void SafeWebBrowser::timerCallback()
{
    for (auto& line : helper.readLines())
        handleHelperLine (line);

    if (helper.hasEnded())
    {
        stopTimer();
        releaseEmbed (embed);
        helper.stop (100);
        showStatus (helperEndedText);
    }
}

void SafeWebBrowser::handleHelperLine (const juce::String& line)
{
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
