#include "reverbs/hall/HallUnit.h"
#include "reverbs/plate/PlateUnit.h"
#include "ReverbTypesTestSupport.h"
#include "reverbs/SlotMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace
{
struct Outputs
{
    std::vector<double> hall;
    std::vector<float> plate;
};

// Impulse and noise through a hall and a plate unit, chunk by chunk in turn, as two slots run
// them through a crossfade.
Outputs playBoth (nimbrel::hall::Unit& hall, nimbrel::plate::Unit& plate, double rate, int block)
{
    const int total = (int) (0.3 * rate);
    std::mt19937 rng (7);
    std::uniform_real_distribution<double> noise (-0.2, 0.2);
    Outputs out { std::vector<double> ((size_t) total * 2), std::vector<float> ((size_t) total * 2) };
    nimbrel::hall::UnitParams hallParams;
    nimbrel::plate::UnitParams plateParams;
    plate.configure (plateParams);
    std::vector<double> hl ((size_t) block), hr ((size_t) block);
    std::vector<float> pl ((size_t) block), pr ((size_t) block);
    for (int pos = 0; pos < total; pos += block)
    {
        const int n = std::min (block, total - pos);
        for (int i = 0; i < n; ++i)
        {
            const double x = (pos + i == 0 ? 1.0 : 0.0) + (pos + i > total / 2 ? noise (rng) : 0.0);
            hl[(size_t) i] = x;
            hr[(size_t) i] = -0.5 * x;
            pl[(size_t) i] = (float) (0.5 * x);
            pr[(size_t) i] = (float) x;
        }
        hall.process (hl.data(), hr.data(), n, hallParams);
        plate.process (pl.data(), pr.data(), n);
        for (int i = 0; i < n; ++i)
        {
            out.hall[(size_t) (2 * (pos + i))] = hl[(size_t) i];
            out.hall[(size_t) (2 * (pos + i) + 1)] = hr[(size_t) i];
            out.plate[(size_t) (2 * (pos + i))] = pl[(size_t) i];
            out.plate[(size_t) (2 * (pos + i) + 1)] = pr[(size_t) i];
        }
    }
    return out;
}

template <typename T>
size_t firstDifference (const std::vector<T>& a, const std::vector<T>& b)
{
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return i;
    return a.size();
}
} // namespace

// Units whose delay memory comes from one shared SlotMemory, prepared again and again at other
// rates, must sound exactly like units that own their memory: no buffer may overlap another or
// keep a stale size.
TEST (ReverbTypesMemory, UnitsOnSharedMemoryPlayLikeUnitsOnTheirOwn)
{
    struct Case { double rate; int block; };
    nimbrel::dsp::SlotMemory shared;
    nimbrel::hall::Unit sharedHall;
    nimbrel::plate::Unit sharedPlate;
    sharedHall.useMemory (&shared);
    sharedPlate.useMemory (&shared);
    for (const auto c : { Case { 48000.0, 512 }, Case { 96000.0, 128 }, Case { 44100.0, 1024 }, Case { 48000.0, 64 } })
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, block " << c.block);
        shared.rewind();
        sharedHall.prepare (c.rate, c.block);
        sharedPlate.prepare (c.rate, c.block);
        nimbrel::hall::Unit ownHall;
        nimbrel::plate::Unit ownPlate;
        ownHall.prepare (c.rate, c.block);
        ownPlate.prepare (c.rate, c.block);

        const Outputs expected = playBoth (ownHall, ownPlate, c.rate, c.block);
        const Outputs got = playBoth (sharedHall, sharedPlate, c.rate, c.block);
        double hallEnergy = 0.0, plateEnergy = 0.0;
        for (size_t i = expected.hall.size() / 4; i < expected.hall.size() / 2; ++i)
        {
            hallEnergy += expected.hall[i] * expected.hall[i];
            plateEnergy += (double) expected.plate[i] * expected.plate[i];
        }
        EXPECT_GT (hallEnergy, 1e-4) << "the hall tail rings before the noise starts";
        EXPECT_GT (plateEnergy, 1e-4) << "the plate tail rings before the noise starts";
        EXPECT_EQ (firstDifference (got.hall, expected.hall), expected.hall.size()) << "first differing hall sample";
        EXPECT_EQ (firstDifference (got.plate, expected.plate), expected.plate.size()) << "first differing plate sample";
    }
}

// A host that prepares at 384 kHz and then at 48 kHz again must not keep the higher rate's memory
// (tens of megabytes per engine, nine engines in surround): after any sequence of preparations
// the slots hold what a fresh preparation at the last rate takes, and play exactly as it does.
TEST (ReverbTypesMemory, PreparingAtALowerRateGivesTheMemoryBack)
{
    const std::vector<double> sequences[] {
        { 384000.0, 48000.0 }, { 48000.0, 384000.0, 48000.0 }, { 96000.0, 44100.0 }, { 44100.0, 96000.0 }, { 48000.0, 48000.0 },
    };
    for (const auto& rates : sequences)
    {
        const double last = rates.back();
        SCOPED_TRACE (testing::Message() << rates.front() << " Hz first, " << last << " Hz last");
        typestest::ReverbTypes reused, fresh;
        for (const double rate : rates)
            reused.prepare (rate, 512);
        fresh.prepare (last, 512);
        EXPECT_EQ (reused.unitMemoryBytes(), fresh.unitMemoryBytes());

        auto in = typestest::stereoSine (300.0, last, (size_t) (0.25 * last), 0.3);
        in.left[0] = in.right[0] = 1.0;
        for (const int type : { 1, 2, 3 })
        {
            SCOPED_TRACE (type);
            const auto expected = typestest::runType (fresh, in, 512, typestest::decayKnobs (3.0f, 2.0f), type);
            const auto got = typestest::runType (reused, in, 512, typestest::decayKnobs (3.0f, 2.0f), type);
            EXPECT_EQ (firstDifference (got.left, expected.left), expected.left.size());
            EXPECT_EQ (firstDifference (got.right, expected.right), expected.right.size());
        }
    }
}

// Buffers come zeroed whether their memory is fresh from the system or was written by the
// buffers of an earlier preparation: a buffer that reaches past what the earlier ones used
// must still be cleared where they wrote.
TEST (ReverbTypesMemory, BuffersAreZeroWhateverEarlierPreparationsWrote)
{
    struct Case { std::vector<size_t> before, after; };
    const Case cases[] {
        { { 1000 }, { 1000 } },                       // the same buffer again
        { { 1000 }, { 600, 600 } },                   // the second straddles the end of what was written
        { { 300, 300 }, { 1000 } },                   // one buffer over two written ones and fresh memory
        { { 400000 }, { 100, 400000 } },              // written memory reaching into a second block
        { { 600000, 10 }, { 10, 600000 } },
    };
    for (const auto& c : cases)
    {
        nimbrel::dsp::SlotMemory memory;
        std::vector<std::unique_ptr<nimbrel::dsp::FloatBuffer>> buffers;
        for (size_t n : c.before)
        {
            buffers.push_back (std::make_unique<nimbrel::dsp::FloatBuffer>());
            buffers.back()->assign (&memory, n);
            std::fill (buffers.back()->begin(), buffers.back()->end(), 1.0f);
        }
        memory.rewind();
        for (size_t k = 0; k < c.after.size(); ++k)
        {
            nimbrel::dsp::FloatBuffer b;
            b.assign (&memory, c.after[k]);
            ASSERT_EQ (b.size(), c.after[k]);
            const auto nonZero = std::count_if (b.begin(), b.end(), [] (float x) { return x != 0.0f; });
            EXPECT_EQ (nonZero, 0) << "buffer " << k << " of case starting with " << c.before.front();
            std::fill (b.begin(), b.end(), 2.0f);
        }
    }
}
