#include "MirelTestHelpers.h"
#include "../../tools/calibrate/MirelCalibration.h"

#include <gtest/gtest.h>

using namespace nimbrel::dsp::expanse_cal;

namespace
{
// The 60 anchor values of the decay calibration, copied from where they are given rather than
// from the calibration tool: {mod, diff, dim} grid indices and the RT60 in seconds at the 12
// decay settings.
struct AnchorRow { int mod, diff, dim; double rt60[12]; };
const AnchorRow kAnchors[5] = {
    { 0, 0, 0, { 0.492, 0.655, 0.802, 0.95, 1.413, 2.212, 3.33, 5.154, 8.38, 13.009, 20.279, 31.987 } },
    { 0, 0, 4, { 0.325, 0.953, 1.098, 1.192, 1.294, 2.284, 3.598, 6.723, 11.03, 17.443, 25.398, 42.855 } },
    { 0, 2, 4, { 0.53, 0.658, 0.713, 0.863, 1.529, 2.659, 7.247, 10.492, 16.148, 23.885, 36.577, 59.154 } },
    { 2, 1, 2, { 0.476, 0.671, 0.773, 0.971, 1.357, 2.107, 3.787, 5.896, 9.242, 13.835, 21.817, 37.055 } },
    { 3, 2, 4, { 0.54, 0.637, 0.685, 0.848, 1.443, 2.471, 6.488, 8.87, 12.677, 18.016, 27.009, 43.853 } } };
} // namespace

TEST (Rt60Table, HoldsTheAnchorValues)
{
    for (const auto& row : kAnchors)
        for (int t = 0; t < kNumT; ++t)
            EXPECT_EQ (kNbRt60[gridIndex (row.mod, row.diff, row.dim, t)], row.rt60[t])
                << "mod " << kNbMod[row.mod] << " diff " << kNbDiff[row.diff] << " dim " << kNbDim[row.dim] << " t " << kNbT[t];
}

TEST (Rt60Table, EveryRowRisesWithTheDecaySetting)
{
    // The page inverts the read-out along the decay axis; a row that falls would make typed
    // seconds land on the wrong setting.
    for (int row = 0; row < kGridSize; row += kNumT)
    {
        ASSERT_TRUE (std::isfinite (kNbRt60[row])) << row;
        EXPECT_GT (kNbRt60[row], 0.1) << row / kNumT;
        for (int t = 1; t < kNumT; ++t)
            EXPECT_GT (kNbRt60[row + t], kNbRt60[row + t - 1]) << "row " << row / kNumT << " t " << kNbT[t];
        EXPECT_LT (kNbRt60[row + kNumT - 1], 90.0) << row / kNumT;
    }
}

// Look-ups on anchor rows: grid points, below the grid, past the last setting, in between.
TEST (Rt60Table, LookUpsOnTheAnchors)
{
    EXPECT_DOUBLE_EQ (nbRt60Measured (0.1, 0.5, 0.0, 0.0), 0.492);
    EXPECT_NEAR (nbRt60Measured (4.7, 2.0, 0.5, 0.5), 5.896, 1e-12);
    EXPECT_NEAR (nbRt60Measured (80.0, 5.0, 1.0, 1.0), 2.0 * 43.853, 1e-12);
    EXPECT_DOUBLE_EQ (nbRt60Measured (0.01, 0.5, 0.0, 0.0), 0.492) << "below the grid the shortest value holds";
    // Between settings the look-up is a straight line in log-log.
    EXPECT_NEAR (nbRt60Measured (std::sqrt (1.0 * 1.7), 0.5, 0.0, 0.0), std::sqrt (1.413 * 2.212), 1e-12);
}

// The engine's voices, rendered and measured the way the table was generated, still ring for
// the anchor lengths. Away from the shortest settings the measurement agrees with the anchors
// to within 4 % at these points, so a change of the network's decay, its voice mapping or the
// pool's short-end rules shows up as a departure well beyond that.
TEST (Rt60Table, EngineVoicesRingForTheAnchorLengths)
{
    struct Point { int row, t; };
    const Point points[] = { { 0, 4 }, { 0, 7 }, { 1, 5 }, { 2, 5 }, { 3, 4 }, { 3, 6 }, { 4, 6 } };
    const nimbrel::calibrate::Conditions c;
    for (const auto& p : points)
    {
        const auto& row = kAnchors[p.row];
        const double measured = nimbrel::calibrate::measureRt60 (kNbT[p.t], kNbDim[row.dim], kNbDiff[row.diff], kNbMod[row.mod], c);
        EXPECT_NEAR (measured / row.rt60[p.t], 1.0, 0.06)
            << "mod " << kNbMod[row.mod] << " diff " << kNbDiff[row.diff] << " dim " << kNbDim[row.dim] << " t " << kNbT[p.t]
            << ": measured " << measured << " s, anchor " << row.rt60[p.t] << " s";
    }
}
