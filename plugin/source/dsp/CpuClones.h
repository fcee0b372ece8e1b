#pragma once

// Marks a hot loop to be built twice on x86-64 Linux, plain SSE2 and AVX2; the loader picks
// the one the processor runs (an ifunc). GCC's AVX2 target brings no fused multiply-add, so
// both versions round every operation alike and the output does not depend on the machine.
// Not in ThreadSanitizer builds: its runtime is not up yet when the loader resolves the choice.
//
// NIMBREL_SIMD=sse2|avx2 caps that choice for every clone and every hand-written CPU check at
// once (dsp/SimdPath.h), so one machine runs each narrower build in tests.
//
// NIMBREL_CLONES_WIDE adds a third, for AVX-512 (x86-64-v4). That target has fused multiply-add,
// so a file using it must be compiled with contraction off (-ffp-contract=off).
#if defined (__linux__) && defined (__x86_64__) && defined (__GNUC__) && ! defined (__clang__) && ! defined (__SANITIZE_THREAD__)
 #define NIMBREL_CLONES __attribute__ ((target_clones ("avx2", "default")))
 #define NIMBREL_CLONES_WIDE __attribute__ ((target_clones ("arch=x86-64-v4", "avx2", "default")))
#else
 #define NIMBREL_CLONES
 #define NIMBREL_CLONES_WIDE
#endif
