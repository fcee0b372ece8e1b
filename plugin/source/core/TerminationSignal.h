#pragma once

#include <juce_events/juce_events.h>
#include <memory>

namespace nimbrel
{
// SIGTERM and SIGINT in the Standalone: session managers and a desktop logout send SIGTERM, a
// terminal's Control+C SIGINT, and the program then quits as when the system asks it to quit: the
// plug-in's state and the audio settings are saved and the processor closes. The handler only
// writes a byte to a pipe, which the message loop watches; the quit itself runs on the message
// thread. A second signal while the program is quitting ends it at once (the default action).
// Message thread only; one instance at a time (the Standalone's processor owns it). Does nothing
// outside Linux.
class TerminationSignal
{
public:
    TerminationSignal();
    ~TerminationSignal();

    bool isInstalled() const noexcept { return installed; }

private:
    bool installed = false;
    // The actions in place before, given back when this goes while they are still ours.
    struct Previous;
    std::unique_ptr<Previous> previous;

    JUCE_DECLARE_NON_COPYABLE (TerminationSignal)
};
} // namespace nimbrel
