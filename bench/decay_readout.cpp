// What the EXPANSE read-out promises against what rings: for every reverb type, over EXPANSE,
// DIMENSION and DAMPING, the page's read-out (the seconds the dial shows), the decay measured on
// the whole plug-in's impulse response (the mean of the 500 Hz and 1 kHz octave-band T30, the
// usual mid-frequency reverberation time) and their ratio. Only the reverb sounds: mix 1,
// character and shimmer off, filters open; DIFFUSION 1, MOD 0.5 at 1 Hz (their defaults).
// For REVERSE the swell is read backwards from its end, so its T30 is how fast it rises, and
// swell_s is its length (the read-out sets it).
//
//   bench_decay_readout [--jobs N]     (N renders at a time; default NIMBREL_JOBS or 3)

#include "../tools/calibrate/MirelCalibration.h"
#include "core/NimbrelProcessor.h"
#include "reverbs/TypeCalibration.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace cal = nimbrel::dsp::expanse_cal;

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr float kDiffusion = 1.0f, kModDepth = 0.5f, kModRate = 1.0f;
constexpr const char* kTypeNames[7] = { "MIREL", "HALL", "PLATE", "CHAMBER", "SPRING", "REVERSE", "BLOOM" };
constexpr float kExpanses[] = { 0.3f, 0.6f, 1.2f, 2.4f, 5.0f, 8.0f, 13.0f, 20.0f };
constexpr float kDimensions[] = { 0.5f, 1.0f, 2.0f, 3.5f, 5.0f };
constexpr float kDampings[] = { 0.8f, 1.0f };  // the default and full

struct Point
{
    int type;
    float expanse, dimension, damping;
    double readout = 0.0, t30 = 0.0, swell = 0.0;
};

// The page's EXPANSE read-out: the network's bent RT60 for MIREL and REVERSE; for the slot
// types their calibrated target, never below the type's floor at this dimension.
double pageReadout (int type, float expanse, float dimension)
{
    double seconds = cal::typeTargetRt60 (type, expanse, dimension, kDiffusion, kModDepth);
    if (const auto* tail = cal::shortTailFor (type))
    {
        const double dims[7] = { 0.5, 1, 1.5, 2, 3, 4, 5 };
        const double d = std::clamp ((double) dimension, 0.5, 5.0);
        int i = 0;
        while (i < 5 && d > dims[i + 1])
            ++i;
        const double f = tail->floor[i] + (d - dims[i]) / (dims[i + 1] - dims[i]) * (tail->floor[i + 1] - tail->floor[i]);
        seconds = std::max (seconds, f);
    }
    return seconds;
}

// Mean of the 500 Hz and 1 kHz octave-band T30 (fit from -5 to -35 dB of the decay curve).
double midT30 (const std::vector<float>& left, const std::vector<float>& right)
{
    nimbrel::calibrate::Conditions c;
    c.rate = kRate;
    c.fitFromDb = -5.0;
    c.fitToDb = -35.0;
    double sum = 0.0;
    for (double band : { 500.0, 1000.0 })
    {
        c.bandHz = band;
        const auto energy = nimbrel::calibrate::bandEnergy (left, right, c);
        sum += nimbrel::calibrate::fitRt60 (nimbrel::calibrate::schroederDb (energy, energy.size()), kRate, c.fitFromDb, c.fitToDb);
    }
    return 0.5 * sum;
}

void set (NimbrelProcessor& p, const char* id, float raw) { p.parameters.getRawParameterValue (id)->store (raw); }

void measure (NimbrelProcessor& proc, Point& pt)
{
    set (proc, "mix", 1.0f);
    set (proc, "character_on", 0.0f);
    set (proc, "shimmer_on", 0.0f);
    set (proc, "hpf_freq", 20.0f);
    set (proc, "lpf_freq", 20000.0f);
    set (proc, "diffusion", kDiffusion);
    set (proc, "mod_depth", kModDepth);
    set (proc, "mod_rate", kModRate);
    set (proc, "reverb_type", (float) pt.type);
    set (proc, "expanse", pt.expanse);
    set (proc, "dimension", pt.dimension);
    set (proc, "damping", pt.damping);
    proc.setNonRealtime (true);  // REVERSE renders its response on the audio thread, as offline hosts do
    proc.setPlayConfigDetails (2, 2, kRate, kBlock);
    proc.prepareToPlay (kRate, kBlock);

    pt.readout = pageReadout (pt.type, pt.expanse, pt.dimension);
    // The impulse comes after a quarter second, once the type (and REVERSE's response) plays;
    // the render is long enough for the decay curve to fall well past -35 dB even when it
    // rings 50 % longer than read.
    const int lead = (int) (0.25 * kRate);
    const int total = lead + (int) ((1.6 * pt.readout + 1.5) * kRate);
    juce::AudioBuffer<float> buffer (2, total);
    buffer.clear();
    buffer.setSample (0, lead, 0.25f);
    buffer.setSample (1, lead, 0.25f);
    juce::MidiBuffer midi;
    for (int p = 0; p < total; p += kBlock)
    {
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, p, std::min (kBlock, total - p));
        proc.processBlock (view, midi);
    }
    proc.releaseResources();

    std::vector<float> left (buffer.getReadPointer (0) + lead, buffer.getReadPointer (0) + total);
    std::vector<float> right (buffer.getReadPointer (1) + lead, buffer.getReadPointer (1) + total);
    if (pt.type == 5)
    {
        float peak = 0.0f;
        for (size_t i = 0; i < left.size(); ++i)
            peak = std::max ({ peak, std::abs (left[i]), std::abs (right[i]) });
        size_t end = left.size();
        while (end > 1 && std::max (std::abs (left[end - 1]), std::abs (right[end - 1])) < 1e-4f * peak)
            --end;
        pt.swell = (double) end / kRate;
        left.resize ((size_t) end);
        right.resize ((size_t) end);
        std::reverse (left.begin(), left.end());
        std::reverse (right.begin(), right.end());
    }
    pt.t30 = midT30 (left, right);
}
} // namespace

int main (int argc, char** argv)
{
    int jobs = std::getenv ("NIMBREL_JOBS") != nullptr ? std::atoi (std::getenv ("NIMBREL_JOBS")) : 3;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp (argv[i], "--jobs") == 0 && i + 1 < argc)
            jobs = std::atoi (argv[++i]);
    jobs = std::max (1, jobs);

    juce::ScopedJuceInitialiser_GUI juceInit;
    std::vector<Point> points;
    for (int type = 0; type < 7; ++type)
        for (float damping : kDampings)
            for (float dimension : kDimensions)
                for (float expanse : kExpanses)
                    points.push_back ({ type, expanse, dimension, damping });

    // One processor per worker, built here on the message thread; the workers play hosts' audio threads.
    std::vector<std::unique_ptr<NimbrelProcessor>> processors;
    for (int k = 0; k < jobs; ++k)
        processors.push_back (std::make_unique<NimbrelProcessor>());
    std::atomic<size_t> next { 0 };
    std::vector<std::thread> workers;
    for (int k = 0; k < jobs; ++k)
        workers.emplace_back ([&, k] {
            for (size_t n; (n = next++) < points.size();)
                measure (*processors[(size_t) k], points[n]);
        });
    for (auto& w : workers)
        w.join();

    std::printf ("EXPANSE read-out against the mid-frequency T30 of the whole plug-in (DIFFUSION %g, MOD %g at %g Hz, %g kHz)\n",
                 (double) kDiffusion, (double) kModDepth, (double) kModRate, kRate / 1000.0);
    std::printf ("%-8s %7s %9s %7s %9s %7s %6s %7s\n", "type", "expanse", "dimension", "damping", "readout_s", "t30_s", "ratio", "swell_s");
    for (const auto& p : points)
    {
        char swell[16] = "-";
        if (p.type == 5)
            std::snprintf (swell, sizeof (swell), "%.2f", p.swell);
        std::printf ("%-8s %7.2f %9.2f %7.2f %9.2f %7.2f %6.2f %7s\n", kTypeNames[p.type], (double) p.expanse,
                     (double) p.dimension, (double) p.damping, p.readout, p.t30, p.t30 / p.readout, swell);
    }

    std::printf ("\n%-8s %12s %12s %12s   (ratio = t30 / read-out)\n", "type", "median_ratio", "lowest_ratio", "highest_ratio");
    for (int type = 0; type < 7; ++type)
    {
        std::vector<double> ratios;
        for (const auto& p : points)
            if (p.type == type)
                ratios.push_back (p.t30 / p.readout);
        std::sort (ratios.begin(), ratios.end());
        std::printf ("%-8s %12.2f %12.2f %12.2f\n", kTypeNames[type], ratios[ratios.size() / 2], ratios.front(), ratios.back());
    }
    return 0;
}
