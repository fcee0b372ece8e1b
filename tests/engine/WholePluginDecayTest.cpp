// The whole processor with only the reverb on: an impulse's tail rings as the MIREL voices ring
// alone, and for about the length the EXPANSE read-out shows, measured the way the table was.
#include "EngineTestSupport.h"
#include "../../tools/calibrate/MirelCalibration.h"

#include <gtest/gtest.h>

namespace
{
struct GridPoint { float expanse, dimension, diffusion, modDepth; };

double wholePluginRt60 (const GridPoint& p, const nimbrel::calibrate::Conditions& c)
{
    enginetest::Host host;
    host.set ("mix", 1.0f);
    host.set ("character_on", 0.0f);
    host.set ("shimmer_on", 0.0f);
    host.set ("hpf_freq", 20.0f);
    host.set ("lpf_freq", 20000.0f);
    host.set ("expanse", p.expanse);
    host.set ("dimension", p.dimension);
    host.set ("diffusion", p.diffusion);
    host.set ("mod_depth", p.modDepth);
    host.set ("mod_rate", c.modRate);
    host.set ("damping", c.damping / 0.8f);
    host.prepare (c.rate, 512);

    // The impulse comes a quarter second in, after the first chunk (which lets its input through
    // the chorus blend); the response is taken from the impulse on.
    const int lead = (int) (0.25 * c.rate);
    const auto total = lead + (int) (nimbrel::calibrate::renderSeconds (p.expanse, p.dimension) * c.rate);
    juce::AudioBuffer<float> in (2, total);
    in.clear();
    in.setSample (0, lead, 1.0f);
    in.setSample (1, lead, 1.0f);
    const auto out = host.run (in, 512);

    const nimbrel::calibrate::Response ir { std::vector<float> (out.getReadPointer (0) + lead, out.getReadPointer (0) + total),
                                            std::vector<float> (out.getReadPointer (1) + lead, out.getReadPointer (1) + total) };
    return nimbrel::calibrate::rt60Of (ir, c);
}
} // namespace

TEST (WholePluginDecay, TailRingsAsTheVoicesAloneAndNearTheReadOut)
{
    const nimbrel::calibrate::Conditions c;
    // On grid nodes and between them, short (bent) to long, sparse to dense.
    const GridPoint points[] = { { 0.15f, 1.0f, 0.5f, 0.25f }, { 0.3f, 0.5f, 0.0f, 0.0f }, { 0.3f, 2.0f, 1.0f, 0.5f },
                                 { 0.8f, 0.5f, 0.0f, 0.0f },   { 1.5f, 1.2f, 0.7f, 0.3f }, { 2.8f, 2.0f, 1.0f, 0.5f },
                                 { 5.0f, 3.5f, 0.5f, 1.0f },   { 2.4f, 2.0f, 1.0f, 0.5f } };
    for (const auto& p : points)
    {
        SCOPED_TRACE (testing::Message() << "expanse " << p.expanse << " dimension " << p.dimension << " diffusion "
                                         << p.diffusion << " mod " << p.modDepth);
        const double measured = wholePluginRt60 (p, c);
        // Nothing else in the processor lengthens or shortens the tail (the voices' modulation is
        // at another phase when the impulse comes, which moves a -60 dB crossing by a few per cent).
        const double voices = nimbrel::calibrate::measureRt60 (p.expanse, p.dimension, p.diffusion, p.modDepth, c);
        EXPECT_NEAR (measured / voices, 1.0, 0.05) << "processor " << measured << " s, voices alone " << voices << " s";
        // The table holds measurement x a correction through its anchor values, which stays within
        // 0.9 .. 1.05 at these settings; between 1.7 and 2.8 s the short-decay weights open up
        // dimension and diffusion, which the look-up between the two settings follows only roughly.
        const double readOut = nimbrel::dsp::expanse_cal::nbRt60Measured (p.expanse, p.dimension, p.diffusion, p.modDepth);
        EXPECT_NEAR (measured / readOut, 1.0, p.expanse > 1.7f && p.expanse < 2.8f ? 0.2 : 0.12)
            << "measured " << measured << " s, read-out " << readOut << " s";
    }
}
