/*
 * Builds the 64 late taps of one side from a seed, and interpolates a level table over decay time.
 * Placement runs before the widths, because these are taken from the midpoints between
 * neighbouring taps. The same seed and rate give the same taps.
 */
#include "reverbs/plate/PlateTaps.h"

#include <algorithm>

namespace nimbrel::plate
{
namespace
{
constexpr double kPlateauT[8] { 0.53, 0.835, 1.33, 2.26, 3.19, 7.23, 12.25, 30.76 };
constexpr double kPlateauDb[8] { 2.87, 2.34, 1.92, 0.56, 0.0, -2.4, -5.6, -11.8 };
} // namespace

void makeLateTaps (LateTap (&taps)[kLateTaps], uint32_t seed, bool right, double fs) noexcept
{
    uint32_t x = seed;
    taps[0].timeMs = 6.8;
    taps[0].delay = std::max<int32_t> (1, (int32_t) std::lround (0.0068 * fs));
    taps[0].line = right ? 8 : 0;
    taps[0].injectionSign = right ? -1.0f : 1.0f;
    taps[0].directSign = 1.0f;
    for (int k = 1; k < kLateTaps; ++k)
    {
        // Jitter of at most 0.4 of a slot keeps the times ascending, and the power 1.6 crowds them
        // towards 6.8 ms.
        const double d = ((uniformOf (stepXorshift (x)) - 0.5) * 0.8 + k) / 64.0;
        const double time = d < 0.0 ? 6.8 : 6.8 + 393.2 * std::pow (std::min (1.0, d), 1.6);
        auto& t = taps[k];
        t.timeMs = time;
        t.delay = std::max<int32_t> (1, (int32_t) std::lround (time * 0.001 * fs));
        // Over eight successive k, 5 * k modulo 8 visits eight different lines, so each line gets
        // eight taps.
        t.line = (3 * (k / 8) + 5 * k) % 8 + (right ? 8 : 0);
        t.injectionSign = (stepXorshift (x) & 0x100u) != 0 ? 1.0f : -1.0f;
        t.directSign = (stepXorshift (x) & 0x100u) != 0 ? 1.0f : -1.0f;
    }

    auto mid = [&taps] (int a, int b) { return (taps[a].timeMs + taps[b].timeMs) * 0.5; };
    taps[0].widthMs = std::max (mid (0, 1) - 6.8, 0.0);
    for (int k = 1; k < kLateTaps - 1; ++k)
        taps[k].widthMs = std::max (mid (k, k + 1) - mid (k - 1, k), 0.0);
    taps[kLateTaps - 1].widthMs = std::max (400.0 - mid (kLateTaps - 2, kLateTaps - 1), 0.0);
}

double plateauDb (double x) noexcept
{
    if (x <= 0.53)
        return kPlateauDb[0];
    int u = 0;
    // Stopping at 6 makes decays past 30.76 extend the last segment.
    for (int i = 1; i <= 6; ++i)
        if (x > kPlateauT[i])
            u = i;
    return kPlateauDb[u] + (kPlateauDb[u + 1] - kPlateauDb[u]) * std::log (x / kPlateauT[u])
                               / std::log (kPlateauT[u + 1] / kPlateauT[u]);
}
} // namespace nimbrel::plate
