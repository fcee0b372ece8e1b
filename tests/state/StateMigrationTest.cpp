/*
 * Checks how documents of earlier formats, incomplete ones and damaged ones are turned into
 * current state. A table pairs each small XML document with a preparation step and a check, and
 * one loop runs them all in new processors. The preparation sets values that differ from the
 * expected ones where a default could hide a missing write. Separate tests cover root tags,
 * refused blocks, the log line and size limits, where a refusal must leave state and version
 * counters alone.
 */
#include "StateTestSupport.h"

#include <functional>
#include <string>

using namespace statetest;
using nimbrel::params::kPairIds;
using nimbrel::params::kPairableIds;
using nimbrel::params::pairParamId;

namespace
{
// The value is inserted without escaping, so it must be a number. Cases that need text such as nan
// replace it afterwards.
juce::String param (const juce::String& id, double v)
{
    return "<PARAM id=\"" + id + "\" value=\"" + juce::String (v) + "\"/>";
}

// The tag is a parameter so that the same content can be tried under older and foreign root names.
juce::String doc (const juce::String& attrs, const juce::String& children, const juce::String& tag = "NimbrelParameters")
{
    return "<" + tag + " " + attrs + ">" + children + "</" + tag + ">";
}

// Marks a document as current, which keeps the schema and preset number conversions out of cases
// about something else.
const juce::String current = "paramSchema=\"141\" presetTable=\"2\"";

// One row of the table. The functions take the processor by reference, so one processor goes
// through preparation, load and check.
struct MigrationCase
{
    const char* what;
    juce::String xml;
    // Runs before the load and plants a value that the load has to overwrite or preserve.
    std::function<void (NimbrelProcessor&)> before;
    std::function<void (NimbrelProcessor&)> check;
};

// getDefaultValue is normalised from 0 to 1, while raw values are in the parameter's own units, so
// it has to be converted for a comparison.
float defaultOf (NimbrelProcessor& p, const juce::String& id)
{
    auto* param = p.parameters.getParameter (id);
    return param->convertFrom0to1 (param->getDefaultValue());
}
} // namespace

TEST (StateMigration, DocumentsLoadToTheirMigratedValues)
{
    const auto none = [] (NimbrelProcessor&) {};
    const std::vector<MigrationCase> cases {
        { "legacy hiss 0 and saturation 0.5 rescale", doc ("", param ("hiss", 0) + param ("saturation", 0.5)), none,
          [] (NimbrelProcessor& p) {
              // A document without a schema is treated as legacy, where hiss 0 becomes 1. The next
              // case shows that the current schema leaves 0 alone.
              EXPECT_FLOAT_EQ (raw (p, "hiss"), 1.0f);
              // Saturation moves into the upper half of its range: 0.5 becomes 0.5 + 0.5 / 2 =
              // 0.75, and 0.4 in the schema 140 case becomes 0.7.
              EXPECT_FLOAT_EQ (raw (p, "saturation"), 0.75f);
          } },
        { "current schema keeps hiss 0", doc (current, param ("hiss", 0)), none,
          [] (NimbrelProcessor& p) { EXPECT_FLOAT_EQ (raw (p, "hiss"), 0.0f); } },
        { "legacy without hiss gets hiss 1", doc ("", param ("mix", 0.3)), none,
          [] (NimbrelProcessor& p) { EXPECT_FLOAT_EQ (raw (p, "hiss"), 1.0f); } },
        { "schema 140 is legacy", doc ("paramSchema=\"140\"", param ("saturation", 0.4)), none,
          [] (NimbrelProcessor& p) { EXPECT_FLOAT_EQ (raw (p, "saturation"), 0.7f); } },
        { "old ids take their new names", doc (current, param ("tessel", 0.3) + param ("immersion", 0.61) + param ("distance", 3) + param ("glow", 0.7)), none,
          [] (NimbrelProcessor& p) {
              // Here tessel becomes mirel, immersion becomes mix, distance becomes dimension and
              // glow becomes drive, each with its value unchanged. This happens under the current
              // schema too, so renaming does not depend on the schema number.
              EXPECT_FLOAT_EQ (raw (p, "mirel"), 0.3f);
              EXPECT_FLOAT_EQ (raw (p, "mix"), 0.61f);
              EXPECT_FLOAT_EQ (raw (p, "dimension"), 3.0f);
              EXPECT_FLOAT_EQ (raw (p, "drive"), 0.7f);
          } },
        { "no hissEnabled attribute turns the toggle on", doc (current, ""), none,
          [] (NimbrelProcessor& p) { EXPECT_TRUE (p.hissEnabled); } },
        { "hissEnabled 0 keeps it off", doc (current + " hissEnabled=\"0\"", ""), [] (NimbrelProcessor& p) { p.hissEnabled = true; },
          [] (NimbrelProcessor& p) { EXPECT_FALSE (p.hissEnabled); } },
        { "old numbering: 0 stays 0", doc ("presetIndex=\"0\"", ""), none, [] (NimbrelProcessor& p) { EXPECT_EQ (p.presetIndex, 0); } },
        { "old numbering: 2 becomes Scoring Stage", doc ("presetIndex=\"2\"", ""), none, [] (NimbrelProcessor& p) { EXPECT_EQ (p.presetIndex, 7); } },
        { "old numbering: a retired name gives none", doc ("presetIndex=\"23\"", ""), none, [] (NimbrelProcessor& p) { EXPECT_EQ (p.presetIndex, -1); } },
        { "old numbering: 24 stays", doc ("presetIndex=\"24\"", ""), none, [] (NimbrelProcessor& p) { EXPECT_EQ (p.presetIndex, 24); } },
        { "old numbering: 31 stays", doc ("presetIndex=\"31\" presetTable=\"1\"", ""), none, [] (NimbrelProcessor& p) { EXPECT_EQ (p.presetIndex, 31); } },
        { "old numbering: -1 stays", doc ("presetIndex=\"-1\"", ""), none, [] (NimbrelProcessor& p) { EXPECT_EQ (p.presetIndex, -1); } },
        { "current numbering keeps 2", doc (current + " presetIndex=\"2\"", ""), none, [] (NimbrelProcessor& p) { EXPECT_EQ (p.presetIndex, 2); } },
        { "missing presetIndex is 0", doc (current, ""), [] (NimbrelProcessor& p) { p.presetIndex = 9; }, [] (NimbrelProcessor& p) { EXPECT_EQ (p.presetIndex, 0); } },
        { "lowerPanel 2 gives 0", doc (current + " lowerPanel=\"2\"", ""), none, [] (NimbrelProcessor& p) { EXPECT_EQ (p.lowerPanel, 0); } },
        { "lowerPanel 7 gives 3", doc (current + " lowerPanel=\"7\"", ""), none, [] (NimbrelProcessor& p) { EXPECT_EQ (p.lowerPanel, 3); } },
        { "lowerPanel negative gives 0", doc (current + " lowerPanel=\"-4\"", ""), none, [] (NimbrelProcessor& p) { EXPECT_EQ (p.lowerPanel, 0); } },
        { "metersOpen 1 gives 3", doc (current + " metersOpen=\"1\" advancedOpen=\"1\"", ""), none, [] (NimbrelProcessor& p) { EXPECT_EQ (p.lowerPanel, 3); } },
        { "advancedOpen 1 gives 1", doc (current + " metersOpen=\"0\" advancedOpen=\"1\"", ""), none, [] (NimbrelProcessor& p) { EXPECT_EQ (p.lowerPanel, 1); } },
        { "modView only 1 is 1", doc (current + " modView=\"2\"", ""), [] (NimbrelProcessor& p) { p.modView = 1; }, [] (NimbrelProcessor& p) { EXPECT_EQ (p.modView, 0); } },
        { "surroundPair clamps, masks read hex", doc (current + " surroundPair=\"12\" monitorMute=\"1F\"", ""),
          [] (NimbrelProcessor& p) { p.monitorSolo = 7; },
          [] (NimbrelProcessor& p) {
              // Index 12 is limited to 8, the last of the nine pairs.
              EXPECT_EQ (p.surroundPair.load(), 8);
              // Read as hexadecimal, 1F is 31. A decimal reader would have stopped after the 1.
              EXPECT_EQ (p.monitorMute.load(), 0x1Fu);
              // The attribute is missing and the preparation set 7, so a missing mask clears the
              // old one instead of keeping it.
              EXPECT_EQ (p.monitorSolo.load(), 0u);
          } },
        { "missing rack ids take the old fixed values", doc (current, ""), none,
          [] (NimbrelProcessor& p) {
              EXPECT_FLOAT_EQ (raw (p, "shimmer_path"), 0.0f);
              EXPECT_FLOAT_EQ (raw (p, "char_pos"), 2.0f);
              // The order follows from the two values above, so it has to be computed after the
              // missing ids have been filled in.
              EXPECT_EQ (p.rackOrder.load(), 2);
          } },
        { "old group links, some unlinked",
          doc ("", param ("mix", 0.7) + param ("expanse", 9) + param ("input_gain", 0.5) + param ("linked_centre", 1) + param ("linked_tops", 0)
                       + param ("tops_mix", 0.2) + param ("tops_expanse", 1.5) + param ("tops_input_gain", 1.0) + param ("centre_mix", 0.9)),
          [] (NimbrelProcessor& p) { p.linkAnchor = 4; },
          [] (NimbrelProcessor& p) {
              // One flag that is off, linked_tops, is enough to switch the common link off. What
              // the groups shared must then be written into the pairs themselves.
              EXPECT_FLOAT_EQ (raw (p, "pairs_linked"), 0.0f);
              // Only centre has a link flag in the document. The other four pairs have none and
              // still receive the front's values, so a missing flag counts as linked.
              for (auto* pair : { "centre", "side", "rear", "wide", "lfe" })
              {
                  // The document gives centre_mix 0.9, but centre was linked, so the front's 0.7
                  // replaces it.
                  EXPECT_FLOAT_EQ (raw (p, juce::String (pair) + "_mix"), 0.7f) << pair;
                  EXPECT_FLOAT_EQ (raw (p, juce::String (pair) + "_expanse"), 9.0f) << pair;
                  EXPECT_FLOAT_EQ (raw (p, juce::String (pair) + "_dimension"), 2.0f) << pair;
              }
              // The old format held one set of values for the tops, which is now spread over three
              // separate pairs.
              for (auto* pair : { "topfront", "topside", "toprear" })
              {
                  EXPECT_FLOAT_EQ (raw (p, juce::String (pair) + "_mix"), 0.2f) << pair;
                  EXPECT_FLOAT_EQ (raw (p, juce::String (pair) + "_expanse"), 1.5f) << pair;
                  // Input gain is the exception: the tops had 1.0 and the front 0.5, and the top
                  // pairs end up at 0.5 instead of taking 1.0 as the other tops values are taken.
                  EXPECT_FLOAT_EQ (raw (p, juce::String (pair) + "_input_gain"), 0.5f) << pair;
                  EXPECT_FLOAT_EQ (raw (p, juce::String (pair) + "_damping"), 0.8f) << pair;
              }
              auto xml = savedXml (p);
              for (auto* c : xml->getChildIterator())
              {
                  // The old ids must be gone from the next save, otherwise loading it would start
                  // the conversion again.
                  EXPECT_FALSE (c->getStringAttribute ("id").startsWith ("linked_"));
                  EXPECT_FALSE (c->getStringAttribute ("id").startsWith ("tops_"));
              }
              // With no linkMask attribute, the mask follows pairs_linked: off gives 0 and on
              // gives 0x1FF.
              EXPECT_EQ (p.linkMask.load(), 0u);
              // An empty mask has no lowest bit, so the anchor keeps the 4 from the preparation.
              EXPECT_EQ (p.linkAnchor.load(), 4);
          } },
        { "old group links, all linked",
          doc ("", param ("mix", 0.7) + param ("linked_centre", 1) + param ("linked_side", 1) + param ("centre_mix", 0.1)),
          [] (NimbrelProcessor& p) { p.linkAnchor = 4; p.linkMask = 0; },
          [] (NimbrelProcessor& p) {
              EXPECT_FLOAT_EQ (raw (p, "pairs_linked"), 1.0f);
              // When all groups were linked, the common link stays on and no values are copied.
              // centre_mix keeps its own 0.1 and side_mix takes its default, not the front's 0.7.
              EXPECT_FLOAT_EQ (raw (p, "centre_mix"), 0.1f);
              EXPECT_FLOAT_EQ (raw (p, "side_mix"), 0.423f);
              EXPECT_EQ (p.linkMask.load(), 0x1FFu);
              // The preparation put the anchor at 4. A full mask moves it to pair 0, the lowest
              // bit.
              EXPECT_EQ (p.linkAnchor.load(), 0);
          } },
        { "old group links with a pairs_linked child write no pair values",
          doc ("", param ("mix", 0.7) + param ("pairs_linked", 1) + param ("linked_centre", 0)), none,
          [] (NimbrelProcessor& p) {
              // A pairs_linked child shows that the links were already converted, so the leftover
              // linked_centre is dropped without copying the front's 0.7.
              EXPECT_FLOAT_EQ (raw (p, "centre_mix"), 0.423f);
              EXPECT_EQ (savedXml (p)->getChildByAttribute ("id", "linked_centre"), nullptr);
          } },
        { "reverse without a type becomes the reverse type", doc (current, param ("reverse", 1) + param ("side_reverse", 1) + param ("side_reverb_type", 2)), none,
          [] (NimbrelProcessor& p) {
              // The old reverse switch becomes reverb type 5, provided the same pair has no type
              // of its own.
              EXPECT_FLOAT_EQ (raw (p, "reverb_type"), 5.0f);
              // This pair has both the switch and a type, and the explicit type 2 wins.
              EXPECT_FLOAT_EQ (raw (p, "side_reverb_type"), 2.0f);
              // With neither a switch nor a type, the pair gets type 0.
              EXPECT_FLOAT_EQ (raw (p, "centre_reverb_type"), 0.0f);
          } },
        { "the last of duplicate reverse children decides", doc (current, param ("reverse", 1) + param ("reverse", 0)), none,
          [] (NimbrelProcessor& p) { EXPECT_FLOAT_EQ (raw (p, "reverb_type"), 0.0f); } },
        { "missing drive band and frequency take band off at 1 kHz", doc (current, ""), none,
          [] (NimbrelProcessor& p) {
              // The values are filled in per pair, so all nine are checked and not just the front.
              for (int pair = 0; pair < 9; ++pair)
              {
                  EXPECT_FLOAT_EQ (raw (p, pairParamId (pair, "drive_band")), 0.0f);
                  EXPECT_FLOAT_EQ (raw (p, pairParamId (pair, "drive_freq")), 1000.0f);
              }
          } },
        { "linkMask 1023 is cut to nine pairs", doc (current + " linkMask=\"1023\"", ""), none,
          [] (NimbrelProcessor& p) { EXPECT_EQ (p.linkMask.load(), 0x1FFu); EXPECT_EQ (p.linkAnchor.load(), 0); } },
        { "linkMask 6 anchors on pair 1", doc (current + " linkMask=\"6\"", ""), none,
          [] (NimbrelProcessor& p) { EXPECT_EQ (p.linkMask.load(), 6u); EXPECT_EQ (p.linkAnchor.load(), 1); } },
        { "linkMask 0 keeps the anchor", doc (current + " linkMask=\"0\"", ""), [] (NimbrelProcessor& p) { p.linkAnchor = 3; },
          [] (NimbrelProcessor& p) { EXPECT_EQ (p.linkMask.load(), 0u); EXPECT_EQ (p.linkAnchor.load(), 3); } },
        { "no linkMask and pairs_linked off gives mask 0", doc (current, param ("pairs_linked", 0)), none,
          [] (NimbrelProcessor& p) { EXPECT_EQ (p.linkMask.load(), 0u); } },
        { "a missing global parameter takes its default", doc (current, param ("expanse", 5)), [] (NimbrelProcessor& p) { setRaw (p, "mix", 0.9f); setRaw (p, "timbre", 0.1f); },
          [] (NimbrelProcessor& p) {
              // The preparation set 0.9, so the default can only come from the load. A parameter
              // missing from the document is reset instead of keeping what the processor had.
              EXPECT_FLOAT_EQ (raw (p, "mix"), defaultOf (p, "mix"));
              EXPECT_FLOAT_EQ (raw (p, "timbre"), 0.5f);
              EXPECT_FLOAT_EQ (raw (p, "expanse"), 5.0f);
          } },
        { "MidiMappings and living go, other elements stay",
          doc (current + " directMidi=\"1\"", "<MidiMappings/><LIVING/><Keep/>"), none,
          [] (NimbrelProcessor& p) {
              auto xml = savedXml (p);
              EXPECT_EQ (xml->getChildByName ("MidiMappings"), nullptr);
              EXPECT_EQ (xml->getChildByName ("LIVING"), nullptr);
              // Elements are removed by name, so an unknown one next to them is kept and written
              // back.
              EXPECT_NE (xml->getChildByName ("Keep"), nullptr);
              EXPECT_FALSE (xml->hasAttribute ("directMidi"));
          } },
        { "retired attributes are dropped", doc (current + " typeDev=\"3\" shortDecayOn=\"1\"", ""), none,
          [] (NimbrelProcessor& p) {
              auto xml = savedXml (p);
              EXPECT_FALSE (xml->hasAttribute ("typeDev"));
              EXPECT_FALSE (xml->hasAttribute ("shortDecayOn"));
          } },
        { "non-finite and out-of-range values are made safe",
          doc (current, param ("mix", 0.2).replace ("0.2", "nan") + param ("expanse", 0).replace ("\"0\"", "\"inf\"") + param ("gate", -500) + param ("dimension", 99)), none,
          [] (NimbrelProcessor& p) {
              // Text that is not a finite number is not limited to the range but replaced by the
              // default.
              EXPECT_FLOAT_EQ (raw (p, "mix"), 0.423f);
              // Infinity is not turned into the upper limit: 9 is stored unchanged in a case
              // above, so 2.4 lies inside the range.
              EXPECT_FLOAT_EQ (raw (p, "expanse"), 2.4f);
              // Finite values outside the range go to the nearest end: -500 to -81, and 99 to 5
              // for dimension.
              EXPECT_FLOAT_EQ (raw (p, "gate"), -81.0f);
              EXPECT_FLOAT_EQ (raw (p, "dimension"), 5.0f);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new processor for each row keeps the effects of one document out of the next.
        auto p = makeProcessor();
        c.before (*p);
        // Read after the preparation and just before the load, so that the differences below
        // belong to the load alone.
        const int link = p->linkVersion, ui = p->uiStateVersion, mon = p->channelMonitorVersion;
        // Cleared first, so that a flag left set by construction or preparation cannot pass for
        // one set by the load.
        p->resetRequested = false;
        loadXml (*p, c.xml);
        EXPECT_TRUE (lastLogLine (*p).contains ("state loaded: ")) << lastLogLine (*p);
        // Each version rises by exactly one however many values the document changes, so a
        // listener sees a load as a single update.
        EXPECT_EQ (p->linkVersion.load(), link + 1);
        EXPECT_EQ (p->uiStateVersion.load(), ui + 1);
        EXPECT_EQ (p->channelMonitorVersion.load(), mon + 1);
        EXPECT_TRUE (p->resetRequested.load());
        c.check (*p);
    }
}

TEST (StateMigration, RootTagsAreAcceptedInAnyCaseAndSavedInTheCurrentSpelling)
{
    for (auto* tag : { "TesselParameters", "tesselparameters", "NIMBRELPARAMETERS" })
    {
        SCOPED_TRACE (tag);
        auto p = makeProcessor();
        loadXml (*p, doc (current, param ("mix", 0.25), tag));
        // The log repeats the tag as it stood in the document, while the save below uses the
        // current spelling.
        EXPECT_TRUE (lastLogLine (*p).endsWith (juce::String ("bytes, <") + tag + ">")) << lastLogLine (*p);
        EXPECT_FLOAT_EQ (raw (*p, "mix"), 0.25f);
        EXPECT_EQ (savedXml (*p)->getTagName(), "NimbrelParameters");
    }
}

TEST (StateMigration, UnreadableOrForeignBlocksChangeNothing)
{
    auto p = makeProcessor();
    // These values differ from the defaults and from the 0.1 in the blocks below, so either a load
    // or a reset would show in the final comparison.
    setRaw (*p, "mix", 0.8f);
    p->presetIndex = 12;
    const auto before = save (*p);
    const int link = p->linkVersion;

    const char junk[] = "VC2!x";
    // Five bytes cannot even hold the nine-byte frame. The length is passed explicitly, so the
    // terminator of the literal is left out.
    p->setStateInformation (junk, 5);
    EXPECT_TRUE (lastLogLine (*p).endsWith ("state NOT loaded: 5 bytes, not readable")) << lastLogLine (*p);
    // A negative size must be refused before it is converted to an unsigned one, where it would
    // become huge.
    p->setStateInformation (junk, -3);
    EXPECT_TRUE (lastLogLine (*p).endsWith ("state NOT loaded: -3 bytes, not readable"));

    // The frame and the XML are valid here, so the document is read and its tag logged, but a
    // foreign root must not change any value.
    loadXml (*p, doc (current, param ("mix", 0.1), "SomethingElse"));
    EXPECT_TRUE (lastLogLine (*p).contains ("bytes, <SomethingElse>"));

    auto good = blockFromXml (doc (current, param ("mix", 0.1)));
    // Only the first byte is altered, so the magic number is the sole reason for the refusal.
    static_cast<char*> (good.getData())[0] = 'X';   // wrong magic number
    p->setStateInformation (good.getData(), (int) good.getSize());
    EXPECT_TRUE (lastLogLine (*p).contains ("state NOT loaded: "));

    // Nesting this deep overflows the XML parser's stack; it must be refused, not parsed.
    juce::String deep = "<NimbrelParameters>" + juce::String::repeatedString ("<a>", 300000);
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) deep.getNumBytesAsUTF8());
    out << deep;
    out.writeByte (0);
    p->setStateInformation (out.getData(), (int) out.getDataSize());
    EXPECT_TRUE (lastLogLine (*p).contains ("state NOT loaded: "));

    // One snapshot covers all the attempts above, because none of them may leave a trace.
    EXPECT_EQ (before, save (*p));
    EXPECT_EQ (p->linkVersion.load(), link);
    EXPECT_FALSE (p->resetRequested.load());
}

TEST (StateMigration, ACurrentDocumentLogsItsSizeAndTag)
{
    auto p = makeProcessor();
    const auto block = save (*p);
    p->setStateInformation (block.getData(), (int) block.getSize());
    // The logged size is that of the whole block, including the header and closing zero.
    EXPECT_TRUE (lastLogLine (*p).endsWith ("state loaded: " + juce::String ((int) block.getSize()) + " bytes, <NimbrelParameters>"));
}

// A real document holds about 320 elements. A block far beyond that (a damaged or hostile one)
// is refused before it is parsed, so that opening a project never freezes its host; one within
// the bounds loads, keeping what the reader keeps (foreign elements) and dropping the rest.
TEST (StateMigration, DocumentsWithinTheBoundsLoadAndLargerOnesAreRefused)
{
    struct Case
    {
        const char* what;
        // Each count stresses a different place: children that will be dropped, elements nested in
        // a kept child, and attributes on the root.
        int unknownParams, nestedElements, rootAttributes;
        bool loads;
    };
    // The accepted and refused counts lie well apart, for example 3,000 and 20,000 elements, so
    // the test does not fix the exact limits. Nested elements count as well as direct children.
    const Case cases[] {
        { "a real state", 0, 0, 0, true },
        { "3,000 unknown parameters", 3000, 0, 0, true },
        { "20,000 unknown parameters", 20000, 0, 0, false },
        { "80,000 unknown parameters", 80000, 0, 0, false },
        { "3,000 elements inside one foreign child", 0, 3000, 0, true },
        { "20,000 elements inside one foreign child", 0, 20000, 0, false },
        { "8,000 root attributes", 0, 0, 8000, true },
        { "40,000 root attributes", 0, 0, 40000, false },
    };

    auto p = makeProcessor();
    auto base = savedXml (*p);
    // The documents carry mix 0.1 while the processor is set to 0.8 before each load, so the value
    // afterwards tells whether the block was applied.
    for (auto* c : base->getChildIterator())
        if (c->getStringAttribute ("id") == "mix")
            c->setAttribute ("value", 0.1);
    // Without the XML header the text begins directly with the root tag, which the slicing below
    // depends on.
    const auto baseText = base->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()).toStdString();
    const std::string rootTag = "<NimbrelParameters", rootEnd = "</NimbrelParameters>";

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::string text = rootTag;
        // The names are numbered because repeated attribute names would not be well-formed XML.
        for (int i = 0; i < c.rootAttributes; ++i)
            text += " extra" + std::to_string (i) + "=\"1\"";
        // Takes what lies between the root name and the closing tag, that is the root's own
        // attributes and its children. The extra attributes thus stand before them and the extra
        // elements after them.
        text += baseText.substr (rootTag.size(), baseText.size() - rootTag.size() - rootEnd.size());
        for (int i = 0; i < c.unknownParams; ++i)
            text += "<PARAM id=\"unknown_" + std::to_string (i) + "\" value=\"1\"/>";
        if (c.nestedElements > 0)
        {
            text += "<Foreign>";
            for (int i = 0; i < c.nestedElements; ++i)
                text += "<item/>";
            text += "</Foreign>";
        }
        text += rootEnd;

        // The processor is shared by all cases, so the value left by the previous load has to be
        // replaced.
        setRaw (*p, "mix", 0.8f);
        juce::MemoryOutputStream block;
        block.writeInt (0x21324356);
        // Here the length includes the closing zero, unlike in a block the processor saves, and
        // the smaller documents must load all the same.
        block.writeInt ((int) text.size() + 1);
        block.write (text.c_str(), text.size() + 1);
        p->setStateInformation (block.getData(), (int) block.getDataSize());

        // Compares two truth values, so a case that should load fails if it is refused, and the
        // other way round.
        EXPECT_EQ (lastLogLine (*p).contains ("state NOT loaded: " + juce::String ((int) block.getDataSize()) + " bytes, not readable"),
                   ! c.loads) << lastLogLine (*p);
        // After a refusal, mix must still be the 0.8 set above.
        EXPECT_FLOAT_EQ (raw (*p, "mix"), c.loads ? 0.1f : 0.8f);
        if (c.loads)
        {
            const auto saved = savedXml (*p);
            // Unknown parameters are dropped, so the count returns to 302, plus one when the
            // foreign element is there.
            EXPECT_EQ (saved->getNumChildElements(), 302 + (c.nestedElements > 0 ? 1 : 0));
            // The foreign element is kept with its whole content, not just as an empty tag.
            if (auto* foreign = saved->getChildByName ("Foreign"))
                EXPECT_EQ (foreign->getNumChildElements(), c.nestedElements);
            // Unknown root attributes are carried through, so 8,000 extra ones in the input appear
            // again in the save.
            EXPECT_EQ (saved->getNumAttributes(), base->getNumAttributes() + c.rootAttributes);
        }
    }
}
