// The LV2 entry points: JUCE 7.0.5's LV2 wrapper, compiled under the names nimbrel_juce_lv2_descriptor
// and nimbrel_juce_lv2ui_descriptor (plugin/CMakeLists.txt), inside a layer of our own that
// - lets hosts hear the parameter values: JUCE's wrapper sends a parameter's value only after the
//   plug-in itself changed it and ignores patch:Get, so a host read 0 for every parameter until then
//   (jalv showed 0.000000 for all 302). This layer answers patch:Get with patch:Set messages and
//   announces every value after activation and after a state restore, a bounded number per run;
// - checks what the host sends before anything reads it: only events that lie wholly inside the
//   host's sequence, whose object properties lie wholly inside their object and whose numbers carry
//   their size reach JUCE's wrapper (a copy of the sequence), and a patch:Set of a value that is not
//   finite is dropped;
// - gives hosts what the bundle's metadata promises (tools/lv2ttl): choices travel as atom:Int and
//   switches as atom:Bool, both atom ports are optional, and a host without urid:map, opts:options or
//   bufs:boundedBlockLength gets a stand-in for each (runs longer than the largest block are split).
// Everything else is JUCE's, unchanged.

#include "core/PluginEntry.h"

#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

extern "C" const LV2_Descriptor* nimbrel_juce_lv2_descriptor (uint32_t index);
extern "C" const LV2UI_Descriptor* nimbrel_juce_lv2ui_descriptor (uint32_t index);

namespace
{
// patch:Set messages this layer adds to one run at most: after activation or a state restore the
// 302 values go out over ten runs or so instead of all in the first one, whose deadline is short.
constexpr uint32_t kAnnouncementsPerRun = 32;
// The largest block when the host states none (no opts:options or no bufs:maxBlockLength in it).
constexpr int32_t kFallbackBlock = 4096;
// Bytes of the host's input sequence that reach JUCE's wrapper per run (ours is a checked copy).
constexpr uint32_t kInputCapacity = 65536;

// A URID map for hosts that offer none (lilv's lv2apply, for one); such hosts send no atoms, so the
// numbers only have to agree within the plug-in. Used while instances are built, never in run().
struct StandInMap
{
    std::mutex lock;
    std::vector<std::string> uris;

    static LV2_URID map (LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& self = *static_cast<StandInMap*> (handle);
        const std::lock_guard<std::mutex> guard (self.lock);
        const auto it = std::find (self.uris.begin(), self.uris.end(), uri);
        if (it != self.uris.end())
            return (LV2_URID) (it - self.uris.begin()) + 1;
        self.uris.emplace_back (uri);
        return (LV2_URID) self.uris.size();
    }
};

LV2_URID_Map& standInMap()
{
    static StandInMap table;
    static LV2_URID_Map map { &table, StandInMap::map };
    return map;
}

struct Uris
{
    LV2_URID atomBlank, atomObject, atomUrid, atomSequence, atomInt, atomLong, atomFloat, atomDouble, atomBool,
        patchGet, patchSet, patchProperty, patchValue, maxBlockLength, nominalBlockLength;

    explicit Uris (const LV2_URID_Map& map)
    {
        const auto m = [&map] (const char* uri) { return map.map (map.handle, uri); };
        atomBlank = m (LV2_ATOM__Blank);
        atomObject = m (LV2_ATOM__Object);
        atomUrid = m (LV2_ATOM__URID);
        atomSequence = m (LV2_ATOM__Sequence);
        atomInt = m (LV2_ATOM__Int);
        atomLong = m (LV2_ATOM__Long);
        atomFloat = m (LV2_ATOM__Float);
        atomDouble = m (LV2_ATOM__Double);
        atomBool = m (LV2_ATOM__Bool);
        patchGet = m (LV2_PATCH__Get);
        patchSet = m (LV2_PATCH__Set);
        patchProperty = m (LV2_PATCH__property);
        patchValue = m (LV2_PATCH__value);
        maxBlockLength = m (LV2_BUF_SIZE__maxBlockLength);
        nominalBlockLength = m (LV2_BUF_SIZE__nominalBlockLength);
    }

    bool isObject (const LV2_Atom& atom) const noexcept { return atom.type == atomObject || atom.type == atomBlank; }

    // The size a number or URID needs; 0 for other atoms.
    uint32_t scalarSize (LV2_URID type) const noexcept
    {
        if (type == atomInt || type == atomFloat || type == atomBool || type == atomUrid)
            return 4;
        if (type == atomLong || type == atomDouble)
            return 8;
        return 0;
    }

    bool carriesItsSize (const LV2_Atom& atom) const noexcept { return atom.size >= scalarSize (atom.type); }

    bool isFinite (const LV2_Atom& atom) const noexcept
    {
        if (atom.type == atomFloat)
            return std::isfinite (*reinterpret_cast<const float*> (&atom + 1));
        if (atom.type == atomDouble)
            return std::isfinite (*reinterpret_cast<const double*> (&atom + 1));
        return true;
    }
};

uint64_t padded (uint64_t size) noexcept
{
    return (size + 7u) & ~uint64_t { 7 };
}

// Calls fn (event) for each event that lies wholly inside the `size` body bytes of `sequence`, in
// order, and stops at the first that does not.
template <typename Fn>
void forEachWholeEvent (const LV2_Atom_Sequence& sequence, uint64_t size, Fn&& fn)
{
    const auto* body = reinterpret_cast<const uint8_t*> (&sequence.body);
    for (uint64_t offset = sizeof (LV2_Atom_Sequence_Body); offset + sizeof (LV2_Atom_Event) <= size;)
    {
        const auto* event = reinterpret_cast<const LV2_Atom_Event*> (body + offset);
        const uint64_t total = sizeof (LV2_Atom_Event) + (uint64_t) event->body.size;
        if (offset + total > size)
            return;
        fn (*event);
        offset += padded (total);
    }
}

// Calls fn (property) for each property of an object whose body holds `size` bytes; false when a
// property runs past the object's end (nothing after it is visited then).
template <typename Fn>
bool forEachWholeProperty (const LV2_Atom_Object& object, Fn&& fn)
{
    const uint64_t size = object.atom.size;
    if (size < sizeof (LV2_Atom_Object_Body))
        return false;
    const auto* body = reinterpret_cast<const uint8_t*> (&object.body);
    for (uint64_t offset = sizeof (LV2_Atom_Object_Body); offset < size;)
    {
        if (offset + sizeof (LV2_Atom_Property_Body) > size)
            return false;
        const auto* property = reinterpret_cast<const LV2_Atom_Property_Body*> (body + offset);
        const uint64_t total = sizeof (LV2_Atom_Property_Body) + (uint64_t) property->value.size;
        if (offset + total > size)
            return false;
        if (! fn (*property))
            return false;
        offset += padded (total);
    }
    return true;
}

enum class Kind : uint8_t { number, choice, toggle };

struct Parameter
{
    juce::AudioProcessorParameter* parameter;
    juce::RangedAudioParameter* ranged; // null for a parameter without a range
    LV2_URID urid;
    Kind kind;

    // In the units JUCE's wrapper sends and takes: the plain value.
    float plainValue() const noexcept
    {
        return ranged != nullptr ? ranged->convertFrom0to1 (ranged->getValue()) : parameter->getValue();
    }
};

Kind kindOf (juce::AudioProcessorParameter* p)
{
    if (dynamic_cast<juce::AudioParameterChoice*> (p) != nullptr)
        return Kind::choice;
    if (dynamic_cast<juce::AudioParameterBool*> (p) != nullptr)
        return Kind::toggle;
    return Kind::number;
}

// The features JUCE's wrapper requires, the host's own where it has them.
struct Features
{
    Features (const LV2_Feature* const* host, const LV2_URID_Map*& map)
    {
        bool bounded = false;
        const LV2_Options_Option* options = nullptr;
        for (auto* f = host; f != nullptr && *f != nullptr; ++f)
        {
            if (std::strcmp ((*f)->URI, LV2_URID__map) == 0 && (*f)->data != nullptr)
                map = static_cast<const LV2_URID_Map*> ((*f)->data);
            else if (std::strcmp ((*f)->URI, LV2_OPTIONS__options) == 0)
                options = static_cast<const LV2_Options_Option*> ((*f)->data);
            else if (std::strcmp ((*f)->URI, LV2_BUF_SIZE__boundedBlockLength) == 0)
                bounded = true;
            if (std::strcmp ((*f)->URI, LV2_URID__map) != 0 && std::strcmp ((*f)->URI, LV2_OPTIONS__options) != 0)
                list.push_back (*f);
        }
        if (map == nullptr)
            map = &standInMap();
        const Uris uris (*map);

        // The host's largest block if it states one; its nominal block or ours otherwise.
        int64_t stated = 0, nominal = 0;
        for (auto* o = options; o != nullptr && o->key != 0; ++o)
        {
            int64_t value = 0;
            if (o->type == uris.atomInt && o->size == sizeof (int32_t))
                value = *static_cast<const int32_t*> (o->value);
            else if (o->type == uris.atomLong && o->size == sizeof (int64_t))
                value = *static_cast<const int64_t*> (o->value);
            if (o->key == uris.maxBlockLength)
                stated = value;
            else if (o->key == uris.nominalBlockLength)
                nominal = value;
        }
        maxBlock = (int32_t) juce::jlimit<int64_t> (1, 1 << 20, stated > 0 ? stated : nominal > 0 ? nominal : kFallbackBlock);

        standInOptions[0] = { LV2_OPTIONS_INSTANCE, 0, uris.maxBlockLength, sizeof (int32_t), uris.atomInt, &maxBlock };
        standInOptions[1] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };
        mapFeature = { LV2_URID__map, const_cast<LV2_URID_Map*> (map) };
        optionsFeature = { LV2_OPTIONS__options, standInOptions };
        list.push_back (&mapFeature);
        list.push_back (&optionsFeature);
        if (! bounded)
            list.push_back (&boundedFeature);
        list.push_back (nullptr);
    }

    int32_t maxBlock = kFallbackBlock;
    LV2_Options_Option standInOptions[2] {};
    LV2_Feature mapFeature {}, optionsFeature {}, boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    std::vector<const LV2_Feature*> list;
};

struct Instance
{
    Instance (LV2_Handle juceHandle, juce::AudioProcessor& processor, const LV2_URID_Map& map, int32_t largestBlock)
        : juce (juceHandle), uris (map), maxBlock ((uint32_t) largestBlock)
    {
        lv2_atom_forge_init (&forge, const_cast<LV2_URID_Map*> (&map));
        // JUCE's ports: the audio inputs, the audio outputs, then the control sequences in and out.
        numInputs = (uint32_t) processor.getTotalNumInputChannels();
        audioPorts = numInputs + (uint32_t) processor.getTotalNumOutputChannels();
        sequenceIn = audioPorts;
        sequenceOut = audioPorts + 1;
        audio.assign (audioPorts, nullptr);
        for (auto* p : processor.getParameters())
        {
            // JUCE names a parameter "<plug-in URI>:<id>"; our ids need no escaping.
            const auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p);
            const auto uri = juce::String (JucePlugin_LV2URI) + ":" + (withId != nullptr ? withId->getParameterID() : juce::String());
            parameters.push_back ({ p, dynamic_cast<juce::RangedAudioParameter*> (p), map.map (map.handle, uri.toRawUTF8()), kindOf (p) });
        }
        for (size_t i = 0; i < parameters.size(); ++i)
            byUrid.emplace_back (parameters[i].urid, i);
        std::sort (byUrid.begin(), byUrid.end());
        pending.assign (parameters.size(), 0);

        checkedInput.assign (kInputCapacity / sizeof (uint64_t), 0);
        spareOutput.assign (kInputCapacity / sizeof (uint64_t), 0);
        emptyInput.atom = { sizeof (LV2_Atom_Sequence_Body), uris.atomSequence };
        emptyInput.body = { 0, 0 };
        juceDescriptor().connect_port (juce, sequenceIn, checkedInputSequence());
    }

    static const LV2_Descriptor& juceDescriptor()
    {
        return *nimbrel_juce_lv2_descriptor (0);
    }

    LV2_Atom_Sequence* checkedInputSequence() noexcept { return reinterpret_cast<LV2_Atom_Sequence*> (checkedInput.data()); }
    LV2_Atom_Sequence* spareOutputSequence() noexcept { return reinterpret_cast<LV2_Atom_Sequence*> (spareOutput.data()); }

    const Parameter* parameterFor (LV2_URID property) const noexcept
    {
        const auto it = std::lower_bound (byUrid.begin(), byUrid.end(), std::make_pair (property, (size_t) 0));
        return it != byUrid.end() && it->first == property ? &parameters[it->second] : nullptr;
    }

    void requestAll() noexcept
    {
        std::fill (pending.begin(), pending.end(), (uint8_t) 1);
        cursor = 0;
    }

    void request (LV2_URID property) noexcept
    {
        if (const auto* p = parameterFor (property))
        {
            const auto index = (size_t) (p - parameters.data());
            pending[index] = 1;
            cursor = std::min (cursor, index);
        }
    }

    // An event JUCE's wrapper and this layer may read in full: its object's properties lie inside
    // it, its numbers carry their size, and a patch:Set's value is finite.
    bool acceptable (const LV2_Atom_Event& event) const noexcept
    {
        if (! uris.carriesItsSize (event.body))
            return false;
        if (! uris.isObject (event.body))
            return true;
        const auto& object = reinterpret_cast<const LV2_Atom_Object&> (event.body);
        const bool set = object.body.otype == uris.patchSet;
        return forEachWholeProperty (object, [&] (const LV2_Atom_Property_Body& property)
        {
            return uris.carriesItsSize (property.value) && ! (set && property.key == uris.patchValue && ! uris.isFinite (property.value));
        });
    }

    // Copies what the host sent, event by event, into the sequence JUCE's wrapper reads.
    void checkInput() noexcept
    {
        auto* checked = checkedInputSequence();
        checked->atom = { sizeof (LV2_Atom_Sequence_Body), uris.atomSequence };
        checked->body = { 0, 0 };
        if (input == nullptr || input->atom.type != uris.atomSequence || input->atom.size < sizeof (LV2_Atom_Sequence_Body))
            return;
        checked->body.unit = input->body.unit;
        const auto capacity = (uint32_t) (kInputCapacity - sizeof (LV2_Atom));
        forEachWholeEvent (*input, input->atom.size, [&] (const LV2_Atom_Event& event)
        {
            if (acceptable (event))
                lv2_atom_sequence_append_event (checked, capacity, &event);
        });
    }

    // Calls fn (object) for each message of type `otype` that lies wholly inside the sequence.
    template <typename Fn>
    void forEachMessage (const LV2_Atom_Sequence& sequence, LV2_URID otype, Fn&& fn) const noexcept
    {
        forEachWholeEvent (sequence, sequence.atom.size, [&] (const LV2_Atom_Event& event)
        {
            if (! uris.isObject (event.body))
                return;
            const auto& object = reinterpret_cast<const LV2_Atom_Object&> (event.body);
            if (object.body.otype == otype)
                fn (object);
        });
    }

    // patch:Get without a property asks for every value; with one, for that one.
    void readRequests() noexcept
    {
        forEachMessage (*checkedInputSequence(), uris.patchGet, [&] (const LV2_Atom_Object& object)
        {
            const LV2_Atom* property = nullptr;
            forEachWholeProperty (object, [&] (const LV2_Atom_Property_Body& p)
            {
                if (p.key == uris.patchProperty)
                    property = &p.value;
                return property == nullptr;
            });
            if (property == nullptr)
                requestAll();
            else if (property->type == uris.atomUrid)
                request (reinterpret_cast<const LV2_Atom_URID*> (property)->body);
        });
    }

    void forgeValue (const Parameter& p) noexcept
    {
        const auto value = p.plainValue();
        if (p.kind == Kind::choice)
            lv2_atom_forge_int (&forge, (int32_t) std::lround (value));
        else if (p.kind == Kind::toggle)
            lv2_atom_forge_bool (&forge, value >= 0.5f);
        else
            lv2_atom_forge_float (&forge, value);
    }

    // JUCE's wrapper sends every value as atom:Float; the metadata types choices as atom:Int and
    // switches as atom:Bool, so their values are retyped in place (all three are four bytes).
    void retypeOutput (uint32_t capacity) noexcept
    {
        if (output == nullptr || output->atom.type != uris.atomSequence || output->atom.size > capacity)
            return;
        forEachMessage (*output, uris.patchSet, [&] (const LV2_Atom_Object& object)
        {
            const Parameter* target = nullptr;
            LV2_Atom* value = nullptr;
            forEachWholeProperty (object, [&] (const LV2_Atom_Property_Body& p)
            {
                if (p.key == uris.patchProperty && p.value.type == uris.atomUrid && p.value.size >= sizeof (LV2_URID))
                    target = parameterFor (reinterpret_cast<const LV2_Atom_URID&> (p.value).body);
                else if (p.key == uris.patchValue)
                    value = const_cast<LV2_Atom*> (&p.value);
                return true;
            });
            if (target == nullptr || value == nullptr || target->kind == Kind::number || value->type != uris.atomFloat
                || value->size != sizeof (float))
                return;
            auto* body = reinterpret_cast<float*> (value + 1);
            const auto plain = *body;
            if (target->kind == Kind::choice)
            {
                value->type = uris.atomInt;
                *reinterpret_cast<int32_t*> (body) = (int32_t) std::lround (plain);
            }
            else
            {
                value->type = uris.atomBool;
                *reinterpret_cast<int32_t*> (body) = plain >= 0.5f ? 1 : 0;
            }
        });
    }

    // Appends a patch:Set for up to kAnnouncementsPerRun requested values after what JUCE's wrapper
    // wrote; the rest, and what does not fit in the host's buffer, go with the next runs.
    void sendRequested (uint32_t capacity) noexcept
    {
        if (output == nullptr || output->atom.type != uris.atomSequence || capacity < sizeof (LV2_Atom))
            return;
        const uint32_t bodyCapacity = capacity - (uint32_t) sizeof (LV2_Atom);
        for (uint32_t sent = 0; cursor < parameters.size() && sent < kAnnouncementsPerRun; ++cursor)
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
            forgeValue (parameters[cursor]);
            lv2_atom_forge_pop (&forge, &frame);
            if (output->atom.size > bodyCapacity
                || lv2_atom_sequence_append_event (output, bodyCapacity, reinterpret_cast<const LV2_Atom_Event*> (event)) == nullptr)
                return;
            pending[cursor] = 0;
            ++sent;
        }
    }

    void connectAudio (uint32_t offset) noexcept
    {
        for (uint32_t port = 0; port < audioPorts; ++port)
            juceDescriptor().connect_port (juce, port, audio[port] != nullptr ? audio[port] + offset : nullptr);
    }

    // One run of JUCE's wrapper; a run longer than the largest block goes as several, the host's
    // events with the first part and JUCE's messages from the last one.
    void runJuce (uint32_t samples, uint32_t capacity) noexcept
    {
        if (samples <= maxBlock)
        {
            juceDescriptor().run (juce, samples);
            return;
        }
        for (uint32_t done = 0; done < samples;)
        {
            const auto part = std::min (maxBlock, samples - done);
            const bool last = done + part == samples;
            connectAudio (done);
            if (done > 0)
                juceDescriptor().connect_port (juce, sequenceIn, &emptyInput);
            if (! last)
            {
                spareOutputSequence()->atom.size = (uint32_t) (kInputCapacity - sizeof (LV2_Atom));
                juceDescriptor().connect_port (juce, sequenceOut, spareOutputSequence());
            }
            else
            {
                connectOutput (capacity);
            }
            juceDescriptor().run (juce, part);
            done += part;
        }
        connectAudio (0);
        juceDescriptor().connect_port (juce, sequenceIn, checkedInputSequence());
    }

    // JUCE's wrapper writes into the host's output sequence, or into ours where the host gave none.
    void connectOutput (uint32_t capacity) noexcept
    {
        if (output != nullptr)
        {
            output->atom.size = capacity;
            juceDescriptor().connect_port (juce, sequenceOut, output);
            return;
        }
        spareOutputSequence()->atom.size = (uint32_t) (kInputCapacity - sizeof (LV2_Atom));
        juceDescriptor().connect_port (juce, sequenceOut, spareOutputSequence());
    }

    LV2_Handle juce;
    Uris uris;
    LV2_Atom_Forge forge {};
    uint32_t maxBlock;
    uint32_t numInputs = 0, audioPorts = 0, sequenceIn = 0, sequenceOut = 0;
    std::vector<float*> audio;
    const LV2_Atom_Sequence* input = nullptr;
    LV2_Atom_Sequence* output = nullptr;
    std::vector<uint64_t> checkedInput, spareOutput;
    LV2_Atom_Sequence emptyInput {};
    std::vector<Parameter> parameters;
    std::vector<std::pair<LV2_URID, size_t>> byUrid;
    std::vector<uint8_t> pending;
    size_t cursor = 0;
    // Set by activation and state restore (host threads), taken by run().
    std::atomic<bool> announceAll { false };
};

const LV2_Descriptor& juceDescriptor()
{
    return Instance::juceDescriptor();
}

Instance& instanceOf (LV2_Handle handle)
{
    return *static_cast<Instance*> (handle);
}

LV2_Handle instantiate (const LV2_Descriptor*, double rate, const char* bundle, const LV2_Feature* const* features)
{
    const LV2_URID_Map* map = nullptr;
    Features forJuce (features, map);
    auto* juceHandle = juceDescriptor().instantiate (&juceDescriptor(), rate, bundle, forJuce.list.data());
    auto* processor = nimbrel::takeProcessorCreatedOnThisThread();
    if (juceHandle == nullptr || processor == nullptr)
    {
        if (juceHandle != nullptr)
            juceDescriptor().cleanup (juceHandle);
        return nullptr;
    }
    return new Instance (juceHandle, *processor, *map, forJuce.maxBlock);
}

void connectPort (LV2_Handle handle, uint32_t port, void* data)
{
    auto& in = instanceOf (handle);
    if (port == in.sequenceIn)
    {
        // JUCE's wrapper reads the checked copy (connected once), never the host's buffer.
        in.input = static_cast<const LV2_Atom_Sequence*> (data);
        return;
    }
    if (port == in.sequenceOut)
        in.output = static_cast<LV2_Atom_Sequence*> (data);
    else if (port < in.audioPorts)
        in.audio[port] = static_cast<float*> (data);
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
    in.checkInput();
    in.readRequests();
    // The host sets the output's size to its capacity; JUCE's wrapper overwrites it with what it wrote.
    const uint32_t capacity = in.output != nullptr ? in.output->atom.size : 0;
    in.connectOutput (capacity);
    in.runJuce (samples, capacity);
    in.retypeOutput (capacity);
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
