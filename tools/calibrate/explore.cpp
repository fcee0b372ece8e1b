/*
 * Searches for the way of reading an RT60 that best reproduces five reference rows of twelve
 * values. Worker threads render each of the 60 grid points once, then fit a decay line to it for
 * every pairing of eight integration lengths with eight dB ranges. After the threads join, the
 * main thread ranks nothing but prints the error spread of each pairing, then the estimates of one
 * chosen pairing beside their references.
 */
#include "MirelCalibration.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <atomic>
#include <string>
#include <map>

using namespace nimbrel::calibrate;
using namespace nimbrel::dsp::expanse_cal;

// m, f and d index kNbMod, kNbDiff and kNbDim; v[t] is the reference RT60 at decay kNbT[t].
struct Row { int m, f, d; double v[12]; };
static const Row rows[5] = {
 {0,0,0,{0.492,0.655,0.802,0.95,1.413,2.212,3.33,5.154,8.38,13.009,20.279,31.987}},
 {0,0,4,{0.325,0.953,1.098,1.192,1.294,2.284,3.598,6.723,11.03,17.443,25.398,42.855}},
 {0,2,4,{0.53,0.658,0.713,0.863,1.529,2.659,7.247,10.492,16.148,23.885,36.577,59.154}},
 {2,1,2,{0.476,0.671,0.773,0.971,1.357,2.107,3.787,5.896,9.242,13.835,21.817,37.055}},
 {3,2,4,{0.54,0.637,0.685,0.848,1.443,2.471,6.488,8.87,12.677,18.016,27.009,43.853}}};

int main (int argc, char** argv)
{
    Conditions c;
    int threads = 3;
    double secs = 0;
    for (int i = 1; i < argc; ++i)
    {
        std::string a = argv[i];
        auto next = [&] { return std::atof (argv[++i]); };
        if (a == "--rate") c.rate = next();
        else if (a == "--damping") c.damping = (float) next();
        else if (a == "--modrate") c.modRate = (float) next();
        else if (a == "--rot") c.rotationOverride = (float) next();
        else if (a == "--netrate") c.forceNetworkRate = (int) next();
        else if (a == "--band") c.bandHz = next();
        else if (a == "--raw") c.enginePath = false;
        else if (a == "--threads") threads = (int) next();
        else if (a == "--seconds") secs = next();
    }
    const double truncs[] = { 0, 5, 10, 15, 20, 30, 45, 60 };
    const double ranges[][2] = { {0,-10}, {-5,-25}, {-5,-35}, {-5,-45}, {0,-20}, {0,-30}, {0,-60}, {-5,-65} };
    const int nT = 8, nR = 8;
    // Needs no lock: each k is claimed by one thread, which alone writes est[k], and reading
    // starts after the joins.
    static double est[60][8][8];
    std::atomic<int> next { 0 };
    auto work = [&] {
        for (int k; (k = next++) < 60;)
        {
            // k packs row and decay: k = 37 is row 3, decay index 1, reference 0.671.
            const Row& r = rows[k / 12];
            int t = k % 12;
            Conditions cc = c;
            // Scales with the expected tail: decay 10 at dimension 5 gives 2.5 * 10 * 2 + 4 = 54
            // s.
            cc.seconds = secs > 0 ? secs : std::max (6.0, 2.5 * kNbT[t] * (1 + kNbDim[r.d] / 5) + 4);
            auto e = renderEnergy ((float) kNbT[t], (float) kNbDim[r.d], (float) kNbDiff[r.f], (float) kNbMod[r.m], cc);
            for (int a = 0; a < nT; ++a)
            {
                // Zero keeps the whole response. Cutting it also moves the 0 dB reference, since
                // schroederDb normalises to the energy inside the window.
                size_t len = truncs[a] > 0 ? (size_t) (truncs[a] * cc.rate) : e.size();
                auto edc = schroederDb (e, len);
                for (int b = 0; b < nR; ++b)
                    est[k][a][b] = fitRt60 (edc, cc.rate, ranges[b][0], ranges[b][1]);
            }
        }
    };
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i) pool.emplace_back (work);
    for (auto& th : pool) th.join();

    for (int a = 0; a < nT; ++a)
        for (int b = 0; b < nR; ++b)
        {
            std::vector<double> errs;
            for (int k = 0; k < 60; ++k)
            {
                double ref = rows[k / 12].v[k % 12];
                // A range the curve never reaches fits as 0, so it counts as an error of 1 (100
                // %).
                errs.push_back (std::abs (est[k][a][b] / ref - 1));
            }
            std::sort (errs.begin(), errs.end());
            std::printf ("trunc %4.0f range %3.0f..%3.0f  median %.4f  p90 %.4f worst %.4f\n", truncs[a], ranges[b][0], ranges[b][1], errs[30], errs[54], errs[59]);
        }
    // detail for best-looking default: full length, T30
    int A = std::getenv ("TA") ? std::atoi (std::getenv ("TA")) : 0, B = std::getenv ("TB") ? std::atoi (std::getenv ("TB")) : 2;
    for (int k = 0; k < 60; ++k)
    {
        if (k % 12 == 0) std::printf ("\nrow %d:", k / 12);
        std::printf (" %.3f/%.3f", est[k][A][B], rows[k / 12].v[k % 12]);
    }
    std::printf ("\n");
    // One line per estimate: k, length index, range index, estimate, reference.
    if (const char* dump = std::getenv ("DUMP"))
    {
        FILE* f = std::fopen (dump, "w");
        for (int k = 0; k < 60; ++k) for (int a = 0; a < nT; ++a) for (int b = 0; b < nR; ++b)
            std::fprintf (f, "%d %d %d %.6f %.6f\n", k, a, b, est[k][a][b], rows[k / 12].v[k % 12]);
        std::fclose (f);
    }
}
