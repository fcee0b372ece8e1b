#include "engine/character/TubeCurve.h"
#include "engine/character/TubeDrive.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>

using nimbrel::tube::kCurve;
using nimbrel::tube::kCurveRows;
using nimbrel::tube::kCurveSize;

namespace
{
struct KnownRow
{
    int row;
    float values[5];
};

constexpr int kKnownEntries[5] = { 0, 64, 128, 192, 256 };
constexpr KnownRow kKnown[] = {
    { 0, { -0.71148f, -0.38634f, -0.02386f, 0.36325f, 0.75967f } },
    { 2, { -0.55704f, -0.35302f, -0.01122f, 0.38094f, 0.53738f } },
    { 4, { -0.25410f, -0.25767f, -0.00391f, 0.24477f, 0.26220f } },
    { 6, { -0.10912f, -0.11499f, -0.00403f, 0.11546f, 0.11201f } },
    { 8, { -0.04629f, -0.04878f, -0.00172f, 0.04922f, 0.04689f } },
};
} // namespace

TEST (TubeCurve, PassesExactlyThroughTheKnownValues)
{
    for (const auto& known : kKnown)
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ (kCurve[known.row][kKnownEntries[k]], known.values[k])
                << "row " << known.row << " entry " << kKnownEntries[k];
}

// Each row rises through zero input to its extremes. The hotter rows fold back slightly
// beyond their extremes, as the known values require (row 4's entry 0 lies above entry 64),
// but never by more than a tenth of the row's swing and with no second turn.
TEST (TubeCurve, RowsRiseThroughZeroWithAtMostOneFoldBackPerSide)
{
    for (int r = 0; r < kCurveRows; ++r)
    {
        const float* row = kCurve[r];
        const int lowest = (int) (std::min_element (row, row + kCurveSize) - row);
        const int highest = (int) (std::max_element (row, row + kCurveSize) - row);
        EXPECT_LE (lowest, 64) << "row " << r;
        EXPECT_GE (highest, 192) << "row " << r;

        for (int i = lowest; i < highest; ++i)
            ASSERT_LT (row[i], row[i + 1]) << "row " << r << " entry " << i;
        for (int i = 0; i < lowest; ++i)
            ASSERT_GE (row[i], row[i + 1]) << "row " << r << " entry " << i;
        for (int i = highest; i < kCurveSize - 1; ++i)
            ASSERT_GE (row[i], row[i + 1]) << "row " << r << " entry " << i;

        const float swing = row[highest] - row[lowest];
        EXPECT_LT (row[0] - row[lowest], 0.1f * swing) << "row " << r;
        EXPECT_LT (row[highest] - row[kCurveSize - 1], 0.1f * swing) << "row " << r;
    }
}

TEST (TubeCurve, RowsAreSmoothAndTheFamilyIsOrdered)
{
    for (int r = 0; r < kCurveRows; ++r)
    {
        const float* row = kCurve[r];
        const float swing = *std::max_element (row, row + kCurveSize) - *std::min_element (row, row + kCurveSize);
        double worstBend = 0.0, worstJerk = 0.0;
        for (int i = 1; i < kCurveSize - 1; ++i)
            worstBend = std::max (worstBend, (double) std::abs (row[i + 1] - 2.0f * row[i] + row[i - 1]));
        for (int i = 1; i < kCurveSize - 2; ++i)
        {
            const double d2a = row[i + 1] - 2.0 * row[i] + row[i - 1];
            const double d2b = row[i + 2] - 2.0 * row[i + 1] + row[i];
            worstJerk = std::max (worstJerk, std::abs (d2b - d2a));
        }
        // The generated rows bend by at most 0.05 % of their swing per entry; a known value
        // off its curve by 0.1 % of the swing would show as a jerk of 0.3 %.
        EXPECT_LT (worstBend, 0.002 * swing) << "row " << r;
        EXPECT_LT (worstJerk, 0.0002 * swing) << "row " << r;

        // Asymmetric, with a small negative offset at zero input.
        EXPECT_LT (row[128], 0.0f) << "row " << r;
        EXPECT_GT (row[128], -0.03f) << "row " << r;
        EXPECT_NE (row[192] - row[128], row[128] - row[64]) << "row " << r;
    }

    // Flatter and quieter with the setting: every row's full-scale swing below the previous one's.
    for (int r = 1; r < kCurveRows; ++r)
        EXPECT_LT (kCurve[r][256] - kCurve[r][0], kCurve[r - 1][256] - kCurve[r - 1][0]) << "row " << r;
}

TEST (TubeCurve, LookupInterpolatesBetweenRowsAndClampsTheInput)
{
    EXPECT_DOUBLE_EQ (TubeDrive::curveValue (-100.0, 0.0), (double) kCurve[0][128]);
    EXPECT_DOUBLE_EQ (TubeDrive::curveValue (100.0, 0.0), (double) kCurve[8][128]);
    EXPECT_DOUBLE_EQ (TubeDrive::curveValue (-62.5, 0.0), 0.5 * ((double) kCurve[1][128] + kCurve[2][128]));
    EXPECT_DOUBLE_EQ (TubeDrive::curveValue (0.0, 5.0), (double) kCurve[4][256]);
    EXPECT_DOUBLE_EQ (TubeDrive::curveValue (0.0, -5.0), (double) kCurve[4][0]);
    EXPECT_DOUBLE_EQ (TubeDrive::curveValue (125.0, 0.2), TubeDrive::curveValue (100.0, 0.2));
    EXPECT_DOUBLE_EQ (TubeDrive::curveValue (std::nan (""), std::nan ("")), TubeDrive::curveValue (0.0, 0.0));
}
