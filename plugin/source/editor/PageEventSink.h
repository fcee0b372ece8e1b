#pragma once

#include <juce_core/juce_core.h>

namespace ov
{
// Where handlers send events to the page. The editor's web bridge implements it; tests
// record what arrives. An event reaches the page only while the page is visible.
class PageEventSink
{
public:
    virtual ~PageEventSink() = default;
    virtual void emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& payload) = 0;
};
} // namespace ov
