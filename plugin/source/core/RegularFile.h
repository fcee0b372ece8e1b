#pragma once

#include <juce_core/juce_core.h>
#include <cstddef>
#include <optional>

namespace nimbrel
{
// The bytes of a regular file (or of a link to one), at most maxBytes of them. Nothing when the
// path names something else (a FIFO, a device, a folder), cannot be read, or holds more than
// maxBytes. The file is opened without blocking and measured by what is read, never by the size
// it reports, so neither a FIFO nor /dev/zero can stall or exhaust the caller.
std::optional<juce::MemoryBlock> readRegularFile (const juce::File& file, std::size_t maxBytes);

// Whether the path names a regular file (or a link to one); false for a FIFO or device
// without opening it.
bool isRegularFile (const juce::File& file);
} // namespace nimbrel
