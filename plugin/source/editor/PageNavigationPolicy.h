#pragma once

#include <string_view>

// The one navigation rule of the editor's web view, shared by the plug-in and the web helper
// process: the view stays on the page's own address (scheme, host, port and token path).
namespace ov
{
inline bool isAllowedPageNavigation (std::string_view pageAddress, std::string_view url) noexcept
{
    if (url == "about:blank")
        return true;
    return ! pageAddress.empty() && url.substr (0, pageAddress.size()) == pageAddress;
}
} // namespace ov
