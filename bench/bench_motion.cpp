// Figures of the motion check, one row per case, rate, host block and signal, each case played
// at every moment (motion::kMoments) and summed up as median / worst. Tone rows: the
// second-difference spike within the move against the steady one (spike_x, the bounded click
// figure), the largest second difference from the move to 60 ms after it against the largest of
// the steady sound before and after (click_x, also bounded), the loudest 5 ms of the band above 8 kHz against the louder of its levels before and
// after (burst_dB) and that window's level (burst_dBFS). Noise rows (pink): the lowest 20 ms wet
// level within the move against the lower of the levels before and after (dip_dB), and the same
// figure over the steady window (still_dB). Then the output peak, the longest run of samples at
// the ceiling and the bounds' verdict.
//   bench_motion [--match TEXT] [--rate HZ] [--block N] [--all] [--moments K] [--dump FOLDER]
// Without --all it plays the representative part of the table the CI test runs (every type,
// every fault); --all plays the whole table (an hour and more).
//
// Measuring rendered WAV files (nimbrel-render's output) the same way:
//   bench_motion --wav FILE --at T [--wav FILE --at T ...] [--block N] [--sweep S] [--noise]
// T is the --at time the file was rendered with; the move takes effect at the first host block
// (N samples, 512 unless given) that starts at or after it, as nimbrel-render applies it. --sweep
// S: the move lasts S seconds (a staircase of --at steps). --noise: the input was noise (the
// level figures), else a tone (the click figures). With several files (the same move at several
// moments) the last row gives their median / worst.
#include "../tests/motion/MotionCheck.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

namespace
{
// The output as interleaved 32-bit floats, for a closer look at a case.
void writeRaw (const std::string& folder, const motion::Run& run, motion::Signal signal, int moment,
               const motion::Output& out)
{
    std::string name = run.c.name + "_" + std::to_string ((int) run.rate) + "_" + std::to_string (run.block) + "_"
                     + motion::signalName (signal) + "_" + std::to_string (moment) + ".f32";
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

void printHeader()
{
    std::printf ("%-74s %6s %5s %6s %13s %13s %8s %10s %8s %8s %7s %4s  %s\n", "case", "rate", "block", "signal",
                 "spike_x", "click_x", "burst_dB", "burst_dBFS", "dip_dB", "still_dB", "peak", "run", "verdict");
}

void printRow (const std::string& name, double rate, int block, motion::Signal signal, const motion::MomentFigures& m,
               const std::string& verdict)
{
    const auto& w = m.worst;
    char spike[32], click[32];
    std::snprintf (spike, sizeof spike, "%.2f/%.2f", m.medianSpike, w.spikeRise);
    std::snprintf (click, sizeof click, "%.2f/%.2f", m.medianClick, w.clickRise);
    if (signal == motion::Signal::Tone)
        std::printf ("%-74s %6.0f %5d %6s %13s %13s %8.1f %10.1f %8s %8s %7.3f %4d  %s\n", name.c_str(), rate, block,
                     motion::signalName (signal), spike, click, w.burstDb, w.burstDbfs, "", "", w.peak, w.ceilingRun,
                     verdict.c_str());
    else
        std::printf ("%-74s %6.0f %5d %6s %13s %13s %8s %10s %8.1f %8.1f %7.3f %4d  %s\n", name.c_str(), rate, block,
                     motion::signalName (signal), "", "", "", "", w.dipDb, w.steadyDipDb, w.peak, w.ceilingRun,
                     verdict.c_str());
    std::fflush (stdout);
}

// Reads a rendered WAV into an Output whose move starts at `at` seconds (at a block start).
bool readWav (const std::string& path, double at, int block, double sweep, motion::Output& out)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (juce::File (path)));
    if (reader == nullptr || reader->lengthInSamples <= 0)
        return false;
    const auto n = (int) reader->lengthInSamples;
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, n);
    reader->read (&buffer, 0, n, 0, true, true);
    out.rate = reader->sampleRate;
    out.block = block;
    out.l.assign (buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
    const int right = buffer.getNumChannels() > 1 ? 1 : 0;
    out.r.assign (buffer.getReadPointer (right), buffer.getReadPointer (right) + n);
    const auto first = (size_t) std::ceil (at * out.rate - 1e-9);
    out.moveStart = (first + (size_t) block - 1) / (size_t) block * (size_t) block;
    out.moveEnd = out.moveStart + (size_t) std::lround (sweep * out.rate);
    out.settleEnd = out.moveEnd + (size_t) std::lround (motion::kSettleSeconds * out.rate);
    const auto steady = (size_t) std::lround (motion::kSteadySeconds * out.rate);
    return out.moveStart > steady && out.settleEnd < out.l.size();
}

int measureWavs (const std::vector<std::pair<std::string, double>>& files, int block, double sweep, bool noise)
{
    const auto signal = noise ? motion::Signal::Noise : motion::Signal::Tone;
    const motion::Case plain;
    std::vector<motion::Figures> all;
    double rate = 0.0;
    printHeader();
    for (const auto& [path, at] : files)
    {
        motion::Output out;
        if (! readWav (path, at, block, sweep, out))
        {
            std::fprintf (stderr, "cannot measure %s with the move at %g s\n", path.c_str(), at);
            return 2;
        }
        const auto f = motion::measure (out, signal);
        all.push_back (f);
        rate = out.rate;
        const auto v = motion::judge (plain, f, signal);
        printRow (path, out.rate, block, signal, motion::summarise ({ f }), v.failures.empty() ? "ok" : "FAIL" + v.failures);
    }
    if (all.size() > 1)
    {
        const auto m = motion::summarise (all);
        const auto v = motion::judge (plain, m.worst, signal);
        printRow ("median / worst of " + std::to_string (all.size()) + " files", rate, block, signal, m,
                  v.failures.empty() ? "ok" : "FAIL" + v.failures);
    }
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    std::string match;
    double onlyRate = 0.0;
    int onlyBlock = 0;
    bool all = false;
    int moments = motion::kMoments;
    std::string dump;
    std::vector<std::pair<std::string, double>> wavs;
    double sweep = 0.0;
    bool noise = false;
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
        else if (std::strcmp (argv[i], "--moments") == 0 && i + 1 < argc)
            moments = std::max (1, std::atoi (argv[++i]));
        else if (std::strcmp (argv[i], "--dump") == 0 && i + 1 < argc)
            dump = argv[++i];
        else if (std::strcmp (argv[i], "--wav") == 0 && i + 1 < argc)
            wavs.push_back ({ argv[++i], -1.0 });
        else if (std::strcmp (argv[i], "--at") == 0 && i + 1 < argc && ! wavs.empty())
            wavs.back().second = std::atof (argv[++i]);
        else if (std::strcmp (argv[i], "--sweep") == 0 && i + 1 < argc)
            sweep = std::atof (argv[++i]);
        else if (std::strcmp (argv[i], "--noise") == 0)
            noise = true;
        // Other options (scripts/bench passes Google Benchmark's) are ignored.
    }

    if (! wavs.empty())
    {
        for (const auto& w : wavs)
            if (w.second < 0.0)
            {
                std::fprintf (stderr, "--wav %s needs --at T after it\n", w.first.c_str());
                return 2;
            }
        return measureWavs (wavs, onlyBlock > 0 ? onlyBlock : 512, sweep, noise);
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

    printHeader();
    for (const auto& run : runs)
    {
        if (! match.empty() && run.c.name.find (match) == std::string::npos)
            continue;
        if ((onlyRate > 0.0 && run.rate != onlyRate) || (onlyBlock > 0 && run.block != onlyBlock))
            continue;
        for (const auto signal : { motion::Signal::Tone, motion::Signal::Noise })
        {
            const auto m = motion::playMoments (run.c, run.rate, run.block, signal, moments,
                                                [&] (int k, const motion::Output& out) {
                                                    if (! dump.empty())
                                                        writeRaw (dump, run, signal, k, out);
                                                });
            const auto v = motion::judge (run.c, m.worst, signal);
            std::string verdict = v.failures.empty() ? "ok" : "FAIL" + v.failures;
            if (run.c.pending())
                verdict += run.c.waits->fault > 0 ? " (waits: fault " + std::to_string (run.c.waits->fault) + ")"
                                                  : std::string (" (waits: found here)");
            printRow (run.c.name, run.rate, run.block, signal, m, verdict);
        }
    }
    return 0;
}
