// nimbrel-render: a command-line host that runs NIMBREL exactly as a host does (prepare,
// blocks, message-thread work between blocks, state save and load) and writes the output
// bus to a 32-bit float WAV. Tests, benchmarks and the demo use it; its options are a
// contract that other tools rely on, so only ever add to them.

#include "core/NimbrelProcessor.h"
#include "core/NumberText.h"
#include "core/RegularFile.h"
#include "core/StateDocument.h"
#include "editor/PageEventSink.h"
#include "params/ParameterLayout.h"
#include "presets/PresetPageHandlers.h"
#include "PluginHosting.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
struct UsageError
{
    juce::String message;
};

[[noreturn]] void fail (const juce::String& message)
{
    throw UsageError { message };
}

struct ParamSetting
{
    juce::String id;
    float value = 0;
    bool normalised = false;
    double atSeconds = -1.0; // < 0: before preparation
};

struct Options
{
    juce::String out, inFile, layout = "stereo", inputLayout = "same", plugin, stateIn, stateOut, preset;
    enum class Source { none, file, impulse, sine, noise, silence } source = Source::none;
    double impulseAt = 0, sineHz = 0, level = 0;
    std::optional<double> seconds, rate;
    int block = 512;
    std::optional<int> hostBlock;
    bool offline = false, listParams = false, info = false, listLayouts = false, layoutJson = false;
    std::vector<ParamSetting> settings;
};

const char* kUsage =
    "usage: nimbrel-render [options] --out OUT.wav\n"
    "  input:  --in IN.wav | --impulse T | --sine HZ:DBFS | --noise DBFS | --silence\n"
    "          --seconds S (default: input length + 5 s for --in, else 5 s)\n"
    "  audio:  --rate HZ (48000) --block N (512) --host-block N (= --block)\n"
    "          --layout NAME (stereo, mono-stereo, 5.1, 7.1.4, 9.1.6 ...)  --input-layout mono|stereo|same\n"
    "          --offline\n"
    "  params: --set ID=VALUE  --set-norm ID=VALUE  --at T:ID=VALUE\n"
    "  state:  --state FILE  --save-state FILE  --preset N|NAME\n"
    "  other:  --plugin PATH.vst3|PATH.lv2  --list-params  --info  --list-layouts  --layout-json\n";

double parseNumber (const juce::String& text, const juce::String& what)
{
    const auto v = nimbrel::parseDecimal (text);
    if (! v)
        fail ("invalid number for " + what + ": '" + text + "'");
    return *v;
}

int parsePositiveInt (const juce::String& text, const juce::String& what)
{
    const auto t = text.trim();
    if (t.isEmpty() || ! t.containsOnly ("0123456789") || t.length() > 7)
        fail ("invalid " + what + ": '" + text + "'");
    const int v = t.getIntValue();
    if (v < 1)
        fail ("invalid " + what + ": '" + text + "'");
    return v;
}

ParamSetting parseAssignment (const juce::String& text, bool normalised, const juce::String& option)
{
    const int eq = text.indexOfChar ('=');
    if (eq <= 0)
        fail (option + " expects ID=VALUE, got '" + text + "'");
    ParamSetting s;
    s.id = text.substring (0, eq).trim();
    s.value = (float) parseNumber (text.substring (eq + 1), s.id);
    s.normalised = normalised;
    return s;
}

Options parseArguments (const juce::StringArray& args)
{
    Options o;
    auto next = [&args] (int& i) -> juce::String
    {
        if (i + 1 >= args.size())
            fail (args[i] + " needs a value");
        return args[++i];
    };
    auto setSource = [&o] (Options::Source s)
    {
        if (o.source != Options::Source::none)
            fail ("give only one input (--in, --impulse, --sine, --noise or --silence)");
        o.source = s;
    };

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        if (a == "--out") o.out = next (i);
        else if (a == "--in") { setSource (Options::Source::file); o.inFile = next (i); }
        else if (a == "--impulse")
        {
            setSource (Options::Source::impulse);
            o.impulseAt = parseNumber (next (i), "--impulse");
            if (o.impulseAt < 0) fail ("--impulse time must not be negative");
        }
        else if (a == "--sine")
        {
            setSource (Options::Source::sine);
            const auto v = next (i);
            const int colon = v.indexOfChar (':');
            if (colon <= 0) fail ("--sine expects HZ:DBFS, got '" + v + "'");
            o.sineHz = parseNumber (v.substring (0, colon), "--sine frequency");
            o.level = parseNumber (v.substring (colon + 1), "--sine level");
            if (o.sineHz <= 0) fail ("--sine frequency must be positive");
        }
        else if (a == "--noise") { setSource (Options::Source::noise); o.level = parseNumber (next (i), "--noise"); }
        else if (a == "--silence") setSource (Options::Source::silence);
        else if (a == "--seconds")
        {
            o.seconds = parseNumber (next (i), "--seconds");
            if (*o.seconds <= 0 || *o.seconds > 3600) fail ("--seconds must be in (0, 3600]");
        }
        else if (a == "--rate")
        {
            o.rate = parseNumber (next (i), "--rate");
            if (*o.rate < 8000 || *o.rate > 768000) fail ("--rate must be between 8000 and 768000");
        }
        else if (a == "--block") o.block = parsePositiveInt (next (i), "--block");
        else if (a == "--host-block") o.hostBlock = parsePositiveInt (next (i), "--host-block");
        else if (a == "--layout") o.layout = next (i);
        else if (a == "--input-layout") o.inputLayout = next (i);
        else if (a == "--list-layouts") o.listLayouts = true;
        else if (a == "--layout-json") o.layoutJson = true;
        else if (a == "--set") o.settings.push_back (parseAssignment (next (i), false, a));
        else if (a == "--set-norm") o.settings.push_back (parseAssignment (next (i), true, a));
        else if (a == "--at")
        {
            const auto v = next (i);
            const int colon = v.indexOfChar (':');
            if (colon <= 0) fail ("--at expects T:ID=VALUE, got '" + v + "'");
            auto s = parseAssignment (v.substring (colon + 1), false, a);
            s.atSeconds = parseNumber (v.substring (0, colon), "--at time");
            if (s.atSeconds < 0) fail ("--at time must not be negative");
            o.settings.push_back (s);
        }
        else if (a == "--preset") o.preset = next (i);
        else if (a == "--state") o.stateIn = next (i);
        else if (a == "--save-state") o.stateOut = next (i);
        else if (a == "--offline") o.offline = true;
        else if (a == "--plugin") o.plugin = next (i);
        else if (a == "--list-params") o.listParams = true;
        else if (a == "--info") o.info = true;
        else if (a == "--help" || a == "-h") { std::cout << kUsage; std::exit (0); }
        else fail ("unknown option '" + a + "'");
    }

    if (! o.listParams && ! o.info && ! o.listLayouts && ! o.layoutJson && o.out.isEmpty())
        fail ("missing --out OUT.wav");
    if (o.hostBlock && *o.hostBlock > 1 << 20)
        fail ("--host-block too large");
    if (o.block > 1 << 20)
        fail ("--block too large");
    return o;
}

struct LayoutChoice
{
    juce::AudioChannelSet input, output;
};

// The output layout by its catalogue name; the input is mono, stereo or the same as the output.
LayoutChoice resolveLayout (const juce::String& name, const juce::String& inputName)
{
    if (name == "mono-stereo")
        return { juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo() };
    const auto output = NimbrelSurroundRender::findAcceptedLayout (name);
    if (output.size() == 0)
        fail ("unknown layout '" + name + "'");

    juce::AudioChannelSet input;
    if (inputName == "mono")
        input = juce::AudioChannelSet::mono();
    else if (inputName == "stereo")
        input = juce::AudioChannelSet::stereo();
    else if (inputName == "same")
        input = output;
    else
        fail ("unknown input layout '" + inputName + "' (mono, stereo or same)");

    if (! NimbrelSurroundRender::isBusPairSupported (input, output))
        fail ("input layout '" + inputName + "' is not accepted with output '" + name + "'");
    return { input, output };
}

// JUCE 7.0.5's VST3 hosting names no VST3 speaker for the wide pair outside the 9.x.6 rows: a VST3
// binary is offered the set a VST3 host sends (ov::surround::vst3HostForm). hostChannel[k] is the
// channel of that set that carries channel k of the layout.
struct HostBuses
{
    juce::AudioChannelSet input, output;
    std::vector<int> inputChannel, outputChannel;
};

std::vector<int> channelsInLayoutOrder (const juce::AudioChannelSet& hostSet, const juce::AudioChannelSet& layout)
{
    const auto standIns = ov::surround::vst3StandIns (hostSet, NimbrelSurroundRender::acceptedLayouts());
    std::vector<int> order;
    for (const auto type : layout.getChannelTypes())
        order.push_back (hostSet.getChannelIndexForType (standIns.deliveredFor (type)));
    return order;
}

HostBuses hostBusesFor (const LayoutChoice& layout, bool vst3)
{
    const auto& accepted = NimbrelSurroundRender::acceptedLayouts();
    HostBuses buses { layout.input, layout.output, {}, {} };
    if (vst3)
    {
        buses.input = ov::surround::vst3HostForm (layout.input, accepted);
        buses.output = ov::surround::vst3HostForm (layout.output, accepted);
    }
    buses.inputChannel = channelsInLayoutOrder (buses.input, layout.input);
    buses.outputChannel = channelsInLayoutOrder (buses.output, layout.output);
    return buses;
}

// The processor under test: either linked in, or a built plug-in binary hosted by JUCE.
struct Host
{
    std::unique_ptr<juce::AudioProcessor> processor;
    NimbrelProcessor* linked = nullptr; // set when the processor is linked in
    bool linearRanges = false;
    juce::String category; // as the hosting format reports a loaded binary's category
    juce::File lv2Bundle;  // set when the binary is an LV2 bundle
    juce::AudioPluginFormatManager formats;

    explicit Host (const juce::String& pluginPath, double rate, int block)
    {
        if (pluginPath.isEmpty())
        {
            auto p = std::make_unique<NimbrelProcessor>();
            linked = p.get();
            processor = std::move (p);
            return;
        }
        auto loaded = nimbrel::hosting::loadPlugin (formats, pluginPath, "NIMBREL", rate, block);
        if (loaded.instance == nullptr)
            fail (loaded.error);
        linearRanges = loaded.linearRanges;
        category = loaded.instance->getPluginDescription().category;
        if (pluginPath.endsWithIgnoreCase (".lv2"))
            lv2Bundle = juce::File::getCurrentWorkingDirectory().getChildFile (pluginPath);
        processor = std::move (loaded.instance);
    }

    // JUCE's LV2 hosting learns the latency from the plug-in's latency port, which the plug-in
    // writes when it runs: one silent block, then a fresh preparation, so that what is rendered
    // starts from a plug-in that has run nothing.
    void learnLv2Latency (double rate, int block)
    {
        if (lv2Bundle == juce::File())
            return;
        juce::AudioBuffer<float> silence (juce::jmax (processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels()), block);
        silence.clear();
        juce::MidiBuffer midi;
        processor->processBlock (silence, midi);
        processor->releaseResources();
        processor->prepareToPlay (rate, block);
    }

    // LV2 has no tail of its own, and JUCE's LV2 hosting reports none: the bundle states it.
    double tailSeconds() const
    {
        if (lv2Bundle == juce::File() || processor->getTailLengthSeconds() > 0)
            return processor->getTailLengthSeconds();
        juce::StringArray lines;
        lines.addLines (lv2Bundle.getChildFile ("dsp.ttl").loadFileAsString());
        // "<predicate> 60.0 ;" in the plug-in's statement (the property's own definition has no value).
        const auto statement = juce::String (NimbrelProcessor::kTailPredicate) + " ";
        for (const auto& line : lines)
            if (line.trim().startsWith (statement))
                return line.trim().fromFirstOccurrenceOf (statement, false, false).getDoubleValue();
        return 0.0;
    }
};

// JUCE's VST3 hosting saves and loads a wrapper of its own around the component state. A
// state file the linked processor saved holds the plug-in's own state: wrap it on the way in.
juce::MemoryBlock wrapVst3State (const juce::MemoryBlock& own)
{
    if (const auto head = nimbrel::state::parseBlock (own.getData(), (int) own.getSize());
        head != nullptr && head->hasTagName ("VST3PluginState"))
        return own;
    juce::XmlElement head ("VST3PluginState");
    head.createNewChildElement ("IComponent")->addTextElement (own.toBase64Encoding());
    juce::MemoryBlock wrapped;
    juce::AudioProcessor::copyXmlToBinary (head, wrapped);
    return wrapped;
}

bool linearRanges = false; // set once the plug-in is loaded

juce::NormalisableRange<float> rangeOf (const nimbrel::params::ParamDefinition& def)
{
    return nimbrel::hosting::rangeOf (def, linearRanges);
}

float toNormalised (const juce::String& id, const ParamSetting& s)
{
    juce::String error;
    const auto v = nimbrel::hosting::toNormalised (id, s.value, s.normalised, linearRanges, error);
    if (! v)
        fail (error);
    return *v;
}

void applySetting (juce::AudioProcessorParameter* p, float normalised)
{
    if (p == nullptr)
        return;
    p->beginChangeGesture();
    p->setValueNotifyingHost (normalised);
    p->endChangeGesture();
}

juce::String formatNumber (float v)
{
    return juce::String (v, 6).trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
}

void listParameters (const std::vector<juce::AudioProcessorParameter*>& mapped)
{
    const auto& ids = nimbrel::params::allParamIds();
    for (size_t i = 0; i < ids.size(); ++i)
    {
        auto* p = mapped[i];
        const auto [pair, plain] = nimbrel::params::splitPairId (ids[i]);
        const auto* def = nimbrel::params::findDefinition (plain);
        if (p == nullptr || def == nullptr)
        {
            std::cout << i << '\t' << ids[i] << "\t(missing)\n";
            continue;
        }
        const float d = p->getDefaultValue();
        const float defaultPlain = def->kind == nimbrel::params::Kind::floating
                                       ? rangeOf (*def).snapToLegalValue (rangeOf (*def).convertFrom0to1 (d))
                                       : std::round (d * (float) nimbrel::hosting::choiceSteps (*def));
        std::cout << i << '\t' << ids[i] << '\t' << p->getName (256) << '\t' << formatNumber (def->start) << '\t'
                  << formatNumber (def->end) << '\t' << formatNumber (defaultPlain) << '\t' << p->getText (d, 256)
                  << '\n';
    }
}

// A preset by its page number (0..30 factory, 31 + i user) or by name, factory names first.
int resolvePreset (const juce::String& text)
{
    const auto t = text.trim();
    const int numFactory = PresetManager::numFactoryPresets;
    UserPresets user;
    user.rescan();
    if (t.isNotEmpty() && t.containsOnly ("0123456789"))
    {
        const int index = t.length() <= 4 ? t.getIntValue() : -1;
        if (index < 0 || index >= numFactory + user.names.size())
            fail ("no preset number " + t);
        return index;
    }
    const auto* rows = PresetManager::getFactoryPresets();
    for (int i = 0; i < numFactory; ++i)
        if (rows[i].name != nullptr && t.equalsIgnoreCase (rows[i].name))
            return i;
    for (int i = 0; i < user.names.size(); ++i)
        if (t.equalsIgnoreCase (user.names[i]))
            return numFactory + i;
    fail ("no preset named '" + t + "'");
}

juce::File resolvePath (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

// Where the data chunk of a WAV file starts, or -1: the chunks are walked from the file's own
// sizes, so a header that claims more data than the file holds can be told apart.
juce::int64 wavDataOffset (juce::InputStream& in)
{
    char riff[4], size[4], wave[4];
    if (! in.setPosition (0) || in.read (riff, 4) != 4 || in.read (size, 4) != 4 || in.read (wave, 4) != 4
        || (std::memcmp (riff, "RIFF", 4) != 0 && std::memcmp (riff, "RF64", 4) != 0) || std::memcmp (wave, "WAVE", 4) != 0)
        return -1;
    for (juce::int64 pos = 12; pos + 8 <= in.getTotalLength();)
    {
        char id[4];
        if (! in.setPosition (pos) || in.read (id, 4) != 4)
            return -1;
        const auto size = (juce::int64) (juce::uint32) in.readInt();
        if (std::memcmp (id, "data", 4) == 0)
            return pos + 8;
        pos += 8 + size + (size & 1);
    }
    return -1;
}

// The input WAV, read block by block. A file whose header claims more samples than it holds
// plays what it holds, and the user is told.
std::unique_ptr<juce::AudioFormatReader> openInput (const juce::String& path)
{
    const auto file = resolvePath (path);
    // A FIFO or device would block or never end; only a regular file is a WAV file.
    if (! nimbrel::isRegularFile (file))
        fail ("cannot read input file: " + path);
    juce::AudioFormatManager manager;
    manager.registerFormat (new juce::WavAudioFormat(), true);
    std::unique_ptr<juce::AudioFormatReader> reader (manager.createReaderFor (file));
    if (reader == nullptr)
        fail ("not a WAV file: " + path);

    const auto frameBytes = (juce::int64) reader->numChannels * (juce::int64) (reader->bitsPerSample / 8);
    juce::FileInputStream stream (file);
    const auto dataAt = stream.openedOk() ? wavDataOffset (stream) : (juce::int64) -1;
    if (frameBytes > 0 && dataAt > 0)
    {
        const auto held = std::max ((juce::int64) 0, stream.getTotalLength() - dataAt) / frameBytes;
        if (held < reader->lengthInSamples)
        {
            std::cerr << "nimbrel-render: " << path << " holds " << held << " of the " << reader->lengthInSamples
                      << " samples its header claims; rendering those " << held << std::endl;
            reader->lengthInSamples = held;
        }
    }
    if (reader->numChannels < 1 || reader->lengthInSamples <= 0)
        fail ("empty WAV file: " + path);
    return reader;
}

// The generated or read input, one host block at a time, so a long render costs only time.
class InputSource
{
public:
    InputSource (const Options& o, juce::AudioFormatReader* r, double sampleRate)
        : options (o), reader (r), rate (sampleRate),
          amplitude ((float) juce::Decibels::decibelsToGain (o.level, -1000.0)),
          impulseAt ((juce::int64) std::llround (o.impulseAt * sampleRate))
    {
    }

    // Fills the host channel of each input channel of the layout (block already cleared) with
    // samples pos .. pos + n - 1.
    void fill (juce::AudioBuffer<float>& block, const std::vector<int>& hostChannel, juce::int64 pos, int n)
    {
        const int numIn = (int) hostChannel.size();
        switch (options.source)
        {
            case Options::Source::file:
            {
                const int fileChannels = (int) reader->numChannels;
                const int count = (int) juce::jlimit ((juce::int64) 0, (juce::int64) n, reader->lengthInSamples - pos);
                if (count <= 0)
                    break;
                fileBlock.setSize (fileChannels, n, false, false, true);
                reader->read (&fileBlock, 0, count, pos, true, true);
                for (int ch = 0; ch < numIn; ++ch)
                    block.copyFrom (hostChannel[(size_t) ch], 0, fileBlock, juce::jmin (ch, fileChannels - 1), 0, count);
                break;
            }
            case Options::Source::impulse:
                if (impulseAt >= pos && impulseAt < pos + n)
                    for (int ch = 0; ch < numIn; ++ch)
                        block.setSample (hostChannel[(size_t) ch], (int) (impulseAt - pos), 1.0f);
                break;
            case Options::Source::sine:
                for (int i = 0; i < n; ++i)
                {
                    const double t = (double) (pos + i);
                    const float v = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * options.sineHz * t / rate);
                    for (int ch = 0; ch < numIn; ++ch)
                        block.setSample (hostChannel[(size_t) ch], i, v);
                }
                break;
            case Options::Source::noise:
                for (int i = 0; i < n; ++i)
                {
                    const float v = amplitude * noise (rng);
                    for (int ch = 0; ch < numIn; ++ch)
                        block.setSample (hostChannel[(size_t) ch], i, v);
                }
                break;
            case Options::Source::none:
            case Options::Source::silence:
                break;
        }
    }

private:
    const Options& options;
    juce::AudioFormatReader* reader;
    const double rate;
    const float amplitude;
    const juce::int64 impulseAt;
    juce::AudioBuffer<float> fileBlock;
    std::mt19937 rng { 0x4E494D42u };
    std::uniform_real_distribution<float> noise { -1.0f, 1.0f };
};

// Paths of the temporary files being written, removed if the render is interrupted (SIGINT,
// SIGTERM, SIGHUP) so that nothing half-written is left behind.
char pendingPaths[2][PATH_MAX + 1] {};

void removePendingAndReraise (int sig)
{
    for (auto* path : pendingPaths)
        if (path[0] != 0)
            ::unlink (path);
    std::signal (sig, SIG_DFL);
    std::raise (sig);
}

// A file the tool writes (the WAV, a saved state): written next to its target under a temporary
// name and renamed over it only when complete, so a failed or interrupted run leaves the target
// as it was. An existing target must be a regular file (or a link to one, which then keeps
// pointing at the new file); a folder or a device node is refused, never replaced. The new file
// takes an existing target's permissions and, where allowed, its owner. A target with other
// hard links is replaced all the same (the other names keep the old contents, and the user is
// told): writing into it in place would leave a half-written file behind a failed run.
class OutputFile
{
public:
    OutputFile (const juce::String& path, const juce::String& what, int slot) : pendingSlot (slot)
    {
        auto file = resolvePath (path);
        if (file.exists() || file.isSymbolicLink())
        {
            if (! nimbrel::isRegularFile (file))
                fail (what + " is not a regular file: " + path);
            char real[PATH_MAX];
            if (::realpath (file.getFullPathName().toRawUTF8(), real) != nullptr)
                file = juce::File (juce::String::fromUTF8 (real));
            struct stat info {};
            if (::stat (file.getFullPathName().toRawUTF8(), &info) == 0)
                existing = info;
        }
        // Folders are never created: a mistyped path is an error, not a new folder.
        temp = std::make_unique<juce::TemporaryFile> (file);
        if (! file.getParentDirectory().isDirectory() || ! temp->getFile().create().wasOk())
            fail ("cannot write " + what + ": " + path);
        std::strncpy (pendingPaths[pendingSlot], temp->getFile().getFullPathName().toRawUTF8(), PATH_MAX);
    }

    ~OutputFile()
    {
        pendingPaths[pendingSlot][0] = 0;
        temp->deleteTemporaryFile();
    }

    const juce::File& file() const { return temp->getFile(); }
    bool commit()
    {
        if (existing)
        {
            const auto tempPath = temp->getFile().getFullPathName();
            // Permission bits only: a set-id bit is never wanted on a file this tool writes.
            [[maybe_unused]] const int owned = ::chown (tempPath.toRawUTF8(), existing->st_uid, existing->st_gid);
            if (::chmod (tempPath.toRawUTF8(), existing->st_mode & 0777) != 0)
                return false;
        }
        pendingPaths[pendingSlot][0] = 0;
        if (! temp->overwriteTargetFileWithTemporary())
            return false;
        if (existing && existing->st_nlink > 1)
            std::cerr << "nimbrel-render: " << temp->getTargetFile().getFullPathName() << " was replaced; its "
                      << (existing->st_nlink - 1) << " other hard link" << (existing->st_nlink > 2 ? "s keep" : " keeps")
                      << " the previous contents" << std::endl;
        return true;
    }
    juce::File target() const { return temp->getTargetFile(); }

private:
    std::unique_ptr<juce::TemporaryFile> temp;
    int pendingSlot;
    std::optional<struct stat> existing;
};

// What the preset handler sends the page: a preset that loaded announces "presetChanged".
struct PresetOutcome : ov::PageEventSink
{
    void emitEventIfBrowserIsVisible (const juce::Identifier& id, const juce::var&) override
    {
        loaded = loaded || id.toString() == "presetChanged";
    }
    bool loaded = false;
};

// The plug-in's own state inside a block: the block itself, or the component state inside the
// wrapper JUCE's VST3 hosting saves.
juce::MemoryBlock ownState (const juce::MemoryBlock& block)
{
    if (const auto head = nimbrel::state::parseBlock (block.getData(), (int) block.getSize());
        head != nullptr && head->hasTagName ("VST3PluginState"))
    {
        juce::MemoryBlock inner;
        if (auto* component = head->getChildByName ("IComponent"))
            inner.fromBase64Encoding (component->getAllSubText());
        return inner;
    }
    return block;
}

struct Progress
{
    bool enabled = isatty (2) != 0;
    int lastShown = -1;

    void show (double fraction)
    {
        if (! enabled)
            return;
        const int percent = (int) (fraction * 100.0);
        if (percent == lastShown)
            return;
        lastShown = percent;
        const int filled = percent / 4;
        std::fprintf (stderr, "\r[%-25s] %3d%%", std::string ((size_t) filled, '#').c_str(), percent);
        std::fflush (stderr);
    }

    ~Progress()
    {
        if (enabled && lastShown >= 0)
            std::fprintf (stderr, "\n");
    }
};

int run (const juce::StringArray& args)
{
    auto o = parseArguments (args);
    if (o.listLayouts)
    {
        for (const auto& pair : NimbrelSurroundRender::acceptedBusPairs())
            std::cout << pair.inputName << '\t' << pair.outputName << '\n';
        return 0;
    }
    const auto layout = resolveLayout (o.layout, o.inputLayout);

    std::unique_ptr<juce::AudioFormatReader> reader;
    if (o.source == Options::Source::file)
        reader = openInput (o.inFile);
    if (o.source == Options::Source::none)
        o.source = Options::Source::silence;

    const double rate = o.rate ? *o.rate : (reader != nullptr ? reader->sampleRate : 48000.0);
    if (! (rate >= 8000 && rate <= 768000))
        fail ("input sample rate " + juce::String (rate, 0) + " Hz is outside 8000 to 768000");
    if (reader != nullptr && std::abs (reader->sampleRate - rate) > 0.5)
        fail ("input sample rate " + juce::String (reader->sampleRate) + " differs from --rate " + juce::String (rate));
    const int hostBlock = o.hostBlock.value_or (o.block);

    // A saved state is some kilobytes; a file far larger, or one that is not a regular file
    // (a FIFO, /dev/zero), is not read at all.
    constexpr std::size_t maxStateFileBytes = 16 << 20;
    juce::MemoryBlock stateBlock;
    if (o.stateIn.isNotEmpty())
    {
        auto bytes = nimbrel::readRegularFile (resolvePath (o.stateIn), maxStateFileBytes);
        if (! bytes)
            fail ("cannot read state file: " + o.stateIn);
        stateBlock = std::move (*bytes);
        const auto own = ownState (stateBlock);
        if (nimbrel::state::read (own.getData(), (int) own.getSize()).outcome != nimbrel::state::LoadResult::Outcome::accepted)
            fail ("not a NIMBREL state: " + o.stateIn);
    }

    for (auto& s : o.settings)
        if (nimbrel::params::hostIndexOf (s.id) < 0)
            fail ("unknown parameter '" + s.id + "'");

    Host host (o.plugin, rate, o.block);
    auto& proc = *host.processor;
    linearRanges = host.linearRanges;

    // Check every parameter setting before anything is rendered or written.
    std::vector<float> normalisedValues;
    for (auto& s : o.settings)
        normalisedValues.push_back (toNormalised (s.id, s));

    const auto mapped = nimbrel::hosting::mapParameters (proc);
    if (o.listParams)
    {
        listParameters (mapped);
        return 0;
    }

    const bool vst3 = o.plugin.isNotEmpty() && ! o.plugin.endsWithIgnoreCase (".lv2");
    const auto hostBuses = hostBusesFor (layout, vst3);
    juce::AudioProcessor::BusesLayout buses;
    buses.inputBuses.add (hostBuses.input);
    buses.outputBuses.add (hostBuses.output);
    if (! proc.setBusesLayout (buses))
        fail ("the plug-in refused layout '" + o.layout + "'");

    if (o.plugin.endsWithIgnoreCase (".lv2") && (o.stateIn.isNotEmpty() || o.stateOut.isNotEmpty()))
        fail ("--state and --save-state need the linked processor or a VST3 --plugin");
    if (o.stateIn.isNotEmpty())
    {
        const auto block = vst3 ? wrapVst3State (stateBlock) : ownState (stateBlock);
        proc.setStateInformation (block.getData(), (int) block.getSize());
    }
    if (o.preset.isNotEmpty())
    {
        const int index = resolvePreset (o.preset);
        if (host.linked != nullptr)
        {
            // Through the page's own preset handler, as a click in the preset browser does.
            PresetOutcome outcome;
            PresetPageHandlers handlers (*host.linked, &outcome);
            handlers.loadPreset (index);
            if (! outcome.loaded)
                fail ("preset " + o.preset + " could not be loaded");
        }
        else
        {
            if (index >= PresetManager::numFactoryPresets)
                fail ("--preset with --plugin takes factory presets only");
            for (const auto& [id, value] : PresetManager().presetRawValues (index))
            {
                ParamSetting setting { id, value };
                applySetting (mapped[(size_t) nimbrel::params::hostIndexOf (id)], toNormalised (id, setting));
            }
        }
    }
    for (size_t i = 0; i < o.settings.size(); ++i)
        if (o.settings[i].atSeconds < 0)
            applySetting (mapped[(size_t) nimbrel::params::hostIndexOf (o.settings[i].id)], normalisedValues[i]);

    proc.setNonRealtime (o.offline);
    proc.setRateAndBufferSizeDetails (rate, o.block);
    proc.prepareToPlay (rate, o.block);
    host.learnLv2Latency (rate, o.block);
    // A hosted binary announces its latency through the message thread; let that arrive.
    if (host.linked == nullptr)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    const int latency = proc.getLatencySamples();

    if (o.layoutJson)
    {
        if (host.linked == nullptr)
            fail ("--layout-json needs the linked processor (no --plugin)");
        std::cout << host.linked->getSurroundLayoutJson() << '\n';
        proc.releaseResources();
        return 0;
    }

    if (o.info)
    {
        // Hosting wrappers add switches of their own (a bypass); count only ours.
        const auto numParams = std::count_if (mapped.begin(), mapped.end(), [] (auto* p) { return p != nullptr; });
        std::cout << "params=" << numParams << "\nlatency=" << latency
                  << "\ntail=" << host.tailSeconds() << "\ninputs=" << proc.getTotalNumInputChannels()
                  << "\noutputs=" << proc.getTotalNumOutputChannels() << '\n';
        if (host.category.isNotEmpty())
            std::cout << "category=" << host.category << '\n';
        proc.releaseResources();
        return 0;
    }

    const int numIn = proc.getTotalNumInputChannels();
    const int numOut = proc.getTotalNumOutputChannels();
    const double inputSeconds = reader != nullptr ? (double) reader->lengthInSamples / rate : 0.0;
    const double totalSeconds = o.seconds.value_or (reader != nullptr ? inputSeconds + 5.0 : 5.0);
    const auto totalSamples = (juce::int64) std::llround (totalSeconds * rate);

    // The outputs exist only as temporary files until everything has been written: bad input
    // above writes nothing, and neither does a failure below.
    std::signal (SIGINT, removePendingAndReraise);
    std::signal (SIGTERM, removePendingAndReraise);
    std::signal (SIGHUP, removePendingAndReraise);
    OutputFile wavFile (o.out, "output file", 0);
    std::optional<OutputFile> stateFile;
    if (o.stateOut.isNotEmpty())
        stateFile.emplace (o.stateOut, "state file", 1);

    std::unique_ptr<juce::OutputStream> stream (wavFile.file().createOutputStream().release());
    if (stream == nullptr)
        fail ("cannot write output file: " + o.out);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, (unsigned int) numOut, 32, {}, 0));
    if (writer == nullptr)
        fail ("cannot write output file: " + o.out);
    stream.release(); // the writer owns the stream now

    std::cout << "latency=" << latency << std::endl;

    InputSource source (o, reader.get(), rate);
    juce::AudioBuffer<float> block (juce::jmax (numIn, numOut), hostBlock);
    std::vector<const float*> outputChannels ((size_t) numOut);
    juce::MidiBuffer midi;
    const double tickInterval = rate / 60.0;
    double nextTick = tickInterval;
    Progress progress;
    std::vector<bool> applied (o.settings.size(), false);
    bool written = true;

    for (juce::int64 pos = 0; pos < totalSamples; pos += hostBlock)
    {
        const int n = (int) juce::jmin ((juce::int64) hostBlock, totalSamples - pos);
        for (size_t i = 0; i < o.settings.size(); ++i)
        {
            const auto& s = o.settings[i];
            if (s.atSeconds >= 0 && ! applied[i] && (double) pos >= s.atSeconds * rate - 1e-9)
            {
                applySetting (mapped[(size_t) nimbrel::params::hostIndexOf (s.id)], normalisedValues[i]);
                applied[i] = true;
            }
        }

        block.setSize (block.getNumChannels(), n, false, false, true);
        block.clear();
        source.fill (block, hostBuses.inputChannel, pos, n);
        proc.processBlock (block, midi);
        for (int ch = 0; ch < numOut; ++ch)
            outputChannels[(size_t) ch] = block.getReadPointer (hostBuses.outputChannel[(size_t) ch]);
        written = writer->writeFromFloatArrays (outputChannels.data(), numOut, n) && written;

        // Message-thread work between blocks, once per 1/60 s of rendered audio.
        while ((double) (pos + n) >= nextTick)
        {
            nextTick += tickInterval;
            if (host.linked != nullptr)
                host.linked->messageThreadTick();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        }
        progress.show ((double) (pos + n) / (double) totalSamples);
    }
    writer.reset();
    proc.releaseResources();
    if (! written)
        fail ("cannot write output file: " + o.out);

    if (stateFile)
    {
        juce::MemoryBlock saved;
        proc.getStateInformation (saved);
        bool ok = false;
        {
            juce::FileOutputStream out (stateFile->file());
            ok = out.openedOk() && out.setPosition (0) && out.truncate().wasOk() && out.write (saved.getData(), saved.getSize());
            out.flush();
            ok = ok && out.getStatus().wasOk();
        }
        if (! ok || ! stateFile->commit())
            fail ("cannot write state file: " + o.stateOut);
    }
    if (! wavFile.commit())
        fail ("cannot write output file: " + o.out);
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    int status = 0;
    try
    {
        status = run (args);
    }
    catch (const UsageError& e)
    {
        std::cerr << "nimbrel-render: " << e.message << std::endl;
        status = 2;
    }
    return status;
}
