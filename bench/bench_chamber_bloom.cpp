// Cost of one CHAMBER slot and one BLOOM slot at 48 kHz stereo as a share of one core in
// real-time playback; and of the BLOOM rack's program alone, per tick of its 24 kHz engine.
#include "TypeSlotBench.h"

#include "reverbs/rack/RackNetwork.h"
#include "reverbs/rack/RackPrograms.h"

#include <memory>

using typebench::runTypeSlots;

static void BM_ChamberSlot48k (benchmark::State& s) { runTypeSlots (s, 3, 48000.0, (int) s.range (0)); }
static void BM_BloomSlot48k (benchmark::State& s) { runTypeSlots (s, 6, 48000.0, (int) s.range (0)); }
static void BM_ChamberSlot96k (benchmark::State& s) { runTypeSlots (s, 3, 96000.0, (int) s.range (0)); }
static void BM_BloomSlot96k (benchmark::State& s) { runTypeSlots (s, 6, 96000.0, (int) s.range (0)); }
// The Bloom program on noise past its warm-up, 12 extra bits: the time per item is one tick.
static void BM_BloomProgramTick (benchmark::State& s)
{
    auto net = std::make_unique<nimbrel::rack::Network>();
    net->setWordBits (12);
    net->load (nimbrel::rack::tables::k_bloom);
    std::mt19937 rng (1);
    std::uniform_int_distribution<int32_t> noise (-50000000, 50000000);
    std::vector<int32_t> in (4096);
    for (auto& v : in)
        v = noise (rng);
    int32_t l = 0, r = 0;
    for (int k = 0; k < nimbrel::rack::Network::kMemoryWords; ++k)
        net->tick (in[(size_t) k & 4095], l, r);
    size_t k = 0;
    for (auto _ : s)
    {
        net->tick (in[k++ & 4095], l, r);
        benchmark::DoNotOptimize (l);
        benchmark::DoNotOptimize (r);
    }
    s.SetItemsProcessed ((int64_t) s.iterations());
}

BENCHMARK (BM_ChamberSlot48k)->Arg (64)->Arg (512);
BENCHMARK (BM_BloomSlot48k)->Arg (64)->Arg (512);
BENCHMARK (BM_ChamberSlot96k)->Arg (512);
BENCHMARK (BM_BloomSlot96k)->Arg (512);
BENCHMARK (BM_BloomProgramTick);
BENCHMARK_MAIN();
