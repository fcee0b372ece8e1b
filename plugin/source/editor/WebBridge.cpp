/*
 * Joins a web page's controls to plug-in parameters by JSON events. The option builders gather
 * listeners, start-up data and lifetime listeners, and a bridge built from them turns the
 * listeners into a table keyed by event id. A page message is parsed, looked up there and passed
 * to a relay, whose listeners include the attachment that writes the parameter. A parameter change
 * runs the other way, from attachment to relay to bridge to the sender. Relays get their bridge
 * pointer when the bridge is constructed and lose it when it is destroyed, so events sent outside
 * that time are dropped.
 */
#include "editor/WebBridge.h"
#include "editor/PageJson.h"

#include <cmath>

namespace ov::web
{
//==============================================================================
Options Options::withNativeIntegrationEnabled (bool enabled) const
{
    // Every builder changes a copy, so options already handed out stay as they were and calls can
    // be chained.
    auto o = *this;
    o.nativeIntegration = enabled;
    return o;
}

Options Options::withEventListener (const juce::Identifier& eventId, EventListener listener) const
{
    auto o = *this;
    o.listeners.emplace_back (eventId, std::move (listener));
    return o;
}

Options Options::withInitialisationData (const juce::String& name, const juce::var& value) const
{
    auto o = *this;
    for (auto& [key, values] : o.initialisationData)
    {
        // A repeated name extends its list: adding "gain" and then "mix" under "__juce__sliders"
        // gives one entry holding both, in that order.
        if (key == name)
        {
            values.add (value);
            return o;
        }
    }
    o.initialisationData.emplace_back (name, juce::Array<juce::var> { value });
    return o;
}

Options Options::withResourceProvider (ResourceProvider provider, std::optional<juce::String> origin) const
{
    auto o = *this;
    o.resourceProvider = std::move (provider);
    o.allowedOrigin = std::move (origin);
    return o;
}

Options Options::withWebViewLifetimeListener (WebViewLifetimeListener* listener) const
{
    auto o = *this;
    // The pointer is not owned. The listener must outlive any bridge built from these options,
    // because the bridge's destructor calls it too.
    if (listener != nullptr)
        o.lifetimeListeners.push_back (listener);
    return o;
}

//==============================================================================
PageBridge::PageBridge (Options o) : options (std::move (o))
{
    // Listeners sharing an id end up in one list and run in the order they were added.
    for (auto& [id, listener] : options.getEventListeners())
        listenerTable[id.toString()].push_back (listener);

    // Comes after the table is filled, so a lifetime listener is handed a bridge that can already
    // dispatch.
    for (auto* l : options.getLifetimeListeners())
        l->webViewConstructed (*this);
}

PageBridge::~PageBridge()
{
    for (auto* l : options.getLifetimeListeners())
        l->webViewDestructed (*this);
}

void PageBridge::setSender (Sender s) { sender = std::move (s); }
void PageBridge::setVisibilityCheck (std::function<bool()> f) { visibilityCheck = std::move (f); }

bool PageBridge::handleMessage (const juce::String& jsonText)
{
    juce::var message;
    if (! parsePageJson (jsonText, message) || ! message.isObject())
        return false;

    const auto eventId = message.getProperty ("eventId", {}).toString();
    // Checked before the call below turns the text into a juce::Identifier, which must not be
    // empty.
    if (eventId.isEmpty())
        return false;

    // A missing payload does not stop the event: the listener gets a void var.
    return handleEvent (eventId, message.getProperty ("payload", {}));
}

bool PageBridge::handleEvent (const juce::Identifier& eventId, const juce::var& payload)
{
    if (! options.isNativeIntegrationEnabled())
        return false;

    auto it = listenerTable.find (eventId.toString());
    if (it == listenerTable.end())
        return false;

    // A listener may register or remove nothing here, but copy anyway: a handler that
    // destroys the editor (a host closing the window) must not leave us iterating freed data.
    const auto toCall = it->second;
    for (auto& l : toCall)
        l (payload);
    // No member is read after the loop, as a listener may have destroyed this bridge.
    return true;
}

bool PageBridge::emitIfVisible (const juce::Identifier& eventId, const juce::var& payload)
{
    if (! options.isNativeIntegrationEnabled() || sender == nullptr)
        return false;
    // With no check set, the page counts as visible.
    if (visibilityCheck != nullptr && ! visibilityCheck())
        return false;
    // The JSON is kept on one line because the event stream carries each event as a single data
    // line.
    return sender (eventId.toString(), juce::JSON::toString (payload, true));
}

void PageBridge::emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& payload)
{
    emitIfVisible (eventId, payload);
}

juce::var PageBridge::getInitialisationData() const
{
    auto* object = new juce::DynamicObject();
    juce::var result (object);

    for (auto& [key, values] : options.getInitialisationData())
        object->setProperty (key, values);

    // Values given through the options win: with one relay registered, "__juce__sliders" already
    // holds its name and the empty default below is skipped.
    auto addIfMissing = [object] (const char* key, juce::Array<juce::var> values)
    {
        if (! object->hasProperty (key))
            object->setProperty (key, values);
    };

    addIfMissing ("__juce__platform", { "linux" });
    addIfMissing ("__juce__functions", {});
    juce::Array<juce::var> eventIds;
    // The map yields each id once, in sorted order, however many listeners it has.
    for (auto& entry : listenerTable)
        eventIds.add (entry.first);
    addIfMissing ("__juce__registeredGlobalEventIds", eventIds);
    addIfMissing ("__juce__sliders", {});
    addIfMissing ("__juce__toggles", {});
    addIfMissing ("__juce__comboBoxes", {});
    return result;
}

std::optional<Resource> PageBridge::getResource (const juce::String& path) const
{
    if (options.getResourceProvider() == nullptr)
        return std::nullopt;
    return options.getResourceProvider() (path);
}

//==============================================================================
WebSliderRelay::WebSliderRelay (juce::StringRef n)
    : name (n), eventId (juce::String (eventIdPrefix) + juce::String (n))
{
}

WebSliderRelay::~WebSliderRelay() = default;

Options WebSliderRelay::buildOptions (const Options& initialOptions)
{
    // For a relay named "gain" the event id is "__juce__slidergain", while the page's slider list
    // gets the bare name. The listener captures this, so the relay must outlive the bridge.
    return initialOptions
        .withEventListener (eventId, [this] (const juce::var& e) { handleEvent (e); })
        .withInitialisationData ("__juce__sliders", name)
        .withWebViewLifetimeListener (this);
}

void WebSliderRelay::setValue (float newValue)
{
    // Kept even when the event is dropped. The relay's listeners are not told; they hear only of
    // changes from the page.
    value = newValue;
    auto* object = new juce::DynamicObject();
    juce::var event (object);
    object->setProperty ("eventType", "valueChanged");
    object->setProperty ("value", newValue);
    emit (event);
}

void WebSliderRelay::setProperties (const Properties& p)
{
    auto* object = new juce::DynamicObject();
    juce::var event (object);
    object->setProperty ("eventType", "propertiesChanged");
    object->setProperty ("start", p.start);
    object->setProperty ("end", p.end);
    object->setProperty ("skew", p.skew);
    object->setProperty ("name", p.name);
    object->setProperty ("label", p.label);
    object->setProperty ("numSteps", p.numSteps);
    object->setProperty ("interval", p.interval);
    object->setProperty ("parameterIndex", p.parameterIndex);
    emit (event);
}

void WebSliderRelay::handleEvent (const juce::var& event)
{
    const auto type = event.getProperty ("eventType", {}).toString();

    if (type == "valueChanged")
    {
        const auto v = event.getProperty ("value", {});
        // Text or a missing value would otherwise convert to a number such as 0 and move the
        // parameter.
        if (! (v.isDouble() || v.isInt() || v.isInt64() || v.isBool()))
            return;
        const auto f = (float) (double) v;
        // Tested after narrowing: 1e39 is finite as a double but becomes infinity as a float.
        if (! std::isfinite (f))
            return;
        // Stored before the listeners run, because the attachment reads it back through
        // getValue().
        value = f;
        listeners.call ([this] (Listener& l) { l.sliderValueChanged (this); });
    }
    else if (type == "sliderDragStarted")
        listeners.call ([this] (Listener& l) { l.sliderDragStarted (this); });
    else if (type == "sliderDragEnded")
        listeners.call ([this] (Listener& l) { l.sliderDragEnded (this); });
    else if (type == "requestInitialUpdate")
        listeners.call ([this] (Listener& l) { l.initialUpdateRequested (this); });
}

void WebSliderRelay::emit (const juce::var& event)
{
    if (bridge != nullptr)
        bridge->emitIfVisible (eventId, event);
}

//==============================================================================
WebSliderParameterAttachment::WebSliderParameterAttachment (juce::RangedAudioParameter& p,
                                                            WebSliderRelay& r,
                                                            juce::UndoManager* undoManager)
    : relay (r),
      parameter (p),
      attachment (p, [this] (float v) { sendFrontendValue (v); }, undoManager)
{
    // Gives the relay the parameter's current value at once. Without a bridge the events go
    // nowhere, but a later "requestInitialUpdate" from the page sends them again.
    sendInitialUpdate();
    relay.addListener (this);
}

WebSliderParameterAttachment::~WebSliderParameterAttachment()
{
    relay.removeListener (this);
}

void WebSliderParameterAttachment::sendInitialUpdate()
{
    const auto& range = parameter.getNormalisableRange();
    WebSliderRelay::Properties p;
    p.start = range.start;
    p.end = range.end;
    p.skew = range.skew;
    p.name = parameter.getName (100);
    p.label = parameter.getLabel();
    p.numSteps = parameter.getNumSteps();
    p.interval = range.interval;
    p.parameterIndex = parameter.getParameterIndex();
    // The range goes out before the value, so the page can place the value within it.
    relay.setProperties (p);
    attachment.sendInitialUpdate();
}

void WebSliderParameterAttachment::sliderValueChanged (WebSliderRelay*)
{
    if (ignoreCallbacks)
        return;
    // This is the value in the parameter's own range, not 0 to 1. The gesture around it is opened
    // and closed by the drag events.
    attachment.setValueAsPartOfGesture (relay.getValue());
}

void WebSliderParameterAttachment::sendFrontendValue (float newValue)
{
    // While the value is being sent, a page change arriving within this call is not written back
    // to the parameter.
    const juce::ScopedValueSetter<bool> svs (ignoreCallbacks, true);
    relay.setValue (newValue);
}

//==============================================================================
Options WebControlParameterIndexReceiver::buildOptions (const Options& initialOptions)
{
    // The payload itself is the index, not an object holding it. The receiver must outlive the
    // bridge, as the listener captures this.
    return initialOptions.withEventListener (eventId, [this] (const juce::var& v)
                                             { controlParameterIndex = (int) v; });
}
} // namespace ov::web
