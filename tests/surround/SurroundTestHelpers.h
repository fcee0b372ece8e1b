#pragma once

#include "surround/NimbrelSurroundRender.h"
#include <memory>

namespace surround_test
{
// Prepares the render the way the processor's preparation does: allocation, each engine in use, then the render.
inline void prepareRender (NimbrelSurroundRender& render, const juce::AudioChannelSet& output, double rate, int block,
                           int inputChannels)
{
    const ov::surround::SpeakerMap map (output);
    const int engines = render.allocate (map, block, inputChannels);
    for (int i = 0; i < engines; ++i)
        render.engines[(size_t) i].prepare (rate, juce::jmax (1, block), render.enginePair[(size_t) i]);
    render.prepare (rate);
}

// The render holds nine engines by value: keep it off the stack.
inline std::unique_ptr<NimbrelSurroundRender> makePreparedRender (const juce::AudioChannelSet& output, double rate,
                                                                  int block, int inputChannels)
{
    auto render = std::make_unique<NimbrelSurroundRender>();
    prepareRender (*render, output, rate, block, inputChannels);
    return render;
}

inline juce::String abbrs (const ov::surround::SpeakerMap& map)
{
    juce::StringArray list;
    for (int i = 0; i < map.count; ++i)
        list.add (map.speakers[(size_t) i].abbr);
    return list.joinIntoString (" ");
}
} // namespace surround_test
