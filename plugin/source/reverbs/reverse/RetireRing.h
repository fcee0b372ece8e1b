#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace nimbrel::dsp
{
// Objects the audio thread has finished with, handed to the owner's thread to be freed: one
// writer (the audio thread), one reader. Holds Size - 1.
template <typename T, int Size = 8>
class RetireRing
{
public:
    RetireRing() = default;
    ~RetireRing() { drain(); }
    RetireRing (const RetireRing&) = delete;
    RetireRing& operator= (const RetireRing&) = delete;

    // Audio thread: whether one more fits; take a replacement only then.
    bool hasRoom() const noexcept { return freeSlots() >= 2; }

    // Audio thread. Callers check hasRoom() before they take what they will retire, so the
    // fallback below is never reached; it keeps the ring's invariant if that ever changes.
    void retire (T* p) noexcept
    {
        if (p == nullptr)
            return;
        if (! hasRoom())
        {
            jassertfalse;
            delete p;
            return;
        }
        const int w = write.load (std::memory_order_relaxed);
        slots[w] = p;
        write.store ((w + 1) % Size, std::memory_order_release);
    }

    // Reader side: the number waiting, and freeing them.
    int count() const noexcept
    {
        int c = write.load (std::memory_order_acquire) - read.load (std::memory_order_relaxed);
        return c < 0 ? c + Size : c;
    }

    void drain() noexcept
    {
        const int r = read.load (std::memory_order_relaxed);
        const int c = count();
        for (int i = 0; i < c; ++i)
        {
            auto& slot = slots[(r + i) % Size];
            delete slot;
            slot = nullptr;
        }
        read.store ((r + c) % Size, std::memory_order_release);
    }

private:
    int freeSlots() const noexcept
    {
        const int f = read.load (std::memory_order_acquire) - write.load (std::memory_order_relaxed);
        return f <= 0 ? f + Size : f;
    }

    T* slots[Size] {};
    std::atomic<int> read { 0 }, write { 0 };
};
} // namespace nimbrel::dsp
