// The page server's threads when the editor closes with requests in flight: a host closes the
// editor (or unloads the plug-in) whenever it likes, with the page mid-load, mid-post or holding
// its event stream open, and nothing may hang, crash or outlive the server.
#include "editor/MessagePump.h"
#include "editor/PageServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace ov::web;

namespace
{
// What each client sends before the server goes away.
enum class Client
{
    silent,        // connected, nothing sent: the server is reading
    halfHeader,    // part of a request head
    pageLoad,      // a page file: the server waits for the message thread, which is not pumped
    eventStream,   // the page's event stream, held open
    messagePost,   // a message batch
};

int connectTo (int port)
{
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t) port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    if (fd >= 0 && ::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0)
        return fd;
    if (fd >= 0)
        ::close (fd);
    return -1;
}

std::string requestFor (Client kind, int port, const std::string& token)
{
    const auto host = "Host: 127.0.0.1:" + std::to_string (port) + "\r\n";
    const auto base = "/" + token + "/";
    const std::string body = "[\"{\\\"eventId\\\":\\\"nothing\\\",\\\"payload\\\":1}\"]";
    switch (kind)
    {
        case Client::silent:      return {};
        case Client::halfHeader:  return "GET " + base + " HTTP/1.1\r\n" + host + "Accept: ";
        case Client::pageLoad:    return "GET " + base + " HTTP/1.1\r\n" + host + "\r\n";
        case Client::eventStream: return "GET " + base + "__bridge__/events HTTP/1.1\r\n" + host + "\r\n";
        case Client::messagePost: return "POST " + base + "__bridge__/messages HTTP/1.1\r\n" + host
                                         + "Content-Length: " + std::to_string (body.size()) + "\r\n\r\n" + body;
    }
    return {};
}

// Reads until the server closes the connection; false if it is still open after ms.
bool closedByServerWithin (int fd, int ms)
{
    timeval tv { ms / 1000, (ms % 1000) * 1000 };
    ::setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof (tv));
    char buffer[4096];
    for (;;)
    {
        const auto n = ::recv (fd, buffer, sizeof (buffer), 0);
        if (n == 0 || (n < 0 && errno == ECONNRESET))
            return true;
        if (n < 0)
            return false;
    }
}
} // namespace

TEST (PageServerLifecycle, ClosingWithRequestsInFlightEndsEveryConnectionPromptly)
{
    const Client kinds[] = { Client::silent, Client::halfHeader, Client::pageLoad, Client::eventStream, Client::messagePost };
    juce::Random random (16);
    double slowestStopMs = 0.0;

    for (int round = 0; round < 24; ++round)
    {
        auto bridge = std::make_unique<PageBridge> (
            Options {}
                .withNativeIntegrationEnabled()
                .withResourceProvider ([] (const juce::String&) -> std::optional<Resource>
                                       {
                                           Resource r;
                                           for (char c : std::string ("<!doctype html><html><head></head></html>"))
                                               r.data.push_back ((std::byte) c);
                                           r.mimeType = "text/html; charset=utf-8";
                                           return r;
                                       }));
        auto server = std::make_unique<PageServer> (*bridge);
        ASSERT_TRUE (server->start());
        const int port = server->getPort();
        const auto token = server->getToken().toStdString();

        std::vector<int> fds;
        for (int i = 0; i < 10; ++i)
        {
            const auto kind = kinds[(size_t) (round + i) % std::size (kinds)];
            const int fd = connectTo (port);
            ASSERT_GE (fd, 0);
            const auto text = requestFor (kind, port, token);
            if (! text.empty())
                ASSERT_EQ (::send (fd, text.data(), text.size(), MSG_NOSIGNAL), (ssize_t) text.size());
            fds.push_back (fd);
        }
        // Sometimes the requests are part-way through the message thread, sometimes not yet read.
        if (round % 3 == 1)
            nimbrel::test::pumpMessages (random.nextInt (8));
        else
            juce::Thread::sleep (random.nextInt (4));
        server->sendEvent ("meters", "{}");

        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        server.reset();
        slowestStopMs = std::max (slowestStopMs, juce::Time::getMillisecondCounterHiRes() - t0);

        // Calls the server had queued for the message thread run now, after it is gone, and
        // must not reach the bridge that is destroyed next.
        nimbrel::test::pumpMessages (5);
        bridge.reset();
        nimbrel::test::pumpMessages (5);

        for (auto fd : fds)
        {
            EXPECT_TRUE (closedByServerWithin (fd, 2000)) << "round " << round;
            ::close (fd);
        }
    }
    // Each connection thread notices the close within one 50 ms wait for the message thread.
    EXPECT_LT (slowestStopMs, 500.0);
}
