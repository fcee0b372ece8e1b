/*
 * Reads numbers out of text and page values, with payloadInt sending its strings through
 * parseDecimal and taking the fallback when that gives nothing.
 */
#include "core/NumberText.h"

#include <cmath>
#include <cstdlib>

namespace nimbrel
{
std::optional<double> parseDecimal (const juce::String& text)
{
    const auto t = text.trim();
    // strtod alone would accept "inf", "nan" and "0x10"; their letters are stopped here.
    if (t.isEmpty() || ! t.containsOnly ("+-.0123456789eE"))
        return std::nullopt;
    const auto utf8 = t.toStdString();
    char* end = nullptr;
    const double v = std::strtod (utf8.c_str(), &end);
    // "1.2.3" stops at the second point, short of the end; "1e999" overflows to infinity.
    if (end != utf8.c_str() + utf8.size() || ! std::isfinite (v))
        return std::nullopt;
    return v;
}

int payloadInt (const juce::var& value, int fallback, int lo, int hi)
{
    double v = 0.0;
    if (value.isInt() || value.isInt64() || value.isDouble() || value.isBool())
        v = (double) value;
    else if (value.isString())
    {
        const auto parsed = parseDecimal (value.toString());
        if (! parsed)
            return fallback;
        v = *parsed;
    }
    else
        return fallback;

    if (std::isnan (v))
        return fallback;
    return (int) std::trunc (juce::jlimit ((double) lo, (double) hi, v));
}
} // namespace nimbrel
