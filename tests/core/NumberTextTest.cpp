/*
 * Checks that parseDecimal gives a value only when the whole text, apart from surrounding spaces,
 * is one finite decimal number; trailing characters, hex, a decimal comma and the overflowing
 * 1e999 give an empty optional.
 */
#include "core/NumberText.h"

#include <gtest/gtest.h>

TEST (NumberText, OnlyWholeDecimalNumbersParse)
{
    struct Case { const char* text; std::optional<double> value; };
    const Case cases[] {
        { "0.25", 0.25 }, { " -3 ", -3.0 }, { "+1.5e3", 1500.0 }, { ".5", 0.5 }, { "7.", 7.0 }, { "2E-2", 0.02 },
        { "1.2.3", {} }, { "e", {} }, { "", {} }, { "  ", {} }, { "1e", {} }, { "--1", {} }, { "1-", {} },
        { "abc", {} }, { "3abc", {} }, { "inf", {} }, { "nan", {} }, { "0x10", {} }, { "1e999", {} }, { "1,5", {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ (nimbrel::parseDecimal (c.text), c.value) << "'" << c.text << "'";
}
