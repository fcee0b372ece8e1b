#pragma once

#include <juce_core/juce_core.h>
#include <optional>

namespace nimbrel
{
// A decimal number written out in full: an optional sign, digits with at most one point, an
// optional exponent, white space around it. Anything else ("1.2.3", "e", "inf", "nan", hex,
// trailing text) and any result that is not finite gives nothing.
std::optional<double> parseDecimal (const juce::String& text);

// A page payload field where the protocol expects an integer: numbers and bools convert as the
// var conversions do (toward zero), a text converts when it holds a decimal number, anything
// else (missing, NaN, an object) gives `fallback`. The value is clamped to lo..hi before the
// cast, so no number the page sends is out of an int's range.
int payloadInt (const juce::var& value, int fallback, int lo, int hi);
} // namespace nimbrel
