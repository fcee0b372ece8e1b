/*
 * Relates the EXPANSE knob to the raw decay of a reverb unit in two steps: typeTargetRt60From
 * derives the wanted RT60 from the network's curve, and rawDecayFor looks a time up backwards in
 * the unit's measured row. Both follow straight lines in log-log space, so the times and settings
 * in the tables must stay above zero. The tables are constant and the functions keep nothing
 * between calls.
 */
#include "reverbs/TypeCalibration.h"

#include "dsp/FiniteClamp.h"
#include "mirel/ExpanseCalibration.h"

#include <algorithm>
#include <cmath>

namespace nimbrel::dsp::expanse_cal
{
// Ascending, and entry k here belongs to entry k of each row below; rawDecayFor depends on both.
const double kCalRaw[kNumCalRaw] { 0.01, 0.02, 0.05, 0.1, 0.12, 0.15, 0.22, 0.33, 0.5, 0.75, 1.1,
                                   1.6,  2.4,  3.5,  5.0, 7.5,  11.0, 16.0, 24.0, 36.0, 54.0, 80.0 };

const CalRow kCalRows[5] {
    { 3, { 0.125, 0.125, 0.125, 0.136, 0.142, 0.159, 0.208, 0.29, 0.407, 0.575, 0.789,
           1.141, 1.736, 2.462, 3.517, 5.284, 7.778, 11.315, 16.868, 25.281, 38.071, 56.116 } },
    { 1, { 0.11, 0.11, 0.111, 0.183, 0.21, 0.244, 0.307, 0.429, 0.621, 0.936, 1.358,
           1.996, 3.042, 4.46, 6.385, 9.494, 13.93, 20.325, 30.564, 47.273, 75.979, 104.183 } },
    { 2, { 0.125, 0.125, 0.141, 0.19, 0.214, 0.247, 0.321, 0.461, 0.689, 1.03, 1.494,
           2.186, 3.26, 4.791, 6.874, 10.307, 15.001, 21.873, 32.889, 49.216, 73.995, 90.656 } },
    { 6, { 0.214, 0.25, 0.654, 1.296, 1.296, 1.296, 1.296, 1.297, 1.31, 1.612, 2.416,
           3.262, 4.82, 6.912, 9.543, 13.618, 19.13, 26.505, 37.27, 51.741, 70.33, 93.188 } },
    { 4, { 0.08, 0.08, 0.08, 0.08, 0.118, 0.145, 0.21, 0.286, 0.424, 0.642, 0.97,
           1.409, 2.194, 3.197, 4.669, 6.884, 10.079, 14.801, 22.214, 33.446, 50.49, 56.15 } },
};

const ShortTail kShortTails[5] {
    { 2, 0.5, { 0.141, 0.131, 0.126, 0.125, 0.128, 0.128, 0.127 } },
    { 3, 0.5, { 0.097, 0.096, 0.111, 0.125, 0.156, 0.177, 0.177 } },
    { 1, 0.5, { 0.108, 0.108, 0.087, 0.11, 0.173, 0.186, 0.186 } },
    { 4, 0.5, { 0.074, 0.073, 0.074, 0.08, 0.08, 0.07, 0.071 } },
    { 6, 0.5, { 0.183, 0.183, 0.183, 0.183, 0.183, 0.183, 0.183 } },
};

namespace
{
bool isSlotType (int type) noexcept { return (type >= 1 && type <= 4) || type == 6; }

// Row references indexed by type - 1 (type 5, REVERSE, has none).
constexpr int kCalRowOf[6] { 1, 2, 0, 4, -1, 3 };
// Type 1 leads to entry 2, whose type field is 1; reordering kShortTails means changing these
// numbers too.
constexpr int kShortTailOf[6] { 2, 0, 1, 3, -1, 4 };

struct Bend
{
    bool active;
    double m0;

    double operator() (double x) const noexcept
    {
        if (! active)
            return x;
        // Correction is full at m0 and fades to none at f. With m0 = 0.4, f is 1.0: an x of 0.4
        // gives r = 1 and becomes 0.5, 0.632 gives r = 0.5 and becomes about 0.707, and 1.0 passes
        // unchanged, so the curve has no step.
        const double f = 2.0 * std::max (0.5, m0);
        if (x >= f)
            return x;
        const double r = std::clamp (std::log (f / std::max (x, 1e-6)) / std::log (f / m0), 0.0, 1.0);
        return x * std::pow (0.5 / m0, r);
    }
};

Bend bendFor (double m0) noexcept { return { std::abs (2.0 * m0 - 1.0) <= 0.2, m0 }; }

struct GridPoint
{
    double dimension, diffusion, modDepth;
};

double gridRt60 (double decay, const void* context) noexcept
{
    const auto* g = static_cast<const GridPoint*> (context);
    return nbRt60Measured (decay, g->dimension, g->diffusion, g->modDepth);
}
} // namespace

const CalRow* calRowFor (int type) noexcept
{
    return isSlotType (type) ? &kCalRows[kCalRowOf[type - 1]] : nullptr;
}

const ShortTail* shortTailFor (int type) noexcept
{
    return isSlotType (type) ? &kShortTails[kShortTailOf[type - 1]] : nullptr;
}

double bentNbRt60 (double expanse, double dimension, double diffusion, double modDepth) noexcept
{
    const Bend bend = bendFor (nbRt60Measured (0.1, dimension, diffusion, modDepth));
    return bend (nbRt60Measured (expanse, dimension, diffusion, modDepth));
}

double typeTargetRt60 (int type, double expanse, double dimension, double diffusion, double modDepth) noexcept
{
    const GridPoint point { dimension, diffusion, modDepth };
    return typeTargetRt60From (type, expanse, gridRt60, &point);
}

double typeTargetRt60From (int type, double expanse, double (*networkRt60) (double, const void*),
                           const void* context) noexcept
{
    expanse = finiteOr (expanse, (double) kSettingDefaults.decay);
    const Bend bend = bendFor (networkRt60 (0.1, context));
    const double target = bend (networkRt60 (expanse, context));
    if (! isSlotType (type))
        return target;

    const double shortest = shortTailFor (type)->shortest;
    const double bottom = bend (bend.m0);
    // An active bend makes bottom 0.5 and the knee 0.65. Without one, a bottom of 0.38 puts the
    // knee at 0.494, under the shortest of 0.5, and the network's time stands.
    const double knee = 1.3 * bottom;
    if (shortest >= knee)
        return target;

    // The decay setting u at which the network reaches the knee level, straight in log-log
    // between the grid's decay points.
    double u = 40.0;
    double prev = bottom, tPrev = 0.1;
    for (int i = 1; i < kNumT; ++i)
    {
        const double t = kNbT[i];
        const double m = bend (networkRt60 (t, context));
        // The second test keeps the divisor's log above zero on level stretches; u stays at 40 if
        // the knee is not reached.
        if (m >= knee && m > prev * 1.000001)
        {
            u = std::clamp (tPrev * std::pow (t / tPrev, std::log (knee / prev) / std::log (m / prev)), 0.1, 40.0);
            break;
        }
        prev = std::max (prev, m);
        tPrev = t;
    }

    if (expanse >= u || u <= 0.1)
        return target;
    // Gives the knee at expanse u and the shortest time at 0.1 or less, here from 0.65 down to
    // 0.5.
    return knee * std::pow (std::max (expanse, 0.1) / u, std::log (knee / shortest) / std::log (u / 0.1));
}

double rawDecayFor (int type, double rt60) noexcept
{
    rt60 = finiteOr (rt60, (double) kSettingDefaults.decay);
    const CalRow* row = calRowFor (type);
    if (row == nullptr)
        return rt60;
    const double* r = row->rt60;
    if (rt60 <= r[0])
        return kCalRaw[0];
    // Past the table the last ratio carries on: for HALL, 208.366 s is twice 104.183 and gives
    // 160.
    if (rt60 > r[kNumCalRaw - 1])
        return rt60 * kCalRaw[kNumCalRaw - 1] / std::max (r[kNumCalRaw - 1], 0.001);
    for (int k = 1; k < kNumCalRaw; ++k)
    {
        if (rt60 > r[k])
            continue;
        // On a level run such as BLOOM's 1.296 the search has already stopped at its first entry,
        // raw 0.1; this catches near-equal neighbours before their log ratio divides.
        if (r[k - 1] * 1.000001 >= r[k])
            return kCalRaw[k - 1];
        // HALL at 2.5 s lies between 1.996 (raw 1.6) and 3.042 (raw 2.4); the exponent is about
        // 0.534 and the result about 1.99.
        return kCalRaw[k - 1] * std::pow (kCalRaw[k] / kCalRaw[k - 1], std::log (rt60 / r[k - 1]) / std::log (r[k] / r[k - 1]));
    }
    return kCalRaw[kNumCalRaw - 1];
}
} // namespace nimbrel::dsp::expanse_cal
