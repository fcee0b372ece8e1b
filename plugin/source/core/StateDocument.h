#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <cstdint>
#include <memory>

// The saved state: the host's standard binary XML block around the parameter tree, root
// "NimbrelParameters", with the interface and routing state as root attributes.
// Pure functions on XML; the processor applies the result (ProcessorState.cpp).
namespace nimbrel::state
{
inline constexpr const char* kRootTag = "NimbrelParameters";
inline constexpr const char* kLegacyRootTag = "TesselParameters";
inline constexpr int kPresetTable = 2;
inline constexpr int kParamSchema = 141;

// The non-parameter values a document carries.
struct InterfaceState
{
    bool hissEnabled = false;
    int presetIndex = 0;
    juce::String userPreset;
    bool autoGainEnabled = false;
    bool ascendDescendLinked = false;
    int editorWidth = 0;
    int editorHeight = 0;
    int lowerPanel = 0;
    int modView = 0;
    uint32_t linkMask = 0x1FF;
    int surroundPair = 0;
    uint64_t monitorMute = 0;
    uint64_t monitorSolo = 0;
};

// Sets the writer's root attributes in their fixed order after any other attributes the
// root carries, and names the root "NimbrelParameters".
void setInterfaceAttributes (juce::XmlElement& root, const InterfaceState& state);

// Lower-case hexadecimal without leading zeros; "0" for an empty mask.
juce::String maskToHex (uint64_t mask);
// Hex digits of either case, every other character skipped.
uint64_t maskFromHex (const juce::String& text);
// The leading decimal integer (white space and one sign allowed), saturated to int; 0 when
// the text does not begin with a number.
int leadingInt (const juce::String& text);

// What reading a block yields. Everything is decided here before the processor changes
// anything, so a load applies completely or not at all.
struct LoadResult
{
    enum class Outcome { unreadable, foreignRoot, accepted };

    Outcome outcome = Outcome::unreadable;
    juce::String rootTag;                   // as found, for the log line
    std::unique_ptr<juce::XmlElement> root; // migrated, ready to become the parameter tree
    InterfaceState members;                 // linkMask meaningful only when hasLinkMask
    bool hasLinkMask = false;
};

// Parses a block in the host's binary XML format, after the checks that keep JUCE's parser
// safe (nesting depth, element and attribute counts, text it mishandles); null when the block
// fails one or is not such a block. Every parse of a block from outside goes through here.
std::unique_ptr<juce::XmlElement> parseBlock (const void* data, int sizeInBytes);

// Parses and migrates a block: old ids and value scales, the old preset numbering, old
// group links, retired attributes and elements, missing parameters filled in, unknown
// ones dropped, non-finite or out-of-range values made safe.
LoadResult read (const void* data, int sizeInBytes);

// The migration alone, on an already parsed root (tag already checked). Exposed for tests.
LoadResult migrate (std::unique_ptr<juce::XmlElement> root);
} // namespace nimbrel::state
