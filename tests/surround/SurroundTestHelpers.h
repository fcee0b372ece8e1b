#pragma once

#include "surround/NimbrelSurroundRender.h"
#include <functional>
#include <memory>

namespace surround_test
{
// Prepares the render the way the processor's preparation does: allocation, each engine in use, then the render.
// configure writes an engine's controls before its preparation, as the processor does.
using Configure = std::function<void (NimbrelEngine&)>;

inline void prepareRender (NimbrelSurroundRender& render, const juce::AudioChannelSet& output, double rate, int block,
                           int inputChannels, const Configure& configure = {})
{
    const ov::surround::SpeakerMap map (output);
    const int engines = render.allocate (map, block, inputChannels);
    for (int i = 0; i < engines; ++i)
    {
        auto& engine = render.engines[(size_t) i];
        if (configure)
            configure (engine);
        engine.prepare (rate, render.largestBlock, render.enginePair[(size_t) i], render.upmixFromStereo);
    }
    render.prepare (rate);
}

// The render holds nine engines by value: keep it off the stack.
inline std::unique_ptr<NimbrelSurroundRender> makePreparedRender (const juce::AudioChannelSet& output, double rate,
                                                                  int block, int inputChannels,
                                                                  const Configure& configure = {})
{
    auto render = std::make_unique<NimbrelSurroundRender>();
    prepareRender (*render, output, rate, block, inputChannels, configure);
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
