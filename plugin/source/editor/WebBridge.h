#pragma once

#include "editor/PageEventSink.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

// The web-view integration that JUCE 7 lacks, in the shape JUCE 8 gives it: options carrying
// event listeners, initialisation data and a resource provider; slider relays and parameter
// attachments speaking the wire format of JUCE's frontend library. No transport lives here:
// PageBridge takes page messages as text and hands host events to whatever sender is set.
namespace ov::web
{
struct Resource
{
    std::vector<std::byte> data;
    juce::String mimeType;
};

using ResourceProvider = std::function<std::optional<Resource> (const juce::String& path)>;
using EventListener = std::function<void (const juce::var& payload)>;

class PageBridge;

// Told when the page integration behind a set of options comes and goes, so that objects
// built before it (the relays) can send through it.
class WebViewLifetimeListener
{
public:
    virtual ~WebViewLifetimeListener() = default;
    virtual void webViewConstructed (PageBridge&) = 0;
    virtual void webViewDestructed (PageBridge&) = 0;
};

class Options
{
public:
    Options withNativeIntegrationEnabled (bool enabled = true) const;
    Options withEventListener (const juce::Identifier& eventId, EventListener listener) const;
    // Every call appends one value to the list the page receives for that name.
    Options withInitialisationData (const juce::String& name, const juce::var& value) const;
    Options withResourceProvider (ResourceProvider provider, std::optional<juce::String> allowedOrigin = {}) const;
    Options withWebViewLifetimeListener (WebViewLifetimeListener* listener) const;

    bool isNativeIntegrationEnabled() const noexcept { return nativeIntegration; }
    const std::vector<std::pair<juce::Identifier, EventListener>>& getEventListeners() const noexcept { return listeners; }
    const std::vector<std::pair<juce::String, juce::Array<juce::var>>>& getInitialisationData() const noexcept { return initialisationData; }
    const ResourceProvider& getResourceProvider() const noexcept { return resourceProvider; }
    const std::optional<juce::String>& getAllowedOrigin() const noexcept { return allowedOrigin; }
    const std::vector<WebViewLifetimeListener*>& getLifetimeListeners() const noexcept { return lifetimeListeners; }

private:
    bool nativeIntegration = false;
    std::vector<std::pair<juce::Identifier, EventListener>> listeners;
    std::vector<std::pair<juce::String, juce::Array<juce::var>>> initialisationData;
    ResourceProvider resourceProvider;
    std::optional<juce::String> allowedOrigin;
    std::vector<WebViewLifetimeListener*> lifetimeListeners;
};

// The page side of one editor: dispatches page messages to the listener table (message
// thread), answers resource requests and sends host events while the page is visible.
class PageBridge : public ov::PageEventSink
{
public:
    // Delivers one event to the page as (event id, JSON text); returns true when at least
    // one page received it.
    using Sender = std::function<bool (const juce::String& eventId, const juce::String& json)>;

    explicit PageBridge (Options options);
    ~PageBridge() override;

    void setSender (Sender sender);
    void setVisibilityCheck (std::function<bool()> isVisible);

    // One message as the page posts it: the JSON text of {eventId, payload}. Malformed text
    // and ids without a listener are ignored. Returns whether a listener ran.
    bool handleMessage (const juce::String& jsonText);
    bool handleEvent (const juce::Identifier& eventId, const juce::var& payload);

    // Returns true only when the page was visible and received the event.
    bool emitIfVisible (const juce::Identifier& eventId, const juce::var& payload);
    void emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& payload) override;

    // name -> list of values, the option keys in the order given, then the library's own keys.
    juce::var getInitialisationData() const;
    std::optional<Resource> getResource (const juce::String& path) const;
    const Options& getOptions() const noexcept { return options; }

private:
    Options options;
    std::map<juce::String, std::vector<EventListener>> listenerTable;
    Sender sender;
    std::function<bool()> visibilityCheck;

    JUCE_DECLARE_NON_COPYABLE (PageBridge)
};

// Carries one parameter to and from the page's SliderState of the same name.
class WebSliderRelay : public WebViewLifetimeListener
{
public:
    struct Properties
    {
        double start = 0.0, end = 1.0, skew = 1.0;
        juce::String name, label;
        int numSteps = 100;
        double interval = 0.0;
        int parameterIndex = -1;
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void sliderValueChanged (WebSliderRelay*) = 0;
        virtual void sliderDragStarted (WebSliderRelay*) = 0;
        virtual void sliderDragEnded (WebSliderRelay*) = 0;
        virtual void initialUpdateRequested (WebSliderRelay*) = 0;
    };

    explicit WebSliderRelay (juce::StringRef name);
    ~WebSliderRelay() override;

    Options buildOptions (const Options& initialOptions);

    const juce::String& getName() const noexcept { return name; }
    const juce::Identifier& getEventId() const noexcept { return eventId; }
    float getValue() const noexcept { return value; }

    // Sends to the page (dropped when it is not visible).
    void setValue (float newValue);
    void setProperties (const Properties& properties);

    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

    void webViewConstructed (PageBridge& b) override { bridge = &b; }
    void webViewDestructed (PageBridge& b) override
    {
        if (bridge == &b)
            bridge = nullptr;
    }

    static constexpr const char* eventIdPrefix = "__juce__slider";

private:
    void handleEvent (const juce::var& event);
    void emit (const juce::var& event);

    const juce::String name;
    const juce::Identifier eventId;
    float value = 0.0f;
    PageBridge* bridge = nullptr;
    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_NON_COPYABLE (WebSliderRelay)
};

// Joins a parameter to a relay: values both ways, page drags as host change gestures.
class WebSliderParameterAttachment : private WebSliderRelay::Listener
{
public:
    WebSliderParameterAttachment (juce::RangedAudioParameter& parameter, WebSliderRelay& relay, juce::UndoManager* undoManager);
    ~WebSliderParameterAttachment() override;

    void sendInitialUpdate();

private:
    void sliderValueChanged (WebSliderRelay*) override;
    void sliderDragStarted (WebSliderRelay*) override { attachment.beginGesture(); }
    void sliderDragEnded (WebSliderRelay*) override { attachment.endGesture(); }
    void initialUpdateRequested (WebSliderRelay*) override { sendInitialUpdate(); }
    void sendFrontendValue (float newValue);

    WebSliderRelay& relay;
    juce::RangedAudioParameter& parameter;
    juce::ParameterAttachment attachment;
    bool ignoreCallbacks = false;

    JUCE_DECLARE_NON_COPYABLE (WebSliderParameterAttachment)
};

// Keeps the host parameter index of the control under the page's mouse (-1 for none).
class WebControlParameterIndexReceiver
{
public:
    Options buildOptions (const Options& initialOptions);
    int getControlParameterIndex() const noexcept { return controlParameterIndex; }

    static constexpr const char* eventId = "__juce__controlParameterIndexChanged";

private:
    int controlParameterIndex = -1;
};
} // namespace ov::web
