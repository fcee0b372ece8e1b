// What one host block costs while a control is dragged, against the same control held still:
// the processor driven as a host drives it (stereo, noise in), each reverb type in turn, the
// control swept back and forth over its range every 0.5 s as host automation. Prints the
// median, 99th percentile and largest CPU time of a block (thread CPU time, so time the
// scheduler gives other processes is not counted) and the median and 99th percentile as a share
// of the block's real-time budget.
//   bench_drag [--type N] [--control ID] [--block N] [--rate HZ] [--seconds S]
// Default: DIMENSION at 64-sample blocks, 48 kHz, 20 s of audio per row, every type but REVERSE
// (--type 5: measured once its first response plays; the worker re-renders while it is dragged).
#include "core/NimbrelProcessor.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
double threadSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + 1e-9 * (double) ts.tv_nsec;
}

struct Range
{
    const char* id;
    float low, high;
};

const Range kRanges[] { { "dimension", 0.5f, 5.0f }, { "expanse", 0.3f, 10.0f }, { "damping", 0.0f, 1.0f },
                        { "diffusion", 0.0f, 1.0f }, { "mod_depth", 0.0f, 1.0f }, { "descend", 0.0f, 1.0f },
                        { "mirel", 0.01f, 1.0f },
                        // Rack routing: each change fades the wet out and back in.
                        { "char_pos", 0.0f, 2.0f }, { "shimmer_path", 0.0f, 1.0f } };

// Per-block CPU seconds of `seconds` of audio; the control held at its middle, or dragged.
std::vector<double> blockCosts (int type, const Range& control, bool drag, double rate, int block, double seconds)
{
    NimbrelProcessor proc;
    auto set = [&proc] (const char* id, float v) { proc.parameters.getRawParameterValue (id)->store (v); };
    set ("reverb_type", (float) type);
    set ("mix", 1.0f);
    const float middle = 0.5f * (control.low + control.high);
    set (control.id, middle);
    proc.setPlayConfigDetails (2, 2, rate, block);
    proc.prepareToPlay (rate, block);

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> noise (-0.3f, 0.3f);
    const auto total = (long) (seconds * rate);
    const long warmUp = (long) (0.5 * rate);
    std::vector<double> costs;
    costs.reserve ((size_t) (total / block + 1));
    for (long p = 0; p < total; p += block)
    {
        // REVERSE is measured once it plays: the worker's first render is waited for.
        auto& engine = proc.render.engines[0];
        for (int wait = 0; type == 5 && p == 0 && wait < 15000 && ! engine.reverse.isAudible(); ++wait)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block; ++i)
                    buffer.setSample (ch, i, noise (rng));
            proc.processBlock (buffer, midi);
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        if (drag && p >= warmUp)
        {
            // A triangle between the ends of the range, 0.5 s each way.
            const double phase = std::fmod ((double) (p - warmUp) / (0.5 * rate), 2.0);
            const double x = phase < 1.0 ? phase : 2.0 - phase;
            set (control.id, control.high + (control.low - control.high) * (float) x);
        }
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
                buffer.setSample (ch, i, noise (rng));
        const double start = threadSeconds();
        proc.processBlock (buffer, midi);
        const double cost = threadSeconds() - start;
        if (p >= warmUp)
            costs.push_back (cost);
    }
    proc.releaseResources();
    return costs;
}

double percentile (std::vector<double> v, double q)
{
    if (v.empty())
        return 0.0;
    std::sort (v.begin(), v.end());
    return v[std::min (v.size() - 1, (size_t) (q * (double) v.size()))];
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    int onlyType = -1, block = 64;
    double rate = 48000.0, seconds = 20.0;
    std::string control = "dimension";
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--type") == 0 && i + 1 < argc)
            onlyType = std::atoi (argv[++i]);
        else if (std::strcmp (argv[i], "--control") == 0 && i + 1 < argc)
            control = argv[++i];
        else if (std::strcmp (argv[i], "--block") == 0 && i + 1 < argc)
            block = std::atoi (argv[++i]);
        else if (std::strcmp (argv[i], "--rate") == 0 && i + 1 < argc)
            rate = std::atof (argv[++i]);
        else if (std::strcmp (argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::atof (argv[++i]);
        // Other options (scripts/bench passes Google Benchmark's) are ignored.
    }
    const Range* range = nullptr;
    for (const auto& r : kRanges)
        if (control == r.id)
            range = &r;
    if (range == nullptr)
    {
        std::fprintf (stderr, "bench_drag: unknown control %s\n", control.c_str());
        return 2;
    }

    const double budget = block / rate;
    static const char* names[] { "MIREL", "HALL", "PLATE", "CHAMBER", "SPRING", "REVERSE", "BLOOM" };
    std::printf ("%s dragged 0.5 s each way, %d-sample blocks at %.0f Hz (budget %.3f ms), ms of CPU per block\n",
                 range->id, block, rate, 1e3 * budget);
    std::printf ("%-8s %-6s %8s %8s %8s %10s %9s\n", "type", "motion", "median", "p99", "max", "median_%", "p99_%");
    for (int type = 0; type <= 6; ++type)
    {
        // REVERSE (its renders run on the worker, off the audio thread) only when asked for.
        if ((onlyType >= 0 && type != onlyType) || (onlyType < 0 && type == 5))
            continue;
        for (const bool drag : { false, true })
        {
            const auto costs = blockCosts (type, *range, drag, rate, block, seconds);
            const double median = percentile (costs, 0.5), p99 = percentile (costs, 0.99);
            const double most = costs.empty() ? 0.0 : *std::max_element (costs.begin(), costs.end());
            std::printf ("%-8s %-6s %8.3f %8.3f %8.3f %10.1f %9.1f\n", names[type], drag ? "drag" : "still", 1e3 * median,
                         1e3 * p99, 1e3 * most, 100.0 * median / budget, 100.0 * p99 / budget);
            std::fflush (stdout);
        }
    }
    return 0;
}
