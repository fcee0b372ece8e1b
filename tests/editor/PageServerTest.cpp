/*
 * Drives a loopback HTTP server over real sockets and checks what it serves, refuses and closes.
 * Requests are written as raw text, so a test chooses the exact path, token, Host and Origin.
 * Blocking socket work mostly runs on a worker while the test thread dispatches messages, because
 * the server needs that thread to answer. The fixture ties a bridge, whose listener records events
 * in calls, to a server that is started before each test body. Later tests hold many sockets open
 * to check deadlines, connection limits and stopping; the last one checks the script injection as
 * plain string functions.
 */
#include "editor/PageServer.h"
#include "MessagePump.h"

#include <gtest/gtest.h>
#include <future>

using namespace ov::web;

namespace
{
// status stays 0 when the connection fails or the reply does not begin with "HTTP/1.1 ", so it
// cannot be mistaken for a real status code.
struct HttpResult
{
    int status = 0;
    std::string head, body;
};

// Sends raw request text to 127.0.0.1:port and reads the reply until the server closes.
HttpResult rawRequest (int port, const std::string& text)
{
    HttpResult r;
    juce::StreamingSocket socket;
    if (! socket.connect ("127.0.0.1", port, 2000))
        return r;
    socket.write (text.data(), (int) text.size());
    std::string all;
    char buffer[4096];
    for (;;)
    {
        // Zero is a timeout and a negative value an error. Both end the loop but keep what has
        // arrived, so a server that leaves the connection open costs 3 s and its reply is still
        // returned.
        if (socket.waitUntilReady (true, 3000) <= 0)
            break;
        // With false, read returns whatever is there instead of waiting to fill the buffer;
        // waiting would stall on a reply shorter than 4096 bytes.
        const int n = socket.read (buffer, sizeof (buffer), false);
        if (n <= 0)
            break;
        all.append (buffer, (size_t) n);
    }
    // Without a blank line split is npos: the whole text becomes the head and the body stays
    // empty. Otherwise + 4 steps over the two line breaks.
    const auto split = all.find ("\r\n\r\n");
    r.head = all.substr (0, split);
    r.body = split == std::string::npos ? std::string() : all.substr (split + 4);
    // rfind with position 0 tests the start of the text only. The prefix is 9 characters long, so
    // for "HTTP/1.1 204 ..." atoi starts at the 2 and stops at the space.
    if (all.rfind ("HTTP/1.1 ", 0) == 0)
        r.status = std::atoi (all.c_str() + 9);
    return r;
}

// Runs fn on a worker while this (the message) thread keeps dispatching, since the server
// hands every request to the message thread.
template <typename Fn>
auto whilePumping (Fn fn)
{
    auto future = std::async (std::launch::async, fn);
    // Gives up after 1000 rounds of 5 ms, about 5 s. get() then blocks without dispatching, so fn
    // needs time limits of its own, as rawRequest has.
    for (int i = 0; i < 1000 && future.wait_for (std::chrono::milliseconds (0)) != std::future_status::ready; ++i)
        nimbrel::test::pumpMessages (5);
    return future.get();
}

void pump (int ms) { nimbrel::test::pumpMessages (ms); }

class PageServerTest : public ::testing::Test
{
protected:
    // The presetNames value contains a closing script tag on purpose, to show that such data
    // cannot end the injected script element. The provider knows the document under two paths and
    // one script; for other paths it returns nullopt, which the server answers with 404.
    PageServerTest()
        : bridge (Options {}
                      .withNativeIntegrationEnabled()
                      .withEventListener ("setModView", [this] (const juce::var& v) { calls.add ("setModView " + v.toString()); })
                      .withInitialisationData ("pluginVersion", "1.5.0")
                      .withInitialisationData ("presetNames", "</script><script>alert(1)</script>")
                      .withResourceProvider ([] (const juce::String& path) -> std::optional<Resource>
                                             {
                                                 std::string text;
                                                 juce::String mime;
                                                 // The provider sees paths without the token: a
                                                 // request for base() arrives here as "/", and base()
                                                 // + "app.js" as "/app.js".
                                                 if (path == "/" || path == "/index.html")
                                                 {
                                                     text = "<!doctype html><html><head><title>t</title><script src=\"./app.js\"></script></head><body></body></html>";
                                                     mime = "text/html; charset=utf-8";
                                                 }
                                                 else if (path == "/app.js")
                                                 {
                                                     text = "console.log(1);";
                                                     mime = "application/javascript; charset=utf-8";
                                                 }
                                                 else
                                                     return std::nullopt;
                                                 Resource r;
                                                 // Copied one at a time because char does not convert
                                                 // to std::byte without a cast.
                                                 for (char c : text)
                                                     r.data.push_back ((std::byte) c);
                                                 r.mimeType = mime;
                                                 return r;
                                             })),
          server (bridge)
    {
    }

    // If start() fails, the fatal failure here makes gtest skip the test body, so no test runs
    // against a port that was not opened.
    void SetUp() override { ASSERT_TRUE (server.start()); }

    // Built on each call because the port is known only once the server has started.
    std::string hostHeader() const { return "127.0.0.1:" + std::to_string (server.getPort()); }
    std::string base() const { return "/" + server.getToken().toStdString() + "/"; }

    // "Connection: close" makes the server end the connection after its reply, which is what lets
    // rawRequest return without waiting out its 3 s. Each line in extraHeaders must bring its own
    // line break.
    std::string get (const std::string& path, const std::string& extraHeaders = {}) const
    {
        return "GET " + path + " HTTP/1.1\r\nHost: " + hostHeader() + "\r\n" + extraHeaders + "Connection: close\r\n\r\n";
    }

    // The host is a parameter, unlike in get, so that a test can send a wrong one. Content-Length
    // is the body's size in bytes.
    std::string post (const std::string& path, const std::string& body, const std::string& host, const std::string& extraHeaders = {}) const
    {
        return "POST " + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + extraHeaders
               + "Content-Type: application/json\r\nContent-Length: " + std::to_string (body.size())
               + "\r\nConnection: close\r\n\r\n" + body;
    }

    // The port is read on this thread and copied into the lambda, so the worker does not touch the
    // server object.
    HttpResult send (const std::string& text)
    {
        const int port = server.getPort();
        return whilePumping ([port, text] { return rawRequest (port, text); });
    }

    // The order matters: the listener in bridge writes to calls, and server refers to bridge.
    // Members are destroyed in reverse, so the server goes first and calls outlives both of its
    // users.
    juce::StringArray calls;
    PageBridge bridge;
    PageServer server;
};

// The body is JSON inside JSON: an array of strings, each of which is a message object in text
// form. When it runs, the listener adds "setModView 1" to calls.
const std::string modViewBatch = "[\"{\\\"eventId\\\":\\\"setModView\\\",\\\"payload\\\":1}\"]";
} // namespace

TEST_F (PageServerTest, ServesThePageWithTheBridgeScriptFirst)
{
    // 32 lower-case hexadecimal digits; the refusal test relies on this length when it cuts the
    // token to 31.
    EXPECT_EQ (server.getToken().length(), 32);
    EXPECT_TRUE (server.getToken().containsOnly ("0123456789abcdef"));
    EXPECT_TRUE (server.getPageAddress().startsWith ("http://127.0.0.1:"));

    auto doc = send (get (base()));
    ASSERT_EQ (doc.status, 200);
    EXPECT_NE (doc.head.find ("Content-Type: text/html; charset=utf-8"), std::string::npos);
    EXPECT_EQ (doc.head.find ("Access-Control-Allow-Origin"), std::string::npos) << "no CORS for the page's own origin";
    // The bridge script has to come before the page's first script, which would otherwise run
    // before window.__JUCE__ exists.
    const auto bridgeAt = doc.body.find ("window.__JUCE__ = {");
    const auto pageScriptAt = doc.body.find ("<script src=\"./app.js\">");
    ASSERT_NE (bridgeAt, std::string::npos);
    EXPECT_LT (bridgeAt, pageScriptAt);
    // Accepts the JSON with or without a space after the colon. If the spaced form is found the
    // expression is 0, which differs from npos; if not, it is the position of the compact form,
    // and npos only when neither is present.
    EXPECT_NE (doc.body.find ("\"pluginVersion\": [\"1.5.0\"]") == std::string::npos
                   ? doc.body.find ("\"pluginVersion\":[\"1.5.0\"]")
                   : 0,
               std::string::npos);
    // Data text cannot close the script element early.
    EXPECT_EQ (doc.body.find ("</script><script>alert"), std::string::npos);

    // A resource that is not the document must arrive byte for byte, with no script injected.
    auto script = send (get (base() + "app.js"));
    EXPECT_EQ (script.status, 200);
    EXPECT_EQ (script.body, "console.log(1);");
    EXPECT_EQ (send (get (base() + "missing.css")).status, 404);
}

TEST_F (PageServerTest, PostedMessagesRunTheirListenersInOrder)
{
    // The third element is not JSON. It must be skipped without spoiling the 204 or stopping the
    // message after it, so calls holds 1, 2 and 3.
    const std::string batch = "[\"{\\\"eventId\\\":\\\"setModView\\\",\\\"payload\\\":1}\","
                              "\"{\\\"eventId\\\":\\\"setModView\\\",\\\"payload\\\":2}\","
                              "\"not json\","
                              "\"{\\\"eventId\\\":\\\"setModView\\\",\\\"payload\\\":3}\"]";
    auto r = send (post (base() + "__bridge__/messages", batch, hostHeader(),
                         "Origin: http://" + hostHeader() + "\r\n"));
    EXPECT_EQ (r.status, 204);
    // Lets work still queued on the message thread run before calls is read.
    pump (50);
    EXPECT_EQ (calls, juce::StringArray ({ "setModView 1", "setModView 2", "setModView 3" }));
}

TEST_F (PageServerTest, RefusesRequestsWithoutTokenOrFromElsewhere)
{
    const auto token = server.getToken().toStdString();
    // Reversing keeps the length and the set of characters, so only a comparison of the digits
    // themselves can refuse it.
    const auto wrongToken = std::string (token.rbegin(), token.rend());
    const auto messages = base() + "__bridge__/messages";
    const auto port = std::to_string (server.getPort());

    struct Case { const char* what; std::string request; };
    // Most rows change one part of a request that would otherwise be accepted. The Host must be
    // the numeric address with the right port: "localhost" is refused although it usually leads to
    // the same machine. An Origin may be absent, but when it is sent it has to match too.
    const std::vector<Case> cases {
        { "no token", post ("/__bridge__/messages", modViewBatch, hostHeader()) },
        { "wrong token", post ("/" + wrongToken + "/__bridge__/messages", modViewBatch, hostHeader()) },
        { "token without slash", post ("/" + token + "__bridge__/messages", modViewBatch, hostHeader()) },
        { "token prefix", post ("/" + token.substr (0, 31) + "/__bridge__/messages", modViewBatch, hostHeader()) },
        { "host by name", post (messages, modViewBatch, "localhost:" + port) },
        { "other host", post (messages, modViewBatch, "evil.example") },
        { "other port", post (messages, modViewBatch, "127.0.0.1:" + std::to_string (server.getPort() + 1)) },
        { "other origin", post (messages, modViewBatch, hostHeader(), "Origin: http://evil.example\r\n") },
        { "null origin", post (messages, modViewBatch, hostHeader(), "Origin: null\r\n") },
        { "origin by name", post (messages, modViewBatch, hostHeader(), "Origin: http://localhost:" + port + "\r\n") },
        { "page without token", get ("/") },
        { "event stream from another origin", get (base() + "__bridge__/events", "Origin: http://evil.example\r\n") },
    };

    for (auto& c : cases)
    {
        auto r = send (c.request);
        EXPECT_EQ (r.status, 403) << c.what;
        EXPECT_EQ (r.head.find ("Access-Control-Allow-Origin"), std::string::npos) << c.what;
    }
    // Pumps before looking, so that a listener queued by a refused request would show up in calls.
    pump (50);
    EXPECT_TRUE (calls.isEmpty()) << calls.joinIntoString (", ").toStdString();
    // Each refusal is counted exactly once. The expected number follows the table, so a new row
    // needs no change here.
    EXPECT_EQ (server.getNumRefusedRequests(), (int) cases.size());
    EXPECT_EQ (server.getNumEventStreams(), 0);

    // The same message with the right token, Host and Origin does run.
    EXPECT_EQ (send (post (messages, modViewBatch, hostHeader(), "Origin: http://" + hostHeader() + "\r\n")).status, 204);
    pump (50);
    EXPECT_EQ (calls.size(), 1);
}

TEST_F (PageServerTest, RefusesOversizedBodiesWithoutRunningHandlers)
{
    // The length is refused from the header, before any of the body is read.
    const std::string request = "POST " + base() + "__bridge__/messages HTTP/1.1\r\nHost: " + hostHeader()
                                + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string (2 << 20)
                                + "\r\nConnection: close\r\n\r\n" + modViewBatch;
    // The header claims 2 << 20, that is 2,097,152 bytes, while only the short batch is sent. A
    // server that waited for the rest would not answer 413 in time.
    EXPECT_EQ (send (request).status, 413);

    // 16 << 10 puts 16,384 characters into a single header line.
    std::string longHeader = get (base(), "X-Filler: " + std::string (16 << 10, 'x') + "\r\n");
    // Anything but 200 will do, including a connection closed without a reply, which rawRequest
    // reports as 0.
    EXPECT_NE (send (longHeader).status, 200);
    pump (20);
    EXPECT_TRUE (calls.isEmpty());
}

TEST_F (PageServerTest, EventsReachAnOpenStreamOnlyWhileOneIsOpen)
{
    EXPECT_FALSE (bridge.emitIfVisible ("linkMask", 5)) << "no page connected yet";

    const int port = server.getPort();
    const auto request = get (base() + "__bridge__/events");
    // rawRequest does not fit here, because an event stream does not end by itself. This reader
    // stops at the uiState event, the last one sent below, and searches the whole text each time,
    // so a marker split over two reads is still found.
    auto reader = std::async (std::launch::async, [port, request]
                              {
                                  juce::StreamingSocket socket;
                                  std::string all;
                                  if (! socket.connect ("127.0.0.1", port, 2000))
                                      return all;
                                  socket.write (request.data(), (int) request.size());
                                  char buffer[1024];
                                  while (all.find ("data: uiState") == std::string::npos)
                                  {
                                      if (socket.waitUntilReady (true, 3000) <= 0)
                                          break;
                                      const int n = socket.read (buffer, sizeof (buffer), false);
                                      if (n <= 0)
                                          break;
                                      all.append (buffer, (size_t) n);
                                  }
                                  return all;
                              });

    // The stream is registered only while messages are dispatched, so this pumps for up to 200
    // rounds of 5 ms, about 1 s, instead of sleeping.
    for (int i = 0; i < 200 && server.getNumEventStreams() == 0; ++i)
        pump (5);
    // If this fails and the test returns early, the future's destructor still waits for the
    // reader, which its 3 s read limit brings to an end.
    ASSERT_EQ (server.getNumEventStreams(), 1);

    EXPECT_TRUE (bridge.emitIfVisible ("linkMask", 5));
    // The juce::var made from this pointer shares ownership by reference count, so there is no
    // delete.
    auto* o = new juce::DynamicObject();
    o->setProperty ("modView", 1);
    EXPECT_TRUE (bridge.emitIfVisible ("uiState", juce::var (o)));

    // Blocks without pumping, so events already emitted must reach the socket without further help
    // from the message thread.
    const auto text = reader.get();
    EXPECT_NE (text.find ("Content-Type: text/event-stream"), std::string::npos);
    // On the wire an event is a "data: " line with the event name, a space and the payload, ended
    // by a blank line.
    const auto first = text.find ("data: linkMask 5\n\n");
    const auto second = text.find ("data: uiState {\"modView\": 1}\n\n") != std::string::npos
                            ? text.find ("data: uiState {\"modView\": 1}\n\n")
                            : text.find ("data: uiState {\"modView\":1}\n\n");
    ASSERT_NE (first, std::string::npos) << text;
    ASSERT_NE (second, std::string::npos) << text;
    EXPECT_LT (first, second);

    // Stopping ends the stream, so the bridge again has no page to send to and reports false.
    server.stop();
    EXPECT_FALSE (bridge.emitIfVisible ("linkMask", 6));
}

namespace
{
// A client socket that sends what it is given and reports when the server closes it.
struct HeldSocket
{
    // Held by pointer because a socket cannot be copied. Destroying the HeldSocket closes the
    // connection, so the tests need no cleanup.
    std::unique_ptr<juce::StreamingSocket> socket = std::make_unique<juce::StreamingSocket>();

    // With no text the connection is opened and left silent. A write that sends only part of the
    // text counts as failure, since the tests depend on exactly what the server received.
    bool open (int port, const std::string& text = {})
    {
        if (! socket->connect ("127.0.0.1", port, 2000))
            return false;
        return text.empty() || socket->write (text.data(), (int) text.size()) == (int) text.size();
    }

    // True once the server has closed its end (end of stream or reset); reads what comes first.
    bool closedWithin (int ms, std::string* received = nullptr)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
        char buffer[1024];
        while (juce::Time::getMillisecondCounter() < end)
        {
            // Waits in slices of 20 ms, so the limit is overrun by little more than one slice. No
            // messages are dispatched meanwhile: a close awaited here must not depend on the
            // message thread when that is the caller.
            const int ready = socket->waitUntilReady (true, 20);
            if (ready < 0)
                return true;
            if (ready == 0)
                continue;
            // A socket that is readable but yields no bytes has been closed by the other end.
            const int n = socket->read (buffer, sizeof (buffer), false);
            if (n <= 0)
                return true;
            if (received != nullptr)
                received->append (buffer, (size_t) n);
        }
        return false;
    }
};
} // namespace

// Any local process can reach the port: sockets that never send a complete request with the
// token must neither stay open nor take the places the page needs.
TEST_F (PageServerTest, ConnectionsWithoutAnAuthorisedRequestCannotLockThePageOut)
{
    const int port = server.getPort();
    // More sockets than the 32 with which StopEndsOnTimeWithEveryConnectionHeld fills the server,
    // so the page can only be served if some of these give way.
    std::vector<HeldSocket> idle (40);
    for (auto& h : idle)
        ASSERT_TRUE (h.open (port));
    // Half a request with the token, and whole requests without it, hold nothing either.
    std::vector<HeldSocket> partial (8), refusedOnes (8);
    // The blank line that ends the headers is left out, so the server has a good token but no
    // complete request.
    for (auto& h : partial)
        ASSERT_TRUE (h.open (port, "GET " + base() + " HTTP/1.1\r\nHost: " + hostHeader() + "\r\n"));
    for (auto& h : refusedOnes)
        ASSERT_TRUE (h.open (port, get ("/" + std::string (32, '0') + "/")));
    // Gives the server time to take in all 56 sockets before the page asks for anything.
    pump (300);

    const auto page = send (get (base()));
    EXPECT_EQ (page.status, 200) << "the page's own request is served while others hold sockets";
    const auto messages = send (post (base() + "__bridge__/messages", modViewBatch, hostHeader()));
    EXPECT_EQ (messages.status, 204);
    pump (20);
    EXPECT_EQ (calls, juce::StringArray ("setModView 1"));
    for (auto& h : refusedOnes)
        EXPECT_TRUE (h.closedWithin (1000));
}

// The deadline counts from the connection's opening: an idle socket and one that drips a valid
// request a byte at a time are both closed; the page's kept-alive connections and its event
// stream are not.
TEST_F (PageServerTest, SlowOrIdleConnectionsAreClosedAndThePagesOwnStay)
{
    // The fixture's server runs with default settings, so it is stopped and a second one with
    // short limits is put on the same bridge.
    server.stop();
    PageServer::Settings settings;
    // 400 ms from opening to the first complete request, 900 ms for a connection that has already
    // been accepted. The gap leaves a moment at which the first limit has passed and the second
    // has not.
    settings.firstRequestTimeoutMs = 400;
    settings.readTimeoutMs = 900;
    PageServer quick (bridge, settings);
    ASSERT_TRUE (quick.start());
    const int port = quick.getPort();
    // base() and hostHeader() describe the fixture's server, so the path and host for this one are
    // built from its own token and port.
    const auto tokenBase = "/" + quick.getToken().toStdString() + "/";
    const auto host = "127.0.0.1:" + std::to_string (port);

    HeldSocket idle, stream, keptAlive;
    ASSERT_TRUE (idle.open (port));
    // Neither this request nor the next sends "Connection: close", so under HTTP/1.1 both
    // connections may stay open.
    ASSERT_TRUE (stream.open (port, "GET " + tokenBase + "__bridge__/events HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));
    const auto messageRequest = "POST " + tokenBase + "__bridge__/messages HTTP/1.1\r\nHost: " + host
                                + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string (modViewBatch.size())
                                + "\r\n\r\n" + modViewBatch;
    ASSERT_TRUE (keptAlive.open (port, messageRequest));

    const auto start = juce::Time::getMillisecondCounter();
    auto drip = std::async (std::launch::async, [port, tokenBase, host]
                            {
                                HeldSocket s;
                                if (! s.open (port))
                                    return std::string ("no connection");
                                const auto text = "GET " + tokenBase + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
                                for (char c : text)
                                {
                                    // One byte about every 60 ms. The request line alone is 49
                                    // bytes and would take nearly 3 s, so the 400 ms limit strikes
                                    // after about seven of them.
                                    if (s.socket->write (&c, 1) != 1)
                                        break;
                                    std::string got;
                                    // Any bytes the server sends are returned instead of "closed",
                                    // so a reply makes the check below fail and shows up in its
                                    // message.
                                    if (s.closedWithin (60, &got))
                                        return got.empty() ? std::string ("closed") : got;
                                }
                                return std::string ("sent it all");
                            });

    std::string streamText, keptAliveText;
    EXPECT_TRUE (idle.closedWithin (2000));
    const auto idleClosedAfter = juce::Time::getMillisecondCounter() - start;
    // The clock starts after the idle socket was opened, so the measured time can be a little
    // under 400 ms; 300 leaves room for that.
    EXPECT_GE (idleClosedAfter, 300u);
    // drip.get() would block this thread, so it is waited for on another worker while messages go
    // on being dispatched.
    const auto dripped = whilePumping ([&drip] { return drip.get(); });
    EXPECT_EQ (dripped, "closed") << "a request dripped slower than the deadline is never served";

    // The page's own connections outlive the first deadline.
    pump (200);
    // 10 ms is enough to collect what has already arrived, and the false result shows that the
    // connection is still open.
    EXPECT_FALSE (stream.closedWithin (10, &streamText));
    EXPECT_FALSE (keptAlive.closedWithin (10, &keptAliveText));
    EXPECT_EQ (calls, juce::StringArray ("setModView 1"));
    EXPECT_NE (keptAliveText.find ("HTTP/1.1 204"), std::string::npos);

    // A kept-alive connection with nothing more to ask is closed after the longer wait; the
    // event stream stays open for as long as the page reads it.
    EXPECT_TRUE (keptAlive.closedWithin (2000));
    EXPECT_FALSE (stream.closedWithin (200, &streamText));
    EXPECT_TRUE (bridge.emitIfVisible ("linkMask", 7));
    // Here closedWithin serves only to read: its result is ignored and the text grows until the
    // event shows up, for at most 50 rounds of 20 ms.
    for (int i = 0; i < 50 && streamText.find ("data: linkMask 7") == std::string::npos; ++i)
        stream.closedWithin (20, &streamText);
    EXPECT_NE (streamText.find ("data: linkMask 7"), std::string::npos) << streamText;
    quick.stop();
}

// Stopping with every place held (event streams, kept-alive connections, idle sockets) ends at once.
TEST_F (PageServerTest, StopEndsOnTimeWithEveryConnectionHeld)
{
    const int port = server.getPort();
    // 24 event streams first (one at a time: a burst of new connections beyond the budget for
    // unauthorised ones would close the oldest), then 8 sockets that send nothing: every place
    // is taken.
    std::vector<HeldSocket> held (32);
    for (int i = 0; i < 24; ++i)
    {
        ASSERT_TRUE (held[(size_t) i].open (port, "GET " + base() + "__bridge__/events HTTP/1.1\r\nHost: " + hostHeader() + "\r\n\r\n"));
        // Waits until this stream is counted before opening the next: for i = 0 the loop ends once
        // the count is 1. It gives up after about 2 s.
        for (int wait = 0; wait < 400 && server.getNumEventStreams() <= i; ++wait)
            pump (5);
    }
    EXPECT_EQ (server.getNumEventStreams(), 24);
    for (size_t i = 24; i < held.size(); ++i)
        ASSERT_TRUE (held[i].open (port));
    pump (200);

    const auto start = juce::Time::getMillisecondCounter();
    // Called on the thread that dispatches messages, so nothing is pumped while it runs; it has to
    // finish without waiting for a message to be handled.
    server.stop();
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 1000u);
    for (auto& h : held)
        EXPECT_TRUE (h.closedWithin (1000));
}

TEST (PageServerScript, InjectsBeforeThePagesOwnScripts)
{
    using S = PageServer;
    // The script goes right after the opening head tag, whatever its attributes or letter case;
    // without a head it goes after the html tag, and without either at the very start.
    EXPECT_EQ (S::injectIntoDocument ("<html><head lang=x><title>a</title></head></html>", "X"),
               "<html><head lang=x><script>X</script><title>a</title></head></html>");
    EXPECT_EQ (S::injectIntoDocument ("<HTML><HEAD></HEAD></HTML>", "X"), "<HTML><HEAD><script>X</script></HEAD></HTML>");
    // "<header>" begins with the same letters as "<head", so the tag name has to be matched as a
    // whole.
    EXPECT_EQ (S::injectIntoDocument ("<html><header></header></html>", "X"), "<html><script>X</script><header></header></html>");
    EXPECT_EQ (S::injectIntoDocument ("<p>bare</p>", "X"), "<script>X</script><p>bare</p>");

    auto* o = new juce::DynamicObject();
    o->setProperty ("presetNames", juce::Array<juce::var> { "</script>" });
    // The second argument is the token. It becomes the first part of both bridge paths, which are
    // the ones the tests above request.
    const auto script = S::bootstrapScript (juce::var (o), "abc");
    EXPECT_FALSE (script.contains ("</script>"));
    EXPECT_TRUE (script.contains ("\"/abc/__bridge__/messages\""));
    EXPECT_TRUE (script.contains ("\"/abc/__bridge__/events\""));
}
