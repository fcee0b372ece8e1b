/*
 * Decides whether an address may be opened and, if so, passes it to xdg-open. openExternalUrl()
 * first asks isAllowedExternalUrl(), then runs the caller's launcher or, when none is given,
 * launchDetached(). The latter keeps its child processes in a static list without a lock, so calls
 * must not overlap.
 */
#include "editor/ExternalLinks.h"

#include <memory>
#include <vector>

namespace ov
{
bool isAllowedExternalUrl (const juce::String& url, const juce::StringArray& allowedPrefixes)
{
    // Walks code points, not bytes, so the range 0x7f to 0x9f does not hit the continuation bytes
    // of ordinary non-ASCII characters.
    for (auto p = url.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f))
            return false;
    }

    const auto* bytes = url.toRawUTF8();
    for (auto& prefix : allowedPrefixes)
    {
        jassert (prefix.endsWithChar ('/'));
        const auto n = prefix.getNumBytesAsUTF8();
        if (prefix.endsWithChar ('/') && url.getNumBytesAsUTF8() >= n
            && std::memcmp (bytes, prefix.toRawUTF8(), n) == 0)
            return true;
    }
    return false;
}

namespace
{
bool launchDetached (const juce::StringArray& arguments)
{
    // JUCE's launchInDefaultBrowser hands the address to /bin/sh on Linux; an argument
    // list reaches xdg-open untouched. Finished children are reaped on the next launch.
    static std::vector<std::unique_ptr<juce::ChildProcess>> children;
    children.erase (std::remove_if (children.begin(), children.end(),
                                    [] (auto& c) { return ! c->isRunning(); }),
                    children.end());

    auto child = std::make_unique<juce::ChildProcess>();
    // No output is captured, and a true result says that the program started, not that a browser
    // opened.
    if (! child->start (arguments, 0))
        return false;
    children.push_back (std::move (child));
    return true;
}
} // namespace

bool openExternalUrl (const juce::String& url, const juce::StringArray& allowedPrefixes, const LinkLauncher& launcher)
{
    if (! isAllowedExternalUrl (url, allowedPrefixes))
        return false;
    const juce::StringArray arguments { "xdg-open", url };
    return launcher != nullptr ? launcher (arguments) : launchDetached (arguments);
}
} // namespace ov
