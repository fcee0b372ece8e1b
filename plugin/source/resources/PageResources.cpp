/*
 * Answers page requests from a zip archive held in memory. find() opens the archive when it needs
 * to, turns the request path into an entry name, unpacks that entry and labels it with a MIME
 * type. While no usable archive is open, a request for the start page gets a built-in HTML notice
 * and other paths get nothing. The zip reader works on the memory stream beside it, so the two
 * must be replaced and destroyed in the right order.
 */
#include "resources/PageResources.h"

#include <map>

namespace nimbrel::resources
{
// The lookup ignores case but needs the leading dot: ".PNG" gives image/png, while "png" or an
// empty string falls through to the generic type.
juce::String mimeTypeForExtension (const juce::String& extension)
{
    static const std::map<juce::String, juce::String> table {
        { ".html", "text/html; charset=utf-8" },
        { ".htm", "text/html; charset=utf-8" },
        { ".css", "text/css; charset=utf-8" },
        { ".js", "application/javascript; charset=utf-8" },
        { ".mjs", "application/javascript; charset=utf-8" },
        { ".map", "application/json; charset=utf-8" },
        { ".json", "application/json; charset=utf-8" },
        { ".svg", "image/svg+xml" },
        { ".png", "image/png" },
        { ".jpg", "image/jpeg" },
        { ".jpeg", "image/jpeg" },
        { ".gif", "image/gif" },
        { ".webp", "image/webp" },
        { ".ico", "image/x-icon" },
        { ".woff", "font/woff" },
        { ".woff2", "font/woff2" },
        { ".ttf", "font/ttf" },
        { ".otf", "font/otf" },
        { ".wasm", "application/wasm" },
        { ".txt", "text/plain; charset=utf-8" },
    };

    auto it = table.find (extension.toLowerCase());
    return it != table.end() ? it->second : juce::String ("application/octet-stream");
}

const juce::String& fallbackPageHtml()
{
    static const juce::String html (
        "<!doctype html>\n"
        "<html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "<title>NIMBREL - WebUI not built</title>\n<style>"
        "html,body{height:100%;margin:0;font-family:ui-sans-serif,system-ui,sans-serif;background:#181617;color:#F5F3E0}"
        "body{display:grid;place-items:center;padding:24px;box-sizing:border-box;text-align:center}"
        "code{background:rgba(255,255,255,0.08);padding:2px 6px;border-radius:4px;font-size:0.9em}"
        "a{color:#62BEBE}h1{margin:0 0 16px;font-weight:500;letter-spacing:0.04em}"
        "p{margin:8px 0;opacity:0.8;max-width:520px;line-height:1.5}"
        "</style></head>\n<body><main>"
        "<h1>NIMBREL - WebUI not built</h1>"
        "<p>The plug-in is running, but its page was not built into it.</p>"
        "<p>Run these commands from the page's source folder <code>webui/</code>:</p>"
        "<p><code>npm ci &amp;&amp; npm run build</code></p>"
        "<p>Then rebuild the plug-in, or start the page's development server with "
        "<code>npm run dev</code> and build the plug-in with <code>NIMBREL_WEB_DEV_SERVER</code> "
        "set to 1 for hot-reload iteration.</p>"
        "</main></body></html>\n");
    return html;
}

namespace
{
// Compares bare prefixes, so the caller passes the name with its closing slash; "assets/" then
// does not match a file under "assets2/".
bool isFolderOf (const juce::ZipFile& zip, const juce::String& folder)
{
    for (int i = 0; i < zip.getNumEntries(); ++i)
        if (auto* e = zip.getEntry (i); e != nullptr && e->filename.startsWith (folder))
            return true;
    return false;
}
} // namespace

PageArchive::PageArchive (const void* d, size_t s) : data (d), size (s) {}
// Members are destroyed in reverse order of declaration, so the reader goes before the stream it
// refers to.
PageArchive::~PageArchive() = default;

void PageArchive::open()
{
    if (valid)
        return;

    // The false keeps the stream from copying the archive, so the bytes at data must outlive this
    // object.
    auto newStream = std::make_unique<juce::MemoryInputStream> (data, size, false);
    auto newReader = std::make_unique<juce::ZipFile> (*newStream);
    // The previous reader refers to the previous stream: release it first.
    if (newReader->getNumEntries() > 0)
    {
        reader = std::move (newReader);
        stream = std::move (newStream);
        valid = true;
    }
    else
    {
        // An archive without entries leaves valid false, so the next request builds a fresh stream
        // and reader.
        newReader.reset();
        reader.reset();
        stream = std::move (newStream);
    }
}

std::optional<ov::web::Resource> PageArchive::find (const juce::String& requestPath)
{
    if (data != nullptr && size > 0)
        open();

    auto path = requestPath.startsWithChar ('/') ? requestPath.substring (1) : requestPath;
    if (path.isEmpty())
        path = "index.html";

    if (! valid)
    {
        // A script or image request must not be answered with the HTML notice, so other paths get
        // no resource.
        if (path != "index.html")
            return std::nullopt;
        const auto& html = fallbackPageHtml();
        ov::web::Resource r;
        const auto* bytes = reinterpret_cast<const std::byte*> (html.toRawUTF8());
        r.data.assign (bytes, bytes + html.getNumBytesAsUTF8());
        r.mimeType = mimeTypeForExtension (".html");
        return r;
    }

    auto* entry = reader->getEntry (path, false);
    // A folder of the archive is an empty body, not a route of the page; our packer stores no
    // folder entries, so a folder is known by the files under it.
    if (entry == nullptr && path.endsWithChar ('/') && isFolderOf (*reader, path))
    {
        ov::web::Resource folder;
        folder.mimeType = mimeTypeForExtension ({});
        return folder;
    }
    // A path without a dot counts as a route of the page: "settings/audio" gets index.html, while
    // a missing "app.js" gets nothing. The dot may stand anywhere in the path, so "v1.2/settings"
    // gets nothing either.
    if (entry == nullptr && ! path.containsChar ('.'))
        entry = reader->getEntry ("index.html", false);
    if (entry == nullptr)
        return std::nullopt;

    std::unique_ptr<juce::InputStream> in (reader->createStreamForEntry (*entry));
    if (in == nullptr)
        return std::nullopt;

    ov::web::Resource r;
    r.data.resize ((size_t) entry->uncompressedSize);
    if (! r.data.empty())
        in->read (r.data.data(), (int) r.data.size());

    // The type follows the entry found, not the path requested, so a route served by index.html is
    // still HTML. Taking the last dot makes "app.min.js" a ".js".
    const auto dot = entry->filename.lastIndexOfChar ('.');
    r.mimeType = mimeTypeForExtension (dot >= 0 ? entry->filename.substring (dot) : juce::String());
    return r;
}
} // namespace nimbrel::resources
