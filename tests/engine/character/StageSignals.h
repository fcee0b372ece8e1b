#pragma once

#include <cmath>
#include <utility>
#include <vector>

#include "support/Measure.h"
#include "support/Signals.h"

// What the character stage tests share beyond the common signal makers and measurers.
namespace stages_test
{
using namespace nimbrel::test;

using StereoRender = std::pair<std::vector<double>, std::vector<double>>;

// How many samples of two stereo renders of the same length differ in any bit.
inline int mismatches (const StereoRender& a, const StereoRender& b)
{
    int n = 0;
    for (size_t i = 0; i < a.first.size(); ++i)
        n += (a.first[i] != b.first[i]) + (a.second[i] != b.second[i]);
    return n;
}

// Runs fn (left, right, n) over a stereo signal in chunks of `chunk` samples.
template <typename Fn>
void inChunks (std::vector<double>& left, std::vector<double>& right, int chunk, Fn&& fn)
{
    const int total = (int) left.size();
    for (int pos = 0; pos < total; pos += chunk)
        fn (left.data() + pos, right.data() + pos, std::min (chunk, total - pos), pos);
}
} // namespace stages_test
