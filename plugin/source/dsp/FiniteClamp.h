#pragma once

#include <algorithm>
#include <cmath>

namespace nimbrel::dsp
{
// A control value, or `fallback` when it is NaN or infinite. std::clamp and std::min/max pass
// NaN straight through, and a NaN turned into an index or a delay length crashes or poisons a loop.
template <typename T>
inline T finiteOr (T value, T fallback) noexcept
{
    return std::isfinite (value) ? value : fallback;
}

// Clamps into [lo, hi]; a non-finite value becomes `fallback`.
template <typename T>
inline T finiteClamp (T value, T lo, T hi, T fallback) noexcept
{
    return std::isfinite (value) ? std::min (std::max (value, lo), hi) : fallback;
}
} // namespace nimbrel::dsp
