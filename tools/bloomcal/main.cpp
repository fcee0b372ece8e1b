// Measures the BLOOM rack's RT60 over the tone, size and decay grid and writes its decay table; also
// prints the diagnostics behind the table (estimators against the measured size-1 row, and the
// whole slot path against the type targets). Not run in CI; test_bloom checks the result.
//
//   nimbrel-bloomcal [--threads N] [--out FILE]      measure the grid, optionally write the table
//                                                    (2553 renders, about 7 minutes on 5 threads)
//   nimbrel-bloomcal --row [--level L]               size 1 over the raw settings, several estimators
//   nimbrel-bloomcal --tones                         RT60 against tone at a spread of sizes and decays
//   nimbrel-bloomcal --sweep [--level L] [--damping D] [--moddepth M]
//                                                    slot path: rate x dimension x expanse vs target

#include "../calibrate/MirelCalibration.h"
#include "dsp/DryChorus.h"
#include "reverbs/rack/RackDecayTable.h"
#include "reverbs/rack/RackVerb.h"
#include "reverbs/ReverbTypes.h"
#include "reverbs/TypeCalibration.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace nimbrel;
namespace table = nimbrel::rack::decay_table;

namespace
{
struct Response
{
    std::vector<float> left, right;
};

constexpr int kBlock = 512;

// Impulse response of the rack itself at a size and decay setting.
Response renderRack (double rate, double size, double decay, double seconds, double level, double tone = 1.0)
{
    auto unit = std::make_unique<rack::RackVerb>();
    DryChorus chorus;
    chorus.prepare (rate, kBlock);
    unit->prepare (rate);
    unit->start();
    rack::RackParams p;
    p.size = (float) size;
    p.decay = (float) decay;
    p.tone = (float) tone;
    p.modAmount = 160.0f;
    const auto total = (size_t) (seconds * rate);
    Response out { std::vector<float> (total), std::vector<float> (total) };
    double l[kBlock], r[kBlock];
    for (size_t pos = 0; pos < total; pos += kBlock)
    {
        const int n = (int) std::min<size_t> (kBlock, total - pos);
        std::fill (l, l + n, 0.0);
        std::fill (r, r + n, 0.0);
        if (pos == 0)
            l[0] = r[0] = level;
        unit->process (l, r, n, p, chorus);
        for (int i = 0; i < n; ++i)
        {
            out.left[pos + (size_t) i] = (float) l[i];
            out.right[pos + (size_t) i] = (float) r[i];
        }
    }
    return out;
}

// Impulse response of a BLOOM slot driven as the engine drives it.
Response renderSlot (double rate, const dsp::TypeKnobs& knobs, double seconds, double level)
{
    auto types = std::make_unique<dsp::ReverbTypes>();
    types->prepare (rate, kBlock);
    const auto total = (size_t) (seconds * rate);
    Response out { std::vector<float> (total), std::vector<float> (total) };
    double inL[kBlock], inR[kBlock], outL[kBlock], outR[kBlock];
    for (size_t pos = 0; pos < total; pos += kBlock)
    {
        const int n = (int) std::min<size_t> (kBlock, total - pos);
        std::fill (inL, inL + n, 0.0);
        std::fill (inR, inR + n, 0.0);
        std::fill (outL, outL + n, 0.0);
        std::fill (outR, outR + n, 0.0);
        if (pos == 0)
            inL[0] = inR[0] = level;
        types->processChunk (6, pos == 0, knobs, inL, inR, outL, outR, n);
        for (int i = 0; i < n; ++i)
        {
            out.left[pos + (size_t) i] = (float) outL[i];
            out.right[pos + (size_t) i] = (float) outR[i];
        }
    }
    return out;
}

// RT60 from the Schroeder curve between two levels, broadband (band 0) or in an octave band.
double estimate (const Response& ir, double rate, double bandHz, double fromDb, double toDb)
{
    calibrate::Conditions c;
    c.rate = rate;
    c.bandHz = bandHz;
    const auto energy = calibrate::bandEnergy (ir.left, ir.right, c);
    return calibrate::fitRt60 (calibrate::schroederDb (energy, energy.size()), rate, fromDb, toDb);
}

double t30 (const Response& ir, double rate) { return estimate (ir, rate, 0.0, -5.0, -35.0); }

void runParallel (size_t count, int threads, const std::function<void (size_t)>& job)
{
    std::atomic<size_t> next { 0 };
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back ([&] {
            for (size_t i; (i = next++) < count;)
                job (i);
        });
    for (auto& t : pool)
        t.join();
}

// The measured size-1 row of the decay calibration, reproduced with several estimators.
int row (double level, int threads)
{
    const auto* calRow = dsp::expanse_cal::calRowFor (6);
    std::vector<std::string> lines (dsp::expanse_cal::kNumCalRaw);
    runParallel (lines.size(), threads, [&] (size_t k) {
        // Below 0.1 the row was taken on the shortest decay with the size shrunk to raw / 0.1.
        const double raw = dsp::expanse_cal::kCalRaw[k];
        const double size = raw < 0.1 ? raw / 0.1 : 1.0, decay = std::max (raw, 0.1);
        const double rate = 48000.0;
        const auto ir = renderRack (rate, size, decay, 1.6 * calRow->rt60[k] + 1.5, level);
        char buf[400];
        std::snprintf (buf, sizeof buf,
                       "raw %6.2f row %7.3f | broadband T30 %7.3f T20 %7.3f 0..-60 %7.3f | 707 Hz T30 %7.3f 0..-60 %7.3f",
                       raw, calRow->rt60[k], t30 (ir, rate), estimate (ir, rate, 0, -5, -25),
                       estimate (ir, rate, 0, 0, -60), estimate (ir, rate, 707, -5, -35), estimate (ir, rate, 707, 0, -60));
        lines[k] = buf;
    });
    for (const auto& s : lines)
        std::puts (s.c_str());
    return 0;
}

int sweep (double level, float damping, float modDepth, int threads)
{
    struct Job
    {
        double rate;
        float dimension, expanse;
        std::string line;
    };
    std::vector<Job> jobs;
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const float dimension : { 0.5f, 1.0f, 1.5f, 2.0f, 3.0f, 5.0f })
            for (const float expanse : { 0.1f, 0.3f, 0.6f, 1.0f, 1.5f, 3.2f, 8.0f, 20.0f })
                jobs.push_back ({ rate, dimension, expanse, {} });
    std::vector<double> errors (jobs.size());
    runParallel (jobs.size(), threads, [&] (size_t j) {
        auto& job = jobs[j];
        dsp::TypeKnobs k;
        k.expanse = job.expanse;
        k.dimension = job.dimension;
        k.damping = damping;
        k.diffusion = 1.0f;
        k.modDepth = modDepth;
        k.modRate = 0.5f;
        const double target = dsp::expanse_cal::typeTargetRt60 (6, k.expanse, k.dimension, k.diffusion, k.modDepth);
        const auto ir = renderSlot (job.rate, k, 1.5 * target + 1.5, level);
        const double a = t30 (ir, job.rate), b = estimate (ir, job.rate, 0, -5, -25);
        const double c = estimate (ir, job.rate, 707, 0, -60);
        errors[j] = std::abs (a / target - 1.0);
        char buf[300];
        std::snprintf (buf, sizeof buf,
                       "%6.0f Hz dimension %3.1f expanse %4.1f: target %7.3f | T30 %7.3f (%+5.1f %%) T20 %7.3f (%+5.1f %%) 707 Hz 0..-60 %7.3f (%+5.1f %%)",
                       job.rate, job.dimension, job.expanse, target, a, 100 * (a / target - 1), b, 100 * (b / target - 1),
                       c, 100 * (c / target - 1));
        job.line = buf;
    });
    for (const auto& j : jobs)
        std::puts (j.line.c_str());
    std::sort (errors.begin(), errors.end());
    std::printf ("T30 against target: median %.1f %%, 90th percentile %.1f %%, worst %.1f %%\n", 100 * errors[errors.size() / 2],
                 100 * errors[errors.size() * 9 / 10], 100 * errors.back());
    return 0;
}

// RT60 against tone at a spread of sizes and decay settings, as a ratio to tone 1.
int tones (int threads)
{
    const double toneValues[] { 1.0, 0.7, 0.5, 0.3, 0.2, 0.1, 0.05, 0.0 };
    const int numTones = (int) std::size (toneValues);
    struct Job
    {
        double size, decay;
        std::vector<double> rt60;
    };
    std::vector<Job> jobs;
    for (const double size : { 0.1, 0.25, 0.5, 1.0, 2.0, 4.0 })
        for (const double decay : { 0.1, 0.3, 0.6, 1.0, 2.0, 4.8, 12.0, 40.0 })
            jobs.push_back ({ size, decay, std::vector<double> ((size_t) numTones) });
    runParallel (jobs.size() * (size_t) numTones, threads, [&] (size_t n) {
        auto& job = jobs[n / (size_t) numTones];
        const int t = (int) (n % (size_t) numTones);
        const double rate = 48000.0;
        double seconds = 2.0 * job.decay + 2.0 * job.size + 2.0, measured = 0.0;
        for (int attempt = 0; attempt < 4; ++attempt, seconds *= 2.0)
        {
            measured = t30 (renderRack (rate, job.size, job.decay, seconds, 1.0, toneValues[t]), rate);
            if (measured > 0.0 && measured < 0.9 * seconds)
                break;
        }
        job.rt60[(size_t) t] = measured;
    });
    std::printf ("size  decay  rt60@1 | ratio at tone");
    for (const double t : toneValues)
        std::printf (" %6.2f", t);
    std::printf ("\n");
    for (const auto& j : jobs)
    {
        std::printf ("%4.2f %6.2f %7.3f |              ", j.size, j.decay, j.rt60[0]);
        for (const double v : j.rt60)
            std::printf (" %6.3f", v / j.rt60[0]);
        std::printf ("\n");
    }
    return 0;
}

int grid (const std::string& outPath, int threads)
{
    constexpr size_t perTone = (size_t) (table::kNumSizes * table::kNumDecays);
    auto at = [] (int tone, int size, int decay) { return (size_t) tone * perTone + (size_t) (size * table::kNumDecays + decay); };
    std::vector<double> rt60 ((size_t) table::kNumTones * perTone);
    std::vector<size_t> order (rt60.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Longest renders first so the threads finish together.
    std::stable_sort (order.begin(), order.end(), [] (size_t a, size_t b) {
        return table::kDecays[a % table::kNumDecays] > table::kDecays[b % table::kNumDecays]; });
    std::atomic<int> done { 0 };
    runParallel (order.size(), threads, [&] (size_t n) {
        const size_t i = order[n];
        const double tone = table::kTones[i / perTone];
        const double size = table::kSizes[(i % perTone) / table::kNumDecays], decay = table::kDecays[i % table::kNumDecays];
        const double rate = 48000.0;
        // Long enough for the curve to pass -35 dB well before the end; longer when it did not.
        double seconds = 2.0 * decay + 2.0 * size + 2.0, measured = 0.0;
        for (int attempt = 0; attempt < 4; ++attempt, seconds *= 2.0)
        {
            measured = t30 (renderRack (rate, size, decay, seconds, 1.0, tone), rate);
            if (measured > 0.0 && measured < 0.9 * seconds)
                break;
        }
        rt60[i] = measured;
        if (++done % 100 == 0)
            std::fprintf (stderr, "%d / %zu\n", done.load(), rt60.size());
    });

    // Flat stretches measure within noise of each other: keep rows and the first column rising.
    for (int t = 0; t < table::kNumTones; ++t)
    {
        for (int s = 0; s < table::kNumSizes; ++s)
            for (int d = 1; d < table::kNumDecays; ++d)
                rt60[at (t, s, d)] = std::max (rt60[at (t, s, d)], rt60[at (t, s, d - 1)]);
        for (int s = 1; s < table::kNumSizes; ++s)
            rt60[at (t, s, 0)] = std::max (rt60[at (t, s, 0)], rt60[at (t, s - 1, 0)]);
    }

    std::string text = "// Generated by `build/bin/nimbrel-bloomcal --out plugin/source/reverbs/rack/RackDecayTable.cpp` "
                       "(tools/bloomcal); do not edit by hand.\n#include \"reverbs/RackDecayTable.h\"\n\n"
                       "namespace nimbrel::rack::decay_table\n{\nconst double kRt60[kNumTones][kNumSizes][kNumDecays] {\n";
    for (int t = 0; t < table::kNumTones; ++t)
    {
        char head[64];
        std::snprintf (head, sizeof head, "    {   // tone %g\n", table::kTones[t]);
        text += head;
        for (int s = 0; s < table::kNumSizes; ++s)
        {
            text += "        { ";
            for (int d = 0; d < table::kNumDecays; ++d)
            {
                char v[32];
                std::snprintf (v, sizeof v, "%.4g%s", rt60[at (t, s, d)], d + 1 < table::kNumDecays ? ", " : "");
                text += v;
            }
            char tail[64];
            std::snprintf (tail, sizeof tail, " },   // size %g\n", table::kSizes[s]);
            text += tail;
        }
        text += "    },\n";
    }
    text += "};\n} // namespace nimbrel::rack::decay_table\n";
    std::fputs (text.c_str(), stdout);
    if (outPath.empty())
        return 0;
    FILE* f = std::fopen (outPath.c_str(), "w");
    if (f == nullptr)
    {
        std::fprintf (stderr, "cannot write %s\n", outPath.c_str());
        return 1;
    }
    std::fputs (text.c_str(), f);
    std::fclose (f);
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    int threads = (int) std::max (1u, std::thread::hardware_concurrency() / 2);
    double level = 1.0;
    float damping = 0.64f, modDepth = 0.5f;   // the knobs of test_bloom
    std::string mode = "grid", outPath;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--row" || a == "--sweep" || a == "--tones")
            mode = a.substr (2);
        else if (a == "--threads" && hasValue)
            threads = std::max (1, std::atoi (argv[++i]));
        else if (a == "--level" && hasValue)
            level = std::atof (argv[++i]);
        else if (a == "--damping" && hasValue)
            damping = (float) std::atof (argv[++i]);
        else if (a == "--moddepth" && hasValue)
            modDepth = (float) std::atof (argv[++i]);
        else if (a == "--out" && hasValue)
            outPath = argv[++i];
        else
        {
            std::fprintf (stderr, "unknown option %s\n", a.c_str());
            return 2;
        }
    }
    if (mode == "row")
        return row (level, threads);
    if (mode == "sweep")
        return sweep (level, damping, modDepth, threads);
    if (mode == "tones")
        return tones (threads);
    return grid (outPath, threads);
}
