// What restoring a saved state costs as the block grows: a real state (302 parameters) with
// `extra` further children or root attributes of the kinds a damaged or hostile block carries.
// Blocks beyond the reader's bounds are refused, so their cost stays that of the scan.
#include "core/NimbrelProcessor.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
enum class Extra { paramChildren, rootAttributes };

juce::MemoryBlock stateWithExtras (NimbrelProcessor& proc, Extra kind, int extra)
{
    juce::MemoryBlock saved;
    proc.getStateInformation (saved);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    const auto doc = xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()).toStdString();
    const std::string rootTag = "<NimbrelParameters", rootEnd = "</NimbrelParameters>";

    std::string text = rootTag;
    if (kind == Extra::rootAttributes)
        for (int i = 0; i < extra; ++i)
            text += " a" + std::to_string (i) + "=\"0\"";
    text += doc.substr (rootTag.size(), doc.size() - rootTag.size() - rootEnd.size());
    if (kind == Extra::paramChildren)
        for (int i = 0; i < extra; ++i)
            text += "<PARAM id=\"x" + std::to_string (i) + "\" value=\"0\"/>";
    text += rootEnd;

    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) text.size() + 1);
    out.write (text.c_str(), text.size() + 1);
    return out.getMemoryBlock();
}

void loadState (benchmark::State& state, Extra kind)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    NimbrelProcessor proc;
    const auto block = stateWithExtras (proc, kind, (int) state.range (0));
    for (auto _ : state)
        proc.setStateInformation (block.getData(), (int) block.getSize());
    state.counters["MB"] = (double) block.getSize() / 1.0e6;
}

void BM_StateLoadExtraChildren (benchmark::State& s) { loadState (s, Extra::paramChildren); }
void BM_StateLoadExtraAttributes (benchmark::State& s) { loadState (s, Extra::rootAttributes); }
} // namespace

BENCHMARK (BM_StateLoadExtraChildren)->Arg (0)->Arg (3700)->Arg (20000)->Arg (80000)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_StateLoadExtraAttributes)->Arg (9000)->Arg (80000)->Unit (benchmark::kMillisecond);
BENCHMARK_MAIN();
