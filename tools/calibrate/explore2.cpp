/*
 * Renders the 60 points held in rows and prints, for many ways of fitting a decay time, the fitted
 * value beside the stored reference. Worker threads claim points from a shared counter, then
 * render, filter, sum the channel energies, build the decay curve and fit it over several level
 * ranges. The output file is named by the DUMP environment variable.
 */
#include "MirelCalibration.h"
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <mutex>
#include <atomic>
#include <string>

using namespace nimbrel::calibrate;
using namespace nimbrel::dsp::expanse_cal;

struct Row { int m, f, d; double v[12]; };
static const Row rows[5] = {
 {0,0,0,{0.492,0.655,0.802,0.95,1.413,2.212,3.33,5.154,8.38,13.009,20.279,31.987}},
 {0,0,4,{0.325,0.953,1.098,1.192,1.294,2.284,3.598,6.723,11.03,17.443,25.398,42.855}},
 {0,2,4,{0.53,0.658,0.713,0.863,1.529,2.659,7.247,10.492,16.148,23.885,36.577,59.154}},
 {2,1,2,{0.476,0.671,0.773,0.971,1.357,2.107,3.787,5.896,9.242,13.835,21.817,37.055}},
 {3,2,4,{0.54,0.637,0.685,0.848,1.443,2.471,6.488,8.87,12.677,18.016,27.009,43.853}}};

// Each run() call depends on the two previous inputs and outputs, so every channel and every
// cascaded stage needs its own instance, starting from zero.
struct Bq { double b0, b1, b2, a1, a2, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double run (double x) { const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2; x2 = x1; x1 = x; y2 = y1; y1 = y; return y; } };

int main (int argc, char** argv)
{
    Conditions c;
    int threads = 3;
    double secs = 0;
    for (int i = 1; i < argc; ++i)
    {
        std::string a = argv[i];
        auto next = [&] { return std::atof (argv[++i]); };
        if (a == "--damping") c.damping = (float) next();
        else if (a == "--modrate") c.modRate = (float) next();
        else if (a == "--raw") c.enginePath = false;
        else if (a == "--threads") threads = (int) next();
        else if (a == "--seconds") secs = next();
    }
    const double bands[] = { 0, 250, 354, 500, 600, 707, 850, 1000, 1414 };
    const int orders[] = { 1, 2 };
    const double truncs[] = { 0, 10, 20, 30 };
    const double ranges[][2] = { {-5,-25}, {-5,-35}, {-5,-45}, {0,-30}, {0,-60}, {-10,-40}, {-5,-30} };
    FILE* f = std::fopen (std::getenv ("DUMP"), "w");
    std::atomic<int> next { 0 };
    std::mutex mtx;
    auto work = [&] {
        // The atomic increment gives each point to one thread. Point 27, for example, is row 2,
        // setting 3, with reference 0.863.
        for (int k; (k = next++) < 60;)
        {
            const Row& r = rows[k / 12];
            int t = k % 12;
            Conditions cc = c;
            // The render must outlast the decay: a setting of 10 at dimension 5 gives 2.5 * 10 * 2
            // + 4 = 54 s. Short settings get at least 6 s, and --seconds overrides both.
            cc.seconds = secs > 0 ? secs : std::max (6.0, 2.5 * kNbT[t] * (1 + kNbDim[r.d] / 5) + 4);
            std::vector<float> L, R;
            renderEnergy ((float) kNbT[t], (float) kNbDim[r.d], (float) kNbDiff[r.f], (float) kNbMod[r.m], cc, &L, &R);
            std::string out;
            for (double band : bands) for (int order : orders)
            {
                // Band 0 is unfiltered, so a second order would only repeat the same lines.
                if (band == 0 && order == 2) continue;
                std::vector<float> e (L.size());
                Bq bq[4];
                if (band > 0)
                {
                    // A Q of the square root of 2 makes the band-pass about one octave wide, with
                    // unity gain at its centre.
                    const double w0 = 2.0 * 3.141592653589793 * band / cc.rate, alpha = std::sin (w0) / (2.0 * 1.4142135623730951);
                    const double a0 = 1.0 + alpha;
                    for (auto& b : bq) { b.b0 = alpha / a0; b.b1 = 0.0; b.b2 = -alpha / a0; b.a1 = -2.0 * std::cos (w0) / a0; b.a2 = (1.0 - alpha) / a0; }
                }
                for (size_t i = 0; i < L.size(); ++i)
                {
                    double l = L[i], rr = R[i];
                    if (band > 0) { l = bq[0].run (l); rr = bq[2].run (rr); if (order == 2) { l = bq[1].run (l); rr = bq[3].run (rr); } }
                    e[i] = (float) (l * l + rr * rr);
                }
                for (double tr : truncs)
                {
                    auto edc = schroederDb (e, tr > 0 ? (size_t) (tr * cc.rate) : e.size());
                    for (auto& rg : ranges)
                    {
                        char buf[200];
                        // The minus sign of the lower limit separates the two range numbers, as in
                        // r-5-25.
                        std::snprintf (buf, sizeof buf, "%d b%g o%d t%g r%g%g %.6f %.6f\n", k, band, order, tr, rg[0], rg[1], fitRt60 (edc, cc.rate, rg[0], rg[1]), r.v[t]);
                        out += buf;
                    }
                }
            }
            // Writing a point's text under one lock keeps its lines together; points land in
            // finishing order, so each line carries k.
            std::lock_guard<std::mutex> lock (mtx);
            std::fputs (out.c_str(), f);
        }
    };
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i) pool.emplace_back (work);
    for (auto& th : pool) th.join();
    std::fclose (f);
}
