// A host that automates NaN or an infinity into a reverb control (a raw parameter value is not
// checked on its way in) must not crash the plug-in: every reverb type plays on, and sounds
// again once the value is good.
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

TEST (NonFiniteParameters, EveryTypeSurvivesABadReverbControl)
{
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity() };
    const char* ids[] = { "expanse", "dimension", "diffusion", "damping", "mod_depth", "mod_rate" };
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    for (int type = 0; type <= 6; ++type)
    {
        enginetest::Host host;
        host.set ("reverb_type", (float) type);
        host.set ("mix", 1.0f);
        host.set ("expanse", 0.5f);  // a short REVERSE swell, so it is back at full level soon
        host.proc->setNonRealtime (true);  // REVERSE renders its response in the block
        host.prepare (rate, block);
        for (const char* id : ids)
            for (float value : bad)
            {
                SCOPED_TRACE (testing::Message() << "type " << type << ", " << id << " = " << value);
                const float good = host.proc->parameters.getRawParameterValue (id)->load();
                host.set (id, value);
                const auto during = host.run (enginetest::noiseBuffer (2, block * 20, 3), block);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < during.getNumSamples(); ++i)
                        ASSERT_TRUE (std::isfinite (during.getSample (c, i)));

                host.set (id, good);
                // REVERSE replaces the response it rendered for the bad value after 0.15 s of quiet
                // and is back at full level about 0.4 s after the good value.
                const auto after = host.run (enginetest::noiseBuffer (2, (int) (0.6 * rate), 4), block);
                EXPECT_GT (after.getMagnitude (0, after.getNumSamples() / 2, after.getNumSamples() / 2), 1e-3f)
                    << "plays again once the value is good";
            }
    }
}
