#include "mirel/ExpanseCalibration.h"
#include "reverbs/TypeCalibration.h"

#include <gtest/gtest.h>
#include <cmath>

namespace cal = nimbrel::dsp::expanse_cal;

namespace
{
constexpr int kSlotTypes[] { 1, 2, 3, 4, 6 };

// A network whose RT60 grows as the square root of the decay setting from `shortest` at 0.1 s.
struct RootNetwork
{
    double shortest;
    static double at (double decay, const void* self)
    {
        return static_cast<const RootNetwork*> (self)->shortest * std::sqrt (std::max (decay, 0.1) / 0.1);
    }
};

// A network whose RT60 grows linearly from `shortest` at 0.1 s.
struct LinearNetwork
{
    double shortest;
    static double at (double decay, const void* self)
    {
        return static_cast<const LinearNetwork*> (self)->shortest + 0.5 * (std::max (decay, 0.1) - 0.1);
    }
};

// A network stuck at one length whatever the setting.
struct FlatNetwork
{
    double rt60;
    static double at (double, const void* self) { return static_cast<const FlatNetwork*> (self)->rt60; }
};

double target (int type, double e, const RootNetwork& n) { return cal::typeTargetRt60From (type, e, RootNetwork::at, &n); }
} // namespace

TEST (TypeCalibration, RawDecayLookupFollowsTheMeasuredRows)
{
    EXPECT_DOUBLE_EQ (cal::rawDecayFor (1, 0.11), 0.01);
    EXPECT_DOUBLE_EQ (cal::rawDecayFor (1, 0.05), 0.01);
    EXPECT_NEAR (cal::rawDecayFor (1, 104.183), 80.0, 1e-9);
    EXPECT_NEAR (cal::rawDecayFor (1, 2.0 * 104.183), 160.0, 1e-9);
    // Straight line in log-log between two measured points.
    EXPECT_NEAR (cal::rawDecayFor (1, std::sqrt (0.621 * 0.936)), std::sqrt (0.5 * 0.75), 1e-9);
    EXPECT_NEAR (cal::rawDecayFor (3, 2.462), 3.5, 1e-9);

    // BLOOM's flat stretch: 1.296 s gives 0.1, shorter targets fall into 0.05..0.1, and the
    // settings between 0.1 and 0.22 are never returned.
    EXPECT_NEAR (cal::rawDecayFor (6, 1.296), 0.1, 1e-12);
    for (double t : { 0.7, 1.0, 1.29 })
    {
        const double raw = cal::rawDecayFor (6, t);
        EXPECT_GE (raw, 0.05);
        EXPECT_LE (raw, 0.1);
    }
    EXPECT_GT (cal::rawDecayFor (6, 1.2965), 0.22);

    for (int type : { 0, 5 })
        EXPECT_DOUBLE_EQ (cal::rawDecayFor (type, 3.7), 3.7);
}

TEST (TypeCalibration, InverseLookupRoundTripsEveryRow)
{
    for (int type : kSlotTypes)
    {
        const auto* row = cal::calRowFor (type);
        ASSERT_NE (row, nullptr);
        for (int k = 3; k < cal::kNumCalRaw; ++k)
            if (row->rt60[k] > row->rt60[k - 1] * 1.000001)
                EXPECT_NEAR (cal::rawDecayFor (type, row->rt60[k]), cal::kCalRaw[k], 1e-9 * cal::kCalRaw[k])
                    << "type " << type << " point " << k;
    }
}

TEST (TypeCalibration, NonSlotTypesGetTheBentNetworkLength)
{
    for (double e : { 0.1, 0.5, 3.2, 20.0 })
        for (double dim : { 0.5, 1.7, 5.0 })
        {
            const double bent = cal::bentNbRt60 (e, dim, 1.0, 0.5);
            EXPECT_DOUBLE_EQ (cal::typeTargetRt60 (0, e, dim, 1.0, 0.5), bent);
            EXPECT_DOUBLE_EQ (cal::typeTargetRt60 (5, e, dim, 1.0, 0.5), bent);
        }
}

TEST (TypeCalibration, HalfSecondNetworkStartsEveryTypeAtHalfASecondAndReachesTheKnee)
{
    const LinearNetwork net { 0.5 };
    auto target = [&net] (int type, double e) { return cal::typeTargetRt60From (type, e, LinearNetwork::at, &net); };
    for (int type : kSlotTypes)
    {
        EXPECT_NEAR (target (type, 0.1), 0.5, 1e-9);
        // Below the knee the target rises monotonically to 1.3 x 0.5.
        double previous = 0.0, knee = 0.0;
        for (double e = 0.1; e < 40.0; e *= 1.05)
        {
            const double t = target (type, e);
            // The knee is interpolated on the network's grid, so joining may step by a little.
            EXPECT_GE (t, previous * 0.99) << "e " << e;
            previous = t;
            if (knee == 0.0 && t == target (0, e) && e > 0.1)
                knee = t;
        }
        // Where the type joins the (bent) network again its length is the knee level.
        EXPECT_NEAR (knee, 0.65, 0.05);
    }
}

TEST (TypeCalibration, ShortNetworkLeavesTheTypesUnchanged)
{
    const RootNetwork net { 0.3 };
    for (int type : kSlotTypes)
        for (double e : { 0.1, 0.2, 0.5, 2.0, 12.0 })
            EXPECT_DOUBLE_EQ (target (type, e, net), RootNetwork::at (e, &net));
}

TEST (TypeCalibration, LongNetworkGivesTypesAShorterStart)
{
    const RootNetwork net { 0.7 };
    // Knee level 1.3 x 0.7 = 0.91 s, reached at 0.1 x 1.3^2 = 0.169 s of setting.
    const double u = 0.1 * 1.3 * 1.3;
    for (int type : kSlotTypes)
    {
        EXPECT_NEAR (target (type, 0.1, net), 0.5, 1e-9);
        for (double e : { 0.12, 0.15 })
        {
            EXPECT_LT (target (type, e, net), RootNetwork::at (e, &net));
            EXPECT_GT (target (type, e, net), 0.5);
        }
        EXPECT_NEAR (target (type, u, net), 0.91, 0.01);
        EXPECT_DOUBLE_EQ (target (type, 1.0, net), RootNetwork::at (1.0, &net));
    }
}

TEST (TypeCalibration, KneeNeverReachedUsesTheLongestSetting)
{
    const FlatNetwork flat { 0.5 };
    const double o = 0.65;
    for (double e : { 0.1, 1.0, 10.0, 39.0 })
    {
        const double expected = o * std::pow (e / 40.0, std::log (o / 0.5) / std::log (400.0));
        EXPECT_NEAR (cal::typeTargetRt60From (1, e, FlatNetwork::at, &flat), expected, 1e-9) << "e " << e;
    }
}

TEST (TypeCalibration, ShortTailsAndRowsAreFoundByType)
{
    for (int type : kSlotTypes)
    {
        ASSERT_NE (cal::shortTailFor (type), nullptr);
        EXPECT_EQ (cal::shortTailFor (type)->type, type);
        EXPECT_EQ (cal::calRowFor (type)->type, type);
        EXPECT_EQ (cal::shortTailFor (type)->shortest, 0.5);
    }
    EXPECT_EQ (cal::calRowFor (5), nullptr);
    EXPECT_EQ (cal::calRowFor (0), nullptr);
    EXPECT_EQ (cal::shortTailFor (7), nullptr);
}
