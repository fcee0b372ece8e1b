// What the REVERSE type's background work costs the host: how long a preparation takes while the
// reverse worker is rendering a long response (96 kHz, EXPANSE 40: a 20 s response through the
// rate bridge, about half a second of rendering per pair), against a preparation with nothing
// rendering. Wall time per preparation.
#include "core/NimbrelProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
constexpr double kRate = 96000.0;
constexpr int kBlock = 512;

void setPlain (NimbrelProcessor& proc, const char* id, float plain)
{
    auto* param = proc.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

void prepareWhileRendering (benchmark::State& state, int reverbType)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    NimbrelProcessor proc;
    setPlain (proc, "reverb_type", (float) reverbType);
    setPlain (proc, "expanse", 40.0f);
    proc.setPlayConfigDetails (2, 2, kRate, kBlock);
    proc.prepareToPlay (kRate, kBlock);
    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    auto& reverse = proc.render.engines[0].reverse;

    for (auto _ : state)
    {
        // One block publishes the target; the worker's next turn (within 20 ms) starts a render.
        const int rendersBefore = reverse.getRenderCount();
        buffer.clear();
        proc.processBlock (buffer, midi);
        if (reverbType == 5)
            for (int i = 0; i < 2000 && reverse.getRenderCount() == rendersBefore; ++i)
                juce::Thread::sleep (1);
        juce::Thread::sleep (50);

        const auto start = std::chrono::steady_clock::now();
        proc.prepareToPlay (kRate, kBlock);
        state.SetIterationTime (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    }
}

void BM_PrepareDuringReverseRender96k (benchmark::State& s) { prepareWhileRendering (s, 5); }
void BM_PrepareWithMirel96k (benchmark::State& s) { prepareWhileRendering (s, 0); }
} // namespace

BENCHMARK (BM_PrepareDuringReverseRender96k)->UseManualTime()->Iterations (8)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PrepareWithMirel96k)->UseManualTime()->Iterations (8)->Unit (benchmark::kMillisecond);
BENCHMARK_MAIN();
