/*
 * Serves the editor's page over HTTP on the loopback interface and carries messages both ways
 * between the page and a PageBridge. One thread accepts connections and enforces their deadlines;
 * each connection has a thread that reads requests, checks them against the token and answers.
 * Resource requests wait for the bridge on the JUCE message thread, while posted messages are
 * queued there without waiting. Events travel the other way through a queue per open stream, which
 * that stream's connection thread drains. A script put into HTML documents gives the page its end
 * of both channels. Stopping joins every thread before the acceptor is released.
 */
#include "editor/PageServer.h"
#include "editor/PageJson.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <list>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace ov::web
{
namespace
{
// Both paths are matched against what follows the token in the request target, and bootstrapScript
// builds the page's URLs from the same constants.
constexpr const char* messagesPath = "/__bridge__/messages";
constexpr const char* eventsPath = "/__bridge__/events";

// Turns 16 random bytes into 32 lowercase hex digits. An empty string means failure, which start()
// reports by returning false.
std::string randomToken()
{
    unsigned char bytes[16] {};
    size_t got = 0;
    while (got < sizeof (bytes))
    {
        // The call may deliver fewer bytes than asked for, or be interrupted by a signal, so each
        // pass asks only for the remainder, after the bytes already held.
        const auto n = ::getrandom (bytes + got, sizeof (bytes) - got, 0);
        if (n > 0)
            got += (size_t) n;
        else if (errno != EINTR)
            break;
    }
    // Without the kernel's generator there is no safe token: refuse to serve.
    if (got < sizeof (bytes))
        return {};

    static const char* hex = "0123456789abcdef";
    std::string token;
    for (auto b : bytes)
    {
        // High half first: the byte 0xa7 gives 10, so 'a', then 7, so '7'.
        token += hex[b >> 4];
        token += hex[b & 15];
    }
    return token;
}

// Collects the differences of all bytes instead of leaving at the first, so the time taken does
// not tell how many leading characters were right. Only a length mismatch returns early, and
// isAllowed passes a slice already cut to the token's length.
bool constantTimeEquals (std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i)
        diff |= (unsigned char) (a[i] ^ b[i]);
    return diff == 0;
}

// Links the threads that send events with the one connection thread that writes them. The streams
// list and serveEvents share ownership, so either may let go first.
struct EventStream
{
    std::mutex mutex;
    std::condition_variable wake;
    // Complete event frames, ready to be written as they are; sendEvent limits their number to
    // maxQueuedEvents.
    std::deque<std::string> queue;
    // Goes from false to true once and stays so. The serving thread then ends the stream without
    // writing what is still queued.
    bool closed = false;
};

// The steady clock keeps deadlines independent of changes to the system time.
int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One accepted socket and the thread serving it. Blocking reads and writes do not time out
// by themselves (asio waits again after a socket timeout), so the accept loop watches every
// connection's deadline and shuts down the socket of one that has passed it.
struct Connection
{
    // Guards fd and the shutdown of the socket, and makes authorising a connection and closing it
    // exclude each other. Where connectionsMutex is needed too, that one is taken first.
    std::mutex mutex;
    // Borrowed from the tcp::socket, which owns it. It becomes -1 under the mutex when the socket
    // is closed, because the kernel may give the same number to another file at once.
    int fd = -1;
    // Set as the serving thread's last step, so that joining it afterwards hardly waits.
    std::atomic<bool> finished { false };
    std::atomic<bool> authorised { false }; // has sent a request with the token
    std::atomic<bool> closing { false };    // shut down by the server; the thread is ending
    std::atomic<int64_t> deadline { 0 };    // steady-clock ms; 0 while nothing is awaited
    // Must be joined before the Connection is destroyed: destroying a joinable std::thread
    // terminates the process.
    std::thread thread;

    // Under mutex: wakes the serving thread's blocked read or write.
    void shutDown()
    {
        // Marking it first stops makeRoom from counting the connection, and clearing the deadline
        // keeps closeOverdue from picking it again. The descriptor is only shut down here; closing
        // it is left to the serving thread.
        closing = true;
        deadline = 0;
        if (fd >= 0)
            ::shutdown (fd, SHUT_RDWR);
    }
};

using Request = http::request<http::string_body>;
} // namespace

// Shared ownership lets connection threads keep this object alive while they run. Callbacks posted
// to the message thread hold weak references instead, and do nothing once it has gone.
struct PageServer::Impl : std::enable_shared_from_this<PageServer::Impl>
{
    Impl (PageBridge& b, Settings s) : bridge (b), settings (std::move (s)) {}

    // Held by reference, so it must outlive the server. Resources, initialisation data and
    // incoming messages are asked of it or handed to it on the message thread.
    PageBridge& bridge;
    const Settings settings;
    // Written by start() before any thread exists and not changed while they run, so the
    // connection threads read it without a lock.
    std::string token;
    int port = 0;
    // Gates start(), stop() and the sending of events, whereas stopping is the signal that makes
    // the threads leave their loops.
    std::atomic<bool> running { false };
    std::atomic<bool> stopping { false };
    std::atomic<int> refused { 0 };

    asio::io_context io;
    std::unique_ptr<tcp::acceptor> acceptor;
    std::thread acceptThread;
    // Wakes the accept loop at stop, which otherwise held the closing editor for up to 100 ms.
    int wakeFd = -1;

    // Guards the list. Taken before a Connection's own mutex, never while holding one.
    std::mutex connectionsMutex;
    std::list<std::shared_ptr<Connection>> connections;

    // Guards the list of streams. Taken before an EventStream's own mutex, in sendEvent as in
    // stop.
    mutable std::mutex streamsMutex;
    std::vector<std::shared_ptr<EventStream>> streams;

    std::string ownOrigin() const { return "http://127.0.0.1:" + std::to_string (port); }

    //==============================================================================
    void acceptLoop()
    {
        while (! stopping)
        {
            // The 100 ms limit makes the loop run even when nobody connects, since deadlines are
            // enforced from here; an overdue connection may therefore live about that much longer.
            pollfd p[2] { { acceptor->native_handle(), POLLIN, 0 }, { wakeFd, POLLIN, 0 } };
            const bool ready = ::poll (p, 2, 100) > 0 && (p[0].revents & POLLIN) != 0;
            // Done on every pass, before accepting, so that a steady flow of new connections does
            // not put off the deadlines.
            closeOverdue();
            if (! ready)
            {
                reapFinished();
                continue;
            }

            beast::error_code ec;
            tcp::socket socket (io);
            // The acceptor is non-blocking: if the waiting client has vanished since poll reported
            // it, this gives an error instead of holding up the loop.
            acceptor->accept (socket, ec);
            if (ec)
                continue;

            // Must come before the lock below, because it takes the same mutex, which is not
            // recursive.
            reapFinished();
            std::lock_guard<std::mutex> lock (connectionsMutex);
            if (stopping || ! makeRoom())
            {
                socket.close (ec);
                continue;
            }

            // The web view's helper processes are forked from this one; keep sockets out of them.
            ::fcntl (socket.native_handle(), F_SETFD, FD_CLOEXEC);

            auto connection = std::make_shared<Connection>();
            connection->fd = socket.native_handle();
            // Set before the thread starts, so the time allowed for a first valid request counts
            // from acceptance, even if the client sends nothing.
            connection->deadline = nowMs() + settings.firstRequestTimeoutMs;
            connection->thread = std::thread ([self = shared_from_this(), connection, s = std::move (socket)]() mutable
                                              {
                                                  // Whichever way serve returns, the socket is shut
                                                  // down and closed here, in one place.
                                                  self->serve (s, *connection);
                                                  {
                                                      // Without this lock another thread could find fd
                                                      // still valid and shut down a descriptor that has
                                                      // just been closed and reused.
                                                      std::lock_guard<std::mutex> l (connection->mutex);
                                                      beast::error_code ignored;
                                                      s.shutdown (tcp::socket::shutdown_both, ignored);
                                                      s.close (ignored);
                                                      connection->fd = -1;
                                                  }
                                                  // After the lock is released and the socket closed:
                                                  // reapFinished joins on seeing this while it holds
                                                  // connectionsMutex, so no slow work may follow.
                                                  connection->finished = true;
                                              });
            connections.push_back (std::move (connection));
        }
    }

    // Under connectionsMutex: true when a new connection may be served. Connections without
    // an authorised request have a small budget of their own; past it, or when every slot is
    // taken, the oldest of them is closed to make room. Only the page (which holds the
    // token) can fill the rest.
    bool makeRoom()
    {
        int open = 0, unauthorised = 0;
        std::shared_ptr<Connection> oldestUnauthorised;
        for (auto& c : connections)
        {
            // These still have a list entry until they are reaped but no longer take up a slot;
            // counting them would refuse newcomers although room has been made.
            if (c->finished || c->closing)
                continue;
            ++open;
            if (! c->authorised)
            {
                ++unauthorised;
                // New connections are appended, so the first unauthorised one found is the oldest.
                if (oldestUnauthorised == nullptr)
                    oldestUnauthorised = c;
            }
        }
        if ((unauthorised >= settings.maxUnauthorisedConnections || open >= settings.maxConnections)
            && oldestUnauthorised != nullptr)
        {
            // handle() authorises under this same mutex, so a connection cannot become authorised
            // between the test and the shutdown.
            std::lock_guard<std::mutex> l (oldestUnauthorised->mutex);
            // It may have been authorised since it was counted: then it stays.
            if (! oldestUnauthorised->authorised)
            {
                oldestUnauthorised->shutDown();
                --open;
            }
        }
        // With a limit of 8 and 8 open, one of them unauthorised, that one is shut down, open
        // falls to 7 and the newcomer is served. With all 8 authorised nothing is closed and the
        // newcomer is turned away.
        return open < settings.maxConnections;
    }

    // Shuts down every connection past its deadline.
    void closeOverdue()
    {
        const auto now = nowMs();
        std::lock_guard<std::mutex> lock (connectionsMutex);
        for (auto& c : connections)
        {
            const auto due = c->deadline.load();
            if (due != 0 && now >= due && ! c->finished)
            {
                std::lock_guard<std::mutex> l (c->mutex);
                // The deadline may have been moved or cleared since it was read without the lock,
                // for example by a request that arrived just in time; only an unchanged one still
                // counts as missed.
                if (c->deadline.load() == due)
                    c->shutDown();
            }
        }
    }

    // Joins and removes connections whose thread has ended. The accept loop calls it when idle and
    // before each new connection, so ended threads do not pile up.
    void reapFinished()
    {
        std::lock_guard<std::mutex> lock (connectionsMutex);
        for (auto it = connections.begin(); it != connections.end();)
        {
            if ((*it)->finished)
            {
                (*it)->thread.join();
                it = connections.erase (it);
            }
            else
                ++it;
        }
    }

    // Deadlines of an authorised connection; an unauthorised one keeps the deadline it was
    // accepted with, whatever it is doing.
    void awaitRequest (Connection& c) const
    {
        // Covers both the idle wait for the next request on a kept-alive connection and the
        // reading of that request.
        if (c.authorised)
            c.deadline = nowMs() + settings.readTimeoutMs;
    }
    void beginWrite (Connection& c) const
    {
        // Bounds the whole write, which would otherwise block for as long as the client does not
        // read.
        if (c.authorised)
            c.deadline = nowMs() + settings.writeTimeoutMs;
    }
    void endWrite (Connection& c) const
    {
        // Nothing is awaited from the client now, so time spent waiting for the message thread or
        // for the next event does not count against it.
        if (c.authorised)
            c.deadline = 0;
    }

    //==============================================================================
    void serve (tcp::socket& socket, Connection& connection)
    {
        // Kept across requests: a read may already take in the start of the next request, and
        // those bytes would be lost with a buffer made anew for each.
        beast::flat_buffer buffer;
        while (! stopping)
        {
            awaitRequest (connection);
            // A Beast parser handles a single message, so each request needs a fresh one with its
            // limits set again.
            http::request_parser<http::string_body> parser;
            parser.header_limit ((std::uint32_t) settings.maxHeaderBytes);
            parser.body_limit (settings.maxBodyBytes);

            beast::error_code ec;
            http::read (socket, buffer, parser, ec);
            if (ec == http::error::body_limit)
            {
                // The rest of the oversized body is still unread, so the connection cannot carry
                // another request and is closed after the answer.
                sendSimple (socket, connection, http::status::payload_too_large, false, {});
                return;
            }
            // Also the ordinary way out: the client has closed the connection, or another thread
            // has shut the socket down.
            if (ec)
                return;

            auto& request = parser.get();
            if (! handle (socket, connection, request) || ! request.keep_alive())
                return;
        }
    }

    // Returns false when the connection must close.
    bool handle (tcp::socket& socket, Connection& connection, const Request& request)
    {
        std::string rest;
        if (! isAllowed (request, rest))
        {
            ++refused;
            // The same answer whichever check failed, and without CORS headers.
            sendSimple (socket, connection, http::status::forbidden, false, {});
            return false;
        }
        {
            // Pairs with makeRoom: either it sees the connection authorised and lets it stay, or
            // closing is seen here and the request is dropped.
            std::lock_guard<std::mutex> l (connection.mutex);
            if (connection.closing)
                return false;
            connection.authorised = true;
            // Ends the first-request deadline. From here on awaitRequest and beginWrite set the
            // deadlines, as they act only on authorised connections.
            connection.deadline = 0;
        }

        const auto corsOrigin = corsOriginFor (request);
        const auto method = request.method();

        // An event stream has no length, so its end is marked by closing the connection; hence
        // false whatever the request asked for.
        if (rest == eventsPath && method == http::verb::get)
        {
            serveEvents (socket, connection, corsOrigin);
            return false;
        }
        if (rest == messagesPath)
        {
            if (method != http::verb::post)
                return sendSimple (socket, connection, http::status::method_not_allowed, request.keep_alive(), corsOrigin);
            // Queued before the answer is sent. The page posts its next batch only after this
            // answer, so batches reach the message thread in the order they were made. A body
            // without usable messages gets the same 204.
            acceptMessages (request.body());
            return sendSimple (socket, connection, http::status::no_content, request.keep_alive(), corsOrigin);
        }
        if (method != http::verb::get)
            return sendSimple (socket, connection, http::status::method_not_allowed, request.keep_alive(), corsOrigin);

        return serveResource (socket, connection, rest, request.keep_alive(), corsOrigin);
    }

    bool isAllowed (const Request& request, std::string& rest) const
    {
        // Must match the numeric address and port exactly. A request made through another host
        // name that resolves to this machine carries that name and is refused.
        const auto host = request[http::field::host];
        if (host != "127.0.0.1:" + std::to_string (port))
            return false;

        // A missing Origin is accepted, since browsers leave it out of plain navigations and many
        // same-origin GETs; the token still decides. One that is present must be the server's own
        // or the extra one from the settings.
        const auto origin = request.find (http::field::origin);
        if (origin != request.end())
        {
            const auto value = origin->value();
            const bool own = value == ownOrigin();
            const bool extra = settings.extraAllowedOrigin.isNotEmpty()
                               && value == settings.extraAllowedOrigin.toStdString();
            if (! own && ! extra)
                return false;
        }

        std::string_view target (request.target().data(), request.target().size());
        // The query plays no part in routing and is not passed on to the bridge.
        if (const auto q = target.find ('?'); q != std::string_view::npos)
            target = target.substr (0, q);

        // "/" + token + "/"...
        if (target.size() < token.size() + 2 || target[0] != '/' || target[token.size() + 1] != '/')
            return false;
        if (! constantTimeEquals (target.substr (1, token.size()), token))
            return false;

        // Keeps the slash after the token. With 32 token characters the slashes stand at 0 and 33,
        // so the target "/TOKEN/index.html" gives "/index.html", and the shortest accepted target,
        // 34 characters, gives "/".
        rest = std::string (target.substr (token.size() + 1));
        return true;
    }

    // Empty means that no CORS headers are sent. The page's own origin gets none, because
    // same-origin requests do not need them.
    std::string corsOriginFor (const Request& request) const
    {
        if (settings.extraAllowedOrigin.isEmpty())
            return {};
        const auto origin = request[http::field::origin];
        return origin == settings.extraAllowedOrigin.toStdString() ? std::string (origin) : std::string();
    }

    template <typename Response>
    void addCommonHeaders (Response& response, const std::string& corsOrigin) const
    {
        // The HTML document contains the token and the current initialisation data; a cached copy
        // would carry stale ones after a restart.
        response.set (http::field::cache_control, "no-store");
        // Browsers then go by the declared type alone, so the bridge must give scripts and style
        // sheets their correct MIME type.
        response.set ("X-Content-Type-Options", "nosniff");
        // The page's address contains the token, which a Referer header would otherwise carry
        // along to whatever the page requests.
        response.set ("Referrer-Policy", "no-referrer");
        if (! corsOrigin.empty())
        {
            response.set (http::field::access_control_allow_origin, corsOrigin);
            response.set (http::field::vary, "Origin");
        }
    }

    // Returns whether the connection may serve another request, so that handle() can return the
    // result directly.
    bool sendSimple (tcp::socket& socket, Connection& connection, http::status status, bool keepAlive, const std::string& corsOrigin)
    {
        http::response<http::string_body> response { status, 11 };
        addCommonHeaders (response, corsOrigin);
        // HTTP allows no body with a 204 answer.
        if (status != http::status::no_content)
        {
            response.set (http::field::content_type, "text/plain; charset=utf-8");
            response.body() = std::string (http::obsolete_reason (status)) + "\n";
        }
        response.keep_alive (keepAlive);
        // Sets Content-Length from the body, so it must come after the body is filled in.
        response.prepare_payload();
        beast::error_code ec;
        beginWrite (connection);
        http::write (socket, response, ec);
        endWrite (connection);
        return keepAlive && ! ec;
    }

    //==============================================================================
    // Runs fn on the message thread and waits for it; false when it could not run in time.
    bool callOnMessageThread (std::function<void()> fn)
    {
        // Shared with the callback, which may still be queued when this function gives up waiting;
        // an event on this stack would be gone by the time it is signalled.
        auto done = std::make_shared<juce::WaitableEvent>();
        std::weak_ptr<Impl> weak = shared_from_this();
        const bool posted = juce::MessageManager::callAsync ([weak, fn = std::move (fn), done]
                                                             {
                                                                 // Holding self for the duration of fn is what keeps
                                                                 // a raw this captured in fn valid. After stop has
                                                                 // begun fn is skipped, but the event is still
                                                                 // signalled so that the waiter leaves.
                                                                 if (auto self = weak.lock(); self != nullptr && ! self->stopping)
                                                                     fn();
                                                                 done->signal();
                                                             });
        if (! posted)
            return false;

        // Waits in slices of 50 ms to notice stopping between them: stop() joins this thread and
        // may itself occupy the message thread that fn is waiting for. A limit of 120 ms means
        // three slices, so up to 150 ms.
        for (int waited = 0; waited < settings.messageThreadTimeoutMs; waited += 50)
        {
            if (done->wait (50))
                return true;
            if (stopping)
                return false;
        }
        return false;
    }

    bool serveResource (tcp::socket& socket, Connection& connection, const std::string& path, bool keepAlive, const std::string& corsOrigin)
    {
        struct Result
        {
            std::optional<Resource> resource;
            juce::String script;
        };
        // Shared for the same reason as the event: after a timeout the callback may still run and
        // needs somewhere valid to write.
        auto result = std::make_shared<Result>();
        const juce::String requestPath (path);
        const auto tokenText = juce::String (token);

        // Resource and initialisation data are fetched in one callback, so the data is current at
        // the moment the document is served. Other types of resource get no script.
        const bool ran = callOnMessageThread ([this, result, requestPath, tokenText]
                                              {
                                                  result->resource = bridge.getResource (requestPath);
                                                  if (result->resource.has_value() && result->resource->mimeType.startsWith ("text/html"))
                                                      result->script = bootstrapScript (bridge.getInitialisationData(), tokenText);
                                              });
        if (! ran)
            return sendSimple (socket, connection, http::status::service_unavailable, false, corsOrigin);
        if (! result->resource.has_value())
            return sendSimple (socket, connection, http::status::not_found, keepAlive, corsOrigin);

        http::response<http::string_body> response { http::status::ok, 11 };
        addCommonHeaders (response, corsOrigin);
        response.set (http::field::content_type, result->resource->mimeType.toStdString());
        const auto& data = result->resource->data;
        // Copied with an explicit size, so binary data with zero bytes stays whole.
        std::string body (reinterpret_cast<const char*> (data.data()), data.size());
        if (result->script.isNotEmpty())
        {
            // Only documents that receive the script pass through a juce::String; everything else
            // is sent byte for byte.
            const auto html = juce::String::fromUTF8 (body.data(), (int) body.size());
            body = injectIntoDocument (html, result->script).toStdString();
        }
        response.body() = std::move (body);
        response.keep_alive (keepAlive);
        response.prepare_payload();
        beast::error_code ec;
        beginWrite (connection);
        http::write (socket, response, ec);
        endWrite (connection);
        return keepAlive && ! ec;
    }

    // Parses on the connection thread, leaving only the delivery to the message thread, and
    // returns without waiting for it.
    void acceptMessages (const std::string& body)
    {
        const auto texts = PageServer::messageTexts (body);
        if (texts.isEmpty())
            return;

        std::weak_ptr<Impl> weak = shared_from_this();
        // One callback for the whole batch keeps its messages in order.
        juce::MessageManager::callAsync ([weak, texts]
                                         {
                                             for (auto& t : texts)
                                             {
                                                 // Locked anew for each message, because handling one
                                                 // may stop or destroy the server; the rest of the
                                                 // batch is then dropped.
                                                 auto self = weak.lock();
                                                 if (self == nullptr || self->stopping)
                                                     return;
                                                 self->bridge.handleMessage (t);
                                             }
                                         });
    }

    void serveEvents (tcp::socket& socket, Connection& connection, const std::string& corsOrigin)
    {
        // Written by hand without a Content-Length, since the body goes on until the connection
        // closes.
        std::string head = "HTTP/1.1 200 OK\r\n"
                           "Content-Type: text/event-stream\r\n"
                           "Cache-Control: no-store\r\n"
                           "X-Content-Type-Options: nosniff\r\n"
                           "Connection: close\r\n";
        if (! corsOrigin.empty())
            head += "Access-Control-Allow-Origin: " + corsOrigin + "\r\nVary: Origin\r\n";
        // The leading line break ends the headers. The retry field tells the page's EventSource to
        // reconnect 1000 ms after losing the stream.
        head += "\r\nretry: 1000\n\n";

        // Registered before the page learns the stream is open, so that nothing it asks
        // for in reply to the opening is lost.
        auto stream = std::make_shared<EventStream>();
        {
            std::lock_guard<std::mutex> lock (streamsMutex);
            streams.push_back (stream);
        }

        beast::error_code ec;
        beginWrite (connection);
        asio::write (socket, asio::buffer (head), ec);
        endWrite (connection);

        while (! stopping && ! ec)
        {
            std::string out;
            {
                std::unique_lock<std::mutex> lock (stream->mutex);
                // Wakes for a new event, for closing, or after 15 seconds of silence. The
                // predicate is tested under the lock, so an event queued just before the wait is
                // not missed.
                stream->wake.wait_for (lock, std::chrono::seconds (15),
                                       [&] { return ! stream->queue.empty() || stream->closed || stopping; });
                if (stream->closed || stopping)
                    break;
                // A line starting with a colon is a comment that EventSource ignores; writing it
                // lets a client that has gone away show up as a write error.
                if (stream->queue.empty())
                    out = ": keep-alive\n\n";
                // Takes all waiting frames at once and writes them after the lock is released, so
                // a slow client does not block sendEvent.
                while (! stream->queue.empty())
                {
                    out += stream->queue.front();
                    stream->queue.pop_front();
                }
            }
            beginWrite (connection);
            asio::write (socket, asio::buffer (out), ec);
            endWrite (connection);
            if (ec)
                break;
        }

        // Every way out of the loop leads here, so ended streams are neither counted nor offered
        // further events.
        std::lock_guard<std::mutex> lock (streamsMutex);
        streams.erase (std::remove (streams.begin(), streams.end(), stream), streams.end());
    }

    // True when at least one stream has queued the event, which does not mean that the page has
    // received it.
    bool sendEvent (const juce::String& eventId, const juce::String& json)
    {
        // The id "x" with the JSON 5 becomes "data: x 5" and a blank line, which ends the event.
        // The page splits at the first space, so an id must not contain one, and a line break in
        // either part would break the frame.
        const auto frame = "data: " + eventId.toStdString() + " " + json.toStdString() + "\n\n";
        bool taken = false;
        std::lock_guard<std::mutex> lock (streamsMutex);
        for (auto& s : streams)
        {
            std::lock_guard<std::mutex> l (s->mutex);
            if (s->closed)
                continue;
            // A full queue means the client is not keeping up. The stream is ended instead of
            // silently skipping one event, and the page's EventSource then opens a new one.
            if ((int) s->queue.size() >= settings.maxQueuedEvents)
            {
                s->closed = true;
                s->wake.notify_all();
                continue;
            }
            s->queue.push_back (frame);
            s->wake.notify_all();
            taken = true;
        }
        return taken;
    }

    void stop()
    {
        // Set before anything is woken, so that each thread finds it when it next tests its loop
        // condition.
        stopping = true;
        if (wakeFd >= 0)
        {
            // An eventfd takes exactly an 8-byte integer. Nothing reads it back, so it stays
            // readable and poll returns at once even if the loop was not waiting yet.
            const uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write (wakeFd, &one, sizeof (one));
        }
        // First of the joins: once the accept thread has ended, no connection can be added to the
        // list handled below.
        if (acceptThread.joinable())
            acceptThread.join();

        {
            std::lock_guard<std::mutex> lock (streamsMutex);
            for (auto& s : streams)
            {
                std::lock_guard<std::mutex> l (s->mutex);
                s->closed = true;
                s->wake.notify_all();
            }
        }
        std::list<std::shared_ptr<Connection>> toJoin;
        {
            std::lock_guard<std::mutex> lock (connectionsMutex);
            for (auto& c : connections)
            {
                std::lock_guard<std::mutex> l (c->mutex);
                // Wakes threads blocked in a read or write. A descriptor of -1 belongs to a thread
                // that has already closed its socket.
                if (c->fd >= 0)
                    ::shutdown (c->fd, SHUT_RDWR);
            }
            // Moved out so that the joins, which may take a while, happen without holding
            // connectionsMutex.
            toJoin.swap (connections);
        }
        for (auto& c : toJoin)
            if (c->thread.joinable())
                c->thread.join();

        // Only now, because the accept loop was using both the acceptor and wakeFd.
        if (acceptor != nullptr)
        {
            beast::error_code ec;
            acceptor->close (ec);
            acceptor.reset();
        }
        if (wakeFd >= 0)
        {
            ::close (wakeFd);
            wakeFd = -1;
        }
        running = false;
    }
};

//==============================================================================
PageServer::PageServer (PageBridge& bridge) : PageServer (bridge, Settings {}) {}

PageServer::PageServer (PageBridge& bridge, Settings settings)
    : impl (std::make_shared<Impl> (bridge, std::move (settings)))
{
}

// Needed even after a forgotten stop(): the accept thread works on a plain pointer to impl and
// must be joined before that can go.
PageServer::~PageServer()
{
    stop();
}

// Does nothing and returns true when already running. A failed start leaves no thread and no
// listening socket. Each new start makes a new token and asks for a new port, so an earlier page
// address no longer holds.
bool PageServer::start()
{
    if (impl->running)
        return true;

    impl->token = randomToken();
    if (impl->token.empty())
        return false;

    try
    {
        impl->acceptor = std::make_unique<tcp::acceptor> (impl->io);
        const tcp::endpoint endpoint (asio::ip::make_address ("127.0.0.1"), 0);
        impl->acceptor->open (endpoint.protocol());
        impl->acceptor->bind (endpoint);
        impl->acceptor->listen (16);
        impl->acceptor->non_blocking (true);
        ::fcntl (impl->acceptor->native_handle(), F_SETFD, FD_CLOEXEC);
        impl->port = impl->acceptor->local_endpoint().port();
    }
    catch (const std::exception&)
    {
        impl->acceptor.reset();
        return false;
    }
    impl->wakeFd = ::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl->wakeFd < 0)
    {
        impl->acceptor.reset();
        return false;
    }

    // Reset before the thread starts, because after an earlier stop() the loop would otherwise end
    // at once.
    impl->stopping = false;
    impl->running = true;
    // A plain pointer suffices, since stop() joins this thread and the destructor calls stop().
    impl->acceptThread = std::thread ([i = impl.get()] { i->acceptLoop(); });

    // The bridge keeps the sender; a strong reference in it would keep Impl alive after the
    // PageServer has gone.
    std::weak_ptr<Impl> weak = impl;
    impl->bridge.setSender ([weak] (const juce::String& id, const juce::String& json)
                            {
                                auto self = weak.lock();
                                return self != nullptr && self->running && self->sendEvent (id, json);
                            });
    return true;
}

void PageServer::stop()
{
    if (! impl->running)
        return;
    // Detached first, so that the bridge does not send into streams that are being closed.
    impl->bridge.setSender (nullptr);
    impl->stop();
}

bool PageServer::isRunning() const noexcept { return impl->running; }
// 0 until a start has bound a port; after stop() it keeps the last value.
int PageServer::getPort() const noexcept { return impl->port; }
juce::String PageServer::getToken() const { return impl->token; }

juce::String PageServer::getPageAddress() const
{
    // The final slash makes the page's relative links resolve below the token. It also ends the
    // prefix that isAllowedPageNavigation compares, so an address with a longer token does not
    // match.
    return "http://127.0.0.1:" + juce::String (impl->port) + "/" + juce::String (impl->token) + "/";
}

bool PageServer::sendEvent (const juce::String& eventId, const juce::String& json)
{
    return impl->running && impl->sendEvent (eventId, json);
}

int PageServer::getNumEventStreams() const
{
    std::lock_guard<std::mutex> lock (impl->streamsMutex);
    return (int) impl->streams.size();
}

// Expects a JSON array of strings, each the text of one message. Other items are skipped: ["a", 5,
// "b"] gives "a" and "b".
juce::StringArray PageServer::messageTexts (const std::string& body)
{
    juce::var parsed;
    // The result need not be checked: on failure parsed is void, getArray returns null and the
    // list stays empty.
    parsePageJson (body.data(), body.size(), parsed);
    juce::StringArray texts;
    if (auto* list = parsed.getArray())
        for (auto& item : *list)
            if (item.isString())
                texts.add (item.toString());
    return texts;
}

int PageServer::getNumRefusedRequests() const noexcept { return impl->refused; }

//==============================================================================
juce::String PageServer::bootstrapScript (const juce::var& initialisationData, const juce::String& token)
{
    // "<" escaped so that no text in the data (a preset name) can close the script element.
    const auto data = juce::JSON::toString (initialisationData, true).replace ("<", "\\u003c");
    // No final slash, because both bridge paths begin with one.
    const auto base = "/" + token;

    // Messages collect in outbox until the stream is open and no post is under way, then go out as
    // one array. The catch stands before the then, so a failed post also clears sending and later
    // messages can follow. Incoming events are split at their first space into id and JSON, the
    // counterpart of the frame built in sendEvent.
    return "(function () {\n"
           "  \"use strict\";\n"
           "  var messagesUrl = \"" + base + messagesPath + "\";\n"
           "  var eventsUrl = \"" + base + eventsPath + "\";\n"
           "  var outbox = [], sending = false;\n"
           "  var streamOpen = false;\n"
           "  function flush() {\n"
           "    if (!streamOpen || sending || outbox.length === 0) return;\n"
           "    sending = true;\n"
           "    var batch = outbox; outbox = [];\n"
           // One post at a time keeps drag start, values and drag end in order.
           "    fetch(messagesUrl, { method: \"POST\", headers: { \"Content-Type\": \"application/json\" }, body: JSON.stringify(batch) })\n"
           "      .catch(function () {})\n"
           "      .then(function () { sending = false; flush(); });\n"
           "  }\n"
           "  function ListenerList() { this.listeners = new Map(); this.listenerId = 0; }\n"
           "  ListenerList.prototype.addListener = function (fn) { var id = this.listenerId++; this.listeners.set(id, fn); return id; };\n"
           "  ListenerList.prototype.removeListener = function (id) { this.listeners.delete(id); };\n"
           "  ListenerList.prototype.callListeners = function (payload) { this.listeners.forEach(function (fn) { fn(payload); }); };\n"
           "  function Backend() { this.eventListeners = new Map(); }\n"
           "  Backend.prototype.addEventListener = function (eventId, fn) {\n"
           "    if (!this.eventListeners.has(eventId)) this.eventListeners.set(eventId, new ListenerList());\n"
           "    return [eventId, this.eventListeners.get(eventId).addListener(fn)];\n"
           "  };\n"
           "  Backend.prototype.removeEventListener = function (handle, maybeId) {\n"
           "    var eventId = Array.isArray(handle) ? handle[0] : handle;\n"
           "    var id = Array.isArray(handle) ? handle[1] : maybeId;\n"
           "    if (this.eventListeners.has(eventId)) this.eventListeners.get(eventId).removeListener(id);\n"
           "  };\n"
           "  Backend.prototype.emitEvent = function (eventId, object) {\n"
           "    window.__JUCE__.postMessage(JSON.stringify({ eventId: eventId, payload: object }));\n"
           "  };\n"
           "  Backend.prototype.emitByBackend = function (eventId, object) {\n"
           "    if (this.eventListeners.has(eventId)) this.eventListeners.get(eventId).callListeners(JSON.parse(object));\n"
           "  };\n"
           "  window.__JUCE__ = {\n"
           "    initialisationData: " + data + ",\n"
           "    postMessage: function (text) { outbox.push(String(text)); flush(); },\n"
           "    backend: new Backend()\n"
           "  };\n"
           "  var source = new EventSource(eventsUrl);\n"
           // Messages wait for the stream, so that replies to them (initial updates) arrive.
           "  source.onopen = function () { streamOpen = true; flush(); };\n"
           "  source.onmessage = function (e) {\n"
           "    var space = e.data.indexOf(\" \");\n"
           "    if (space > 0) window.__JUCE__.backend.emitByBackend(e.data.slice(0, space), e.data.slice(space + 1));\n"
           "  };\n"
           "})();\n";
}

// Puts the script ahead of the page's own, which expect window.__JUCE__ to exist when they run. It
// tries the head element, then the html element, then the very start of the text.
juce::String PageServer::injectIntoDocument (const juce::String& html, const juce::String& script)
{
    const auto element = "<script>" + script + "</script>";

    auto insertAfterTag = [&] (const char* tagStart) -> std::optional<juce::String>
    {
        const auto start = html.indexOfIgnoreCase (tagStart);
        if (start < 0)
            return std::nullopt;
        const auto after = juce::String (tagStart).length();
        // The character after the name must end it: a header element also begins with "head", but
        // the 'e' that follows rules it out. At the end of the text this is a null character,
        // which is refused too.
        const auto next = html[start + after];
        if (next != '>' && ! juce::CharacterFunctions::isWhitespace (next))
            return std::nullopt;
        // Searching from the start of the tag skips over any attributes it has.
        const auto close = html.indexOfChar (start, '>');
        if (close < 0)
            return std::nullopt;
        // For a tag that opens at 6 and closes at 11, the first 12 characters come before the
        // script and the rest after it.
        return html.substring (0, close + 1) + element + html.substring (close + 1);
    };

    if (auto r = insertAfterTag ("<head"))
        return *r;
    if (auto r = insertAfterTag ("<html"))
        return *r;
    // Without either tag the browser creates the head by itself, and the script still runs first.
    return element + html;
}
} // namespace ov::web
