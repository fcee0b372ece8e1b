#include "editor/SafeWebBrowser.h"

namespace ov
{
SafeWebBrowser::SafeWebBrowser (const juce::String& address)
    : juce::WebBrowserComponent (juce::WebBrowserComponent::Options {}.withKeepPageLoadedWhenBrowserIsHidden()),
      pageAddress (address)
{
    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);
}

SafeWebBrowser::~SafeWebBrowser() = default;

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
    return newURL.startsWith (pageAddress) || newURL == "about:blank";
}
} // namespace ov
