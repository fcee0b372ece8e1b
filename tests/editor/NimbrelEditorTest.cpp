/*
 * Drives the plugin window without a screen and checks its size rules, its handling of page events
 * and what it sends back. Page events enter through the bridge, and their effects are read from
 * the processor, the window bounds or the recorded list of sent events. State that the window
 * reads on opening is set on the processor before the editor is made. Changes of processor state
 * reach the page when a test calls tick(), whose argument says whether the window is showing,
 * while some handlers reply at once.
 */
#include "core/NimbrelProcessor.h"
#include "editor/EditorPageProtocol.h"
#include "editor/NimbrelEditor.h"
#include "mirel/ExpanseCalibration.h"

#include <gtest/gtest.h>

namespace
{
// The var shares ownership of the reference-counted object, so the bare new needs no matching
// delete. An empty list gives an object without fields, which is still an object to the handlers.
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> fields)
{
    auto* o = new juce::DynamicObject();
    for (auto& [k, v] : fields)
        o->setProperty (k, v);
    return juce::var (o);
}

// The payload is parsed back from the JSON text, so tests see what survives that form.
struct Sent
{
    juce::String id;
    juce::var payload;
};

// A processor and its editor, headless: the page counts as on screen and every event
// sent to it is recorded instead of travelling over the loopback server.
class EditorTest : public ::testing::Test, protected juce::AudioProcessorListener
{
protected:
    // A test that needs several editors resets the old one first, because make_unique builds the
    // new editor while the old one would still be alive.
    void makeEditor()
    {
        editor = std::make_unique<NimbrelEditor> (processor);
    }

    // Starting the page host matters as well as the sender: with a sender alone, tick() sends
    // nothing, as NoPageMeansNoEventsAndNoAnalyser shows.
    void makeHeadlessEditor()
    {
        makeEditor();
        ASSERT_TRUE (editor->startHeadlessPageHost().startsWith ("http://127.0.0.1:"));
        editor->getBridge().setSender ([this] (const juce::String& id, const juce::String& json)
                                       {
                                           // False tells the bridge that nothing was delivered,
                                           // which is what keeps a version event pending for a
                                           // later tick.
                                           if (! connected)
                                               return false;
                                           sent.push_back ({ id, juce::JSON::fromString (json) });
                                           return true;
                                       });
    }

    void page (const char* eventId, const juce::var& payload) { editor->getBridge().handleEvent (eventId, payload); }

    int count (const juce::String& id) const
    {
        return (int) std::count_if (sent.begin(), sent.end(), [&] (auto& s) { return s.id == id; });
    }

    // Searches from the newest event back. The pointer goes into the vector, so a later tick that
    // records an event may invalidate it: fetch it again after ticking.
    const Sent* last (const juce::String& id) const
    {
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if (it->id == id)
                return &*it;
        return nullptr;
    }

    // The value is in the parameter's own range, not 0 to 1. The id must exist, since the pointer
    // is followed unchecked.
    float rawValue (const char* id) { return processor.parameters.getRawParameterValue (id)->load(); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    // Counts gestures after a test has added the fixture as a listener. The two callbacks above
    // are pure virtual in JUCE, so they need empty bodies.
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++gestures; }

    // The editor must go while sent and connected are alive, because its sender uses them. They
    // are declared after the editor, so plain member destruction would end them first.
    void TearDown() override { editor.reset(); }

    NimbrelProcessor processor;
    std::unique_ptr<NimbrelEditor> editor;
    std::vector<Sent> sent;
    bool connected = true;
    int gestures = 0;
};
} // namespace

TEST_F (EditorTest, OpensAtTheSavedWidthWithinTheConstrainer)
{
    struct Case { int lowerPanel, savedWidth, width, height; };
    // Panel 0 has a design height of 488 and panels 1 and 3 have 800, both for a width of 1000. No
    // saved width opens at 1000; others are held to 650..2000 and the height follows: 1300 x 488 /
    // 1000 = 634.4, so 634, and 400 becomes 650 x 317.
    const Case cases[] {
        { 0, 0, 1000, 488 },
        { 3, 0, 1000, 800 },
        { 1, 0, 1000, 800 },
        { 0, 1300, 1300, 634 },
        { 0, 400, 650, 317 },
        { 0, 5000, 2000, 976 },     // a damaged state cannot open a huge window
        { 3, 99999, 2000, 1600 },
    };
    for (auto& c : cases)
    {
        processor.lowerPanel = c.lowerPanel;
        processor.editorWidth = c.savedWidth;
        makeEditor();
        EXPECT_EQ (editor->getWidth(), c.width) << c.lowerPanel << " " << c.savedWidth;
        EXPECT_EQ (editor->getHeight(), c.height) << c.lowerPanel << " " << c.savedWidth;
        // The size that was really used is written back, so a saved 5000 is stored as 2000 from
        // then on.
        EXPECT_EQ (processor.editorWidth, c.width);
        EXPECT_EQ (processor.editorHeight, c.height);
        EXPECT_EQ (editor->getBrowser(), nullptr) << "no web view until the window is on screen";
        editor.reset();
    }

    // The log belongs to the processor, so the lines of editors already destroyed can still be
    // read.
    const auto lines = processor.diagnostics.recentLines().joinIntoString ("\n");
    EXPECT_TRUE (lines.contains ("window opened 1000 x 488 at scale 1.00")) << lines;
    EXPECT_TRUE (lines.contains ("window closed (open 00:00:00)")) << lines;
    EXPECT_FALSE (processor.editorShowing.load());
}

TEST (EditorWindow, ClosingLineFormatsTheTimeOpen)
{
    // 3725 s is 1 h, 2 min and 5 s. Hours do not wrap at a day or at two digits: 360061 s is 100 h
    // and 61 s.
    EXPECT_EQ (NimbrelEditor::closedLogLine (3725), "window closed (open 01:02:05)");
    EXPECT_EQ (NimbrelEditor::closedLogLine (0), "window closed (open 00:00:00)");
    EXPECT_EQ (NimbrelEditor::closedLogLine (360000 + 61), "window closed (open 100:01:01)");
}

TEST (EditorWindow, ConstrainerKeepsAspectLimitsAndDetents)
{
    struct Case { int designHeight, requestedWidth, width, height; };
    // A width within 14 pixels of a detent jumps to it: 736 and 764 both become 750, while 735 is
    // 15 away and stays. The height comes from the final width, so 735 gives 358.68, rounded to
    // 359. Widths outside 650..2000 are cut to the nearer limit.
    const Case cases[] {
        { 488, 1010, 1000, 488 }, { 800, 1010, 1000, 800 },
        { 488, 1020, 1020, 498 }, { 800, 740, 750, 600 },
        { 488, 736, 750, 366 }, { 488, 764, 750, 366 }, { 488, 735, 735, 359 },
        { 488, 1236, 1250, 610 }, { 488, 1514, 1500, 732 }, { 800, 1990, 2000, 1600 },
        { 488, 500, 650, 317 }, { 800, 500, 650, 520 }, { 488, 2600, 2000, 976 },
    };
    for (auto& c : cases)
    {
        NimbrelEditor::AspectConstrainer constrainer (c.designHeight);
        // Set for a drag, where the result may exceed the request, as 736 growing to 750. The host
        // test below leaves the flag alone and expects a size no larger than the one asked for.
        constrainer.resizingFromEditor = true;
        // A drag of the bottom-right corner to the requested width, height following.
        juce::Rectangle<int> bounds (10, 20, c.requestedWidth, c.requestedWidth * c.designHeight / 1000);
        const juce::Rectangle<int> previous (10, 20, 1000, c.designHeight);
        // The limits are far larger than any case, so they do not clip. Bottom and right are
        // marked as stretched, so the top-left corner must stay at (10, 20).
        constrainer.checkBounds (bounds, previous, { 0, 0, 10000, 10000 }, false, false, true, true);
        EXPECT_EQ (bounds.getWidth(), c.width) << c.designHeight << " " << c.requestedWidth;
        EXPECT_EQ (bounds.getHeight(), c.height) << c.designHeight << " " << c.requestedWidth;
        EXPECT_EQ (bounds.getPosition(), juce::Point<int> (10, 20));
    }
}

TEST (EditorWindow, AHostResizeFitsThePageInsideTheSizeAskedFor)
{
    struct Case { int designHeight, askedWidth, askedHeight; };
    // The side that runs out first decides. At 488, 1250 x 700 is led by the width and needs a
    // height of 610; 1600 x 500 is led by the height, because a width of 1600 would need 781.
    const Case cases[] { { 488, 1250, 700 }, { 488, 1600, 500 }, { 800, 1250, 700 }, { 800, 900, 1400 }, { 488, 1000, 488 } };
    // Hosts ask with no edge marked, or (through the editor's setBoundsConstrained) with the
    // bottom and right edges marked as stretched.
    for (const bool edgesMarked : { false, true })
    for (auto& c : cases)
    {
        NimbrelEditor::AspectConstrainer constrainer (c.designHeight);
        juce::Rectangle<int> bounds (0, 0, c.askedWidth, c.askedHeight);
        constrainer.checkBounds (bounds, { 0, 0, 1000, c.designHeight }, { 0, 0, 10000, 10000 }, false, false, edgesMarked,
                                 edgesMarked);
        SCOPED_TRACE (testing::Message() << c.designHeight << ": " << c.askedWidth << " x " << c.askedHeight
                                         << (edgesMarked ? ", edges marked" : ""));
        EXPECT_LE (bounds.getWidth(), c.askedWidth);
        EXPECT_LE (bounds.getHeight(), c.askedHeight);
        // fills one side of the host's window, within the width detents' catch
        EXPECT_TRUE (std::abs (bounds.getWidth() - c.askedWidth) <= 15 || std::abs (bounds.getHeight() - c.askedHeight) <= 15);
        // Both sides are whole pixels, so the ratio can only be met closely.
        EXPECT_NEAR ((double) bounds.getWidth() / bounds.getHeight(), 1000.0 / c.designHeight, 0.01);
    }
}

TEST_F (EditorTest, WindowSizeEventsFollowTheDesignHeight)
{
    makeEditor();
    editor->setSize (1250, 610);
    // The width is kept and the height follows the new design: 1250 x 800 / 1000 = 1000. Sending
    // the same value again must not resize a second time.
    page ("setEditorDesignHeight", 800);
    EXPECT_EQ (editor->getBounds().getWidth(), 1250);
    EXPECT_EQ (editor->getHeight(), 1000);
    EXPECT_EQ (editor->getAspectConstrainer()->designHeight, 800);
    page ("setEditorDesignHeight", 800);
    EXPECT_EQ (editor->getHeight(), 1000);
    // 600 is neither design height and ends up as 488, so the window returns to 1250 x 610.
    page ("setEditorDesignHeight", 600);
    EXPECT_EQ (editor->getAspectConstrainer()->designHeight, 488);
    EXPECT_EQ (editor->getHeight(), 610);

    editor->setSize (1500, 732);
    page ("resetWindowSize", object ({}));
    EXPECT_EQ (editor->getWidth(), 1000);
    EXPECT_EQ (editor->getHeight(), 488);

    const auto before = editor->getBounds();
    // One unusable side voids the whole request: the valid height of 500 is not applied either.
    page ("resizeWindowTo", object ({ { "w", 0 }, { "h", 500 } }));
    page ("resizeWindowTo", object ({ { "w", -20 } }));
    EXPECT_EQ (editor->getBounds(), before);
    EXPECT_EQ (processor.editorWidth, before.getWidth());
}

// The page's grip asks for the start size plus the pointer's travel; the window keeps the page's
// aspect, led by the edge that moved further, within the limits and detents. A missing field
// keeps the current size on that side.
TEST_F (EditorTest, PageResizeRequestsReachTheSizeAsked)
{
    struct Case { int designHeight, fromWidth; juce::var request; int width, height; };
    // A height counts as the width it needs. For 1300 x 638 that is 638 x 1000 / 488 = 1307, more
    // than 1300, so the height leads; for 700 x 338 it is 693, so the width of 700 stays and the
    // height becomes 342. Detents and limits act afterwards: 1242 goes to 1250, and 2600 to 2000.
    const Case cases[] {
        { 488, 1000, object ({ { "w", 1200 } }), 1200, 586 },
        { 488, 1000, object ({ { "w", 1200 }, { "h", 488 } }), 1200, 586 },        // drag right
        { 488, 1000, object ({ { "w", 1000 }, { "h", 688 } }), 1410, 688 },        // drag down
        { 488, 1000, object ({ { "w", 1300 }, { "h", 638 } }), 1307, 638 },        // diagonal out
        { 488, 1000, object ({ { "w", 700 }, { "h", 338 } }), 700, 342 },          // diagonal in
        { 488, 1000, object ({ { "h", 600 } }), 1230, 600 },
        { 488, 1000, object ({ { "w", 1010 }, { "h", 493 } }), 1000, 488 },        // width detent
        { 488, 1300, object ({ { "w", 1242 }, { "h", 606 } }), 1250, 610 },
        { 488, 1000, object ({ { "w", 400 }, { "h", 200 } }), 650, 317 },
        { 488, 1000, object ({ { "w", 2600 }, { "h", 1300 } }), 2000, 976 },
        { 800, 1000, object ({ { "w", 1200 } }), 1200, 960 },
        { 800, 1000, object ({ { "w", 1000 }, { "h", 1000 } }), 1250, 1000 },
    };
    for (auto& c : cases)
    {
        // Panel and width are read when the editor is built, so they stand in for the size at
        // which the drag starts.
        processor.lowerPanel = c.designHeight == 800 ? 1 : 0;
        processor.editorWidth = c.fromWidth;
        makeEditor();
        page ("resizeWindowTo", c.request);
        EXPECT_EQ (editor->getWidth(), c.width) << c.designHeight << " " << juce::JSON::toString (c.request, true);
        EXPECT_EQ (editor->getHeight(), c.height) << c.designHeight << " " << juce::JSON::toString (c.request, true);
        EXPECT_EQ (processor.editorWidth, c.width);
        editor.reset();
    }
}

TEST_F (EditorTest, InterfaceValueEventsStoreConvertedValues)
{
    makeEditor();
    // The reader turns each field, atomic, bool or int, into an int so that one table covers them
    // all.
    struct Case { const char* event; juce::var payload; std::function<int()> read; int expected; };
    // The rows share one editor and run in order, each starting from what the last one left: "x"
    // must bring modView back from 1 to 0. Panel 2 becomes 0, while 9 is held to 3 and -5 to 0.
    // Surround pairs are held to 0..8, and the text "1" counts as the number.
    const std::vector<Case> cases {
        { "setLowerPanel", 2, [&] { return processor.lowerPanel; }, 0 },
        { "setLowerPanel", 9, [&] { return processor.lowerPanel; }, 3 },
        { "setLowerPanel", "1", [&] { return processor.lowerPanel; }, 1 },
        { "setLowerPanel", -5, [&] { return processor.lowerPanel; }, 0 },
        { "setSurroundPair", -4, [&] { return processor.surroundPair.load(); }, 0 },
        { "setSurroundPair", 12, [&] { return processor.surroundPair.load(); }, 8 },
        { "setSurroundPair", 5, [&] { return processor.surroundPair.load(); }, 5 },
        { "setModView", 2, [&] { return processor.modView; }, 0 },
        { "setModView", 1, [&] { return processor.modView; }, 1 },
        { "setModView", "x", [&] { return processor.modView; }, 0 },
        { "setAutoGainEnabled", true, [&] { return (int) processor.autoGainEnabled; }, 1 },
        { "setAutoGainEnabled", 0, [&] { return (int) processor.autoGainEnabled; }, 0 },
        { "setAscendDescendLinked", 1, [&] { return (int) processor.ascendDescendLinked; }, 1 },
        { "setHiss", true, [&] { return (int) processor.hissEnabled; }, 1 },
    };
    for (auto& c : cases)
    {
        page (c.event, c.payload);
        EXPECT_EQ (c.read(), c.expected) << c.event << " " << c.payload.toString();
    }
}

TEST_F (EditorTest, RackOrderMovesTwoParametersWithGesturesOnlyWhenNeeded)
{
    makeEditor();
    processor.addListener (this);

    const int orderBefore = processor.rackOrder.load();
    page ("setRackOrder", 5);
    EXPECT_EQ (processor.rackOrder.load(), orderBefore) << "not an object: ignored";

    // The missing shimmerLoop counts as false. The stored order adds 16 for shimmerLoop to
    // charPos, so this gives 1, and true with 0 gives 16.
    page ("setRackOrder", object ({ { "charPos", 1 } }));
    EXPECT_EQ (rawValue ("shimmer_path"), 0.0f);
    EXPECT_EQ (rawValue ("char_pos"), 1.0f);
    EXPECT_EQ (processor.rackOrder.load(), 1);

    page ("setRackOrder", object ({ { "shimmerLoop", true }, { "charPos", 0 } }));
    EXPECT_EQ (processor.rackOrder.load(), 16);
    gestures = 0;
    page ("setRackOrder", object ({ { "shimmerLoop", true }, { "charPos", 0 } }));
    EXPECT_EQ (gestures, 0) << "values already in place: no gesture reaches the host";
    EXPECT_EQ (processor.rackOrder.load(), 16);

    // charPos 7 is held to 2, and the missing shimmerLoop falls back to false. Both parameters
    // therefore move, one gesture for each, and the order goes from 16 to 2.
    page ("setRackOrder", object ({ { "charPos", 7 } }));
    EXPECT_EQ (processor.rackOrder.load(), 2);
    EXPECT_EQ (gestures, 2);
    page ("setRackOrder", object ({ { "charPos", -1 } }));
    EXPECT_EQ (processor.rackOrder.load(), 0);
    processor.removeListener (this);
}

TEST_F (EditorTest, ChannelMonitorMasksAndTheirNames)
{
    makeEditor();
    using CS = juce::AudioChannelSet;
    page ("setChannelMonitor", object ({ { "mute", juce::Array<juce::var> { "L", "Lfe" } }, { "solo", juce::Array<juce::var>() } }));
    // Each channel sets the bit numbered by its JUCE channel type. The shifted one is 64 bits wide
    // because channel types go beyond 31.
    EXPECT_EQ (processor.monitorMute.load(), (uint64_t (1) << CS::left) | (uint64_t (1) << CS::LFE));
    EXPECT_EQ (processor.monitorSolo.load(), 0u);

    const auto names = editor->channelMonitorVar();
    EXPECT_EQ (names["mute"].size(), 2);
    EXPECT_EQ (names["mute"][0].toString(), "L");
    EXPECT_EQ (names["mute"][1].toString(), "Lfe");
    EXPECT_EQ (names["solo"].size(), 0);

    // A bare string is not a list of names, so it gives an empty mask. The earlier mutes are
    // replaced, not kept.
    page ("setChannelMonitor", object ({ { "mute", "L" } }));
    EXPECT_EQ (processor.monitorMute.load(), 0u);
    EXPECT_EQ (processor.monitorSolo.load(), 0u);
}

TEST_F (EditorTest, RegistersTheProtocolsListenersAndInitialisationData)
{
    makeEditor();
    const auto& options = editor->getBridge().getOptions();

    std::vector<juce::String> listenerIds;
    for (auto& [id, fn] : options.getEventListeners())
        listenerIds.push_back (id.toString());
    const auto& paramIds = nimbrel::params::allParamIds();
    // The order is fixed: JUCE's index listener, the protocol's page events, then one slider
    // listener per parameter. This size check also guards the indexing below.
    ASSERT_EQ (listenerIds.size(), 1 + EditorPageProtocol::pageEvents.size() + paramIds.size());
    EXPECT_EQ (listenerIds[0], "__juce__controlParameterIndexChanged");
    for (size_t i = 0; i < EditorPageProtocol::pageEvents.size(); ++i)
        EXPECT_EQ (listenerIds[1 + i], EditorPageProtocol::pageEvents[i]);
    EXPECT_EQ (listenerIds.back(), "__juce__slider" + paramIds.back());

    const auto data = editor->getBridge().getInitialisationData();
    const auto& props = data.getDynamicObject()->getProperties();
    for (size_t i = 0; i < EditorPageProtocol::initialisationKeys.size(); ++i)
    {
        EXPECT_EQ (props.getName ((int) i).toString(), EditorPageProtocol::initialisationKeys[i]);
        // JUCE collects the values given for a key in an array, so a key given twice would have
        // size 2. That is also why the reads below take element [0].
        EXPECT_EQ (props.getValueAt ((int) i).size(), 1) << "each key given exactly once";
    }
    EXPECT_EQ (data["presetNames"][0].size(), 31);
    EXPECT_EQ (data["presetValues"][0].size(), 31);
    EXPECT_EQ (data["pluginVersion"][0].toString(), "1.5.0");
    EXPECT_EQ (data["buildChannel"][0].toString(), "stable");
    EXPECT_EQ ((double) data["systemDpr"][0], 1.0);

    const auto indices = data["paramIndices"][0];
    EXPECT_EQ (indices.getDynamicObject()->getProperties().size(), (int) paramIds.size());
    EXPECT_EQ ((int) indices["mix"], processor.parameters.getParameter ("mix")->getParameterIndex());
    for (auto* key : { "presetValues" })
        for (int i = 0; i < 31; ++i)
            EXPECT_FALSE (data[key][0][i].hasProperty ("mix"));

    // This key holds the list of slider names directly, so there is no [0] to step through.
    const auto sliders = data["__juce__sliders"];
    ASSERT_EQ (sliders.size(), (int) paramIds.size());
    EXPECT_EQ (sliders[0].toString(), paramIds[0]);

    const auto cal = data["expanseCal"][0];
    EXPECT_EQ (cal["t"].size(), 12);
    EXPECT_EQ (cal["dim"].size(), 5);
    EXPECT_EQ (cal["diff"].size(), 3);
    EXPECT_EQ (cal["mod"].size(), 4);
    // Nested as mod, diff, dim, t, matching the four axis lengths above: 4 x 3 x 5 x 12.
    const auto rt60 = cal["rt60"];
    ASSERT_EQ (rt60.size(), 4);
    for (int m = 0; m < 4; ++m)
    {
        ASSERT_EQ (rt60[m].size(), 3);
        for (int d = 0; d < 3; ++d)
        {
            ASSERT_EQ (rt60[m][d].size(), 5);
            for (int s = 0; s < 5; ++s)
                ASSERT_EQ (rt60[m][d][s].size(), 12);
        }
    }
    namespace ec = nimbrel::dsp::expanse_cal;
    // The page gets nested arrays while the C++ table is flat. Four different indices make a
    // swapped pair of axes show up.
    EXPECT_DOUBLE_EQ ((double) rt60[2][1][3][7], ec::kNbRt60[ec::gridIndex (2, 1, 3, 7)]);
    EXPECT_DOUBLE_EQ ((double) cal["t"][11], ec::kNbT[11]);
}

TEST_F (EditorTest, TimerSendsMetersEveryTickAndChannelMetersOnlyBeyondStereo)
{
    makeHeadlessEditor();
    processor.outRms = 0.25f;
    processor.meterHeartbeat = 7;
    // Nothing changes between these ticks, yet meters go out every time, unlike the version
    // events.
    for (int i = 0; i < 3; ++i)
        editor->tick (true);
    EXPECT_EQ (count ("meters"), 3);
    EXPECT_TRUE (processor.editorShowing.load());
    const auto* m = last ("meters");
    ASSERT_NE (m, nullptr);
    EXPECT_DOUBLE_EQ ((double) m->payload["outRms"], 0.25);
    EXPECT_EQ (m->payload["spectrum"].size(), 60);
    EXPECT_FALSE (m->payload.hasProperty ("ch"));

    // Channel values appear with a surround layout and stop at 16, so 24 channels still send 16.
    for (auto [channels, expected] : { std::pair { 6, 6 }, std::pair { 12, 12 }, std::pair { 24, 16 } })
    {
        processor.layoutChannels = channels;
        editor->tick (true);
        EXPECT_EQ (last ("meters")->payload["ch"].size(), expected) << channels;
    }

    sent.clear();
    editor->tick (false);
    EXPECT_EQ (count ("meters"), 0) << "window not showing";
    EXPECT_FALSE (processor.editorShowing.load());
}

TEST_F (EditorTest, MetersFallToZeroWhenAudioStops)
{
    makeHeadlessEditor();
    processor.outRms = 0.5f;
    processor.spectrum[3] = 0.7f;
    processor.channelMeters[2] = 0.3f;
    processor.meterHeartbeat = 1;
    editor->tick (true);
    EXPECT_FLOAT_EQ (processor.outRms, 0.5f);
    // The heartbeat has not moved since the last tick, but too little time has passed to count as
    // stopped.
    editor->tick (true);
    EXPECT_FLOAT_EQ (processor.outRms, 0.5f) << "heartbeat seen just now";

    // Dates the last change back 400 ms instead of sleeping. The counter is unsigned, so the
    // elapsed time comes out right even if the subtraction wraps.
    editor->lastHeartbeatChangeMs = juce::Time::getMillisecondCounter() - 400;
    editor->tick (true);
    // The editor clears the processor's own fields before sending, so this same tick already
    // reports zero.
    EXPECT_EQ (processor.outRms, 0.0f);
    EXPECT_EQ (processor.spectrum[3], 0.0f);
    EXPECT_EQ (processor.channelMeters[2], 0.0f);
    EXPECT_EQ ((double) last ("meters")->payload["outRms"], 0.0);

    processor.outRms = 0.5f;
    // Any new heartbeat value counts as a running stream, so the level set just before it survives
    // the tick.
    processor.meterHeartbeat = 2;
    editor->tick (true);
    EXPECT_FLOAT_EQ (processor.outRms, 0.5f) << "blocks arriving again";
}

TEST_F (EditorTest, VersionEventsGoOutOnceAndWaitWhileThePageCannotReceive)
{
    // Counted up before the editor exists, as when a state is loaded with the window closed. The
    // other counters are still zero and send nothing.
    processor.channelMonitorVersion = 3;
    makeHeadlessEditor();
    editor->tick (true);
    EXPECT_EQ (count ("channelMonitor"), 1) << "a non-zero count goes out on the first tick";
    EXPECT_EQ (count ("linkMask") + count ("uiState") + count ("surroundLayout"), 0);

    // A state load while the page is open: each event once, on the next tick.
    ++processor.linkVersion;
    ++processor.uiStateVersion;
    ++processor.channelMonitorVersion;
    // Set after the counter moved, yet sent: the payload is read at the tick, not when the version
    // changes.
    processor.linkMask = 0x15;
    processor.modView = 1;
    editor->tick (true);
    editor->tick (true);
    EXPECT_EQ (count ("linkMask"), 1);
    EXPECT_EQ (count ("uiState"), 1);
    EXPECT_EQ (count ("channelMonitor"), 2);
    EXPECT_EQ ((int) last ("linkMask")->payload, 0x15);
    EXPECT_EQ ((int) last ("uiState")->payload["modView"], 1);
    for (auto* key : { "autoGainEnabled", "ascendDescendLinked", "presetIndex", "surroundPair" })
        EXPECT_TRUE (last ("uiState")->payload.hasProperty (key)) << key;

    // Counters that move several times between ticks give one event.
    processor.layoutVersion += 3;
    editor->tick (true);
    EXPECT_EQ (count ("surroundLayout"), 1);

    // While nothing can receive, changes stay pending and go out once it can.
    connected = false;
    // A version is marked as sent only once the sender accepts it. The two ticks below fail to
    // deliver, so the change waits for the reconnect.
    ++processor.linkVersion;
    editor->tick (true);
    editor->tick (false);
    EXPECT_EQ (count ("linkMask"), 1);
    connected = true;
    editor->tick (false);
    EXPECT_EQ (count ("linkMask"), 2) << "version events do not need the window showing";
    editor->tick (true);
    EXPECT_EQ (count ("linkMask"), 2);
}

TEST_F (EditorTest, NoPageMeansNoEventsAndNoAnalyser)
{
    makeEditor();
    // This sender would accept everything, so an empty list proves that the editor itself held the
    // events back for want of a page.
    editor->getBridge().setSender ([this] (const juce::String& id, const juce::String&) { sent.push_back ({ id, {} }); return true; });
    ++processor.linkVersion;
    editor->tick (true);
    EXPECT_TRUE (sent.empty());
    EXPECT_FALSE (processor.editorShowing.load());
}

TEST_F (EditorTest, ControlParameterIndexPrefersTheArmedIndex)
{
    makeEditor();
    EXPECT_EQ (editor->getControlParameterIndex (*editor), -1);
    page ("__juce__controlParameterIndexChanged", 42);
    EXPECT_EQ (editor->getControlParameterIndex (*editor), 42);
    // -1 means no index is armed. Any armed index takes precedence over the 42 last reported by
    // the page.
    editor->armedParameterIndex = 7;
    EXPECT_EQ (editor->getControlParameterIndex (*editor), 7);
    editor->armedParameterIndex = -1;

    // Outside the AAX and standalone wrappers the synthetic click does nothing.
    page ("proToolsArmClick", object ({ { "index", 5 } }));
    EXPECT_EQ (editor->armedParameterIndex, -1);
}

TEST_F (EditorTest, PageDiagnosticLinesReachTheLog)
{
    makeEditor();
    page ("ovDiagLog", object ({ { "text", "hello from the page" } }));
    EXPECT_TRUE (processor.diagnostics.recentLines().joinIntoString ("\n").contains ("page: hello from the page"));
}

TEST_F (EditorTest, RelaysCarryEveryParameterToThePage)
{
    makeHeadlessEditor();
    auto* expanse = processor.parameters.getParameter ("expanse");
    // The host side works in 0 to 1 while the page gets the value in the parameter's own range.
    // The event goes out at once, without a tick.
    expanse->setValueNotifyingHost (0.3f);
    const auto* v = last ("__juce__sliderexpanse");
    ASSERT_NE (v, nullptr);
    EXPECT_EQ (v->payload["eventType"].toString(), "valueChanged");
    EXPECT_NEAR ((double) v->payload["value"], expanse->convertFrom0to1 (expanse->getValue()), 1e-6);

    page ("__juce__sliderexpanse", object ({ { "eventType", "sliderDragStarted" } }));
    // The page also speaks in the parameter's own range, so 0.8 is converted first. The value sits
    // between drag start and drag end, as in a real drag.
    page ("__juce__sliderexpanse", object ({ { "eventType", "valueChanged" }, { "value", expanse->convertFrom0to1 (0.8f) } }));
    page ("__juce__sliderexpanse", object ({ { "eventType", "sliderDragEnded" } }));
    EXPECT_NEAR (expanse->getValue(), 0.8f, 1e-3);
}

TEST_F (EditorTest, PresetAndLinkEventsReachTheirHandlersAndReplyThroughTheBridge)
{
    makeHeadlessEditor();
    const auto data = editor->getBridge().getInitialisationData();
    const auto values = data["presetValues"][0];
    ASSERT_EQ (values.size(), 31);
    EXPECT_GT (values[1].getDynamicObject()->getProperties().size(), 0);
    for (int i = 0; i < 31; ++i)
        EXPECT_FALSE (values[i].hasProperty ("mix")) << i;
    EXPECT_EQ (data["surroundLayout"][0].toString(), processor.getSurroundLayoutJson());

    // Both replies come from the handler itself, so no tick is needed before looking for them.
    page ("loadPreset", 3);
    EXPECT_EQ (editor->lastFactoryPreset, 3);
    ASSERT_NE (last ("presetChanged"), nullptr);
    EXPECT_EQ ((int) last ("presetChanged")->payload, 3);
    ASSERT_NE (last ("hissChanged"), nullptr);
    EXPECT_EQ (editor->resolvedPresetIndex(), 3);

    const int linkBefore = processor.linkVersion.load();
    // Pair 2 is bit 2 of the mask, so unlinking it must leave (mask >> 2) & 1 at 0. The handler
    // only moves the version; the new mask reaches the page on the next tick.
    page ("setGroupLinked", object ({ { "pair", 2 }, { "linked", false } }));
    EXPECT_NE (processor.linkVersion.load(), linkBefore);
    EXPECT_EQ ((processor.linkMask.load() >> 2) & 1u, 0u);
    editor->tick (true);
    EXPECT_EQ ((int) last ("linkMask")->payload, (int) processor.linkMask.load());
}
