// nimbrel-jack-probe: a JACK client for the script tests. It registers "out", "in_1" and "in_2",
// waits until its output and both inputs are connected, plays one impulse (a single sample at
// 0.5) and records both inputs for the given length. It prints, for each input, the delay from the
// impulse to the first sample above 0.001 and the RMS level in dBFS of consecutive windows after
// the impulse:
//   in_1 onset=<frames> windows_ms=<W> rms_db=<d1>,<d2>,...
// (onset=-1 when nothing arrived). Usage: nimbrel-jack-probe CLIENT_NAME SECONDS [WINDOW_MS]
// Exit status 2 when it cannot reach JACK or no connection came within 10 s.
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace
{
jack_port_t* outPort = nullptr;
jack_port_t* inPorts[2] {};
std::vector<float> recorded[2];
std::atomic<bool> fire { false };
std::atomic<size_t> recordedFrames { 0 };
bool fired = false;

int process (jack_nframes_t frames, void*)
{
    auto* out = static_cast<float*> (jack_port_get_buffer (outPort, frames));
    const float* in[2] { static_cast<float*> (jack_port_get_buffer (inPorts[0], frames)),
                         static_cast<float*> (jack_port_get_buffer (inPorts[1], frames)) };
    for (jack_nframes_t i = 0; i < frames; ++i)
        out[i] = 0.0f;
    if (! fired && fire.load())
    {
        fired = true;
        out[0] = 0.5f;
    }
    if (fired)
    {
        size_t at = recordedFrames.load (std::memory_order_relaxed);
        for (jack_nframes_t i = 0; i < frames && at < recorded[0].size(); ++i, ++at)
            for (int c = 0; c < 2; ++c)
                recorded[c][at] = in[c][i];
        recordedFrames.store (at, std::memory_order_release);
    }
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf (stderr, "usage: %s CLIENT_NAME SECONDS [WINDOW_MS]\n", argv[0]);
        return 2;
    }
    const double seconds = std::atof (argv[2]);
    const int windowMs = argc > 3 ? std::atoi (argv[3]) : 250;
    if (! (seconds > 0.0 && seconds <= 60.0) || windowMs < 1)
    {
        std::fprintf (stderr, "bad length\n");
        return 2;
    }

    jack_status_t status {};
    jack_client_t* client = jack_client_open (argv[1], JackNoStartServer, &status);
    if (client == nullptr)
    {
        std::fprintf (stderr, "cannot reach the JACK server (status 0x%x)\n", (unsigned) status);
        return 2;
    }
    const double rate = jack_get_sample_rate (client);
    for (auto& r : recorded)
        r.assign ((size_t) (seconds * rate), 0.0f);

    outPort = jack_port_register (client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    inPorts[0] = jack_port_register (client, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    inPorts[1] = jack_port_register (client, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    if (outPort == nullptr || inPorts[0] == nullptr || inPorts[1] == nullptr
        || jack_set_process_callback (client, process, nullptr) != 0 || jack_activate (client) != 0)
    {
        std::fprintf (stderr, "cannot set up the client\n");
        jack_client_close (client);
        return 2;
    }
    std::printf ("ready\n");
    std::fflush (stdout);

    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (! (jack_port_connected (outPort) > 0 && jack_port_connected (inPorts[0]) > 0 && jack_port_connected (inPorts[1]) > 0))
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            std::fprintf (stderr, "no connection within 10 s\n");
            jack_client_close (client);
            return 2;
        }
        std::this_thread::sleep_for (20ms);
    }
    std::this_thread::sleep_for (300ms);
    fire = true;
    const auto wanted = recorded[0].size();
    const auto stop = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds + 10.0);
    while (recordedFrames.load (std::memory_order_acquire) < wanted && std::chrono::steady_clock::now() < stop)
        std::this_thread::sleep_for (20ms);
    jack_deactivate (client);
    jack_client_close (client);

    const size_t frames = recordedFrames.load();
    const size_t window = (size_t) std::lround (windowMs * rate / 1000.0);
    for (int c = 0; c < 2; ++c)
    {
        long onset = -1;
        for (size_t i = 0; i < frames && onset < 0; ++i)
            if (std::fabs (recorded[c][i]) > 0.001f)
                onset = (long) i;
        std::printf ("in_%d onset=%ld windows_ms=%d rms_db=", c + 1, onset, windowMs);
        for (size_t start = 0; start + window <= frames; start += window)
        {
            double sum = 0.0;
            for (size_t i = start; i < start + window; ++i)
                sum += (double) recorded[c][i] * recorded[c][i];
            const double rms = std::sqrt (sum / (double) window);
            std::printf ("%s%.1f", start == 0 ? "" : ",", 20.0 * std::log10 (std::max (rms, 1e-10)));
        }
        std::printf ("\n");
    }
    return frames == wanted ? 0 : 2;
}
