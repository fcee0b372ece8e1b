#pragma once

#include <juce_core/juce_core.h>

#if JUCE_LINUX
#include <sys/types.h>

namespace ov
{
// The web view's helper program on Linux, seen from the plug-in: started with posix_spawn
// (never a fork of the host, whose X connection and threads a forked GTK would share), with
// a socket on its fd 3 that carries text lines both ways. The helper quits by itself when
// the socket closes (so also when the host dies); stop() ends and reaps it at once.
// Message thread only.
class WebHelperProcess
{
public:
    WebHelperProcess() = default;
    ~WebHelperProcess();

    // The helper installed beside the binary that holds this code (the plug-in's .so, or the
    // Standalone's executable). Never looked up on PATH or through the environment.
    static juce::File defaultLocation();
    static constexpr const char* programName = "nimbrel-webhelper";

    // False when the file is not a regular executable file or the spawn failed.
    bool start (const juce::File& program, const juce::StringArray& extraArguments = {});
    bool isRunning() const noexcept { return pid > 0; }
    pid_t getPid() const noexcept { return pid; }

    // Sends one line (a newline is appended; lines holding a newline are refused).
    bool sendLine (const juce::String& line);

    // Reads what has arrived without blocking and returns the complete lines.
    // hasEnded() turns true once the helper closed its end or died.
    juce::StringArray readLines();
    bool hasEnded() const noexcept { return ended; }

    // Closes the socket and terminates the helper (SIGTERM, then SIGKILL after graceMs).
    // Returns the helper's wait status, or -1 when it was not running or not ours to reap.
    int stop (int graceMs = 1000);

private:
    pid_t pid = -1;
    int socketFd = -1;
    bool ended = false;
    std::string pending;

    JUCE_DECLARE_NON_COPYABLE (WebHelperProcess)
};
} // namespace ov
#endif
