#pragma once

#include <cstddef>
#include <cstdint>

// One entry per outside input the plug-in parses. The libFuzzer targets and the corpus
// replay test (test_fuzz_replay) both call these, so a saved crash replays under gcc too.
// Message thread only; the first call sets up the shared processor and page bridge.
namespace nimbrel::fuzz
{
using Entry = int (*) (const uint8_t* data, size_t size);

struct Target
{
    const char* name; // also the corpus folder: tests/fuzz/corpus/<name>/
    Entry entry;
};

inline constexpr int kNumTargets = 4;
extern const Target kTargets[kNumTargets];

// nullptr for an unknown name.
Entry findEntry (const char* name);

// Runs the messages the entries queued; bounded so a handler that keeps posting cannot hang.
void pumpMessages();
} // namespace nimbrel::fuzz
