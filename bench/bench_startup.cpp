// What an instance costs before it plays: building the processor, preparing it for stereo at
// 48 kHz with 512-sample blocks, and the pieces of that preparation. Each iteration works on
// fresh memory, as a host loading a project does.
#include "core/NimbrelProcessor.h"
#include "reverbs/ReverbTypes.h"

#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

#include <memory>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

} // namespace

static void BM_ProcessorConstruct (benchmark::State& state)
{
    for (auto _ : state)
    {
        auto p = std::make_unique<NimbrelProcessor>();
        benchmark::DoNotOptimize (p.get());
        state.PauseTiming();
        p.reset();
        state.ResumeTiming();
    }
}
BENCHMARK (BM_ProcessorConstruct)->Unit (benchmark::kMillisecond)->Iterations (10);

// A host's activation: release, then prepare, as JUCE's VST3 wrapper does.
static void BM_ProcessorPrepare (benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        auto p = std::make_unique<NimbrelProcessor>();
        state.ResumeTiming();
        p->releaseResources();
        p->prepareToPlay (kRate, kBlock);
        state.PauseTiming();
        p.reset();
        state.ResumeTiming();
    }
}
BENCHMARK (BM_ProcessorPrepare)->Unit (benchmark::kMillisecond)->Iterations (10);

static void BM_TypesPrepare (benchmark::State& state)
{
    for (auto _ : state)
    {
        auto types = std::make_unique<nimbrel::dsp::ReverbTypes>();
        types->prepare (kRate, kBlock);
        benchmark::DoNotOptimize (types.get());
        state.PauseTiming();
        types.reset();
        state.ResumeTiming();
    }
}
BENCHMARK (BM_TypesPrepare)->Unit (benchmark::kMillisecond)->Iterations (10);

// The processor's timers and worker thread need JUCE's message manager; it is shut down here,
// before static destruction (a function-local static initialiser crashed the process at exit).
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
