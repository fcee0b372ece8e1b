#include "editor/WebHelperProcess.h"

#if JUCE_LINUX

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace ov
{
namespace
{
// Waits for the child for up to ms milliseconds; true once it is reaped (or gone).
bool reapWithin (pid_t child, int ms, int& status)
{
    const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
    for (;;)
    {
        const auto r = waitpid (child, &status, WNOHANG);
        if (r == child)
            return true;
        // A host that ignores SIGCHLD has its children reaped by the kernel.
        if (r < 0 && errno != EINTR)
        {
            status = -1;
            return true;
        }
        if (juce::Time::getMillisecondCounter() >= until)
            return false;
        juce::Thread::sleep (5);
    }
}
} // namespace

WebHelperProcess::~WebHelperProcess()
{
    stop();
}

juce::File WebHelperProcess::defaultLocation()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile (programName);
}

bool WebHelperProcess::start (const juce::File& program, const juce::StringArray& extraArguments)
{
    if (isRunning())
        return false;

    const auto path = program.getFullPathName();
    struct stat info {};
    if (! path.startsWithChar ('/') || stat (path.toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode)
        || access (path.toRawUTF8(), X_OK) != 0)
        return false;

    int sv[2];
    if (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return false;

    juce::StringArray arguments { path, "--parent", juce::String ((int) getpid()) };
    arguments.addArray (extraArguments);
    std::vector<char*> argv;
    for (auto& a : arguments)
        argv.push_back (const_cast<char*> (a.toRawUTF8()));
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // dup2 clears close-on-exec on fd 3 only; every other descriptor of the host stays behind.
    posix_spawn_file_actions_adddup2 (&actions, sv[1], 3);
    posix_spawn_file_actions_addclosefrom_np (&actions, 4);

    // Hosts block or ignore signals on their threads; the helper starts with the defaults so
    // that stop() can always end it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t none, all;
    sigemptyset (&none);
    sigfillset (&all);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setsigdefault (&attributes, &all);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t child = -1;
    const int error = posix_spawn (&child, path.toRawUTF8(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);
    close (sv[1]);

    if (error != 0)
    {
        close (sv[0]);
        return false;
    }

    fcntl (sv[0], F_SETFL, fcntl (sv[0], F_GETFL) | O_NONBLOCK);
    pid = child;
    socketFd = sv[0];
    ended = false;
    pending.clear();
    return true;
}

bool WebHelperProcess::sendLine (const juce::String& line)
{
    if (socketFd < 0 || ended || line.containsChar ('\n'))
        return false;
    const std::string text = line.toStdString() + "\n";
    size_t done = 0;
    while (done < text.size())
    {
        // MSG_NOSIGNAL: a helper that died must not raise SIGPIPE in the host.
        const auto n = send (socketFd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            juce::Thread::sleep (1);
            continue;
        }
        if (n <= 0)
        {
            ended = true;
            return false;
        }
        done += (size_t) n;
    }
    return true;
}

juce::StringArray WebHelperProcess::readLines()
{
    juce::StringArray lines;
    if (socketFd < 0 || ended)
        return lines;

    char buffer[1024];
    for (;;)
    {
        const auto n = recv (socketFd, buffer, sizeof (buffer), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n <= 0)
        {
            ended = true;
            break;
        }
        pending.append (buffer, (size_t) n);
    }

    for (auto eol = pending.find ('\n'); eol != std::string::npos; eol = pending.find ('\n'))
    {
        lines.add (juce::String::fromUTF8 (pending.data(), (int) eol));
        pending.erase (0, eol + 1);
    }
    // Our helper's lines are short; anything else is not worth holding on to.
    if (pending.size() > 4096)
        pending.clear();
    return lines;
}

int WebHelperProcess::stop (int graceMs)
{
    if (socketFd >= 0)
    {
        close (socketFd);
        socketFd = -1;
    }
    if (pid <= 0)
        return -1;

    // The helper keeps no state worth a goodbye. Waiting for it to notice the closed socket
    // held the host's message thread for 80-220 ms, SIGTERM for 40-90 ms (measured under load).
    int status = 0;
    kill (pid, SIGTERM);
    if (! reapWithin (pid, graceMs, status))
    {
        kill (pid, SIGTERM);
        if (! reapWithin (pid, 1000, status))
        {
            kill (pid, SIGKILL);
            while (waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
        }
    }
    pid = -1;
    ended = true;
    return status;
}
} // namespace ov
#endif
