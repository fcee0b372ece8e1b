#include "reverbs/rack/RackVerb.h"

#include "dsp/CpuClones.h"
#include "dsp/DryChorus.h"
#include "dsp/SectionLanes.h"
#include "reverbs/rack/RackDecayTable.h"
#include "reverbs/TypeCalibration.h"

#include <algorithm>
#include <cmath>

namespace nimbrel::rack
{
namespace
{
constexpr double kTwoPi = 6.283185307179586;
constexpr double kNominalRate = 24000.0;
constexpr double kSectionQ[4] { 1.0195913036, 1.2026897738, 1.7998395308, 5.1258308956 };

// Level deviation of the Bloom program measured over loop length, size, engine rate and tone.
constexpr double kLoopDeltaDb[26] { -6.496, -6.492, -6.481, -6.49, -6.496, -6.496, -6.496, -6.496, -6.496,
                                    -6.496, -6.489, -6.456, -6.348, -6.109, -5.705, -5.134, -4.416, -3.588,
                                    -2.672, -1.716, -0.748, 0.273, 1.55, 2.603, 3.279, 3.28 };
constexpr double kSizeDeltaDb[3][5] { { -0.02, -0.016, 0.0, -0.005, 0.02 },
                                      { -0.064, -0.057, 0.0, -0.038, -0.007 },
                                      { -0.084, -0.118, 0.0, -0.075, -0.088 } };
constexpr double kSizeU[3] { -1.0, 1.25, 2.9 };
constexpr double kSpecDeltaDb[3][7][6] {
    { { -7.983, -4.797, -3.804, -3.291, -2.966, -2.737 },
      { -6.607, -3.9, -3.028, -2.558, -2.25, -2.025 },
      { -5.536, -3.149, -2.327, -1.864, -1.551, -1.323 },
      { -4.56, -2.429, -1.641, -1.183, -0.878, -0.66 },
      { -3.689, -1.717, -0.941, -0.493, -0.202, 0.0 },
      { -2.926, -1.032, -0.266, 0.163, 0.433, 0.613 },
      { -2.209, -0.296, 0.499, 0.955, 1.258, 1.48 } },
    { { -7.952, -4.787, -3.811, -3.312, -3.001, -2.786 },
      { -6.75, -4.015, -3.136, -2.67, -2.369, -2.153 },
      { -5.534, -3.138, -2.334, -1.888, -1.591, -1.376 },
      { -4.54, -2.414, -1.645, -1.204, -0.913, -0.707 },
      { -3.571, -1.639, -0.89, -0.463, -0.188, 0.0 },
      { -2.871, -0.998, -0.251, 0.162, 0.418, 0.589 },
      { -2.161, -0.264, 0.512, 0.951, 1.238, 1.447 } },
    { { -8.057, -5.2, -4.433, -4.082, -3.884, -3.754 },
      { -6.661, -4.168, -3.475, -3.153, -2.967, -2.846 },
      { -5.089, -2.884, -2.281, -1.997, -1.831, -1.721 },
      { -3.58, -1.752, -1.23, -0.972, -0.821, -0.723 },
      { -2.561, -0.981, -0.486, -0.236, -0.092, 0.0 },
      { -1.892, -0.345, 0.159, 0.405, 0.544, 0.629 },
      { -1.28, 0.324, 0.863, 1.128, 1.282, 1.383 } }
};
constexpr double kSpecU[3] { -2.0, 1.25, 4.5 };
// A size change: the taps' crossfade (2 ms of engine ticks), and the least time from the start
// of one to the start of the next (10 ms).
constexpr int kFadeTicks = 48;
constexpr int kFadeSpacing = 240;
// The level gain's fall time per second of decay (measured: 0.3 s still dipped a DAMPING jump at a
// 1.6 s decay 5.2 dB, 0.6 s 4.4 dB, the noise's own 5 ms wander 3.3 dB).
constexpr double kLevelFallPerRt60 = 0.35;
// Each of the two one-poles the chorus depth glides through.
constexpr double kDepthGlideSeconds = 0.015;

template <typename Segment>
double acrossSegments (double u, const double (&bounds)[3], Segment value) noexcept
{
    if (u <= bounds[0])
        return value (0);
    if (u >= bounds[2])
        return value (2);
    const int g = u > bounds[1] ? 1 : 0;
    const double a = value (g), b = value (g + 1);
    return a + (b - a) * (u - bounds[g]) / (bounds[g + 1] - bounds[g]);
}

// The gain that keeps the loudness of the chorus mix at depth d (0 .. 1).
double chorusKeep (double d) noexcept
{
    const double mu = 0.55 * d;
    return 1.0 / std::sqrt ((1.0 - mu) * (1.0 - mu) + 0.3 * mu * mu);
}

void flush (double& s) noexcept
{
    if (std::abs (s) < 1e-20)
        s = 0.0;
}
} // namespace

namespace cal
{
// Every level mode reads the measured row of the Bloom program: no other mode is ever selected.
double deviationDb (int, double decay, double size, double engineRate, double tone) noexcept
{
    const double a = std::max (decay, 0.001);
    const double s = std::clamp (size, 0.25, 4.0);
    const double u = std::log2 (a / s);

    const double p = std::clamp (2.0 * (u + 5.5), 0.0, 25.0);
    const int i = std::min ((int) p, 24);
    const double loopDb = kLoopDeltaDb[i] + (kLoopDeltaDb[i + 1] - kLoopDeltaDb[i]) * (p - i);

    const double v = std::clamp (std::log2 (s) + 2.0, 0.0, 4.0);
    const int j = std::min ((int) v, 3);
    const double sizeDb = acrossSegments (u, kSizeU, [&] (int g) {
        return kSizeDeltaDb[g][j] + (kSizeDeltaDb[g][j + 1] - kSizeDeltaDb[g][j]) * (v - j);
    });

    const double rho = std::clamp (2.0 * (std::log2 (std::max (engineRate, 1.0) / kNominalRate) + 2.0), 0.0, 6.0);
    const int ri = std::min ((int) rho, 5);
    const double tau = 5.0 * std::clamp (tone, 0.0, 1.0);
    const int ti = std::min ((int) tau, 4);
    const double specDb = acrossSegments (u, kSpecU, [&] (int g) {
        const auto& P = kSpecDeltaDb[g];
        const double lo = P[ri][ti] + (P[ri][ti + 1] - P[ri][ti]) * (tau - ti);
        const double hi = P[ri + 1][ti] + (P[ri + 1][ti + 1] - P[ri + 1][ti]) * (tau - ti);
        return lo + (hi - lo) * (rho - ri);
    });

    return loopDb + sizeDb + specDb;
}

double gainForDeviation (double delta) noexcept
{
    return delta > 18.0 ? std::pow (10.0, -18.0 / 20.0) : std::pow (10.0, std::min (18.0, -delta) / 20.0);
}
} // namespace cal

namespace decay_table
{
namespace
{
// Where x lies between two neighbours of an ascending list: index of the lower one and the
// position between them on a log scale (0 .. 1), clamped to the list's ends.
struct Place
{
    int index;
    double weight;
};

Place place (const double* xs, int count, double x) noexcept
{
    if (x <= xs[0])
        return { 0, 0.0 };
    if (x >= xs[count - 1])
        return { count - 2, 1.0 };
    int i = 0;
    while (x > xs[i + 1])
        ++i;
    return { i, std::log (x / xs[i]) / std::log (xs[i + 1] / xs[i]) };
}

// The table's natural logarithms, taken once at load, so that a lookup interpolates by adding:
// 0.14 us per block, against 2.9 us with three powers per measured point.
struct LogTable
{
    double v[kNumTones][kNumSizes][kNumDecays];
};

LogTable takeLogs() noexcept
{
    LogTable l {};
    for (int t = 0; t < kNumTones; ++t)
        for (int s = 0; s < kNumSizes; ++s)
            for (int d = 0; d < kNumDecays; ++d)
                l.v[t][s][d] = std::log (kRt60[t][s][d]);
    return l;
}

const LogTable kLogRt60 = takeLogs();

// Inverse of a rising measured curve, given as logarithms ly(xs), log-log between points; equal
// neighbours (within a relative 1e-6) give the lower x.
double inverse (const double* xs, const double* ly, int count, double rt60) noexcept
{
    const double y = std::log (std::max (rt60, 1e-9));
    if (y <= ly[0])
        return xs[0];
    for (int k = 1; k < count; ++k)
    {
        if (y > ly[k])
            continue;
        if (ly[k] - ly[k - 1] <= 1e-6)
            return xs[k - 1];
        return xs[k - 1] * std::pow (xs[k] / xs[k - 1], (y - ly[k - 1]) / (ly[k] - ly[k - 1]));
    }
    return xs[count - 1] * std::exp (y - ly[count - 1]);   // through 0 from the last point
}

// Tone rows neighbouring `tone` (0 .. 1), with a straight-line weight: RT60 is smooth in tone.
Place tonePlace (double tone) noexcept
{
    tone = std::clamp (tone, kTones[0], kTones[kNumTones - 1]);
    int i = 0;
    while (i + 2 < kNumTones && tone > kTones[i + 1])
        ++i;
    return { i, (tone - kTones[i]) / (kTones[i + 1] - kTones[i]) };
}

// The logarithm of the RT60 at decay setting d for a size and tone, from the four measured
// neighbours: straight lines in log RT60 against log size and against tone.
double logMeasuredAt (Place s, Place t, int d) noexcept
{
    const auto& v = kLogRt60.v;
    const double lo = v[t.index][s.index][d] + (v[t.index][s.index + 1][d] - v[t.index][s.index][d]) * s.weight;
    const double hi = v[t.index + 1][s.index][d] + (v[t.index + 1][s.index + 1][d] - v[t.index + 1][s.index][d]) * s.weight;
    return lo + (hi - lo) * t.weight;
}
} // namespace

double shortestRt60 (double size, double tone) noexcept
{
    return std::exp (logMeasuredAt (place (kSizes, kNumSizes, size), tonePlace (tone), 0));
}

double sizeForShortest (double rt60, double tone) noexcept
{
    const Place t = tonePlace (tone);
    double column[kNumSizes];
    for (int s = 0; s < kNumSizes; ++s)
        column[s] = logMeasuredAt (s + 1 < kNumSizes ? Place { s, 0.0 } : Place { s - 1, 1.0 }, t, 0);
    return std::min (inverse (kSizes, column, kNumSizes, rt60), kSizes[kNumSizes - 1]);
}

double decayFor (double size, double tone, double rt60) noexcept
{
    const Place s = place (kSizes, kNumSizes, size), t = tonePlace (tone);
    double curve[kNumDecays];
    for (int d = 0; d < kNumDecays; ++d)
        curve[d] = logMeasuredAt (s, t, d);
    return inverse (kDecays, curve, kNumDecays, rt60);
}
} // namespace decay_table

void mapRackKnobs (RackVerb* unit, RackParams& p, const nimbrel::dsp::TypeKnobs& knobs, double target, double tone,
                   float modAmount, const nimbrel::dsp::TypeDev* dev) noexcept
{
    using nimbrel::dsp::typeDevValue;
    const double t = (tone <= 0.0 ? 1.0 : 1.0 - tone) + typeDevValue (nimbrel::dsp::kBToneTrim, dev);
    p.tone = (float) std::clamp (t, 0.0, 1.0);
    // The decay setting comes from the rack's RT60 measured at this size and tone, not from the
    // size-1 row: the allpass chain's own ring scales with size, and a darker input rings longer.
    p.size = knobs.dimension * 0.5f * typeDevValue (nimbrel::dsp::kBSizeMul, dev);
    if (decay_table::shortestRt60 (p.size, p.tone) > target)
    {
        p.size = (float) std::min ((double) p.size, decay_table::sizeForShortest (target, p.tone));
        p.decay = 0.1f;
    }
    else
        p.decay = (float) decay_table::decayFor (p.size, p.tone, target)
                  * typeDevValue (nimbrel::dsp::kBDecayMul, dev);
    p.engineRate = 24000.0f;
    p.predelay = typeDevValue (nimbrel::dsp::kBPredelay, dev);
    p.width = typeDevValue (nimbrel::dsp::kBWidth, dev);
    p.calibrate = true;
    p.modDepth = knobs.modDepth;
    p.modRate = knobs.modRate;
    p.modAmount = modAmount;

    const int bits = (int) std::lroundf (typeDevValue (nimbrel::dsp::kBBits, dev));
    if (unit != nullptr && bits != unit->resolution)
        unit->setResolution (bits);
}

void RackVerb::prepare (double fs) noexcept
{
    smoothRate = fs;
    hostRate = fs;
    designRate = 0.0;
    setEngineRate (engineRate);
    riseCoef = 1.0 - std::exp (-1.0 / (0.3 * fs));
    depthCoef = 1.0 - std::exp (-1.0 / (kDepthGlideSeconds * fs));
    // Everything a BLOOM start would load happens here, off the audio thread.
    if (resolution != 12)
        setResolution (12);
    if (family == nullptr || familyId != 4)
    {
        familyId = 4;
        family = &tables::k_bloom_family;
        load (tables::k_bloom);
        applyDecay (0);
    }
    clear();
}

void RackVerb::clear() noexcept
{
    restartRun();
    predelayWrite = 0;
    predelayCount = 0;
    toneState = 0.0;
    phase = 0.0;
    lfo.restart();
    for (auto& chain : chains)
        for (auto& s : chain)
            s.s1 = s.s2 = 0.0;
    inPrev = inCur = 0.0;
    outPrev[0] = outPrev[1] = outCur[0] = outCur[1] = 0.0;
    primed = false;
}

void RackVerb::start() noexcept
{
    if (resolution != 12)
        setResolution (12);
    levelMode = 4;
    if (family == nullptr || familyId != 4)
    {
        familyId = 4;
        family = &tables::k_bloom_family;
        load (tables::k_bloom);
        applyDecay (0);
    }
    clear();
}

void RackVerb::setResolution (int bits) noexcept
{
    setWordBits (bits);
    inScale = outScale = 4095.0 * (double) (int32_t (1) << resolution);
    clear();
}

void RackVerb::applyDecay (int rampTicks) noexcept
{
    if (family == nullptr)
        return;
    const bool ramped = rampTicks > 0;
    if (ramped)
    {
        rampLength = rampTicks;
        rampCount = 0;
        rampTicksLeft = 0;
    }
    auto setTarget = [&] (int index, double target) {
        LoadedTerm& t = terms[index];
        if (ramped)
        {
            t.rampTarget = target;
            t.rampStep = (target - t.working) / (double) rampLength;
            if (rampCount < kMaxTerms)
                rampList[rampCount++] = (int16_t) index;
            rampTicksLeft = rampLength;
        }
        else
        {
            t.working = target;
            rampTicksLeft = 0;
        }
    };

    for (int i = 0; i < family->tankCount; ++i)
    {
        const Tank& tank = family->tanks[i];
        if (tank.stages <= 0 || tank.baseGain <= 0.0)
            continue;
        const double e = std::min (
            0.99, std::pow (10.0, -3.0 * tank.loopLength * scale * tank.lengthFactor / kNominalRate / rt60));
        double f = std::pow (e / tank.baseGain, 1.0 / tank.stages);
        if (std::abs (f - 1.0) < 1e-9)
            f = 1.0;
        for (int k = 0; k < termCount; ++k)
            if (terms[k].group == i + 1)
                setTarget (k, terms[k].stored * f);
        if (i == 0)
            loopGain = e;
    }

    if (family->secondLoop)
    {
        const double d = std::pow (10.0, -3.0 * scale * family->secondLoopLength / kNominalRate / rt60);
        const double b = rt60 > 0.100001 ? std::min (0.95, d) : 0.0;
        for (int k = 0; k < termCount; ++k)
            if (terms[k].group == 255)
                setTarget (k, -b);
        loopGain = b;
    }
    checkCoefficients();
}

void RackVerb::designChains (double cutoff) noexcept
{
    const double w = kTwoPi * cutoff / hostRate;
    const double cw = std::cos (w), sw = std::sin (w);
    for (int k = 0; k < 4; ++k)
    {
        const double alpha = sw / kSectionQ[k];
        const double norm = 1.0 + alpha;
        for (auto& chain : chains)
        {
            Section& s = chain[k];
            s.b0 = s.b2 = (1.0 - cw) / 2.0 / norm;
            s.b1 = (1.0 - cw) / norm;
            s.a1 = -2.0 * cw / norm;
            s.a2 = (1.0 - alpha) / norm;
        }
    }
}

void RackVerb::setEngineRate (double rate) noexcept
{
    glideTicks = 0;
    rate = std::clamp (rate, 6000.0, 48000.0);
    if (rate == engineRate && hostRate == designRate)
        return;
    designRate = hostRate;
    engineRate = rate;
    ratio = rate / hostRate;
    designChains (0.42 * std::min (hostRate, rate));
}

void RackVerb::blockControl (int n, const RackParams& p) noexcept
{
    const bool wasPrimed = primed;
    const double sizeTarget = std::clamp ((double) p.size, 0.05, 4.0);
    const double decayTarget = std::clamp ((double) p.decay, 0.1, 90.0);
    const double rateTarget = std::clamp ((double) p.engineRate, 6000.0, 48000.0);
    const double toneTarget = std::clamp ((double) p.tone, 0.0, 1.0);

    if (wasPrimed)
    {
        const double a = 1.0 - std::exp (-(double) n / (0.03 * smoothRate));
        auto glide = [a] (double& current, double target) {
            current += a * (target - current);
            if (std::abs (target - current) < 1e-6)
                current = target;
        };
        glide (logSize, std::log (sizeTarget));
        glide (logDecay, std::log (decayTarget));
        glide (logRate, std::log (rateTarget));
        glide (smoothTone, toneTarget);
    }
    else
    {
        logSize = std::log (sizeTarget);
        logDecay = std::log (decayTarget);
        logRate = std::log (rateTarget);
        smoothTone = toneTarget;
        primed = true;
    }
    const double size = std::exp (logSize), decay = std::exp (logDecay), rate = std::exp (logRate);

    const double newScale = std::clamp (size, 0.05, 4.0);
    if (! wasPrimed)
    {
        if (std::abs (newScale - scale) >= 1e-9)
        {
            setScale (newScale);
            applyDecay (0);
        }
    }
    else if (std::abs (newScale - scale) >= 1e-9 && (uint32_t) (pointer - fadeStart) >= (uint32_t) kFadeSpacing)
    {
        // New delays at once would jump every tap's read: the reads crossfade to them, with the
        // loop gains that go with them. Fades are short and spaced: halfway through one, every
        // read is the mean of two unrelated words, and back-to-back fades dip the sound 10-18 dB.
        fadeStart = pointer;
        setScaleFaded (newScale, kFadeTicks);
        applyDecay (kFadeTicks);
    }
    const double d = std::clamp (decay, 0.1, 90.0);
    if (std::abs (d - rt60) >= 1e-9)
    {
        rt60 = d;
        applyDecay (wasPrimed ? std::max (1, (int) std::ceil (n * ratio)) : 0);
    }

    toneCoef = 0.9 * (1.0 - std::clamp (smoothTone, 0.0, 1.0));
    predelayLength = (int32_t) std::clamp (std::lround (std::clamp ((double) p.predelay, 0.0, 500.0) * 24000.0 / 1000.0),
                                           0L, (long) kPredelayWords - 1);

    const double r = std::clamp (rate, 6000.0, 48000.0);
    if (wasPrimed && designRate == hostRate)
    {
        if (glideTicks > 0 || r != engineRate)
        {
            glideLog = std::log (engineRate);
            glideStep = (std::log (r) - std::log (engineRate)) / n;
            glideTarget = r;
            glideTicks = n;
            glideCutoff = -1.0;
        }
    }
    else
        setEngineRate (rate);

    modDepthSeconds = p.modAmount > 0.0f && p.modDepth > 0.0f && hostRate > 0.0
                          ? p.modAmount * std::clamp ((double) p.modDepth, 0.0, 1.0) / hostRate
                          : 0.0;
    lfo.setRate (p.modRate, engineRate);

    levelTarget = p.calibrate ? cal::gainForDeviation (cal::deviationDb (levelMode, decay, size, rate, smoothTone))
                              : 1.0;
    if (! wasPrimed)
        level = levelTarget;
    // A louder setting (brighter, longer, larger) reaches the output only as the network rebuilds
    // its sound, over about a third of the decay time: a 20 ms fall dipped a DAMPING jump 6.4 dB.
    levelCoef = levelTarget >= level ? riseCoef : 1.0 - std::exp (-1.0 / (kLevelFallPerRt60 * rt60 * smoothRate));
    width = std::clamp ((double) p.width, 0.0, 2.0);
}

NIMBREL_CLONES void RackVerb::process (double* left, double* right, int n, const RackParams& p, DryChorus& chorus) noexcept
{
    if (n <= 0)
        return;
    const bool wasPrimed = primed;
    blockControl (n, p);
    if (family == nullptr)
    {
        familyId = 2;
        family = &tables::k_large_family;
        load (tables::k_large);
        applyDecay (0);
    }

    // Both anti-image chains run left and right in the lanes of one vector.
    nimbrel::lanes::SectionLanes<4> outChains (chains[1], chains[2]);
    for (int i = 0; i < n; ++i)
    {
        const double m = (left[i] + right[i]) * 0.5;

        if (glideTicks > 0)
        {
            if (--glideTicks == 0)
            {
                engineRate = -1.0;
                outChains.save (chains[1], chains[2]);
                setEngineRate (glideTarget);
                outChains = nimbrel::lanes::SectionLanes<4> (chains[1], chains[2]);
            }
            else
            {
                glideLog += glideStep;
                engineRate = std::exp (glideLog);
                ratio = engineRate / hostRate;
                const double cutoff = 0.42 * std::min (engineRate, hostRate);
                if (cutoff != glideCutoff)
                {
                    glideCutoff = cutoff;
                    outChains.save (chains[1], chains[2]);
                    designChains (cutoff);
                    outChains = nimbrel::lanes::SectionLanes<4> (chains[1], chains[2]);
                }
            }
        }

        double x = std::clamp (m, -1.0, 1.0);
        for (auto& s : chains[0])
            x = s.run (x);
        inPrev = inCur;
        inCur = x;

        phase += ratio;
        while (phase >= 1.0)
        {
            phase -= 1.0;
            const double e = inPrev + (inCur - inPrev) * (1.0 - phase / ratio);

            predelayRing[predelayWrite] = e;
            if (predelayCount < kPredelayWords)
                ++predelayCount;
            const double y = predelayCount > predelayLength
                                 ? predelayRing[(predelayWrite - predelayLength) & (kPredelayWords - 1)]
                                 : 0.0;
            predelayWrite = (predelayWrite + 1) & (kPredelayWords - 1);

            toneState = toneCoef * toneState + (1.0 - toneCoef) * y;

            const double lane0 = 0.4 * lfo.x[0] + 0.3 * lfo.x[1] + 0.2 * lfo.x[2] + 0.1 * lfo.x[3];
            const double lane1 = 0.4 * lfo.y[0] + 0.3 * lfo.y[1] + 0.2 * lfo.y[2] + 0.1 * lfo.y[3];
            lfo.tick();
            const double excursion = modDepthSeconds * engineRate;
            modOffset[0] = excursion > 0.0 ? std::min (excursion * (1.0 - lane0), 256.0) : 0.0;
            modOffset[1] = excursion > 0.0 ? std::min (excursion * (1.0 - lane1), 256.0) : 0.0;

            const int32_t in = (int32_t) std::trunc (std::clamp (toneState, -1.0, 1.0) * inScale);
            int32_t outL = 0, outR = 0;
            tick (in, outL, outR);
            outPrev[0] = outCur[0];
            outCur[0] = (double) outL / outScale;
            outPrev[1] = outCur[1];
            outCur[1] = (double) outR / outScale;
        }

        const nimbrel::lanes::Double2 y = outChains.run (
            nimbrel::lanes::pair (outPrev[0] + (outCur[0] - outPrev[0]) * phase, outPrev[1] + (outCur[1] - outPrev[1]) * phase));
        const double yL = y[0], yR = y[1];

        level += (levelTarget - level) * levelCoef;
        const double mid = (yL + yR) * 0.5;
        const double side = (yL - yR) * 0.5 * width;
        left[i] = (mid + side) * level;
        right[i] = (mid - side) * level;
    }

    outChains.save (chains[1], chains[2]);
    for (auto& chain : chains)
        for (auto& s : chain)
        {
            flush (s.s1);
            flush (s.s2);
        }
    flush (toneState);

    const double depth = std::clamp ((double) p.modDepth, 0.0, 1.0);
    if (! wasPrimed || ! std::isfinite (depthNow))
        depthNear = depthNow = depth;   // a start, or after a value no glide could start from
    if (! std::isfinite (depth) || (depthNow == depth && depthNear == depth))
    {
        chorus.process (left, right, n, p.modRate, p.modDepth);
        const double keep = chorusKeep (depth);
        for (int i = 0; i < n; ++i)
        {
            left[i] *= keep;
            right[i] *= keep;
        }
        return;
    }
    // A new depth moves the chorus voices' delays: glided sample by sample through two one-poles,
    // so that neither the delays nor their speed step.
    for (int i = 0; i < n; ++i)
    {
        depthNear += depthCoef * (depth - depthNear);
        depthNow += depthCoef * (depthNear - depthNow);
        if (std::abs (depth - depthNear) < 1e-6 && std::abs (depth - depthNow) < 1e-6)
            depthNear = depthNow = depth;
        chorus.process (left + i, right + i, 1, p.modRate, (float) depthNow);
        const double keep = chorusKeep (depthNow);
        left[i] *= keep;
        right[i] *= keep;
    }
}
} // namespace nimbrel::rack
