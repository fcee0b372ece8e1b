#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace nimbrel
{
// What a document may hold before it is parsed at all.
struct XmlLimits
{
    int maxDepth;          // nesting levels
    size_t maxElements;    // elements in the whole document
    size_t maxAttributes;  // attributes in the whole document
};

// The XML parser recurses once per nesting level, so a document nested a few hundred
// thousand levels deep overflows the stack of whichever thread parses it; and every distinct
// attribute name is interned for the life of the process. This scan counts levels, elements
// and attributes and refuses a document beyond any limit before parsing.
inline bool xmlWithinLimits (const char* text, size_t length, const XmlLimits& limits) noexcept
{
    auto startsWith = [&] (size_t at, const char* s)
    {
        const size_t n = std::strlen (s);
        return at + n <= length && std::memcmp (text + at, s, n) == 0;
    };
    auto skipPast = [&] (size_t at, const char* end)
    {
        const size_t n = std::strlen (end);
        while (at < length && ! startsWith (at, end))
            ++at;
        return at + n;
    };

    int depth = 0;
    size_t elements = 0, attributes = 0;
    size_t i = 0;
    while (i < length)
    {
        if (text[i] != '<')
        {
            ++i;
            continue;
        }
        if (startsWith (i, "<!--"))        i = skipPast (i + 4, "-->");
        else if (startsWith (i, "<![CDATA[")) i = skipPast (i + 9, "]]>");
        else if (startsWith (i, "<?"))     i = skipPast (i + 2, "?>");
        else if (startsWith (i, "<!"))     i = skipPast (i + 2, ">");
        else if (startsWith (i, "</"))
        {
            --depth;
            i = skipPast (i + 2, ">");
        }
        else
        {
            // An opening tag: find its end outside quoted attribute values.
            char quote = 0;
            size_t j = i + 1;
            for (; j < length; ++j)
            {
                const char c = text[j];
                if (quote != 0)
                {
                    if (c == quote)
                        quote = 0;
                }
                else if (c == '"' || c == '\'')
                    quote = c;
                else if (c == '=')
                    ++attributes;
                else if (c == '>')
                    break;
            }
            const bool selfClosing = j < length && j > i + 1 && text[j - 1] == '/';
            if ((! selfClosing && ++depth > limits.maxDepth) || ++elements > limits.maxElements
                || attributes > limits.maxAttributes)
                return false;
            i = j + 1;
        }
    }
    return true;
}

inline bool xmlNestingWithin (const char* text, size_t length, int maxDepth) noexcept
{
    return xmlWithinLimits (text, length, { maxDepth, SIZE_MAX, SIZE_MAX });
}
} // namespace nimbrel
