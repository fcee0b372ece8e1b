#include "resources/PageResources.h"

#include <WebUIBinaryData.h>

namespace nimbrel::resources
{
namespace
{
// Lives from the first request to process exit, shared by every editor in the process.
PageArchive& embeddedArchive()
{
    static PageArchive archive (WebUIBinaryData::webui_zip, (size_t) WebUIBinaryData::webui_zipSize);
    return archive;
}
} // namespace

std::optional<ov::web::Resource> providePageResource (const juce::String& requestPath)
{
    return embeddedArchive().find (requestPath);
}
} // namespace nimbrel::resources
