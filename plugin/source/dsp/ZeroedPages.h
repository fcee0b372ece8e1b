#pragma once

#include <cstddef>

namespace nimbrel::dsp
{
// Memory straight from the system, zero and resident on return: the kernel zeroes it while it
// maps it in one call, so a caller that needs zeros skips its own clearing pass, and no page is
// first touched later on the audio thread. With hugePages the block starts on a 2 MB boundary
// and huge pages are advised. Throws std::bad_alloc.
void* mapZeroedPages (std::size_t bytes, bool hugePages);
// Gives back a block of mapZeroedPages with the same byte count; null does nothing.
void unmapZeroedPages (void* block, std::size_t bytes) noexcept;
} // namespace nimbrel::dsp
