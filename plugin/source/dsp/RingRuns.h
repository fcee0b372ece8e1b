#pragma once

#include <algorithm>

namespace nimbrel::dsp
{
// count values between a ring of size values, from position at on, and a buffer, in at most
// two runs around the wrap: copy (ring position, buffer offset, run length).
template <typename Copy>
void ringRuns (int size, int at, int count, Copy&& copy) noexcept
{
    const int first = std::min (count, size - at);
    copy (at, 0, first);
    if (count > first)
        copy (0, first, count - first);
}
} // namespace nimbrel::dsp
