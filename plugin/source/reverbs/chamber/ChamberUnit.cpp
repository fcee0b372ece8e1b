/*
 * Renders the chamber one block at a time. process first lets blockControl smooth the settings,
 * rebuild tap layouts and redesign filters, then writes the input to two rings and sums the early
 * and late taps from them. The early sum becomes the early reflections; the late sum is filtered
 * and diffused into the feed of a sixteen-line feedback network, whose output is equalised,
 * widened and added to the early part. Settings that moved are ramped or crossfaded over the block
 * from the values kept in glide. prepare has to run before process because it sizes the buffers;
 * resetAll clears the sound and makes the next block start without ramps.
 */
#include "reverbs/chamber/ChamberUnit.h"

#include "dsp/CpuClones.h"
#include "dsp/SectionLanes.h"
#include "reverbs/SlotMemory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace nimbrel::chamber
{
namespace
{
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

// Voicing constants of the chamber.
constexpr double kEarlyGainFactor = 1.921278;
constexpr double kEarlyHpHz = 94.2, kEarlyHpQ = 0.6104;
constexpr double kEarlyLpHz = 11794.2;
constexpr double kEarlyPreLpHz = 9744.5;
constexpr double kEarlyPeakHz = 423.6, kEarlyPeakQ = 0.6312, kEarlyPeakDb = 2.401;
// This is 1 / sqrt(8). Eight lines add into each output side, so eight uncorrelated lines of equal
// power come out at the power of one.
constexpr double kLateLevel = 1.0 / 2.8284271247461903;
constexpr double kLateHpHz = 43.4, kLateHpQ = 1.1401;
constexpr double kLateLpHz = 3695.4, kLateLpQ = 0.7829;
constexpr double kLatePeakHz = 2900.1, kLatePeakQ = 0.5654, kLatePeakDb = -1.694;
constexpr double kLateShelfHz = 10061.8, kLateShelfDb = -13.343, kLateShelfSlope = 1.0;
constexpr double kHighDecayRatio = 0.83;
constexpr double kCrossoverHz = 14000.0;
constexpr double kDecayScale = 1.0;
constexpr double kLineAllpassFactor = 0.45;
constexpr double kDiffuserGain = 0.6;

// Sizes are powers of two so that positions can be wrapped with a mask; anything up to 1 gives 1.
int32_t powerOfTwoAtLeast (int64_t n) noexcept
{
    int64_t p = 1;
    while (p < n)
        p <<= 1;
    return (int32_t) p;
}

double frac (double x) noexcept { return x - std::floor (x); }

typedef float Floats4 __attribute__ ((vector_size (16)));
typedef double Doubles4 __attribute__ ((vector_size (32)));

// Word j of four stretches, in double precision, times four weights.
inline __attribute__ ((always_inline)) void weighColumn (Doubles4& out, const double* w, const float* const* q, int j) noexcept
{
    const Floats4 f { q[0][j], q[1][j], q[2][j], q[3][j] };
    Doubles4 weights;
    // Copied rather than cast, so w needs no vector alignment and no aliasing rule is broken.
    std::memcpy (&weights, w, sizeof (weights));
    out = weights * Doubles4 { (double) f[0], (double) f[1], (double) f[2], (double) f[3] };
}

using Biquad = Unit::Biquad;

// Divides by a0 so that the running filter needs no division. The state s1 and s2 is left alone,
// so a redesign while sound is playing carries on from the old state.
void setCoefficients (Biquad& s, double b0, double b1, double b2, double a0, double a1, double a2) noexcept
{
    s.b0 = b0 / a0;
    s.b1 = b1 / a0;
    s.b2 = b2 / a0;
    s.a1 = a1 / a0;
    s.a2 = a2 / a0;
}

void passThrough (Biquad& s) noexcept { setCoefficients (s, 1, 0, 0, 1, 0, 0); }

// The corner is held at 0.45 of the sample rate, below Nyquist, where sin(w) and with it alpha
// would fall to zero. At 8 kHz the limit is 3600 Hz.
void lowPass (Biquad& s, double hz, double q, double fs) noexcept
{
    const double w = kTwoPi * std::min (hz, 0.45 * fs) / fs, c = std::cos (w), alpha = std::sin (w) / (2.0 * q);
    setCoefficients (s, (1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha);
}

void highPass (Biquad& s, double hz, double q, double fs) noexcept
{
    const double w = kTwoPi * std::min (hz, 0.45 * fs) / fs, c = std::cos (w), alpha = std::sin (w) / (2.0 * q);
    setCoefficients (s, (1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha);
}

void peak (Biquad& s, double hz, double q, double db, double fs) noexcept
{
    if (db == 0.0)
        return passThrough (s);
    // A is the square root of the wanted linear gain; the numerator multiplies alpha by it and the
    // denominator divides, which gives A squared at the centre.
    const double A = std::pow (10.0, db / 40.0);
    const double w = kTwoPi * std::min (hz, 0.45 * fs) / fs, c = std::cos (w), alpha = std::sin (w) / (2.0 * q);
    setCoefficients (s, 1 + alpha * A, -2 * c, 1 - alpha * A, 1 + alpha / A, -2 * c, 1 - alpha / A);
}

void highShelf (Biquad& s, double hz, double db, double slope, double fs) noexcept
{
    if (db == 0.0)
        return passThrough (s);
    const double A = std::pow (10.0, db / 40.0);
    const double w = kTwoPi * std::min (hz, 0.45 * fs) / fs, c = std::cos (w);
    // With a slope of 1 the square root reduces to sqrt(2), whatever the gain.
    const double alpha = std::sin (w) / 2.0 * std::sqrt ((A + 1.0 / A) * (1.0 / slope - 1.0) + 2.0);
    const double r = 2.0 * std::sqrt (A) * alpha;
    setCoefficients (s, A * ((A + 1) + (A - 1) * c + r), -2 * A * ((A - 1) + (A + 1) * c),
                     A * ((A + 1) + (A - 1) * c - r), (A + 1) - (A - 1) * c + r, 2 * ((A - 1) - (A + 1) * c),
                     (A + 1) - (A - 1) * c - r);
}

// A first-order section stored as a biquad with b2 and a2 at zero, so it can sit in the same
// cascade as the others. It has gain 1 at 0 Hz and a zero at Nyquist.
void firstOrderLowPass (Biquad& s, double hz, double fs) noexcept
{
    const double k = std::tan (kPi * std::min (hz, 0.45 * fs) / fs);
    setCoefficients (s, k / (k + 1), k / (k + 1), 0, 1, (k - 1) / (k + 1), 0);
}

// One stage of the Hadamard transform over sixteen values: sums and differences at distance H.
template <int H>
inline __attribute__ ((always_inline)) void butterflies (double* y) noexcept
{
    // Works in place on pairs H apart. Running H = 1, 2, 4 and 8 mixes all sixteen values and
    // multiplies their overall length by 4, which the caller has to undo.
    for (int j = 0; j < Unit::kLines; j += 2 * H)
        for (int m = j; m < j + H; ++m)
        {
            const double a = y[m], b = y[m + H];
            y[m] = a + b;
            y[m + H] = a - b;
        }
}

// For n = 4 the rising ramp is 0.25, 0.5, 0.75, 1 and the falling one 0.75, 0.5, 0.25, 0. The two
// add up to 1, and the last sample lands on the new layout alone, so the next block can go on
// without a ramp.
void fade (float* x, int n, bool in) noexcept
{
    for (int i = 0; i < n; ++i)
        x[i] = in ? (float) (i + 1) / (float) n : 1.0f - (float) (i + 1) / (float) n;
}
} // namespace

// The layout builders read these per-unit copies instead of the shared tables.
Unit::Unit()
{
    std::memcpy (erEnergy, kErEnergy, sizeof (erEnergy));
    std::memcpy (build, kBuild, sizeof (build));
}

// Sets the sample rate and block capacity first, since the buffer sizes below follow from them,
// and resets last, once the buffers exist. process clamps its block to this capacity.
void Unit::prepare (double sampleRate, int blockSize)
{
    fs = sampleRate;
    capacity = std::max (1, blockSize);

    for (int k = 0; k < kLines; ++k)
    {
        // Phase offsets that put the sixteen lines at different points of four oscillators: even
        // sixteenths of a turn for the first, fractional multiples of a constant for the rest.
        // With sine and cosine stored, process turns an oscillator by its offset with two
        // products.
        const double theta[4] { kTwoPi * k / 16.0, kTwoPi * frac (k * 0.381966011250105),
                                kTwoPi * frac (k * 0.618033988749895), kTwoPi * frac (k * 0.754877666246693) };
        for (int j = 0; j < 4; ++j)
        {
            cosOffset[j][k] = std::cos (theta[j]);
            sinOffset[j][k] = std::sin (theta[j]);
        }
    }
    // At 48 kHz this asks for 10724 + 616 = 11340 samples and gets 16384 per line.
    lineSize = powerOfTwoAtLeast ((int64_t) std::ceil (fs * 0.2234) + 616);
    lineMask = (uint32_t) lineSize - 1u;
    lineStore.assign (memory, (size_t) lineSize * kLines);
    int32_t apTotal = 0;
    // The allpasses of all lines share one store. Each gets its own power-of-two stretch, found
    // through apStart and wrapped with apMask.
    for (int k = 0; k < kLines; ++k)
    {
        const int32_t apSize = powerOfTwoAtLeast ((int64_t) std::ceil (kApMs[k] * 0.001 * fs) + 4);
        apStart[k] = apTotal;
        apMask[k] = apSize - 1;
        apTotal += apSize;
    }
    apStore.assign (memory, (size_t) apTotal);
    // The interpolator reads up to two samples further back than the whole delay, so the limit
    // keeps its oldest word inside the ring.
    readLimit = (double) (lineSize - 4);

    // The whole block is written before the taps are read, so the ring must hold the longest tap
    // and a block together. At 48 kHz with blocks of 512 this is 72708 samples, rounded up to
    // 131072.
    const int32_t ringSize = powerOfTwoAtLeast ((int64_t) std::ceil (fs * 1.504) + capacity + 4);
    // A copy of the first `capacity` samples follows the ring, so a tap never splits its stretch.
    ringL.assign (memory, (size_t) (ringSize + capacity));
    ringR.assign (memory, (size_t) (ringSize + capacity));
    ringMask = ringSize - 1;
    // Marks the new lines and rings as not yet played, so the resetAll below does not go through
    // them.
    silent = true;
    // Twenty-two channels: 4 early, 16 late and 2 for the fades. laneWork holds three more in
    // stereo pairs: early, feed and late.
    nimbrel::dsp::assignZeros (work, (size_t) 22 * (size_t) capacity);
    nimbrel::dsp::assignZeros (laneWork, (size_t) 3 * (size_t) capacity);

    auto sizeDiffuser = [this] (Diffuser& d, double ms) {
        // At least one sample of delay, and a buffer longer than the delay, so the position being
        // written never coincides with the one being read.
        d.delay = (int32_t) std::max (1L, std::lround (ms * 0.001 * fs));
        const int32_t size = powerOfTwoAtLeast ((int64_t) d.delay + 1);
        nimbrel::dsp::assignZeros (d.buffer, (size_t) size);
        d.mask = size - 1;
    };
    for (int side = 0; side < 2; ++side)
        for (int r = 0; r < 3; ++r)
        {
            sizeDiffuser (earlyDiff[side][r], kErDiffMs[r]);
            sizeDiffuser (lateDiff[side][r], kFdDiffMs[r]);
        }

    size = sizeTarget = 1.0;
    // A one-pole step with a time constant of 80 ms, applied once per sample.
    sizeCoef = 1.0 - std::exp (-1.0 / (0.08 * fs));
    lastEarlySize = lastDecay = lastBloom = lastR = -1.0;
    // Outside the tone range of -1 to 1, so it can match no real setting. The -1 values around it
    // play the same part for quantities that are not negative.
    eqTone = 99.0;
    eqDiffusion = -1.0;
    std::fill (gainInputs, gainInputs + 4, -1.0);
    primed = false;
    resetAll();
}

void Unit::resetAll() noexcept
{
    // 2 MB at 48 kHz: slot starts and stops clear units that have not played since their last
    // clear, so only what ran is cleared again.
    if (! silent)
        for (auto* b : { &lineStore, &apStore, &ringL, &ringR })
            std::fill (b->begin(), b->end(), 0.0f);
    silent = true;
    std::fill (lineX1, lineX1 + kLines, 0.0);
    std::fill (lineY1, lineY1 + kLines, 0.0);
    lineWrite = apIndex = 0;
    ringWrite = 0;
    for (auto* bank : { &earlyDiff, &lateDiff })
        for (auto& side : *bank)
            for (Diffuser& d : side)
            {
                std::fill (d.buffer.begin(), d.buffer.end(), 0.0f);
                d.index = 0;
            }
    for (int side = 0; side < 2; ++side)
    {
        for (Biquad& s : lateEq[side])
            s.s1 = s.s2 = 0.0;
        for (Biquad& s : earlyEq[side])
            s.s1 = s.s2 = 0.0;
        preX1[side] = preY1[side] = 0.0;
        for (int g = 0; g < kFdGroups; ++g)
            groupX1[side][g] = groupY1[side][g] = 0.0;
    }
    erSwitching = fdSwitching = false;
    lfo.restart();
    // A negative decay tells blockControl to jump to the next target instead of gliding from the
    // old one.
    decay = -1.0;
    size = sizeTarget;
    // Unprimed, the next block builds its layouts in place, takes size straight from the target
    // and runs without crossfades or ramps.
    primed = false;
}

// Of all these filters only the late low-pass follows the tone t: 3695 Hz at 0, about 2613 Hz at
// +1 and 5226 Hz at -1. The others use constants and depend on the sample rate alone.
void Unit::designEqualisers (double t) noexcept
{
    for (int side = 0; side < 2; ++side)
    {
        highPass (lateEq[side][0], kLateHpHz, kLateHpQ, fs);
        lowPass (lateEq[side][1], kLateLpHz * std::pow (2.0, -t / 2.0), kLateLpQ, fs);
        peak (lateEq[side][2], kLatePeakHz, kLatePeakQ, kLatePeakDb, fs);
        highShelf (lateEq[side][3], kLateShelfHz, kLateShelfDb, kLateShelfSlope, fs);
        highPass (earlyEq[side][0], kEarlyHpHz, kEarlyHpQ, fs);
        firstOrderLowPass (earlyEq[side][1], kEarlyLpHz, fs);
        peak (earlyEq[side][2], kEarlyPeakHz, kEarlyPeakQ, kEarlyPeakDb, fs);
    }
    // The same design as firstOrderLowPass, kept in its own fields because it darkens just the
    // early taps after 30 ms.
    const double k = std::tan (kPi * std::min (kEarlyPreLpHz, 0.45 * fs) / fs);
    preB0 = preB1 = k / (k + 1.0);
    preA1 = (k - 1.0) / (k + 1.0);
}

// Works out everything the block will use and notes in glide what has to move and from where.
// process calls it before touching the audio. It compares new values with the last ones exactly,
// so settled controls cost no rebuild and no ramp.
void Unit::blockControl (int n, const UnitParams& p) noexcept
{
    // What the last block played, for a block that moves to ramp from.
    const bool wasPrimed = primed;
    const double modFrom = modSamples, apFrom = lineApGain, poleFrom = pole, sizeFrom = sizeTarget;
    bool gainsMoved = false, groupsMoved = false, eqMoved = false;

    const double target = std::clamp ((double) p.decay, 0.05, 90.0);
    if (decay > 0.0)
    {
        // Glides on the logarithm with a 40 ms time constant, the step depending on the block
        // length. With 480 samples at 48 kHz it covers 22 % of the way, so a move from 1 s to 4 s
        // reaches about 1.36 s after one block.
        const double a = 1.0 - std::exp (-(double) n / (0.04 * fs));
        decay = std::exp (std::log (decay) + (std::log (target) - std::log (decay)) * a);
        // Landing exactly on the target ends the glide; otherwise decay would go on changing by
        // tiny amounts and the line gains would be recomputed each block.
        if (std::abs (decay / target - 1.0) < 1e-6)
            decay = target;
    }
    else
        decay = target;

    // Only the target is set here. The size itself moves sample by sample in the network, except
    // on the first block, where it starts at the target.
    sizeTarget = std::clamp ((double) p.size, 0.5, 2.0);
    if (! primed)
        size = sizeTarget;

    const double d = std::clamp ((double) p.diffusion, 0.0, 1.5);
    const double t = std::clamp ((double) p.tone, -1.0, 1.0);

    for (int k = 0; k < kLines; ++k)
    {
        lineDelay[k] = kLineMs[k] * 0.001 * fs;
        apDelay[k] = (int32_t) std::clamp (std::lround (kApMs[k] * 0.001 * fs), 1L, (long) apMask[k]);
    }
    // Diffusion scales just the allpasses inside the lines: 1.5 gives 0.675, below the cap. A gain
    // under 1 keeps them stable.
    lineApGain = std::clamp (kLineAllpassFactor * d, 0.0, 0.85);
    const double diffGain = std::clamp (kDiffuserGain, 0.0, 0.8);
    for (int side = 0; side < 2; ++side)
        for (int r = 0; r < 3; ++r)
            earlyDiff[side][r].gain = lateDiff[side][r].gain = diffGain;

    // The extra high-frequency loss relative to the normal decay: 0 at tone -1, where highs last
    // as long as lows, 0.83 at 0 and 3.32 at +1. It falls off slowly below zero and rises three
    // times as fast above it.
    const double R = kHighDecayRatio * (1.0 + (t < 0.0 ? t : 3.0 * t));
    // Only positive tone lowers the crossover, by up to 1.5 octaves: 14000 Hz becomes about 4950
    // Hz at +1.
    const double fc = std::min (0.45 * fs, kCrossoverHz * std::pow (2.0, -1.5 * std::max (t, 0.0)));
    const double k = std::tan (kPi * fc / fs);
    pole = (k - 1.0) / (k + 1.0);

    // Line gains only when their inputs moved: smoothing lands exactly on its targets.
    const bool gainsDue = decay != gainInputs[0] || size != gainInputs[1] || R != gainInputs[2] || k != gainInputs[3];
    gainInputs[0] = decay;
    gainInputs[1] = size;
    gainInputs[2] = R;
    gainInputs[3] = k;
    if (gainsDue)
    {
        // The gains of the last block must be saved before they are overwritten, since the ramp
        // starts from them.
        std::copy (lineB0, lineB0 + kLines, glide.b0);
        std::copy (lineB1, lineB1 + kLines, glide.b1);
        for (int line = 0; line < kLines; ++line)
        {
            // The time of one trip round the loop, line and allpass together. Gains based on this
            // full trip let lines of different length fade at the same rate.
            const double tau = (lineDelay[line] * size + apDelay[line]) / fs;
            // Loss per trip for 60 dB in `decay` seconds: a trip of 0.05 s at 3 s gives 0.891. The
            // filter below has this gain at 0 Hz and g * g2 at Nyquist, so with R = 0.83 the very
            // top decays in 3 / 1.83, about 1.64 s.
            const double g = std::pow (10.0, -3.0 * tau / (decay * kDecayScale));
            const double g2 = std::pow (10.0, -3.0 * tau * R / decay);
            lineB0[line] = (k + g2) * g / (k + 1.0);
            lineB1[line] = (k - g2) * g / (k + 1.0);
        }
        gainsMoved = ! (std::equal (lineB0, lineB0 + kLines, glide.b0) && std::equal (lineB1, lineB1 + kLines, glide.b1));
    }

    const double bloom = p.bloom;
    const int32_t ringSize = ringMask + 1;
    // size is the smoothed value, so a large move rebuilds the taps block after block until it is
    // within 0.002 of the last build.
    const bool earlyDue = ! primed || std::abs (size - lastEarlySize) > 0.002;
    // The late layout scales with size as well, so an early rebuild always brings a late one.
    const bool lateDue = earlyDue || ! primed || std::abs (decay / lastDecay - 1.0) > 1e-4 || bloom != lastBloom
                         || R != lastR;
    if (earlyDue)
    {
        if (primed)
        {
            // The new layout goes into the other slot, and the one just heard stays intact for
            // process to fade out. On an unprimed block there is nothing to fade, so the current
            // slot is overwritten.
            erCurrent ^= 1;
            erSwitching = true;
        }
        buildEarly (er[erCurrent], erEnergy, size, fs, ringSize);
        lastEarlySize = size;
        ++earlyBuildCount;
    }
    if (lateDue)
    {
        if (primed)
        {
            fdCurrent ^= 1;
            fdSwitching = true;
        }
        // buildLate overwrites groups, so the old filters are saved first as the start of the
        // ramp.
        glide.groups = groups;
        buildLate (fd[fdCurrent], groups, build, decay, size, bloom, R, pole, fs, ringSize);
        groupsMoved = ! (std::equal (groups.b0, groups.b0 + kFdGroups, glide.groups.b0)
                         && std::equal (groups.b1, groups.b1 + kFdGroups, glide.groups.b1));
        lastDecay = decay;
        lastBloom = bloom;
        lastR = R;
        ++lateBuildCount;
    }

    // A change of diffusion alone also comes through here, but the design depends on t only. The
    // comparison then finds equal coefficients and no equaliser ramp is started.
    if (! primed || t != eqTone || d != eqDiffusion)
    {
        double was[2][4][5];
        for (int side = 0; side < 2; ++side)
            for (int s = 0; s < 4; ++s)
            {
                const Biquad& q = lateEq[side][s];
                const double c[5] { q.b0, q.b1, q.b2, q.a1, q.a2 };
                std::copy (c, c + 5, was[side][s]);
            }
        designEqualisers (t);
        for (int side = 0; side < 2; ++side)
            for (int s = 0; s < 4; ++s)
            {
                const Biquad& q = lateEq[side][s];
                const double c[5] { q.b0, q.b1, q.b2, q.a1, q.a2 };
                eqMoved = eqMoved || ! std::equal (c, c + 5, was[side][s]);
            }
        // The three-dimensional array is copied as one run of 2 * 4 * 5 = 40 values.
        std::copy (&was[0][0][0], &was[0][0][0] + 40, &glide.lateEq[0][0][0]);
        eqTone = t;
        eqDiffusion = d;
    }
    primed = true;

    earlyGain = std::clamp ((double) p.early, 0.0, 3.0) * kEarlyGainFactor;
    lateGain = kLateLevel;
    width = std::clamp ((double) p.width, 0.0, 2.0);
    // A zero or negative amount or depth gives exactly 0, which lets the network skip the
    // modulation sum.
    modSamples = p.modAmount > 0.0f && p.modDepth > 0.0f ? p.modAmount * std::clamp ((double) p.modDepth, 0.0, 1.0)
                                                          : 0.0;
    lfo.setRate (p.modRate, fs);

    // The first block after a reset has no earlier values to ramp from, so wasPrimed rules ramps
    // out. Any one moving value is enough, because the gliding loop ramps them all together.
    glide.lines = wasPrimed
                  && (gainsMoved || modFrom != modSamples || apFrom != lineApGain || poleFrom != pole || sizeFrom != sizeTarget);
    glide.feed = wasPrimed && (groupsMoved || poleFrom != pole);
    glide.eq = wasPrimed && eqMoved;
    // Something else moved while the gains stood still, and glide may still hold gains from an
    // earlier move. Copying the current ones makes their ramp flat.
    if (glide.lines && ! gainsMoved)
    {
        std::copy (lineB0, lineB0 + kLines, glide.b0);
        std::copy (lineB1, lineB1 + kLines, glide.b1);
    }
    // The same for the group filters when only the pole moved.
    if (glide.feed && ! groupsMoved)
        glide.groups = groups;
    glide.modSamples = modFrom;
    glide.apGain = apFrom;
    glide.pole = poleFrom;
    glide.sizeTarget = sizeFrom;
}

// Runs in stages over the whole block: controls, ring write, tap sums, early path, late feed,
// feedback network, output. Each stage leaves its result in a work buffer for the next, and filter
// state is loaded before a loop and stored after it.
NIMBREL_CLONES void Unit::process (const float* inL, const float* inR, float* outL, float* outR, int n, const UnitParams& p) noexcept
{
    blockControl (n, p);
    n = std::clamp (n, 1, capacity);
    silent = false;

    // The input is copied completely before any output is written, so the output buffers may be
    // the input buffers.
    for (int i = 0; i < n; ++i)
    {
        const int32_t j = (ringWrite + i) & ringMask;
        ringL[(size_t) j] = inL[i];
        ringR[(size_t) j] = inR[i];
        // The first samples of the ring are written a second time after its end, so a tap that
        // starts near the end reads on without wrapping.
        if (j < capacity)
        {
            ringL[(size_t) (j + ringMask + 1)] = inL[i];
            ringR[(size_t) (j + ringMask + 1)] = inR[i];
        }
    }

    // Channels 0 to 3 are the early sums, 4 to 19 the late groups (left, then right), 20 and 21
    // the two fades.
    float* ch[22];
    for (int c = 0; c < 22; ++c)
        ch[c] = work.data() + (size_t) c * (size_t) capacity;
    float* fadeIn = ch[20];
    float* fadeOut = ch[21];
    if (erSwitching || fdSwitching)
    {
        fade (fadeIn, n, true);
        fade (fadeOut, n, false);
    }
    sumEarly (er[erCurrent], ringL.data(), ringR.data(), ringMask, ringWrite, n, ch, erSwitching ? fadeIn : nullptr, true);
    // The old layout is added to what the new one left, hence fresh = false. Swapping the two
    // calls without swapping that flag would wipe the first sum.
    if (erSwitching)
        sumEarly (er[erCurrent ^ 1], ringL.data(), ringR.data(), ringMask, ringWrite, n, ch, fadeOut, false);
    sumLate (fd[fdCurrent], ringL.data(), ringR.data(), ringMask, ringWrite, n, ch + 4, fdSwitching ? fadeIn : nullptr, true);
    if (fdSwitching)
        sumLate (fd[fdCurrent ^ 1], ringL.data(), ringR.data(), ringMask, ringWrite, n, ch + 4, fadeOut, false);
    // A crossfade lasts exactly one block; by its end the old layout has reached zero.
    erSwitching = fdSwitching = false;
    // Moves on only after the sums, which count their delays from the start of the block.
    ringWrite = (ringWrite + n) & ringMask;

    // The early reflections and the late onset do not depend on the network: both run ahead for
    // the whole block, left and right side by side in the lanes of one vector.
    using nimbrel::lanes::Double2;
    using nimbrel::lanes::pair;
    using nimbrel::lanes::splat;
    Double2* const early = laneWork.data();
    Double2* const feed = early + capacity;
    Double2* const late = feed + capacity;
    {
        const Double2 b0 = splat (preB0), b1 = splat (preB1), a1 = splat (preA1);
        Double2 x1 = pair (preX1[0], preX1[1]), y1 = pair (preY1[0], preY1[1]);
        nimbrel::lanes::SectionLanes<3> eq (earlyEq[0], earlyEq[1]);
        for (int i = 0; i < n; ++i)
        {
            // The later taps darkened, then three short diffusers per side, then the early equaliser.
            const Double2 x = pair (ch[2][i], ch[3][i]);
            const Double2 y = b0 * x + b1 * x1 - a1 * y1;
            x1 = x;
            y1 = y;
            // Only the taps after 30 ms pass the low-pass; the first ones join here undarkened.
            Double2 e = pair (ch[0][i], ch[1][i]) + y;
            for (int r = 0; r < 3; ++r)
                e = Diffuser::runPair (earlyDiff[0][r], earlyDiff[1][r], e);
            early[i] = eq.run (e) * earlyGain;
        }
        preX1[0] = x1[0], preX1[1] = x1[1], preY1[0] = y1[0], preY1[1] = y1[1];
        eq.save (earlyEq[0], earlyEq[1]);
    }
    // Each time group through its high-frequency loss, then three diffusers per side. This loop
    // and the two below are built twice: held controls run them as before, a gliding block runs a
    // copy out of line, cloned like this function (inlined beside them, the copies cost held
    // blocks 0.7 % more instructions).
    auto groupsAndDiffusers = [&] (auto glideTag) __attribute__ ((always_inline)) {
        Double2 b0[kFdGroups], b1[kFdGroups], x1[kFdGroups], y1[kFdGroups];
        for (int q = 0; q < kFdGroups; ++q)
        {
            b0[q] = splat (groups.b0[q]);
            b1[q] = splat (groups.b1[q]);
            x1[q] = pair (groupX1[0][q], groupX1[1][q]);
            y1[q] = pair (groupY1[0][q], groupY1[1][q]);
        }
        // Inside this lambda p is the filter pole and hides the parameters of the same name.
        Double2 p = splat (pole);
        for (int i = 0; i < n; ++i)
        {
            if constexpr (decltype (glideTag)::value)
            {
                // t runs from 1/n to exactly 1, so the last sample uses the new values unmixed and
                // the next block can continue with them.
                const double t = (double) (i + 1) / (double) n, s = 1.0 - t;
                for (int q = 0; q < kFdGroups; ++q)
                {
                    b0[q] = splat (glide.groups.b0[q] * s + groups.b0[q] * t);
                    b1[q] = splat (glide.groups.b1[q] * s + groups.b1[q] * t);
                }
                p = splat (glide.pole * s + pole * t);
            }
            Double2 sum {};
            for (int q = 0; q < kFdGroups; ++q)
            {
                const Double2 x = pair (ch[4 + q][i], ch[4 + kFdGroups + q][i]);
                const Double2 y = b0[q] * x + b1[q] * x1[q] - p * y1[q];
                x1[q] = x;
                y1[q] = y;
                sum += y;
            }
            for (int r = 0; r < 3; ++r)
                sum = Diffuser::runPair (lateDiff[0][r], lateDiff[1][r], sum);
            feed[i] = sum;
        }
        for (int q = 0; q < kFdGroups; ++q)
        {
            groupX1[0][q] = x1[q][0], groupX1[1][q] = x1[q][1];
            groupY1[0][q] = y1[q][0], groupY1[1][q] = y1[q][1];
        }
    };
    if (glide.feed)
        [&] () NIMBREL_CLONES __attribute__ ((noinline)) { groupsAndDiffusers (std::true_type {}); }();
    else
        groupsAndDiffusers (std::false_type {});

    // The gliding loop overwrites the members pole, modSamples and sizeTarget as it goes, so their
    // final values are kept here. The line gains are kept in glide for the same reason. At the
    // last sample the members equal these targets again.
    const double apTo = lineApGain, poleTo = pole, modTo = modSamples, sizeTo = sizeTarget;
    if (glide.lines)
    {
        std::copy (lineB0, lineB0 + kLines, glide.toB0);
        std::copy (lineB1, lineB1 + kLines, glide.toB1);
    }
    float* const lines = lineStore.data();
    float* const allpasses = apStore.data();
    auto network = [&] (auto glideTag) __attribute__ ((always_inline)) {
        double apGain = lineApGain;
        for (int i = 0; i < n; ++i)
        {
            if constexpr (decltype (glideTag)::value)
            {
                // Every value the lines read, on a straight line from the last block's to this one's.
                const double t = (double) (i + 1) / (double) n, s = 1.0 - t;
                apGain = glide.apGain * s + apTo * t;
                pole = glide.pole * s + poleTo * t;
                modSamples = glide.modSamples * s + modTo * t;
                sizeTarget = glide.sizeTarget * s + sizeTo * t;
                for (int k = 0; k < kLines; ++k)
                {
                    lineB0[k] = glide.b0[k] * s + glide.toB0[k] * t;
                    lineB1[k] = glide.b1[k] * s + glide.toB1[k] * t;
                }
            }
            // Approaches the target exponentially and snaps to it at the end. The exact match ends
            // this branch and lets blockControl see a settled size.
            if (size != sizeTarget)
            {
                size += (sizeTarget - size) * sizeCoef;
                if (std::abs (sizeTarget - size) < 1e-7)
                    size = sizeTarget;
            }

            // The lines in passes over all sixteen, so that the arithmetic runs as vectors and only
            // the ring reads and writes are per line.
            alignas (32) double d[kLines], x[kLines], y[kLines], old[kLines];
            alignas (32) int32_t whole[kLines];
            for (int k = 0; k < kLines; ++k)
                d[k] = lineDelay[k] * size;
            if (modSamples > 0.0)
            {
                // The weights add up to 1, so for oscillator pairs on the unit circle c stays
                // within -1 to 1. Modulation then only lengthens a line, by between 0 and twice
                // modSamples.
                constexpr double w[4] { 0.4, 0.3, 0.2, 0.1 };
                for (int k = 0; k < kLines; ++k)
                {
                    double c = 0.0;
                    for (int j = 0; j < 4; ++j)
                        c += w[j] * (lfo.x[j] * cosOffset[j][k] + lfo.y[j] * sinOffset[j][k]);
                    d[k] += modSamples * (1.0 - c);
                }
            }
            // The five-point Lagrange weights of every line first, as vectors; then only the reads.
            alignas (32) double w0[kLines], w1[kLines], w2[kLines], w3[kLines], w4[kLines];
            alignas (32) int32_t back[kLines];
            alignas (32) uint32_t first[kLines];
            int32_t awkward = 0;   // lines on a whole sample, or whose five words wrap
            for (int k = 0; k < kLines; ++k)
            {
                d[k] = std::min (d[k], readLimit);
                whole[k] = (int32_t) d[k];   // d > 0, so this is floor (d)
                // The newest word read lies back - 2 samples behind the write position, and this
                // sample's word is not written yet. A minimum of 3 keeps all five words in the
                // past; a shorter delay is reached through a negative t.
                back[k] = std::max (whole[k], 3);
                // Unsigned subtraction may wrap below zero; the mask still gives the right place
                // because the line length is a power of two.
                first[k] = (lineWrite - (uint32_t) back[k] - 2u) & lineMask;
                // With a mask of 16383 the five words fit up to first = 16379. One line on a whole
                // sample or across the end sends all sixteen down the slower path for this sample.
                awkward |= (int32_t) ((double) whole[k] == d[k]) | (int32_t) (first[k] > lineMask - 4u);
                // Offset from the middle of the five points. A delay of 100.25 gives back = 100
                // and t = 0.25, with the points at 98 to 102 samples.
                const double t = d[k] - (double) back[k];
                const double a = t + 2.0, b = t + 1.0, c = t - 1.0, e = t - 2.0;
                const double ce = c * e, ab = a * b;
                w0[k] = b * t * ce * (1.0 / 24.0);
                w1[k] = a * t * ce * (1.0 / 6.0);
                w2[k] = ab * ce * 0.25;
                w3[k] = ab * t * e * (1.0 / 6.0);
                w4[k] = ab * t * c * (1.0 / 24.0);
            }
            if (awkward == 0)
            {
                for (int g = 0; g < kLines; g += 4)
                {
                    // Four lines at once: word j of each in one vector, then each line's same sum.
                    const float* q[4];
                    for (int u = 0; u < 4; ++u)
                        q[u] = lines + (size_t) (g + u) * (size_t) lineSize + first[g + u];
                    Doubles4 p0, p1, p2, p3, p4;
                    // first points at the oldest word, so the newest, with weight w0, is word 4.
                    // The alternating signs below belong to the weights, where w1 and w3 are
                    // stored without their minus.
                    weighColumn (p0, w0 + g, q, 4);
                    weighColumn (p1, w1 + g, q, 3);
                    weighColumn (p2, w2 + g, q, 2);
                    weighColumn (p3, w3 + g, q, 1);
                    weighColumn (p4, w4 + g, q, 0);
                    const Doubles4 v = p0 - p1 + p2 - p3 + p4;
                    std::memcpy (y + g, &v, sizeof (v));
                }
            }
            else
            {
                // One line at a time, each as it falls.
                for (int k = 0; k < kLines; ++k)
                {
                    const float* buf = lines + (size_t) k * (size_t) lineSize;
                    // A whole delay needs no interpolation and reads its one sample directly.
                    if ((double) whole[k] == d[k])
                        y[k] = buf[(lineWrite - (uint32_t) whole[k]) & lineMask];
                    else
                    {
                        const uint32_t base = lineWrite - (uint32_t) back[k];
                        if (first[k] <= lineMask - 4u)
                        {
                            const float* q = buf + first[k];
                            y[k] = w0[k] * q[4] - w1[k] * q[3] + w2[k] * q[2] - w3[k] * q[1] + w4[k] * q[0];
                        }
                        else
                            y[k] = w0[k] * buf[(base + 2u) & lineMask] - w1[k] * buf[(base + 1u) & lineMask]
                                   + w2[k] * buf[base & lineMask] - w3[k] * buf[(base - 1u) & lineMask]
                                   + w4[k] * buf[(base - 2u) & lineMask];
                    }
                }
            }
            // All old values are read before the loop further down writes at apIndex. The delay is
            // at least 1 and at most the mask, so the two positions never meet.
            for (int k = 0; k < kLines; ++k)
                old[k] = allpasses[apStart[k] + (int32_t) ((apIndex - (uint32_t) apDelay[k]) & (uint32_t) apMask[k])];
            for (int k = 0; k < kLines; ++k)
            {
                // An allpass: the value stored is the input plus gain times the delayed value, and
                // the output is the delayed value minus gain times the stored one. It spreads the
                // echoes without changing the level at any frequency.
                const double wv = y[k] + apGain * old[k];
                x[k] = wv;
                const double a = old[k] - apGain * wv;
                // The first-order loss of this line, with the gains from blockControl. It takes
                // the allpass output, so its loss covers the whole trip.
                const double out = lineB0[k] * a + lineB1[k] * lineX1[k] - pole * lineY1[k];
                lineX1[k] = a;
                lineY1[k] = out;
                y[k] = out;
            }
            for (int k = 0; k < kLines; ++k)
                allpasses[apStart[k] + (int32_t) (apIndex & (uint32_t) apMask[k])] = (float) x[k];
            // Oscillators and allpass index move once per sample, after all lines have used them.
            lfo.tick();
            ++apIndex;

            // 16-point Hadamard in natural order (scaled below), one stage per distance.
            butterflies<1> (y);
            butterflies<2> (y);
            butterflies<4> (y);
            butterflies<8> (y);

            double lateL = 0.0, lateR = 0.0;
            for (int k = 0; k < kLines; ++k)
            {
                const double v = feed[i][k < 8 ? 0 : 1] * kFeedSign[k] + y[k] * 0.25;
                lines[(size_t) k * (size_t) lineSize + (lineWrite & lineMask)] = (float) v;
                (k < 8 ? lateL : lateR) += kOutSign[k] * v;
            }
            // Advances after all sixteen lines have stored their word, since they share one write
            // position.
            ++lineWrite;
            late[i] = pair (lateL, lateR);
        }
    };
    if (glide.lines)
        [&] () NIMBREL_CLONES __attribute__ ((noinline)) { network (std::true_type {}); }();
    else
        network (std::false_type {});

    // The late equaliser and the width, both sides side by side again, then the early part.
    auto lateOut = [&] (auto glideTag) __attribute__ ((always_inline)) {
        // The section takes its coefficients and state from the filters here. In a gliding block
        // its coefficients are then replaced sample by sample, while the stored designs stay as
        // they are.
        nimbrel::lanes::SectionLanes<4> eq (lateEq[0], lateEq[1]);
        for (int i = 0; i < n; ++i)
        {
            if constexpr (decltype (glideTag)::value)
            {
                // Between two stable designs every mix of their coefficients is stable too.
                const double t = (double) (i + 1) / (double) n, s = 1.0 - t;
                for (int k = 0; k < 4; ++k)
                {
                    const double* a = glide.lateEq[0][k];
                    const double* b = glide.lateEq[1][k];
                    const Biquad &l = lateEq[0][k], &r = lateEq[1][k];
                    eq.b0[k] = pair (a[0] * s + l.b0 * t, b[0] * s + r.b0 * t);
                    eq.b1[k] = pair (a[1] * s + l.b1 * t, b[1] * s + r.b1 * t);
                    eq.b2[k] = pair (a[2] * s + l.b2 * t, b[2] * s + r.b2 * t);
                    eq.a1[k] = pair (a[3] * s + l.a1 * t, b[3] * s + r.a1 * t);
                    eq.a2[k] = pair (a[4] * s + l.a2 * t, b[4] * s + r.a2 * t);
                }
            }
            const Double2 v = eq.run (late[i] * lateGain);
            const double mid = (v[0] + v[1]) * 0.5;
            // Width scales the difference between the sides: 0 makes the late sound mono, 1 leaves
            // it as it is, 2 doubles the difference. Sides of 0.8 and 0.4 at width 0 both become
            // 0.6. The early part is added afterwards and is not affected.
            const double side = (v[0] - v[1]) * 0.5 * width;
            outL[i] = (float) (mid + side + early[i][0]);
            outR[i] = (float) (mid - side + early[i][1]);
        }
        // Hands the filter state back, so the next block continues without a jump.
        eq.save (lateEq[0], lateEq[1]);
    };
    if (glide.eq)
        [&] () NIMBREL_CLONES __attribute__ ((noinline)) { lateOut (std::true_type {}); }();
    else
        lateOut (std::false_type {});
}
} // namespace nimbrel::chamber
