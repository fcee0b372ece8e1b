#pragma once

#include <cstddef>
#include <cstring>

namespace nimbrel
{
// The XML parser recurses once per nesting level, so a document nested a few hundred
// thousand levels deep overflows the stack of whichever thread parses it. Our documents
// nest two levels; this scan refuses anything deeper than maxDepth before parsing.
inline bool xmlNestingWithin (const char* text, size_t length, int maxDepth) noexcept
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
                else if (c == '>')
                    break;
            }
            const bool selfClosing = j < length && j > i + 1 && text[j - 1] == '/';
            if (! selfClosing && ++depth > maxDepth)
                return false;
            i = j + 1;
        }
    }
    return true;
}
} // namespace nimbrel
