#pragma once

#include <juce_core/juce_core.h>
#include <cstddef>

// JSON from the page, read safely. JUCE 7.0.5's JSON parser recurses once per nesting level, so
// a text of a few hundred thousand '[' overflows the stack of whichever thread parses it; and it
// reads each \u escape as one character, so a character beyond U+FFFF written as an escaped
// surrogate pair ("\ud83d\ude00") became two encoded surrogates (CESU-8, not UTF-8) in every
// string made from it, a preset's file name included.
namespace ov::web
{
// The deepest nesting of lists and objects a page message may have; the page's own go 4 deep.
inline constexpr int maxPageJsonDepth = 64;

// True when no list or object in the text is nested deeper than maxDepth (brackets inside
// strings do not count). Malformed text passes: the parser refuses it.
bool jsonNestingWithin (const char* text, size_t length, int maxDepth) noexcept;

// The text with every escaped surrogate pair inside its strings written as the character it
// encodes, and every unpaired escaped surrogate as U+FFFD (as the browser's UTF-8 encoder
// writes an unpaired surrogate). Everything else is left as it stands.
juce::String withSurrogateEscapesDecoded (const juce::String& json);

// Parses UTF-8 JSON text after both steps above; false (result void) when it is nested too
// deep or is not JSON.
bool parsePageJson (const char* utf8, size_t length, juce::var& result);
bool parsePageJson (const juce::String& json, juce::var& result);
} // namespace ov::web
