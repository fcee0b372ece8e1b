/*
 * Hosts the plug-in's web page in a resizable window and keeps page and processor in step. The
 * constructor builds the page's options (event handlers, initial values, parameter relays), then
 * the bridge that sends events and the server that delivers the page; the browser follows once the
 * window is showing. Page events arrive in the handlers set up by buildOptions(), while a 60 Hz
 * timer runs tick(), which sends meters and any state whose version counter has moved. An aspect
 * constrainer governs window sizes. Teardown order matters, since these parts hold references to
 * one another.
 */
#include "editor/NimbrelEditor.h"

#include "core/NimbrelProcessor.h"
#include "diagnostics/ParameterSnapshot.h"
#include "editor/EditorPageProtocol.h"
#include "editor/ExternalLinks.h"
#include "editor/KeyRouting.h"
#include "mirel/ExpanseCalibration.h"
#include "resources/PageResources.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cxxabi.h>
#include <map>
#include <typeinfo>

#ifndef NIMBREL_WEB_DEV_SERVER
 // Built with 1, the constructor lets the page server accept devServerOrigin as an additional
 // origin.
 #define NIMBREL_WEB_DEV_SERVER 0
#endif

using ov::web::Options;

namespace
{
// Window widths that a resize snaps to; checkBounds() derives the matching height.
constexpr std::array<int, 5> widthDetents { 750, 1000, 1250, 1500, 2000 };
// Distance in pixels at which a detent takes hold: widths from 986 to 1014 become 1000.
constexpr int detentCatch = 14;

// Builds a script object from name and value pairs. The var takes its reference to the new object
// before any property is set, so the object is owned from the start.
juce::var makeObject (std::initializer_list<std::pair<const char*, juce::var>> fields)
{
    auto* o = new juce::DynamicObject();
    juce::var result (o);
    for (auto& [key, value] : fields)
        o->setProperty (key, value);
    return result;
}

// The runtime class of a component, "nil" for none.
juce::String className (const juce::Component* c)
{
    if (c == nullptr)
        return "nil";
    // Dereferencing gives the dynamic type, not juce::Component. The demangled text is allocated
    // with malloc, so it is copied into the String and then freed here; if demangling fails, the
    // raw name is used and free() gets a null pointer, which it accepts.
    const char* mangled = typeid (*c).name();
    int status = 0;
    char* readable = abi::__cxa_demangle (mangled, nullptr, nullptr, &status);
    const juce::String name (status == 0 && readable != nullptr ? readable : mangled);
    std::free (readable);
    return name;
}

juce::var listOf (std::initializer_list<double> values)
{
    juce::Array<juce::var> list;
    for (auto v : values)
        list.add (v);
    return list;
}

// Resizes through the constrainer; a double click restores the design size.
class InvisibleCorner : public juce::ResizableCornerComponent
{
public:
    InvisibleCorner (NimbrelEditor* e, juce::ComponentBoundsConstrainer* c)
        : juce::ResizableCornerComponent (e, c), editor (e) {}
    ~InvisibleCorner() override = default;

    void mouseDoubleClick (const juce::MouseEvent&) override
    {
        // The design height changes with the page's layout (488 or 800), so it is read from the
        // constrainer at the time of the click.
        const auto h = editor->getAspectConstrainer() != nullptr ? editor->getAspectConstrainer()->designHeight : 488;
        if (editor->getWidth() != NimbrelEditor::designWidth || editor->getHeight() != h)
            editor->setBounds (editor->getX(), editor->getY(), NimbrelEditor::designWidth, h);
    }

    void mouseDown (const juce::MouseEvent& e) override
    {
        // Raised before the base class sees the press and lowered after it has handled the
        // release, so every size request of a drag reaches checkBounds() marked as the grip's own.
        setDragging (true);
        juce::ResizableCornerComponent::mouseDown (e);
    }

    void mouseUp (const juce::MouseEvent& e) override
    {
        juce::ResizableCornerComponent::mouseUp (e);
        setDragging (false);
    }

    // Draws nothing, yet the component still receives the mouse over the page's corner.
    void paint (juce::Graphics&) override {}

private:
    void setDragging (bool dragging)
    {
        if (auto* c = editor->getAspectConstrainer())
            c->resizingFromEditor = dragging;
    }

    NimbrelEditor* editor;
};
} // namespace

//==============================================================================
NimbrelEditor::AspectConstrainer::AspectConstrainer (int h)
{
    applyDesignHeight (h);
}

// Sets the aspect ratio and size limits for one page height. For 488 the height may run from 317
// (0.65 x 488, rounded) to 976, for 800 from 520 to 1600. The two jmax calls keep the lower limit
// from going negative and the upper one from falling below it.
void NimbrelEditor::AspectConstrainer::applyDesignHeight (int h)
{
    designHeight = h;
    setFixedAspectRatio ((double) designWidth / (double) h);
    const int minHeight = juce::jmax (0, juce::roundToInt (0.65 * h));
    setSizeLimits (minWidth, minHeight, maxWidth, juce::jmax (2 * h, minHeight));
}

void NimbrelEditor::AspectConstrainer::checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previousBounds,
                                                    const juce::Rectangle<int>& limits, bool isStretchingTop, bool isStretchingLeft,
                                                    bool isStretchingBottom, bool isStretchingRight)
{
    // A host resizing its window asks for a size, often with the bottom and right edges marked as
    // stretched. The base class would keep the height and widen past the host's window (jalv:
    // 1250 x 700 became 1383 wide), so fit the page inside the size asked for instead. The grip's
    // own requests keep the base rule: a drag to the right alone must widen the window.
    const double ratio = getFixedAspectRatio();
    if (! resizingFromEditor && ratio > 0.0 && bounds.getWidth() > 0 && bounds.getHeight() > 0)
    {
        // Shrinks one side and leaves the other. With a ratio of 2, a request for 1200 x 500 is
        // too wide and becomes 1000 x 500, while 1000 x 700 is too tall and also becomes 1000 x
        // 500.
        if (bounds.getWidth() > bounds.getHeight() * ratio)
            bounds.setWidth (juce::roundToInt (bounds.getHeight() * ratio));
        else
            bounds.setHeight (juce::roundToInt (bounds.getWidth() / ratio));
    }
    // The base class applies the limits and the ratio first; the detents come after it and so have
    // the last word on the size.
    juce::ComponentBoundsConstrainer::checkBounds (bounds, previousBounds, limits, isStretchingTop, isStretchingLeft,
                                                   isStretchingBottom, isStretchingRight);
    const int w = bounds.getWidth();
    for (auto d : widthDetents)
    {
        if (std::abs (w - d) <= detentCatch)
        {
            // The height is computed afresh from the design size, not scaled from the current
            // bounds, so a detent gives the same height whichever way the drag came.
            bounds.setSize (d, (int) std::nearbyint ((double) d * designHeight / designWidth));
            return;
        }
    }
}

//==============================================================================
NimbrelEditor::NimbrelEditor (NimbrelProcessor& p, ov::Clipboard& clipboard)
    : juce::AudioProcessorEditor (p), processor (p), parameters (p.parameters)
{
    // The editor itself does not ask for keyboard focus.
    setWantsKeyboardFocus (false);
    presetHandlers = std::make_unique<PresetPageHandlers> (processor);

    // These callbacks capture the editor and read its state when a report asks for it, so nothing
    // is copied here. The presetHandlers object they use already exists.
    ov::ReportRequest::Sources sources;
    sources.parameterSnapshot = [this] { return buildParameterReport(); };
    sources.userPresetNames = [this] { return presetHandlers->userPresets.names; };
    sources.channelMonitor = [this] { return channelMonitorVar(); };
    sources.surroundLayoutJson = [this] { return processor.getSurroundLayoutJson(); };
    sources.keyboard = [this] { return keyboardRouting(); };
    reportRequest = std::make_unique<ov::ReportRequest> (processor, *this, clipboard, std::move (sources));

    const auto& ids = nimbrel::params::allParamIds();
    // One relay per parameter id, in the order of ids; the attachment loop below pairs relays[j]
    // with ids[j] and depends on that order.
    relays.reserve (ids.size());
    for (auto& id : ids)
        relays.push_back (std::make_unique<ov::web::WebSliderRelay> (id));

    // buildOptions() uses presetHandlers, reportRequest and the relays, so all three must be
    // created before this line.
    bridge = std::make_unique<ov::web::PageBridge> (buildOptions());
    bridge->setVisibilityCheck ([this] { return pageIsVisible(); });
    // The preset handlers keep a plain pointer to the bridge, which the destructor clears again.
    presetHandlers->setSink (bridge.get());

    ov::web::PageServer::Settings serverSettings;
    if (NIMBREL_WEB_DEV_SERVER)
        serverSettings.extraAllowedOrigin = devServerOrigin;
    server = std::make_unique<ov::web::PageServer> (*bridge, serverSettings);

    // The initial values built with the options already carry these states, so the current
    // versions count as seen and tick() sends later changes only.
    seenLayoutVersion = processor.layoutVersion.load();
    seenLinkVersion = processor.linkVersion.load();
    seenUiStateVersion = processor.uiStateVersion.load();

    // An id without a parameter gets no attachment, but j still advances, so the remaining relays
    // keep their partners.
    for (size_t j = 0; j < ids.size(); ++j)
        if (auto* parameter = parameters.getParameter (ids[j]))
            attachments.push_back (std::make_unique<ov::web::WebSliderParameterAttachment> (*parameter, *relays[j], nullptr));

    startTimerHz (60);

    // The saved panel decides the page height, and with it the limits and ratio the constrainer
    // starts from.
    const int h = designHeightFor (processor.lowerPanel);
    constrainer = std::make_unique<AspectConstrainer> (h);
    setConstrainer (constrainer.get());
    setResizable (true, true);

    corner = std::make_unique<InvisibleCorner> (this, constrainer.get());
    addAndMakeVisible (*corner);

    // A damaged saved state must not open a window larger than the constrainer allows.
    const int w = juce::jlimit (minWidth, maxWidth, processor.editorWidth >= 1 ? processor.editorWidth : designWidth);
    // Scales the height with the width, so a window at designWidth is exactly h high. This also
    // runs resized(), which stores the size in the processor.
    setBounds (getX(), getY(), w, juce::roundToInt ((double) h / designWidth * w));

    // The destructor subtracts this from the closing time to log how long the window was open.
    processor.diagnostics.windowOpenedAt = juce::Time::currentTimeMillis();
    processor.diagnostics.log ("window opened " + juce::String (getWidth()) + " x " + juce::String (getHeight())
                               + " at scale " + juce::String (juce::Component::getApproximateScaleFactorForComponent (this), 2));
}

NimbrelEditor::~NimbrelEditor()
{
    // Frees the key-routing slot first, so that key routing no longer finds this editor while the
    // rest is taken down.
    ov::keyPassthrough::releaseSlotsOf (this);
    stopTimer();
    processor.editorShowing = false;
    auto& diagnostics = processor.diagnostics;
    // Wall-clock time can be set back while the window is open; the lower bound keeps the duration
    // from going negative.
    const auto seconds = std::max<juce::int64> (0, (juce::Time::currentTimeMillis() - diagnostics.windowOpenedAt.load()) / 1000);
    diagnostics.log (closedLogLine (seconds));
    diagnostics.windowOpenedAt = 0;

    // The attachments refer to the relays and go first. The browser goes before the server that
    // feeds it, and the server before the bridge it was given by reference. The preset handlers
    // then lose their pointer to the bridge, which still exists at this point.
    attachments.clear();
    browser.reset();
    server.reset();
    presetHandlers->setSink (nullptr);
}

// Formats seconds as hours, minutes and seconds: 3725 gives 01:02:05. Hours are not wrapped at 24.
juce::String NimbrelEditor::closedLogLine (juce::int64 s)
{
    return "window closed (open " + juce::String::formatted ("%02d:%02d:%02d", (int) (s / 3600), (int) (s / 60 % 60), (int) (s % 60)) + ")";
}

const juce::StringArray& NimbrelEditor::allowedLinkPrefixes()
{
    // Each entry ends with a slash, which isAllowedExternalUrl() requires; an entry without one
    // would never match.
    static const juce::StringArray prefixes { "https://www.orlavane.example/", "https://orlavane.example/" };
    return prefixes;
}

//==============================================================================
void NimbrelEditor::resized()
{
    // The constructor's setBounds() gets here before any browser exists, hence the check.
    if (browser != nullptr)
        browser->setBounds (getLocalBounds());
    if (corner != nullptr)
    {
        corner->setBounds (getWidth() - cornerSize, getHeight() - cornerSize, cornerSize, cornerSize);
        // The browser fills the whole window, so the grip must be in front of it to receive the
        // mouse.
        corner->toFront (false);
    }
    // The next editor opened on this processor starts from this width.
    processor.editorWidth = getWidth();
    processor.editorHeight = getHeight();
}

// Reports the parameter for a mouse event to the host. While proToolsArmClick() is replaying a
// click, the index sent by the page wins; otherwise the receiver's index is used.
int NimbrelEditor::getControlParameterIndex (juce::Component&)
{
    return armedParameterIndex >= 0 ? armedParameterIndex : indexReceiver.getControlParameterIndex();
}

// Either of these two callbacks may be the one after which the editor is showing, so both try to
// create the browser.
void NimbrelEditor::parentHierarchyChanged() { maybeCreateBrowser(); }
void NimbrelEditor::visibilityChanged() { maybeCreateBrowser(); }

void NimbrelEditor::maybeCreateBrowser()
{
    // Makes repeated calls harmless: once a browser exists, or a headless host has taken its
    // place, nothing more happens.
    if (browser != nullptr || headlessPageHost || ! isShowing())
        return;
    // If the server cannot start, browser stays null and the next hierarchy or visibility change
    // tries again.
    if (! server->isRunning() && ! server->start())
        return;

    browser = std::make_unique<ov::SafeWebBrowser> (server->getPageAddress());
    addAndMakeVisible (*browser);
    browser->setBounds (getLocalBounds());
    if (corner != nullptr)
        corner->toFront (false);
    // Navigation starts after the view has its parent and its size.
    browser->goToURL (server->getPageAddress());
}

// Serves the page without creating a browser of its own. The flag is set before the server starts,
// so maybeCreateBrowser() stays idle from then on and the visibility checks report true. Returns
// an empty string when the server cannot start.
juce::String NimbrelEditor::startHeadlessPageHost()
{
    headlessPageHost = true;
    if (! server->isRunning() && ! server->start())
        return {};
    return server->getPageAddress();
}

juce::String NimbrelEditor::getPageAddress() const
{
    return server->isRunning() ? server->getPageAddress() : juce::String();
}

// Tells the bridge whether events may go out. It asks about the browser component alone;
// windowIsOnScreen() also looks at the window around it.
bool NimbrelEditor::pageIsVisible() const
{
    return headlessPageHost || (browser != nullptr && browser->isVisible());
}

// Stricter than pageIsVisible(): a hidden or minimised window counts as off screen even if its
// browser component is visible. The timer passes the result to tick().
bool NimbrelEditor::windowIsOnScreen() const
{
    if (headlessPageHost)
        return true;
    auto* peer = getPeer();
    return browser != nullptr && isShowing() && peer != nullptr && peer->getComponent().isShowing() && ! peer->isMinimised();
}

//==============================================================================
void NimbrelEditor::timerCallback()
{
    tick (windowIsOnScreen());
}

// One update step, with visibility passed in as an argument so that a caller other than the timer
// can choose it. Without a browser or headless host it clears editorShowing and stops there.
void NimbrelEditor::tick (bool pageOnScreen)
{
    const bool hasPage = browser != nullptr || headlessPageHost;
    processor.editorShowing = hasPage && pageOnScreen;
    if (! hasPage)
        return;

    // The processor's heartbeat counter is compared with the value of the previous tick; a change
    // means that the meters are still being fed.
    const int hb = processor.meterHeartbeat.load();
    const auto now = juce::Time::getMillisecondCounter();
    if (hb != lastHeartbeat)
    {
        lastHeartbeat = hb;
        lastHeartbeatChangeMs = now;
    }
    else if ((juce::uint32) (now - lastHeartbeatChangeMs) > 300)
    {
        // After more than 300 ms without a heartbeat the meters are zeroed, so the page does not
        // stay frozen at the last level. The unsigned subtraction survives the millisecond counter
        // wrapping: from 4294967196 to 200 it still gives 300.
        auto& pr = processor;
        pr.inRms = pr.outRms = pr.inL = pr.inR = pr.outL = pr.outR = 0.0f;
        pr.bass = pr.mid = pr.high = 0.0f;
        pr.spectrum.fill (0.0f);
        pr.channelMeters.fill (0.0f);
    }

    // Meters carry no version: they go out on each visible tick, and a lost one is replaced by the
    // next.
    if (pageOnScreen)
        bridge->emitIfVisible ("meters", metersVar());

    // A counter counts as seen only once its event reached the page; a change made while
    // the page is hidden or not yet connected goes out when it is back.
    if (const int v = processor.layoutVersion.load(); v != seenLayoutVersion)
        if (bridge->emitIfVisible ("surroundLayout", surroundLayoutText()))
            seenLayoutVersion = v;

    // The version is read before the value is built. If the state changes in between, the newer
    // value may be sent twice, but the change is not lost.
    if (const int v = processor.channelMonitorVersion.load(); v != seenChannelMonitorVersion)
        if (bridge->emitIfVisible ("channelMonitor", channelMonitorVar()))
            seenChannelMonitorVersion = v;

    if (const int v = processor.linkVersion.load(); v != seenLinkVersion)
        if (bridge->emitIfVisible ("linkMask", (int) processor.linkMask.load()))
            seenLinkVersion = v;

    if (const int v = processor.uiStateVersion.load(); v != seenUiStateVersion)
    {
        // Five settings share one counter and travel together. While the page cannot receive them,
        // the object is rebuilt on each tick, so the values finally delivered are current.
        const auto state = makeObject ({ { "autoGainEnabled", processor.autoGainEnabled },
                                         { "ascendDescendLinked", processor.ascendDescendLinked },
                                         { "presetIndex", resolvedPresetIndex() },
                                         { "modView", processor.modView },
                                         { "surroundPair", processor.surroundPair.load() } });
        if (bridge->emitIfVisible ("uiState", state))
            seenUiStateVersion = v;
    }
}

juce::var NimbrelEditor::metersVar() const
{
    auto& pr = processor;
    auto* o = new juce::DynamicObject();
    // Holds the reference that keeps o alive while its properties are filled in.
    juce::var result (o);
    o->setProperty ("inRms", (double) pr.inRms);
    o->setProperty ("outRms", (double) pr.outRms);
    o->setProperty ("inL", (double) pr.inL);
    o->setProperty ("inR", (double) pr.inR);
    o->setProperty ("outL", (double) pr.outL);
    o->setProperty ("outR", (double) pr.outR);
    o->setProperty ("bass", (double) pr.bass);
    o->setProperty ("mid", (double) pr.mid);
    o->setProperty ("high", (double) pr.high);

    juce::Array<juce::var> spectrum;
    spectrum.ensureStorageAllocated ((int) pr.spectrum.size());
    for (auto v : pr.spectrum)
        spectrum.add ((double) v);
    o->setProperty ("spectrum", spectrum);

    // Per-channel levels are added for layouts beyond stereo; for one or two channels the "ch"
    // property is absent.
    if (const int n = pr.layoutChannels; n > 2)
    {
        juce::Array<juce::var> ch;
        // The layout may have more channels than there are meter slots, so the smaller count
        // bounds the loop.
        for (int i = 0; i < juce::jmin (n, (int) pr.channelMeters.size()); ++i)
            ch.add ((double) pr.channelMeters[(size_t) i]);
        o->setProperty ("ch", ch);
    }
    return result;
}

//==============================================================================
juce::var NimbrelEditor::channelMonitorVar() const
{
    // Bit i of a mask stands for JUCE channel type i. A mask of 6 has bits 1 and 2 set, which are
    // left and right, and gives "L" and "R". setChannelMonitor() does the reverse.
    auto namesOf = [] (uint64_t mask)
    {
        juce::Array<juce::var> names;
        for (int i = 0; i < 64; ++i)
            if ((mask >> i) & 1u)
                names.add (juce::AudioChannelSet::getAbbreviatedChannelTypeName ((juce::AudioChannelSet::ChannelType) i));
        return names;
    };
    return makeObject ({ { "mute", namesOf (processor.monitorMute.load()) },
                         { "solo", namesOf (processor.monitorSolo.load()) } });
}

int NimbrelEditor::resolvedPresetIndex() const
{
    return presetHandlers->resolvedPresetIndex();
}

juce::var NimbrelEditor::userPresetsVar() const
{
    return presetHandlers->userPresetsVar();
}

void NimbrelEditor::emitUserPresets()
{
    presetHandlers->emitUserPresets();
}

//==============================================================================
Options NimbrelEditor::buildOptions()
{
    // Each with... call returns the extended options, so the result has to be assigned back or the
    // addition is lost.
    auto options = Options {}.withNativeIntegrationEnabled();
    options = indexReceiver.buildOptions (options);
    options = options.withResourceProvider (nimbrel::resources::providePageResource, juce::String (devServerOrigin));

    auto on = [this, &options] (const char* id, std::function<void (const juce::var&)> fn)
    {
        options = options.withEventListener (id, std::move (fn));
    };
    // Collects the report handlers by id first, so that they can be registered below at their own
    // places in the sequence instead of all at once.
    std::map<juce::String, std::function<void (const juce::var&)>> reportHandlers;
    reportRequest->registerHandlers ([&reportHandlers] (const juce::Identifier& id, std::function<void (const juce::var&)> fn)
                                     { reportHandlers[id.toString()] = std::move (fn); });
    auto report = [&reportHandlers] (const char* id)
    {
        // A missing id would make operator[] insert and return an empty function, which the
        // assertion catches in debug builds.
        jassert (reportHandlers.count (id) == 1);
        return reportHandlers[id];
    };

    // Registration follows the order of EditorPageProtocol::pageEvents; an event added or moved
    // here has to change there as well.
    on (ov::ReportRequest::logDprEvent, report (ov::ReportRequest::logDprEvent));
    on ("setHiss", [this] (const juce::var& v) { processor.hissEnabled = (bool) v; });
    on ("setAutoGainEnabled", [this] (const juce::var& v) { processor.autoGainEnabled = (bool) v; });
    on ("setRackOrder", [this] (const juce::var& v) { setRackOrder (v); });
    on ("setAscendDescendLinked", [this] (const juce::var& v) { processor.ascendDescendLinked = (bool) v; });
    on ("setGroupLinked", [this] (const juce::var& v) { presetHandlers->setGroupLinked (v); });
    // Page input is limited to 0..8 before it reaches the processor.
    on ("setSurroundPair", [this] (const juce::var& v) { processor.surroundPair = juce::jlimit (0, 8, (int) v); });
    on ("setLowerPanel", [this] (const juce::var& v)
        {
            const int panel = (int) v;
            // Panel 2 is mapped to 0 and the rest is clamped to 0..3: 1 and 3 stay, -1 becomes 0
            // and 7 becomes 3.
            processor.lowerPanel = panel == 2 ? 0 : juce::jlimit (0, 3, panel);
        });
    on ("setModView", [this] (const juce::var& v) { processor.modView = (int) v == 1 ? 1 : 0; });
    on ("setChannelMonitor", [this] (const juce::var& v) { setChannelMonitor (v); });
    on ("resetWindowSize", [this] (const juce::var&) { resetWindowSize(); });
    on ("resizeWindowTo", [this] (const juce::var& v) { resizeWindowTo (v); });
    on ("setEditorDesignHeight", [this] (const juce::var& v) { setEditorDesignHeight (v); });
    on ("loadPreset", [this] (const juce::var& v)
        {
            presetHandlers->loadPreset (v);
            // Copied after the load because buildParameterReport() passes it to the report.
            lastFactoryPreset = presetHandlers->lastFactoryPreset;
        });
    on ("refreshUserPresets", [this] (const juce::var& v) { presetHandlers->refreshUserPresets (v); });
    on ("saveUserPreset", [this] (const juce::var& v) { presetHandlers->saveUserPreset (v); });
    on ("removeUserPreset", [this] (const juce::var& v) { presetHandlers->removeUserPreset (v); });
    on (ov::ReportRequest::bugReportEvent, report (ov::ReportRequest::bugReportEvent));
    on (ov::ReportRequest::diagLogEvent, report (ov::ReportRequest::diagLogEvent));
    on ("openExternalUrl", [this] (const juce::var& v) { openExternalUrl (v); });
    on ("releaseKeyboardToHost", [this] (const juce::var&) { ov::releaseKeyboardFocusToHost (this); });
    on ("webViewWantsKeys", [this] (const juce::var& v)
        {
            // A payload without "on" counts as not wanting keys. With a headless host the browser
            // is null and the slot is recorded without a web view.
            ov::setPageWantsKeys (this, browser.get(), (bool) v.getProperty ("on", false));
            if (browser != nullptr)
                browser->keyRoutingChanged();
        });
    on ("proToolsArmClick", [this] (const juce::var& v) { proToolsArmClick (v); });

    // Values are computed now, once, so the page starts from the state at construction; later
    // changes reach it as events.
    for (auto* key : EditorPageProtocol::initialisationKeys)
        options = options.withInitialisationData (key, initialisationValue (key));

    for (auto& relay : relays)
        options = relay->buildOptions (options);
    return options;
}

// Gives the starting value for one key of EditorPageProtocol::initialisationKeys. A key added to
// that list needs a branch here, or it ends at the assertion below and the page receives a void
// value.
juce::var NimbrelEditor::initialisationValue (const juce::String& key) const
{
    auto& pr = processor;
    if (key == "hissEnabled") return pr.hissEnabled;
    if (key == "presetIndex") return resolvedPresetIndex();
    if (key == "userPresets") return userPresetsVar();
    if (key == "pluginVersion") return EditorPageProtocol::pluginVersion;
    if (key == "buildChannel") return EditorPageProtocol::buildChannel;
    if (key == "lowerPanel") return pr.lowerPanel;
    if (key == "modView") return pr.modView;
    if (key == "linkMask") return (int) pr.linkMask.load();
    if (key == "autoGainEnabled") return pr.autoGainEnabled;
    if (key == "ascendDescendLinked") return pr.ascendDescendLinked;
    if (key == "surroundLayout") return surroundLayoutText();
    if (key == "surroundPair") return pr.surroundPair.load();
    if (key == "channelMonitor") return channelMonitorVar();

    if (key == "systemDpr")
    {
        // Asks for the message manager without creating one; if there is none, or no primary
        // display, the scale falls back to 1.
        if (auto* mm = juce::MessageManager::getInstanceWithoutCreating(); mm != nullptr)
            if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
                return display->scale;
        return 1.0;
    }

    if (key == "paramIndices")
    {
        // Maps each parameter id to its index in the processor; ids without a parameter are left
        // out.
        auto* o = new juce::DynamicObject();
        juce::var result (o);
        for (auto& id : nimbrel::params::allParamIds())
            if (auto* parameter = parameters.getParameter (id))
                o->setProperty (id, parameter->getParameterIndex());
        return result;
    }

    if (key == "expanseCal")
    {
        namespace cal = nimbrel::dsp::expanse_cal;
        // Copies n consecutive table values into a list.
        auto axis = [] (const double* values, int n)
        {
            juce::Array<juce::var> list;
            for (int i = 0; i < n; ++i)
                list.add (values[i]);
            return list;
        };
        juce::Array<juce::var> rt60;
        for (int m = 0; m < cal::kNumMod; ++m)
        {
            juce::Array<juce::var> byDiff;
            for (int d = 0; d < cal::kNumDiff; ++d)
            {
                juce::Array<juce::var> byDim;
                // Passes the address of the first time entry and reads kNumT values from there, so
                // it relies on time being the innermost dimension of the grid. The nested lists
                // are indexed in the order mod, diff, dim, t.
                for (int s = 0; s < cal::kNumDim; ++s)
                    byDim.add (axis (&cal::kNbRt60[cal::gridIndex (m, d, s, 0)], cal::kNumT));
                byDiff.add (byDim);
            }
            rt60.add (byDiff);
        }
        return makeObject ({ { "t", axis (cal::kNbT, cal::kNumT) },
                             { "dim", axis (cal::kNbDim, cal::kNumDim) },
                             { "diff", listOf ({ 0, 0.5, 1 }) },
                             { "mod", listOf ({ 0, 0.25, 0.5, 1 }) },
                             { "rt60", rt60 } });
    }

    if (key == "presetNames") return PresetPageHandlers::presetNamesVar();
    if (key == "presetFolders") return PresetPageHandlers::presetFoldersVar();
    if (key == "presetValues") return presetHandlers->presetValuesVar();

    jassertfalse;
    return {};
}

//==============================================================================
void NimbrelEditor::setParameterRaw (const char* id, float raw)
{
    auto* parameter = parameters.getParameter (id);
    if (parameter == nullptr)
        return;
    const float target = parameter->convertTo0to1 (raw);
    // A value that is already set causes no gesture, so the host does not see an edit that changes
    // nothing.
    if (std::abs (parameter->getValue() - target) < 1e-6f)
        return;
    // The begin and end calls enclose the change so that the host takes it as one complete user
    // edit; they must stay paired.
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (target);
    parameter->endChangeGesture();
}

void NimbrelEditor::setRackOrder (const juce::var& payload)
{
    // Anything but an object is ignored, which leaves the current order untouched.
    if (! payload.isObject())
        return;
    const bool shimmerLoop = (bool) payload.getProperty ("shimmerLoop", false);
    const int pos = juce::jlimit (0, 2, (int) payload.getProperty ("charPos", 2));
    setParameterRaw ("shimmer_path", shimmerLoop ? 1.0f : 0.0f);
    setParameterRaw ("char_pos", (float) pos);
    // Packs both settings into one number: the position in the low bits and 16 for the loop.
    // Position 1 with the loop on gives 17, without it 1.
    processor.rackOrder = pos + (shimmerLoop ? 16 : 0);
}

void NimbrelEditor::setChannelMonitor (const juce::var& payload)
{
    // Turns channel abbreviations into a bit mask. The range check keeps the shift below 64,
    // beyond which it would be undefined; types outside that range are dropped, and a missing list
    // gives 0.
    auto maskOf = [] (const juce::var& list)
    {
        uint64_t mask = 0;
        if (auto* items = list.getArray())
            for (auto& item : *items)
                if (const int t = (int) juce::AudioChannelSet::getChannelTypeFromAbbreviation (item.toString()); t >= 0 && t < 64)
                    mask |= uint64_t (1) << t;
        return mask;
    };
    // Both masks are replaced as a whole, so a payload without "mute" or "solo" clears that one.
    processor.monitorMute = maskOf (payload.getProperty ("mute", {}));
    processor.monitorSolo = maskOf (payload.getProperty ("solo", {}));
}

void NimbrelEditor::resetWindowSize()
{
    const int h = constrainer != nullptr ? constrainer->designHeight : 488;
    // Does nothing when the window already has the design size.
    if (getWidth() != designWidth || getHeight() != h)
        setBounds (getX(), getY(), designWidth, h);
}

void NimbrelEditor::resizeWindowTo (const juce::var& payload)
{
    if (constrainer == nullptr)
        return;
    // A side missing from the payload keeps its current length; zero or negative sizes are ignored
    // below.
    const int w = (int) payload.getProperty ("w", getWidth());
    const int h = (int) payload.getProperty ("h", getHeight());
    if (w > 0 && h > 0)
    {
        // Makes checkBounds() treat the request like a drag of the grip, with the base class's
        // ratio rule instead of the fit inside the requested size. The setter restores the flag
        // when the block ends.
        const juce::ScopedValueSetter<bool> fromPage (constrainer->resizingFromEditor, true);
        constrainer->setBoundsForComponent (this, { getX(), getY(), w, h }, false, false, true, true);
    }
}

void NimbrelEditor::setEditorDesignHeight (const juce::var& payload)
{
    if (constrainer == nullptr)
        return;
    // Two page heights exist: 800 is taken as it is, and any other number means 488.
    const int h = (int) payload == 800 ? 800 : 488;
    if (h == constrainer->designHeight)
        return;
    // The limits and ratio change before the window does. The width is then kept and the height
    // follows, so a window at designWidth goes from 488 to 800 high.
    constrainer->applyDesignHeight (h);
    setBounds (getX(), getY(), getWidth(), juce::roundToInt ((double) h / designWidth * getWidth()));
}

void NimbrelEditor::openExternalUrl (const juce::var& payload)
{
    // The result is not used: an address outside the allowed prefixes simply has no effect.
    ov::openExternalUrl (payload.getProperty ("url", juce::String()).toString(), allowedLinkPrefixes());
}

// Replays a click made in the page as a native mouse press and release on the window, so that the
// host sees it and can ask which parameter lies under it. Limited to the AAX and standalone
// builds.
void NimbrelEditor::proToolsArmClick (const juce::var& payload)
{
    using W = juce::AudioProcessor::WrapperType;
    if (processor.wrapperType != W::wrapperType_AAX && processor.wrapperType != W::wrapperType_Standalone)
        return;
    auto* peer = getPeer();
    if (peer == nullptr || browser == nullptr)
        return;

    const auto b = browser->getBounds().toFloat();
    // Coordinates default to the browser's centre when the payload has none.
    float x = (float) (double) payload.getProperty ("x", b.getCentreX());
    float y = (float) (double) payload.getProperty ("y", b.getCentreY());
    // Keeps the point inside the browser, whose right and bottom edges are exclusive: with a width
    // of 1000 starting at 0, an x of 1500 becomes 999.
    x = x < b.getX() ? b.getX() : juce::jmin (x, b.getX() + b.getWidth() - 1.0f);
    y = y < b.getY() ? b.getY() : juce::jmin (y, b.getY() + b.getHeight() - 1.0f);

    // The peer expects positions relative to its own component, which need not be this editor.
    const auto point = peer->getComponent().getLocalPoint (this, juce::Point<float> (x, y));
    // Keeps the held modifier keys but drops real mouse buttons; the press adds the left button
    // itself, and the release is sent without any.
    const auto mods = juce::ModifierKeys::getCurrentModifiersRealtime().withoutMouseButtons();
    const auto t = juce::Time::currentTimeMillis();

    const int saved = armedParameterIndex;
    // Must be set before the press, because getControlParameterIndex() answers from it while the
    // events are handled.
    armedParameterIndex = (int) payload.getProperty ("index", -1);
    // Handling either event may delete the editor. After each one this pointer is checked before a
    // member is touched, and the saved index is put back only if the editor is still there.
    const juce::Component::SafePointer<NimbrelEditor> self (this);
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, point,
                            mods.withFlags (juce::ModifierKeys::leftButtonModifier),
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, t);
    if (self == nullptr)
        return;
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, point, mods,
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, t);
    if (self != nullptr)
        armedParameterIndex = saved;
}

//==============================================================================
juce::String NimbrelEditor::buildParameterReport() const
{
    // Adds the last factory preset known to this editor to the processor's own state.
    return nimbrel::buildParameterReport (processor, lastFactoryPreset);
}

void NimbrelEditor::confirmReportCopied (const juce::String& text, int retriesLeft)
{
    reportRequest->confirmReportCopied (text, retriesLeft);
}

// Takes a snapshot of where keys currently go, for the report. Returns nothing while the editor
// has no native window.
std::optional<ov::KeyboardRouting> NimbrelEditor::keyboardRouting() const
{
    auto* peer = getPeer();
    if (peer == nullptr)
        return std::nullopt;

    namespace kp = ov::keyPassthrough;
    ov::KeyboardRouting routing;
   #if JUCE_LINUX
    // The web helper routes every key here, whatever the host.
    routing.passthrough = true;
   #else
    routing.passthrough = kp::isListedHost (juce::PluginHostType().type);
   #endif
    // The counters are shared by the whole process, so they include keys routed for other editors.
    routing.keysToHost = kp::keysToHost.load();
    routing.keysToPage = kp::keysToPage.load();

    // The web view is the first one in the window: this editor's browser, when it has one.
    const void* webView = browser.get();
    for (auto& slot : kp::pages)
    {
        if (slot.owner != nullptr && slot.webView == webView)
        {
            // Without a browser the search may stop at a slot that has no web view either; the
            // null check makes the answer false in that case.
            routing.pageWantsKeys = webView != nullptr && slot.wantsKeys;
            break;
        }
    }

    auto& window = peer->getComponent();
    // The focused component may belong to another window of this process. keyWindow then names
    // that window, while the responder list stays empty; otherwise the list is cut off at 12
    // entries.
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    routing.window = className (&window);
    routing.keyWindow = className (focused != nullptr ? focused->getTopLevelComponent() : nullptr);
    routing.mainWindow = className (juce::TopLevelWindow::getActiveTopLevelWindow());

    // The focus chain inside this window, innermost first.
    if (focused != nullptr && (focused == &window || window.isParentOf (focused)))
        for (auto* c = focused; c != nullptr && routing.responders.size() < 12; c = c->getParentComponent())
            routing.responders.add (className (c));
    return routing;
}

juce::String NimbrelEditor::surroundLayoutText() const
{
    // The same text serves as the page's initial value and as the payload of the layout event.
    return processor.getSurroundLayoutJson();
}
