// The X11 calls that hand the keyboard to a host's window.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "editor/KeyRouting.h"

namespace ov
{
namespace keyPassthrough
{
std::array<PageSlot, numSlots> pages {};
std::atomic<int> keysToHost { 0 };
std::atomic<int> keysToPage { 0 };

bool isListedHost (juce::PluginHostType::HostType host)
{
    using H = juce::PluginHostType;
    switch (host)
    {
        case H::AppleGarageBand:
        case H::AppleLogic:
        case H::AppleMainStage:
        case H::SteinbergCubase4:
        case H::SteinbergCubase5:
        case H::SteinbergCubase5Bridged:
        case H::SteinbergCubase6:
        case H::SteinbergCubase7:
        case H::SteinbergCubase8:
        case H::SteinbergCubase8_5:
        case H::SteinbergCubase9:
        case H::SteinbergCubase9_5:
        case H::SteinbergCubase10:
        case H::SteinbergCubase10_5:
        case H::SteinbergCubaseGeneric:
        case H::SteinbergNuendo3:
        case H::SteinbergNuendo4:
        case H::SteinbergNuendo5:
        case H::SteinbergNuendoGeneric:
            return true;
        default:
            return false;
    }
}

const PageSlot* findSlotForWebView (const void* webView)
{
    if (webView == nullptr)
        return nullptr;
    for (auto& slot : pages)
        if (slot.owner != nullptr && slot.webView == webView)
            return &slot;
    return nullptr;
}

Destination routeKeyEvent (const PageSlot* slot, bool isEscape)
{
    if (slot != nullptr && slot->wantsKeys)
        return Destination::page;
    return isEscape ? Destination::page : Destination::host;
}

Destination routeKeyEquivalent (const PageSlot* slot)
{
    return slot != nullptr && slot->wantsKeys ? Destination::page : Destination::host;
}

void countRoutedKey (Destination d)
{
    ++(d == Destination::page ? keysToPage : keysToHost);
}

void releaseSlotsOf (const juce::Component* owner)
{
    for (auto& slot : pages)
        if (slot.owner == owner)
            slot = {};
}
} // namespace keyPassthrough

void setPageWantsKeys (juce::Component* editor, void* webView, bool wantsKeys)
{
    using namespace keyPassthrough;
    PageSlot* target = nullptr;
    for (auto& slot : pages)
        if (slot.owner == editor)
            target = &slot;
    if (target == nullptr)
        for (auto& slot : pages)
            if (slot.owner == nullptr)
            {
                target = &slot;
                break;
            }
    if (target == nullptr)
        return;
    *target = { editor, webView, wantsKeys };
}

#if JUCE_LINUX
namespace
{
// The top-level X window (a child of the root) that holds a window, or 0.
::Window topLevelWindowOf (::Display* display, ::Window window)
{
    auto& x = *juce::X11Symbols::getInstance();
    for (int depth = 0; window != 0 && depth < 64; ++depth)
    {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (x.xQueryTree (display, window, &root, &parent, &children, &count) == 0)
            return 0;
        if (children != nullptr)
            x.xFree (children);
        if (parent == root || parent == 0)
            return window;
        window = parent;
    }
    return 0;
}

// Where a top-level window takes its keys: GTK gives each one a 1 x 1 child at (-1, -1). X sends
// a key to the window under the pointer when that lies inside the focused window, so with the
// top-level itself focused, keys typed over the page would still land in the page.
::Window keyWindowOf (::Display* display, ::Window top)
{
    auto& x = *juce::X11Symbols::getInstance();
    ::Window root = 0, parent = 0, *children = nullptr, found = top;
    unsigned int count = 0;
    if (x.xQueryTree (display, top, &root, &parent, &children, &count) == 0)
        return top;
    for (unsigned int i = 0; i < count; ++i)
    {
        ::XWindowAttributes a {};
        if (x.xGetWindowAttributes (display, children[i], &a) != 0 && a.x == -1 && a.y == -1 && a.width == 1 && a.height == 1
            && a.map_state == IsViewable)
        {
            found = children[i];
            break;
        }
    }
    if (children != nullptr)
        x.xFree (children);
    return found;
}

// A plug-in's window sits inside the host's: the host gets the keyboard back by having its
// top-level window focused. False where the editor's window is a top-level of its own.
bool focusHostWindow (juce::ComponentPeer& peer)
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    const auto own = (::Window) peer.getNativeHandle();
    if (display == nullptr || own == 0)
        return false;
    juce::XWindowSystemUtilities::ScopedXLock xLock;
    const auto top = topLevelWindowOf (display, own);
    if (top == 0 || top == own)
        return false;
    ::XWindowAttributes attributes {};
    auto& x = *juce::X11Symbols::getInstance();
    if (x.xGetWindowAttributes (display, top, &attributes) == 0 || attributes.map_state != IsViewable)
        return false;
    x.xSetInputFocus (display, keyWindowOf (display, top), RevertToParent, CurrentTime);
    x.xFlush (display);
    return true;
}
} // namespace
#endif

void releaseKeyboardFocusToHost (juce::Component* editor, bool)
{
    if (editor == nullptr)
        return;
    // On Linux the page's view is a separate X window; taking JUCE's focus away from it stops
    // keys going to the page.
    if (auto* focused = juce::Component::getCurrentlyFocusedComponent())
        if (editor == focused || editor->isParentOf (focused))
            focused->giveAwayKeyboardFocus();
    auto* top = editor->getTopLevelComponent();
    auto* peer = top != nullptr ? top->getPeer() : nullptr;
    if (peer == nullptr)
        return;
   #if JUCE_LINUX
    if (focusHostWindow (*peer))
        return;
   #endif
    peer->grabFocus();
}

bool deliverKeyToEditor (juce::Component& editor, const juce::KeyPress& key, bool isDown)
{
    for (juce::Component::SafePointer<juce::Component> c (&editor); c != nullptr; c = c != nullptr ? c->getParentComponent() : nullptr)
        if (isDown ? c->keyPressed (key) : c->keyStateChanged (false))
            return true;
    return false;
}
} // namespace ov
