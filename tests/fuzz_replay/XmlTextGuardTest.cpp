// The guard in front of JUCE's XML parser: refuses the texts that made the fuzzed state and
// preset readers over-read or hang, accepts what our writers produce.
#include "core/XmlTextGuard.h"

#include <gtest/gtest.h>
#include <string>

namespace
{
struct GuardCase
{
    const char* label;
    std::string text;
    bool safe;
};

TEST (XmlTextGuard, RefusesWhatJuceMisparsesAndAcceptsOurDocuments)
{
    const GuardCase cases[] = {
        { "declaration then root", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<NimbrelPreset><PARAM id=\"mix\" value=\"0.5\"/></NimbrelPreset>", true },
        { "root only", "<NimbrelParameters a=\"1\"/>", true },
        { "BOM and space before declaration", "\xEF\xBB\xBF <?xml version=\"1.0\"?><A/>", true },
        { "multi-byte UTF-8 in a value", "<A name=\"Caf\xC3\xA9 \xE2\x82\xAC\"/>", true },
        { "text after a NUL is not parsed", std::string ("<A/>\0\xFD<?x?>", 10), true },
        { "lead byte 0xFD", "<A name=\"\xFD\xFD\xFD\"/>", false },
        { "truncated sequence", "<A name=\"\xE2\x82\"/>", false },
        { "instruction inside the root", "<A><?x?>y</A>", false },
        { "second declaration", "<?xml version=\"1.0\"?><A/><?xml version=\"1.0\"?>", false },
        { "unterminated declaration", "<?xml version=\"1.0\"", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (nimbrel::xmlTextSafeToParse (c.text.data(), c.text.size()), c.safe) << c.label;
}
} // namespace
