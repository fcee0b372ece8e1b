#pragma once

// resources/: the page archive compiled into the plug-in and the resource provider that serves it
// with MIME types.

#include "editor/WebBridge.h"

#include <juce_core/juce_core.h>
#include <memory>
#include <optional>

namespace nimbrel::resources
{
// Lower-cased extension (with its dot) to MIME type; "application/octet-stream" otherwise.
juce::String mimeTypeForExtension (const juce::String& extension);

// Shown instead of a blank window when the page archive cannot be read.
const juce::String& fallbackPageHtml();

// The page's zip archive read in place. Opens lazily and retries on every request until
// a reader with at least one entry exists; from then on it is final. Not thread-safe: the
// bridge calls it on the message thread only.
class PageArchive
{
public:
    PageArchive (const void* data, size_t size);
    ~PageArchive();

    std::optional<ov::web::Resource> find (const juce::String& requestPath);
    bool isValid() const noexcept { return valid; }

private:
    void open();

    const void* data;
    size_t size;
    std::unique_ptr<juce::MemoryInputStream> stream;
    std::unique_ptr<juce::ZipFile> reader;
    bool valid = false;
};

// The provider every editor installs: the archive compiled into the plug-in.
std::optional<ov::web::Resource> providePageResource (const juce::String& requestPath);
} // namespace nimbrel::resources
