#include "fuzz/FuzzEntries.h"

#include "core/NimbrelProcessor.h"
#include "editor/PageServer.h"
#include "editor/WebBridge.h"
#include "presets/PresetPageHandlers.h"
#include "presets/UserPresets.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace juce
{
// JUCE's Linux message loop step; runDispatchLoopUntil is compiled out without modal loops.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace nimbrel::fuzz
{
namespace
{
NimbrelProcessor& processor()
{
    // Kept for the whole run: building one costs far more than loading a state.
    static auto* p = new NimbrelProcessor();
    return *p;
}

// The page side of an editor without its window: the preset and link handlers, one slider
// relay per parameter and the control-index receiver, as the editor registers them.
struct PageSide
{
    PageSide()
        : handlers (processor())
    {
        auto options = ov::web::Options {}.withNativeIntegrationEnabled();
        options = indexReceiver.buildOptions (options);
        auto on = [&options] (const char* id, std::function<void (const juce::var&)> fn)
        { options = options.withEventListener (id, std::move (fn)); };
        on ("loadPreset", [this] (const juce::var& v) { handlers.loadPreset (v); });
        on ("refreshUserPresets", [this] (const juce::var& v) { handlers.refreshUserPresets (v); });
        on ("saveUserPreset", [this] (const juce::var& v) { handlers.saveUserPreset (v); });
        on ("removeUserPreset", [this] (const juce::var& v) { handlers.removeUserPreset (v); });
        on ("setGroupLinked", [this] (const juce::var& v) { handlers.setGroupLinked (v); });

        for (auto* p : processor().getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            {
                relays.push_back (std::make_unique<ov::web::WebSliderRelay> (ranged->paramID));
                options = relays.back()->buildOptions (options);
            }

        bridge = std::make_unique<ov::web::PageBridge> (options);
        // Replies are encoded as JSON and dropped, so the emit paths run too.
        bridge->setSender ([] (const juce::String&, const juce::String&) { return true; });
        handlers.setSink (bridge.get());

        size_t i = 0;
        for (auto* p : processor().getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
                attachments.push_back (std::make_unique<ov::web::WebSliderParameterAttachment> (*ranged, *relays[i++], nullptr));
    }

    PresetPageHandlers handlers;
    ov::web::WebControlParameterIndexReceiver indexReceiver;
    std::vector<std::unique_ptr<ov::web::WebSliderRelay>> relays;
    std::unique_ptr<ov::web::PageBridge> bridge;
    std::vector<std::unique_ptr<ov::web::WebSliderParameterAttachment>> attachments;
};

PageSide& pageSide()
{
    static auto* side = new PageSide();
    return *side;
}

juce::String utf8 (const uint8_t* data, size_t size)
{
    return juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);
}

int stateLoader (const uint8_t* data, size_t size)
{
    auto& p = processor();
    p.setStateInformation (data, (int) size);

    // Save whatever was loaded and load it back, so the writer also sees migrated values.
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    p.setStateInformation (saved.getData(), (int) saved.getSize());
    return 0;
}

int userPreset (const uint8_t* data, size_t size)
{
    static const juce::String name ("fuzz");
    UserPresets presets;
    const auto file = presets.fileFor (name);
    if (! file.getParentDirectory().createDirectory().wasOk() || ! file.replaceWithData (data, size))
        return 0;

    for (const auto& [id, value] : presets.read (name))
        if (! std::isfinite (value) || id.isEmpty())
            __builtin_trap();
    return 0;
}

int pageMessage (const uint8_t* data, size_t size)
{
    auto& side = pageSide();
    const auto text = utf8 (data, size);
    // Either one message text or the list a POST carries.
    const auto texts = ov::web::PageServer::messageTexts (std::string (reinterpret_cast<const char*> (data), size));
    if (texts.isEmpty())
        side.bridge->handleMessage (text);
    for (const auto& t : texts)
        side.bridge->handleMessage (t);
    pumpMessages();
    return 0;
}

int pageRequest (const uint8_t* data, size_t size)
{
    namespace http = boost::beast::http;
    // The limits the server reads with (PageServer::Settings).
    const ov::web::PageServer::Settings settings;
    http::request_parser<http::string_body> parser;
    parser.header_limit ((std::uint32_t) settings.maxHeaderBytes);
    parser.body_limit (settings.maxBodyBytes);
    parser.eager (true);

    boost::beast::error_code ec;
    size_t used = 0;
    while (used < size && ! parser.is_done())
    {
        const auto n = parser.put (boost::asio::buffer (data + used, size - used), ec);
        if (ec || n == 0)
            break;
        used += n;
    }
    if (! parser.is_done())
        return 0;

    const auto& request = parser.get();
    std::string_view target (request.target().data(), request.target().size());
    if (const auto q = target.find ('?'); q != std::string_view::npos)
        target = target.substr (0, q);
    // What the server looks at before any handler runs, then the body of a message POST.
    const std::string host (request[http::field::host]);
    const auto origin = request.find (http::field::origin);
    if (origin != request.end() && origin->value().size() > settings.maxHeaderBytes)
        __builtin_trap();
    constexpr std::string_view messagesPath = "/__bridge__/messages";
    if (target.size() >= messagesPath.size() && target.substr (target.size() - messagesPath.size()) == messagesPath)
        ov::web::PageServer::messageTexts (request.body());
    return 0;
}
} // namespace

const Target kTargets[kNumTargets] = {
    { "state_loader", stateLoader },
    { "user_preset", userPreset },
    { "page_message", pageMessage },
    { "page_request", pageRequest },
};

Entry findEntry (const char* name)
{
    for (const auto& t : kTargets)
        if (std::strcmp (t.name, name) == 0)
            return t.entry;
    return nullptr;
}

void pumpMessages()
{
    for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}
} // namespace nimbrel::fuzz
