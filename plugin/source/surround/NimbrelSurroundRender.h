#pragma once

#include "engine/NimbrelEngine.h"
#include "surround/SpeakerMap.h"
#include <array>

// The multichannel render: nine engines by value, allocated to the speaker pairs of the bus.
class NimbrelSurroundRender
{
public:
    static constexpr int kMaxEngines = 9;

    NimbrelSurroundRender() = default;

    // Allocates channels to engines; returns the number of engines in use.
    int allocate (const ov::surround::SpeakerMap& map, int hostBlock, int inputChannels);
    void prepare (double sampleRate);
    void reset();

    std::array<NimbrelEngine, kMaxEngines> engines {};
    std::array<int, kMaxEngines> enginePair { 0, 1, 2, 3, 4, 5, 6, 7, 8 };
    int enginesInUse = 1;
    bool surround = false;
    bool upmixFromStereo = false;
    int largestBlock = 1;
    double sampleRate = 48000.0;
    ov::surround::SpeakerMap speakerMap;

    float wetPanTargetX = 0, wetPanTargetY = 0, sourcePanTargetX = 0, sourcePanTargetY = 0;

    NimbrelEngine* engine0 = &engines[0];
};
