/*
 * Decides which input and output layouts the plug-in accepts and gives each accepted output a
 * short name. Two parallel lists, one of channel sets and one of names, are the base: lookups in
 * either direction go through a shared index. isBusPairSupported applies the rules to a pair, and
 * acceptedBusPairs runs that same check over the catalogue of inputs, so the printed list cannot
 * drift from what is accepted.
 */
#include "surround/NimbrelSurroundRender.h"

namespace
{
const ov::surround::BusPolicy& busPolicy()
{
    static const ov::surround::BusPolicy policy { ov::surround::Reach::immersive, true, false, false, false, false, false, 24 };
    return policy;
}
} // namespace

// The order here must match acceptedLayoutNames entry by entry, because both lookups use one index
// for the two lists. The list is built on the first call and shared afterwards, so the returned
// reference stays valid.
const std::vector<juce::AudioChannelSet>& NimbrelSurroundRender::acceptedLayouts()
{
    using Set = juce::AudioChannelSet;
    namespace L = ov::surround::layouts;
    static const std::vector<Set> list {
        Set::stereo(), L::create2point1(), Set::createLCR(), L::create3point1(), Set::quadraphonic(),
        Set::create5point0(), Set::create5point1(), Set::create7point0(), Set::create7point1(),
        L::create9point0(), L::create9point1(), L::withRearAsSurround (L::create9point0()),
        L::withRearAsSurround (L::create9point1()), L::create5point0point2(), Set::create5point1point2(),
        L::create5point0point4(), Set::create5point1point4(), Set::create7point0point2(), Set::create7point1point2(),
        Set::create7point0point4(), Set::create7point1point4(), L::create9point0point2(), L::create9point1point2(),
        L::withRearAsSurround (L::create9point0point2()), L::withRearAsSurround (L::create9point1point2()),
        L::create9point0point4(), L::create9point1point4(), L::create9point0point6(), L::create9point1point6()
    };
    return list;
}

const std::vector<juce::String>& NimbrelSurroundRender::acceptedLayoutNames()
{
    // "-rs": the 9.x sets whose rear pair uses the plain surround channels (Ls/Rs) instead of Lrs/Rrs.
    static const std::vector<juce::String> names {
        "stereo", "2.1", "3.0", "3.1", "quad", "5.0", "5.1", "7.0", "7.1", "9.0", "9.1", "9.0-rs", "9.1-rs",
        "5.0.2", "5.1.2", "5.0.4", "5.1.4", "7.0.2", "7.1.2", "7.0.4", "7.1.4", "9.0.2", "9.1.2",
        "9.0.2-rs", "9.1.2-rs", "9.0.4", "9.1.4", "9.0.6", "9.1.6"
    };
    // Compares only the lengths, and only in debug builds; two swapped names would pass unnoticed.
    jassert (names.size() == acceptedLayouts().size());
    return names;
}

// Spaces around the name and letter case are ignored. The aliases are tried before the list, and
// an unknown name, "mono" included, gives an empty set that the caller has to check for.
juce::AudioChannelSet NimbrelSurroundRender::findAcceptedLayout (const juce::String& name)
{
    const auto wanted = name.trim();
    if (wanted.equalsIgnoreCase ("lcr"))
        return juce::AudioChannelSet::createLCR();
    if (wanted.equalsIgnoreCase ("quadraphonic") || wanted.equalsIgnoreCase ("4.0"))
        return juce::AudioChannelSet::quadraphonic();
    if (wanted.equalsIgnoreCase ("2.0"))
        return juce::AudioChannelSet::stereo();
    const auto& names = acceptedLayoutNames();
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i].equalsIgnoreCase (wanted))
            return acceptedLayouts()[i];
    return {};
}

bool NimbrelSurroundRender::isBusPairSupported (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    const auto& accepted = acceptedLayouts();
    if (std::find (accepted.begin(), accepted.end(), out) == accepted.end())
        return false;

    // This comes before the policy, so mono or stereo into 5.1 is accepted whatever the widening
    // switch says. A stereo output has two channels and falls through to the policy below.
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    if (out.size() > 2 && (in == mono || in == stereo))
        return true; // the render upmixes a mono or stereo source

    const auto& policy = busPolicy();
    if (! ov::surround::isKnownLayout (out, policy))
        return false;
    if (in.size() == 0)
        return policy.allowDisabledInput;
    if (! ov::surround::isKnownLayout (in, policy))
        return false;
    if (in == out)
        return true;
    if (in == mono && out == stereo)
        return policy.allowMonoToStereo;
    // Equal channel counts with different speakers, such as 5.0.2 and 7.0 with seven each, are
    // refused outright; neither the widening nor the narrowing switch can admit them.
    if (in.size() == out.size())
        return false;
    return in.size() < out.size() ? policy.allowWidening : policy.allowNarrowing;
}

juce::String NimbrelSurroundRender::layoutListName (const juce::AudioChannelSet& set)
{
    // Mono is only ever an input, so it is missing from the accepted outputs and needs its name
    // here.
    if (set == juce::AudioChannelSet::mono())
        return "mono";
    const auto& accepted = acceptedLayouts();
    for (size_t i = 0; i < accepted.size(); ++i)
        if (accepted[i] == set)
            return acceptedLayoutNames()[i];
    return set.getDescription();
}

ov::surround::StandIns NimbrelSurroundRender::standInsFor (const juce::AudioChannelSet& delivered, bool fromVst3Host)
{
    // Without a VST3 host the swaps stay empty and each channel type stands for itself.
    return fromVst3Host ? ov::surround::vst3StandIns (delivered, acceptedLayouts()) : ov::surround::StandIns {};
}

std::vector<NimbrelSurroundRender::BusPair> NimbrelSurroundRender::acceptedBusPairs()
{
    const auto inputs = ov::surround::catalogue (ov::surround::Reach::immersive);
    std::vector<BusPair> result;
    // Pairs come out grouped by output, in the order of acceptedLayouts.
    for (const auto& out : acceptedLayouts())
        for (const auto& in : inputs)
            if (isBusPairSupported (in, out))
                result.push_back ({ layoutListName (in), layoutListName (out), in, out });
    return result;
}
