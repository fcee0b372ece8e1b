/*
 * Prints measured reverb decay times beside their calibrated targets for types 3 and 6, at three
 * sample rates and six knob settings. Each run sends an impulse through a new ReverbTypes and
 * measures the response. The figures are for reading: no expectation is checked.
 */
#include "../reverbs/ReverbTypesTestSupport.h"
#include "reverbs/TypeCalibration.h"

#include <gtest/gtest.h>

using namespace typestest;
namespace cal = nimbrel::dsp::expanse_cal;

namespace
{
TypeKnobs knobsFor (float expanse, float dimension)
{
    TypeKnobs k;
    k.expanse = expanse;
    k.dimension = dimension;
    k.damping = 0.64f;
    k.diffusion = 1.0f;
    k.modDepth = 0.5f;
    k.modRate = 0.5f;
    return k;
}

Stereo typeImpulse (int type, double rate, const TypeKnobs& knobs, double seconds)
{
    ReverbTypes types;
    types.prepare (rate, 512);
    // The impulse is the first sample of both channels; the rest of the input is silence that lets
    // the tail ring out.
    Stereo in = silence ((size_t) (seconds * rate));
    in.left[0] = in.right[0] = 1.0;
    return runType (types, in, 512, knobs, type);
}
} // namespace

TEST (Explore, Rt60)
{
    for (int type : { 3, 6 })
        for (double rate : { 44100.0, 48000.0, 96000.0 })
        {
            struct Case { float expanse, dimension; };
            for (const auto c : { Case { 0.3f, 1.0f }, Case { 1.0f, 1.0f }, Case { 3.2f, 1.0f }, Case { 3.2f, 3.0f },
                                  Case { 6.0f, 2.0f }, Case { 2.0f, 0.5f } })
            {
                const auto knobs = knobsFor (c.expanse, c.dimension);
                const double target = cal::typeTargetRt60 (type, knobs.expanse, knobs.dimension, knobs.diffusion, knobs.modDepth);
                // The response has to outlast the decay being measured: a 10 s target renders 12.5
                // s, while targets below about 0.83 s get the 1.5 s minimum.
                const auto ir = typeImpulse (type, rate, knobs, std::max (1.5, 1.2 * target + 0.5));
                printf ("type %d rate %.0f e %.1f dim %.1f target %.3f measured %.3f peak %.4f\n", type, rate, c.expanse,
                        c.dimension, target, measureRt60 (ir, rate), peak (ir.left, 0, ir.left.size()));
            }
        }
}
