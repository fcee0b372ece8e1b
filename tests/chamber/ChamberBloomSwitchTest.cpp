// Switching to and from CHAMBER and BLOOM inside the engine under a steady sine: no click at
// either switch beyond the change of step the steady sound has itself.
#include "../engine/EngineTestSupport.h"
#include "../reverbs/ReverbTypesTestSupport.h"

#include <gtest/gtest.h>

using namespace enginetest;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kMirel = 0, kChamber = 3, kBloom = 6;

std::vector<double> channel (const juce::AudioBuffer<float>& b, int c)
{
    std::vector<double> x ((size_t) b.getNumSamples());
    for (int i = 0; i < b.getNumSamples(); ++i)
        x[(size_t) i] = b.getSample (c, i);
    return x;
}
} // namespace

TEST (ChamberBloomSwitch, SwitchInAndOutWithoutAClick)
{
    struct Case { int a, b; };
    const Case cases[] { { kMirel, kChamber }, { kMirel, kBloom }, { kChamber, kBloom }, { kBloom, kChamber } };
    const int total = (int) (1.6 * kRate);
    const int toB = (int) (0.5 * kRate), backToA = (int) (1.0 * kRate);
    for (const auto& c : cases)
        for (const int block : { 64, 512 })
        {
            SCOPED_TRACE (testing::Message() << "type " << c.a << " -> " << c.b << ", block " << block);
            NimbrelEngine e;
            e.controls.expanse = 1.5f;
            e.controls.reverbType = c.a;
            prepareEngine (e, kRate, block, 1.0f);
            auto buffer = sine (2, total, kRate, 330.0, 0.2f);
            for (int p = 0; p < total; p += block)
            {
                e.controls.reverbType = p >= toB && p < backToA ? c.b : c.a;
                juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, p, std::min (block, total - p));
                e.processBlock (view);
            }
            for (int ch = 0; ch < 2; ++ch)
            {
                const auto x = channel (buffer, ch);
                const double steadyStep = std::max (typestest::maxStep (x, (size_t) (0.3 * kRate), (size_t) toB),
                                                    typestest::maxStep (x, (size_t) (0.8 * kRate), (size_t) backToA));
                const double steadyJump = std::max (typestest::maxJump (x, (size_t) (0.3 * kRate), (size_t) toB),
                                                    typestest::maxJump (x, (size_t) (0.8 * kRate), (size_t) backToA));
                for (const int at : { toB, backToA })
                {
                    const auto from = (size_t) at - 10, to = (size_t) (at + 0.1 * kRate);
                    // The old tail ringing on under the new type raises the level a little; a click
                    // would raise the change of step far beyond that rise.
                    const double stepRise = typestest::maxStep (x, from, to) / steadyStep;
                    EXPECT_LE (stepRise, 1.5) << "channel " << ch << " at " << at;
                    EXPECT_LE (typestest::maxJump (x, from, to), steadyJump * 1.1 * std::max (1.0, stepRise))
                        << "channel " << ch << " at " << at;
                }
            }
        }
}
