/*
 * Turns a speaker map into text: a short layout name, and a one-line JSON record that embeds that
 * name and lists the speakers in map order. Both functions only read the map and walk it by count,
 * so count must not exceed the entries held in speakers.
 */
#include "surround/LayoutDescription.h"

namespace ov::surround
{
namespace
{
const char* tierWord (Tier tier)
{
    switch (tier)
    {
        case Tier::floor: return "floor";
        case Tier::bed: return "bed";
        case Tier::height: return "height";
        case Tier::overhead: return "overhead";
    }
    // A value outside the four enumerators ends up here, so the JSON still carries a tier word.
    return "bed";
}

// One digit after the point, ASCII minus for negatives; never "-0.0".
juce::String angleText (float degrees)
{
    auto text = juce::String ((double) degrees, 1);
    // The test follows the rounding: -0.04 has become "-0.0" by now and turns into "0.0", while
    // -0.06 stays "-0.1".
    if (text == "-0.0")
        text = "0.0";
    return text;
}
} // namespace

juce::String layoutName (const SpeakerMap& map)
{
    if (map.count == 0)
        return "None";
    if (map.set == juce::AudioChannelSet::mono())
        return "Mono";
    if (map.set == juce::AudioChannelSet::stereo())
        return "Stereo";
    if (map.set == juce::AudioChannelSet::quadraphonic())
        return "Quad";
    if (map.set.isDiscreteLayout())
        return juce::String (map.count) + " ch";

    int bedCount = 0, lfe = 0, heights = 0;
    for (int i = 0; i < map.count; ++i)
    {
        const auto& s = map.speakers[(size_t) i];
        // The LFE test comes first so that an LFE speaker is counted once, whatever its tier.
        // Seven bed speakers, one LFE and four heights give "7.1.4".
        if (s.isLfe)
            ++lfe;
        else if (s.tier == Tier::height || s.tier == Tier::overhead)
            ++heights;
        else if (s.tier == Tier::floor || s.tier == Tier::bed)
            ++bedCount;
    }
    auto name = juce::String (bedCount) + "." + juce::String (lfe);
    // Without heights the third figure is dropped: "5.1", not "5.1.0".
    if (heights >= 1)
        name << "." << heights;
    return name;
}

juce::String describeLayoutJson (const SpeakerMap& map)
{
    juce::String speakers;
    for (int i = 0; i < map.count; ++i)
    {
        const auto& s = map.speakers[(size_t) i];
        if (i > 0)
            speakers << ",";
        speakers << "{\"abbr\":\"" << s.abbr << "\",\"name\":\"" << s.name << "\",\"az\":" << angleText (s.azimuth)
                 << ",\"el\":" << angleText (s.elevation) << ",\"tier\":\"" << tierWord (s.tier)
                 << "\",\"lfe\":" << (s.isLfe ? "true" : "false") << ",\"index\":" << i << "}";
    }
    return "{\"name\":\"" + layoutName (map) + "\",\"channels\":" + juce::String (map.count) + ",\"speakers\":["
           + speakers + "]}";
}
} // namespace ov::surround
