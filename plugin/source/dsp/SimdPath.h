#pragma once

// Which instruction-set path the hot loops run (see dsp/CpuClones.h). The loader picks each
// loop's build by CPU; the environment variable NIMBREL_SIMD=sse2|avx2|avx512|native, read once
// when the binary loads, caps that choice for every dispatch point at once (the target_clones
// resolvers and the hand-written checks alike), so one machine can run each narrower path.
// It never raises a path above what the CPU runs; an unknown value leaves the CPU's choice.

namespace nimbrel::simd
{
enum class Path { sse2 = 0, avx2 = 1, avx512 = 2 };

// The widest path this CPU runs, and the one the dispatch points were given.
Path cpuPath() noexcept;
Path activePath() noexcept;

// The path NIMBREL_SIMD names (cpuPath() when unset or "native"); above cpuPath() it cannot run.
Path requestedPath() noexcept;

// NIMBREL_SIMD as read at load ("" when unset), and whether it named a path or "native".
const char* requestText() noexcept;
bool requestUnderstood() noexcept;

const char* pathName (Path p) noexcept;

// One line for logs and skipped tests: "avx2 (NIMBREL_SIMD=avx2; the CPU runs avx512)".
const char* describe() noexcept;
} // namespace nimbrel::simd
