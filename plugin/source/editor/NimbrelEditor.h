#pragma once

// editor/: the editor window, the web view and its helper process, the page server and bridge, and
// keyboard routing.

#include "diagnostics/ReportRequest.h"
#include "editor/PageServer.h"
#include "editor/SafeWebBrowser.h"
#include "editor/WebBridge.h"
#include "presets/PresetPageHandlers.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <optional>

class NimbrelProcessor;

// The plug-in window: filled by the web page, one slider relay and attachment per
// parameter, a size constrainer at the page's aspect with width detents, and a 60 Hz timer
// that pushes meters and changed state to the page. The web view is made only once the
// window is on screen (JUCE's LV2 build step constructs editors with no display).
class NimbrelEditor : public juce::AudioProcessorEditor,
                      private juce::Timer
{
public:
    // The clipboard receives the problem report; tests pass a stand-in.
    explicit NimbrelEditor (NimbrelProcessor&, ov::Clipboard& clipboard = ov::Clipboard::system());
    ~NimbrelEditor() override;

    void resized() override;
    int getControlParameterIndex (juce::Component&) override;

    class AspectConstrainer : public juce::ComponentBoundsConstrainer
    {
    public:
        explicit AspectConstrainer (int designHeight);
        ~AspectConstrainer() override = default;

        void checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previousBounds,
                          const juce::Rectangle<int>& limits, bool isStretchingTop, bool isStretchingLeft,
                          bool isStretchingBottom, bool isStretchingRight) override;

        // Aspect 1000 / H, width 650..2000, height round(0.65 H)..2 H.
        void applyDesignHeight (int designHeight);

        int designHeight = 488;
        // Set while the window's corner or the page's grip resizes the window; any other size
        // request comes from the host.
        bool resizingFromEditor = false;
    };

    static constexpr int designWidth = 1000;
    static constexpr int minWidth = 650;
    static constexpr int maxWidth = 2000;
    static constexpr int cornerSize = 16;
    static int designHeightFor (int lowerPanel) noexcept { return lowerPanel != 0 ? 800 : 488; }
    // Closing line of the window's log, e.g. "window closed (open 01:02:05)".
    static juce::String closedLogLine (juce::int64 secondsOpen);

    // The page's allowed link targets; nothing else is ever opened.
    static const juce::StringArray& allowedLinkPrefixes();
    // Origin of the page's development server; allowed only in development builds.
    static constexpr const char* devServerOrigin = "http://127.0.0.1:5173";

    // ---- used by the protocol, the timer, the reports ---------------------------------
    juce::var channelMonitorVar() const;
    int resolvedPresetIndex() const;
    juce::var userPresetsVar() const;
    void emitUserPresets();
    // The developer snapshot that precedes the problem report on the clipboard.
    juce::String buildParameterReport() const;
    void confirmReportCopied (const juce::String& text, int retriesLeft);

    // Serves the page without a window (the page host for tests): starts the server and
    // treats the page as on screen. Returns the page's address, empty on failure.
    juce::String startHeadlessPageHost();
    juce::String getPageAddress() const;

    ov::web::PageBridge& getBridge() noexcept { return *bridge; }
    AspectConstrainer* getAspectConstrainer() noexcept { return constrainer.get(); }
    ov::SafeWebBrowser* getBrowser() noexcept { return browser.get(); }

    // One timer tick; pageOnScreen says whether the window and its peer are showing.
    void tick (bool pageOnScreen);

    NimbrelProcessor& processor;
    juce::AudioProcessorValueTreeState& parameters;
    int lastFactoryPreset = 0;
    int lastHeartbeat = 0;
    juce::uint32 lastHeartbeatChangeMs = 0;
    int seenLayoutVersion = 0, seenChannelMonitorVersion = 0, seenLinkVersion = 0, seenUiStateVersion = 0;
    int armedParameterIndex = -1;

private:
    void timerCallback() override;
    void parentHierarchyChanged() override;
    void visibilityChanged() override;
    void maybeCreateBrowser();
    bool pageIsVisible() const;
    bool windowIsOnScreen() const;

    ov::web::Options buildOptions();
    juce::var initialisationValue (const juce::String& key) const;
    juce::var metersVar() const;
    juce::String surroundLayoutText() const;
    // The keyboard routing as the report describes it; empty without a window peer.
    std::optional<ov::KeyboardRouting> keyboardRouting() const;

    // Page-event handlers owned by the editor.
    void setRackOrder (const juce::var& payload);
    void setChannelMonitor (const juce::var& payload);
    void resetWindowSize();
    void resizeWindowTo (const juce::var& payload);
    void setEditorDesignHeight (const juce::var& payload);
    void openExternalUrl (const juce::var& payload);
    void proToolsArmClick (const juce::var& payload);
    void setParameterRaw (const char* id, float raw);

    // Destroyed last: the preset handlers' replies go through the bridge.
    std::unique_ptr<PresetPageHandlers> presetHandlers;
    // The handlers of "ovBugReport", "ovDiagLog" and "logDpr"; outlives the bridge that calls them.
    std::unique_ptr<ov::ReportRequest> reportRequest;
    std::vector<std::unique_ptr<ov::web::WebSliderRelay>> relays;
    ov::web::WebControlParameterIndexReceiver indexReceiver;
    std::unique_ptr<ov::web::PageBridge> bridge;
    std::unique_ptr<ov::web::PageServer> server;
    std::unique_ptr<ov::SafeWebBrowser> browser;
    std::unique_ptr<AspectConstrainer> constrainer;
    std::unique_ptr<juce::ResizableCornerComponent> corner;
    std::vector<std::unique_ptr<ov::web::WebSliderParameterAttachment>> attachments;

    bool headlessPageHost = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NimbrelEditor)
};
