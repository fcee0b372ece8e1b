/*
 * Feeds thousands of randomly damaged state blocks to one processor and checks that each is either
 * loaded into a valid state or refused without any change. Two base documents, a fresh save and
 * one with the older root tag, are mutated as text, framed again and sometimes damaged in the
 * frame too. The last log line tells which outcome occurred. Because the processor is reused, each
 * block meets whatever state the earlier ones left behind.
 */
#include "StateTestSupport.h"

#include <cmath>

using namespace statetest;

namespace
{
// The tokens are inserted into raw XML text, so the ampersand and angle bracket are given as
// entities. Among the numbers, 1e39 is beyond the range of float, -2147483649 is one below a
// 32-bit int, and the row of eighteen f digits exceeds 64 bits.
const char* const kHostileTokens[] {
    "nan", "inf", "-inf", "1e39", "-1e39", "99999999999999999999", "-2147483649", "", " ", "0x1F", "abc",
    "&amp;", "&lt;", "\xc3\xa9", "../../etc", "-0", "1e-45", "7", "-1", "511", "1023", "ffffffffffffffffff"
};

// Writes magic number, text length, text and closing zero. The length is taken from the mutated
// text, so the frame itself is consistent at this point.
juce::MemoryBlock wrap (const juce::MemoryBlock& text)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) text.getSize());
    out.write (text.getData(), text.getSize());
    out.writeByte (0);
    return out.getMemoryBlock();
}

// The base must be a complete frame of at least nine bytes, because the header and closing zero
// are cut off without a check. The random generator is passed in, so the sequence of mutations
// continues from call to call.
juce::MemoryBlock mutate (const juce::MemoryBlock& base, juce::Random& rng)
{
    // Work on the XML text, then on the block's framing now and then.
    juce::String text (static_cast<const char*> (base.getData()) + 8, base.getSize() - 9);
    const int rounds = 1 + rng.nextInt (4);
    for (int r = 0; r < rounds; ++r)
    {
        const int len = text.length();
        // Deletions can use up the text, and nextInt needs a range above zero.
        if (len < 2)
            break;
        const int at = rng.nextInt (len);
        switch (rng.nextInt (6))
        {
            case 0: // replace an attribute value with a hostile token
            {
                // The search starts anywhere, so the first quote found may close a value. The
                // token then replaces the text between two attributes, which damages the markup
                // instead of a value.
                const int q1 = text.indexOfChar (at, '"');
                const int q2 = q1 >= 0 ? text.indexOfChar (q1 + 1, '"') : -1;
                if (q2 > q1)
                    text = text.substring (0, q1 + 1) + kHostileTokens[rng.nextInt ((int) std::size (kHostileTokens))] + text.substring (q2);
                break;
            }
            // Cuts out up to 199 characters. substring limits an end beyond the text, so no bounds
            // check is needed here or in the cases below.
            case 1: text = text.substring (0, at) + text.substring (at + rng.nextInt (200)); break;
            // Repeats up to 299 characters in place, which can produce duplicate attributes or
            // elements.
            case 2: text = text.substring (0, at) + text.substring (at, at + rng.nextInt (300)) + text.substring (at); break;
            // Overwrites one character with printable ASCII, codes 32 to 126.
            case 3: text = text.substring (0, at) + juce::String::charToString ((juce::juce_wchar) (32 + rng.nextInt (95))) + text.substring (at + 1); break;
            // Changes the case of tags and ids without altering the length of this plain text, so
            // it tests whether names are matched exactly.
            case 4: text = text.substring (0, at) + text.substring (at, at + 40).toUpperCase() + text.substring (at + 40); break;
            case 5: text = text.substring (0, at) + "<PARAM id=\"" + kHostileTokens[rng.nextInt ((int) std::size (kHostileTokens))] + "\" value=\"nan\">t</PARAM>" + text.substring (at); break;
        }
    }

    juce::MemoryBlock utf8 (text.toRawUTF8(), text.getNumBytesAsUTF8());
    auto block = wrap (utf8);
    // Three of the eight outcomes damage the frame, so most blocks reach the XML reader with a
    // matching length.
    switch (rng.nextInt (8))
    {
        case 0: block.setSize ((size_t) rng.nextInt ((int) block.getSize())); break;
        // Bytes 4 to 7 hold the length, so the frame now may claim more or less text than it
        // carries.
        case 1: block[4 + (size_t) rng.nextInt (4)] = (char) rng.nextInt (256); break;
        case 2: block[(size_t) rng.nextInt ((int) block.getSize())] = (char) rng.nextInt (256); break;
        default: break;
    }
    return block;
}

// The ASSERT macros leave this function but not its caller, which therefore has to ask
// HasFatalFailure afterwards.
void expectSaneProcessor (NimbrelProcessor& p)
{
    for (auto* param : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        ASSERT_NE (ranged, nullptr);
        const float v = p.parameters.getRawParameterValue (ranged->getParameterID())->load();
        ASSERT_TRUE (std::isfinite (v)) << ranged->getParameterID();
        const auto& range = ranged->getNormalisableRange();
        ASSERT_GE (v, range.start) << ranged->getParameterID();
        ASSERT_LE (v, range.end) << ranged->getParameterID();
    }
    ASSERT_GE (p.lowerPanel, 0);
    ASSERT_LE (p.lowerPanel, 3);
    ASSERT_TRUE (p.modView == 0 || p.modView == 1);
    ASSERT_GE (p.surroundPair.load(), 0);
    ASSERT_LE (p.surroundPair.load(), 8);
    // Nine pairs give nine bits, so nothing above 0x1FF may remain.
    ASSERT_LE (p.linkMask.load(), 0x1FFu);
    ASSERT_GE (p.linkAnchor.load(), 0);
    ASSERT_LE (p.linkAnchor.load(), 8);
}
} // namespace

TEST (StateFuzz, MutatedDocumentsNeverCrashNorHalfApply)
{
    auto source = makeProcessor();
    juce::Random values (99);
    for (auto* param : source->getParameters())
        param->setValueNotifyingHost (values.nextFloat());
    source->userPreset = "Mine";
    source->monitorMute = 0x3f;

    std::vector<juce::MemoryBlock> bases { save (*source) };
    // This document takes the reader through the conversions for old link flags, renamed ids and
    // reverse flags, which the fresh save does not need.
    bases.push_back (blockFromXml ("<TesselParameters presetIndex=\"4\" metersOpen=\"1\">"
                                   "<PARAM id=\"linked_centre\" value=\"0\"/><PARAM id=\"linked_tops\" value=\"1\"/>"
                                   "<PARAM id=\"tops_mix\" value=\"0.2\"/><PARAM id=\"tessel\" value=\"0.3\"/>"
                                   "<PARAM id=\"reverse\" value=\"1\"/><MidiMappings/><PARAM id=\"hiss\" value=\"0.4\"/>"
                                   "</TesselParameters>"));

    auto p = makeProcessor();
    // With a fixed seed, the iteration number in a failure message is enough to find the same
    // block again.
    juce::Random rng (20261217);
    int rejected = 0, accepted = 0;
    for (int i = 0; i < 3000; ++i)
    {
        // Even iterations use the fresh save and odd ones the older document.
        const auto block = mutate (bases[(size_t) (i % (int) bases.size())], rng);
        const auto before = save (*p);
        p->setStateInformation (block.getData(), (int) block.getSize());

        const auto line = lastLogLine (*p);
        // The root tag is checked as well, so a line naming a foreign root counts as refused and
        // must have changed nothing. Case is ignored because a mutation may have put the tag in
        // capitals.
        const bool loaded = line.contains ("state loaded: ")
                            && (line.containsIgnoreCase ("<NimbrelParameters>") || line.containsIgnoreCase ("<TesselParameters>"));
        if (loaded)
            ++accepted;
        else
        {
            ++rejected;
            // The whole saved state is compared, so even a single value applied before the refusal
            // would show.
            ASSERT_EQ (before, save (*p)) << "iteration " << i << ": " << line;
        }
        expectSaneProcessor (*p);
        // Stops at the first invalid state, since the following iterations would build on it.
        if (HasFatalFailure())
        {
            ADD_FAILURE() << "iteration " << i;
            return;
        }
    }
    std::printf ("mutated state blocks: %d loaded, %d refused\n", accepted, rejected);
    // Both outcomes must have been exercised for the test to mean anything.
    EXPECT_GT (accepted, 300);
    EXPECT_GT (rejected, 300);
}
