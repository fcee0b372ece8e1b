/*
 * Pins down the saved state format: the binary frame, the XML inside it, the order of its
 * attributes and the text form of its numbers. A save is read back both as raw bytes and as parsed
 * XML, then restored into other processors to prove that values and bytes come back unchanged.
 * Content the reader does not know is loaded as well, to fix which of it is kept. Byte equality
 * matters throughout, so attribute order is part of the format.
 */
#include "StateTestSupport.h"
#include "core/StateDocument.h"

using namespace statetest;
using nimbrel::params::allParamIds;

namespace
{
// The tests compare this list by index, so its order is the order in which the attributes must be
// written.
const char* const kWriterAttributes[] {
    "hissEnabled", "presetIndex", "presetTable", "userPreset", "autoGainEnabled", "ascendDescendLinked",
    "editorWidth", "editorHeight", "lowerPanel", "modView", "linkMask", "surroundPair", "monitorMute",
    "monitorSolo", "paramSchema"
};

// Assembles the value byte by byte, so the result depends neither on the byte order of the machine
// nor on the alignment of the offset. The caller must make sure that four bytes are there.
uint32_t readLE32 (const juce::MemoryBlock& mb, size_t offset)
{
    auto* b = static_cast<const uint8_t*> (mb.getData()) + offset;
    return (uint32_t) b[0] | ((uint32_t) b[1] << 8) | ((uint32_t) b[2] << 16) | ((uint32_t) b[3] << 24);
}
} // namespace

TEST (StateDocument, FreshProcessorWritesEveryParameterAndTheFifteenAttributesInOrder)
{
    auto p = makeProcessor();
    const auto mb = save (*p);

    // The frame takes nine bytes: four for the magic number, four for the length and one for the
    // closing zero. The reads below rely on there being more than that.
    ASSERT_GT (mb.getSize(), 9u);
    EXPECT_EQ (readLE32 (mb, 0), 0x21324356u);
    // The stored length covers the text alone, without the eight header bytes or the closing zero.
    EXPECT_EQ (readLE32 (mb, 4), (uint32_t) mb.getSize() - 9);
    EXPECT_EQ (static_cast<const char*> (mb.getData())[mb.getSize() - 1], 0);
    const juce::String text (static_cast<const char*> (mb.getData()) + 8, mb.getSize() - 9);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));

    auto xml = savedXml (*p);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "NimbrelParameters");
    EXPECT_EQ (xml->getNumChildElements(), 302);
    std::set<juce::String> ids;
    for (auto* c : xml->getChildIterator())
    {
        EXPECT_EQ (c->getTagName(), "PARAM");
        ids.insert (c->getStringAttribute ("id"));
    }
    // A set hides order and repeats, so the child count above is what would expose a parameter
    // written twice.
    EXPECT_EQ (ids, std::set<juce::String> (allParamIds().begin(), allParamIds().end()));

    ASSERT_EQ (xml->getNumAttributes(), 15);
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ (xml->getAttributeName (i), kWriterAttributes[i]);
    EXPECT_EQ (xml->getStringAttribute ("presetTable"), "2");
    EXPECT_EQ (xml->getStringAttribute ("paramSchema"), "141");
    // A missing attribute also reads as an empty string, so its presence is checked separately.
    EXPECT_TRUE (xml->hasAttribute ("userPreset"));
    EXPECT_EQ (xml->getStringAttribute ("userPreset"), "");
    // The link mask is written in decimal, 511 being 0x1FF with all nine pairs linked, whereas the
    // monitor masks are written as hexadecimal.
    EXPECT_EQ (xml->getStringAttribute ("linkMask"), "511");
    EXPECT_EQ (xml->getStringAttribute ("monitorMute"), "0");
    EXPECT_EQ (xml->getStringAttribute ("monitorSolo"), "0");
    EXPECT_EQ (xml->getStringAttribute ("hissEnabled"), "0");
}

TEST (StateDocument, MasksAsHexadecimalText)
{
    using namespace nimbrel::state;
    EXPECT_EQ (maskToHex (~0ull), "ffffffffffffffff");
    EXPECT_EQ (maskToHex (0x30), "30");
    EXPECT_EQ (maskToHex (0), "0");
    EXPECT_EQ (maskFromHex ("1F"), 0x1fu);
    // Characters that are not hex digits are skipped, so 1 and f remain and give 1 * 16 + 15 = 31.
    EXPECT_EQ (maskFromHex ("x1-f"), 0x1fu);
    EXPECT_EQ (maskFromHex (""), 0u);

    // Leading spaces and a sign are accepted, and reading stops at the first character that is not
    // a digit.
    EXPECT_EQ (leadingInt ("  -12abc"), -12);
    EXPECT_EQ (leadingInt ("+7"), 7);
    EXPECT_EQ (leadingInt ("abc"), 0);
    // A number too large for int stops at the limit instead of wrapping round.
    EXPECT_EQ (leadingInt ("99999999999999999999"), std::numeric_limits<int>::max());
    EXPECT_EQ (leadingInt ("-99999999999999999999"), std::numeric_limits<int>::min());
}

TEST (StateDocument, RoundTripRestoresEveryValueAndIsByteStable)
{
    auto a = makeProcessor();
    juce::Random rng (1234);
    // Random values reach steps and fractions that the defaults would not, and the fixed seed
    // keeps them repeatable.
    for (auto* param : a->getParameters())
        param->setValueNotifyingHost (rng.nextFloat());

    a->hissEnabled = true;
    a->presetIndex = 33;
    // The ampersand, angle brackets and quotes must be escaped in the XML and come back as they
    // were.
    a->userPreset = "Pads & <Strings> \"wide\"";
    a->autoGainEnabled = true;
    a->ascendDescendLinked = true;
    a->editorWidth = 1234;
    a->editorHeight = 777;
    a->lowerPanel = 3;
    a->modView = 1;
    a->linkMask = 0x0C;
    // The anchor is not among the saved attributes. Mask 0x0C has bit 2 as its lowest, so the
    // restored anchor must be 2 as well.
    a->linkAnchor = 2;
    a->surroundPair = 5;
    a->monitorMute = 0x30;
    // All 64 bits are set, so a path through a narrower or signed type would lose some.
    a->monitorSolo = ~0ull;

    const auto first = save (*a);
    EXPECT_EQ (first, save (*a)) << "writing twice without a change";

    auto b = makeProcessor();
    b->setStateInformation (first.getData(), (int) first.getSize());

    // Compared exactly, not within a tolerance, since a small rounding error would already break
    // the byte equality below.
    for (const auto& id : allParamIds())
        EXPECT_EQ (raw (*a, id), raw (*b, id)) << id;
    EXPECT_TRUE (b->hissEnabled);
    EXPECT_EQ (b->presetIndex, 33);
    EXPECT_EQ (b->userPreset, "Pads & <Strings> \"wide\"");
    EXPECT_TRUE (b->autoGainEnabled);
    EXPECT_TRUE (b->ascendDescendLinked);
    EXPECT_EQ (b->editorWidth, 1234);
    EXPECT_EQ (b->editorHeight, 777);
    EXPECT_EQ (b->lowerPanel, 3);
    EXPECT_EQ (b->modView, 1);
    EXPECT_EQ (b->linkMask.load(), 0x0Cu);
    EXPECT_EQ (b->linkAnchor.load(), 2);
    EXPECT_EQ (b->surroundPair.load(), 5);
    EXPECT_EQ (b->monitorMute.load(), 0x30u);
    EXPECT_EQ (b->monitorSolo.load(), ~0ull);
    // The rack order is derived from two parameters, so it must have been recomputed during the
    // restore.
    EXPECT_EQ (b->rackOrder.load(), NimbrelProcessor::computeRackOrder (raw (*b, "shimmer_path"), raw (*b, "char_pos")));

    // Restoring and saving again gives the same bytes, however often it is repeated.
    EXPECT_EQ (first, save (*b));
    // A third processor starts from the defaults, so its equal bytes cannot come from earlier
    // state.
    auto c = makeProcessor();
    c->setStateInformation (first.getData(), (int) first.getSize());
    EXPECT_EQ (first, save (*c));
}

TEST (StateDocument, UnknownAttributesAndElementsSurviveARestore)
{
    auto p = makeProcessor();
    loadXml (*p, "<NimbrelParameters futureThing=\"x9\" paramSchema=\"141\" presetTable=\"2\">"
                 "<PARAM id=\"mix\" value=\"0.5\"/><Extra note=\"keep\"/><PARAM id=\"not_a_param\" value=\"1\"/>"
                 "</NimbrelParameters>");
    auto xml = savedXml (*p);
    ASSERT_NE (xml, nullptr);
    // The foreign attribute comes first and the known ones follow in writer order, although the
    // input has paramSchema before presetTable. Updating them in place would therefore not pass.
    EXPECT_EQ (xml->getAttributeName (0), "futureThing");
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ (xml->getAttributeName (i + 1), kWriterAttributes[i]);
    EXPECT_EQ (xml->getStringAttribute ("futureThing"), "x9");
    EXPECT_NE (xml->getChildByName ("Extra"), nullptr);
    // A PARAM with an unknown id is dropped, while a foreign element such as Extra is carried
    // through to the next save.
    EXPECT_EQ (xml->getChildByAttribute ("id", "not_a_param"), nullptr);
    EXPECT_FLOAT_EQ (raw (*p, "mix"), 0.5f);
}
