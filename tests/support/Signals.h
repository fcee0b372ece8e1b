#pragma once

// Signal makers shared by every test folder.

#include <vector>

namespace nimbrel::test
{
inline constexpr double kPi = 3.14159265358979323846;

// A stereo signal in double precision, as the DSP units process it.
struct Stereo
{
    std::vector<double> left, right;
};
} // namespace nimbrel::test
