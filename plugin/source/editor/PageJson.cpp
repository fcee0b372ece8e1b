/*
 * Turns JSON text from the page into a juce::var, with a nesting check and an escape rewrite ahead
 * of JUCE's parser. A flat scan rejects text nested too deeply before the recursive parser sees
 * it. Surrogate escapes are then replaced by real UTF-8 characters, and the rewritten text is
 * parsed. The raw-byte entry point does its own checks and then hands over to the string one,
 * which scans again.
 */
#include "editor/PageJson.h"

#include <cstring>
#include <limits>
#include <string>

namespace ov::web
{
// Counts open brackets outside strings; whether they match in kind is left to the parser. With
// maxDepth 1, "[[1]]" fails at the second bracket.
bool jsonNestingWithin (const char* text, size_t length, int maxDepth) noexcept
{
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < length; ++i)
    {
        const char c = text[i];
        if (inString)
        {
            // Skipping the escaped character keeps \" from ending the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            if (++depth > maxDepth)
                return false;
        }
        else if (c == ']' || c == '}')
            --depth;
    }
    return true;
}

namespace
{
int hexQuad (const char* p, size_t left)
{
    if (left < 4)
        return -1;
    int v = 0;
    for (int i = 0; i < 4; ++i)
    {
        const int d = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) p[i]);
        if (d < 0)
            return -1;
        v = v * 16 + d;
    }
    return v;
}

// The code unit of a "\uXXXX" escape at p, or -1.
int escapedUnit (const char* p, size_t left)
{
    // The length test comes first, so no byte past the end is read.
    return left >= 6 && p[0] == '\\' && p[1] == 'u' ? hexQuad (p + 2, left - 2) : -1;
}

bool isHighSurrogate (int u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate (int u) { return u >= 0xDC00 && u <= 0xDFFF; }

void appendUtf8 (std::string& out, juce::juce_wchar c)
{
    char bytes[8] {};
    juce::CharPointer_UTF8 p (bytes);
    p.write (c);
    p.writeNull();
    out += bytes;
}
} // namespace

juce::String withSurrogateEscapesDecoded (const juce::String& json)
{
    const auto* text = json.toRawUTF8();
    const size_t length = json.getNumBytesAsUTF8();
    if (std::strstr (text, "\\u") == nullptr)
        return json;

    std::string out;
    out.reserve (length);
    bool inString = false;
    for (size_t i = 0; i < length;)
    {
        const char c = text[i];
        if (! inString || c != '\\')
        {
            if (c == '"')
                inString = ! inString;
            out += c;
            ++i;
            continue;
        }
        const int unit = escapedUnit (text + i, length - i);
        if (unit < 0 || ! (isHighSurrogate (unit) || isLowSurrogate (unit)))
        {
            // Any other escape, copied with the character it escapes.
            out.append (text + i, juce::jmin ((size_t) 2, length - i));
            i += 2;
            continue;
        }
        const int next = escapedUnit (text + i + 6, length - i - 6);
        if (isHighSurrogate (unit) && isLowSurrogate (next))
        {
            appendUtf8 (out, (juce::juce_wchar) (0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00)));
            i += 12;
        }
        else
        {
            // An unpaired half becomes the replacement character; only its own six bytes are
            // consumed, so a following escape is examined afresh.
            appendUtf8 (out, (juce::juce_wchar) 0xFFFD);
            i += 6;
        }
    }
    return juce::String::fromUTF8 (out.data(), (int) out.size());
}

bool parsePageJson (const juce::String& json, juce::var& result)
{
    result = juce::var();
    if (! jsonNestingWithin (json.toRawUTF8(), json.getNumBytesAsUTF8(), maxPageJsonDepth))
        return false;
    return juce::JSON::parse (withSurrogateEscapesDecoded (json), result).wasOk();
}

bool parsePageJson (const char* utf8, size_t length, juce::var& result)
{
    result = juce::var();
    // The length must fit an int before the cast below.
    if (length > (size_t) std::numeric_limits<int>::max() || ! jsonNestingWithin (utf8, length, maxPageJsonDepth))
        return false;
    return parsePageJson (juce::String::fromUTF8 (utf8, (int) length), result);
}
} // namespace ov::web
