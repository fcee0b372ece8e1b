// nimbrel-hostbench: what one plug-in instance costs a host. It loads a built plug-in (a VST3
// bundle, an LV2 bundle or an LV2 URI, so peers go through the same host) and prints, as
// key=value lines (with --description, from the plug-in's description saved by an earlier
// --describe run, as a host opening a project loads a plug-in it scanned before; otherwise the
// scan, which JUCE's VST3 hosting does by building an instance, counts as start-up too):
//   startup_s, startup_cpu_s   wall and CPU seconds to load, construct and prepare the instance
//   startup_MiB                resident memory it adds to the bare host once prepared
//   next_startup_s, next_startup_MiB   the same per further instance (--instances N > 1)
//   cpu_s, audio_s             CPU seconds of the whole process (every thread the plug-in runs,
//                              message-thread work between blocks included) while rendering
//                              audio_s seconds of noise through the first instance
//   audio_thread_s             the part of cpu_s spent inside the host's process calls
//   first_block_ms             CPU milliseconds of the first process call after preparation (an
//                              LV2 announces its values to the host then), early_block_max_ms the
//                              largest of the first 32 calls
//   core_percent, x_realtime   cpu_s / audio_s in percent, and audio_s / cpu_s
//   peak_MiB                   the process's peak resident memory above the bare host
// With --block-stats, the audio thread's CPU time per host block of the render:
//   first_block_us             the first block after preparation
//   median_block_us, p99_block_us, worst_block_us   over the blocks after the first
//   deadline_us                one block's length in real time
// With --move ID=FROM:TO, ID moves every block as host automation sends it: a staircase from
// FROM to TO over --move-seconds (2, one bar at 120 bpm) and back, repeated, in plain units.
// With --ready, ready_s is the wall time from the start of the first instance's preparation to
// the first block whose output is not silent: with mix at 1 (--set mix=1) that is when the reverb
// first answers (REVERSE answers once its worker has rendered a response, in wall time, while the
// render itself runs faster than real time).
// scripts/bench runs it pinned to one core and keeps the best of several runs.

#include "PluginHosting.h"
#include "surround/NimbrelSurroundRender.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <random>
#include <string>

namespace
{
const char* kUsage =
    "usage: nimbrel-hostbench --plugin PATH.vst3|PATH.lv2|LV2-URI [options]\n"
    "  --name NAME          the plug-in of that name in an LV2 bundle\n"
    "  --describe FILE      scan the plug-in, save its description to FILE and stop\n"
    "  --description FILE   load the plug-in from a description saved by --describe\n"
    "  --set ID=VALUE       one of NIMBREL's parameters, plain units (before preparation)\n"
    "  --rate HZ (48000)  --block N (512)  --seconds S (60)  --instances N (1)\n"
    "  --layout NAME (stereo)  output layout; the input is stereo\n"
    "  --block-stats          CPU time per block: first, median, 99th percentile, worst\n"
    "  --move ID=FROM:TO      move a parameter every block (plain units), a staircase over\n"
    "  --move-seconds S (2)   S seconds from FROM to TO and back\n"
    "  --ready                ready_s: from preparation to the first block that is not silent\n";

[[noreturn]] void fail (const juce::String& message)
{
    std::cerr << "nimbrel-hostbench: " << message << std::endl;
    std::exit (2);
}

double cpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

double wallSeconds()
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A field of /proc/self/status in MiB (VmRSS: resident now, VmHWM: peak resident).
double statusMiB (const char* field)
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    const std::string key = std::string (field) + ":";
    while (std::getline (status, line))
        if (line.rfind (key, 0) == 0)
            return std::stod (line.substr (key.size())) / 1024.0;
    return 0.0;
}

struct Setting
{
    juce::String id;
    float value = 0;
};

struct Move
{
    juce::String id;
    float from = 0, to = 0;
};

struct Options
{
    juce::String plugin, name, layout = "stereo", describe, description;
    double rate = 48000, seconds = 60, moveSeconds = 2;
    int block = 512, instances = 1;
    bool blockStats = false, ready = false;
    std::vector<Setting> settings;
    std::vector<Move> moves;
};

Options parse (int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String a (argv[i]);
        auto next = [&]() -> juce::String
        {
            if (i + 1 >= argc)
                fail (a + " needs a value");
            return juce::String (argv[++i]);
        };
        if (a == "--plugin") o.plugin = next();
        else if (a == "--name") o.name = next();
        else if (a == "--describe") o.describe = next();
        else if (a == "--description") o.description = next();
        else if (a == "--rate") o.rate = next().getDoubleValue();
        else if (a == "--block") o.block = next().getIntValue();
        else if (a == "--seconds") o.seconds = next().getDoubleValue();
        else if (a == "--instances") o.instances = next().getIntValue();
        else if (a == "--layout") o.layout = next();
        else if (a == "--set")
        {
            const auto v = next();
            if (! v.containsChar ('='))
                fail ("--set expects ID=VALUE");
            o.settings.push_back ({ v.upToFirstOccurrenceOf ("=", false, false),
                                    v.fromFirstOccurrenceOf ("=", false, false).getFloatValue() });
        }
        else if (a == "--block-stats") o.blockStats = true;
        else if (a == "--ready") o.ready = true;
        else if (a == "--move-seconds") o.moveSeconds = next().getDoubleValue();
        else if (a == "--move")
        {
            const auto v = next();
            const auto range = v.fromFirstOccurrenceOf ("=", false, false);
            if (! v.containsChar ('=') || ! range.containsChar (':'))
                fail ("--move expects ID=FROM:TO");
            o.moves.push_back ({ v.upToFirstOccurrenceOf ("=", false, false),
                                 range.upToFirstOccurrenceOf (":", false, false).getFloatValue(),
                                 range.fromFirstOccurrenceOf (":", false, false).getFloatValue() });
        }
        else if (a == "--help" || a == "-h") { std::cout << kUsage; std::exit (0); }
        else fail ("unknown option '" + a + "'");
    }
    if (o.plugin.isEmpty() && o.description.isEmpty())
        fail ("missing --plugin or --description");
    if (o.rate < 8000 || o.block < 1 || o.seconds <= 0 || o.instances < 1 || o.moveSeconds <= 0)
        fail ("rate, block, seconds and instances must be positive");
    return o;
}

// Loads, sets up and prepares one instance, as a host does when a project opens.
std::unique_ptr<juce::AudioPluginInstance> startInstance (juce::AudioPluginFormatManager& formats, const Options& o,
                                                          const juce::PluginDescription* description,
                                                          const juce::AudioChannelSet& output, bool& linearRanges)
{
    auto loaded = description != nullptr ? nimbrel::hosting::createPlugin (formats, *description, o.rate, o.block)
                                         : nimbrel::hosting::loadPlugin (formats, o.plugin, o.name, o.rate, o.block);
    if (loaded.instance == nullptr)
        fail (description != nullptr ? "could not load " + description->fileOrIdentifier + ": " + loaded.error
                                     : loaded.error);
    auto& proc = *loaded.instance;
    linearRanges = loaded.linearRanges;

    juce::AudioProcessor::BusesLayout buses;
    buses.inputBuses.add (juce::AudioChannelSet::stereo());
    buses.outputBuses.add (output);
    if (! proc.setBusesLayout (buses))
        fail ("the plug-in refused layout '" + o.layout + "'");

    if (! o.settings.empty())
    {
        const auto mapped = nimbrel::hosting::mapParameters (proc);
        for (const auto& s : o.settings)
        {
            juce::String error;
            const auto v = nimbrel::hosting::toNormalised (s.id, s.value, false, loaded.linearRanges, error);
            const int index = nimbrel::params::hostIndexOf (s.id);
            if (! v || index < 0 || mapped[(size_t) index] == nullptr)
                fail (error.isNotEmpty() ? error : "the plug-in has no parameter '" + s.id + "'");
            auto* p = mapped[(size_t) index];
            p->beginChangeGesture();
            p->setValueNotifyingHost (*v);
            p->endChangeGesture();
        }
    }
    proc.setNonRealtime (false);
    proc.setRateAndBufferSizeDetails (o.rate, o.block);
    proc.prepareToPlay (o.rate, o.block);
    return std::move (loaded.instance);
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto o = parse (argc, argv);
    const auto output = o.layout == "stereo" ? juce::AudioChannelSet::stereo()
                                             : NimbrelSurroundRender::findAcceptedLayout (o.layout);
    if (output.size() == 0)
        fail ("unknown layout '" + o.layout + "'");

    // The bare host: both hosting formats set up (the LV2 one reads the system's LV2 folders).
    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());
    formats.addFormat (new juce::LV2PluginFormat());

    if (o.describe.isNotEmpty())
    {
        juce::String error;
        const auto found = nimbrel::hosting::findPlugin (formats, o.plugin, o.name, error);
        if (found == nullptr)
            fail (error);
        if (! found->createXml()->writeTo (juce::File::getCurrentWorkingDirectory().getChildFile (o.describe)))
            fail ("cannot write " + o.describe);
        return 0;
    }
    std::unique_ptr<juce::PluginDescription> description;
    if (o.description.isNotEmpty())
    {
        const auto xml = juce::parseXML (juce::File::getCurrentWorkingDirectory().getChildFile (o.description));
        description = std::make_unique<juce::PluginDescription>();
        if (xml == nullptr || ! description->loadFromXml (*xml))
            fail ("cannot read a plug-in description from " + o.description);
    }
    const double bareMiB = statusMiB ("VmRSS");

    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
    double startWall = 0, startCpu = 0, startMiB = 0, firstStart = 0;
    bool linearRanges = false;
    for (int k = 0; k < o.instances; ++k)
    {
        const double rss0 = statusMiB ("VmRSS"), w0 = wallSeconds(), c0 = cpuSeconds();
        if (k == 0)
            firstStart = w0;
        instances.push_back (startInstance (formats, o, description.get(), output, linearRanges));
        const double w = wallSeconds() - w0, c = cpuSeconds() - c0, m = statusMiB ("VmRSS") - rss0;
        if (k == 0)
        {
            std::printf ("startup_s=%.4f\nstartup_cpu_s=%.4f\nstartup_MiB=%.1f\n", w, c, m);
            continue;
        }
        startWall += w;
        startCpu += c;
        startMiB += m;
    }
    if (o.instances > 1)
    {
        const double n = o.instances - 1;
        std::printf ("next_startup_s=%.4f\nnext_startup_cpu_s=%.4f\nnext_startup_MiB=%.1f\n", startWall / n,
                     startCpu / n, startMiB / n);
    }

    auto& proc = *instances.front();
    const int numIn = proc.getTotalNumInputChannels(), numOut = proc.getTotalNumOutputChannels();
    const auto total = (juce::int64) std::llround (o.seconds * o.rate);

    // The input, made before the clock starts: the same noise on both input channels, -12 dBFS.
    juce::AudioBuffer<float> input (juce::jmax (1, numIn), (int) total);
    std::mt19937 rng (0x4E494D42u);
    std::uniform_real_distribution<float> dist (-0.25f, 0.25f);
    for (int i = 0; i < (int) total; ++i)
    {
        const float v = dist (rng);
        for (int ch = 0; ch < input.getNumChannels(); ++ch)
            input.setSample (ch, i, v);
    }

    // The moved parameters, found before the clock starts as a host's automation lanes are.
    struct MovedParameter
    {
        juce::AudioProcessorParameter* parameter = nullptr;
        Move move;
    };
    std::vector<MovedParameter> moved;
    if (! o.moves.empty())
    {
        const auto mapped = nimbrel::hosting::mapParameters (proc);
        for (const auto& m : o.moves)
        {
            const int index = nimbrel::params::hostIndexOf (m.id);
            if (index < 0 || mapped[(size_t) index] == nullptr)
                fail ("the plug-in has no parameter '" + m.id + "'");
            moved.push_back ({ mapped[(size_t) index], m });
        }
    }
    auto automate = [&] (juce::int64 pos)
    {
        const double t = (double) pos / o.rate, leg = std::fmod (t, 2.0 * o.moveSeconds) / o.moveSeconds;
        const double along = leg <= 1.0 ? leg : 2.0 - leg;
        for (auto& m : moved)
        {
            juce::String error;
            const auto plain = (float) (m.move.from + (m.move.to - m.move.from) * along);
            if (const auto v = nimbrel::hosting::toNormalised (m.move.id, plain, false, linearRanges, error))
                m.parameter->setValue (*v);
            else
                fail (error);
        }
    };

    juce::AudioBuffer<float> block (juce::jmax (numIn, numOut), o.block);
    juce::MidiBuffer midi;
    const double tickInterval = o.rate / 60.0;
    double nextTick = tickInterval;
    double audioThread = 0, firstBlock = 0, earlyMax = 0, readySeconds = -1;
    int blocksRun = 0;
    std::vector<double> blockSeconds;
    if (o.blockStats)
        blockSeconds.reserve ((size_t) (total / o.block + 1));
    const double loop0 = cpuSeconds();
    for (juce::int64 pos = 0; pos < total; pos += o.block)
    {
        const int n = (int) juce::jmin ((juce::int64) o.block, total - pos);
        block.setSize (block.getNumChannels(), n, false, false, true);
        block.clear();
        for (int ch = 0; ch < numIn; ++ch)
            block.copyFrom (ch, 0, input, ch, (int) pos, n);
        if (! moved.empty())
            automate (pos);
        const double c0 = threadCpuSeconds();
        proc.processBlock (block, midi);
        const double spent = threadCpuSeconds() - c0;
        audioThread += spent;
        if (blocksRun == 0)
            firstBlock = spent;
        if (blocksRun++ < 32)
            earlyMax = juce::jmax (earlyMax, spent);
        if (o.blockStats)
            blockSeconds.push_back (spent);
        if (o.ready && readySeconds < 0)
        {
            for (int ch = 0; ch < numOut && readySeconds < 0; ++ch)
                if (block.getMagnitude (ch, 0, n) > 1.0e-6f)
                    readySeconds = wallSeconds() - firstStart;
        }
        // Message-thread work between blocks, once per 1/60 s of audio, as in a host.
        while ((double) (pos + n) >= nextTick)
        {
            nextTick += tickInterval;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (0);
        }
    }
    const double busy = cpuSeconds() - loop0;
    const double audio = (double) total / o.rate;
    std::printf ("cpu_s=%.4f\naudio_thread_s=%.4f\naudio_s=%.3f\ncore_percent=%.3f\nx_realtime=%.2f\npeak_MiB=%.1f\n",
                 busy, audioThread, audio, 100.0 * busy / audio, audio / juce::jmax (busy, 1e-9),
                 statusMiB ("VmHWM") - bareMiB);
    std::printf ("first_block_ms=%.3f\nearly_block_max_ms=%.3f\n", 1000.0 * firstBlock, 1000.0 * earlyMax);
    if (o.blockStats && ! blockSeconds.empty())
    {
        const double first = blockSeconds.front();
        std::vector<double> rest (blockSeconds.begin() + 1, blockSeconds.end());
        if (rest.empty())
            rest.push_back (first);
        std::sort (rest.begin(), rest.end());
        auto at = [&] (double q) { return rest[(size_t) std::min<double> ((double) rest.size() - 1, q * (double) rest.size())]; };
        std::printf ("first_block_us=%.2f\nmedian_block_us=%.2f\np99_block_us=%.2f\nworst_block_us=%.2f\ndeadline_us=%.2f\n",
                     1e6 * first, 1e6 * at (0.5), 1e6 * at (0.99), 1e6 * rest.back(), 1e6 * o.block / o.rate);
    }
    if (o.ready)
        std::printf ("ready_s=%.3f\n", readySeconds);
    for (auto& i : instances)
        i->releaseResources();
    return 0;
}
