/*
 * Checks, parses and upgrades saved state blocks, and writes the interface values back as root
 * attributes. A load enters at read(), which has parseBlock() vet and parse the bytes, checks the
 * root tag and hands the tree to migrate(). There the children are held in a vector beside an id
 * index of raw pointers, so a step that removes children must be followed by a rebuild before the
 * next lookup. The steps depend on their order: old ids are renamed first, old group values are
 * copied before their sources are dropped, and general defaults come last. Nothing outside the
 * returned LoadResult is changed.
 */
#include "core/StateDocument.h"

#include "core/XmlNesting.h"
#include "core/XmlTextGuard.h"
#include "params/ParameterLayout.h"
#include "presets/PresetManager.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <vector>

namespace nimbrel::state
{
using namespace nimbrel::params;

namespace
{
// A real document holds about 320 elements and 640 attributes; these bounds leave room for
// every older layout and still refuse, before parsing, a block that would freeze its host.
constexpr XmlLimits kLimits { 64, 4096, 10000 };
// Must name the same attributes that setInterfaceAttributes() sets. One missing here would keep
// its old place on a restored root instead of moving to the end, and the saved bytes could then
// differ from one save to the next.
const char* const kWriterAttributes[] {
    "hissEnabled", "presetIndex", "presetTable", "userPreset", "autoGainEnabled", "ascendDescendLinked",
    "editorWidth", "editorHeight", "lowerPanel", "modView", "linkMask", "surroundPair", "monitorMute",
    "monitorSolo", "paramSchema"
};
const juce::Identifier idAttr ("id");
const juce::Identifier valueAttr ("value");

// Tests the full id, pair prefix included. The set is built on the first call and reused, because
// the migration asks this for each child.
bool isLayoutId (const juce::String& id)
{
    static const std::set<juce::String> ids (allParamIds().begin(), allParamIds().end());
    return ids.count (id) > 0;
}

// The full id is checked before it is split, so an id outside the layout gives null even if its
// second part alone would match a definition. Prefixed ids share the definition of their
// unprefixed parameter.
const ParamDefinition* definitionOf (const juce::String& id)
{
    if (! isLayoutId (id))
        return nullptr;
    return findDefinition (splitPairId (id).second);
}

float defaultOf (const juce::String& id)
{
    if (auto* d = definitionOf (id))
        return d->defaultValue;
    return 0.0f;
}

juce::String numberText (double v)
{
    // The same text form the parameter tree writes, so values read back exactly.
    return juce::var (v).toString();
}

// The root's children, taken out of JUCE's singly linked list for the migration: removing a
// child there walks the list from its head and appending walks to its tail, which made a load
// quadratic in the number of children. Here every pass is linear, and the children go back
// into the root once, in order, at the end.
using Children = std::vector<std::unique_ptr<juce::XmlElement>>;

// Ownership passes to the returned vector and the parent is left without children, as
// giveChildren() later requires.
Children takeChildren (juce::XmlElement& parent)
{
    Children children;
    while (auto* c = parent.getFirstChildElement())
    {
        // The false argument keeps the element alive, since the unique_ptr on the next line takes
        // it over.
        parent.removeChildElement (c, false);  // the head: found at once
        children.emplace_back (c);
    }
    return children;
}

// Prepending is the one insertion JUCE does in constant time; parent must have no children.
void giveChildren (juce::XmlElement& parent, Children& children)
{
    // Walking backwards makes the prepends restore the order: for a, b, c it inserts c, then b,
    // then a. release() gives each element to the parent, so the vector holds only null pointers
    // until it is cleared.
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        parent.prependChildElement (it->release());
    children.clear();
}

// Keeps the order of the survivors and deletes the rest. A ParamIndex over the same children then
// holds dangling pointers until its rebuild().
template <typename Predicate>
void removeChildrenIf (Children& children, Predicate doomed)
{
    children.erase (std::remove_if (children.begin(), children.end(),
                                    [&] (const std::unique_ptr<juce::XmlElement>& c) { return doomed (*c); }),
                    children.end());
}

// The document's children by id: the first child in document order wins.
class ParamIndex
{
public:
    // Keeps a reference to the vector, which must outlive the index.
    explicit ParamIndex (Children& c) : children (c) { rebuild(); }

    void rebuild()
    {
        first.clear();
        // emplace() does not replace an existing key, which is what lets the first of several
        // children with one id win.
        for (auto& c : children)
            first.emplace (c->getStringAttribute (idAttr), c.get());
    }

    juce::XmlElement* find (const juce::String& id) const
    {
        auto it = first.find (id);
        return it == first.end() ? nullptr : it->second;
    }

    bool has (const juce::String& id) const { return find (id) != nullptr; }

    // The value of the child with that id, when it exists and carries one.
    bool valueOf (const juce::String& id, double& v) const
    {
        // On a false return v is left untouched, so callers can set a fallback beforehand.
        auto* c = find (id);
        if (c == nullptr || ! c->hasAttribute (valueAttr.toString()))
            return false;
        v = c->getDoubleAttribute (valueAttr);
        return true;
    }

    // Callers check has() first: for an id already present this would add a second child that
    // find() never returns. Growing the vector moves the owning pointers but not the elements, so
    // the pointers in the index stay valid.
    juce::XmlElement& append (const juce::String& id, double v)
    {
        auto* c = children.emplace_back (std::make_unique<juce::XmlElement> ("PARAM")).get();
        c->setAttribute (idAttr, id);
        c->setAttribute (valueAttr, numberText (v));
        first.emplace (id, c);
        return *c;
    }

    void setOrAdd (const juce::String& id, double v)
    {
        if (auto* c = find (id))
            c->setAttribute (valueAttr, numberText (v));
        else
            append (id, v);
    }

private:
    Children& children;
    std::map<juce::String, juce::XmlElement*> first;
};

// Pair 0 uses the plain id; the other pairs put their name and an underscore in front. p must be a
// valid index into kPairIds.
juce::String pairPrefix (int p)
{
    return p == 0 ? juce::String() : juce::String (kPairIds[(size_t) p]) + "_";
}

// Text content has no place in a value tree, and converting it trips the tree's checks.
void removeTextElements (Children& children)
{
    // Text is removed at this level first, then in each remaining child by the same take, filter
    // and give back steps. The recursion goes as deep as the document, which parseBlock() limits
    // to 64 levels.
    removeChildrenIf (children, [] (const juce::XmlElement& c) { return c.isTextElement(); });
    for (auto& c : children)
    {
        if (c->getFirstChildElement() == nullptr)
            continue;
        auto grandchildren = takeChildren (*c);
        removeTextElements (grandchildren);
        giveChildren (*c, grandchildren);
    }
}

// Works on the raw children before the index exists, because the index is keyed by the new ids.
// Renaming applies to any document, the rescaling only to legacy ones.
void renameOldIds (Children& children, bool legacy)
{
    // Several old ids lead to the same new one. If a document holds two of them, both children end
    // up with the same id and the index finds the first.
    static const std::pair<const char*, const char*> renames[] {
        { "tessel_mod", "mirel" }, { "ombrel_mod", "mirel" }, { "tessel", "mirel" },
        { "immersion", "mix" },    { "distance", "dimension" }, { "glow", "drive" }
    };

    for (auto& c : children)
    {
        const auto id = c->getStringAttribute (idAttr);
        bool renamed = false;
        for (auto& [from, to] : renames)
            if (id == from)
            {
                c->setAttribute (idAttr, juce::String (to));
                renamed = true;
                break;
            }

        // Older versions stored hiss and saturation on half the scale.
        if (! renamed && legacy && (id == "hiss" || id == "saturation") && c->hasAttribute ("value"))
        {
            // A stored 0 becomes 1.0, the same value migrate() gives a legacy document without
            // hiss. Other values move to the upper half: 0.5 becomes 0.75 and 1 stays 1.
            const double v = c->getDoubleAttribute (valueAttr);
            c->setAttribute (valueAttr, numberText (v == 0.0 ? 1.0 : (v + 1.0) / 2.0));
        }
    }
}

// Must run while the root still has its old attributes, since migrate() strips several of them at
// the end. linkMask is not read here but in migrate(), which also has to report whether it was
// present.
void restoreMembers (const juce::XmlElement& root, InterfaceState& m)
{
    auto intAttr = [&root] (const char* name) { return leadingInt (root.getStringAttribute (name)); };
    auto has = [&root] (const char* name) { return root.hasAttribute (name); };

    // A missing attribute means enabled here, although the struct itself starts with false.
    m.hissEnabled = has ("hissEnabled") ? intAttr ("hissEnabled") != 0 : true;
    m.presetIndex = has ("presetIndex") ? intAttr ("presetIndex") : 0;
    // Without presetTable, or with one below 2, the index counts in the old preset list and is
    // translated. An index outside that list is kept as it stands.
    const bool oldNumbering = ! has ("presetTable") || intAttr ("presetTable") < kPresetTable;
    if (oldNumbering && m.presetIndex >= 0 && m.presetIndex < (int) PresetManager::oldPresetNames().size())
        m.presetIndex = PresetManager::migrateSavedIndex (m.presetIndex);

    m.userPreset = root.getStringAttribute ("userPreset");
    m.autoGainEnabled = has ("autoGainEnabled") && intAttr ("autoGainEnabled") != 0;
    m.ascendDescendLinked = has ("ascendDescendLinked") && intAttr ("ascendDescendLinked") != 0;
    m.editorWidth = intAttr ("editorWidth");
    m.editorHeight = intAttr ("editorHeight");

    // The newest attribute wins; the two older flags count only without it, with open meters ahead
    // of the advanced panel. Value 2 maps to 0 and the rest is clamped, so 7 gives 3 and -1 gives
    // 0.
    if (has ("lowerPanel"))
    {
        const int v = intAttr ("lowerPanel");
        m.lowerPanel = v == 2 ? 0 : juce::jlimit (0, 3, v);
    }
    else if (has ("metersOpen") && intAttr ("metersOpen") != 0)
        m.lowerPanel = 3;
    else if (has ("advancedOpen"))
        m.lowerPanel = intAttr ("advancedOpen") != 0 ? 1 : 0;
    else
        m.lowerPanel = 0;

    m.modView = intAttr ("modView") == 1 ? 1 : 0;
    m.surroundPair = juce::jlimit (0, kNumPairs - 1, intAttr ("surroundPair"));
    m.monitorMute = maskFromHex (root.getStringAttribute ("monitorMute"));
    m.monitorSolo = maskFromHex (root.getStringAttribute ("monitorSolo"));
}

// Replaces the per-group link switches with the single pairs_linked. If every group was linked,
// that switch is enough. If any was not, the pairs are unlinked and each gets its own values, so
// that nothing changes in effect. With a row at 0.4, linked_tops at 0 and the tops_ value of that
// row at 0.7, the three top pairs get 0.7 and pairs in linked groups get 0.4.
void migrateGroupLinks (ParamIndex& index)
{
    static const char* groups[] { "centre", "side", "rear", "tops" };

    bool anyGroup = false, anyUnlinked = false;
    for (auto* g : groups)
    {
        if (auto* c = index.find (juce::String ("linked_") + g))
        {
            anyGroup = true;
            if (c->hasAttribute ("value") && c->getDoubleAttribute (valueAttr) < 0.5)
                anyUnlinked = true;
        }
    }
    // A document that already has pairs_linked is left alone, so its per-pair values are not
    // overwritten.
    if (! anyGroup || index.has ("pairs_linked"))
        return;

    index.setOrAdd ("pairs_linked", anyUnlinked ? 0.0 : 1.0);
    if (! anyUnlinked)
        return;

    auto groupOf = [] (int p) -> const char*
    {
        switch (p)
        {
            case centre: return "centre";
            case side: return "side";
            case rear: return "rear";
            case topfront: case topside: case toprear: return "tops";
            default: return nullptr;
        }
    };

    // Starts at 1 because pair 0 holds the unprefixed values that the others copy. A pair without
    // a group counts as linked.
    for (int p = 1; p < kNumPairs; ++p)
    {
        const char* g = groupOf (p);
        bool linked = true;
        if (g != nullptr)
        {
            double lv = 0;
            if (index.valueOf (juce::String ("linked_") + g, lv))
                linked = lv >= 0.5;
        }

        for (auto* r : kPairableIds)
        {
            const juce::String row (r);
            double v = 0;
            if (! index.valueOf (row, v))
                v = defaultOf (row);

            // linked can be false only when g is set, so the group name is never built from a null
            // pointer. The two gains skip the group value and take that of pair 0.
            double gv = 0;
            if (! linked && row != "input_gain" && row != "output_gain"
                && index.valueOf (juce::String (g) + "_" + row, gv))
                v = gv;

            index.setOrAdd (pairPrefix (p) + row, v);
        }
    }
}

// Runs after migrateGroupLinks(), which still reads the linked_ and group values deleted here.
void removeRetiredChildren (Children& children)
{
    static const char* prefixes[] { "linked_", "mute_", "solo_", "ch_", "tops_" };
    removeChildrenIf (children, [] (const juce::XmlElement& c)
    {
        const auto id = c.getStringAttribute (idAttr);
        return std::any_of (std::begin (prefixes), std::end (prefixes), [&id] (const char* p) { return id.startsWith (p); });
    });
}

// Turns a reverse switch that was on into reverb type 5 for pairs without a stored type. It has to
// run before the general defaults, which would give each pair a type and hide the old switch.
void addReverseAsType (const Children& children, ParamIndex& index)
{
    for (int p = 0; p < kNumPairs; ++p)
    {
        const auto typeId = pairPrefix (p) + "reverb_type";
        const auto reverseId = pairPrefix (p) + "reverse";
        if (index.has (typeId))
            continue;

        // There is no early exit, so with duplicate children the last one decides, unlike in the
        // index.
        bool reverse = false, seen = false;
        for (auto& c : children)
            if (c->getStringAttribute (idAttr) == reverseId)
            {
                seen = true;
                reverse = c->hasAttribute ("value") && c->getDoubleAttribute (valueAttr) >= 0.5;
            }
        // The append can reallocate the vector, so it must stay outside the loop over children.
        if (seen && reverse)
            index.append (typeId, 5.0);
    }
}

// A value the parameter tree would turn into garbage (NaN, infinity) takes the default;
// one outside the range is clamped here rather than inside the tree.
void makeValuesSafe (Children& children)
{
    for (auto& c : children)
    {
        const auto id = c->getStringAttribute (idAttr);
        const auto* def = definitionOf (id);
        if (def == nullptr || ! c->hasAttribute ("value"))
            continue;

        const float v = c->getStringAttribute ("value").getFloatValue();
        // The finite test comes first because both range comparisons are false for NaN, which
        // would otherwise pass unchanged.
        if (! std::isfinite (v))
            c->setAttribute (valueAttr, numberText (def->defaultValue));
        else if (v < def->start || v > def->end)
            c->setAttribute (valueAttr, numberText (juce::jlimit (def->start, def->end, v)));
    }
}
} // namespace

// Takes the lowest four bits each round and puts their digit in front: 0x1a yields "a", then "1a".
// The do loop runs at least once, which gives "0" for an empty mask.
juce::String maskToHex (uint64_t mask)
{
    static const char digits[] = "0123456789abcdef";
    juce::String text;
    do
    {
        text = juce::String::charToString ((juce::juce_wchar) digits[mask & 0xf]) + text;
        mask >>= 4;
    } while (mask != 0);
    return text;
}

// Each digit shifts the mask by four bits, so of more than sixteen digits the last sixteen remain.
// Text without digits gives 0.
uint64_t maskFromHex (const juce::String& text)
{
    uint64_t mask = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const int d = juce::CharacterFunctions::getHexDigitValue (p.getAndAdvance());
        if (d >= 0)
            mask = (mask << 4) | (uint64_t) d;
    }
    return mask;
}

// Reads " -12px" as -12 and stops at the first character that is not a digit.
int leadingInt (const juce::String& text)
{
    auto p = text.getCharPointer().findEndOfWhitespace();
    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = p.getAndAdvance() == '-';

    int64_t v = 0;
    // One above the int maximum, so that the most negative int can still be formed. Capping at
    // each step keeps v * 10 far from 64-bit overflow: "3000000000" stops at 2147483648 and is
    // returned as 2147483647.
    constexpr int64_t limit = (int64_t) std::numeric_limits<int>::max() + 1;
    while (juce::CharacterFunctions::isDigit (*p))
    {
        v = juce::jmin (limit, v * 10 + (p.getAndAdvance() - '0'));
    }
    if (negative)
        v = -v;
    return (int) juce::jlimit ((int64_t) std::numeric_limits<int>::min(), (int64_t) std::numeric_limits<int>::max(), v);
}

void setInterfaceAttributes (juce::XmlElement& root, const InterfaceState& s)
{
    root.setTagName (kRootTag);
    // Always in the same order after any attributes kept from a restored document, so that
    // saving, restoring and saving again gives the same bytes (hosts compare state blocks
    // to decide whether a project changed).
    for (auto* name : kWriterAttributes)
        root.removeAttribute (name);
    root.setAttribute ("hissEnabled", s.hissEnabled ? "1" : "0");
    root.setAttribute ("presetIndex", juce::String (s.presetIndex));
    root.setAttribute ("presetTable", juce::String (kPresetTable));
    root.setAttribute ("userPreset", s.userPreset);
    root.setAttribute ("autoGainEnabled", s.autoGainEnabled ? "1" : "0");
    root.setAttribute ("ascendDescendLinked", s.ascendDescendLinked ? "1" : "0");
    root.setAttribute ("editorWidth", juce::String (s.editorWidth));
    root.setAttribute ("editorHeight", juce::String (s.editorHeight));
    root.setAttribute ("lowerPanel", juce::String (s.lowerPanel));
    root.setAttribute ("modView", juce::String (s.modView));
    root.setAttribute ("linkMask", juce::String (s.linkMask));
    root.setAttribute ("surroundPair", juce::String (s.surroundPair));
    root.setAttribute ("monitorMute", maskToHex (s.monitorMute));
    root.setAttribute ("monitorSolo", maskToHex (s.monitorSolo));
    root.setAttribute ("paramSchema", juce::String (kParamSchema));
}

std::unique_ptr<juce::XmlElement> parseBlock (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return {};

    // The block reader parses min(length word, size - 8) bytes of text; check the same span.
    if (sizeInBytes > 8)
    {
        const auto* bytes = static_cast<const uint8_t*> (data);
        // The length is little-endian and is put together byte by byte, so neither alignment nor
        // the machine's byte order matters. A 108-byte block that declares 500 is checked over 100
        // bytes.
        const uint32_t declared = (uint32_t) bytes[4] | ((uint32_t) bytes[5] << 8) | ((uint32_t) bytes[6] << 16) | ((uint32_t) bytes[7] << 24);
        const size_t span = juce::jmin ((size_t) declared, (size_t) sizeInBytes - 8);
        if (! xmlWithinLimits (reinterpret_cast<const char*> (bytes + 8), span, kLimits)
            || ! xmlTextSafeToParse (reinterpret_cast<const char*> (bytes + 8), span))
            return {};
    }
    return juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);
}

// A block that cannot be parsed returns the default result, unreadable. A foreign root is reported
// with its tag, and its content is dropped.
LoadResult read (const void* data, int sizeInBytes)
{
    auto xml = parseBlock (data, sizeInBytes);
    if (xml == nullptr)
        return {};

    const auto tag = xml->getTagName();
    if (! tag.equalsIgnoreCase (kRootTag) && ! tag.equalsIgnoreCase (kLegacyRootTag))
    {
        LoadResult r;
        r.outcome = LoadResult::Outcome::foreignRoot;
        r.rootTag = tag;
        return r;
    }
    return migrate (std::move (xml));
}

// Takes ownership of a non-null root and hands it back inside the result.
LoadResult migrate (std::unique_ptr<juce::XmlElement> xml)
{
    LoadResult result;
    result.outcome = LoadResult::Outcome::accepted;
    // Taken before the tag is overwritten below, so the log shows what the document really held.
    result.rootTag = xml->getTagName();

    auto& root = *xml;
    // Either accepted tag, in any case, becomes the current spelling.
    root.setTagName (kRootTag);
    auto children = takeChildren (root);
    removeTextElements (children);

    // A missing paramSchema counts as older than the current one.
    const bool legacy = ! root.hasAttribute ("paramSchema")
                        || leadingInt (root.getStringAttribute ("paramSchema")) < kParamSchema;

    renameOldIds (children, legacy);
    ParamIndex index (children);
    if (legacy && ! index.has ("hiss"))
        index.append ("hiss", 1.0);

    restoreMembers (root, result.members);

    removeChildrenIf (children, [] (const juce::XmlElement& c)
                      { return c.getTagName().equalsIgnoreCase ("MidiMappings") || c.getTagName().equalsIgnoreCase ("living"); });
    root.removeAttribute ("directMidi");
    // The removal above may have deleted elements the index points to.
    index.rebuild();

    // Older documents lack these; their values then were not today's defaults.
    if (! index.has ("shimmer_path")) index.append ("shimmer_path", 0.0);
    if (! index.has ("char_pos"))     index.append ("char_pos", 2.0);
    if (! index.has ("derez"))        index.append ("derez", 0.0);
    if (! index.has ("char_order"))   index.append ("char_order", 0.0);

    migrateGroupLinks (index);
    removeRetiredChildren (children);
    index.rebuild();

    addReverseAsType (children, index);
    for (int p = 0; p < kNumPairs; ++p)
    {
        // These fixed values, like the four above, must be in place before the loop over
        // allParamIds(), which would fill the gaps with today's defaults.
        if (! index.has (pairPrefix (p) + "drive_band")) index.append (pairPrefix (p) + "drive_band", 0.0);
        if (! index.has (pairPrefix (p) + "drive_freq")) index.append (pairPrefix (p) + "drive_freq", 1000.0);
    }

    // Every parameter gets a child: the tree would otherwise keep a missing parameter's
    // previous value instead of its default.
    for (const auto& id : allParamIds())
        if (! index.has (id))
            index.append (id, defaultOf (id));

    // Only PARAM elements are judged by id; children with other tags stay. The index is stale from
    // here on and must not be used again.
    removeChildrenIf (children, [] (const juce::XmlElement& c)
                      { return c.getTagName().equalsIgnoreCase ("PARAM") && ! isLayoutId (c.getStringAttribute (idAttr)); });
    makeValuesSafe (children);
    giveChildren (root, children);

    // Keeps the low nine bits: 1023 becomes 511, and -1 also gives 511. Without the attribute the
    // member keeps its default and hasLinkMask stays false.
    if (root.hasAttribute ("linkMask"))
    {
        result.hasLinkMask = true;
        result.members.linkMask = (uint32_t) leadingInt (root.getStringAttribute ("linkMask")) & 0x1FFu;
    }

    // Their values have been read into the members by now, so they can leave the root. Those the
    // writer still uses are added again by setInterfaceAttributes().
    static const char* retired[] {
        "lowerPanel", "modView", "linkMask", "advancedOpen", "metersOpen", "shortDecayOn",
        "shortDecayThreshold", "shortDecayDiffusion", "shortDecayDimension", "shortDecayDimShort",
        "shortDecayDimLong", "sizeMorphOn", "sizeMorphTime", "typeDevOn", "typeDev"
    };
    for (auto* a : retired)
        root.removeAttribute (a);

    result.root = std::move (xml);
    return result;
}
} // namespace nimbrel::state
