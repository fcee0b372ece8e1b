// Cost of one CHAMBER slot and one BLOOM slot at 48 kHz stereo as a share of one core in
// real-time playback.
#include "TypeSlotBench.h"

using typebench::runTypeSlots;

static void BM_ChamberSlot48k (benchmark::State& s) { runTypeSlots (s, 3, 48000.0, (int) s.range (0)); }
static void BM_BloomSlot48k (benchmark::State& s) { runTypeSlots (s, 6, 48000.0, (int) s.range (0)); }
static void BM_ChamberSlot96k (benchmark::State& s) { runTypeSlots (s, 3, 96000.0, (int) s.range (0)); }
static void BM_BloomSlot96k (benchmark::State& s) { runTypeSlots (s, 6, 96000.0, (int) s.range (0)); }
BENCHMARK (BM_ChamberSlot48k)->Arg (64)->Arg (512);
BENCHMARK (BM_BloomSlot48k)->Arg (64)->Arg (512);
BENCHMARK (BM_ChamberSlot96k)->Arg (512);
BENCHMARK (BM_BloomSlot96k)->Arg (512);
BENCHMARK_MAIN();
