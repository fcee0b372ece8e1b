// Cost of one PLATE slot at 48 and 96 kHz as a share of one core in real-time playback.
#include "TypeSlotBench.h"

using typebench::runTypeSlots;

static void BM_PlateSlot48k (benchmark::State& s) { runTypeSlots (s, 2, 48000.0, (int) s.range (0)); }
static void BM_PlateSlot96k (benchmark::State& s) { runTypeSlots (s, 2, 96000.0, (int) s.range (0)); }
BENCHMARK (BM_PlateSlot48k)->Arg (64)->Arg (512);
BENCHMARK (BM_PlateSlot96k)->Arg (512);
BENCHMARK_MAIN();
