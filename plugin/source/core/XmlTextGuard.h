#pragma once

#include <juce_core/juce_core.h>
#include <cstddef>
#include <cstring>

namespace nimbrel
{
// Two inputs JUCE 7.0.5's XML parser mishandles, refused before parsing (text up to the
// first NUL, as the parser sees it):
// - invalid UTF-8: a lead byte such as 0xFD makes the parser read past the text's end;
// - a processing instruction after the root opens ("<A><?x?>y"): the parser loops forever.
// Our writers emit valid UTF-8 and only the leading XML declaration.
inline bool xmlTextSafeToParse (const char* text, size_t length) noexcept
{
    // An empty block (no data pointer) is nothing to parse, and the string functions below
    // must not see a null pointer.
    if (text == nullptr || length == 0)
        return length == 0;
    length = ::strnlen (text, length);
    if (length > (size_t) std::numeric_limits<int>::max()
        || ! juce::CharPointer_UTF8::isValidString (text, (int) length))
        return false;

    size_t i = 0;
    if (length >= 3 && std::memcmp (text, "\xEF\xBB\xBF", 3) == 0)
        i = 3;
    while (i < length && juce::CharacterFunctions::isWhitespace (text[i]))
        ++i;
    if (i + 1 < length && text[i] == '<' && text[i + 1] == '?')
    {
        const auto* end = static_cast<const char*> (::memmem (text + i, length - i, "?>", 2));
        if (end == nullptr)
            return false;
        i = (size_t) (end - text) + 2;
    }
    return ::memmem (text + i, length - i, "<?", 2) == nullptr;
}
} // namespace nimbrel
