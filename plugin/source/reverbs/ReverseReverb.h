#pragma once

namespace nimbrel::dsp
{
// Renders reversed impulse responses of the MIREL network for the reverse reverb.
class ReverseIRRenderer
{
public:
    void prepare (double rate) { sampleRate = rate; }
    double sampleRate = 0.0;
};

// Per-engine reverse-reverb state, serviced by the reverse worker under the render mutex.
class ReverseReverb
{
public:
    // Brings the convolver up to date with the published target. Render mutex held.
    void service (ReverseIRRenderer&, bool /*immediate*/) {}
};
} // namespace nimbrel::dsp
