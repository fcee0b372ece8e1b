#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

namespace ov
{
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

private:
    const juce::String pageAddress;

    JUCE_DECLARE_NON_COPYABLE (SafeWebBrowser)
};
} // namespace ov
