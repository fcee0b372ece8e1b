#pragma once

#include <algorithm>

namespace nimbrel::dsp
{
// s(r) = r^2 (3 - 2r): every on/off ramp and the routing fade are heard through it.
inline double smoothstep (double r) noexcept { return r * r * (3.0 - 2.0 * r); }

// Linear 0..1 switch ramp. Per chunk it records where it started and ended so that stages
// can read it per sample or once per chunk.
struct OnOffRamp
{
    double value = 1.0, step = 1.0 / (0.02 * 48000.0), start = 1.0, end = 1.0;

    void advance (bool on, int n, bool snap) noexcept
    {
        const double target = on ? 1.0 : 0.0;
        if (snap)
        {
            value = start = end = target;
            return;
        }
        start = value;
        const double travel = (double) n * step;
        value = target > value ? std::min (target, value + travel) : std::max (target, value - travel);
        end = value;
    }

    // Unshaped value at sample i of the chunk (0-based).
    double at (int i) const noexcept
    {
        const double d = (double) (i + 1) * step;
        return start <= end ? std::min (end, start + d) : std::max (end, start - d);
    }

    double shapedAt (int i) const noexcept { return smoothstep (at (i)); }
    bool fullyOn() const noexcept { return start >= 1.0 && end >= 1.0; }
    bool fullyOff() const noexcept { return start <= 0.0 && end <= 0.0; }
};

// outL/outR := gains x inL/inR over n samples (in place when they are the same arrays).
inline void scaleInto (const double* gains, const double* inL, const double* inR, double* outL, double* outR,
                       int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        outL[i] = gains[i] * inL[i];
        outR[i] = gains[i] * inR[i];
    }
}

// A stage's input under per-sample gains: with gains, inL/inR are scaled into the scratch arrays
// and pointed at them; without (null), they are left as they are.
inline void fadeInput (const double* gains, const double*& inL, const double*& inR, double* scratchL, double* scratchR,
                       int n) noexcept
{
    if (gains == nullptr)
        return;
    scaleInto (gains, inL, inR, scratchL, scratchR, n);
    inL = scratchL;
    inR = scratchR;
}

// Latched routing (shimmer position, character position and order) with the fade of the
// wet part that hides a routing change: out over at most 25 ms, switch at silence, back in.
struct RoutingLatch
{
    bool shimmerBeforeReverb = false;
    int charPos = 2;
    int charOrder = 0;
    bool fresh = true;
    double gain = 1.0;
    double step = 1.0 / (0.025 * 44100.0);
    bool pending = false;
    // Samples the wet stays silent after a new routing is taken: the stages between the routing
    // and the fade (the ducker's lookahead) still hold the old routing's wet for that long.
    int holdLength = 0;
    int hold = 0;
    // The inputs of the stages that remember seconds (the reverb) or a frame (the octave shifters)
    // fade with the wet and back in from the new routing's first sample: a step in their input
    // comes back out of them after the wet has faded in (reverb echoes 13-1600x, shifter bursts).
    double inputGain = 1.0;

    // Once per chunk, before any stage runs.
    void update (bool wantShimmerBefore, int wantCharPos, int wantCharOrder) noexcept
    {
        if (fresh)
        {
            take (wantShimmerBefore, wantCharPos, wantCharOrder);
            fresh = false;
        }
        pending = wantShimmerBefore != shimmerBeforeReverb || wantCharPos != charPos || wantCharOrder != charOrder;
        if (pending && gain <= 0.0 && inputGain <= 0.0)
        {
            take (wantShimmerBefore, wantCharPos, wantCharOrder);
            pending = false;
            hold = holdLength;
        }
    }

    // The chunk's falling step never lets a fade-out finish before the chunk's last sample.
    double fallingStep (int n) const noexcept { return std::min (step, gain / (double) std::max (1, n)); }

    // Whether those inputs fade in this chunk (otherwise they pass at unity).
    bool inputFading() const noexcept { return pending || inputGain < 1.0; }

    // The chunk's shaped input gains, in step with the wet's fade out; the fade back in starts
    // at once, the wet's only after the hold.
    void inputGains (double* gains, int n) noexcept
    {
        const double fallStep = std::min (step, inputGain / (double) std::max (1, n));
        const double target = pending ? 0.0 : 1.0;
        for (int i = 0; i < n; ++i)
        {
            inputGain = settle (inputGain + std::clamp (target - inputGain, -fallStep, step));
            gains[i] = smoothstep (inputGain);
        }
    }

    // Advances the fade by one sample and returns the shaped gain to apply.
    double next (double fallStep) noexcept
    {
        if (hold > 0 && ! pending)
        {
            --hold;
            return 0.0;
        }
        const double target = pending ? 0.0 : 1.0;
        gain = settle (gain + std::clamp (target - gain, -fallStep, step));
        return smoothstep (gain);
    }

private:
    static double settle (double g) noexcept { return g < 1e-9 ? 0.0 : g > 0.999999999 ? 1.0 : g; }

    void take (bool s, int p, int o) noexcept
    {
        shimmerBeforeReverb = s;
        charPos = p;
        charOrder = o;
    }
};
} // namespace nimbrel::dsp
