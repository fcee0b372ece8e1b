#pragma once

#include <juce_core/juce_core.h>
#include <functional>

namespace ov
{
// Starts a program from an argument list; true when it started.
using LinkLauncher = std::function<bool (const juce::StringArray& arguments)>;

// True when url starts with one of the prefixes (byte for byte, case-sensitive; each
// prefix ends with "/", so the host name is fixed) and holds no control character.
bool isAllowedExternalUrl (const juce::String& url, const juce::StringArray& allowedPrefixes);

// Opens an allowed address in the default browser with xdg-open, started with an argument
// list, never through a shell. Anything else is ignored. Returns whether it was opened.
bool openExternalUrl (const juce::String& url, const juce::StringArray& allowedPrefixes,
                      const LinkLauncher& launcher = {});
} // namespace ov
