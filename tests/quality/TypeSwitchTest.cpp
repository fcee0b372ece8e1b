#include "../engine/EngineTestSupport.h"
#include "../reverbs/ReverbTypesTestSupport.h"

#include <gtest/gtest.h>

using namespace enginetest;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kMirel = 0, kPlate = 2, kChamber = 3, kSpring = 4, kBloom = 6;

std::vector<double> channel (const juce::AudioBuffer<float>& b, int c)
{
    std::vector<double> x ((size_t) b.getNumSamples());
    for (int i = 0; i < b.getNumSamples(); ++i)
        x[(size_t) i] = b.getSample (c, i);
    return x;
}
} // namespace

// A -> B at 0.5 s and back to A at 1.0 s under a steady sine, against A throughout: around
// either switch no change of step (a click) beyond what the steady sound of A or B has itself.
TEST (TypeSwitch, EveryTypeSwitchesInAndOutWithoutAClick)
{
    struct Case { int a, b; };
    const Case cases[] { { kMirel, kPlate }, { kMirel, kSpring }, { kPlate, kSpring }, { kSpring, kPlate },
                         { kMirel, kChamber }, { kMirel, kBloom }, { kChamber, kBloom }, { kBloom, kChamber } };
    const int total = (int) (1.6 * kRate);
    const int toB = (int) (0.5 * kRate), backToA = (int) (1.0 * kRate);
    for (const auto& c : cases)
        for (const int block : { 64, 512 })
        {
            SCOPED_TRACE (testing::Message() << "type " << c.a << " -> " << c.b << ", block " << block);
            auto render = [&] (bool withB) {
                NimbrelEngine e;
                e.controls.expanse = 1.5f;
                e.controls.reverbType = c.a;
                prepareEngine (e, kRate, block, 1.0f);
                auto buffer = sineBuffer (2, total, 330.0, kRate, 0.2f);
                for (int p = 0; p < total; p += block)
                {
                    e.controls.reverbType = withB && p >= toB && p < backToA ? c.b : c.a;
                    juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, p, std::min (block, total - p));
                    e.processBlock (view);
                }
                return buffer;
            };
            const auto switched = render (true);
            const auto plain = render (false);

            for (int ch = 0; ch < 2; ++ch)
            {
                const auto x = channel (switched, ch);
                const auto y = channel (plain, ch);
                const double steadyStep = std::max (typestest::maxStep (x, (size_t) (0.3 * kRate), (size_t) toB),
                                                    typestest::maxStep (x, (size_t) (0.8 * kRate), (size_t) backToA));
                const double steadyJump = std::max (typestest::maxSecondDifference (x, (size_t) (0.3 * kRate), (size_t) toB),
                                                    typestest::maxSecondDifference (x, (size_t) (0.8 * kRate), (size_t) backToA));
                for (const int at : { toB, backToA })
                {
                    const auto from = (size_t) at - 10, to = (size_t) (at + 0.1 * kRate);
                    // While the old type's tail rings on under the new one the level rises by up to
                    // 1.35x (measured); a click would raise the change of step beyond that rise.
                    const double stepRise = typestest::maxStep (x, from, to) / steadyStep;
                    EXPECT_LE (stepRise, 1.5) << "channel " << ch << " at " << at;
                    EXPECT_LE (typestest::maxSecondDifference (x, from, to), steadyJump * 1.1 * std::max (1.0, stepRise))
                        << "channel " << ch << " at " << at;
                }
                // B was heard, and its tail still rings after A returns.
                double heard = 0.0, tail = 0.0;
                for (size_t i = (size_t) (0.8 * kRate); i < (size_t) backToA; ++i)
                    heard = std::max (heard, std::abs (x[i] - y[i]));
                for (size_t i = (size_t) (1.2 * kRate); i < (size_t) (1.3 * kRate); ++i)
                    tail = std::max (tail, std::abs (x[i] - y[i]));
                EXPECT_GT (heard, 0.05) << "channel " << ch;
                EXPECT_GT (tail, 0.005) << "channel " << ch;
            }
        }
}
