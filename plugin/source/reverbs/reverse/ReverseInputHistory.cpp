#include "reverbs/reverse/ReverseInputHistory.h"

#include "dsp/ZeroedPages.h"

#include <algorithm>
#include <cmath>

namespace nimbrel::dsp
{
void ReverseInputHistory::Unmap::operator() (float* p) const noexcept { unmapZeroedPages (p, bytes); }

void ReverseInputHistory::prepare (double sampleRate)
{
    // The longest response (20 s) with two tail periods, and a second to spare for the copy.
    const double rate = std::max (sampleRate, 1.0);
    const auto needed = (int64_t) std::ceil (21.0 * rate) + 16384;
    int p = 1;
    while (p < needed)
        p <<= 1;
    if (p != size)
    {
        // Zeroed and resident here, so that no page is first touched on the audio thread; 4 MB
        // at 48 kHz, mapped in one call rather than faulted in page by page.
        ring.reset();
        const std::size_t bytes = (size_t) p * sizeof (float);
        ring = std::unique_ptr<float[], Unmap> (static_cast<float*> (mapZeroedPages (bytes, true)), Unmap { bytes });
        size = p;
        mask = p - 1;
    }
    writePos.store (0, std::memory_order_release);
    cleared.store (0, std::memory_order_release);
}

void ReverseInputHistory::append (const float* x, int n) noexcept
{
    if (size == 0 || n <= 0)
        return;
    const int64_t w = writePos.load (std::memory_order_relaxed);
    const int start = (int) (w & mask);
    const int first = std::min (n, size - start);
    std::copy (x, x + first, ring.get() + start);
    std::copy (x + first, x + n, ring.get());
    writePos.store (w + n, std::memory_order_release);
}

bool ReverseInputHistory::copy (float* dest, int count, int64_t end, int64_t clearedFrom) const noexcept
{
    if (count <= 0)
        return true;
    if (size == 0 || count > size)
        return false;
    const int64_t begin = end - count;
    const int64_t silentUntil = std::clamp (clearedFrom, begin, end);
    const int zeros = (int) (silentUntil - begin);
    std::fill (dest, dest + zeros, 0.0f);
    for (int64_t t = silentUntil; t < end;)
    {
        const int at = (int) (t & mask);
        const int m = (int) std::min<int64_t> (end - t, size - at);
        std::copy (ring.get() + at, ring.get() + at + m, dest + (t - begin));
        t += m;
    }
    // The writer reuses a slot `size` samples after it wrote it.
    return written() - silentUntil <= size;
}
} // namespace nimbrel::dsp
