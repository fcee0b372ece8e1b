#include "engine/NimbrelEngine.h"
#include <cmath>

void NimbrelEngine::prepare (double rate, int maxBlock, int pair)
{
    sampleRate = rate;
    maxChunk = juce::jmax (1, maxBlock);
    pairIndex = pair;
    latencySamples = juce::jmax (1, (int) std::lround (0.005 * rate));
    prepared = true;
}

void NimbrelEngine::reset() {}

void NimbrelEngine::processBlock (juce::AudioBuffer<float>&) noexcept
{
    // Passes the signal through until the stage graph is in place.
}
