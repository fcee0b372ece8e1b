/*
 * Reads a regular file whole or gives nothing, so a pipe, a device or an oversized file yields no
 * partial data.
 */
#include "core/RegularFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nimbrel
{
std::optional<juce::MemoryBlock> readRegularFile (const juce::File& file, std::size_t maxBytes)
{
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;

    std::optional<juce::MemoryBlock> result;
    struct stat status {};
    // Asks the open descriptor rather than the path, so the answer concerns the very file that is
    // read.
    if (::fstat (fd, &status) == 0 && S_ISREG (status.st_mode))
    {
        juce::MemoryBlock bytes;
        std::size_t total = 0;
        char chunk[65536];
        for (;;)
        {
            const auto n = ::read (fd, chunk, sizeof (chunk));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
            {
                // Only a clean end of file hands over the bytes; a read error discards them.
                if (n == 0)
                    result = std::move (bytes);
                break;
            }
            total += (std::size_t) n;
            // Exactly maxBytes still passes; one byte more gives nothing.
            if (total > maxBytes)
                break;
            bytes.append (chunk, (std::size_t) n);
        }
    }
    ::close (fd);
    return result;
}

bool isRegularFile (const juce::File& file)
{
    struct stat status {};
    // stat follows symbolic links, so a link to a regular file counts.
    return ::stat (file.getFullPathName().toRawUTF8(), &status) == 0 && S_ISREG (status.st_mode);
}
} // namespace nimbrel
