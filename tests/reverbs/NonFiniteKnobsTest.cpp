// NaN and infinities in a knob (host automation can carry them) must neither crash a reverb
// type nor poison its output.
#include "ReverbTypesTestSupport.h"
#include "reverbs/TypeCalibration.h"
#include "reverbs/reverse/ReverseReverb.h"

#include <gtest/gtest.h>

#include <limits>

using namespace typestest;

namespace
{
const float kBad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity() };
} // namespace

// Puts one bad value at a time into the decay formulas, with the other arguments ordinary, so a
// failure points to a single argument.
TEST (NonFiniteKnobs, DecayCalibrationStaysFinite)
{
    namespace cal = nimbrel::dsp::expanse_cal;
    for (int type : { 0, 1, 2, 3, 4, 5, 6 })
        for (float bad : kBad)
        {
            SCOPED_TRACE (testing::Message() << "type " << type << ", value " << bad);
            EXPECT_TRUE (std::isfinite (cal::typeTargetRt60 (type, bad, 2.0, 1.0, 0.5)));
            EXPECT_TRUE (std::isfinite (cal::typeTargetRt60 (type, 2.4, bad, 1.0, 0.5)));
            EXPECT_TRUE (std::isfinite (cal::typeTargetRt60 (type, 2.4, 2.0, bad, 0.5)));
            EXPECT_TRUE (std::isfinite (cal::typeTargetRt60 (type, 2.4, 2.0, 1.0, bad)));
            // Types 0 and 5 are left out of the raw decay check but still go through the target
            // formula above.
            if (type != 0 && type != 5)
                EXPECT_TRUE (std::isfinite (cal::rawDecayFor (type, bad)));
        }
    // The REVERSE length and the decay its voice renders with.
    for (int knob = 0; knob < 5; ++knob)
        for (float bad : kBad)
        {
            // The array is rebuilt for each bad value, so the previous knob is back at its
            // ordinary setting.
            float v[5] = { 2.4f, 2.0f, 0.64f, 1.0f, 0.5f };
            v[knob] = bad;
            const auto t = nimbrel::dsp::reverseTargetFor (v[0], v[1], v[2], v[3], v[4], 1.0f, nimbrel::dsp::ShortDecay {});
            EXPECT_TRUE (std::isfinite (t.irDecay) && std::isfinite (t.coreDecay)) << "knob " << knob << " = " << bad;
        }
}

// Each combination of type, knob and bad value gets a fresh player, so damage from one can't carry
// into the next.
TEST (NonFiniteKnobs, EveryTypePlaysOnFiniteThroughABadKnob)
{
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    constexpr const char* names[6] = { "expanse", "dimension", "damping", "diffusion", "modDepth", "modRate" };
    for (int type : { 1, 2, 3, 4, 6 })
        for (int knob = 0; knob < 6; ++knob)
            for (float bad : kBad)
            {
                SCOPED_TRACE (testing::Message() << "type " << type << ", " << names[knob] << " = " << bad);
                ReverbTypes types;
                types.prepare (rate, block);
                TypeKnobs knobs = decayKnobs (2.0f, 1.5f);
                // Pointers into knobs let the loop change a field by index while processChunk
                // still reads the same struct.
                float* fields[6] = { &knobs.expanse, &knobs.dimension, &knobs.damping, &knobs.diffusion,
                                     &knobs.modDepth, &knobs.modRate };
                const float good = *fields[knob];
                Stereo in = stereoSine (440.0, rate, block * 60, 0.3);
                Stereo out = silence (in.left.size());
                // The bad value lasts for chunks 10 to 19, samples 2560 to 5119. The 40 good
                // chunks after it matter most: a NaN that entered a feedback path would keep
                // circulating and still show there.
                for (int k = 0; k < 60; ++k)
                {
                    *fields[knob] = k >= 10 && k < 20 ? bad : good;
                    const size_t at = (size_t) k * block;
                    types.processChunk (type, k == 0, knobs, in.left.data() + at, in.right.data() + at,
                                        out.left.data() + at, out.right.data() + at, block);
                }
                // Gathers the result over the whole output, so a poisoned run reports one failure
                // instead of one per sample.
                bool finite = true;
                for (size_t i = 0; i < out.left.size(); ++i)
                    finite = finite && std::isfinite (out.left[i]) && std::isfinite (out.right[i]);
                EXPECT_TRUE (finite);
            }
}
