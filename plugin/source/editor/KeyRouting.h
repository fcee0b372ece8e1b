#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <array>
#include <atomic>

// Which keys go to the page and which to the host. The page says when it wants keys (a text
// field is focused, a popup is open); otherwise the host keeps its transport and shortcut
// keys. Process-wide, message thread only, apart from the counters.
namespace ov
{
namespace keyPassthrough
{
struct PageSlot
{
    juce::Component* owner = nullptr;  // the editor; null = free slot
    void* webView = nullptr;           // the editor's web view, may be null
    bool wantsKeys = false;
};

inline constexpr int numSlots = 64;
extern std::array<PageSlot, numSlots> pages;
extern std::atomic<int> keysToHost;
extern std::atomic<int> keysToPage;

enum class Destination { page, host };

// Hosts whose plug-in windows lose their own keys to a focused web view.
bool isListedHost (juce::PluginHostType::HostType host);

// The slot that routes keys for a web view, or null.
const PageSlot* findSlotForWebView (const void* webView);

// A key press, release or modifier change: the page gets it when it asked for keys, and
// Escape always (so the page can close its popups); everything else goes to the host.
Destination routeKeyEvent (const PageSlot* slot, bool isEscape);
// A command-key equivalent: the page gets it only while it wants keys.
Destination routeKeyEquivalent (const PageSlot* slot);

// Counts one key event routed to the page or to the host.
void countRoutedKey (Destination);

// Frees every slot an editor owns (its destructor calls this).
void releaseSlotsOf (const juce::Component* owner);
} // namespace keyPassthrough

// Records the page's wish for keys in the editor's slot (its own, else the first free one;
// nothing when all are taken).
void setPageWantsKeys (juce::Component* editor, void* webView, bool wantsKeys);

// Hands keyboard focus back to the host's window: on Linux the top-level window that holds
// the editor when that is the host's, else the editor's own window.
void releaseKeyboardFocusToHost (juce::Component* editor, bool unused = false);

// Offers a key the page did not get to the editor and then its parents: a press to keyPressed,
// a release to keyStateChanged, until one takes it. Returns whether one did.
bool deliverKeyToEditor (juce::Component& editor, const juce::KeyPress& key, bool isDown);
} // namespace ov
