// Generates the MIREL network's RT60 table, plugin/source/mirel/NbRt60Table.cpp.
// Not run in CI; test_mirel checks the committed table.
static const char* const kUsage = R"(usage: nimbrel-calibrate [--threads N] [--measured FILE] [--out TABLE] [--methods]

Writes the RT60 table of the MIREL network (720 points: 4 modulation depths x 3 diffusions
x 5 dimensions x 12 decay settings) as C++ source to TABLE, and prints how each step went.

The table keeps the 60 anchor values (five rows of 12, measured on this network when its
decay calibration was made) exactly. Every other point is measured x correction:
measured    the impulse response (a unit impulse into both channels) through the engine's own
            voice pool at 48 kHz (short-end bend and short-decay weights applied), DAMPING 1
            (network damping 0.8), MOD rate 1 Hz; left + right filtered to the 707 Hz octave
            band; its Schroeder decay curve; the time that curve takes to fall by 60 dB. Of the
            methods tried (--methods) this one comes closest to the anchors: median 3.6 %,
            90th percentile 12.8 %.
correction  anchor / measured at the 60 anchor points, spread over the grid as a smooth
            surface through all of them. Per anchor row, the log ratio is a straight line in
            the log decay setting (a Theil-Sen fit, which one stray value does not tilt) plus
            what is left at each setting. The lines spread over the grid with inverse-square-
            distance weights in the normalised (modulation, diffusion, dimension) cube; what is
            left spreads only to cells within 0.35 of its anchor, through a smooth bump. Where a
            corrected row would not rise with the decay setting while its measurement does, the
            value is raised by 0.1 %.

--measured FILE  reads the 720 measured RT60s from FILE when it exists (one per line, grid
                 order); otherwise measures them (a few minutes on 3 cores) and writes FILE.
--methods        measures the 60 anchor points with every method tried and prints, per method,
                 the median, 90th percentile and worst difference from the anchors; writes nothing.
--threads N      renders N points at a time (default: half the cores).
)";

#include "MirelCalibration.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace nimbrel::calibrate;
using namespace nimbrel::dsp::expanse_cal;

namespace
{
int anchorIndex (const AnchorRow& row, int t) { return gridIndex (row.mod, row.diff, row.dim, t); }

// Runs work(k) for every k in `items`, `threads` at a time, printing progress.
void runAll (const std::vector<int>& items, int threads, const std::function<void (int)>& work)
{
    std::atomic<size_t> next { 0 };
    std::atomic<int> done { 0 };
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back ([&] {
            for (size_t n; (n = next++) < items.size();)
            {
                work (items[n]);
                if (const int d = ++done; d % 20 == 0)
                    std::fprintf (stderr, "%d / %zu points\n", d, items.size());
            }
        });
    for (auto& th : pool)
        th.join();
}

// Grid points, longest renders first so the threads finish together.
std::vector<int> longestFirst (std::vector<int> points)
{
    std::sort (points.begin(), points.end(), [] (int a, int b) {
        return renderSeconds (kNbT[a % 12], kNbDim[(a / 12) % 5]) > renderSeconds (kNbT[b % 12], kNbDim[(b / 12) % 5]); });
    return points;
}

std::vector<int> anchorPoints()
{
    std::vector<int> points;
    for (const auto& row : kAnchorRows)
        for (int t = 0; t < kNumT; ++t)
            points.push_back (anchorIndex (row, t));
    return points;
}

double measurePoint (int k, const Conditions& c)
{
    return measureRt60 (kNbT[k % 12], kNbDim[(k / 12) % 5], kNbDiff[(k / 60) % 3], kNbMod[k / 180], c);
}

struct Agreement { double median, p90, worst; };

Agreement agreement (const std::vector<double>& rt60)
{
    std::vector<double> errors;
    for (const auto& row : kAnchorRows)
        for (int t = 0; t < kNumT; ++t)
            errors.push_back (std::abs (rt60[(size_t) anchorIndex (row, t)] / row.rt60[t] - 1.0));
    std::sort (errors.begin(), errors.end());
    return { 0.5 * (errors[errors.size() / 2 - 1] + errors[errors.size() / 2]), errors[errors.size() * 9 / 10], errors.back() };
}

void printPointByPoint (const std::vector<double>& rt60)
{
    for (const auto& row : kAnchorRows)
    {
        std::printf ("  mod %.2f diff %.1f dim %.1f:", kNbMod[row.mod], kNbDiff[row.diff], kNbDim[row.dim]);
        for (int t = 0; t < kNumT; ++t)
            std::printf (" %+.0f", 100.0 * (rt60[(size_t) anchorIndex (row, t)] / row.rt60[t] - 1.0));
        std::printf ("  (%% against the anchors, decay settings 0.1 .. 40)\n");
    }
}

// ---- --methods ----------------------------------------------------------------------------

struct RenderWay { const char* name; Conditions c; };
struct Fit { const char* name; bool fallTime; double from, to; };

int compareMethods (int threads)
{
    std::vector<RenderWay> renders;
    auto way = [&] (const char* name, auto edit) { Conditions c; edit (c); renders.push_back ({ name, c }); };
    way ("engine voices, damping 0.8, 1 Hz", [] (Conditions&) {});
    way ("engine voices, damping 0.72, 1 Hz", [] (Conditions& c) { c.damping = 0.72f; });
    way ("engine voices, damping 0.64, 1 Hz", [] (Conditions& c) { c.damping = 0.64f; });
    way ("engine voices, damping 0.5, 1 Hz", [] (Conditions& c) { c.damping = 0.5f; });
    way ("engine voices, damping 0.8, 0.1 Hz", [] (Conditions& c) { c.modRate = 0.1f; });
    way ("engine voices, damping 0.8, 44.1 kHz", [] (Conditions& c) { c.rate = 44100.0; });
    way ("bare voice (setting = decay), damping 0.8", [] (Conditions& c) { c.enginePath = false; });
    const double bands[] = { 0.0, 250.0, 500.0, 707.0, 1000.0, 2000.0 };
    const Fit fits[] = { { "0 to -60 dB", false, 0.0, -60.0 }, { "T30 (-5 to -35 dB)", false, -5.0, -35.0 },
                         { "T20 (-5 to -25 dB)", false, -5.0, -25.0 }, { "EDT (0 to -10 dB)", false, 0.0, -10.0 },
                         { "-5 to -45 dB", false, -5.0, -45.0 }, { "0 to -30 dB", false, 0.0, -30.0 },
                         { "crossing of -60 dB", true, 0.0, -60.0 }, { "crossing of -30 dB, doubled", true, 0.0, -30.0 } };
    constexpr int numBands = (int) std::size (bands), numFits = (int) std::size (fits);
    enum Channels { stereoEnergy, leftOnly, monoSum, numChannels };
    const char* channelNames[numChannels] = { "", "left channel; ", "L+R sum; " };

    // result[render][channels][band][fit][grid point]
    using PerPoint = std::vector<double>;
    std::vector<std::vector<std::vector<std::vector<PerPoint>>>> result (
        renders.size(), std::vector<std::vector<std::vector<PerPoint>>> (
                            numChannels, std::vector<std::vector<PerPoint>> (numBands, std::vector<PerPoint> (numFits, PerPoint (kGridSize, 0.0)))));
    const auto points = longestFirst (anchorPoints());
    for (size_t w = 0; w < renders.size(); ++w)
    {
        std::fprintf (stderr, "rendering: %s\n", renders[w].name);
        runAll (points, threads, [&] (int k) {
            const Conditions& c = renders[w].c;
            const auto ir = renderResponse ((float) kNbT[k % 12], (float) kNbDim[(k / 12) % 5], (float) kNbDiff[(k / 60) % 3],
                                            (float) kNbMod[k / 180], c);
            std::vector<float> silent (ir.left.size(), 0.0f), sum (ir.left.size());
            for (size_t i = 0; i < sum.size(); ++i)
                sum[i] = ir.left[i] + ir.right[i];
            for (int ch = 0; ch < numChannels; ++ch)
                for (int b = 0; b < numBands; ++b)
                {
                    Conditions band = c;
                    band.bandHz = bands[b];
                    const auto energy = ch == stereoEnergy ? bandEnergy (ir.left, ir.right, band)
                                      : bandEnergy (ch == leftOnly ? ir.left : sum, silent, band);
                    const auto edc = schroederDb (energy, energy.size());
                    for (int f = 0; f < numFits; ++f)
                        result[w][(size_t) ch][(size_t) b][(size_t) f][(size_t) k] =
                            fits[f].fallTime ? fallTimeRt60 (edc, c.rate, fits[f].to) : fitRt60 (edc, c.rate, fits[f].from, fits[f].to);
                }
        });
    }

    struct Row { std::string name; Agreement a; PerPoint rt60; };
    std::vector<Row> rows;
    for (size_t w = 0; w < renders.size(); ++w)
        for (int ch = 0; ch < numChannels; ++ch)
            for (int f = 0; f < numFits; ++f)
            {
                const auto& r = result[w][(size_t) ch];
                for (int b = 0; b < numBands; ++b)
                {
                    const std::string band = bands[b] > 0.0 ? std::to_string ((int) bands[b]) + " Hz octave" : "broadband";
                    rows.push_back ({ std::string (renders[w].name) + "; " + channelNames[ch] + band + "; " + fits[f].name,
                                      agreement (r[(size_t) b][(size_t) f]), r[(size_t) b][(size_t) f] });
                }
                // The mean of the 500 Hz and 1 kHz bands, the usual mid-frequency figure.
                PerPoint mid (kGridSize);
                for (size_t k = 0; k < mid.size(); ++k)
                    mid[k] = 0.5 * (r[2][(size_t) f][k] + r[4][(size_t) f][k]);
                rows.push_back ({ std::string (renders[w].name) + "; " + channelNames[ch] + "mean of 500 Hz and 1 kHz; " + fits[f].name,
                                  agreement (mid), mid });
            }
    std::sort (rows.begin(), rows.end(), [] (const Row& a, const Row& b) { return a.a.median < b.a.median; });
    std::printf ("%-100s %7s %7s %7s\n", "method (against the 60 anchor values)", "median", "90th", "worst");
    for (const auto& r : rows)
        std::printf ("%-100s %6.1f%% %6.1f%% %6.1f%%\n", r.name.c_str(), 100.0 * r.a.median, 100.0 * r.a.p90, 100.0 * r.a.worst);
    for (size_t i = 0; i < 3 && i < rows.size(); ++i)
    {
        std::printf ("\n%s, point by point:\n", rows[i].name.c_str());
        printPointByPoint (rows[i].rt60);
    }
    return 0;
}

// ---- the table ------------------------------------------------------------------------------

// Normalised position of a grid cell (modulation, diffusion, dimension) in the unit cube.
struct Cell { double mod, diff, dim; };
Cell cellOf (int modIndex, int diffIndex, int dimIndex)
{
    return { kNbMod[modIndex], kNbDiff[diffIndex], (kNbDim[dimIndex] - kNbDim[0]) / (kNbDim[kNumDim - 1] - kNbDim[0]) };
}

double distanceSquared (const Cell& a, const Cell& b)
{
    return (a.mod - b.mod) * (a.mod - b.mod) + (a.diff - b.diff) * (a.diff - b.diff) + (a.dim - b.dim) * (a.dim - b.dim);
}

// Position of decay setting t on a 0..1 logarithmic axis.
double settingAxis (int t) { return std::log (kNbT[t] / kNbT[0]) / std::log (kNbT[kNumT - 1] / kNbT[0]); }

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// The anchor / measured ratio at every grid point, as a logarithm in two parts. Each anchor row's
// log ratio is split into a straight line along the (logarithmic) decay setting, fitted robustly
// (Theil-Sen: one stray value does not tilt it), and what is left at each setting. The lines
// spread over the whole grid with inverse-square-distance weights in the normalised cube; what
// is left spreads only to cells within kNear of its anchor, through a bump that is 1 at the
// anchor and falls smoothly to 0. At an anchor both parts give its own ratio exactly; elsewhere
// the correction is smooth along the decay setting and bounded by the anchors' lines.
constexpr double kNear = 0.35;

std::vector<double> ratioSurface (const std::vector<double>& measured)
{
    struct Anchor { Cell cell; double level, slope; double rest[kNumT]; };
    std::vector<Anchor> anchors;
    for (const auto& row : kAnchorRows)
    {
        Anchor a { cellOf (row.mod, row.diff, row.dim), 0.0, 0.0, {} };
        double logRatio[kNumT];
        for (int t = 0; t < kNumT; ++t)
            logRatio[t] = std::log (row.rt60[t] / measured[(size_t) anchorIndex (row, t)]);
        std::vector<double> slopes, levels;
        for (int i = 0; i < kNumT; ++i)
            for (int j = i + 1; j < kNumT; ++j)
                slopes.push_back ((logRatio[j] - logRatio[i]) / (settingAxis (j) - settingAxis (i)));
        a.slope = median (slopes);
        for (int t = 0; t < kNumT; ++t)
            levels.push_back (logRatio[t] - a.slope * settingAxis (t));
        a.level = median (levels);
        for (int t = 0; t < kNumT; ++t)
            a.rest[t] = logRatio[t] - (a.level + a.slope * settingAxis (t));
        anchors.push_back (a);
    }

    std::vector<double> ratio (kGridSize, 1.0);
    for (int m = 0; m < kNumMod; ++m)
        for (int f = 0; f < kNumDiff; ++f)
            for (int d = 0; d < kNumDim; ++d)
            {
                const Cell here = cellOf (m, f, d);
                std::vector<double> broad, near;
                for (const auto& a : anchors)
                {
                    const double d2 = distanceSquared (here, a.cell);
                    broad.push_back (d2 == 0.0 ? -1.0 : 1.0 / d2);
                    near.push_back (std::pow (std::max (0.0, 1.0 - d2 / (kNear * kNear)), 2.0));
                }
                // At an anchor cell its own line has all the weight.
                if (const auto at = std::find (broad.begin(), broad.end(), -1.0); at != broad.end())
                    for (auto& w : broad)
                        w = &w == &*at ? 1.0 : 0.0;
                double sum = 0.0;
                for (double w : broad)
                    sum += w;
                for (int t = 0; t < kNumT; ++t)
                {
                    double logRatio = 0.0;
                    for (size_t i = 0; i < anchors.size(); ++i)
                        logRatio += broad[i] / sum * (anchors[i].level + anchors[i].slope * settingAxis (t)) + near[i] * anchors[i].rest[t];
                    ratio[(size_t) gridIndex (m, f, d, t)] = std::exp (logRatio);
                }
            }
    return ratio;
}

// Places where the table runs along dimension, diffusion or modulation against a measured
// change of more than 3 %.
int countAgainstMeasurement (const std::vector<double>& measured, const std::vector<double>& table)
{
    int against = 0;
    for (int m = 0; m < kNumMod; ++m)
        for (int f = 0; f < kNumDiff; ++f)
            for (int d = 0; d < kNumDim; ++d)
                for (int t = 0; t < kNumT; ++t)
                {
                    const size_t a = (size_t) gridIndex (m, f, d, t);
                    for (const int b : { d + 1 < kNumDim ? gridIndex (m, f, d + 1, t) : -1, f + 1 < kNumDiff ? gridIndex (m, f + 1, d, t) : -1,
                                         m + 1 < kNumMod ? gridIndex (m + 1, f, d, t) : -1 })
                    {
                        if (b < 0)
                            continue;
                        const double change = measured[(size_t) b] / measured[a] - 1.0;
                        if (std::abs (change) > 0.03 && change * (table[(size_t) b] - table[a]) < 0.0)
                            ++against;
                    }
                }
    return against;
}

bool isAnchor (int k)
{
    for (const auto& row : kAnchorRows)
        if (k / kNumT == anchorIndex (row, 0) / kNumT)
            return true;
    return false;
}

int writeTable (const std::vector<double>& table, const std::string& outPath, const std::string& command)
{
    FILE* f = std::fopen (outPath.c_str(), "w");
    if (f == nullptr)
    {
        std::fprintf (stderr, "cannot write %s\n", outPath.c_str());
        return 1;
    }
    std::fprintf (f, "// Generated by `%s` (tools/calibrate; its usage states the method); do not edit by hand.\n", command.c_str());
    std::fprintf (f, "#include \"mirel/ExpanseCalibration.h\"\n\nnamespace nimbrel::dsp::expanse_cal\n{\n");
    std::fprintf (f, "// [modDepth][diffusion][dimension][decay setting], seconds. The rows marked anchor hold the\n");
    std::fprintf (f, "// anchor values; the others are measured and corrected by the anchor / measured ratio.\n");
    std::fprintf (f, "const double kNbRt60[kGridSize] = {\n");
    for (int k = 0; k < kGridSize; k += kNumT)
    {
        std::fprintf (f, "    ");
        for (int t = 0; t < kNumT; ++t)
            std::fprintf (f, "%.3f,%s", table[(size_t) (k + t)], t + 1 < kNumT ? " " : "");
        std::fprintf (f, "  // mod %g diff %g dim %g%s\n", kNbMod[k / 180], kNbDiff[(k / 60) % 3], kNbDim[(k / 12) % 5],
                      isAnchor (k) ? " (anchor)" : "");
    }
    std::fprintf (f, "};\n} // namespace nimbrel::dsp::expanse_cal\n");
    std::fclose (f);
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    int threads = (int) std::max (1u, std::thread::hardware_concurrency() / 2);
    std::string outPath;
    std::string measuredPath;
    bool methods = false;
    std::string command = "build/bin/nimbrel-calibrate";
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--threads" && i + 1 < argc) threads = std::max (1, std::atoi (argv[++i]));
        else if (a == "--out" && i + 1 < argc) { outPath = argv[++i]; command += " --out " + outPath; }
        else if (a == "--measured" && i + 1 < argc) measuredPath = argv[++i];
        else if (a == "--methods") methods = true;
        else { std::fputs (kUsage, stderr); return 2; }
    }
    if (methods)
        return compareMethods (threads);

    std::vector<double> measured (kGridSize, 0.0);
    if (FILE* in = measuredPath.empty() ? nullptr : std::fopen (measuredPath.c_str(), "r"))
    {
        int read = 0;
        while (read < kGridSize && std::fscanf (in, "%lf", &measured[(size_t) read]) == 1)
            ++read;
        std::fclose (in);
        if (read != kGridSize)
        {
            std::fprintf (stderr, "%s holds %d values, not %d\n", measuredPath.c_str(), read, kGridSize);
            return 1;
        }
        std::printf ("measured RT60s read from %s\n", measuredPath.c_str());
    }
    else
    {
        const Conditions c;
        std::vector<int> all (kGridSize);
        for (int k = 0; k < kGridSize; ++k)
            all[(size_t) k] = k;
        const auto start = std::chrono::steady_clock::now();
        runAll (longestFirst (all), threads, [&] (int k) { measured[(size_t) k] = measurePoint (k, c); });
        const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        std::printf ("measured %d points in %.0f s with %d threads\n", kGridSize, elapsed, threads);
        if (! measuredPath.empty())
            if (FILE* out = std::fopen (measuredPath.c_str(), "w"))
            {
                for (double v : measured)
                    std::fprintf (out, "%.6f\n", v);
                std::fclose (out);
            }
    }

    const Agreement a = agreement (measured);
    std::printf ("measured against the anchor values: median %.1f %%, 90th percentile %.1f %%, worst %.1f %%\n",
                 100.0 * a.median, 100.0 * a.p90, 100.0 * a.worst);
    printPointByPoint (measured);

    const auto ratio = ratioSurface (measured);
    std::vector<double> table (kGridSize);
    for (size_t k = 0; k < table.size(); ++k)
        table[k] = measured[k] * ratio[k];
    for (const auto& row : kAnchorRows)
        for (int t = 0; t < kNumT; ++t)
            table[(size_t) anchorIndex (row, t)] = row.rt60[t];
    // Rows the measurement has rising with the decay setting rise in the table too.
    int raised = 0;
    for (int k = 0; k < kGridSize; k += kNumT)
        for (int t = 1; t < kNumT; ++t)
            if (measured[(size_t) (k + t)] > measured[(size_t) (k + t - 1)] && table[(size_t) (k + t)] <= table[(size_t) (k + t - 1)])
            {
                table[(size_t) (k + t)] = table[(size_t) (k + t - 1)] * 1.001;
                ++raised;
            }
    const auto [lo, hi] = std::minmax_element (ratio.begin(), ratio.end());
    std::printf ("correction: anchor / measured from %.3f to %.3f; %d values raised to keep their row rising; "
                 "%d neighbours run against a measured change of more than 3 %% along dimension, diffusion or modulation\n",
                 *lo, *hi, raised, countAgainstMeasurement (measured, table));

    if (outPath.empty())
        return 0;
    return writeTable (table, outPath, command);
}
