// nimbrel-lv2host: a small LV2 host of the test suite's own. It loads the built bundle's binary as any
// host does (dlopen, lv2_descriptor) without JUCE, and talks to the plug-in through its atom ports the
// way LV2 hosts do, so tests can send exactly the messages, and the malformed ones, they need.
//
//   nimbrel-lv2host BUNDLE [--no-map] [--no-options] [--no-bounded] [--no-atoms] [--block N]
//                   [--out-capacity BYTES] COMMAND
//   set-get     reads "id type value" lines (type f, i or b: atom:Float, atom:Int, atom:Bool) and for
//               each sends a patch:Set, then a patch:Get of the same id, and prints
//               "id type value answer-type answer" with the value the plug-in reports back
//   announce    activates and runs 64-sample blocks until every parameter has been announced;
//               prints "runs=N most_per_run=M parameters=P"
//   atom CASE   one run whose input sequence ends at a page followed by an inaccessible one, holding
//               a malformed message (event-past-end, object-past-event, property-past-object,
//               empty-urid-at-end, empty-float-at-end) or a patch:Set of a non-finite value
//               (nan, inf, -inf, double-nan; to mix); then asks for mix and prints "mix=VALUE"
//   play        plays an impulse for one second through the defaults; prints
//               "peak=P finite=0|1 latency=L"
// --no-map, --no-options, --no-bounded leave that feature out; --no-atoms connects no atom port.
// Exit status 1 on failure (load, instantiate, a missing answer).

#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <iostream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
const std::string kUri = "https://orlavane.example/plugins/nimbrel";
// The bundle's ports: stereo in, stereo out, then the atom sequences, latency, free-wheeling, enabled.
enum Port : uint32_t { inL, inR, outL, outR, sequenceIn, sequenceOut, latencyPort, freeWheeling, enabled };

std::vector<std::string> uris;

LV2_URID mapUri (LV2_URID_Map_Handle, const char* uri)
{
    for (size_t i = 0; i < uris.size(); ++i)
        if (uris[i] == uri)
            return (LV2_URID) i + 1;
    uris.emplace_back (uri);
    return (LV2_URID) uris.size();
}

const char* unmapUri (LV2_URID_Unmap_Handle, LV2_URID urid)
{
    return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
}

[[noreturn]] void fail (const std::string& message)
{
    std::cerr << "nimbrel-lv2host: " << message << '\n';
    std::exit (1);
}

LV2_URID_Map uridMap { nullptr, mapUri };
LV2_URID_Unmap uridUnmap { nullptr, unmapUri };

LV2_URID urid (const std::string& uri)
{
    return mapUri (nullptr, uri.c_str());
}

// The end of `bytes` writable bytes (at least) that an inaccessible page follows.
uint8_t* pageBefore (size_t bytes)
{
    const auto page = (size_t) sysconf (_SC_PAGESIZE);
    const size_t pages = (bytes + page - 1) / page + 1;
    auto* area = static_cast<uint8_t*> (mmap (nullptr, (pages + 1) * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (area == MAP_FAILED || mprotect (area + pages * page, page, PROT_NONE) != 0)
        fail ("cannot set up a guard page");
    return area + pages * page;
}

struct Host
{
    const LV2_Descriptor* descriptor = nullptr;
    LV2_Handle handle = nullptr;
    uint32_t block = 64;
    uint32_t outCapacity = 65536;
    bool atoms = true;
    std::vector<float> in[2], out[2];
    std::vector<uint64_t> inputStorage;
    uint8_t* outputArea = nullptr; // the output sequence ends where an inaccessible page begins
    float latency = -1, freeWheel = 0, enable = 1;
    LV2_Atom_Forge forge {};

    LV2_Atom_Sequence* input() { return reinterpret_cast<LV2_Atom_Sequence*> (inputStorage.data()); }
    LV2_Atom_Sequence* output() { return reinterpret_cast<LV2_Atom_Sequence*> (outputArea - sizeof (LV2_Atom) - outCapacity); }

    void instantiate (const std::string& bundle, bool withMap, bool withOptions, bool withBounded)
    {
        const auto library = bundle + "/libNIMBREL.so";
        void* lib = dlopen (library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr)
            fail (std::string ("cannot load ") + library + ": " + dlerror());
        auto entry = reinterpret_cast<LV2_Descriptor_Function> (dlsym (lib, "lv2_descriptor"));
        if (entry == nullptr || (descriptor = entry (0)) == nullptr || kUri != descriptor->URI)
            fail ("no NIMBREL descriptor in " + library);

        static int32_t maxBlock = 0;
        maxBlock = (int32_t) block;
        static LV2_Options_Option options[2] {};
        options[0] = { LV2_OPTIONS_INSTANCE, 0, urid (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), urid (LV2_ATOM__Int), &maxBlock };
        static LV2_Feature mapFeature { LV2_URID__map, &uridMap }, unmapFeature { LV2_URID__unmap, &uridUnmap },
            optionsFeature { LV2_OPTIONS__options, options }, boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        std::vector<const LV2_Feature*> features;
        if (withMap)
        {
            features.push_back (&mapFeature);
            features.push_back (&unmapFeature);
        }
        if (withOptions)
            features.push_back (&optionsFeature);
        if (withBounded)
            features.push_back (&boundedFeature);
        features.push_back (nullptr);
        handle = descriptor->instantiate (descriptor, 48000.0, bundle.c_str(), features.data());
        if (handle == nullptr)
            fail ("the plug-in refused to instantiate");

        lv2_atom_forge_init (&forge, &uridMap);
        inputStorage.assign (65536 / 8, 0);
        outCapacity = (outCapacity + 7) & ~7u;
        outputArea = pageBefore (sizeof (LV2_Atom) + outCapacity);
        for (int c = 0; c < 2; ++c)
        {
            in[c].assign (block, 0.0f);
            out[c].assign (block, 0.0f);
        }
        descriptor->connect_port (handle, inL, in[0].data());
        descriptor->connect_port (handle, inR, in[1].data());
        descriptor->connect_port (handle, outL, out[0].data());
        descriptor->connect_port (handle, outR, out[1].data());
        if (atoms)
        {
            descriptor->connect_port (handle, sequenceIn, input());
            descriptor->connect_port (handle, sequenceOut, output());
        }
        descriptor->connect_port (handle, latencyPort, &latency);
        descriptor->connect_port (handle, freeWheeling, &freeWheel);
        descriptor->connect_port (handle, enabled, &enable);
        descriptor->activate (handle);
        clearInput();
    }

    void clearInput()
    {
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (input()), inputStorage.size() * 8);
        LV2_Atom_Forge_Frame frame;
        lv2_atom_forge_sequence_head (&forge, &frame, 0);
        lv2_atom_forge_pop (&forge, &frame);
    }

    // The input sequence becomes one message of type `type` whose properties `body` writes.
    template <typename Fn>
    void message (LV2_URID type, Fn&& body)
    {
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (input()), inputStorage.size() * 8);
        LV2_Atom_Forge_Frame sequence, object;
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);
        lv2_atom_forge_frame_time (&forge, 0);
        lv2_atom_forge_object (&forge, &object, 0, type);
        body();
        lv2_atom_forge_pop (&forge, &object);
        lv2_atom_forge_pop (&forge, &sequence);
    }

    void sendSet (const std::string& id, char type, double value)
    {
        message (urid (LV2_PATCH__Set), [&] {
        lv2_atom_forge_key (&forge, urid (LV2_PATCH__property));
        lv2_atom_forge_urid (&forge, urid (kUri + ":" + id));
        lv2_atom_forge_key (&forge, urid (LV2_PATCH__value));
        if (type == 'i')
            lv2_atom_forge_int (&forge, (int32_t) value);
        else if (type == 'b')
            lv2_atom_forge_bool (&forge, value != 0);
        else if (type == 'd')
            lv2_atom_forge_double (&forge, value);
        else
            lv2_atom_forge_float (&forge, (float) value);
        });
    }

    void sendGet (const std::string& id)
    {
        message (urid (LV2_PATCH__Get), [&] {
            lv2_atom_forge_key (&forge, urid (LV2_PATCH__property));
            lv2_atom_forge_urid (&forge, urid (kUri + ":" + id));
        });
    }

    struct Value
    {
        std::string type;
        double value;
    };

    // One run; the patch:Set messages the plug-in sent, in order, as (id, value).
    std::vector<std::pair<std::string, Value>> run()
    {
        output()->atom = { outCapacity, urid (LV2_ATOM__Chunk) };
        descriptor->run (handle, block);
        clearInput();
        std::vector<std::pair<std::string, Value>> sets;
        if (! atoms || output()->atom.type != urid (LV2_ATOM__Sequence) || output()->atom.size > outCapacity)
            return sets;
        LV2_ATOM_SEQUENCE_FOREACH (output(), event)
        {
            if (event->body.type != urid (LV2_ATOM__Object))
                continue;
            const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
            if (object->body.otype != urid (LV2_PATCH__Set))
                continue;
            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get (object, urid (LV2_PATCH__property), &property, urid (LV2_PATCH__value), &value, 0);
            if (property == nullptr || value == nullptr || property->type != urid (LV2_ATOM__URID))
                continue;
            std::string id = unmapUri (nullptr, reinterpret_cast<const LV2_Atom_URID*> (property)->body);
            id = id.substr (id.find_last_of (':') + 1);
            const void* body = value + 1;
            Value v { "?", std::numeric_limits<double>::quiet_NaN() };
            if (value->type == urid (LV2_ATOM__Float))
                v = { "f", *static_cast<const float*> (body) };
            else if (value->type == urid (LV2_ATOM__Int))
                v = { "i", (double) *static_cast<const int32_t*> (body) };
            else if (value->type == urid (LV2_ATOM__Bool))
                v = { "b", (double) *static_cast<const int32_t*> (body) };
            else if (value->type == urid (LV2_ATOM__Double))
                v = { "d", *static_cast<const double*> (body) };
            sets.emplace_back (id, v);
        }
        return sets;
    }

    // Runs until nothing more is announced (at most 200 runs); returns per-run counts.
    std::vector<size_t> drain (std::set<std::string>* seen = nullptr)
    {
        std::vector<size_t> counts;
        for (int i = 0; i < 200; ++i)
        {
            const auto sets = run();
            counts.push_back (sets.size());
            if (seen != nullptr)
                for (auto& s : sets)
                    seen->insert (s.first);
            if (sets.empty() && i > 0)
                break;
        }
        return counts;
    }

    Value ask (const std::string& id)
    {
        drain();
        sendGet (id);
        for (int i = 0; i < 4; ++i)
            for (auto& [name, value] : run())
                if (name == id)
                    return value;
        fail ("no answer for " + id);
    }
};

// A run whose input sequence ends exactly where an inaccessible page begins: whatever reads past
// the sequence's end stops the process.
void runAtPageEnd (Host& host, const std::vector<uint8_t>& sequence)
{
    auto* start = pageBefore (sequence.size()) - sequence.size();
    std::memcpy (start, sequence.data(), sequence.size());
    host.descriptor->connect_port (host.handle, sequenceIn, start);
    host.run();
    host.descriptor->connect_port (host.handle, sequenceIn, host.input());
}

struct Bytes
{
    std::vector<uint8_t> data;
    void u32 (uint32_t v) { auto* p = reinterpret_cast<uint8_t*> (&v); data.insert (data.end(), p, p + 4); }
    void i64 (int64_t v) { auto* p = reinterpret_cast<uint8_t*> (&v); data.insert (data.end(), p, p + 8); }
    void f32 (float v) { auto* p = reinterpret_cast<uint8_t*> (&v); data.insert (data.end(), p, p + 4); }
    void f64 (double v) { auto* p = reinterpret_cast<uint8_t*> (&v); data.insert (data.end(), p, p + 8); }
    void atom (uint32_t size, const char* type) { u32 (size); u32 (urid (type)); }
};

// A sequence holding one event whose body is `body` (an atom, header included); the sequence's size
// and the event's size are as the body states unless the case overrides them.
std::vector<uint8_t> sequenceOf (const std::vector<uint8_t>& body, uint32_t eventSizeExtra = 0)
{
    Bytes s;
    const uint32_t padded = (uint32_t) ((body.size() + 7) & ~size_t { 7 });
    s.atom (8 + 8 + padded, LV2_ATOM__Sequence); // body header, event time, event body
    s.u32 (0);
    s.u32 (0);
    s.i64 (0);
    s.data.insert (s.data.end(), body.begin(), body.end());
    s.data.resize (8 + 8 + 8 + padded, 0);
    if (eventSizeExtra != 0)
    {
        uint32_t size;
        std::memcpy (&size, s.data.data() + 24, 4);
        size += eventSizeExtra;
        std::memcpy (s.data.data() + 24, &size, 4);
    }
    return s.data;
}

// An object atom: otype, then (key, value atom bytes) properties.
std::vector<uint8_t> object (const char* otype, const std::vector<std::pair<const char*, std::vector<uint8_t>>>& properties)
{
    Bytes body;
    body.u32 (0);
    body.u32 (urid (otype));
    for (auto& [key, value] : properties)
    {
        body.u32 (urid (key));
        body.u32 (0);
        body.data.insert (body.data.end(), value.begin(), value.end());
        while (body.data.size() % 8 != 0)
            body.data.push_back (0);
    }
    Bytes whole;
    whole.atom ((uint32_t) body.data.size(), LV2_ATOM__Object);
    whole.data.insert (whole.data.end(), body.data.begin(), body.data.end());
    return whole.data;
}

std::vector<uint8_t> uridAtom (const std::string& uri)
{
    Bytes b;
    b.atom (4, LV2_ATOM__URID);
    b.u32 (urid (uri));
    return b.data;
}

std::vector<uint8_t> floatAtom (float v)
{
    Bytes b;
    b.atom (4, LV2_ATOM__Float);
    b.f32 (v);
    return b.data;
}

std::vector<uint8_t> malformed (const std::string& name)
{
    const auto mix = kUri + ":mix";
    if (name == "event-past-end") // the event claims 4 KiB more than the sequence holds
        return sequenceOf (object (LV2_PATCH__Set, { { LV2_PATCH__property, uridAtom (mix) }, { LV2_PATCH__value, floatAtom (0.5f) } }), 4096);
    if (name == "object-past-event") // the object's body claims more than its event
    {
        auto body = object (LV2_PATCH__Set, { { LV2_PATCH__property, uridAtom (mix) }, { LV2_PATCH__value, floatAtom (0.5f) } });
        auto seq = sequenceOf (body);
        uint32_t size = 4096;
        std::memcpy (seq.data() + 32, &size, 4); // the object atom's size, after the event's time and the event atom's header
        std::memcpy (seq.data() + 24, &size, 4);
        return seq;
    }
    if (name == "property-past-object") // the last property's value runs past the object's end
    {
        Bytes value;
        value.atom (64, LV2_ATOM__Float);
        value.f32 (0.5f);
        return sequenceOf (object (LV2_PATCH__Set, { { LV2_PATCH__property, uridAtom (mix) }, { LV2_PATCH__value, value.data } }));
    }
    if (name == "empty-urid-at-end") // patch:Get whose property is a URID atom of size 0, last in the buffer
    {
        Bytes empty;
        empty.atom (0, LV2_ATOM__URID);
        auto body = object (LV2_PATCH__Get, { { LV2_PATCH__property, empty.data } });
        return sequenceOf (body);
    }
    if (name == "empty-float-at-end") // patch:Set whose value is a float atom of size 0, last in the buffer
    {
        Bytes empty;
        empty.atom (0, LV2_ATOM__Float);
        return sequenceOf (object (LV2_PATCH__Set, { { LV2_PATCH__property, uridAtom (mix) }, { LV2_PATCH__value, empty.data } }));
    }
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const std::map<std::string, std::vector<uint8_t>> nonFinite {
        { "nan", floatAtom ((float) nan) },
        { "inf", floatAtom ((float) inf) },
        { "-inf", floatAtom ((float) -inf) },
        { "double-nan", [&] { Bytes b; b.atom (8, LV2_ATOM__Double); b.f64 (nan); return b.data; }() },
    };
    const auto it = nonFinite.find (name);
    if (it == nonFinite.end())
        fail ("unknown case " + name);
    return sequenceOf (object (LV2_PATCH__Set, { { LV2_PATCH__property, uridAtom (mix) }, { LV2_PATCH__value, it->second } }));
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
        fail ("usage: nimbrel-lv2host BUNDLE [options] set-get|announce|atom CASE|play");
    const std::string bundle = argv[1];
    bool withMap = true, withOptions = true, withBounded = true;
    Host host;
    int i = 2;
    for (; i < argc && std::strncmp (argv[i], "--", 2) == 0; ++i)
    {
        const std::string a = argv[i];
        if (a == "--no-map") withMap = false;
        else if (a == "--no-options") withOptions = false;
        else if (a == "--no-bounded") withBounded = false;
        else if (a == "--no-atoms") host.atoms = false;
        else if (a == "--block" && i + 1 < argc) host.block = (uint32_t) std::atoi (argv[++i]);
        else if (a == "--out-capacity" && i + 1 < argc) host.outCapacity = (uint32_t) std::atoi (argv[++i]);
        else fail ("unknown option " + a);
    }
    if (i >= argc)
        fail ("no command");
    const std::string command = argv[i];
    host.instantiate (bundle, withMap, withOptions, withBounded);

    if (command == "set-get")
    {
        std::string line;
        while (std::getline (std::cin, line))
        {
            std::istringstream fields (line);
            std::string id;
            char type = 'f';
            double value = 0;
            if (! (fields >> id >> type >> value))
                continue;
            host.drain();
            host.sendSet (id, type, value);
            host.run();
            const auto answer = host.ask (id);
            std::cout << id << ' ' << type << ' ' << value << ' ' << answer.type << ' ' << answer.value << '\n';
        }
    }
    else if (command == "announce")
    {
        std::set<std::string> seen;
        const auto counts = host.drain (&seen);
        size_t most = 0, runs = 0;
        for (auto c : counts)
        {
            most = std::max (most, c);
            runs += c > 0 ? 1 : 0;
        }
        std::cout << "runs=" << runs << " most_per_run=" << most << " parameters=" << seen.size() << '\n';
    }
    else if (command == "atom" && i + 1 < argc)
    {
        host.drain();
        runAtPageEnd (host, malformed (argv[i + 1]));
        std::cout << "mix=" << host.ask ("mix").value << '\n';
    }
    else if (command == "play")
    {
        const uint32_t seconds = 48000;
        float peak = 0;
        bool finite = true;
        for (uint32_t done = 0; done < seconds; done += host.block)
        {
            for (int c = 0; c < 2; ++c)
                std::fill (host.in[c].begin(), host.in[c].end(), 0.0f);
            if (done == 0)
                host.in[0][0] = host.in[1][0] = 1.0f;
            if (host.atoms)
                host.run();
            else
                host.descriptor->run (host.handle, host.block);
            for (int c = 0; c < 2; ++c)
                for (float s : host.out[c])
                {
                    finite = finite && std::isfinite (s);
                    peak = std::max (peak, std::abs (s));
                }
        }
        std::cout << "peak=" << peak << " finite=" << (finite ? 1 : 0) << " latency=" << host.latency << '\n';
    }
    else
    {
        fail ("unknown command " + command);
    }
    host.descriptor->deactivate (host.handle);
    host.descriptor->cleanup (host.handle);
    return 0;
}
