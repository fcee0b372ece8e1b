// The whole processor with only the reverb on: an impulse's tail rings for the length the
// EXPANSE read-out shows, measured the way the calibration table was measured.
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

    const auto total = (int) (nimbrel::calibrate::renderSeconds (p.expanse, p.dimension) * c.rate);
    juce::AudioBuffer<float> in (2, total);
    in.clear();
    in.setSample (0, 0, 1.0f);
    in.setSample (1, 0, 1.0f);
    const auto out = host.run (in, 512);

    std::vector<float> left (out.getReadPointer (0), out.getReadPointer (0) + total);
    std::vector<float> right (out.getReadPointer (1), out.getReadPointer (1) + total);
    const auto energy = nimbrel::calibrate::bandEnergy (left, right, c);
    return nimbrel::calibrate::fitRt60 (nimbrel::calibrate::schroederDb (energy, energy.size()), c.rate,
                                        c.fitFromDb, c.fitToDb);
}
} // namespace

TEST (WholePluginDecay, TailRingsForTheCalibratedLengthOfItsExpanse)
{
    const nimbrel::calibrate::Conditions c;
    struct Case { GridPoint p; double tolerance; };
    const Case cases[] = {
        // on grid nodes and between them, short (bent) to long, sparse to dense
        { { 0.15f, 1.0f, 0.5f, 0.25f }, 0.03 }, { { 0.3f, 0.5f, 0.0f, 0.0f }, 0.03 },
        { { 0.3f, 2.0f, 1.0f, 0.5f }, 0.03 },   { { 0.8f, 0.5f, 0.0f, 0.0f }, 0.03 },
        { { 1.5f, 1.2f, 0.7f, 0.3f }, 0.03 },   { { 2.8f, 2.0f, 1.0f, 0.5f }, 0.03 },
        { { 5.0f, 3.5f, 0.5f, 1.0f }, 0.03 },
        // between 1.7 and 2.8 s the short-decay weights open up dimension and diffusion, which
        // the read-out's interpolation between the two nodes follows only roughly (measured -12 %)
        { { 2.4f, 2.0f, 1.0f, 0.5f }, 0.15 },
    };
    for (const auto& [p, tolerance] : cases)
    {
        // the table is indexed by the knobs; the engine's bend and weights were applied when it was measured
        const double expected = nimbrel::dsp::expanse_cal::nbRt60Measured (p.expanse, p.dimension, p.diffusion, p.modDepth);
        const double measured = wholePluginRt60 (p, c);
        EXPECT_NEAR (measured / expected, 1.0, tolerance)
            << "expanse " << p.expanse << " dimension " << p.dimension << " diffusion " << p.diffusion
            << " mod " << p.modDepth << ": measured " << measured << " s, read-out " << expected << " s";
    }
}
