// Cost of one SPRING slot at 48 and 96 kHz as a share of one core in real-time playback.
#include "TypeSlotBench.h"

using typebench::runTypeSlots;

static void BM_SpringSlot48k (benchmark::State& s) { runTypeSlots (s, 4, 48000.0, (int) s.range (0)); }
static void BM_SpringSlot96k (benchmark::State& s) { runTypeSlots (s, 4, 96000.0, (int) s.range (0)); }
BENCHMARK (BM_SpringSlot48k)->Arg (64)->Arg (512);
BENCHMARK (BM_SpringSlot96k)->Arg (512);
BENCHMARK_MAIN();
