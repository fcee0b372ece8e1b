/*
 * Writes the changed parameters and the remaining saved state as text. buildSettingsDump first
 * collects a row for each parameter away from its default, then measures the rows to align the
 * columns, and finally asks the processor for its saved state and walks that as XML. otherState
 * skips PARAM elements there, since parameters have their own section. The helpers hold no state,
 * and each saved value passes through quoted, so a line break inside it cannot split a report
 * line.
 */
#include "diagnostics/SettingsDump.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace ov
{
namespace settings_copy_detail
{
// With the label "Hz", the text "350" becomes "350 Hz", while "350 Hz" stays as it is. The
// comparison is case-sensitive.
juce::String readout (juce::AudioProcessorParameter& parameter, float normalisedValue)
{
    auto text = parameter.getText (normalisedValue, 64).substring (0, 64).trim();
    const auto label = parameter.getLabel().trim();
    if (label.isNotEmpty() && ! text.endsWith (label))
        text << " " << label;
    return text;
}

juce::String quoted (const juce::String& text)
{
    if (text.length() > 65536)
        return "(" + juce::String (text.length()) + " characters -- embedded data, not copied)";
    // The backslash has to be replaced first; done later, it would double the backslashes that the
    // other replacements add.
    return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"").replace ("\r", "\\r").replace ("\n", "\\n").replace ("\t", "\\t") + "\"";
}

// Walks depth first, so a parent's line comes before those of its children. A UI element that
// holds only SIZE with w="800" gives the single line UI/SIZE: w="800".
void otherState (const juce::XmlElement& element, const juce::String& path, juce::StringArray& out)
{
    // Returning here also skips everything nested inside the PARAM element.
    if (element.getTagName().equalsIgnoreCase ("PARAM"))
        return;

    juce::StringArray attributes;
    for (int i = 0; i < element.getNumAttributes(); ++i)
        attributes.add (element.getAttributeName (i) + "=" + quoted (element.getAttributeValue (i)));

    if (! attributes.isEmpty())
        out.add ("  " + path + ": " + attributes.joinIntoString (" "));
    else if (element.getFirstChildElement() == nullptr && element.getAllSubText().trim().isNotEmpty())
        out.add ("  " + path + ": " + quoted (element.getAllSubText()));

    for (auto* child = element.getFirstChildElement(); child != nullptr; child = child->getNextElement())
        otherState (*child, path + "/" + child->getTagName(), out);
}

juce::String number (float value)
{
    char buffer[32] {};
    // Stops at the first precision that reads back as the same float: 0.423f fails as 0.4 and 0.42
    // and passes as 0.423. Nine significant digits are enough for every finite float, so the last
    // round settles the rest.
    for (int precision = 1; precision <= 9; ++precision)
    {
        std::snprintf (buffer, sizeof (buffer), "%.*g", precision, (double) value);
        if ((float) std::strtod (buffer, nullptr) == value)
            break;
    }
    juce::String text (buffer);
    // Negative zero equals zero, but %g prints its sign, which is dropped here.
    return text == "-0" ? juce::String ("0") : text;
}
} // namespace settings_copy_detail

juce::String buildSettingsDump (juce::AudioProcessor& processor)
{
    using namespace settings_copy_detail;

    struct Row
    {
        juce::String id, value, now, defaultText;
        bool control = true;
    };
    std::vector<Row> rows;
    const auto& parameters = processor.getParameters();

    for (auto* p : parameters)
    {
        const float v = p->getValue();
        const float d = p->getDefaultValue();
        // Both values are normalised to 0..1, so one tolerance serves parameters of every range
        // and hides float rounding.
        if (std::abs (v - d) < 0.000001f)
            continue;

        Row row;
        // A parameter without an ID is listed by its name, limited to 64 characters.
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p))
            row.id = withId->getParameterID();
        else
            row.id = p->getName (64);

        // Choice, bool and int parameters are also RangedAudioParameters, so they must be tested
        // before that general case. Otherwise they would be printed as plain converted floats.
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (p))
            row.value = juce::String (choice->getIndex());
        else if (dynamic_cast<juce::AudioParameterBool*> (p) != nullptr)
            row.value = v >= 0.5f ? "true" : "false";
        else if (auto* integer = dynamic_cast<juce::AudioParameterInt*> (p))
            row.value = juce::String (integer->get());
        else if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            row.value = number (ranged->convertFrom0to1 (v));
        else
            row.value = number (v);

        row.now = readout (*p, v);
        row.defaultText = readout (*p, d);
        // Parameters that cannot be automated are marked "[no control]" in the listing.
        row.control = p->isAutomatable();
        rows.push_back (row);
    }

    juce::StringArray lines;
    const auto name = processor.getName();
    const juce::String version (NIMBREL_VERSION_STRING);
    // The version is added only if the processor's name does not already contain it.
    lines.add ("# " + name + (name.contains (version) ? juce::String() : " " + version) + " -- settings");
    lines.add ("# " + juce::String ((int) rows.size()) + " of " + juce::String (parameters.size())
               + " parameters moved from default; the rest are at default and not listed.");
    lines.add ("# <id> = <value>  (<what the face shows>; default <...>)   value: real units, a choice's index");
    lines.add ({});
    lines.add ("[PARAMETERS]");

    if (rows.empty())
    {
        lines.add ("  (everything at default)");
    }
    else
    {
        // The widths need a pass of their own, because the longest id and value must be known
        // before the first row is written.
        int idWidth = 0, valueWidth = 0;
        for (auto& r : rows)
        {
            idWidth = juce::jmax (idWidth, r.id.length());
            valueWidth = juce::jmax (valueWidth, r.value.length());
        }
        for (auto& r : rows)
            lines.add ("  " + r.id.paddedRight (' ', idWidth) + " = " + r.value.paddedRight (' ', valueWidth) + "  ("
                       + r.now + "; default " + r.defaultText + ")" + (r.control ? "" : "  [no control]"));
    }

    juce::MemoryBlock state;
    processor.getStateInformation (state);
    juce::StringArray other;
    // The result is null unless the state was stored in JUCE's binary XML form. State in another
    // form gets a short note, and empty state adds no section at all.
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize()))
    {
        // The root's attributes are written here, one to a line, because otherState is called only
        // for its children. Their paths therefore start at the child's tag and leave out the
        // root's.
        for (int i = 0; i < xml->getNumAttributes(); ++i)
            other.add ("  " + xml->getTagName() + ": " + xml->getAttributeName (i) + "=" + quoted (xml->getAttributeValue (i)));
        for (auto* child = xml->getFirstChildElement(); child != nullptr; child = child->getNextElement())
            otherState (*child, child->getTagName(), other);
    }
    else if (state.getSize() > 0)
    {
        other.add ("  (the saved state is not XML -- not shown)");
    }

    if (! other.isEmpty())
    {
        lines.add ({});
        lines.add ("[OTHER STATE]  (saved with the session, not parameters)");
        lines.addArray (other);
    }

    return lines.joinIntoString ("\n") + "\n";
}
} // namespace ov
