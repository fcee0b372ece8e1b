/*
 * Checks how link requests, passed to handleSetGroupLinked as dynamic objects, change the link
 * mask, anchor, version and pairs_linked parameter, and which pairs have their values overwritten.
 * The mask holds one bit per pair. In these tests the anchor ends up as the lowest linked pair, or
 * stays as it was when no pair is left linked. The copying tests scramble the parameters first so
 * that a copy shows, then compare value snapshots. GestureCounter records parameter gestures,
 * which reveals whether a request touched anything.
 */
#include "StateTestSupport.h"
#include "core/PairLinking.h"

#include <limits>

using namespace statetest;
using namespace nimbrel::params;

namespace
{
// Joins the four id groups in a fixed order, so that two snapshots from pairValues can be compared
// element by element.
std::vector<const char*> pairOwnedIds()
{
    std::vector<const char*> ids (kPairableIds.begin(), kPairableIds.end());
    ids.insert (ids.end(), kPredelayGroupIds.begin(), kPredelayGroupIds.end());
    ids.insert (ids.end(), kOnFlagIds.begin(), kOnFlagIds.end());
    ids.insert (ids.end(), kTypeGroupIds.begin(), kTypeGroupIds.end());
    return ids;
}

// Gives every pair its own distinct values so that copies are visible.
void scramble (NimbrelProcessor& p, int seed)
{
    // A fixed seed gives the same values on each run, so a failure can be repeated.
    juce::Random rng (seed);
    for (int pair = 0; pair < kNumPairs; ++pair)
        for (auto* id : pairOwnedIds())
            p.parameters.getParameter (pairParamId (pair, id))->setValueNotifyingHost (rng.nextFloat());
}

// Reads normalised values in the order of pairOwnedIds, the same scale that scramble writes.
std::vector<float> pairValues (NimbrelProcessor& p, int pair)
{
    std::vector<float> v;
    for (auto* id : pairOwnedIds())
        v.push_back (p.parameters.getParameter (pairParamId (pair, id))->getValue());
    return v;
}

// A void argument leaves its property out of the object altogether, which is how a request with a
// missing field is built.
juce::var linkEvent (juce::var pair, juce::var linked)
{
    auto* obj = new juce::DynamicObject();
    if (! pair.isVoid())
        obj->setProperty ("pair", pair);
    if (! linked.isVoid())
        obj->setProperty ("linked", linked);
    // The var takes a reference to the counted object and thereby owns it, so nothing deletes it
    // by hand.
    return juce::var (obj);
}

int pairsLinkedIndex() { return hostIndexOf ("pairs_linked"); }
} // namespace

TEST (PairLinking, UnlinkingTheAnchorHandsEveryPairItsValues)
{
    auto p = makeProcessor();
    scramble (*p, 1);
    const auto front = pairValues (*p, 0);
    // Created after scramble, so that the gestures of the scrambling are not counted.
    GestureCounter gestures (*p);

    nimbrel::handleSetGroupLinked (*p, linkEvent (0, false));

    for (int pair = 1; pair < kNumPairs; ++pair)
        EXPECT_EQ (pairValues (*p, pair), front) << pair;
    EXPECT_EQ (pairValues (*p, 0), front);
    // All nine pairs start linked, 0x1FF. Clearing bit 0 leaves 0x1FE, whose lowest set bit makes
    // pair 1 the new anchor.
    EXPECT_EQ (p->linkMask.load(), 0x1FEu);
    EXPECT_EQ (p->linkAnchor.load(), 1);
    // The version rises once per request, not once per pair that was written.
    EXPECT_EQ (p->linkVersion.load(), 1);
    EXPECT_FLOAT_EQ (raw (*p, "pairs_linked"), 0.0f);
    EXPECT_EQ (std::count (gestures.touched.begin(), gestures.touched.end(), pairsLinkedIndex()), 1);
    EXPECT_EQ (gestures.begins, gestures.ends);
}

TEST (PairLinking, LinkingIntoASetCopiesTheAnchorOntoOldAndNewMembers)
{
    auto p = makeProcessor();
    scramble (*p, 2);
    // Bits 2 and 3 are set, so pairs 2 and 3 are linked and pair 4 serves as an outsider that must
    // keep its values.
    p->linkMask = 0x00C;
    p->linkAnchor = 2;
    const auto side = pairValues (*p, 2);
    const auto wide = pairValues (*p, 4);

    nimbrel::handleSetGroupLinked (*p, linkEvent (1, true));

    EXPECT_EQ (pairValues (*p, 1), side);
    EXPECT_EQ (pairValues (*p, 3), side);
    EXPECT_EQ (pairValues (*p, 4), wide);
    // Adding bit 1 to 0x00C gives 0x00E. The values came from the old anchor, pair 2, although the
    // anchor then moves down to pair 1.
    EXPECT_EQ (p->linkMask.load(), 0x00Eu);
    EXPECT_EQ (p->linkAnchor.load(), 1);
}

TEST (PairLinking, FromNoLinksNothingIsCopied)
{
    auto p = makeProcessor();
    scramble (*p, 3);
    p->linkMask = 0;
    // The anchor points at a pair outside the empty set. Its values must not be copied onto pair
    // 5, which starts the new set and becomes its anchor.
    p->linkAnchor = 7;
    const auto before = pairValues (*p, 5);
    GestureCounter gestures (*p);

    nimbrel::handleSetGroupLinked (*p, linkEvent (5, true));

    EXPECT_EQ (pairValues (*p, 5), before);
    EXPECT_EQ (p->linkMask.load(), 0x020u);
    EXPECT_EQ (p->linkAnchor.load(), 5);
    // Only pairs_linked moves (from its default on to off).
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.touched[0], pairsLinkedIndex());
}

TEST (PairLinking, UnlinkingTheOnlyLinkedPairKeepsItsAnchor)
{
    auto p = makeProcessor();
    p->linkMask = 0x010;
    p->linkAnchor = 4;
    nimbrel::handleSetGroupLinked (*p, linkEvent (4, false));
    EXPECT_EQ (p->linkMask.load(), 0u);
    // With an empty mask there is no lowest bit to take, so the previous anchor is kept.
    EXPECT_EQ (p->linkAnchor.load(), 4);
    EXPECT_EQ (p->linkVersion.load(), 1);
}

TEST (PairLinking, PairsLinkedFollowsTheFullSet)
{
    auto p = makeProcessor();
    // Pair 0 is the one missing from the full set, so linking it completes 0x1FF and must switch
    // pairs_linked on.
    p->linkMask = 0x1FE;
    p->linkAnchor = 1;
    setRaw (*p, "pairs_linked", 0.0f);

    nimbrel::handleSetGroupLinked (*p, linkEvent (0, true));
    EXPECT_EQ (p->linkMask.load(), 0x1FFu);
    EXPECT_EQ (p->linkAnchor.load(), 0);
    EXPECT_FLOAT_EQ (raw (*p, "pairs_linked"), 1.0f);

    // Removing any one pair from the full set is enough to switch the parameter off again.
    nimbrel::handleSetGroupLinked (*p, linkEvent (6, false));
    EXPECT_FLOAT_EQ (raw (*p, "pairs_linked"), 0.0f);
}

TEST (PairLinking, IgnoredRequestsChangeNothing)
{
    auto p = makeProcessor();
    scramble (*p, 4);
    GestureCounter gestures (*p);

    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // Pair indices run from 0 to 8. 2^32 + 2 would become pair 2 if it were cut to 32 bits, and as
    // that pair is linked, a wrong unlink would show in the mask. Texts such as "2abc" must be
    // refused as a whole instead of being read up to the first letter.
    const juce::var requests[] {
        linkEvent (3, true), linkEvent ("3", true),  // already linked
        linkEvent (9, true), linkEvent (-1, false), linkEvent ({}, false),
        linkEvent (1.0e300, false), linkEvent (-1.0e300, false), linkEvent (4294967298.0, false),  // 2^32 + 2
        linkEvent (nan, false), linkEvent (inf, false), linkEvent (-inf, false),
        linkEvent ("9", false), linkEvent ("1e300", false), linkEvent ("2abc", false), linkEvent ("abc", false),
        linkEvent ("", false), linkEvent ("nan", false), linkEvent ("0x2", false),
        linkEvent (juce::Array<juce::var> { 2 }, false), linkEvent (linkEvent (2, false), false),
        juce::var (5), juce::var ("2"), juce::var()
    };
    for (const auto& r : requests)
        nimbrel::handleSetGroupLinked (*p, r);

    // Gestures, version and mask are all compared, because a request could change one without the
    // others.
    EXPECT_EQ (gestures.begins, 0);
    EXPECT_EQ (p->linkVersion.load(), 0);
    EXPECT_EQ (p->linkMask.load(), 0x1FFu);
}

TEST (PairLinking, CopyingSkipsEqualValuesAndItself)
{
    auto p = makeProcessor();
    GestureCounter gestures (*p);
    p->copyPairRow (3, 3);
    p->copyPairRow (0, 3);   // both still at their defaults
    EXPECT_EQ (gestures.begins, 0);

    setRaw (*p, "mix", 0.9f);
    setRaw (*p, "drive_freq", 1234.0f);
    p->copyPairRow (0, 3);
    // Two parameters differ between the rows, so just two gestures are made. Pair 0 uses the bare
    // ids while pair 3 has the rear_ prefix.
    EXPECT_EQ (gestures.begins, 2);
    EXPECT_FLOAT_EQ (raw (*p, "rear_mix"), 0.9f);
    EXPECT_FLOAT_EQ (raw (*p, "rear_drive_freq"), 1234.0f);
}

// The page's numbers may arrive as text: a text holding a decimal number names the same pair as
// the number itself.
TEST (PairLinking, NumericTextNamesAPairLikeANumber)
{
    struct Case { juce::var pair; int unlinked; };
    // Fractions are cut towards zero, so 6.9 and "7.9" name pairs 6 and 7. Surrounding spaces are
    // accepted and true counts as 1.
    const Case cases[] { { "3", 3 }, { " 5 ", 5 }, { "2.0", 2 }, { 6.9, 6 }, { "7.9", 7 }, { "-0", 0 }, { true, 1 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.pair.toString());
        auto p = makeProcessor();
        nimbrel::handleSetGroupLinked (*p, linkEvent (c.pair, false));
        // Each case starts from a new processor with all pairs linked, so one bit goes missing:
        // unlinking 3 leaves 0x1F7.
        EXPECT_EQ (p->linkMask.load(), 0x1FFu & ~(1u << c.unlinked));
        EXPECT_EQ (p->linkVersion.load(), 1);
    }
}
