/*
 * Holds the fixed table of named loudspeaker positions and turns a channel set into an ordered
 * list of them. SpeakerMap walks the set's channel types in buffer order, lets StandIns exchange a
 * delivered type for the speaker it stands for, and copies that speaker's row from the table
 * through findSpeaker. pairForSpeaker then takes such a row and picks a pair number from 0 to 8,
 * by channel type where it lists the type and by position otherwise.
 */
#include "surround/SpeakerMap.h"
#include <cmath>

namespace ov::surround
{
namespace detail
{
// Left and right rows name each other as mirrors and have opposite azimuths, as 13 and 15 do with
// -45 and 45. Centre-line and LFE rows name themselves, which pairForSpeaker relies on. The row
// count is part of the type declared in the header, so adding a row means changing both places.
const std::array<Speaker, 35> speakerTable { {
    { 1, "L", "Left", -30.0f, 0.0f, Tier::bed, false, 2 },
    { 2, "R", "Right", 30.0f, 0.0f, Tier::bed, false, 1 },
    { 3, "C", "Centre", 0.0f, 0.0f, Tier::bed, false, 3 },
    { 4, "Lfe", "LFE", 0.0f, 0.0f, Tier::bed, true, 4 },
    { 5, "Ls", "Left Surround", -110.0f, 0.0f, Tier::bed, false, 6 },
    { 6, "Rs", "Right Surround", 110.0f, 0.0f, Tier::bed, false, 5 },
    { 7, "Lc", "Left Centre", -15.0f, 0.0f, Tier::bed, false, 8 },
    { 8, "Rc", "Right Centre", 15.0f, 0.0f, Tier::bed, false, 7 },
    { 9, "Cs", "Centre Surround", 180.0f, 0.0f, Tier::bed, false, 9 },
    { 10, "Lss", "Left Surround Side", -90.0f, 0.0f, Tier::bed, false, 11 },
    { 11, "Rss", "Right Surround Side", 90.0f, 0.0f, Tier::bed, false, 10 },
    { 12, "Tm", "Top Middle", 0.0f, 90.0f, Tier::overhead, false, 12 },
    { 13, "Tfl", "Top Front Left", -45.0f, 45.0f, Tier::height, false, 15 },
    { 14, "Tfc", "Top Front Centre", 0.0f, 45.0f, Tier::height, false, 14 },
    { 15, "Tfr", "Top Front Right", 45.0f, 45.0f, Tier::height, false, 13 },
    { 16, "Trl", "Top Rear Left", -135.0f, 45.0f, Tier::height, false, 18 },
    { 17, "Trc", "Top Rear Centre", 180.0f, 45.0f, Tier::height, false, 17 },
    { 18, "Trr", "Top Rear Right", 135.0f, 45.0f, Tier::height, false, 16 },
    { 19, "Lfe2", "LFE 2", 0.0f, 0.0f, Tier::bed, true, 19 },
    { 20, "Lrs", "Left Surround Rear", -150.0f, 0.0f, Tier::bed, false, 21 },
    { 21, "Rrs", "Right Surround Rear", 150.0f, 0.0f, Tier::bed, false, 20 },
    { 22, "Wl", "Wide Left", -60.0f, 0.0f, Tier::bed, false, 23 },
    { 23, "Wr", "Wide Right", 60.0f, 0.0f, Tier::bed, false, 22 },
    { 28, "Tsl", "Top Side Left", -90.0f, 45.0f, Tier::height, false, 29 },
    { 29, "Tsr", "Top Side Right", 90.0f, 45.0f, Tier::height, false, 28 },
    { 62, "Bfl", "Bottom Front Left", -45.0f, -30.0f, Tier::floor, false, 64 },
    { 63, "Bfc", "Bottom Front Centre", 0.0f, -30.0f, Tier::floor, false, 63 },
    { 64, "Bfr", "Bottom Front Right", 45.0f, -30.0f, Tier::floor, false, 62 },
    { 65, "Pl", "Proximity Left", -30.0f, 0.0f, Tier::bed, false, 66 },
    { 66, "Pr", "Proximity Right", 30.0f, 0.0f, Tier::bed, false, 65 },
    { 67, "Bsl", "Bottom Side Left", -90.0f, -30.0f, Tier::floor, false, 68 },
    { 68, "Bsr", "Bottom Side Right", 90.0f, -30.0f, Tier::floor, false, 67 },
    { 69, "Brl", "Bottom Rear Left", -135.0f, -30.0f, Tier::floor, false, 71 },
    { 70, "Brc", "Bottom Rear Centre", 180.0f, -30.0f, Tier::floor, false, 70 },
    { 71, "Brr", "Bottom Rear Right", 135.0f, -30.0f, Tier::floor, false, 69 },
} };
} // namespace detail

// The result points into the static table, so it stays valid after the call and must not be freed.
const Speaker* findSpeaker (juce::AudioChannelSet::ChannelType type) noexcept
{
    for (const auto& row : detail::speakerTable)
        if (row.channelType == (int32_t) type)
            return &row;
    return nullptr;
}

SpeakerMap::SpeakerMap() = default;

StandIns::ChannelType StandIns::speakerFor (ChannelType delivered) const noexcept
{
    // Only the first `count` swaps are in use; the remaining entries are value-initialised and
    // must not be matched.
    for (int i = 0; i < count; ++i)
        if (swaps[(size_t) i].first == delivered)
            return swaps[(size_t) i].second;
    return delivered;
}

// The reverse lookup of speakerFor. If two swaps named the same speaker, the earlier one would
// win.
StandIns::ChannelType StandIns::deliveredFor (ChannelType speaker) const noexcept
{
    for (int i = 0; i < count; ++i)
        if (swaps[(size_t) i].second == speaker)
            return swaps[(size_t) i].first;
    return speaker;
}

juce::AudioChannelSet StandIns::speakersOf (const juce::AudioChannelSet& delivered) const
{
    if (count == 0)
        return delivered;
    // A channel set holds each type once and orders by type number, so the result can list its
    // speakers in another order than the delivered buffer. Use SpeakerMap where the buffer
    // position matters.
    juce::AudioChannelSet result;
    for (const auto t : delivered.getChannelTypes())
        result.addChannel (speakerFor (t));
    return result;
}

SpeakerMap::SpeakerMap (const juce::AudioChannelSet& channelSet) : SpeakerMap (channelSet, StandIns {}) {}

SpeakerMap::SpeakerMap (const juce::AudioChannelSet& channelSet, const StandIns& standIns) : set (channelSet)
{
    count = juce::jmin (set.size(), kMaxSpeakers);
    const auto types = set.getChannelTypes();
    // Index k is the buffer channel of the delivered set, while the row describes the speaker it
    // stands for. `set` therefore keeps the delivered types even where the rows differ, and
    // entries from `count` on keep their defaults.
    for (int k = 0; k < count; ++k)
    {
        const auto t = standIns.speakerFor (types[k]);
        if (const auto* row = findSpeaker (t))
            speakers[(size_t) k] = *row;
        else
            speakers[(size_t) k] = Speaker { (int32_t) t, "?", "Unpositioned", 0.0f, 0.0f, Tier::bed, false, (int32_t) t };
    }
}

int pairForSpeaker (const Speaker& s) noexcept
{
    using CT = juce::AudioChannelSet::ChannelType;
    // LFE rows sit at azimuth 0 and mirror themselves, so the position rules below would take them
    // for a centre speaker.
    if (s.isLfe)
        return 8;
    switch (s.channelType)
    {
        case CT::left: case CT::right: return 0;
        case CT::centre: return 1;
        case CT::leftSurroundSide: case CT::rightSurroundSide: return 2;
        case CT::leftSurround: case CT::rightSurround:
        case CT::leftSurroundRear: case CT::rightSurroundRear: return 3;
        case CT::wideLeft: case CT::wideRight: return 4;
        case CT::topFrontLeft: case CT::topFrontRight: return 5;
        case CT::topSideLeft: case CT::topSideRight: return 6;
        case CT::topRearLeft: case CT::topRearRight: return 7;
        case CT::LFE: case CT::LFE2: return 8;
        default: break;
    }
    // Types not listed above are placed by angle, with left and right treated alike. Top Rear
    // Centre at 180 degrees gives 7, and Top Middle at 0 gives 5.
    const float a = std::abs (s.azimuth);
    if (s.tier == Tier::height || s.tier == Tier::overhead)
        return a < 70.0f ? 5 : (a <= 110.0f ? 6 : 7);
    // This must come before the mirror test: Centre Surround and Bottom Rear Centre mirror
    // themselves but stand at 180 degrees, so they belong to 3 and not to 1.
    if (a >= 100.0f)
        return 3;
    if (s.mirrorType == s.channelType)
        return 1;
    // Left Centre at 15 degrees gives 0, and Bottom Side Left at 90 gives 2.
    return a <= 45.0f ? 0 : (a <= 70.0f ? 4 : 2);
}
} // namespace ov::surround
