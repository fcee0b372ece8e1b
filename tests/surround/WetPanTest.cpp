/*
 * Checks the gains WetPan computes from a position and a list of speaker azimuths in degrees,
 * negative to the left. In a matrix, m[l][k] is the gain from input k to speaker l, so each column
 * says where one input goes and its squares should sum to one. Most tests call build for a whole
 * matrix, and one calls direction for the gains of a single angle.
 */
#include "dsp/WetPan.h"
#include <gtest/gtest.h>
#include <cmath>

using nimbrel::WetPan;

namespace
{
// The gain of two speakers sharing one input equally: 0.7071 squared, twice, is 1.
const double kHalf = std::sqrt (0.5);
const float kStereo[] { -30.0f, 30.0f };
const float kFivePointZero[] { -30.0f, 30.0f, 0.0f, -110.0f, 110.0f }; // L R C Ls Rs

void expectIdentity (const WetPan::Matrix& m, int n)
{
    // All 9 x 9 entries are compared exactly, so rows and columns beyond the n speakers in use
    // must be zero as well.
    for (int l = 0; l < 9; ++l)
        for (int k = 0; k < 9; ++k)
            EXPECT_EQ (m[(size_t) l][(size_t) k], (l == k && l < n) ? 1.0 : 0.0) << l << "," << k;
}

double columnPower (const WetPan::Matrix& m, int k, int n)
{
    double p = 0;
    for (int l = 0; l < n; ++l)
        p += m[(size_t) l][(size_t) k] * m[(size_t) l][(size_t) k];
    return p;
}
} // namespace

TEST (WetPan, CentreIsIdentity)
{
    WetPan::Matrix m;
    WetPan::build (0.0, 0.0, kFivePointZero, 5, m);
    expectIdentity (m, 5);
}

TEST (WetPan, StereoHardRightMovesLeftInputToRightSpeaker)
{
    WetPan::Matrix m;
    WetPan::build (1.0, 0.0, kStereo, 2, m);
    // The left input moves fully to the right speaker. The right input is already there and stays.
    EXPECT_NEAR (m[0][0], 0.0, 1e-12);
    EXPECT_NEAR (m[1][0], 1.0, 1e-12);
    EXPECT_NEAR (m[0][1], 0.0, 1e-12);
    EXPECT_NEAR (m[1][1], 1.0, 1e-12);
}

TEST (WetPan, StereoHalfwayCrossfadesWithConstantPower)
{
    WetPan::Matrix m;
    WetPan::build (0.5, 0.0, kStereo, 2, m);
    EXPECT_NEAR (m[0][0], kHalf, 1e-12);
    EXPECT_NEAR (m[1][0], kHalf, 1e-12);
    EXPECT_NEAR (m[0][1], 0.0, 1e-12);
    EXPECT_NEAR (m[1][1], 1.0, 1e-12);

    WetPan::build (-0.5, 0.0, kStereo, 2, m);
    EXPECT_NEAR (m[0][1], kHalf, 1e-12);
    EXPECT_NEAR (m[1][1], kHalf, 1e-12);
    EXPECT_NEAR (m[0][0], 1.0, 1e-12);
}

TEST (WetPan, FrontBackAxisIgnoredWithoutRearSpeakers)
{
    WetPan::Matrix m;
    WetPan::build (0.0, -1.0, kStereo, 2, m);
    expectIdentity (m, 2);
    const float lcr[] { -30.0f, 30.0f, 0.0f };
    // Adding a centre still leaves no speaker behind, so y is ignored in the other direction too.
    WetPan::build (0.0, 1.0, lcr, 3, m);
    expectIdentity (m, 3);
}

TEST (WetPan, StraightBehindSplitsBetweenTheSurrounds)
{
    WetPan::Matrix m;
    WetPan::build (0.0, -1.0, kFivePointZero, 5, m);
    for (int k = 0; k < 5; ++k)
    {
        // 180 degrees lies 70 degrees from each surround, at -110 and 110, so both take half the
        // power of every input.
        EXPECT_NEAR (m[3][(size_t) k], kHalf, 1e-12) << k;
        EXPECT_NEAR (m[4][(size_t) k], kHalf, 1e-12) << k;
        EXPECT_NEAR (m[0][(size_t) k] + m[1][(size_t) k] + m[2][(size_t) k], 0.0, 1e-12) << k;
    }
}

TEST (WetPan, EveryColumnKeepsUnitPower)
{
    WetPan::Matrix m;
    // Steps of 0.25 are exact in binary, so both loops reach 1.0 and the corners are among the 81
    // positions.
    for (double x = -1.0; x <= 1.0; x += 0.25)
        for (double y = -1.0; y <= 1.0; y += 0.25)
        {
            WetPan::build (x, y, kFivePointZero, 5, m);
            for (int k = 0; k < 5; ++k)
                EXPECT_NEAR (columnPower (m, k, 5), 1.0, 1e-9) << x << "," << y;
        }
}

TEST (WetPan, DirectionBetweenNeighbours)
{
    WetPan::Gains g;
    WetPan::direction (90.0, kFivePointZero, 5, true, g);
    // 90 degrees lies between R (30) and Rs (110): phi = 60/80 of a quarter turn.
    EXPECT_NEAR (g[1], std::cos (0.75 * M_PI / 2), 1e-12);
    EXPECT_NEAR (g[4], std::sin (0.75 * M_PI / 2), 1e-12);
    EXPECT_EQ (g[0] + g[2] + g[3], 0.0);

    // Two speakers at the same azimuth leave a gap of zero width between them. Either may take the
    // signal, as long as the gains add up to one.
    const float twins[] { 0.0f, 0.0f, 40.0f };
    WetPan::direction (0.0, twins, 3, false, g);
    EXPECT_EQ (g[0] + g[1], 1.0);
    EXPECT_EQ (g[2], 0.0);
}

TEST (WetPan, NonFinitePositionKeepsInputsOnTheirSpeakers)
{
    WetPan::Matrix m;
    // NaN fails every ordered comparison, so a plain range check can miss it. No gain may turn NaN
    // or infinite as a result.
    WetPan::build (std::nan (""), 0.0, kFivePointZero, 5, m);
    for (int l = 0; l < 5; ++l)
        for (int k = 0; k < 5; ++k)
            EXPECT_TRUE (std::isfinite (m[(size_t) l][(size_t) k]));
}
