/*
 * Checks the settings dump, a readable copy of a processor's parameters and saved state. The small
 * formatting helpers are tested on their own, then the whole dump on a fake processor whose
 * parameters and state block the test controls, and last on the real processor. The real one is
 * compared with the XML it saves, so the expected text follows whatever that state contains.
 */
#include "DiagnosticsTestSupport.h"
#include "core/NimbrelProcessor.h"
#include "diagnostics/SettingsDump.h"

#include <gtest/gtest.h>

using namespace ov::settings_copy_detail;

namespace
{
// Takes the value in the parameter's own unit and converts it to the 0 to 1 range that
// setValueNotifyingHost expects. The change is wrapped in a gesture, as JUCE asks for changes
// reported to a host.
void setPlain (juce::RangedAudioParameter& p, float plain)
{
    p.beginChangeGesture();
    p.setValueNotifyingHost (p.convertTo0to1 (plain));
    p.endChangeGesture();
}

juce::StringArray linesOf (const juce::String& text)
{
    juce::StringArray lines;
    lines.addTokens (text, "\n", {});
    return lines;
}

// A processor with one parameter of each kind and a saved state the test writes.
struct KindsProcessor : diagtest::FakeProcessor
{
    // addParameter hands ownership to the processor, so the raw pointers stay valid as long as it
    // lives. The order of the calls is the order of the rows in the dump.
    KindsProcessor()
    {
        addParameter (delay = new juce::AudioParameterFloat (
                          juce::ParameterID { "delay", 1 }, "Delay", juce::NormalisableRange<float> (0.0f, 500.0f), 0.0f,
                          juce::AudioParameterFloatAttributes().withLabel ("ms").withStringFromValueFunction (
                              [] (float v, int) { return juce::String (v, 1) + " ms"; })));
        // This parameter has a label but no text function, so Hz has to be added from the label.
        // The text of delay already ends in ms.
        addParameter (freq = new juce::AudioParameterFloat (
                          juce::ParameterID { "freq", 1 }, "Freq", juce::NormalisableRange<float> (20.0f, 48000.0f), 1000.0f,
                          juce::AudioParameterFloatAttributes().withLabel ("Hz")));
        addParameter (enabled = new juce::AudioParameterBool (juce::ParameterID { "enabled", 1 }, "Enabled", false));
        addParameter (mode = new juce::AudioParameterChoice (juce::ParameterID { "mode", 1 }, "Mode",
                                                             juce::StringArray { "A", "B", "C" }, 0));
        addParameter (steps = new juce::AudioParameterInt (juce::ParameterID { "steps", 1 }, "Steps", 0, 10, 2));
    }

    juce::AudioParameterFloat* delay;
    juce::AudioParameterFloat* freq;
    juce::AudioParameterBool* enabled;
    juce::AudioParameterChoice* mode;
    juce::AudioParameterInt* steps;
};
} // namespace

TEST (SettingsDump, NumbersAreTheShortestTextThatReadsBack)
{
    // Digits are added only until the text reads back as the same float. 1000 needs one digit and
    // so becomes 1e+03, 250 needs two and becomes 2.5e+02, and a third needs eight. Negative zero
    // loses its sign.
    const std::pair<float, const char*> cases[] = {
        { 0.5f, "0.5" }, { 0.1f, "0.1" }, { 1000.0f, "1e+03" }, { -0.0f, "0" }, { 3.0f, "3" },
        { 250.0f, "2.5e+02" }, { 48000.0f, "4.8e+04" }, { 0.423f, "0.423" }, { 1.0f / 3.0f, "0.33333334" },
    };
    for (auto& [value, text] : cases)
        EXPECT_EQ (number (value), text) << value;
}

TEST (SettingsDump, QuotedEscapesAndRefusesEmbeddedData)
{
    EXPECT_EQ (quoted ("a\"b\\c\r\n\td"), "\"a\\\"b\\\\c\\r\\n\\td\"");
    // 65536 characters is the longest text still copied; the two quotation marks bring it to
    // 65538. One character more gives the note with the length instead.
    EXPECT_EQ (quoted (juce::String::repeatedString ("x", 65536)).length(), 65538);
    EXPECT_EQ (quoted (juce::String::repeatedString ("x", 65537)), "(65537 characters -- embedded data, not copied)");
}

TEST (SettingsDump, RowsListMovedParametersInTheirOwnTerms)
{
    KindsProcessor p;
    // With nothing moved, the section keeps its title and shows a single placeholder row.
    EXPECT_TRUE (ov::buildSettingsDump (p).contains ("\n[PARAMETERS]\n  (everything at default)\n"));

    setPlain (*p.delay, 12.0f);
    setPlain (*p.freq, 48000.0f);
    *p.enabled = true;
    *p.mode = 2;
    *p.steps = 7;

    const auto lines = linesOf (ov::buildSettingsDump (p));
    EXPECT_EQ (lines[0], "# Fake 1.5.0 -- settings");
    EXPECT_EQ (lines[1], "# 5 of 5 parameters moved from default; the rest are at default and not listed.");
    EXPECT_EQ (lines[4], "[PARAMETERS]");
    // Names are padded to the longest listed name, enabled with 7 characters, and values to the
    // longest value, 4.8e+04, so the brackets line up. A longer name or value in this test shifts
    // every expected row.
    EXPECT_EQ (lines[5], "  delay   = 12       (12.0 ms; default 0.0 ms)") << "the label is not added twice";
    // Only the start and the end are compared, which leaves open how many decimals JUCE prints for
    // the value.
    EXPECT_TRUE (lines[6].startsWith ("  freq    = 4.8e+04  (48000")) << lines[6];
    EXPECT_TRUE (lines[6].endsWith (" Hz)")) << lines[6];
    EXPECT_EQ (lines[7], "  enabled = true     (On; default Off)");
    EXPECT_EQ (lines[8], "  mode    = 2        (C; default A)");
    // For a choice the value is the index and the bracket shows its name, so 2 stands beside C. An
    // integer shows the same number in both places.
    EXPECT_EQ (lines[9], "  steps   = 7        (7; default 2)");
}

TEST (SettingsDump, OtherStateShowsEverythingButParameters)
{
    KindsProcessor p;
    juce::XmlElement root ("NimbrelParameters");
    root.setAttribute ("presetIndex", 3);
    root.setAttribute ("note", "line1\nsay \"hi\"");
    // Parameter elements must not appear in the dump. The lower-case param further down is skipped
    // as well, along with its child Hidden.
    root.createNewChildElement ("PARAM")->setAttribute ("id", "mix");
    auto* ui = root.createNewChildElement ("UI");
    ui->setAttribute ("width", 800);
    ui->createNewChildElement ("Inner")->setAttribute ("a", 1);
    // JUCE keeps text as a child element with an empty tag name and a text attribute, which is why
    // the expected path ends in a slash.
    root.createNewChildElement ("Blob")->addTextElement ("some text");
    root.createNewChildElement ("param")->createNewChildElement ("Hidden")->setAttribute ("b", 2);
    // Writes the XML in JUCE's binary form, whose header getXmlFromBinary looks for. The garbage
    // used later has no such header and is reported as not XML.
    juce::AudioProcessor::copyXmlToBinary (root, p.state);

    const auto dump = ov::buildSettingsDump (p);
    const auto other = dump.fromFirstOccurrenceOf ("\n\n[OTHER STATE]  (saved with the session, not parameters)\n", false, false);
    // Everything after the title is compared, so an additional row fails too. If the title is
    // missing, the remainder is empty and the comparison fails.
    EXPECT_EQ (other, "  NimbrelParameters: presetIndex=\"3\"\n"
                      "  NimbrelParameters: note=\"line1\\nsay \\\"hi\\\"\"\n"
                      "  UI: width=\"800\"\n"
                      "  UI/Inner: a=\"1\"\n"
                      "  Blob/: text=\"some text\"\n");

    const char garbage[] = "not a state block";
    p.state.replaceAll (garbage, sizeof (garbage));
    EXPECT_TRUE (ov::buildSettingsDump (p).endsWith ("[OTHER STATE]  (saved with the session, not parameters)\n"
                                                     "  (the saved state is not XML -- not shown)\n"));
    // An empty state block leaves out the section together with its title.
    p.state.reset();
    EXPECT_FALSE (ov::buildSettingsDump (p).contains ("[OTHER STATE]"));
}

TEST (SettingsDump, ReproducesTheProcessorsSavedState)
{
    diagtest::ScopedTempHome home;
    NimbrelProcessor processor;

    const auto atDefault = ov::buildSettingsDump (processor);
    EXPECT_TRUE (atDefault.startsWith ("# NIMBREL 1.5.0 -- settings\n# 0 of 302 parameters moved from default;"));

    // Adds a root property with a line break and a child element that is no parameter, so the
    // loops below meet both kinds. The null argument means no undo manager records the change.
    processor.parameters.state.setProperty ("uiNote", "two\nlines", nullptr);
    processor.parameters.state.appendChild (juce::ValueTree ("EXTRA", { { "key", 42 } }), nullptr);
    setPlain (*processor.parameters.getParameter ("filter_path"), 1.0f);
    setPlain (*processor.parameters.getParameter ("centre_mix"), 0.9f);
    processor.livePairs.store (1);   // only the front pair has speakers

    const auto dump = ov::buildSettingsDump (processor);
    const auto lines = linesOf (dump);
    EXPECT_EQ (lines[1], "# 2 of 302 parameters moved from default; the rest are at default and not listed.");
    EXPECT_TRUE (lines[5].startsWith ("  filter_path = true ")) << lines[5];
    EXPECT_FALSE (lines[5].endsWith ("[no control]"));
    EXPECT_TRUE (lines[6].startsWith ("  centre_mix  = 0.9")) << lines[6];
    // centre_mix was moved, so it is still listed, but marked because only one pair is live.
    // filter_path above carries no such mark.
    EXPECT_TRUE (lines[6].endsWith ("  [no control]")) << "its pair has no speakers";

    // Every root attribute and every element that is not a parameter appears, escaped.
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);
    // The newline on both sides means each attribute must fill a line of its own, with its value
    // escaped by the same quoted() helper.
    for (int i = 0; i < xml->getNumAttributes(); ++i)
        EXPECT_TRUE (dump.contains ("\n  " + xml->getTagName() + ": " + xml->getAttributeName (i) + "="
                                    + quoted (xml->getAttributeValue (i)) + "\n"))
            << xml->getAttributeName (i);
    for (auto* child : xml->getChildIterator())
    {
        if (child->hasTagName ("PARAM"))
            continue;
        // A child without attributes has no attribute name to look for.
        if (child->getNumAttributes() > 0)
            EXPECT_TRUE (dump.contains ("\n  " + child->getTagName() + ": " + child->getAttributeName (0) + "="))
                << child->getTagName();
    }
    EXPECT_FALSE (dump.contains ("\n  PARAM"));
}
