#include "presets/UserPresets.h"

#include "core/RegularFile.h"
#include "core/XmlNesting.h"
#include "core/XmlTextGuard.h"

#include <cmath>

namespace
{
juce::String withoutControlCharacters (const juce::String& s)
{
    juce::String out;
    out.preallocateBytes (s.getNumBytesAsUTF8());
    for (auto p = s.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c >= 0x20 && c != 0x7f)
            out += juce::String::charToString (c);
    }
    return out;
}

// The white space a name loses at its ends: exactly what the page's String.trim() removes (once
// control characters are gone). JUCE's own trim asks the C library, whose answer for U+00A0 and
// other Unicode spaces depends on the host's locale.
bool isNameSpace (juce::juce_wchar c)
{
    return c == 0x20 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029
           || c == 0x202f || c == 0x205f || c == 0x3000 || c == 0xfeff;
}

juce::String trimmed (const juce::String& s, bool atStart, bool atEnd)
{
    auto begin = s.getCharPointer(), end = begin.findTerminatingNull();
    if (atStart)
        while (begin != end && isNameSpace (*begin))
            ++begin;
    if (atEnd)
        while (end != begin && isNameSpace (*(end - 1)))
            --end;
    return juce::String (begin, end);
}
} // namespace

juce::File UserPresets::folder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
        .getChildFile ("Orlavane")
        .getChildFile ("NIMBREL")
        .getChildFile ("Presets");
}

void UserPresets::rescan()
{
    juce::StringArray found;
    const auto dir = folder();
    if (dir.isDirectory())
        for (const auto& f : dir.findChildFiles (juce::File::findFiles, false, juce::String ("*") + extension))
            found.add (f.getFileNameWithoutExtension());
    found.sortNatural();

    if (found != names)
        names = found;
}

juce::String UserPresets::cleanName (const juce::String& name)
{
    auto s = trimmed (withoutControlCharacters (name), true, true);
    s = trimmed (juce::File::createLegalFileName (s), true, true);
    while (s.startsWithChar ('.'))
        s = trimmed (s.substring (1), true, false);
    return trimmed (s.substring (0, maxNameLength), false, true);
}

juce::File UserPresets::fileFor (const juce::String& name) const
{
    // Listed and cleaned names never hold a separator; refuse one rather than leave the folder.
    if (name.containsAnyOf ("/\\") || name == ".." || name == ".")
        return {};
    // getChildFile reads a leading '~' as a home folder, which put "~x" outside the folder.
    return juce::File (folder().getFullPathName() + juce::File::getSeparatorString() + name + extension);
}

UserPresets::Values UserPresets::read (const juce::String& name) const
{
    const auto file = fileFor (name);
    if (file == juce::File())
        return {};
    // A real preset is about 2.5 KB with 38 elements; anything far larger is not one and is not
    // parsed. Only a regular file is read (a FIFO would block, /dev/zero never end).
    constexpr std::size_t maxFileBytes = 1 << 20;
    constexpr nimbrel::XmlLimits limits { 64, 4096, 10000 };
    const auto bytes = nimbrel::readRegularFile (file, maxFileBytes);
    if (! bytes || ! nimbrel::xmlWithinLimits (static_cast<const char*> (bytes->getData()), bytes->getSize(), limits)
        || ! nimbrel::xmlTextSafeToParse (static_cast<const char*> (bytes->getData()), bytes->getSize()))
        return {};
    const auto xml = juce::XmlDocument::parse (bytes->toString());
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase ("NimbrelPreset"))
        return {};

    Values values;
    for (auto* child : xml->getChildIterator())
    {
        if (! child->getTagName().equalsIgnoreCase ("PARAM")
            || ! child->hasAttribute ("id") || ! child->hasAttribute ("value"))
            continue;

        const auto value = (float) child->getStringAttribute ("value").getDoubleValue();
        // "nan", "inf" or an overflowing number would reach the parameters as garbage.
        if (! std::isfinite (value))
            continue;
        values.emplace_back (child->getStringAttribute ("id"), value);
    }
    return values;
}

bool UserPresets::write (const juce::String& name, const Values& values)
{
    const auto clean = cleanName (name);
    if (clean.isEmpty())
        return false;

    juce::XmlElement root ("NimbrelPreset");
    root.setAttribute ("version", "1");
    root.setAttribute ("name", clean);
    for (const auto& [id, value] : values)
    {
        auto* p = root.createNewChildElement ("PARAM");
        p->setAttribute ("id", id);
        p->setAttribute ("value", (double) value);
    }

    const auto dir = folder();
    if (dir.existsAsFile() || dir.createDirectory().failed())
        return false;

    bool ok = false;
    {
        juce::TemporaryFile temp (fileFor (clean));
        {
            juce::FileOutputStream out (temp.getFile());
            if (out.openedOk())
            {
                root.writeTo (out);
                out.flush();
                ok = out.getStatus().wasOk();
            }
        }
        if (ok)
            ok = temp.overwriteTargetFileWithTemporary();
        temp.deleteTemporaryFile();
    }

    rescan();
    return ok;
}
