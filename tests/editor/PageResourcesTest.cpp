/*
 * Checks path lookups in a zip-backed page archive and the table that maps file extensions to MIME
 * types. A zip is built in memory once, a PageArchive is opened on its bytes, and each answer is
 * compared by presence, type and body text. Another test gives the archive bytes that are no zip,
 * and then no bytes at all, and expects a fallback page. The last test asks the archive built into
 * the program, through providePageResource, so it depends on the real page having been embedded.
 */
#include "resources/PageResources.h"

#include <gtest/gtest.h>

using nimbrel::resources::PageArchive;
using nimbrel::resources::mimeTypeForExtension;

namespace
{
juce::MemoryBlock makeZip (std::initializer_list<std::pair<const char*, const char*>> entries)
{
    juce::ZipFile::Builder builder;
    // The builder takes ownership of the raw stream pointer, and the stream keeps its own copy of
    // the bytes (the true argument). The length comes from strlen, so "" gives an entry of zero
    // length.
    for (auto& [name, text] : entries)
        builder.addEntry (new juce::MemoryInputStream (text, strlen (text), true), 9, name, juce::Time::getCurrentTime());
    juce::MemoryOutputStream out;
    builder.writeToStream (out, nullptr);
    return out.getMemoryBlock();
}

// Takes the length from the data itself, so the bytes need no terminating null.
juce::String text (const ov::web::Resource& r)
{
    return juce::String::fromUTF8 (reinterpret_cast<const char*> (r.data.data()), (int) r.data.size());
}

const juce::MemoryBlock& pageZip()
{
    // Built on the first call and kept until the program ends, so the pointer and size given to a
    // PageArchive stay valid for the whole test.
    static const auto zip = makeZip ({
        { "assets/", "" },
        { "assets/style-Cmake0gv.css", "body{}" },
        { "fonts/Inter-Bold.ttf", "ttf-bytes" },
        { "assets/ov.PNG", "png" },
        { "index.html", "<!doctype html><title>page</title>" },
    });
    return zip;
}
} // namespace

TEST (MimeTable, MapsExtensionsCaseInsensitively)
{
    // The table expects the leading dot: "html" without one gets application/octet-stream, just as
    // an empty or unknown extension does.
    const std::vector<std::pair<juce::String, juce::String>> cases {
        { ".html", "text/html; charset=utf-8" }, { ".htm", "text/html; charset=utf-8" },
        { ".css", "text/css; charset=utf-8" }, { ".js", "application/javascript; charset=utf-8" },
        { ".mjs", "application/javascript; charset=utf-8" }, { ".map", "application/json; charset=utf-8" },
        { ".json", "application/json; charset=utf-8" }, { ".svg", "image/svg+xml" },
        { ".png", "image/png" }, { ".PNG", "image/png" }, { ".jpg", "image/jpeg" }, { ".jpeg", "image/jpeg" },
        { ".gif", "image/gif" }, { ".webp", "image/webp" }, { ".ico", "image/x-icon" },
        { ".woff", "font/woff" }, { ".woff2", "font/woff2" }, { ".ttf", "font/ttf" }, { ".otf", "font/otf" },
        { ".wasm", "application/wasm" }, { ".txt", "text/plain; charset=utf-8" },
        { "", "application/octet-stream" }, { ".bin", "application/octet-stream" }, { "html", "application/octet-stream" },
    };
    for (auto& [ext, mime] : cases)
        EXPECT_EQ (mimeTypeForExtension (ext), mime) << ext;
}

TEST (PageArchive, FindsEntriesByNormalisedPath)
{
    PageArchive archive (pageZip().getData(), pageZip().getSize());

    // mime and body are compared only when found is true, so the rows for misses leave them empty.
    struct Case { const char* path; bool found; const char* mime; const char* body; };
    // A path that matches no entry has two outcomes. "/presets" and "/panel/advanced" have no
    // extension and get the index page, as routes of the page; "/assets/missing.js" has one and is
    // a miss, so a script request is not answered with HTML.
    const Case cases[] {
        { "/", true, "text/html; charset=utf-8", "<!doctype html><title>page</title>" },
        { "", true, "text/html; charset=utf-8", "<!doctype html><title>page</title>" },
        { "/assets/style-Cmake0gv.css", true, "text/css; charset=utf-8", "body{}" },
        { "/fonts/Inter-Bold.ttf", true, "font/ttf", "ttf-bytes" },
        { "/assets/ov.PNG", true, "image/png", "png" },
        { "//index.html", false, "", "" },             // only one slash is dropped
        { "/Index.html", false, "", "" },              // names are case-sensitive
        { "/assets/missing.js", false, "", "" },
        { "/presets", true, "text/html; charset=utf-8", "<!doctype html><title>page</title>" },
        { "/panel/advanced", true, "text/html; charset=utf-8", "<!doctype html><title>page</title>" },
        { "/assets/", true, "application/octet-stream", "" }, // the folder entry itself
    };
    for (auto& c : cases)
    {
        auto r = archive.find (c.path);
        // Has to be an ASSERT: r is dereferenced below, and an empty optional must not get that
        // far.
        ASSERT_EQ (r.has_value(), c.found) << c.path;
        if (! c.found)
            continue;
        EXPECT_EQ (r->mimeType, c.mime) << c.path;
        EXPECT_EQ (text (*r), c.body) << c.path;
    }
    EXPECT_TRUE (archive.isValid());
}

TEST (PageArchive, UnreadableArchiveServesTheFallbackPageForTheRootOnly)
{
    // sizeof counts the terminating null too, so the archive is given 30 bytes: 29 characters and
    // the null.
    const char garbage[] = "this is not a zip file at all";
    PageArchive archive (garbage, sizeof (garbage));

    for (auto* path : { "/", "", "/index.html", "index.html" })
    {
        auto r = archive.find (path);
        ASSERT_TRUE (r.has_value()) << path;
        EXPECT_EQ (r->mimeType, "text/html; charset=utf-8");
        EXPECT_TRUE (text (*r).contains ("NIMBREL - WebUI not built"));
    }
    // With a readable archive "/presets" would get the index page; the fallback page does not
    // stand in for routes.
    for (auto* path : { "/presets", "/assets/app.js" })
        EXPECT_FALSE (archive.find (path).has_value()) << path;
    EXPECT_FALSE (archive.isValid());

    // A null pointer with size 0 must be accepted by the constructor and lead to a page for the
    // root as well.
    PageArchive empty (nullptr, 0);
    EXPECT_TRUE (empty.find ("/").has_value());
}

TEST (PageArchive, EmbeddedPageIsReadableAndHasADocument)
{
    auto doc = nimbrel::resources::providePageResource ("/");
    ASSERT_TRUE (doc.has_value());
    EXPECT_EQ (doc->mimeType, "text/html; charset=utf-8");
    // Looks for a marker and for the absence of the fallback's text, not for exact content, so the
    // page can change without a change here.
    EXPECT_TRUE (text (*doc).contains ("<html")) << "the built-in archive must open as a zip";
    EXPECT_FALSE (text (*doc).contains ("WebUI not built"));

    // The shipped archive stores no folder entries; a folder still answers with an empty body.
    for (auto* folder : { "/assets/", "assets/" })
    {
        auto r = nimbrel::resources::providePageResource (folder);
        ASSERT_TRUE (r.has_value()) << folder;
        // Shows the first 40 characters on failure, enough to tell whether the page was served in
        // place of an empty body.
        EXPECT_TRUE (r->data.empty()) << folder << " gave " << text (*r).substring (0, 40);
        EXPECT_EQ (r->mimeType, "application/octet-stream");
    }
    auto route = nimbrel::resources::providePageResource ("/nowhere/");
    ASSERT_TRUE (route.has_value());
    EXPECT_TRUE (text (*route).contains ("<html")) << "a folder the archive does not hold is a route of the page";
}
