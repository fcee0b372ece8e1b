#include "surround/NimbrelSurroundRender.h"

int NimbrelSurroundRender::allocate (const ov::surround::SpeakerMap& map, int hostBlock, int inputChannels)
{
    speakerMap = map;
    largestBlock = juce::jmax (1, hostBlock);
    surround = map.count >= 3;
    upmixFromStereo = surround && inputChannels >= 1 && inputChannels <= 2;
    enginesInUse = 1;
    enginePair[0] = 0;
    return enginesInUse;
}

void NimbrelSurroundRender::prepare (double rate)
{
    sampleRate = rate;
}

void NimbrelSurroundRender::reset()
{
    for (int i = 0; i < enginesInUse; ++i)
        engines[(size_t) i].reset();
}
