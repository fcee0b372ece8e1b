#pragma once

#include "editor/WebBridge.h"

#include <atomic>
#include <memory>

namespace ov::web
{
// The bridge's transport: a small HTTP server on 127.0.0.1 at a random port. Every path
// starts with a 128-bit random token; Host must name this server and Origin, when sent,
// must be this server's own, because any local process or any page in the user's browser
// can reach a loopback port. A connection that has not sent a complete request with the
// token within a few seconds is closed, and such connections have a small budget of their
// own, so none of them can hold the page out. Page files and page messages are handled on
// the message thread; host events go out as server-sent events.
//
//   GET  /<token>/...                     page files through the bridge's resource provider
//   POST /<token>/__bridge__/messages     JSON list of message texts {eventId, payload}
//   GET  /<token>/__bridge__/events       event stream, one "data: <eventId> <json>" per event
class PageServer
{
public:
    struct Settings
    {
        size_t maxBodyBytes = 1 << 20;
        size_t maxHeaderBytes = 8 << 10;
        int maxConnections = 32;
        // Connections that have not yet sent an authorised request may hold only this many of
        // them; the oldest is closed for a newer one, so that no local process can fill the
        // server and lock the page out.
        int maxUnauthorisedConnections = 8;
        int maxQueuedEvents = 1024;   // per stream; a page that stops reading is dropped
        // A new connection must deliver a complete, authorised request within this time.
        int firstRequestTimeoutMs = 5000;
        // An authorised connection kept alive must deliver each further request within this time.
        int readTimeoutMs = 30000;
        // Each reply (and each write to an event stream) must be taken within this time.
        int writeTimeoutMs = 30000;
        int messageThreadTimeoutMs = 5000;
        // An extra origin allowed to call the server (the page's development server).
        juce::String extraAllowedOrigin;
    };

    explicit PageServer (PageBridge& bridge);
    PageServer (PageBridge& bridge, Settings settings);
    ~PageServer();

    // Binds and starts serving; installs itself as the bridge's sender. Message thread.
    bool start();
    // Closes every connection and joins every thread. Message thread.
    void stop();

    bool isRunning() const noexcept;
    int getPort() const noexcept;
    juce::String getToken() const;
    // http://127.0.0.1:<port>/<token>/
    juce::String getPageAddress() const;

    // Queues one event on every open event stream; true when at least one stream took it.
    bool sendEvent (const juce::String& eventId, const juce::String& json);
    int getNumEventStreams() const;
    // Requests refused before any handler ran (bad token, Host or Origin).
    int getNumRefusedRequests() const noexcept;

    // The texts of a message POST's body, a JSON list of strings in posting order; items
    // that are not strings are skipped, and anything but a list yields none.
    static juce::StringArray messageTexts (const std::string& body);

    // The script put into the page's document before its own scripts: defines
    // window.__JUCE__ with the initialisation data, a posting postMessage and the backend.
    static juce::String bootstrapScript (const juce::var& initialisationData, const juce::String& token);
    // Inserts a script element at the start of the document's head (or of the document).
    static juce::String injectIntoDocument (const juce::String& html, const juce::String& script);

    struct Impl;

private:
    std::shared_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (PageServer)
};
} // namespace ov::web
