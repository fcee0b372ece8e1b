#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace nimbrel::dsp
{
// The mono input of one engine's reverse reverb over the last 21 s, kept whatever type plays,
// so that a convolver taken into play starts from the sound that came before it instead of
// from silence (which left a hole as long as the response). Written by the audio thread;
// copied by the reverse worker while the audio thread writes on.
class ReverseInputHistory
{
public:
    // Host thread: sizes the ring for the rate (allocating and clearing only when the size
    // changes) and forgets everything.
    void prepare (double sampleRate);

    // Audio thread: appends n samples.
    void append (const float* x, int n) noexcept;
    // Audio thread or host thread while no audio runs: what was written so far reads as silence.
    void clear() noexcept { cleared.store (written(), std::memory_order_release); }

    int64_t written() const noexcept { return writePos.load (std::memory_order_acquire); }
    int64_t clearedAt() const noexcept { return cleared.load (std::memory_order_acquire); }
    int capacity() const noexcept { return size; }

    // Copies the count samples before `end` into dest, those before `clearedFrom` as zeros.
    // False when the writer overwrote some of them meanwhile (a copy taking over a second).
    bool copy (float* dest, int count, int64_t end, int64_t clearedFrom) const noexcept;

private:
    struct Unmap
    {
        std::size_t bytes;
        void operator() (float* p) const noexcept;
    };
    std::unique_ptr<float[], Unmap> ring;
    int size = 0, mask = 0;
    std::atomic<int64_t> writePos { 0 }, cleared { 0 };
};
} // namespace nimbrel::dsp
