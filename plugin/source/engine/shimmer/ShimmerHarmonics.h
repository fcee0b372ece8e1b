#pragma once

// engine/shimmer/: the octave-up and octave-down shimmer: spectral pitch shifters and the feedback
// ring around them.

#include "engine/shimmer/SpectralPitchShifter.h"


namespace nimbrel::dsp
{

// One chunk of an on/off ramp: start and end value and the per-sample step, read through the
// smoothstep. The engine fills it from its shimmer ramp.
struct RampSpan
{
    double start = 1.0;
    double end = 1.0;
    double step = 0.0;

    double value (int i) const noexcept
    {
        if (start <= end)
        {
            const double r = start + (double) (i + 1) * step;
            return r > end ? end : r;
        }
        const double r = start - (double) (i + 1) * step;
        return r < end ? end : r;
    }

    double shaped (int i) const noexcept
    {
        const double r = value (i);
        return r * r * (3.0 - 2.0 * r);
    }

    bool fullyOff() const noexcept { return start <= 0.0 && end <= 0.0; }

    // From any ramp record with start, end and step fields (the engine's on/off ramps).
    template <typename Ramp>
    static RampSpan of (const Ramp& r) noexcept { return { r.start, r.end, r.step }; }
};

// Sets the engine's two shifters up before their prepare: ascend makes only octave-up output,
// descend only octave-down, each channel with its own small per-hop rotation.
void configureOctaveShifters (SpectralPitchShifter& ascend, SpectralPitchShifter& descend) noexcept;

// Noise seeds of the engine's shifters from its pair: pair 0 keeps every phasor at (1, 0).
void seedOctaveShifters (SpectralPitchShifter& ascend, SpectralPitchShifter& descend, int pairIndex) noexcept;

// Octave-down stage: the octave-down harmonics of the wet signal, scaled by the amount, are
// added straight into the wet signal under the shimmer ramp (and left in harmonics for the
// caller). The amount moves in a straight line from amountStart to amountEnd over the chunk.
// When both are 0.001 or less the stage resets the shifter once, adds nothing and keeps only
// the shifter's input history. inputGain, when set, scales what the shifter takes in, per sample
// (the wet passes on unscaled).
void applyOctaveDownStage (SpectralPitchShifter& descend, bool& descendIdle, float amountStart, float amountEnd,
                           const RampSpan& shimmerRamp,
                           double* wetL, double* wetR, double* harmonicsL, double* harmonicsR,
                           int n, const double* inputGain = nullptr) noexcept;

} // namespace nimbrel::dsp
