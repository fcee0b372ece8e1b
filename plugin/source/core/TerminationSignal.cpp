#include "core/TerminationSignal.h"

#if JUCE_LINUX || JUCE_BSD
 #include <cerrno>
 #include <csignal>
 #include <fcntl.h>
 #include <poll.h>
 #include <unistd.h>

namespace
{
// The pipe lives as long as the process: the handler may run on any thread at any moment, so its
// write end is never closed under it.
struct WakePipe
{
    int readEnd = -1, writeEnd = -1;
    WakePipe()
    {
        int fds[2];
        if (::pipe2 (fds, O_CLOEXEC | O_NONBLOCK) == 0)
        {
            readEnd = fds[0];
            writeEnd = fds[1];
        }
    }
};

const WakePipe& wakePipe()
{
    static const WakePipe pipe;
    return pipe;
}

int handlerWriteEnd = -1; // set before the handler is installed, never changed after

void onTerminationSignal (int)
{
    const int savedErrno = errno;
    const char byte = 't';
    [[maybe_unused]] const auto written = ::write (handlerWriteEnd, &byte, 1);
    errno = savedErrno;
}

void drain (int fd)
{
    char bytes[64];
    while (::read (fd, bytes, sizeof (bytes)) > 0) {}
}

void quitAsTheSystemAsks()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
    else
        juce::JUCEApplicationBase::quit();
}
} // namespace

namespace nimbrel
{
struct TerminationSignal::Previous
{
    struct sigaction term {}, interrupt {};
};

TerminationSignal::TerminationSignal()
{
    const auto& pipe = wakePipe();
    if (pipe.readEnd < 0)
        return;
    drain (pipe.readEnd);
    handlerWriteEnd = pipe.writeEnd;

    juce::LinuxEventLoop::registerFdCallback (pipe.readEnd, [] (int fd)
    {
        drain (fd);
        quitAsTheSystemAsks();
    }, POLLIN);

    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset (&action.sa_mask);
    // The first signal asks for the quit; the handler then reverts to the default action, so a
    // second one ends the process if the quit hangs.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    previous = std::make_unique<Previous>();
    // SIGINT had JUCE's handler, which quits without saving the plug-in's state.
    installed = ::sigaction (SIGTERM, &action, &previous->term) == 0
                && ::sigaction (SIGINT, &action, &previous->interrupt) == 0;
}

TerminationSignal::~TerminationSignal()
{
    if (previous == nullptr)
        return;
    // A signal already taken left the default action in place, which stays: a second one ends
    // the process at once while it quits.
    auto restoreIfOurs = [] (int signalNumber, const struct sigaction& before)
    {
        struct sigaction current {};
        if (::sigaction (signalNumber, nullptr, &current) == 0 && current.sa_handler == onTerminationSignal)
            ::sigaction (signalNumber, &before, nullptr);
    };
    restoreIfOurs (SIGTERM, previous->term);
    restoreIfOurs (SIGINT, previous->interrupt);
    juce::LinuxEventLoop::unregisterFdCallback (wakePipe().readEnd);
}
} // namespace nimbrel
#else
namespace nimbrel
{
TerminationSignal::TerminationSignal() = default;
TerminationSignal::~TerminationSignal() = default;
} // namespace nimbrel
#endif
