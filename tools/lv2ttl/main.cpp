// nimbrel-lv2-ttl BUNDLE_DIR: marks in the LV2 bundle's dsp.ttl every parameter that is never
// automatable with the standard LV2 hint, lv2:portProperty pprop:notAutomatic; JUCE 7.0.5's TTL
// writer marks none. The build runs it right after JUCE's helper has written the bundle; running it
// again changes nothing. Exit status 1 when the file cannot be read or written or misses a parameter.

#include "params/ParamIds.h"
#include "params/ParameterLayout.h"

#include <iostream>

namespace
{
const juce::String kMark = "\tlv2:portProperty pprop:notAutomatic ;";

// Base flag off: never automatable, whatever pairs are live (the pair classes only narrow the flag).
bool neverAutomatable (const juce::String& id)
{
    const auto* definition = nimbrel::params::findDefinition (nimbrel::params::splitPairId (id).second);
    return definition != nullptr && ! definition->automatable;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: nimbrel-lv2-ttl BUNDLE_DIR\n";
        return 2;
    }
    const auto ttl = juce::File (juce::String::fromUTF8 (argv[1])).getChildFile ("dsp.ttl");
    juce::StringArray lines;
    lines.addLines (ttl.loadFileAsString().trimCharactersAtEnd ("\n"));
    if (lines.isEmpty())
    {
        std::cerr << "nimbrel-lv2-ttl: cannot read " << ttl.getFullPathName() << '\n';
        return 1;
    }

    int marked = 0, missing = 0;
    for (const auto& id : nimbrel::params::allParamIds())
    {
        if (! neverAutomatable (id))
            continue;
        // JUCE writes each parameter as "plug:<id>" followed by "\ta lv2:Parameter ;".
        const int at = lines.indexOf ("plug:" + id);
        if (at < 0 || at + 1 >= lines.size() || lines[at + 1].trim() != "a lv2:Parameter ;")
        {
            std::cerr << "nimbrel-lv2-ttl: no parameter " << id << " in " << ttl.getFullPathName() << '\n';
            ++missing;
            continue;
        }
        if (lines[at + 2] != kMark)
            lines.insert (at + 2, kMark);
        ++marked;
    }
    if (missing > 0)
        return 1;
    if (! ttl.replaceWithText (lines.joinIntoString ("\n") + "\n", false, false, "\n"))
    {
        std::cerr << "nimbrel-lv2-ttl: cannot write " << ttl.getFullPathName() << '\n';
        return 1;
    }
    std::cout << "nimbrel-lv2-ttl: " << marked << " parameters marked notAutomatic\n";
    return 0;
}
