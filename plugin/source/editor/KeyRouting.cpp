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

Destination routeAndCount (const void* webView, bool isEscape)
{
    const auto d = routeKeyEvent (findSlotForWebView (webView), isEscape);
    ++(d == Destination::page ? keysToPage : keysToHost);
    return d;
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

void releaseKeyboardFocusToHost (juce::Component* editor, bool)
{
    if (editor == nullptr)
        return;
    // On Linux the page's view is a separate X window; taking JUCE's focus away from it
    // returns keys to the window that holds the editor, which the host owns.
    if (auto* focused = juce::Component::getCurrentlyFocusedComponent())
        if (editor == focused || editor->isParentOf (focused))
            focused->giveAwayKeyboardFocus();
    if (auto* top = editor->getTopLevelComponent(); top != nullptr && top->getPeer() != nullptr)
        top->getPeer()->grabFocus();
}
} // namespace ov
