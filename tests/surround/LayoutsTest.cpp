/*
 * Checks the surround code's channel sets: the builders and the catalogue of known layouts, the 29
 * accepted outputs with the inputs allowed under each, and the sets a VST3 host delivers in place
 * of the wide-pair layouts. The pair rule is tested first on NimbrelSurroundRender, over a full
 * grid of inputs and outputs, and then through a NimbrelProcessor. The VST3 tests turn a layout
 * into its delivered set with vst3HostForm, find the speakers that set stands for with
 * vst3StandIns, and build a SpeakerMap from the two.
 */
#include "SurroundTestHelpers.h"
#include "core/NimbrelProcessor.h"
#include <gtest/gtest.h>

using namespace ov::surround;
using Set = juce::AudioChannelSet;
using CT = Set::ChannelType;

namespace
{
// A host lists the channels in its own order (here the VST3 speaker order); set equality ignores order.
Set hostOrder (std::initializer_list<CT> types)
{
    // AudioChannelSet keeps one bit per channel type, so the order of the addChannel calls leaves
    // no trace and a type listed twice counts once.
    Set set;
    for (auto t : types)
        set.addChannel (t);
    return set;
}

// Takes the set by value, so the caller's set keeps its channel. It mostly derives an x.0 layout
// from its x.1 form: 9.1.6 has 16 channels, and 15 without the LFE.
Set without (Set set, CT type)
{
    set.removeChannel (type);
    return set;
}
} // namespace

TEST (Layouts, BuildersMissingFromJuce705MatchTheSetsHostsPropose)
{
    EXPECT_EQ (layouts::create5point0point2(), without (Set::create5point1point2(), CT::LFE));
    EXPECT_EQ (layouts::create5point0point4(), without (Set::create5point1point4(), CT::LFE));
    EXPECT_EQ (layouts::create7point0point6(), without (Set::create7point1point6(), CT::LFE));
    EXPECT_EQ (layouts::create9point1point6(), Set::create9point1point6());
    EXPECT_EQ (layouts::create9point0point6(), without (Set::create9point1point6(), CT::LFE));
    EXPECT_EQ (layouts::create9point1point4(),
               hostOrder ({ CT::left, CT::right, CT::centre, CT::LFE, CT::leftSurroundRear, CT::rightSurroundRear,
                            CT::leftSurroundSide, CT::rightSurroundSide, CT::topFrontLeft, CT::topFrontRight,
                            CT::topRearLeft, CT::topRearRight, CT::wideLeft, CT::wideRight }));
    EXPECT_EQ (layouts::create9point0point4(), without (layouts::create9point1point4(), CT::LFE));
    EXPECT_EQ (layouts::create9point1point6ITU(),
               hostOrder ({ CT::left, CT::right, CT::centre, CT::LFE, CT::leftSurround, CT::rightSurround,
                            CT::leftCentre, CT::rightCentre, CT::leftSurroundSide, CT::rightSurroundSide,
                            CT::topFrontLeft, CT::topFrontRight, CT::topRearLeft, CT::topRearRight, CT::topSideLeft,
                            CT::topSideRight }));
    // Each call drops a single channel, hence the nesting: 16 - 2 = 14 leaves the four corner
    // heights. The two sizes below follow by taking the LFE away, 14 - 1 = 13 and 16 - 1 = 15.
    EXPECT_EQ (layouts::create9point1point4ITU(), without (without (layouts::create9point1point6ITU(), CT::topSideLeft), CT::topSideRight));
    EXPECT_EQ (layouts::create9point0point4ITU().size(), 13);
    EXPECT_EQ (layouts::create9point0point6ITU().size(), 15);
    EXPECT_EQ (layouts::create2point1(), hostOrder ({ CT::LFE, CT::right, CT::left }));
    EXPECT_EQ (layouts::create3point1(), hostOrder ({ CT::left, CT::right, CT::centre, CT::LFE }));
    EXPECT_EQ (layouts::create9point1().size(), 10);
    EXPECT_EQ (layouts::create9point1point2().size(), 12);

    // The rear pair moves onto leftSurround and rightSurround while the side and wide pairs stay,
    // so nine channels remain nine. A set with no rear pair, such as stereo, comes back unchanged.
    const auto rs = layouts::withRearAsSurround (layouts::create9point0());
    EXPECT_EQ (rs, hostOrder ({ CT::left, CT::right, CT::centre, CT::leftSurroundSide, CT::rightSurroundSide,
                                CT::leftSurround, CT::rightSurround, CT::wideLeft, CT::wideRight }));
    EXPECT_EQ (layouts::withRearAsSurround (Set::stereo()), Set::stereo());
}

TEST (Layouts, CatalogueSizesAndOrder)
{
    EXPECT_EQ (catalogue (Reach::stereo).size(), 2u);
    EXPECT_EQ (catalogue (Reach::surround).size(), 25u);
    const auto all = catalogue (Reach::immersive);
    // Has to stop the test on a mismatch, since entries up to index 46 are read below.
    ASSERT_EQ (all.size(), 47u);
    EXPECT_EQ (all[0], Set::mono());
    EXPECT_EQ (all[5], Set::createLRS());
    // Index 24 closes the first 25 entries, as many as the surround catalogue holds, and 46 closes
    // the whole list. Fixed positions catch a reordering that the sizes alone would let through.
    EXPECT_EQ (all[24], Set::octagonal());
    EXPECT_EQ (all[46], layouts::create9point1point6ITU());
    // A value cast from an integer with no matching reach gets the full catalogue, not an empty
    // one.
    EXPECT_EQ (catalogue ((Reach) 7).size(), 47u);
    // Visits each pair once, 47 * 46 / 2 = 1081 comparisons. The bus rule test below builds its
    // grid from this list, and a duplicate there would be counted twice.
    for (size_t i = 0; i < all.size(); ++i)
        for (size_t j = i + 1; j < all.size(); ++j)
            EXPECT_NE (all[i], all[j]) << i << " " << j;
}

TEST (Layouts, IsKnownLayout)
{
    // The default policy reaches the immersive sets but leaves ambisonic and discrete sets out;
    // the flags are then switched on one by one to show what each of them admits.
    BusPolicy policy;
    EXPECT_FALSE (isKnownLayout (Set::disabled(), policy));
    EXPECT_TRUE (isKnownLayout (Set::create7point1point4(), policy));
    EXPECT_TRUE (isKnownLayout (layouts::create7point0point6(), policy));
    EXPECT_FALSE (isKnownLayout (Set::discreteChannels (4), policy));
    EXPECT_FALSE (isKnownLayout (Set::ambisonic (1), policy));
    // Real speaker types are not enough: the combination itself has to be in the catalogue.
    EXPECT_FALSE (isKnownLayout (hostOrder ({ CT::left, CT::right, CT::topMiddle }), policy));
    // The same 5.1 that a wider reach knows is refused once the reach is stereo.
    EXPECT_FALSE (isKnownLayout (Set::create5point1(), BusPolicy { Reach::stereo }));

    policy.allowAmbisonic = true;
    // An ambisonic set of order n has (n + 1) squared channels: 4 here, and 36 for order 5, which
    // the channel limit refuses even with the flag on.
    EXPECT_TRUE (isKnownLayout (Set::ambisonic (1), policy));
    EXPECT_FALSE (isKnownLayout (Set::ambisonic (5), policy)); // 36 channels > 24
    policy.allowDiscrete = true;
    EXPECT_TRUE (isKnownLayout (Set::discreteChannels (4), policy));
    // One channel above the limit of 24, so the discrete flag does not lift the limit either.
    EXPECT_FALSE (isKnownLayout (Set::discreteChannels (25), policy));
}

TEST (Layouts, AcceptedOutputsAreTwentyNineDistinctNamedSets)
{
    const auto& accepted = NimbrelSurroundRender::acceptedLayouts();
    const auto& names = NimbrelSurroundRender::acceptedLayoutNames();
    // Both sizes must hold before the loop, which uses one index for the two lists.
    ASSERT_EQ (accepted.size(), 29u);
    ASSERT_EQ (names.size(), 29u);
    for (size_t i = 0; i < accepted.size(); ++i)
    {
        // Name i has to find layout i. Because the sets differ pairwise, a name used twice would
        // fail here too: the lookup cannot return both sets.
        EXPECT_EQ (NimbrelSurroundRender::findAcceptedLayout (names[i]), accepted[i]) << names[i];
        for (size_t j = i + 1; j < accepted.size(); ++j)
            EXPECT_NE (accepted[i], accepted[j]);
    }
    EXPECT_EQ (NimbrelSurroundRender::findAcceptedLayout ("9.1.6"), Set::create9point1point6());
    EXPECT_EQ (NimbrelSurroundRender::findAcceptedLayout ("7.1.4"), Set::create7point1point4());
    EXPECT_EQ (NimbrelSurroundRender::findAcceptedLayout ("LCR"), Set::createLCR());
    // A name that is not listed gives a set without channels, not a near match such as 7.1.4.
    EXPECT_EQ (NimbrelSurroundRender::findAcceptedLayout ("7.1.6").size(), 0);
    EXPECT_EQ (accepted.back().size(), 16);
}

// Every (input, output) pair over the known catalogue and a few odd sets: accepted exactly when the output is
// one of the 29 and the input is the same set, mono or stereo under a multichannel output, or mono under stereo.
TEST (Layouts, BusRuleAcceptsExactlyTheListedPairs)
{
    auto candidates = catalogue (Reach::immersive);
    // With these six the grid has 47 + 6 = 53 sets and 53 * 53 = 2809 pairs. Two discrete channels
    // are not the same set as stereo, although the count is equal.
    for (const auto& odd : { Set::disabled(), Set::discreteChannels (2), Set::discreteChannels (4), Set::ambisonic (1),
                             Set::ambisonic (2), hostOrder ({ CT::left, CT::right, CT::topMiddle }) })
        candidates.push_back (odd);

    const auto& accepted = NimbrelSurroundRender::acceptedLayouts();
    const auto isAcceptedOutput = [&accepted] (const Set& s)
    { return std::find (accepted.begin(), accepted.end(), s) != accepted.end(); };

    int acceptedCount = 0;
    for (const auto& out : candidates)
        for (const auto& in : candidates)
        {
            // Stereo into 2.1 passes because three channels already count as multichannel. Mono
            // into mono fails at the first condition, as mono is not an accepted output, and 5.1
            // into 7.1 fails because a multichannel input must equal the output.
            const bool expected = isAcceptedOutput (out)
                                  && (in == out || (out.size() > 2 && (in == Set::mono() || in == Set::stereo()))
                                      || (in == Set::mono() && out == Set::stereo()));
            EXPECT_EQ (NimbrelSurroundRender::isBusPairSupported (in, out), expected)
                << in.getDescription() << " -> " << out.getDescription();
            // Counts the expected pairs, not the render's answers, so the total of 86 checks the
            // grid itself: an accepted output absent from the candidates would lower it.
            acceptedCount += expected ? 1 : 0;
        }
    // 29 same-layout pairs, mono to stereo, and mono or stereo under each of the 28 multichannel outputs.
    EXPECT_EQ (acceptedCount, 29 + 1 + 2 * 28);
    EXPECT_EQ ((int) NimbrelSurroundRender::acceptedBusPairs().size(), acceptedCount);
}

TEST (Layouts, ProcessorBusCheckFollowsTheRule)
{
    NimbrelProcessor processor;
    // An empty list adds no bus at all, which is a different case from a bus that holds
    // Set::disabled(); both are tried below.
    const auto check = [&processor] (std::initializer_list<Set> ins, std::initializer_list<Set> outs)
    {
        juce::AudioProcessor::BusesLayout layout;
        for (const auto& s : ins)
            layout.inputBuses.add (s);
        for (const auto& s : outs)
            layout.outputBuses.add (s);
        return processor.checkBusesLayoutSupported (layout);
    };
    EXPECT_TRUE (check ({ Set::stereo() }, { Set::stereo() }));
    EXPECT_TRUE (check ({ Set::mono() }, { Set::stereo() }));
    EXPECT_FALSE (check ({ Set::mono() }, { Set::mono() }));
    EXPECT_TRUE (check ({ Set::stereo() }, { Set::create7point1point4() }));
    EXPECT_TRUE (check ({ Set::stereo() }, { layouts::create2point1() }));
    EXPECT_TRUE (check ({ Set::create5point1() }, { Set::create5point1() }));
    EXPECT_FALSE (check ({ Set::create5point1() }, { Set::create7point1() }));
    EXPECT_FALSE (check ({ Set::create7point1() }, { Set::stereo() }));
    EXPECT_FALSE (check ({ Set::createLCR() }, { Set::create5point1() }));
    EXPECT_FALSE (check ({}, { Set::stereo() }));
    EXPECT_FALSE (check ({ Set::disabled() }, { Set::create5point1() }));
    EXPECT_FALSE (check ({ Set::stereo() }, {}));
    // Known to the catalogue, as IsKnownLayout shows, yet not among the 29 accepted outputs.
    EXPECT_FALSE (check ({ layouts::create7point0point6() }, { layouts::create7point0point6() }));
    EXPECT_TRUE (check ({ Set::create9point1point6() }, { Set::create9point1point6() }));
    // These are the seven channels of 7.0 in scrambled order, so the check must not depend on the
    // order of listing.
    EXPECT_TRUE (check ({ Set::stereo() }, { hostOrder ({ CT::rightSurroundRear, CT::leftSurroundRear, CT::centre,
                                                          CT::leftSurroundSide, CT::rightSurroundSide, CT::right, CT::left }) }));
}

// What JUCE 7.0.5's VST3 layer turns a VST3 host's arrangement into (its speaker order): the wide pair
// arrives on Lc/Rc, and the 9.x.4 rear pair on Ls/Rs.
TEST (Layouts, Vst3HostFormsOfTheWidePairLayoutsReadBackAsThemselves)
{
    const auto& accepted = NimbrelSurroundRender::acceptedLayouts();
    const auto& names = NimbrelSurroundRender::acceptedLayoutNames();
    int standingIn = 0;
    for (size_t i = 0; i < accepted.size(); ++i)
    {
        const auto& layout = accepted[i];
        SCOPED_TRACE (names[i].toStdString());
        const auto form = vst3HostForm (layout, accepted);
        const auto standIns = vst3StandIns (form, accepted);
        EXPECT_EQ (standIns.speakersOf (form), layout);
        EXPECT_EQ (form.size(), layout.size());
        // getChannelIndexForType gives -1 for a type the set does not hold, so 0 or more means
        // present.
        const bool wide = layout.getChannelIndexForType (CT::wideLeft) >= 0;
        const bool ownJuceRow = layout == Set::create9point1point6() || layout == layouts::create9point0point6();
        if (wide && ! ownJuceRow)
        {
            ++standingIn;
            EXPECT_LT (form.getChannelIndexForType (CT::wideLeft), 0);
            EXPECT_GE (form.getChannelIndexForType (CT::leftCentre), 0);
            EXPECT_GE (form.getChannelIndexForType (CT::rightCentre), 0);
            // The delivered set must not be an accepted layout in its own right, or it could be
            // read in two ways.
            EXPECT_FALSE (std::find (accepted.begin(), accepted.end(), form) != accepted.end());
        }
        else
        {
            EXPECT_EQ (form, layout);
            EXPECT_EQ (standIns.count, 0);
        }
    }
    EXPECT_EQ (standingIn, 10);

    // The arrangements VST3 hosts send: k91_4, k90_4 and k90Cine (the rear pair on Ls/Rs).
    const auto k91_4 = hostOrder ({ CT::left, CT::right, CT::centre, CT::LFE, CT::leftSurround, CT::rightSurround,
                                    CT::leftCentre, CT::rightCentre, CT::leftSurroundSide, CT::rightSurroundSide,
                                    CT::topFrontLeft, CT::topFrontRight, CT::topRearLeft, CT::topRearRight });
    EXPECT_EQ (vst3HostForm (layouts::create9point1point4(), accepted), k91_4);
    EXPECT_EQ (vst3StandIns (k91_4, accepted).speakersOf (k91_4), layouts::create9point1point4());
    EXPECT_EQ (vst3StandIns (without (k91_4, CT::LFE), accepted).speakersOf (without (k91_4, CT::LFE)),
               layouts::create9point0point4());
    const auto k90Cine = hostOrder ({ CT::left, CT::right, CT::centre, CT::leftSurround, CT::rightSurround,
                                      CT::leftCentre, CT::rightCentre, CT::leftSurroundSide, CT::rightSurroundSide });
    // Here just Lc/Rc are read as the wide pair and Ls/Rs stay as they are, whereas in the 9.x.4
    // sets above Ls/Rs also become the rear pair. The reading therefore depends on the whole set,
    // not on single channels.
    EXPECT_EQ (vst3StandIns (k90Cine, accepted).speakersOf (k90Cine), layouts::withRearAsSurround (layouts::create9point0()));

    // Sets no reading turns into an accepted layout keep their own speakers.
    for (const auto& set : { Set::create7point1(), Set::stereo(), Set::create7point1SDDS(), Set::discreteChannels (9) })
        EXPECT_EQ (vst3StandIns (set, accepted).count, 0) << set.getDescription();
}

TEST (Layouts, SpeakerMapOfAStandInSetKeepsTheDeliveredBufferOrder)
{
    const auto& accepted = NimbrelSurroundRender::acceptedLayouts();
    const auto form = vst3HostForm (layouts::create9point1point4(), accepted);
    const SpeakerMap map (form, vst3StandIns (form, accepted));
    // Labels change but positions do not: channels 4 to 7 arrive as Ls Rs Lc Rc and are named Lrs
    // Rrs Wl Wr in place. Sorting them into the order of the real 9.1.4 set would send audio to
    // the wrong speakers.
    EXPECT_EQ (surround_test::abbrs (map), "L R C Lfe Lrs Rrs Wl Wr Lss Rss Tfl Tfr Trl Trr");
    EXPECT_EQ (map.set, form);
    EXPECT_EQ (surround_test::abbrs (SpeakerMap (form)), "L R C Lfe Ls Rs Lc Rc Lss Rss Tfl Tfr Trl Trr");
}
