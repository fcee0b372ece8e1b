// Cost of the reverb-type slots: one HALL slot, and both slots running HALL as during a
// crossfade, as a share of one core in real-time playback.
#include "TypeSlotBench.h"

using typebench::runTypeSlots;

static void BM_HallSlot48k (benchmark::State& s) { runTypeSlots (s, 1, 48000.0, (int) s.range (0)); }
static void BM_HallCrossfade48k (benchmark::State& s) { runTypeSlots (s, 1, 48000.0, (int) s.range (0), true); }
static void BM_HallSlot96k (benchmark::State& s) { runTypeSlots (s, 1, 96000.0, (int) s.range (0)); }
BENCHMARK (BM_HallSlot48k)->Arg (64)->Arg (512);
BENCHMARK (BM_HallCrossfade48k)->Arg (64)->Arg (512);
BENCHMARK (BM_HallSlot96k)->Arg (512);

BENCHMARK_MAIN();
