/*
 * Renders the hall's impulse response at 48 kHz and checks that its measured decay time lies
 * within 10% of the calibration's target. Each pair of expanse and dimension goes through one set
 * of knobs, which feeds both the target formula and the render, so the two can't drift apart.
 */
#include "ReverbTypesTestSupport.h"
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

Stereo hallImpulse (double rate, const TypeKnobs& knobs, double seconds)
{
    ReverbTypes types;
    types.prepare (rate, 512);
    Stereo in = silence ((size_t) (seconds * rate));
    in.left[0] = in.right[0] = 1.0;
    return runType (types, in, 512, knobs, 1);
}
} // namespace

TEST (HallUnit, DecayMatchesTheTypeTarget)
{
    struct Case { float expanse, dimension; };
    for (const auto c : { Case { 0.6f, 1.0f }, Case { 1.5f, 1.0f }, Case { 3.2f, 1.0f }, Case { 3.2f, 0.5f },
                          Case { 3.2f, 3.0f }, Case { 6.0f, 2.0f }, Case { 10.0f, 5.0f } })
    {
        const auto knobs = knobsFor (c.expanse, c.dimension);
        const double target = cal::typeTargetRt60 (1, knobs.expanse, knobs.dimension, knobs.diffusion, knobs.modDepth);
        // The render outlasts the target so the decay can be measured: a 5 s target gives 6.5 s,
        // while a 0.5 s target would give 1.1 s and is raised to 1.5 s.
        const auto ir = hallImpulse (48000.0, knobs, std::max (1.5, 1.2 * target + 0.5));
        const double measured = measureRt60 (ir, 48000.0);
        SCOPED_TRACE (testing::Message() << "expanse " << c.expanse << ", dimension " << c.dimension << ": target "
                                         << target << " s, measured " << measured << " s");
        EXPECT_NEAR (measured, target, 0.1 * target);
    }
}
