#include "dsp/LaneMath.h"

#include <gtest/gtest.h>

#include <cmath>

// The drive's curve takes exp and tanh from the lane functions: they must match the C library
// to a few units in the last place over every argument the curve can see, so the drive sounds
// as it did with library calls.
TEST (LaneMath, ExpAndTanhMatchTheLibrary)
{
    double worstExp = 0.0, worstTanh = 0.0;
    for (double x = -60.0; x <= 60.0; x += 0.000731)
    {
        const double y = -0.37 * x;
        const auto e = nimbrel::lanes::exp (nimbrel::lanes::pair (-0.5 * x * x, y));
        worstExp = std::max (worstExp, std::abs (e[0] - std::exp (-0.5 * x * x)));
        worstExp = std::max (worstExp, std::abs (e[1] - std::exp (y)) / std::exp (y));
        const auto t = nimbrel::lanes::tanh (nimbrel::lanes::pair (x, 0.01 * x));
        worstTanh = std::max (worstTanh, std::abs (t[0] - std::tanh (x)));
        worstTanh = std::max (worstTanh, std::abs (t[1] - std::tanh (0.01 * x)));
    }
    EXPECT_LT (worstExp, 1e-15);
    EXPECT_LT (worstTanh, 1e-15);

    const auto edges = nimbrel::lanes::tanh (nimbrel::lanes::pair (1e4, -1e4));
    EXPECT_EQ (edges[0], 1.0);
    EXPECT_EQ (edges[1], -1.0);
    const auto big = nimbrel::lanes::exp (nimbrel::lanes::pair (-1e4, 700.0));
    EXPECT_GE (big[0], 0.0);
    EXPECT_LT (big[0], 1e-300);
    EXPECT_NEAR (big[1] / std::exp (700.0), 1.0, 1e-15);
}
