#include "dsp/MatchedFft.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace
{
struct Signal
{
    const char* name;
    // The second half zero, as in the convolvers' partitions.
    bool secondHalfZero;
    float scale;
};

std::vector<float> makeSignal (int n, const Signal& s, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> d (-s.scale, s.scale);
    std::vector<float> v ((size_t) n);
    for (int i = 0; i < n; ++i)
        v[(size_t) i] = s.secondHalfZero && i >= n / 2 ? 0.0f : d (rng);
    if (n >= 8)
        v[3] = 0.0f;  // an exact zero among the values: its sign must come out as the fallback's
    return v;
}

bool sameBits (const float* a, const float* b, int count, int& firstDiff)
{
    for (int i = 0; i < count; ++i)
        if (std::memcmp (a + i, b + i, sizeof (float)) != 0)
        {
            firstDiff = i;
            return false;
        }
    return true;
}
} // namespace

// The convolvers swap JUCE's transform for this one only because the output stays bit for bit
// the same: every order (radix-2 stage or not), signals loud, quiet and half empty.
TEST (MatchedFft, ForwardAndInverseMatchJuceBitForBit)
{
    const Signal signals[] { { "full", false, 1.0f }, { "half-empty", true, 0.3f }, { "quiet", false, 1e-6f } };
    for (int order : { 1, 2, 3, 4, 9, 10, 13 })
        for (const auto& s : signals)
        {
            SCOPED_TRACE (testing::Message() << "order " << order << ", " << s.name);
            const int n = 1 << order;
            juce::dsp::FFT reference (order);
            nimbrel::dsp::MatchedFft fft (order);
            ASSERT_EQ (fft.size(), n);

            const auto x = makeSignal (n, s, (unsigned) (order * 31 + (int) s.scale));
            std::vector<float> work ((size_t) (2 * n), 0.0f);
            std::copy (x.begin(), x.end(), work.begin());
            reference.performRealOnlyForwardTransform (work.data(), true);
            std::vector<float> re ((size_t) fft.bins()), im ((size_t) fft.bins());
            fft.forward (x.data(), re.data(), im.data());
            std::vector<float> interleaved;
            for (int k = 0; k < fft.bins(); ++k)
                interleaved.insert (interleaved.end(), { re[(size_t) k], im[(size_t) k] });
            int at = -1;
            EXPECT_TRUE (sameBits (interleaved.data(), work.data(), 2 * fft.bins(), at)) << "forward float " << at;

            // Back again from a spectrum that is not exactly Hermitian at its ends, as accumulated
            // products are not.
            std::mt19937 rng ((unsigned) order);
            std::uniform_real_distribution<float> d (-1.0f, 1.0f);
            for (int k = 0; k < fft.bins(); ++k)
            {
                re[(size_t) k] += 0.01f * d (rng);
                im[(size_t) k] += 0.01f * d (rng);
            }
            std::fill (work.begin(), work.end(), 0.0f);
            for (int k = 0; k < fft.bins(); ++k)
            {
                work[(size_t) (2 * k)] = re[(size_t) k];
                work[(size_t) (2 * k + 1)] = im[(size_t) k];
            }
            reference.performRealOnlyInverseTransform (work.data());
            std::vector<float> out ((size_t) n);
            fft.inverse (re.data(), im.data(), out.data(), 0, n);
            EXPECT_TRUE (sameBits (out.data(), work.data(), n, at)) << "inverse sample " << at;
            std::vector<float> upper ((size_t) (n / 2));
            fft.inverse (re.data(), im.data(), upper.data(), n / 2, n / 2);
            EXPECT_TRUE (sameBits (upper.data(), work.data() + n / 2, n / 2, at)) << "upper half sample " << at;
        }
}
