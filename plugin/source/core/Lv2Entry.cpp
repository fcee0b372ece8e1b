// The LV2 entry points: JUCE 7.0.5's LV2 wrapper, compiled under the names nimbrel_juce_lv2_descriptor
// and nimbrel_juce_lv2ui_descriptor (plugin/CMakeLists.txt), inside a layer of our own that lets hosts
// hear the parameter values. JUCE's wrapper sends a parameter's value only after the plug-in itself
// changed it and ignores patch:Get, so a host reads 0 for every parameter until then (jalv showed
// 0.000000 for all 302). This layer answers patch:Get with patch:Set messages, and announces every
// value after activation and after a state restore. Everything else is JUCE's, unchanged.

#include "core/PluginEntry.h"

#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

extern "C" const LV2_Descriptor* nimbrel_juce_lv2_descriptor (uint32_t index);
extern "C" const LV2UI_Descriptor* nimbrel_juce_lv2ui_descriptor (uint32_t index);

namespace
{
struct Uris
{
    LV2_URID atomBlank, atomObject, atomUrid, atomSequence, patchGet, patchSet, patchProperty, patchValue;

    explicit Uris (const LV2_URID_Map& map)
    {
        const auto m = [&map] (const char* uri) { return map.map (map.handle, uri); };
        atomBlank = m (LV2_ATOM__Blank);
        atomObject = m (LV2_ATOM__Object);
        atomUrid = m (LV2_ATOM__URID);
        atomSequence = m (LV2_ATOM__Sequence);
        patchGet = m (LV2_PATCH__Get);
        patchSet = m (LV2_PATCH__Set);
        patchProperty = m (LV2_PATCH__property);
        patchValue = m (LV2_PATCH__value);
    }
};

struct Parameter
{
    juce::AudioProcessorParameter* parameter;
    juce::RangedAudioParameter* ranged; // null for a parameter without a range
    LV2_URID urid;

    // In the units JUCE's wrapper sends and takes: the plain value.
    float plainValue() const noexcept
    {
        return ranged != nullptr ? ranged->convertFrom0to1 (ranged->getValue()) : parameter->getValue();
    }
};

struct Instance
{
    Instance (LV2_Handle juceHandle, juce::AudioProcessor& processor, const LV2_URID_Map& map) : juce (juceHandle), uris (map)
    {
        lv2_atom_forge_init (&forge, const_cast<LV2_URID_Map*> (&map));
        // JUCE's ports: the audio inputs, the audio outputs, then the control sequences in and out.
        const auto audioPorts = (uint32_t) (processor.getTotalNumInputChannels() + processor.getTotalNumOutputChannels());
        sequenceIn = audioPorts;
        sequenceOut = audioPorts + 1;
        for (auto* p : processor.getParameters())
        {
            // JUCE names a parameter "<plug-in URI>:<id>"; our ids need no escaping.
            const auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p);
            const auto uri = juce::String (JucePlugin_LV2URI) + ":" + (withId != nullptr ? withId->getParameterID() : juce::String());
            parameters.push_back ({ p, dynamic_cast<juce::RangedAudioParameter*> (p), map.map (map.handle, uri.toRawUTF8()) });
        }
        for (size_t i = 0; i < parameters.size(); ++i)
            byUrid.emplace_back (parameters[i].urid, i);
        std::sort (byUrid.begin(), byUrid.end());
        pending.assign (parameters.size(), 0);
    }

    void requestAll() noexcept
    {
        std::fill (pending.begin(), pending.end(), (uint8_t) 1);
        cursor = 0;
    }

    void request (LV2_URID property) noexcept
    {
        const auto it = std::lower_bound (byUrid.begin(), byUrid.end(), std::make_pair (property, (size_t) 0));
        if (it != byUrid.end() && it->first == property)
        {
            pending[it->second] = 1;
            cursor = std::min (cursor, it->second);
        }
    }

    // patch:Get without a property asks for every value; with one, for that one.
    void readRequests() noexcept
    {
        if (input == nullptr || input->atom.type != uris.atomSequence)
            return;
        LV2_ATOM_SEQUENCE_FOREACH (input, event)
        {
            if (event->body.type != uris.atomObject && event->body.type != uris.atomBlank)
                continue;
            const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
            if (object->body.otype != uris.patchGet)
                continue;
            const LV2_Atom* property = nullptr;
            lv2_atom_object_get (object, uris.patchProperty, &property, 0);
            if (property == nullptr)
                requestAll();
            else if (property->type == uris.atomUrid)
                request (reinterpret_cast<const LV2_Atom_URID*> (property)->body);
        }
    }

    // Appends a patch:Set for each requested value after what JUCE's wrapper wrote; what does not fit
    // in the host's buffer goes with the next cycle.
    void sendRequested (uint32_t capacity) noexcept
    {
        if (output == nullptr || output->atom.type != uris.atomSequence || capacity < sizeof (LV2_Atom))
            return;
        const uint32_t bodyCapacity = capacity - (uint32_t) sizeof (LV2_Atom);
        for (; cursor < parameters.size(); ++cursor)
        {
            if (pending[cursor] == 0)
                continue;
            alignas (8) uint8_t event[128];
            lv2_atom_forge_set_buffer (&forge, event, sizeof (event));
            lv2_atom_forge_frame_time (&forge, 0);
            LV2_Atom_Forge_Frame frame;
            lv2_atom_forge_object (&forge, &frame, 0, uris.patchSet);
            lv2_atom_forge_key (&forge, uris.patchProperty);
            lv2_atom_forge_urid (&forge, parameters[cursor].urid);
            lv2_atom_forge_key (&forge, uris.patchValue);
            lv2_atom_forge_float (&forge, parameters[cursor].plainValue());
            lv2_atom_forge_pop (&forge, &frame);
            if (output->atom.size > bodyCapacity
                || lv2_atom_sequence_append_event (output, bodyCapacity, reinterpret_cast<const LV2_Atom_Event*> (event)) == nullptr)
                return;
            pending[cursor] = 0;
        }
    }

    LV2_Handle juce;
    Uris uris;
    LV2_Atom_Forge forge {};
    uint32_t sequenceIn = 0, sequenceOut = 0;
    const LV2_Atom_Sequence* input = nullptr;
    LV2_Atom_Sequence* output = nullptr;
    std::vector<Parameter> parameters;
    std::vector<std::pair<LV2_URID, size_t>> byUrid;
    std::vector<uint8_t> pending;
    size_t cursor = 0;
    // Set by activation and state restore (host threads), taken by run().
    std::atomic<bool> announceAll { false };
};

const LV2_Descriptor& juceDescriptor()
{
    return *nimbrel_juce_lv2_descriptor (0);
}

Instance& instanceOf (LV2_Handle handle)
{
    return *static_cast<Instance*> (handle);
}

template <typename T>
T featureData (const LV2_Feature* const* features, const char* uri)
{
    for (auto* f = features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp ((*f)->URI, uri) == 0)
            return static_cast<T> ((*f)->data);
    return nullptr;
}

LV2_Handle instantiate (const LV2_Descriptor*, double rate, const char* bundle, const LV2_Feature* const* features)
{
    const auto* map = featureData<const LV2_URID_Map*> (features, LV2_URID__map);
    auto* juceHandle = juceDescriptor().instantiate (&juceDescriptor(), rate, bundle, features);
    auto* processor = nimbrel::takeProcessorCreatedOnThisThread();
    if (juceHandle == nullptr || processor == nullptr || map == nullptr)
    {
        if (juceHandle != nullptr)
            juceDescriptor().cleanup (juceHandle);
        return nullptr;
    }
    return new Instance (juceHandle, *processor, *map);
}

void connectPort (LV2_Handle handle, uint32_t port, void* data)
{
    auto& in = instanceOf (handle);
    if (port == in.sequenceIn)
        in.input = static_cast<const LV2_Atom_Sequence*> (data);
    else if (port == in.sequenceOut)
        in.output = static_cast<LV2_Atom_Sequence*> (data);
    juceDescriptor().connect_port (in.juce, port, data);
}

void activate (LV2_Handle handle)
{
    auto& in = instanceOf (handle);
    juceDescriptor().activate (in.juce);
    in.announceAll.store (true);
}

void run (LV2_Handle handle, uint32_t samples)
{
    auto& in = instanceOf (handle);
    if (in.announceAll.exchange (false))
        in.requestAll();
    in.readRequests();
    // The host sets the output's size to its capacity; JUCE's wrapper overwrites it with what it wrote.
    const uint32_t capacity = in.output != nullptr ? in.output->atom.size : 0;
    juceDescriptor().run (in.juce, samples);
    in.sendRequested (capacity);
}

void deactivate (LV2_Handle handle)
{
    juceDescriptor().deactivate (instanceOf (handle).juce);
}

void cleanup (LV2_Handle handle)
{
    auto* in = &instanceOf (handle);
    juceDescriptor().cleanup (in->juce);
    delete in;
}

const LV2_State_Interface& juceState()
{
    return *static_cast<const LV2_State_Interface*> (juceDescriptor().extension_data (LV2_STATE__interface));
}

LV2_State_Status saveState (LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state, uint32_t flags,
                            const LV2_Feature* const* features)
{
    return juceState().save (instanceOf (handle).juce, store, state, flags, features);
}

LV2_State_Status restoreState (LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state,
                               uint32_t flags, const LV2_Feature* const* features)
{
    auto& in = instanceOf (handle);
    const auto status = juceState().restore (in.juce, retrieve, state, flags, features);
    in.announceAll.store (true);
    return status;
}

const void* extensionData (const char* uri)
{
    // The state interface takes the instance; every other extension JUCE offers (its TTL writer) does not.
    static const LV2_State_Interface state { saveState, restoreState };
    if (std::strcmp (uri, LV2_STATE__interface) == 0)
        return juceDescriptor().extension_data (uri) != nullptr ? &state : nullptr;
    return juceDescriptor().extension_data (uri);
}

// JUCE's editor reaches its own instance through the host's instance-access feature, which carries ours.
LV2UI_Handle instantiateUi (const LV2UI_Descriptor*, const char* pluginUri, const char* bundle,
                            LV2UI_Write_Function write, LV2UI_Controller controller, LV2UI_Widget* widget,
                            const LV2_Feature* const* features)
{
    std::vector<LV2_Feature> copies;
    for (auto* f = features; f != nullptr && *f != nullptr; ++f)
        copies.push_back (**f);
    for (auto& f : copies)
        if (std::strcmp (f.URI, LV2_INSTANCE_ACCESS_URI) == 0 && f.data != nullptr)
            f.data = instanceOf (f.data).juce;
    std::vector<const LV2_Feature*> list;
    for (auto& f : copies)
        list.push_back (&f);
    list.push_back (nullptr);
    const auto* juceUi = nimbrel_juce_lv2ui_descriptor (0);
    return juceUi->instantiate (juceUi, pluginUri, bundle, write, controller, widget, list.data());
}
} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    if (index != 0)
        return nullptr;
    static const LV2_Descriptor descriptor { juceDescriptor().URI, instantiate, connectPort, activate, run,
                                             deactivate, cleanup, extensionData };
    return &descriptor;
}

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    const auto* juceUi = nimbrel_juce_lv2ui_descriptor (index);
    if (juceUi == nullptr)
        return nullptr;
    static const LV2UI_Descriptor descriptor { juceUi->URI, instantiateUi, juceUi->cleanup, juceUi->port_event,
                                               juceUi->extension_data };
    return &descriptor;
}
