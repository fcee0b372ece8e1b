/*
 * Transposes stereo audio by octaves with a phase vocoder. Once per hop pushSample calls
 * processFFTFrame, which windows the last 4096 inputs, transforms both channels together and
 * stores for each bin a magnitude and the phase advance since the previous frame. synthesize moves
 * these to their new bins, accumulates the advances in phasors kept per direction, transforms back
 * and overlap-adds into the rings that pushSample reads. Phases are held as unit complex numbers,
 * so no angle has to be unwrapped. Until prepare has run, frames and resets do nothing.
 */
#include "engine/shimmer/SpectralPitchShifter.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace
{
using Cf = std::complex<float>;

// The array holds kBins real parts and then kBins imaginary parts, so this sets each phasor to 1 +
// 0i.
void unitPhasors (float* phase) noexcept
{
    std::fill (phase, phase + SpectralPitchShifter::kBins, 1.0f);
    std::fill (phase + SpectralPitchShifter::kBins, phase + 2 * SpectralPitchShifter::kBins, 0.0f);
}

inline uint32_t lcg (uint32_t s) noexcept { return s * 1664525u + 1013904223u; }

// The top 24 bits fit a float exactly, so unit stays below 1: state 0x80000000 gives 0.5 and an
// angle of about 3.1416.
inline float phaseFromState (uint32_t s) noexcept
{
    const float unit = (float) ((double) (s >> 8) * (1.0 / 16777216.0));
    return unit * 6.2831855f;
}
}

SpectralPitchShifter::SpectralPitchShifter()
{
    std::fill (std::begin (hannWindow), std::end (hannWindow), 0.0f);
}

SpectralPitchShifter::~SpectralPitchShifter() = default;

void SpectralPitchShifter::setPhaseRotation (double leftRadians, double rightRadians) noexcept
{
    channels[0].phaseRotation = { (float) std::cos (leftRadians), (float) std::sin (leftRadians) };
    channels[1].phaseRotation = { (float) std::cos (rightRadians), (float) std::sin (rightRadians) };
}

void SpectralPitchShifter::setRandomPhaseSeeds (uint32_t left, uint32_t right) noexcept
{
    // The phasors are not touched here. Changed seeds must drop the clean flag, or the next reset
    // would return early and never apply them.
    clean = clean && channels[0].randomPhaseSeed == left && channels[1].randomPhaseSeed == right;
    channels[0].randomPhaseSeed = left;
    channels[1].randomPhaseSeed = right;
}

void SpectralPitchShifter::prepare (double rate)
{
    sampleRate = rate;
    if (isPrepared())
    {
        // Nothing depends on the rate: a new preparation only clears.
        reset();
        return;
    }

    // Made here rather than at construction: a stereo session prepares one of its nine engines.
    fft = std::make_unique<juce::dsp::FFT> (12);
    for (auto& c : channels)
    {
        // reset() below clears the rings.
        c.inputRing.reset (new double[kFrame]);
        c.upRing.reset (new double[kOutRing]);
        c.downRing.reset (new double[kOutRing]);
        c.binStorage.reset (new float[6 * kBins]());
        float* b = c.binStorage.get();
        c.bins = { b, b + kBins, b + 2 * kBins, b + 3 * kBins, b + 4 * kBins, b + 5 * kBins };
        c.analysisPhase.reset (new float[2 * kBins]());
        c.upPhase.reset (new float[2 * kBins]());
        c.downPhase.reset (new float[2 * kBins]());
    }

    packedFrame.reset (new Cf[kFrame]());
    transformOut.reset (new Cf[kFrame]());
    halfSpectra.reset (new Cf[2 * kBins]());

    // Dividing by kFrame rather than kFrame - 1 makes the window periodic, which the constant
    // overlap sum in synthesize relies on.
    for (int i = 0; i < kFrame; ++i)
        hannWindow[i] = (float) (0.5 * (1.0 - std::cos (2.0 * juce::MathConstants<double>::pi * i / kFrame)));

    // On a first preparation clean is still false, so this call really runs and fills the
    // uninitialised rings.
    reset();
}

void SpectralPitchShifter::reset() noexcept
{
    // 2 x 160 kB of rings and the phasors: an idle shimmer stage resets its shifter on its first
    // chunk, which after a preparation or an earlier reset finds nothing to clear.
    if (! isPrepared() || clean)
        return;

    for (auto& c : channels)
    {
        std::fill (c.inputRing.get(), c.inputRing.get() + kFrame, 0.0);
        std::fill (c.upRing.get(), c.upRing.get() + kOutRing, 0.0);
        std::fill (c.downRing.get(), c.downRing.get() + kOutRing, 0.0);
        unitPhasors (c.analysisPhase.get());
        unitPhasors (c.upPhase.get());
        unitPhasors (c.downPhase.get());

        // Both directions draw alternately from one sequence per channel, so the same seed brings
        // back the same starting phases after each reset.
        if (c.randomPhaseSeed != 0)
        {
            uint32_t s = c.randomPhaseSeed;
            float* upRe = c.upPhase.get();
            float* upIm = upRe + kBins;
            float* downRe = c.downPhase.get();
            float* downIm = downRe + kBins;
            for (int b = 0; b < kBins; ++b)
            {
                const uint32_t s1 = lcg (s);
                const float a1 = phaseFromState (s1);
                upRe[b] = std::cos (a1);
                upIm[b] = std::sin (a1);
                const uint32_t s2 = lcg (s1);
                const float a2 = phaseFromState (s2);
                downRe[b] = std::cos (a2);
                downIm[b] = std::sin (a2);
                s = s2;
            }
        }
    }

    // outputPos can stay because the output rings are now all zero. The full hop count puts the
    // first frame at the 1024th pushSample call.
    inputPos = 0;
    hopCounter = kHop;
    clean = true;
}

void SpectralPitchShifter::processFFTFrame() noexcept
{
    clean = false;
    if (! isPrepared())
        return;

    const double* inL = channels[0].inputRing.get();
    const double* inR = channels[1].inputRing.get();
    Cf* packed = packedFrame.get();
    const int d = inputPos;
    // inputPos has already moved past the newest sample, so it points at the oldest. With inputPos
    // at 1024, i = 0 reads slot 1024, i = 3072 wraps to slot 0 and i = 4095 reads the newest, slot
    // 1023.
    for (int i = 0; i < kFrame; ++i)
    {
        const int k = (d + i) & (kFrame - 1);
        packed[i] = Cf ((float) inL[k] * hannWindow[i], (float) inR[k] * hannWindow[i]);
    }

    fft->perform (packed, transformOut.get(), false);

    // Two real channels travel in one complex transform: left in the real part, right in the
    // imaginary part; the conjugate-symmetric parts separate them again.
    const Cf* X = transformOut.get();
    Cf* leftHalf = halfSpectra.get();
    Cf* rightHalf = leftHalf + kBins;
    for (int j = 0; j < kBins; ++j)
    {
        const Cf x = X[j];
        // The mask turns index 4096 into 0, so bin 0 pairs with itself, as bin 2048 does, and both
        // come out purely real.
        const Cf y = X[(kFrame - j) & (kFrame - 1)];
        leftHalf[j] = Cf ((x.real() + y.real()) / 2.0f, (x.imag() - y.imag()) / 2.0f);
        rightHalf[j] = Cf ((x.imag() + y.imag()) / 2.0f, (y.real() - x.real()) / 2.0f);
    }

    for (int ch = 0; ch < 2; ++ch)
    {
        Channel& c = channels[ch];
        const Cf* half = ch == 0 ? leftHalf : rightHalf;
        float* pRe = c.analysisPhase.get();
        float* pIm = pRe + kBins;
        for (int j = 0; j < kBins; ++j)
        {
            const float re = half[j].real(), im = half[j].imag();
            const float power = re * re + im * im;
            const float mag = std::sqrt (power);
            c.bins.magnitude[j] = mag;

            // A bin without power has no phase; 1 + 0i stands in and avoids a division by zero.
            float ur = 1.0f, ui = 0.0f;
            if (power > 0.0f)
            {
                const float inv = 1.0f / mag;
                ur = re * inv;
                ui = im * inv;
                const float u2 = ur * ur + ui * ui;
                // A tiny power loses precision in float and can leave the phasor off unit length,
                // so it is normalised again in double.
                if (u2 > 1.001f || u2 < 0.999f)
                {
                    const double norm = std::sqrt ((double) u2);
                    ur = (float) ((double) ur / norm);
                    ui = (float) ((double) ui / norm);
                }
            }

            const float pr = pRe[j], pi = pIm[j];
            // Multiplying by the conjugate of the previous phasor subtracts its angle: 30 degrees
            // before and 100 now give a step of 70 degrees.
            c.bins.stepRe[j] = ur * pr + ui * pi;
            c.bins.stepIm[j] = ui * pr - ur * pi;
            pRe[j] = ur;
            pIm[j] = ui;
        }
    }

    // synthesize overwrites the half spectra but reads only the magnitudes and steps, so one
    // analysis can serve both directions.
    if (produceUp)
        synthesize (true, channels[0].upRing, channels[1].upRing);
    if (produceDown)
        synthesize (false, channels[0].downRing, channels[1].downRing);
}

void SpectralPitchShifter::synthesize (bool up, std::unique_ptr<double[]>& ringL,
                                       std::unique_ptr<double[]>& ringR) noexcept
{
    clean = false;
    Cf* leftHalf = halfSpectra.get();
    Cf* rightHalf = leftHalf + kBins;

    for (int ch = 0; ch < 2; ++ch)
    {
        Channel& c = channels[ch];
        Bins& b = c.bins;
        // Target bins that receive no source stay silent and keep a step of 1, so their phasors
        // turn only by the fixed rotation.
        std::fill (b.shiftedMagnitude, b.shiftedMagnitude + kBins, 0.0f);
        std::fill (b.shiftedStepRe, b.shiftedStepRe + kBins, 1.0f);
        std::fill (b.shiftedStepIm, b.shiftedStepIm + kBins, 0.0f);

        if (up)
        {
            // Squaring a step doubles its angle: bin 100 advancing 70 degrees becomes bin 200
            // advancing 140. Sources from bin 1024 up would land at or above the Nyquist bin and
            // are dropped.
            for (int k = 0; k < kFrame / 4; ++k)
            {
                const float re = b.stepRe[k], im = b.stepIm[k];
                b.shiftedMagnitude[2 * k] += b.magnitude[k];
                b.shiftedStepRe[2 * k] = re * re - im * im;
                b.shiftedStepIm[2 * k] = 2.0f * re * im;
            }
        }
        else
        {
            for (int j = 0; j < kBins; ++j)
            {
                const int h = j >> 1;
                // An odd bin falls between two targets and gives each half its magnitude, bin 7 to
                // bins 3 and 4; only even bins set the step.
                if ((j & 1) != 0)
                {
                    b.shiftedMagnitude[h] += 0.5f * b.magnitude[j];
                    b.shiftedMagnitude[h + 1] += 0.5f * b.magnitude[j];
                    continue;
                }

                b.shiftedMagnitude[h] += b.magnitude[j];
                // Square root of bin 2h's step on the branch that matches bin h's own advance
                // of h x pi/2 per hop.
                const float e = (h & 1) == 0 ? 1.0f : -1.0f;
                // Bin 2h's own advance is h half turns per hop; e removes it and leaves a
                // deviation whose half angle has cosine u and sine v. The clamps keep rounding
                // from putting a negative number under the root.
                const float bb = e * b.stepRe[j];
                const float u = std::sqrt (std::max (0.0f, (1.0f + bb) / 2.0f));
                float v = std::sqrt (std::max (0.0f, (1.0f - bb) / 2.0f));
                if (e * b.stepIm[j] < 0.0f)
                    v = -v;
                float sr, si;
                // Adds h quarter turns to the half angle. For h = 1 and a step of 190 degrees, the
                // deviation is 10, its half 5, and the result 95, not the other root at 275.
                switch (h & 3)
                {
                    case 0:  sr = u;  si = v;  break;
                    case 1:  sr = -v; si = u;  break;
                    case 2:  sr = -u; si = -v; break;
                    default: sr = v;  si = -u; break;
                }
                b.shiftedStepRe[h] = sr;
                b.shiftedStepIm[h] = si;
            }
        }

        float* phRe = up ? c.upPhase.get() : c.downPhase.get();
        float* phIm = phRe + kBins;
        const float rr = c.phaseRotation.real(), ri = c.phaseRotation.imag();
        Cf* out = ch == 0 ? leftHalf : rightHalf;
        for (int k = 0; k < kBins; ++k)
        {
            const float sRe = b.shiftedStepRe[k], sIm = b.shiftedStepIm[k];
            const float oRe = sRe * rr - sIm * ri;
            const float oIm = sRe * ri + sIm * rr;
            float pRe = phRe[k] * oRe - phIm[k] * oIm;
            float pIm = phRe[k] * oIm + phIm[k] * oRe;
            const float q = pRe * pRe + pIm * pIm;
            // Near unit length one Newton step replaces the square root and stops drift from
            // building up: q = 1.01 gives g = 0.995 and a new squared length of about 0.99993.
            if (q > 0.5f && q < 2.0f)
            {
                const float g = 1.5f - 0.5f * q;
                pRe *= g;
                pIm *= g;
            }
            else if (q == 0.0f || ! std::isfinite (q))
            {
                // Restarting the phasor here keeps a NaN from staying in this bin's phase for all
                // later frames.
                pRe = 1.0f;
                pIm = 0.0f;
            }
            else
            {
                const float inv = 1.0f / std::sqrt (q);
                pRe *= inv;
                pIm *= inv;
            }
            phRe[k] = pRe;
            phIm[k] = pIm;
            out[k] = Cf (pRe * b.shiftedMagnitude[k], pIm * b.shiftedMagnitude[k]);
        }
    }

    Cf* packed = packedFrame.get();
    // Packs left + i x right, so one inverse transform returns left as the real part and right as
    // the imaginary part. Bins 0 and 2048 of a real signal are real; an imaginary part kept there
    // would leak into the other channel.
    packed[0] = Cf (leftHalf[0].real(), rightHalf[0].real());
    packed[kFrame / 2] = Cf (leftHalf[kFrame / 2].real(), rightHalf[kFrame / 2].real());
    for (int k = 1; k < kFrame / 2; ++k)
    {
        const float a = leftHalf[k].real(), bi = leftHalf[k].imag();
        const float e = rightHalf[k].real(), d = rightHalf[k].imag();
        packed[k] = Cf (a - d, bi + e);
        packed[kFrame - k] = Cf (a + d, e - bi);
    }

    fft->perform (packed, transformOut.get(), true);

    // The squared periodic Hann window summed at a quarter-frame hop is 1.5.
    constexpr float kOverlapGain = 2.0f / 3.0f;
    const Cf* y = transformOut.get();
    double* rl = ringL.get();
    double* rr2 = ringR.get();
    const int p = outputPos & (kOutRing - 1);
    // Slot p is the one pushSample reads right after this frame, so the newest input, at j = 4095,
    // comes out 4095 samples later. Adding rather than storing keeps the tails of earlier frames,
    // and pushSample clears each slot once read.
    for (int j = 0; j < kFrame; ++j)
    {
        const int idx = (p + j) & (kOutRing - 1);
        rl[idx] += (double) (y[j].real() * hannWindow[j] * kOverlapGain);
        rr2[idx] += (double) (y[j].imag() * hannWindow[j] * kOverlapGain);
    }
}
