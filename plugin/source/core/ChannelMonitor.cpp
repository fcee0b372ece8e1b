/*
 * Turns mute and solo masks into a gain per output channel and ramps the audio to it. One helper
 * holds the gain rule, so the queried target, the starting gains and the processed audio agree.
 * The caller keeps the gain array: initialGains seeds it, then process carries it from block to
 * block.
 */
#include "core/ChannelMonitor.h"
#include "core/MeterAnalyser.h"

namespace ov::surround
{
namespace
{
// A type outside 0 to 63 gets no bit, so no mask can name it, though soloing another type present
// still silences it.
uint64_t typeBit (int32_t type) noexcept
{
    return type >= 0 && type < 64 ? (uint64_t) 1 << type : 0;
}

uint64_t presentTypes (const SpeakerMap& map) noexcept
{
    uint64_t present = 0;
    for (int i = 0; i < map.count; ++i)
        present |= typeBit (map.speakers[(size_t) i].channelType);
    return present;
}

// Solo is tested against the types present, so soloing one the layout lacks silences nothing. With
// types 1, 2 and 3 present, solo 0b100 leaves only type 2 at 1.
float gainFor (uint64_t own, uint64_t present, uint64_t mute, uint64_t solo) noexcept
{
    if ((own & mute) != 0)
        return 0.0f;
    if ((present & solo) == 0 || (own & solo) != 0)
        return 1.0f;
    return 0.0f;
}
} // namespace

float ChannelMonitor::targetGain (const SpeakerMap& map, int channel, uint64_t mute, uint64_t solo) noexcept
{
    if (channel < 0 || channel >= map.count)
        return 1.0f;
    return gainFor (typeBit (map.speakers[(size_t) channel].channelType), presentTypes (map), mute, solo);
}

void ChannelMonitor::initialGains (const SpeakerMap& map, uint64_t mute, uint64_t solo, Values& gains) noexcept
{
    gains.fill (1.0f);
    const uint64_t present = presentTypes (map);
    for (int c = 0; c < juce::jmin ((int) map.count, kMaxChannels); ++c)
        gains[(size_t) c] = gainFor (typeBit (map.speakers[(size_t) c].channelType), present, mute, solo);
}

void ChannelMonitor::process (juce::AudioBuffer<float>& buffer, const SpeakerMap& map, uint64_t mute, uint64_t solo,
                              Values& gains, Values& meters) noexcept
{
    const int n = buffer.getNumSamples();
    const bool clear = buffer.hasBeenCleared();
    const uint64_t present = presentTypes (map);
    const int channels = juce::jmin (buffer.getNumChannels(), (int) map.count, kMaxChannels);

    // Meters read each channel before its monitor gain.
    MeterAnalyser::measureChannels (buffer, channels, meters.data());

    for (int k = 0; k < channels; ++k)
    {
        const float target = gainFor (typeBit (map.speakers[(size_t) k].channelType), present, mute, solo);
        auto& g = gains[(size_t) k];
        if (target == 1.0f && g == 1.0f)
            continue;
        // Silence needs no ramp, and an empty block would divide by zero below.
        if (clear || n <= 0)
        {
            g = target;
            continue;
        }
        // From 1 to 0 over 4 samples the factors are 1, 0.75, 0.5 and 0.25; the next block starts
        // at 0.
        const float step = (target - g) / (float) n;
        float gain = g;
        float* data = buffer.getWritePointer (k);
        for (int i = 0; i < n; ++i)
        {
            data[i] *= gain;
            gain += step;
        }
        // Stored exactly, not as the rounded sum, so the unity test above can match.
        g = target;
    }
}
} // namespace ov::surround
