/*
 * Builds the channel sets that JUCE does not supply, decides whether a given set is accepted, and
 * translates between speaker sets and the form a VST3 host delivers them in. The catalogue joins
 * the built sets with JUCE's own, and the acceptance test compares against it by exact equality.
 * The two VST3 functions share the same swap tables: one maps a delivered set to speakers, the
 * other applies the tables backwards and keeps a form only if the first maps it back. A change to
 * one direction therefore has to hold for the other.
 */
#include "surround/Layouts.h"
#include "surround/SpeakerMap.h"

namespace ov::surround
{
namespace layouts
{
using CT = juce::AudioChannelSet::ChannelType;
using Set = juce::AudioChannelSet;

// The set arrives by value, so the caller's copy is untouched. Adding order has no effect on the
// result: a JUCE channel set keeps its channels in channel type order.
static Set withWides (Set set)
{
    set.addChannel (CT::wideLeft);
    set.addChannel (CT::wideRight);
    return set;
}

Set create2point1() { return Set::channelSetWithChannels ({ CT::left, CT::right, CT::LFE }); }
Set create3point1() { return Set::channelSetWithChannels ({ CT::left, CT::right, CT::centre, CT::LFE }); }
Set create9point0() { return withWides (Set::create7point0()); }
Set create9point1() { return withWides (Set::create7point1()); }
Set create9point0point2() { return withWides (Set::create7point0point2()); }
Set create9point1point2() { return withWides (Set::create7point1point2()); }

// The height pair sits on the top side channels, as in JUCE's 5.1.2, so the two forms differ by
// the LFE alone.
Set create5point0point2()
{
    return Set::channelSetWithChannels ({ CT::left, CT::right, CT::centre, CT::leftSurround, CT::rightSurround,
                                          CT::topSideLeft, CT::topSideRight });
}

Set create5point0point4()
{
    return Set::channelSetWithChannels ({ CT::left, CT::right, CT::centre, CT::leftSurround, CT::rightSurround,
                                          CT::topFrontLeft, CT::topFrontRight, CT::topRearLeft, CT::topRearRight });
}

Set create7point0point6()
{
    return Set::channelSetWithChannels ({ CT::left, CT::right, CT::centre, CT::leftSurroundSide, CT::rightSurroundSide,
                                          CT::leftSurroundRear, CT::rightSurroundRear, CT::topFrontLeft, CT::topFrontRight,
                                          CT::topSideLeft, CT::topSideRight, CT::topRearLeft, CT::topRearRight });
}

// Base of the wide 9.x.4 and 9.x.6 forms: 13 channels here, 14 with the LFE, 15 with the top side
// pair, 16 with both. A change here reaches the other three.
Set create9point0point4()
{
    return Set::channelSetWithChannels ({ CT::left, CT::right, CT::centre, CT::leftSurroundSide, CT::rightSurroundSide,
                                          CT::leftSurroundRear, CT::rightSurroundRear, CT::wideLeft, CT::wideRight,
                                          CT::topFrontLeft, CT::topFrontRight, CT::topRearLeft, CT::topRearRight });
}

Set create9point1point4()
{
    auto set = create9point0point4();
    set.addChannel (CT::LFE);
    return set;
}

Set create9point0point6()
{
    auto set = create9point0point4();
    set.addChannel (CT::topSideLeft);
    set.addChannel (CT::topSideRight);
    return set;
}

Set create9point1point6()
{
    auto set = create9point0point6();
    set.addChannel (CT::LFE);
    return set;
}

// The ITU forms put the screen speakers (left and right centre) where the Atmos forms have wides,
// and the rear pair on the plain surround channels.
Set create9point0point4ITU()
{
    return Set::channelSetWithChannels ({ CT::left, CT::right, CT::centre, CT::leftSurround, CT::rightSurround,
                                          CT::leftCentre, CT::rightCentre, CT::leftSurroundSide, CT::rightSurroundSide,
                                          CT::topFrontLeft, CT::topFrontRight, CT::topRearLeft, CT::topRearRight });
}

Set create9point1point4ITU()
{
    auto set = create9point0point4ITU();
    set.addChannel (CT::LFE);
    return set;
}

Set create9point0point6ITU()
{
    auto set = create9point0point4ITU();
    set.addChannel (CT::topSideLeft);
    set.addChannel (CT::topSideRight);
    return set;
}

Set create9point1point6ITU()
{
    auto set = create9point0point6ITU();
    set.addChannel (CT::LFE);
    return set;
}

// Gives the variant of a layout whose rear pair is carried on the plain surround channels; the
// side pair stays where it is. The two sets have the same size but compare unequal, which is why
// the catalogue lists both.
Set withRearAsSurround (Set set)
{
    const auto swap = [&set] (CT from, CT to)
    {
        // A set without the rear channel passes through unchanged, so no surround channel is added
        // that had no counterpart.
        if (set.getChannelIndexForType (from) >= 0)
        {
            set.removeChannel (from);
            set.addChannel (to);
        }
    };
    swap (CT::leftSurroundRear, CT::leftSurround);
    swap (CT::rightSurroundRear, CT::rightSurround);
    return set;
}
} // namespace layouts

// The lists are cumulative: stereo reach stops after mono and stereo, surround reach adds the flat
// layouts, and any other reach also gets those with heights.
std::vector<juce::AudioChannelSet> catalogue (Reach reach)
{
    using Set = juce::AudioChannelSet;
    namespace L = layouts;
    std::vector<Set> sets { Set::mono(), Set::stereo() };
    if (reach == Reach::stereo)
        return sets;

    for (const auto& s : { L::create2point1(), Set::createLCR(), L::create3point1(), Set::createLRS(), Set::createLCRS(),
                           Set::quadraphonic(), Set::create5point0(), Set::create5point1(), Set::create6point0(),
                           Set::create6point1(), Set::create6point0Music(), Set::create6point1Music(), Set::create7point0(),
                           Set::create7point1(), Set::create7point0SDDS(), Set::create7point1SDDS(), L::create9point0(),
                           L::create9point1(), L::withRearAsSurround (L::create9point0()),
                           L::withRearAsSurround (L::create9point1()), Set::pentagonal(), Set::hexagonal(),
                           Set::octagonal() })
        sets.push_back (s);
    if (reach == Reach::surround)
        return sets;

    for (const auto& s : { L::create5point0point2(), Set::create5point1point2(), L::create5point0point4(),
                           Set::create5point1point4(), Set::create7point0point2(), Set::create7point1point2(),
                           Set::create7point0point4(), Set::create7point1point4(), L::create7point0point6(),
                           Set::create7point1point6(), L::create9point0point2(), L::create9point1point2(),
                           L::withRearAsSurround (L::create9point0point2()),
                           L::withRearAsSurround (L::create9point1point2()), L::create9point0point4(),
                           L::create9point1point4(), L::create9point0point6(), L::create9point1point6(),
                           L::create9point0point4ITU(), L::create9point1point4ITU(), L::create9point0point6ITU(),
                           L::create9point1point6ITU() })
        sets.push_back (s);
    return sets;
}

bool isKnownLayout (const juce::AudioChannelSet& set, const BusPolicy& policy)
{
    // Size is checked before the kind of set, so the channel limit binds discrete and ambisonic
    // sets too.
    const int n = set.size();
    if (n == 0 || n > policy.maxChannels)
        return false;
    if (set.isDiscreteLayout())
        return policy.allowDiscrete;

    // One channel that findSpeaker does not know is enough to send the set to the ambisonic test
    // below, where a mix of speaker and ambisonic channels matches no order.
    bool allPositioned = true;
    for (const auto t : set.getChannelTypes())
        allPositioned = allPositioned && findSpeaker (t) != nullptr;

    if (allPositioned)
    {
        // Having a position for each channel is not enough: the combination itself must be in the
        // catalogue for this reach.
        for (const auto& known : catalogue (policy.reach))
            if (known == set)
                return true;
        return false;
    }

    if (! policy.allowAmbisonic)
        return false;
    // JUCE 7.0.5 builds ambisonic sets up to fifth order only (36 channels).
    for (int order = 0; order <= 5; ++order)
        if (set == juce::AudioChannelSet::ambisonic (order))
            return true;
    return false;
}

namespace
{
using CT = juce::AudioChannelSet::ChannelType;

bool contains (const std::vector<juce::AudioChannelSet>& sets, const juce::AudioChannelSet& set)
{
    return std::find (sets.begin(), sets.end(), set) != sets.end();
}

bool hasPair (const juce::AudioChannelSet& set, CT left, CT right)
{
    return set.getChannelIndexForType (left) >= 0 && set.getChannelIndexForType (right) >= 0;
}

// Appends at count, so swaps needs room for the largest table built here, four entries.
void addSwap (StandIns& standIns, CT delivered, CT speaker)
{
    standIns.swaps[(size_t) standIns.count++] = { delivered, speaker };
}

StandIns widePairStandIns()
{
    StandIns s;
    addSwap (s, CT::leftCentre, CT::wideLeft);
    addSwap (s, CT::rightCentre, CT::wideRight);
    return s;
}

StandIns wideAndRearStandIns()
{
    auto s = widePairStandIns();
    addSwap (s, CT::leftSurround, CT::leftSurroundRear);
    addSwap (s, CT::rightSurround, CT::rightSurroundRear);
    return s;
}
} // namespace

// Finds which delivered channels stand in for other speakers. The result is empty when the set is
// already among the layouts, lacks the left and right centre pair, already has wides, or matches
// nothing after swapping.
StandIns vst3StandIns (const juce::AudioChannelSet& delivered, const std::vector<juce::AudioChannelSet>& layouts)
{
    if (contains (layouts, delivered) || ! hasPair (delivered, CT::leftCentre, CT::rightCentre)
        || hasPair (delivered, CT::wideLeft, CT::wideRight))
        return {};
    // The smaller swap is tried first. With both 9.0 variants in the list, a delivered set with
    // centre, side and plain surround pairs becomes the variant with plain surrounds, and the rear
    // swap is never reached.
    if (const auto wide = widePairStandIns(); contains (layouts, wide.speakersOf (delivered)))
        return wide;
    // The rear pair must be absent, since otherwise the surrounds would be moved onto channels
    // already in use.
    if (hasPair (delivered, CT::leftSurround, CT::rightSurround)
        && ! hasPair (delivered, CT::leftSurroundRear, CT::rightSurroundRear))
        if (const auto both = wideAndRearStandIns(); contains (layouts, both.speakersOf (delivered)))
            return both;
    return {};
}

// The reverse direction: the set to expect from the host for a given layout. A layout without
// wides, or one for which no form maps back, is returned as it is.
juce::AudioChannelSet vst3HostForm (const juce::AudioChannelSet& layout, const std::vector<juce::AudioChannelSet>& layouts)
{
    // JUCE's own rows carry 9.0.6 and 9.1.6 with their wide pair (on the host's L/R, its L/R on Lc/Rc).
    if (! hasPair (layout, CT::wideLeft, CT::wideRight) || layout == layouts::create9point1point6()
        || layout == layouts::create9point0point6())
        return layout;
    // The fuller swap goes first here, and the check below rejects it where it is ambiguous. For
    // 9.0.4 it yields the ITU form; if that is itself in the list, it stands for itself, and the
    // wide-only form is tried next.
    for (const auto& standIns : { wideAndRearStandIns(), widePairStandIns() })
    {
        juce::AudioChannelSet form;
        for (const auto t : layout.getChannelTypes())
            form.addChannel (standIns.deliveredFor (t));
        // Round trip: a form counts only if the forward mapping leads back to exactly this layout,
        // not to a neighbour that shares the same delivered channels.
        if (vst3StandIns (form, layouts).speakersOf (form) == layout)
            return form;
    }
    return layout;
}
} // namespace ov::surround
