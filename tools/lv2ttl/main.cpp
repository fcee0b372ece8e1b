// nimbrel-lv2-ttl BUNDLE_DIR: brings the LV2 bundle's metadata, as JUCE 7.0.5's TTL writer leaves it,
// to what hosts read. The build runs it right after JUCE's helper has written the bundle; running it
// again changes nothing. Exit status 1 when a file cannot be read or written or misses a parameter.
//
// dsp.ttl:
// - every parameter that is never automatable gets the standard hint lv2:portProperty pprop:notAutomatic;
// - choices and switches are typed as hosts read patch parameters: a choice is atom:Int with
//   lv2:enumeration and lv2:integer, a switch atom:Bool with lv2:toggled; JUCE writes every scale
//   point's rdf:value normalised to 0..1 although lv2:minimum, lv2:maximum and lv2:default are plain,
//   so a host that sent a point's value chose the wrong entry: each point now carries its plain value
//   (the choice's index), the value the plug-in takes;
// - the plug-in is an lv2:ReverbPlugin, and says how long its tail rings (kTailPredicate);
// - the maintainer's empty homepage and mailbox (<>, which hosts show as the file's own path) go;
// - both atom ports are lv2:connectionOptional, and urid:map, opts:options and bufs:boundedBlockLength
//   are optional features: the entry layer (plugin/source/core/Lv2Entry.cpp) stands in for each one a
//   host does not offer, so hosts with plain ports only can load the plug-in and play its defaults.
// manifest.ttl:
// - the same class; the nameless preset JUCE writes for the single program goes (loading it did
//   nothing, and hosts listed it as a blank entry).

#include "core/NimbrelProcessor.h"
#include "params/ParamIds.h"
#include "params/ParameterLayout.h"

#include <iostream>

namespace
{
const juce::String kNotAutomatic = "\tlv2:portProperty pprop:notAutomatic ;";
const juce::String kPluginUri = "<" JucePlugin_LV2URI ">";
const juce::String kReverbClass = "\ta lv2:Plugin , lv2:ReverbPlugin ;";
const juce::String kConnectionOptional = "\t\tlv2:portProperty lv2:connectionOptional ;";

const nimbrel::params::ParamDefinition* definitionOf (const juce::String& id)
{
    return nimbrel::params::findDefinition (nimbrel::params::splitPairId (id).second);
}

// The index of the line that ends the statement starting at `from` (one ending in " ." or "] .").
int statementEnd (const juce::StringArray& lines, int from)
{
    for (int i = from; i < lines.size(); ++i)
        if (lines[i].trimEnd().endsWith (" ."))
            return i;
    return -1;
}

bool replaceLine (juce::StringArray& lines, int from, int to, const juce::String& oldLine, const juce::String& newLine)
{
    for (int i = from; i <= to; ++i)
        if (lines[i] == oldLine || lines[i] == newLine)
        {
            lines.set (i, newLine);
            return true;
        }
    return false;
}

// One parameter's statement: the notAutomatic mark, the type and flags of a choice or switch, and
// plain scale point values. False when the statement is not where JUCE writes it.
bool describeParameter (juce::StringArray& lines, const juce::String& id, const nimbrel::params::ParamDefinition& definition)
{
    const int at = lines.indexOf ("plug:" + id);
    if (at < 0 || at + 1 >= lines.size() || lines[at + 1].trim() != "a lv2:Parameter ;")
        return false;
    if (! definition.automatable && lines[at + 2] != kNotAutomatic)
        lines.insert (at + 2, kNotAutomatic);
    const int end = statementEnd (lines, at);
    if (end < 0)
        return false;

    using nimbrel::params::Kind;
    if (definition.kind == Kind::floating)
        return true;
    const bool choice = definition.kind == Kind::choice;
    if (! replaceLine (lines, at, end, "\trdfs:range atom:Float ;", choice ? "\trdfs:range atom:Int ;" : "\trdfs:range atom:Bool ;"))
        return false;
    if (choice && ! replaceLine (lines, at, end, "\tlv2:portProperty lv2:enumeration ;", "\tlv2:portProperty lv2:enumeration , lv2:integer ;"))
        return false;
    int point = 0;
    for (int i = at; i <= end; ++i)
        if (lines[i].trim().startsWith ("rdf:value "))
            lines.set (i, "\t\trdf:value " + juce::String (point++) + " ;");
    const int expected = choice ? definition.choices.size() : 2;
    return point == expected;
}

bool describePlugin (juce::StringArray& lines)
{
    const int at = lines.indexOf (kPluginUri);
    const int end = at < 0 ? -1 : statementEnd (lines, at);
    if (end < 0 || ! replaceLine (lines, at, end, "\ta lv2:Plugin ;", kReverbClass))
        return false;
    for (int i = end; i > at; --i)
        if (lines[i] == "\t\tfoaf:homepage <> ;" || lines[i] == "\t\tfoaf:mbox <> ;")
            lines.remove (i);

    const auto tailLine = "\t" + juce::String (NimbrelProcessor::kTailPredicate) + " " + juce::String (NimbrelProcessor::kTailSeconds, 1) + " ;";
    const int name = lines.indexOf ("\tdoap:name \"" JucePlugin_Name "\" ;", false, at);
    if (name < 0)
        return false;
    if (lines[name + 1] != tailLine)
        lines.insert (name + 1, tailLine);

    // The tail's property, defined for validators and readers that look it up.
    if (! lines.contains (NimbrelProcessor::kTailPredicate))
    {
        const char* definition[] { NimbrelProcessor::kTailPredicate, "\ta rdf:Property ;", "\trdfs:label \"tail\" ;",
                                   "\trdfs:comment \"How long the output may ring after the input stops, in seconds.\" ;",
                                   "\trdfs:range xsd:double .", "" };
        for (int i = 0; i < (int) std::size (definition); ++i)
            lines.insert (at + i, definition[i]);
    }

    // JUCE requires all three features; the entry layer stands in for whichever a host lacks.
    const int plugin = lines.indexOf (kPluginUri);
    const int required = lines.indexOf ("\tlv2:requiredFeature", false, plugin);
    if (required >= 0)
    {
        if (lines[required + 1].trim() != "urid:map ," || lines[required + 2].trim() != "opts:options ,"
            || lines[required + 3].trim() != "bufs:boundedBlockLength ;")
            return false;
        lines.removeRange (required, 4);
        const int optional = lines.indexOf ("\tlv2:optionalFeature", false, plugin);
        if (optional < 0 || lines[optional + 1] != "\t\tlv2:hardRTCapable ;")
            return false;
        lines.set (optional + 1, "\t\tlv2:hardRTCapable , urid:map , opts:options , bufs:boundedBlockLength ;");
    }

    int atomPorts = 0;
    for (int i = plugin; i < lines.size(); ++i)
        if (lines[i] == "\t\ta lv2:InputPort , atom:AtomPort ;" || lines[i] == "\t\ta lv2:OutputPort , atom:AtomPort ;")
        {
            ++atomPorts;
            if (lines[i + 1] != kConnectionOptional)
                lines.insert (i + 1, kConnectionOptional);
        }
    return atomPorts == 2;
}

bool describeManifest (juce::StringArray& lines)
{
    const int at = lines.indexOf (kPluginUri);
    if (at < 0 || ! replaceLine (lines, at, at + 1, "\ta lv2:Plugin ;", kReverbClass))
        return false;
    // "<URI:presetN>" statements for programs without a name.
    for (int i = lines.size() - 1; i >= 0; --i)
    {
        if (! lines[i].startsWith ("<" JucePlugin_LV2URI ":preset"))
            continue;
        const int end = statementEnd (lines, i);
        if (end < 0)
            return false;
        bool nameless = false;
        for (int j = i; j <= end; ++j)
            nameless = nameless || lines[j] == "\trdfs:label \"\" ;";
        if (! nameless)
            continue;
        const int blank = end + 1 < lines.size() && lines[end + 1].isEmpty() ? 1 : 0;
        lines.removeRange (i, end - i + 1 + blank);
    }
    return true;
}

bool rewrite (const juce::File& file, const std::function<bool (juce::StringArray&)>& edit)
{
    juce::StringArray lines;
    lines.addLines (file.loadFileAsString().trimCharactersAtEnd ("\n"));
    if (lines.isEmpty())
    {
        std::cerr << "nimbrel-lv2-ttl: cannot read " << file.getFullPathName() << '\n';
        return false;
    }
    if (! edit (lines))
        return false;
    if (! file.replaceWithText (lines.joinIntoString ("\n") + "\n", false, false, "\n"))
    {
        std::cerr << "nimbrel-lv2-ttl: cannot write " << file.getFullPathName() << '\n';
        return false;
    }
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: nimbrel-lv2-ttl BUNDLE_DIR\n";
        return 2;
    }
    const auto bundle = juce::File (juce::String::fromUTF8 (argv[1]));
    const auto dsp = bundle.getChildFile ("dsp.ttl");
    const auto manifest = bundle.getChildFile ("manifest.ttl");

    const bool dspDone = rewrite (dsp, [&] (juce::StringArray& lines)
    {
        int missing = 0;
        for (const auto& id : nimbrel::params::allParamIds())
        {
            const auto* definition = definitionOf (id);
            if (definition == nullptr || ! describeParameter (lines, id, *definition))
            {
                std::cerr << "nimbrel-lv2-ttl: parameter " << id << " not as expected in " << dsp.getFullPathName() << '\n';
                ++missing;
            }
        }
        if (! describePlugin (lines))
        {
            std::cerr << "nimbrel-lv2-ttl: the plug-in's statement is not as expected in " << dsp.getFullPathName() << '\n';
            return false;
        }
        return missing == 0;
    });
    const bool manifestDone = rewrite (manifest, [&] (juce::StringArray& lines)
    {
        if (describeManifest (lines))
            return true;
        std::cerr << "nimbrel-lv2-ttl: the plug-in's statement is not as expected in " << manifest.getFullPathName() << '\n';
        return false;
    });
    if (! dspDone || ! manifestDone)
        return 1;
    std::cout << "nimbrel-lv2-ttl: " << dsp.getFullPathName() << " and manifest.ttl described for hosts\n";
    return 0;
}
