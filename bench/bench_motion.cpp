// Figures of the motion check, one row per case, rate, host block and signal. Tone rows: the
// second-difference spike within the move against the steady one (spike_x, the bounded figure),
// the largest second difference within the move against the one over the steady signal before
// (d2_x), and the energy above 6 kHz against the whole output's over the move (treble, dB).
// Noise rows: the lowest 5 ms wet level within the move against the lower of the levels before
// and after (dip_dB), and the same figure over the steady window (still_dB). Then the output
// peak and the bounds' verdict.
//   bench_motion [--match TEXT] [--rate HZ] [--block N] [--all] [--dump FOLDER]
// Without --all it plays the representative part of the table the CI test runs (every type,
// every fault); --all plays the whole table (minutes).
#include "../tests/motion/MotionCheck.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <juce_events/juce_events.h>

namespace
{
// The output as interleaved 32-bit floats, for a closer look at a case.
void writeRaw (const std::string& folder, const motion::Run& run, motion::Signal signal, const motion::Output& out)
{
    std::string name = run.c.name + "_" + std::to_string ((int) run.rate) + "_" + std::to_string (run.block) + "_"
                     + motion::signalName (signal) + ".f32";
    for (auto& ch : name)
        if (! std::isalnum ((unsigned char) ch) && ch != '.')
            ch = '_';
    if (FILE* fp = std::fopen ((folder + "/" + name).c_str(), "wb"))
    {
        for (size_t i = 0; i < out.l.size(); ++i)
        {
            const float frame[2] { out.l[i], out.r[i] };
            std::fwrite (frame, sizeof frame, 1, fp);
        }
        std::fclose (fp);
    }
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    std::string match;
    double onlyRate = 0.0;
    int onlyBlock = 0;
    bool all = false;
    std::string dump;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--match") == 0 && i + 1 < argc)
            match = argv[++i];
        else if (std::strcmp (argv[i], "--rate") == 0 && i + 1 < argc)
            onlyRate = std::atof (argv[++i]);
        else if (std::strcmp (argv[i], "--block") == 0 && i + 1 < argc)
            onlyBlock = std::atoi (argv[++i]);
        else if (std::strcmp (argv[i], "--all") == 0)
            all = true;
        else if (std::strcmp (argv[i], "--dump") == 0 && i + 1 < argc)
            dump = argv[++i];
        // Other options (scripts/bench passes Google Benchmark's) are ignored.
    }

    std::vector<motion::Run> runs;
    if (all)
    {
        for (const auto& c : motion::allCases())
            for (double rate : motion::kRates)
                for (int block : motion::kBlocks)
                    runs.push_back ({ c, rate, block });
    }
    else
        runs = motion::representativeRuns();

    std::printf ("%-74s %6s %5s %6s %8s %8s %8s %8s %8s %7s  %s\n", "case", "rate", "block", "signal", "spike_x",
                 "d2_x", "treble", "dip_dB", "still_dB", "peak", "verdict");
    for (const auto& run : runs)
    {
        if (! match.empty() && run.c.name.find (match) == std::string::npos)
            continue;
        if ((onlyRate > 0.0 && run.rate != onlyRate) || (onlyBlock > 0 && run.block != onlyBlock))
            continue;
        for (const auto signal : { motion::Signal::Tone, motion::Signal::Noise })
        {
            const auto out = motion::play (run.c, run.rate, run.block, signal);
            const auto f = motion::measure (out, signal);
            if (! dump.empty())
                writeRaw (dump, run, signal, out);
            const auto v = motion::judge (run.c, f, signal);
            std::string verdict = v.failures.empty() ? "ok" : "FAIL" + v.failures;
            if (! v.overs.empty())
                verdict += " over:" + v.overs;
            if (run.c.pending())
                verdict += run.c.waits->fault > 0 ? " (waits: fault " + std::to_string (run.c.waits->fault) + ")"
                                                  : std::string (" (waits: found here)");
            if (signal == motion::Signal::Tone)
                std::printf ("%-74s %6.0f %5d %6s %8.2f %8.2f %8.1f %8s %8s %7.3f  %s\n", run.c.name.c_str(), run.rate,
                             run.block, motion::signalName (signal), f.spikeRise, f.stepRiseBefore, f.trebleDb, "", "",
                             f.peak, verdict.c_str());
            else
                std::printf ("%-74s %6.0f %5d %6s %8s %8s %8s %8.1f %8.1f %7.3f  %s\n", run.c.name.c_str(), run.rate,
                             run.block, motion::signalName (signal), "", "", "", f.dipDb, f.steadyDipDb, f.peak,
                             verdict.c_str());
            std::fflush (stdout);
        }
    }
    return 0;
}
