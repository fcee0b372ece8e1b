// The four-lane curves and the tanh ratio they use are always inlined, so the 32-byte vectors
// never cross a call and GCC's note on their calling convention does not apply.
#if defined (__GNUC__) && ! defined (__clang__)
 #pragma GCC diagnostic ignored "-Wpsabi"
#endif
#include "engine/character/TapeTransport.h"
#include "dsp/CpuClones.h"
#include "dsp/RationalTanh.h"
#include "dsp/StereoLanes.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <utility>

namespace
{
constexpr double kTwoPi = 6.283185307179586;
constexpr double kTwoPow32Inv = 1.0 / 4294967296.0;

std::uint32_t xorshift (std::uint32_t& s) noexcept
{
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

double pole (double hz, double sr) noexcept { return std::exp (-kTwoPi * hz / sr); }

// One channel's samples as doubles, or a pair's as Double2 (one channel a lane): the heat
// channel's steps are written once for both.
using nimbrel::lanes::Double2;
using nimbrel::lanes::Mask2;
template <typename Sample>
constexpr int kLanes = (int) (sizeof (Sample) / sizeof (double));

inline double lane (double v, int) noexcept { return v; }
inline double lane (Double2 v, int l) noexcept { return v[l]; }

// The value f (l) in every lane l.
template <typename Sample, typename PerLane>
Sample perLane (PerLane f) noexcept
{
    if constexpr (kLanes<Sample> == 1)
        return f (0);
    else
        return nimbrel::lanes::pair (f (0), f (1));
}

template <typename Sample>
Sample all (double v) noexcept { return perLane<Sample> ([v] (int) { return v; }); }

inline double pick (bool m, double a, double b) noexcept { return m ? a : b; }
inline Double2 pick (Mask2 m, Double2 a, Double2 b) noexcept { return nimbrel::lanes::select (m, a, b); }
inline double magnitude (double v) noexcept { return std::abs (v); }
inline Double2 magnitude (Double2 v) noexcept { return nimbrel::lanes::abs (v); }
inline double lesser (double a, double b) noexcept { return std::min (a, b); }
inline Double2 lesser (Double2 a, Double2 b) noexcept { return nimbrel::lanes::min (a, b); }
inline double greater (double a, double b) noexcept { return std::max (a, b); }
inline Double2 greater (Double2 a, Double2 b) noexcept { return nimbrel::lanes::max (a, b); }
inline double tanhOf (double v) noexcept { return nimbrel::rationalTanh (v); }
inline Double2 tanhOf (Double2 v) noexcept { return nimbrel::lanes::rationalTanh (v); }

// The named state of each channel, one a lane, and each lane back into it.
template <typename Sample, typename Channel>
Sample fromChannels (Channel* const* channels, double Channel::* state) noexcept
{
    return perLane<Sample> ([&] (int l) { return channels[l]->*state; });
}

template <typename Sample, typename Channel>
void toChannels (Channel* const* channels, std::initializer_list<std::pair<Sample, double Channel::*>> states) noexcept
{
    for (const auto& [v, state] : states)
        for (int l = 0; l < kLanes<Sample>; ++l)
            channels[l]->*state = lane (v, l);
}

#if defined (__x86_64__) && defined (__GNUC__) && ! defined (__clang__)
 #define NIMBREL_HEAT_AVX 1
typedef double Double4 __attribute__ ((vector_size (32)));
typedef double Double8 __attribute__ ((vector_size (64)));

const bool kHeatHasAvx = [] { __builtin_cpu_init(); return __builtin_cpu_supports ("avx") != 0; }();
const bool kHeatHasAvx512Run = [] { __builtin_cpu_init(); return __builtin_cpu_supports ("avx512f") != 0; }();
bool curvesWide = kHeatHasAvx512Run;

// Samples per vector V (each sample a pair of lanes, left and right).
template <typename V>
constexpr int kPairs = (int) (sizeof (V) / sizeof (Double2));

#define NIMBREL_LANES_INLINE __attribute__ ((always_inline)) inline
template <typename V>
NIMBREL_LANES_INLINE V loadPairs (const Double2* p) noexcept { V v; std::memcpy (&v, p, sizeof (v)); return v; }
template <typename V>
NIMBREL_LANES_INLINE V spread (Double2 v) noexcept
{
    V r;
    for (int l = 0; l < 2 * kPairs<V>; ++l)
        r[l] = v[l & 1];
    return r;
}
template <typename V>
NIMBREL_LANES_INLINE V splatPairs (double v) noexcept { return spread<V> (Double2 { v, v }); }

template <typename V>
NIMBREL_LANES_INLINE V tanhPairs (V v) noexcept
{
    return v >= 9.0 ? splatPairs<V> (1.0) : (v <= -9.0 ? splatPairs<V> (-1.0) : nimbrel::rationalTanhRatio (v));
}

// The negative side's t / 1.2 as t divided by a per-lane 1.2 or 1.0 (t / 1.0 is t exactly): one
// division for both sides instead of one that the positive lanes throw away.
template <typename V>
NIMBREL_LANES_INLINE V heatCurve (V v, double knee, double kneeValue) noexcept
{
    const auto positive = v >= 0.0;
    const V t = tanhPairs (positive ? v : 1.2 * v) / (positive ? splatPairs<V> (1.0) : splatPairs<V> (1.2));
    return (positive & (v > knee)) ? kneeValue + 0.05 * (v - knee) : t;
}

// The heat curves of a span, kPairs<V> samples per instruction: the span's eleven divisions per
// sample pair kept the SSE2 divider busy for most of the stage's time. Same operations in the
// same order and no fused multiply-add, so every lane rounds as the SSE2 lanes do. kCapped: every
// lane's compensation takes its ceiling, which cappedScale2 already divides by the gain. Returns
// how many samples it did.
template <typename V, bool kCapped>
NIMBREL_LANES_INLINE int heatCurves (Double2* sig, const Double2* midOf, const Double2* qOf, const Double2* midBiasOf,
                                     const Double2* biasOf, const Double2* envOf, int m, double knee, double kneeValue,
                                     double heatMix, Double2 gain2, Double2 ceiling2, Double2 cappedScale2) noexcept
{
    const V gain = spread<V> (gain2), ceiling = spread<V> (ceiling2), cappedScale = spread<V> (cappedScale2);
    int i = 0;
    for (; i + kPairs<V> <= m; i += kPairs<V>)
    {
        V y = 0.5 * (heatCurve (loadPairs<V> (midOf + i), knee, kneeValue) + heatCurve (loadPairs<V> (qOf + i), knee, kneeValue))
            - 0.5 * (heatCurve (loadPairs<V> (midBiasOf + i), knee, kneeValue) + heatCurve (loadPairs<V> (biasOf + i), knee, kneeValue));
        if constexpr (kCapped)
            y = cappedScale * y;
        else
        {
            const V h = loadPairs<V> (envOf + i) * gain;
            const V th = tanhPairs (h);
            const V comp = th > 0.01 ? h / th : splatPairs<V> (1.0);
            const V c = comp < ceiling ? comp : ceiling;
            y = c / gain * y;
        }
        const V out = (1.0 - heatMix) * loadPairs<V> (sig + i) + heatMix * y;
        std::memcpy (sig + i, &out, sizeof (out));
    }
    return i;
}

// The tape curve of a span, kPairs<V> samples per instruction, for the same reason as the heat
// curves: three divisions per sample pair. Returns how many samples it did.
template <typename V>
NIMBREL_LANES_INLINE int tapeCurves (const double* xa, const double* xb, int m, double g, double norm, Double2* curved) noexcept
{
    int i = 0;
    for (; i + kPairs<V> <= m; i += kPairs<V>)
    {
        V x;
        for (int k = 0; k < kPairs<V>; ++k)
        {
            x[2 * k] = xa[i + k];
            x[2 * k + 1] = xb[i + k];
        }
        const V v = x * g / 3.0;
        const auto positive = v >= 0.0;
        const V f = tanhPairs (positive ? v : 1.15 * v) / (positive ? splatPairs<V> (1.0) : splatPairs<V> (1.15));
        const V y = 3.0 * f * norm;
        std::memcpy (curved + i, &y, sizeof (y));
    }
    return i;
}

// Two samples per instruction with AVX; the tape curve four with AVX-512F, which has fused
// multiply-adds: contraction stays off there, so every build rounds alike. (The heat curves built
// for AVX-512F came out with scalar selects, slower than the AVX build: 31.8 against 22.7 ns.)
#define NIMBREL_WIDE_CURVES __attribute__ ((target ("avx512f"), optimize ("fp-contract=off")))
template <bool kCapped>
__attribute__ ((target ("avx"))) int heatCurvesAvx (Double2* sig, const Double2* midOf, const Double2* qOf, const Double2* midBiasOf,
                                                    const Double2* biasOf, const Double2* envOf, int m, double knee,
                                                    double kneeValue, double heatMix, Double2 gain2, Double2 ceiling2,
                                                    Double2 cappedScale2) noexcept
{
    return heatCurves<Double4, kCapped> (sig, midOf, qOf, midBiasOf, biasOf, envOf, m, knee, kneeValue, heatMix, gain2,
                                         ceiling2, cappedScale2);
}

__attribute__ ((target ("avx"))) int tapeCurvesAvx (const double* xa, const double* xb, int m, double g, double norm,
                                                    Double2* curved) noexcept
{
    return tapeCurves<Double4> (xa, xb, m, g, norm, curved);
}

NIMBREL_WIDE_CURVES int tapeCurvesAvx512 (const double* xa, const double* xb, int m, double g, double norm, Double2* curved) noexcept
{
    return tapeCurves<Double8> (xa, xb, m, g, norm, curved);
}
#endif
} // namespace

//==============================================================================
void TapeTransport::prepare (double rate, int) noexcept
{
    sampleRate = rate;
    emphasisPole = pole (3180.0, rate);
    reset();
}

void TapeTransport::reset() noexcept
{
    emphasisState = deemphasisState = outputState = 0.0;
    noise1 = noise2 = noise3 = noiseEnvelope = 0.0;
    generator = kDefaultSeed;
}

std::uint32_t TapeTransport::nextRandom() noexcept { return xorshift (generator); }

double TapeTransport::normFor (double g) noexcept
{
    // The drive holds still in almost every span: its tanh runs only when it moves.
    if (! (g == normDrive))
    {
        normDrive = g;
        normValue = g / std::max (1.0, 3.0 * std::tanh (g / 3.0));
    }
    return normValue;
}

bool TapeTransport::beginBlock() noexcept
{
    // The poles follow only the rate and the noise gain only the noise amount; the stage runs
    // in 32-sample spans, so their exp and pow ran up to eight times a block per channel.
    if (! (sampleRate == polesRate && speed == polesSpeed))
    {
        polesRate = sampleRate;
        polesSpeed = speed;
        outputPole = pole (std::max (2000.0, 10000.0 * speed + 8000.0), sampleRate);
        pole1000 = pole (1000.0, sampleRate);
        pole100 = pole (100.0, sampleRate);
        poleNoise = pole (6000.0 * speed + 12000.0, sampleRate);
    }
    const bool hiss = noise >= 1e-6 && hissLevel >= 1e-6;
    if (hiss && ! (noise == noiseGainFor))
    {
        noiseGainFor = noise;
        noiseGain = std::pow (10.0, (26.0 * noise - 66.0) / 20.0);
    }
    return hiss;
}

NIMBREL_CLONES void TapeTransport::processPair (TapeTransport& a, TapeTransport& b, double* xa, double* xb, int n) noexcept
{
    using namespace nimbrel::lanes;
    if (xa == nullptr || xb == nullptr || n < 1)
        return;
    if (a.driveGain != b.driveGain || a.emphasis != b.emphasis || a.noise != b.noise || a.hissLevel != b.hissLevel
        || a.speed != b.speed || a.sampleRate != b.sampleRate || a.emphasisPole != b.emphasisPole)
    {
        a.process (xa, n);
        b.process (xb, n);
        return;
    }

    const bool hiss = a.beginBlock();
    b.beginBlock();

    const double g = a.driveGain;
    const double norm = a.normFor (g);
    const double p = a.emphasisPole;
    const double boost = 1.8 * a.emphasis;
    const double outputPole = a.outputPole, pole1000 = a.pole1000, pole100 = a.pole100, poleNoise = a.poleNoise;
    const double noise = a.noise, noiseGain = a.noiseGain, hissLevel = a.hissLevel;

    Double2 emphasisState = pair (a.emphasisState, b.emphasisState);
    Double2 deemphasisState = pair (a.deemphasisState, b.deemphasisState);
    Double2 outputState = pair (a.outputState, b.outputState);
    Double2 noise1 = pair (a.noise1, b.noise1), noise2 = pair (a.noise2, b.noise2), noise3 = pair (a.noise3, b.noise3);
    Double2 noiseEnvelope = pair (a.noiseEnvelope, b.noiseEnvelope);

    // The curve depends on no earlier sample: it runs first for a span, then the filters.
    constexpr int kSpan = 32;
    Double2 curved[kSpan];
    for (int from = 0; from < n; from += kSpan)
    {
        const int m = std::min (kSpan, n - from);
        int c = 0;
#if NIMBREL_HEAT_AVX
        if (curvesWide)
            c = tapeCurvesAvx512 (xa + from, xb + from, m, g, norm, curved);
        if (kHeatHasAvx)
            c += tapeCurvesAvx (xa + from + c, xb + from + c, m - c, g, norm, curved + c);
#endif
        for (; c < m; ++c)
        {
            const Double2 v = pair (xa[from + c], xb[from + c]) * g / 3.0;
            const Mask2 positive = v >= 0.0;
            const Double2 f = rationalTanh (select (positive, v, 1.15 * v)) / select (positive, splat (1.0), splat (1.15));
            curved[c] = 3.0 * f * norm;
        }
        for (int i = from; i < from + m; ++i)
        {
            Double2 y = curved[i - from];

            emphasisState = (1.0 - p) * y + p * emphasisState;
            y = y + boost * (y - emphasisState);
            deemphasisState = (1.0 - p) * y + p * deemphasisState;
            y = y - boost * (y - deemphasisState);
            outputState = outputPole * outputState + (1.0 - outputPole) * y;
            y = outputState;

            if (hiss)
            {
                const Double2 w = 2.0 * pair (a.nextRandom() * kTwoPow32Inv, b.nextRandom() * kTwoPow32Inv) - 1.0;
                noise1 = pole1000 * noise1 + (1.0 - pole1000) * w;
                const Double2 w2 = w + 0.5 * (w - noise1);
                noise2 = pole100 * noise2 + (1.0 - pole100) * w2;
                noise3 = poleNoise * noise3 + (1.0 - poleNoise) * (w2 - noise2);
                noiseEnvelope += 0.001 * (abs (y) - noiseEnvelope);
                const Double2 w3 = 2.0 * pair (a.nextRandom() * kTwoPow32Inv, b.nextRandom() * kTwoPow32Inv) - 1.0;
                y += (noise * 0.1 * w3 * noiseEnvelope + noise3 * noiseGain) * hissLevel;
            }
            xa[i] = y[0];
            xb[i] = y[1];
        }
    }

    TapeTransport* const both[] { &a, &b };
    toChannels<Double2> (both, {
        { emphasisState, &TapeTransport::emphasisState }, { deemphasisState, &TapeTransport::deemphasisState },
        { outputState, &TapeTransport::outputState }, { noise1, &TapeTransport::noise1 },
        { noise2, &TapeTransport::noise2 }, { noise3, &TapeTransport::noise3 },
        { noiseEnvelope, &TapeTransport::noiseEnvelope }
    });
}

void TapeTransport::process (double* x, int n) noexcept
{
    if (x == nullptr || n < 1)
        return;

    const bool hiss = beginBlock();

    const double g = driveGain;
    const double norm = normFor (g);
    const double p = emphasisPole;
    const double boost = 1.8 * emphasis;

    for (int i = 0; i < n; ++i)
    {
        const double v = x[i] * g / 3.0;
        const double f = v >= 0.0 ? nimbrel::rationalTanh (v) : nimbrel::rationalTanh (1.15 * v) / 1.15;
        double y = 3.0 * f * norm;

        emphasisState = (1.0 - p) * y + p * emphasisState;
        y = y + boost * (y - emphasisState);
        deemphasisState = (1.0 - p) * y + p * deemphasisState;
        y = y - boost * (y - deemphasisState);
        outputState = outputPole * outputState + (1.0 - outputPole) * y;
        y = outputState;

        if (hiss)
        {
            const double w = 2.0 * (nextRandom() * kTwoPow32Inv) - 1.0;
            noise1 = pole1000 * noise1 + (1.0 - pole1000) * w;
            const double w2 = w + 0.5 * (w - noise1);
            noise2 = pole100 * noise2 + (1.0 - pole100) * w2;
            noise3 = poleNoise * noise3 + (1.0 - poleNoise) * (w2 - noise2);
            noiseEnvelope += 0.001 * (std::abs (y) - noiseEnvelope);
            const double w3 = 2.0 * (nextRandom() * kTwoPow32Inv) - 1.0;
            y += (noise * 0.1 * w3 * noiseEnvelope + noise3 * noiseGain) * hissLevel;
        }
        x[i] = y;
    }
}

//==============================================================================
const HeatChannel::Constants HeatChannel::kLeft {
    -0.04584359922446311, 0.07619717428460718, 1.1322009035851806, 7942.329698940739, 2064919629u
};
const HeatChannel::Constants HeatChannel::kRight {
    -0.045005797012709084, 0.041433687414973976, 1.1474660033592954, 8583.241595653817, 2982484841u
};

void HeatChannel::prepare (double rate, const Constants& constants) noexcept
{
    sampleRate = rate;
    k = constants;
    generator = constants.seed;
    cTopFor = cLowFor = std::numeric_limits<double>::quiet_NaN();
    squeezePolesSet = false;
    reset();
}

void HeatChannel::reset() noexcept
{
    top = envelope = low = wander1 = wander2 = previous = previousBias = 0.0;
    primed = false;
    memory = squeezeLow = squeezeSmooth = 0.0;
    squeezeGain = 1.0;
    counter = 0;
}

HeatChannel::Flags HeatChannel::beginBlock() noexcept
{
    const double U = heatAmount, W = biasAmount, N = topCutAmount, M = squeezeAmount;
    const Flags f { N > 1e-6, U > 1e-6 || W > 1e-6, M > 1e-6 };
    // Each coefficient is worked out again only when what it depends on moves (the amounts
    // hold still in almost every block; prepare clears the remembered inputs).
    if (f.top && ! (N == cTopFor))
    {
        cTopFor = N;
        cTop = std::exp (-kTwoPi * std::max (1500.0, (1.0 - 0.92 * N * N * N * N) * 20000.0 * k.topCutScale) / sampleRate);
    }
    if (f.heat && ! (U == cLowFor))
    {
        cLowFor = U;
        cLow = std::exp (-kTwoPi * (k.lowPassBaseHz / (3.0 * U * U + 1.0)) / sampleRate);
    }
    if (f.squeeze && ! squeezePolesSet)
    {
        squeezePolesSet = true;
        cA = std::exp (-1.0 / (0.1 * sampleRate));
        cR = std::exp (-1.0 / (0.5 * sampleRate));
        pole800 = pole (800.0, sampleRate);
    }
    return f;
}

// Three passes over spans of 32 samples: the cheap recursive filters, then the saturation curves,
// which depend on no earlier sample and so overlap in the pipeline, then the squeeze. The channels
// share their amounts, counter and rate (the pair checks it), so those come from the first.
template <typename Sample>
NIMBREL_CLONES void HeatChannel::runSpans (HeatChannel* const* channels, Flags flags, double* const* x, int n) noexcept
{
    const HeatChannel& first = *channels[0];
    const double U = first.heatAmount;
    const double U2 = U * U;
    const Sample gain = perLane<Sample> ([&] (int l) { return (1.0 + channels[l]->k.biasTrim) * (9.0 * U2 + 1.0); });
    const double knee = 3.0 - 2.0 * U;
    const double kneeValue = nimbrel::rationalTanh (knee);
    // The negative side's tanh (1.2 v) / 1.2 as a division by 1.2 or 1.0 (v / 1.0 is v exactly),
    // so the lanes of a pair take one division for either side.
    auto curve = [knee, kneeValue] (Sample v) noexcept
    {
        const auto positive = v >= 0.0;
        const Sample t = tanhOf (pick (positive, v, 1.2 * v)) / pick (positive, all<Sample> (1.0), all<Sample> (1.2));
        return pick (positive & (v > knee), kneeValue + 0.05 * (v - knee), t);
    };
    const double heatMix = std::min (1.0, 3.0 * U);
    const Sample ceiling = 0.8 * gain;
    // The compensation h / tanh (h) never falls below 1 (0.99 with the approximation's error), so
    // a ceiling under that is always the one taken: its tanh and two divisions fold into one scale.
    // The MIREL stage's heat stays below that ceiling up to about 0.18, its default included.
    bool capped = true;
    for (int l = 0; l < kLanes<Sample>; ++l)
        capped = capped && lane (ceiling, l) < 0.99;
    const Sample cappedScale = ceiling / gain;

    SpanArrays<Sample> span;
    for (int from = 0; from < n; from += kSpan)
    {
        const int m = std::min (kSpan, n - from);
        const double* const in[] { x[0] + from, x[kLanes<Sample> - 1] + from };
        filterSpan<Sample> (channels, flags, in, m, span);
        if (flags.heat)
        {
            int i = 0;
#if NIMBREL_HEAT_AVX
            if constexpr (kLanes<Sample> == 2)
                if (kHeatHasAvx)
                    i = (capped ? heatCurvesAvx<true> : heatCurvesAvx<false>) (span.sig, span.midOf, span.qOf, span.midBiasOf,
                                                                              span.biasOf, span.envOf, m, knee, kneeValue,
                                                                              heatMix, gain, ceiling, cappedScale);
#endif
            for (; i < m; ++i)
            {
                Sample y = 0.5 * (curve (span.midOf[i]) + curve (span.qOf[i]))
                         - 0.5 * (curve (span.midBiasOf[i]) + curve (span.biasOf[i]));
                Sample scale = cappedScale;
                if (! capped)
                {
                    const Sample h = span.envOf[i] * gain;
                    const Sample th = tanhOf (h);
                    const Sample comp = pick (th > 0.01, h / th, all<Sample> (1.0));
                    scale = lesser (ceiling, comp) / gain;
                }
                y = scale * y;
                span.sig[i] = (1.0 - heatMix) * span.sig[i] + heatMix * y;
            }
        }
        double* const out[] { x[0] + from, x[kLanes<Sample> - 1] + from };
        squeezeSpan<Sample> (channels, flags.squeeze, span.sig, out, m);
    }
}

// The first pass of a span: the top cut and the heat's recursive filters, wander and bias, which
// leave the curves' inputs in the span arrays. Its state is loaded and stored here so that it
// takes no registers while the other passes run.
template <typename Sample>
NIMBREL_CLONES void HeatChannel::filterSpan (HeatChannel* const* channels, Flags flags, const double* const* x, int m,
                                             SpanArrays<Sample>& span) noexcept
{
    const HeatChannel& first = *channels[0];
    const double U = first.heatAmount, W = first.biasAmount;
    const double U2 = U * U;
    const auto state = [channels] (double HeatChannel::* s) noexcept { return fromChannels<Sample> (channels, s); };
    const Sample gain = perLane<Sample> ([&] (int l) { return (1.0 + channels[l]->k.biasTrim) * (9.0 * U2 + 1.0); });
    const Sample cTop = state (&HeatChannel::cTop), cLow = state (&HeatChannel::cLow);
    const Sample wanderWeight = perLane<Sample> ([&] (int l) { return channels[l]->k.wanderWeight; });
    Sample top = state (&HeatChannel::top), envelope = state (&HeatChannel::envelope), low = state (&HeatChannel::low);
    Sample wander1 = state (&HeatChannel::wander1), wander2 = state (&HeatChannel::wander2);
    Sample previous = state (&HeatChannel::previous), previousBias = state (&HeatChannel::previousBias);
    bool primed = first.primed;
    // The generators in locals: through the two objects, which could be one, each step had to
    // store one generator and load the other, a store-to-load wait on every sample's path.
    std::uint32_t generators[kLanes<Sample>];
    for (int l = 0; l < kLanes<Sample>; ++l)
        generators[l] = channels[l]->generator;
    for (int i = 0; i < m; ++i)
    {
        Sample s = perLane<Sample> ([&] (int l) { return x[l][i]; });
        if (flags.top)
        {
            s = (1.0 - cTop) * s + cTop * top;
            top = s;
        }
        span.sig[i] = s;
        if (flags.heat)
        {
            const Sample mag = magnitude (s);
            envelope += (mag - envelope) * pick (mag > envelope, all<Sample> (0.005), all<Sample> (0.0005));
            low = cLow * low + (1.0 - cLow) * s;
            const Sample r = perLane<Sample> ([&] (int l) { return xorshift (generators[l]) * kTwoPow32Inv - 0.5; });
            wander1 = 0.999 * (wander1 + (0.7 * envelope + 0.3) * 0.0004 * W * r);
            wander2 = 0.9997 * (wander2 + wander1);
            const Sample bias = 0.2 * (W * wanderWeight + wander2);
            const Sample q = ((1.0 - 0.6 * U2) * s + 0.6 * U2 * low + bias) * gain;
            const Sample offset = bias * gain;
            if (! primed)
            {
                // Averaging the first sample with a zeroed state instead made a -69 dBFS click
                // out of digital silence after every reset.
                previous = q;
                previousBias = offset;
                primed = true;
            }
            // The bias offset is removed through the same two-point average as the signal, so
            // silence stays exactly silent while the bias wanders (the plain offset left -100 dBFS noise).
            span.midOf[i] = 0.5 * (q + previous);
            previous = q;
            span.qOf[i] = q;
            span.midBiasOf[i] = 0.5 * (offset + previousBias);
            previousBias = offset;
            span.biasOf[i] = offset;
            span.envOf[i] = envelope;
        }
    }
    toChannels<Sample> (channels, {
        { top, &HeatChannel::top }, { envelope, &HeatChannel::envelope }, { low, &HeatChannel::low },
        { wander1, &HeatChannel::wander1 }, { wander2, &HeatChannel::wander2 }, { previous, &HeatChannel::previous },
        { previousBias, &HeatChannel::previousBias }
    });
    for (int l = 0; l < kLanes<Sample>; ++l)
    {
        channels[l]->primed = primed;
        channels[l]->generator = generators[l];
    }
}

// The last pass of a span: the squeeze (when on) and the stores to the channels.
template <typename Sample>
NIMBREL_CLONES void HeatChannel::squeezeSpan (HeatChannel* const* channels, bool squeeze, const Sample* sig,
                                              double* const* x, int m) noexcept
{
    if (! squeeze)
    {
        for (int i = 0; i < m; ++i)
            for (int l = 0; l < kLanes<Sample>; ++l)
                x[l][i] = lane (sig[i], l);
        return;
    }
    const HeatChannel& first = *channels[0];
    const double M = first.squeezeAmount;
    const double sq = M * M;
    const double threshold = 0.3 - 0.2 * sq;
    const double cA = first.cA, cR = first.cR, pole800 = first.pole800;
    const auto state = [channels] (double HeatChannel::* s) noexcept { return fromChannels<Sample> (channels, s); };
    Sample memory = state (&HeatChannel::memory), squeezeGain = state (&HeatChannel::squeezeGain);
    Sample squeezeLow = state (&HeatChannel::squeezeLow), squeezeSmooth = state (&HeatChannel::squeezeSmooth);
    Sample cz = state (&HeatChannel::cz);
    int counter = first.counter;
    for (int i = 0; i < m; ++i)
    {
        const Sample s = sig[i];
        memory = (memory + 8e-5 * sq * s * s) * (1.0 - 2e-5);
        memory = pick (memory > 0.0, lesser (memory, all<Sample> (0.8)), all<Sample> (0.0));
        const Sample mag = magnitude (s);
        Sample r = pick (mag > threshold, 1.0 - 1.5 * sq * (mag - threshold), all<Sample> (1.0));
        r = greater (r, all<Sample> (0.4));
        const Sample pg = pick (squeezeGain <= r, all<Sample> (cR), all<Sample> (cA));
        squeezeGain = pg * squeezeGain + (1.0 - pg) * r;
        squeezeLow = pole800 * squeezeLow + (1.0 - pole800) * s;
        const Sample y = (s - squeezeLow + squeezeLow * squeezeGain) / greater (all<Sample> (0.5), 0.5 + 0.5 * squeezeGain);
        if (counter == 0)
            cz = perLane<Sample> ([&] (int l) {
                return std::exp (-kTwoPi * std::max (4000.0, 18000.0 - 10000.0 * lane (memory, l)) / channels[l]->sampleRate);
            });
        counter = (counter + 1) & 31;
        squeezeSmooth = cz * squeezeSmooth + (1.0 - cz) * y;
        const Sample amount = 0.7 * sq * memory;
        const Sample out = (1.0 - amount) * y + amount * squeezeSmooth;
        for (int l = 0; l < kLanes<Sample>; ++l)
            x[l][i] = lane (out, l);
    }
    toChannels<Sample> (channels, {
        { memory, &HeatChannel::memory }, { squeezeGain, &HeatChannel::squeezeGain },
        { squeezeLow, &HeatChannel::squeezeLow }, { squeezeSmooth, &HeatChannel::squeezeSmooth },
        { cz, &HeatChannel::cz }
    });
    for (int l = 0; l < kLanes<Sample>; ++l)
        channels[l]->counter = counter;
}

void HeatChannel::process (double* x, int n) noexcept
{
    if (x == nullptr || n < 1)
        return;
    if (heatAmount + biasAmount + topCutAmount + squeezeAmount < 1e-6)
        return;
    const Flags flags = beginBlock();
    HeatChannel* const self[] { this };
    double* const xs[] { x };
    runSpans<double> (self, flags, xs, n);
}

NIMBREL_CLONES void HeatChannel::processPair (HeatChannel& a, HeatChannel& b, double* xa, double* xb, int n) noexcept
{
    if (xa == nullptr || xb == nullptr || n < 1)
        return;
    const double U = a.heatAmount, W = a.biasAmount, N = a.topCutAmount, M = a.squeezeAmount;
    if (U != b.heatAmount || W != b.biasAmount || N != b.topCutAmount || M != b.squeezeAmount
        || a.counter != b.counter || a.sampleRate != b.sampleRate || a.primed != b.primed)
    {
        a.process (xa, n);
        b.process (xb, n);
        return;
    }
    if (U + W + N + M < 1e-6)
        return;

    const Flags flags = a.beginBlock();
    b.beginBlock();
    HeatChannel* const both[] { &a, &b };
    double* const xs[] { xa, xb };
    runSpans<Double2> (both, flags, xs, n);
}

void TapeTransport::useWideCurves (bool wide) noexcept
{
#if NIMBREL_HEAT_AVX
    curvesWide = wide && kHeatHasAvx512Run;
#else
    (void) wide;
#endif
}
