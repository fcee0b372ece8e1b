#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#if JUCE_LINUX
 #include "editor/WebHelperProcess.h"
#endif

namespace ov
{
#if JUCE_LINUX
// The editor's web view on Linux. JUCE 7's browser forks the host to run GTK, which breaks
// hosts (jalv.gtk3 exits, jalv.qt5 loses its X connection). This view starts our own helper
// program instead and embeds its window by XEmbed. It stays on the page's own address:
// anything else the page tries to load (a link without the host's help, a new window) is
// refused, by the helper, under the same rule as here.
class SafeWebBrowser : public juce::Component,
                       private juce::Timer
{
public:
    explicit SafeWebBrowser (const juce::String& pageAddress,
                             const juce::File& helperProgram = WebHelperProcess::defaultLocation());
    ~SafeWebBrowser() override;

    // Starts the helper on the first call; refused addresses are ignored.
    void goToURL (const juce::String& url);

    // Tells the helper where keys go now (the page's wish changed). Keys the page does not get
    // come back from the helper and are offered to the parent components (the editor).
    void keyRoutingChanged();
    // A key as the helper reports it: a GDK key value, its character (0 for none) and GDK's
    // modifier state.
    static juce::KeyPress keyPressFromHelper (juce::uint32 keyValue, juce::uint32 character, juce::uint32 state);

    // Plain Escape stays with the page (it closes the page's popups); every other key
    // travels on to the parent components and the host.
    bool keyPressed (const juce::KeyPress& key) override;

    static bool isPlainEscape (const juce::KeyPress& key);

    bool pageAboutToLoad (const juce::String& newURL);
    void newWindowAttemptingToLoad (const juce::String&) {}

    const juce::String& getPageAddress() const noexcept { return pageAddress; }

    // What the window shows in place of the page when there is none (empty while all is well).
    const juce::String& getStatusText() const noexcept { return statusText; }
    bool isPageEmbedded() const noexcept { return embed != nullptr; }
    const WebHelperProcess& getHelper() const noexcept { return helper; }

    static constexpr const char* helperMissingText = "The page cannot be shown: its helper program is missing from the plug-in's folder.";
    static constexpr const char* helperEndedText = "The page view has stopped. Close and reopen this window.";

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void timerCallback() override;
    void handleHelperLine (const juce::String& line);
    void handleKeyLine (const juce::String& line);
    void showStatus (const juce::String& text);

    // JUCE's XEmbedComponent places the page's window when the component itself moves within its
    // parent or changes size, not when an ancestor moves: the Standalone moves the editor up when
    // its banner goes, and the page stayed where it was. This follows every move up to the window.
    class EmbedPlacement : public juce::ComponentMovementWatcher
    {
    public:
        explicit EmbedPlacement (SafeWebBrowser& b) : juce::ComponentMovementWatcher (&b), browser (b) {}
        void componentMovedOrResized (bool, bool) override;
        void componentPeerChanged() override {}
        void componentVisibilityChanged() override {}
        using juce::ComponentMovementWatcher::componentMovedOrResized;
        using juce::ComponentMovementWatcher::componentVisibilityChanged;

    private:
        SafeWebBrowser& browser;
    };

    const juce::String pageAddress;
    const juce::File helperProgram;
    WebHelperProcess helper;
    std::unique_ptr<juce::XEmbedComponent> embed;
    EmbedPlacement embedPlacement { *this };
    juce::String statusText;

    JUCE_DECLARE_NON_COPYABLE (SafeWebBrowser)
};
#else
// The editor's web view. It stays on the page's own address: anything else the page tries
// to load (a link without the host's help, a new window) is refused.
class SafeWebBrowser : public juce::WebBrowserComponent
{
public:
    explicit SafeWebBrowser (const juce::String& pageAddress);
    ~SafeWebBrowser() override;

    // Plain Escape stays with the page (it closes the page's popups); every other key
    // travels on to the parent components and the host.
    bool keyPressed (const juce::KeyPress& key) override;

    static bool isPlainEscape (const juce::KeyPress& key);

    bool pageAboutToLoad (const juce::String& newURL) override;
    void newWindowAttemptingToLoad (const juce::String&) override {}

    const juce::String& getPageAddress() const noexcept { return pageAddress; }

    // Keys are routed inside the platform's web view here.
    void keyRoutingChanged() {}

private:
    const juce::String pageAddress;

    JUCE_DECLARE_NON_COPYABLE (SafeWebBrowser)
};
#endif
} // namespace ov
