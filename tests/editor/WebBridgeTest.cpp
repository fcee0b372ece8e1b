/*
 * Drives a page bridge with JSON text, as a web page would, and checks what reaches the native
 * listeners, the sender and a real processor parameter. RecordingBridge stands in for the page:
 * its message helper builds incoming text, its sender stores outgoing events as parsed payloads,
 * and two flags decide visibility and delivery. The plain tests configure a bridge through Options
 * and check its return values and recorded events. The SliderRelayTest fixture adds a relay and an
 * attachment, so a message passes from bridge to relay to attachment to parameter, and parameter
 * changes come back the other way into the recorded events.
 */
#include "core/NimbrelProcessor.h"
#include "editor/PageServer.h"
#include "editor/WebBridge.h"

#include <gtest/gtest.h>

using namespace ov::web;

namespace
{
struct Sent
{
    juce::String eventId;
    juce::var payload;
};

// A bridge whose sender records every event and whose visibility the test controls.
struct RecordingBridge
{
    // Both callbacks capture this, so the object has to stay at one address; a copy or move would
    // leave them pointing at the old one. The flags are read at each call, so a test can change
    // them between events.
    explicit RecordingBridge (Options o) : bridge (std::move (o))
    {
        bridge.setVisibilityCheck ([this] { return visible; });
        // The event is stored before the delivery flag is returned, so an event reported as
        // undelivered still appears in the list.
        bridge.setSender ([this] (const juce::String& id, const juce::String& json)
                          {
                              sent.push_back ({ id, juce::JSON::fromString (json) });
                              return delivered;
                          });
    }

    juce::String message (const juce::String& eventId, const juce::var& payload)
    {
        auto* o = new juce::DynamicObject();
        // The var takes a counted reference to the new object, which frees it on return once the
        // text has been made.
        juce::var m (o);
        o->setProperty ("eventId", eventId);
        o->setProperty ("payload", payload);
        return juce::JSON::toString (m, true);
    }

    PageBridge bridge;
    std::vector<Sent> sent;
    bool visible = true;
    bool delivered = true;
};

// The returned var owns the object. A key given twice keeps its last value, because setProperty
// overwrites.
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> fields)
{
    auto* o = new juce::DynamicObject();
    for (auto& [k, v] : fields)
        o->setProperty (k, v);
    return juce::var (o);
}
} // namespace

TEST (PageBridge, DispatchesPageMessagesByEventId)
{
    std::vector<juce::String> calls;
    auto options = Options {}.withNativeIntegrationEnabled()
                       .withEventListener ("setModView", [&] (const juce::var& v) { calls.push_back ("a" + v.toString()); })
                       .withEventListener ("setModView", [&] (const juce::var& v) { calls.push_back ("b" + v.toString()); })
                       .withEventListener ("other", [&] (const juce::var&) { calls.push_back ("other"); });
    RecordingBridge r (options);

    // Two listeners share this id and both run, in the order they were added, which is why the
    // calls end as a1, b1.
    EXPECT_TRUE (r.bridge.handleMessage (r.message ("setModView", 1)));
    EXPECT_FALSE (r.bridge.handleMessage (r.message ("setMockLayout", 1))) << "no listener: ignored";
    // Three ways to be malformed: text that does not parse, valid JSON that is not an object, and
    // an object without an eventId. Each returns false and reaches no listener.
    EXPECT_FALSE (r.bridge.handleMessage ("{not json"));
    EXPECT_FALSE (r.bridge.handleMessage ("[1,2]"));
    EXPECT_FALSE (r.bridge.handleMessage ("{\"payload\":3}"));
    EXPECT_EQ (calls, (std::vector<juce::String> { "a1", "b1" }));

    RecordingBridge off (Options {}.withEventListener ("x", [&] (const juce::var&) { calls.push_back ("x"); }));
    EXPECT_FALSE (off.bridge.handleMessage (off.message ("x", 0))) << "native integration disabled";
}

// Deep nesting is refused before the parser sees it (it recurses once per level), in a message
// text and in the batch a POST carries; a megabyte of '[' is what one POST may hold.
TEST (PageBridge, DeeplyNestedMessagesAreRefusedWithoutParsing)
{
    std::vector<juce::String> calls;
    RecordingBridge r (Options {}.withNativeIntegrationEnabled()
                           .withEventListener ("ovDiagLog", [&] (const juce::var& v) { calls.push_back (juce::JSON::toString (v, true)); }));
    // 1048576 - 16 = 1048560 brackets, which leaves a little room below one mebibyte.
    const std::string deep ((1 << 20) - 16, '[');
    EXPECT_FALSE (r.bridge.handleMessage ("{\"eventId\":\"ovDiagLog\",\"payload\":" + juce::String (deep) + "}"));
    EXPECT_TRUE (PageServer::messageTexts (deep).isEmpty());

    // Builds a message whose depth is exactly the given number: the outer object is one level and
    // the arrays supply levels - 1. The innermost value is a string holding an opening bracket, a
    // brace and an escaped quote, so a scan that counted them, or took the escaped quote for the
    // end of the string, would get the depth wrong.
    auto nested = [] (int levels)
    {
        return "{\"eventId\":\"ovDiagLog\",\"payload\":" + juce::String::repeatedString ("[", levels - 1) + "\"[{\\\"\""
               + juce::String::repeatedString ("]", levels - 1) + "}";
    };
    // 1 object + 63 arrays = 64 levels, the deepest message accepted; one more array is refused
    // below.
    EXPECT_TRUE (r.bridge.handleMessage (nested (64))) << "brackets inside strings do not count";
    EXPECT_FALSE (r.bridge.handleMessage (nested (65)));
    // One call for three messages shows that the refused ones never reached the listener.
    ASSERT_EQ (calls.size(), 1u);
    EXPECT_TRUE (calls[0].startsWith ("[[[")) << calls[0];
}

TEST (PageBridge, InitialisationDataKeepsOrderAndAddsLibraryKeys)
{
    // Adding a key a second time appends to its list, so the two slider names end up under one
    // key.
    auto options = Options {}.withNativeIntegrationEnabled()
                       .withEventListener ("logDpr", [] (const juce::var&) {})
                       .withInitialisationData ("hissEnabled", true)
                       .withInitialisationData ("presetIndex", 4)
                       .withInitialisationData ("__juce__sliders", "mix")
                       .withInitialisationData ("__juce__sliders", "expanse");
    RecordingBridge r (options);
    auto data = r.bridge.getInitialisationData();
    auto* o = data.getDynamicObject();
    ASSERT_NE (o, nullptr);

    const auto& props = o->getProperties();
    // Keys added by the caller come first, in the order they were first added, and the library
    // keys follow. The sliders key is already there, so it keeps third place and is not added
    // again.
    const std::vector<juce::String> expected { "hissEnabled", "presetIndex", "__juce__sliders",
                                               "__juce__platform", "__juce__functions",
                                               "__juce__registeredGlobalEventIds", "__juce__toggles",
                                               "__juce__comboBoxes" };
    // Fatal on mismatch, because the loop below indexes the expected names by the property count.
    ASSERT_EQ (props.size(), (int) expected.size());
    for (int i = 0; i < props.size(); ++i)
    {
        EXPECT_EQ (props.getName (i).toString(), expected[(size_t) i]);
        EXPECT_TRUE (props.getValueAt (i).isArray()) << "every key is a list on the page";
    }
    EXPECT_EQ (data["presetIndex"][0], juce::var (4));
    EXPECT_EQ (data["__juce__sliders"].size(), 2);
    EXPECT_EQ (data["__juce__sliders"][1], juce::var ("expanse"));
    EXPECT_EQ (data["__juce__platform"][0], juce::var ("linux"));
    EXPECT_EQ (data["__juce__registeredGlobalEventIds"][0], juce::var ("logDpr"));
}

TEST (PageBridge, EmitsOnlyWhileVisibleAndReportsDelivery)
{
    RecordingBridge r (Options {}.withNativeIntegrationEnabled());
    EXPECT_TRUE (r.bridge.emitIfVisible ("linkMask", 5));
    r.visible = false;
    EXPECT_FALSE (r.bridge.emitIfVisible ("linkMask", 6));
    r.visible = true;
    r.delivered = false;
    EXPECT_FALSE (r.bridge.emitIfVisible ("linkMask", 7)) << "no page connected";

    // Payload 6 is missing because a hidden bridge never calls the sender; 7 was handed over and
    // only its delivery failed.
    ASSERT_EQ (r.sent.size(), 2u);
    EXPECT_EQ (r.sent[0].eventId, "linkMask");
    EXPECT_EQ (r.sent[0].payload, juce::var (5));
    EXPECT_EQ (r.sent[1].payload, juce::var (7));
}

TEST (PageBridge, ResourcesComeFromTheProvider)
{
    // Without a provider even the root path yields no resource.
    RecordingBridge none (Options {});
    EXPECT_FALSE (none.bridge.getResource ("/").has_value());

    auto provider = [] (const juce::String& path) -> std::optional<Resource>
    {
        if (path != "/a.txt")
            return std::nullopt;
        return Resource { { std::byte ('h'), std::byte ('i') }, "text/plain" };
    };
    RecordingBridge r (Options {}.withResourceProvider (provider, juce::String ("http://127.0.0.1:5173")));
    ASSERT_TRUE (r.bridge.getResource ("/a.txt").has_value());
    EXPECT_EQ (r.bridge.getResource ("/a.txt")->data.size(), 2u);
    EXPECT_FALSE (r.bridge.getResource ("/b.txt").has_value());
    EXPECT_EQ (*r.bridge.getOptions().getAllowedOrigin(), "http://127.0.0.1:5173");
}

// A relay and attachment on a real processor parameter, driven with the frontend library's
// own messages.
class SliderRelayTest : public ::testing::Test, private juce::AudioProcessorListener
{
protected:
    // The bridge is built from options that already carry the receiver's and the relay's
    // listeners. The attachment comes last because it sends its initial update on construction,
    // and that is recorded only if the bridge exists by then. If the parameter is missing, the
    // fatal assertion ends the set-up and the test body is skipped.
    void SetUp() override
    {
        param = processor.parameters.getParameter ("mix");
        ASSERT_NE (param, nullptr);
        processor.addListener (this);
        bridge = std::make_unique<RecordingBridge> (relay.buildOptions (receiver.buildOptions (Options {}.withNativeIntegrationEnabled())));
        attachment = std::make_unique<WebSliderParameterAttachment> (*param, relay, nullptr);
    }

    // Undoes the set-up in reverse while the relay, the parameter and the processor still exist.
    void TearDown() override
    {
        attachment.reset();
        processor.removeListener (this);
    }

    // The result of handleMessage is dropped, so tests using this judge a message by its effect on
    // the parameter or the recorded events.
    void send (const juce::var& payload) { bridge->bridge.handleMessage (bridge->message ("__juce__slidermix", payload)); }

    // Returns copies, so a result stays valid after the recorded list is cleared or grows.
    std::vector<Sent> eventsOfType (const juce::String& type) const
    {
        std::vector<Sent> out;
        for (auto& s : bridge->sent)
            if (s.payload["eventType"].toString() == type)
                out.push_back (s);
        return out;
    }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { gestures.push_back ("begin " + juce::String (index)); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { gestures.push_back ("end " + juce::String (index)); }

    // Members are destroyed in reverse order, so the processor and the relay outlive the
    // attachment that refers to them.
    NimbrelProcessor processor;
    juce::RangedAudioParameter* param = nullptr;
    WebSliderRelay relay { "mix" };
    WebControlParameterIndexReceiver receiver;
    std::unique_ptr<RecordingBridge> bridge;
    std::unique_ptr<WebSliderParameterAttachment> attachment;
    std::vector<juce::String> gestures;
};

TEST_F (SliderRelayTest, AttachmentSendsPropertiesAndValueInTheLibraryFormat)
{
    EXPECT_EQ (relay.getEventId().toString(), "__juce__slidermix");
    auto props = eventsOfType ("propertiesChanged");
    auto values = eventsOfType ("valueChanged");
    ASSERT_EQ (props.size(), 1u) << "initial update at construction";
    ASSERT_EQ (values.size(), 1u);
    EXPECT_EQ (props[0].eventId, "__juce__slidermix");

    const auto& range = param->getNormalisableRange();
    const auto& p = props[0].payload;
    EXPECT_DOUBLE_EQ ((double) p["start"], (double) range.start);
    EXPECT_DOUBLE_EQ ((double) p["end"], (double) range.end);
    EXPECT_DOUBLE_EQ ((double) p["skew"], (double) range.skew);
    EXPECT_EQ (p["name"].toString(), param->getName (100));
    EXPECT_EQ ((int) p["numSteps"], param->getNumSteps());
    EXPECT_EQ ((int) p["parameterIndex"], param->getParameterIndex());
    for (auto* key : { "label", "interval" })
        EXPECT_TRUE (p.hasProperty (key)) << key;
    // The page gets the value in the parameter's own range, not the normalised 0 to 1 value, hence
    // the conversion.
    EXPECT_NEAR ((double) values[0].payload["value"], range.convertFrom0to1 (param->getValue()), 1e-6);

    // Drops the update from construction, so the counts below cover only the answer to the
    // request.
    bridge->sent.clear();
    send (object ({ { "eventType", "requestInitialUpdate" } }));
    EXPECT_EQ (eventsOfType ("propertiesChanged").size(), 1u);
    EXPECT_EQ (eventsOfType ("valueChanged").size(), 1u);
}

TEST_F (SliderRelayTest, PageDragMovesTheParameterWithGestures)
{
    const auto& range = param->getNormalisableRange();
    // The target is snapped to a legal value first and then normalised again, so the expected
    // position is one the parameter can really hold, even if 0.25 falls between two steps.
    const float target = range.snapToLegalValue (range.convertFrom0to1 (0.25f));
    const float expected = range.convertTo0to1 (target);

    send (object ({ { "eventType", "sliderDragStarted" } }));
    send (object ({ { "eventType", "valueChanged" }, { "value", target } }));
    send (object ({ { "eventType", "sliderDragEnded" } }));

    EXPECT_NEAR (param->getValue(), expected, 1e-6);
    const auto index = juce::String (param->getParameterIndex());
    // Exactly one begin and one end: the value message between them opens no gesture of its own.
    EXPECT_EQ (gestures, (std::vector<juce::String> { "begin " + index, "end " + index }));

    // Malformed values are ignored rather than moving the parameter.
    send (object ({ { "eventType", "valueChanged" }, { "value", "loud" } }));
    send (object ({ { "eventType", "valueChanged" } }));
    // The value here is well formed, so only the unknown event type keeps the parameter from
    // moving.
    send (object ({ { "eventType", "somethingElse" }, { "value", 0.0 } }));
    EXPECT_NEAR (param->getValue(), expected, 1e-6);
}

TEST_F (SliderRelayTest, HostChangesReachThePageOnlyWhileVisible)
{
    bridge->sent.clear();
    param->setValueNotifyingHost (0.75f);
    auto values = eventsOfType ("valueChanged");
    ASSERT_EQ (values.size(), 1u);
    EXPECT_NEAR ((double) values[0].payload["value"], param->getNormalisableRange().convertFrom0to1 (param->getValue()), 1e-6);

    bridge->visible = false;
    param->setValueNotifyingHost (0.5f);
    // Still the one event from 0.75; the change to 0.5 was made while hidden and is not recorded.
    EXPECT_EQ (eventsOfType ("valueChanged").size(), 1u);
}

TEST_F (SliderRelayTest, RelayStopsSendingWhenTheBridgeGoes)
{
    // The relay and the attachment are still alive here, so the next parameter change runs through
    // them with no bridge behind it.
    bridge.reset();
    param->setValueNotifyingHost (0.6f); // must not touch the destroyed bridge
    SUCCEED();
}

TEST_F (SliderRelayTest, IndexReceiverKeepsTheLastReportedIndex)
{
    // -1 is the value before the page has reported anything.
    EXPECT_EQ (receiver.getControlParameterIndex(), -1);
    bridge->bridge.handleMessage (bridge->message ("__juce__controlParameterIndexChanged", 12));
    EXPECT_EQ (receiver.getControlParameterIndex(), 12);
    // The library reads the index from an attribute, so it may arrive as text.
    bridge->bridge.handleMessage (bridge->message ("__juce__controlParameterIndexChanged", "7"));
    EXPECT_EQ (receiver.getControlParameterIndex(), 7);
    // A reported -1 replaces the stored 7 like any other index.
    bridge->bridge.handleMessage (bridge->message ("__juce__controlParameterIndexChanged", -1));
    EXPECT_EQ (receiver.getControlParameterIndex(), -1);
}
