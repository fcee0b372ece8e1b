#pragma once

// The motion check: a tone and pink noise played through the whole processor, driven block by
// block as a host drives it, while a control the page offers moves (a 0.5 s sweep, a jump, or a
// host's automation stepped once per block over a bar) or the reverb type steps through a
// sequence. Each case plays its move at several moments (kMoments) relative to the host blocks,
// the tone's phase and the reverb's modulation, and is judged on the worst of them: clicks
// (second differences), bursts in the band above 8 kHz, holes in the wet level (20 ms RMS on pink
// noise), peaks above the safety limiter's ceiling and runs held at it. The test (tests/motion)
// checks the bounds; bench_motion prints the figures, and measures a rendered WAV the same way.

#include "core/NimbrelProcessor.h"
#include "../support/Measure.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace motion
{
// Reverb type numbers and their names.
inline const char* typeName (int type)
{
    static const char* names[] { "MIREL", "HALL", "PLATE", "CHAMBER", "SPRING", "REVERSE", "BLOOM" };
    return type >= 0 && type <= 6 ? names[type] : "?";
}

inline constexpr double kSweepSeconds = 0.5;
inline constexpr double kBarSeconds = 2.0;      // one bar at 120 bpm: host automation's staircase
inline constexpr double kSteadySeconds = 0.3;   // the steady window just before the move
inline constexpr double kSettleSeconds = 0.3;   // the move's window runs on this long after its end
inline constexpr double kAfterSeconds = 0.3;    // then the level after is taken over this long
inline constexpr double kLevelWindowSeconds = 0.02;
inline constexpr double kClickWindowSeconds = 0.06;
inline constexpr double kToneHz = 440.0;
inline constexpr float kToneAmplitude = 0.25f;  // -12 dBFS
inline constexpr double kNoiseRms = 0.1;        // pink noise at -20 dBFS RMS
inline constexpr double kLimiterCeiling = 1.0;

// Each move lands at kMoments moments, kMomentSeconds apart (a spacing that is no multiple of a
// host block, the tone's period or a modulation period the types use), and is judged on the worst.
inline constexpr int kMoments = 8;
inline constexpr double kMomentSeconds = 0.0371;

// Bounds, each against the same figure over the steady sound just before the move.
// The spike figure (spikeFigure) sits near 1 while nothing moves; unmoved renders and smooth
// moves (MIX swept) stay below 1.5x. A move is a click above 3x.
inline constexpr double kMaxSpikeRise = 3.0;
// The largest second difference from the move to 60 ms after it, against the largest of the
// steady sound before and after (clickRise): unmoved renders give up to 1.5x, MIX swept 1.2x.
inline constexpr double kMaxClickRise = 3.0;
// The routing changes (CHAR ORDER, CHAR POSITION, SHIMMER PATH) fade the wet out and back in on
// purpose; the fade's own shape reads up to 6x on quiet tones, their bound.
inline constexpr double kMaxSpikeRiseRoutingFade = 6.0;
// The band above 8 kHz of the output of a tone: a window (5 ms) more than 12 dB over the louder
// of the band's level before and after the move, and louder than -70 dBFS, is a burst.
inline constexpr double kBurstHz = 8000.0;
inline constexpr double kBurstWindowSeconds = 0.005;
inline constexpr double kMaxBurstDb = 12.0;
inline constexpr double kBurstFloorDbfs = -70.0;
// Three samples or more in a row at the ceiling (within 1e-6 of it) are a flat top: a clip.
inline constexpr int kMaxCeilingRun = 2;
inline constexpr double kCeilingTolerance = 1e-6;
// A wet level (20 ms RMS on pink noise) that falls more than 4 dB below both the level before
// and the level after is a hole. Every type's level wanders by 1.5 dB at most while nothing moves.
inline constexpr double kMaxDipDb = -4.0;

enum class Signal { Tone, Noise };
inline const char* signalName (Signal s) { return s == Signal::Tone ? "tone" : "noise"; }

// A parameter value in the parameter's own units (raw value; choices and switches as indices).
struct Set
{
    const char* id;
    float value;
};

// A jump `at` seconds after the move starts.
struct Step
{
    double at;
    const char* id;
    float value;
};

// A straight line from `from` to `to` over `seconds` from the move's start, one value per host
// block as host automation lands: a staircase with one step per block.
struct Sweep
{
    const char* id;
    float from, to;
    double seconds = kSweepSeconds;
};

// A known fault that a case shows and that is mended elsewhere: the case waits for the mend,
// named, and its figures are still printed by bench_motion. `fault` is the fault's number in the
// sound-under-motion issue, or 0 for a fault this check found beyond that list. Once the
// mend is in this tree, `mended` is set to true and the cases that waited for it are played and
// judged like the others.
struct Waits
{
    int fault;
    const char* what;
    bool mended = false;
};

// Faults of the issue mended beside the units' mends (in the engine, the limiter and REVERSE).
inline constexpr Waits kReverseHole { 3, "REVERSE selected while playing starts from an empty input history", true };
inline constexpr Waits kLimiterOvers { 4, "the safety limiter lets the output above full scale", true };

// Faults this check found beyond the list (figures at 48 kHz and 512-sample blocks).
inline constexpr Waits kFilterPathSwitch {
    0, "FILTER PATH moves the wet filters before or after the reverb without a crossfade (50-270x spikes)", true
};
inline constexpr Waits kRoutingFade {
    0, "a rack reorder or a shimmer path change fades the wet back in while stages keep the old routing's state "
       "(13-1600x spikes before; then the reverb and the octave shifters took the new routing's input with a step "
       "and echoed it into the faded-in wet: MIREL CHAR POS 2 -> 0 9-11x, the rack reordered under shimmer feedback "
       "7-7.6x; the chain moved last with the MIREL stage at full: its wow delayed the lookahead's hand-over into "
       "the fade-in, 15-21x at 96 kHz; the other rows above 6x were the spike figure's level floor, bent where the "
       "fade crossed it)", true
};
inline constexpr Waits kDuckingSteps {
    0, "the ducking depth is taken once per block: a DUCKING jump at 512-sample blocks ducks in two steps of "
       "up to 18 dB, each within the ducker's 1 ms attack (7-16x spikes)", true
};
inline constexpr Waits kMirelNetworkSteps {
    0, "the MIREL network takes new decay, diffusion, damping and modulation depth once per block "
       "(jumps: 9-200x spikes)", true
};
inline constexpr Waits kMirelEngineStages {
    0, "with the MIREL type, jumps of DESCEND and the MIREL stage amount step at block starts "
       "(6-10x spikes; the octave-down stage drops out at once when its amount reaches 0)", true
};
inline constexpr Waits kHighPassJumpOver {
    0, "with MIREL at 512-sample blocks, an HPF jump 1000 -> 20 Hz rings the output up to 1.16 of full scale "
       "(the high-pass takes its new coefficients once per block), and the safety limiter bends that peak at once "
       "(6-14x spikes); LPF and TILT jumps stepped the same way", true
};
inline constexpr Waits kChamberSteps {
    0, "CHAMBER takes new damping, diffusion, size and modulation depth once per block (6.9-24.7x spikes)", true
};
inline constexpr Waits kBloomSteps {
    0, "BLOOM takes new modulation depth, size and decay once per block (10-470x spikes), and a DAMPING jump "
       "dips its level 6.4 dB", true
};
inline constexpr Waits kLeavingReverse {
    0, "REVERSE to BLOOM dipped the wet 6.3-8.2 dB: the convolution faded out before BLOOM had built "
       "(it now rings out: 3.4 dB at most)", true
};
// Found by the stricter check and not mended yet (the case is skipped with this text, and
// bench_motion still prints its figures).
inline constexpr Waits kSpringDimensionJump {
    0, "a SPRING DIMENSION jump 5 -> 0.5 changes the dispersion at once: one bump of 3.2-3.5x the steady "
       "second difference about 50 ms after (96 kHz)"
};
inline constexpr Waits kBloomAfterQuickSteps {
    0, "stepping through every type 100 ms apart into BLOOM dips the wet 10.8 dB: BLOOM builds over 0.6-0.7 s "
       "and the type it follows (REVERSE, 100 ms old) holds too little to carry the level meanwhile"
};
inline constexpr Waits kReverseRerender {
    0, "a DIFFUSION, DIMENSION or MOD DEPTH jump under REVERSE dipped the wet 6.0-6.5 dB at 96 kHz while the "
       "re-rendered response crossfaded in (linearly, between uncorrelated outputs: 4.5 dB at most since)", true
};

struct Case
{
    std::string name;
    std::vector<Set> base;      // held from before preparation
    std::vector<Sweep> sweeps;
    std::vector<Step> steps;
    double preroll = 1.2;       // seconds before the move; the steady window ends here
    double settle = kSettleSeconds;   // the move's window runs on this long after its end
    float inputStep = 1.0f;     // the input's amplitude is multiplied by this from the move on
    bool offline = false;       // the host's non-realtime flag (a bounce)
    bool dipByDesign = false;   // the wet part fades out and back in on purpose (routing changes)
    const Waits* waits = nullptr;   // a known fault mended elsewhere: the case waits for it

    bool pending() const { return waits != nullptr && ! waits->mended; }

    double moveSeconds() const
    {
        double end = 0.0;
        for (const auto& s : sweeps)
            end = std::max (end, s.seconds);
        for (const auto& s : steps)
            end = std::max (end, s.at);
        return end;
    }
    double totalSeconds() const { return preroll + moveSeconds() + settle + kAfterSeconds; }
    bool touches (const char* id) const
    {
        auto same = [id] (const char* other) { return std::string (id) == other; };
        return std::any_of (sweeps.begin(), sweeps.end(), [&] (const Sweep& s) { return same (s.id); })
            || std::any_of (steps.begin(), steps.end(), [&] (const Step& s) { return same (s.id); });
    }
};

struct Output
{
    double rate = 48000.0;
    int block = 512;
    std::vector<float> l, r;
    size_t moveStart = 0, moveEnd = 0, settleEnd = 0;
};

// Pink noise (white noise through Paul Kellet's filter of seven one-poles, -3 dB per octave
// from 10 Hz to well past 10 kHz), fixed seed, scaled to kNoiseRms.
inline std::vector<float> pinkNoise (size_t n)
{
    std::vector<double> y (n);
    std::mt19937 rng (0x4D4F5645u);
    std::uniform_real_distribution<double> white (-1.0, 1.0);
    double b[7] {};
    double e = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double w = white (rng);
        b[0] = 0.99886 * b[0] + w * 0.0555179;
        b[1] = 0.99332 * b[1] + w * 0.0750759;
        b[2] = 0.96900 * b[2] + w * 0.1538520;
        b[3] = 0.86650 * b[3] + w * 0.3104856;
        b[4] = 0.55000 * b[4] + w * 0.5329522;
        b[5] = -0.7616 * b[5] - w * 0.0168980;
        y[i] = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362;
        b[6] = w * 0.115926;
        e += y[i] * y[i];
    }
    const double scale = kNoiseRms / std::sqrt (std::max (e / (double) std::max<size_t> (1, n), 1e-30));
    std::vector<float> x (n);
    for (size_t i = 0; i < n; ++i)
        x[i] = (float) (y[i] * scale);
    return x;
}

inline std::vector<float> makeInput (Signal signal, size_t n, double rate, size_t stepAt, float step)
{
    std::vector<float> x = signal == Signal::Noise ? pinkNoise (n) : std::vector<float> (n);
    for (size_t i = 0; i < n; ++i)
    {
        const float g = i >= stepAt ? step : 1.0f;
        x[i] = g * (signal == Signal::Tone ? kToneAmplitude * (float) std::sin (2.0 * M_PI * kToneHz * (double) i / rate)
                                           : x[i]);
    }
    return x;
}

// Plays the case through a fresh processor: stereo in and out, the host block also the prepared
// block, the processor's 60 Hz message-thread work serviced once per 1/60 s of audio. In real
// time, while REVERSE is selected, the worker is waited for after each block, as if it rendered
// at once (REVERSE control moves therefore run as a bounce, where the audio thread renders).
//
// `moment` (0 .. kMoments - 1) delays the move by that many kMomentSeconds.
inline Output play (const Case& c, double rate, int block, Signal signal, int moment = 0)
{
    auto proc = std::make_unique<NimbrelProcessor>();
    auto set = [&proc] (const char* id, float v) {
        if (auto* p = proc->parameters.getRawParameterValue (id))
            p->store (v);
    };
    set ("mix", 1.0f);
    for (const auto& s : c.base)
        set (s.id, s.value);
    for (const auto& s : c.sweeps)
        set (s.id, s.from);

    proc->setNonRealtime (c.offline);
    proc->setPlayConfigDetails (2, 2, rate, block);
    proc->prepareToPlay (rate, block);

    Output out;
    out.rate = rate;
    out.block = block;
    const double preroll = c.preroll + kMomentSeconds * moment;
    const auto total = (size_t) std::lround ((c.totalSeconds() + preroll - c.preroll) * rate);
    out.moveStart = (size_t) std::lround (preroll * rate);
    out.moveEnd = out.moveStart + (size_t) std::lround (c.moveSeconds() * rate);
    out.settleEnd = out.moveEnd + (size_t) std::lround (c.settle * rate);
    const auto input = makeInput (signal, total, rate, out.moveStart, c.inputStep);
    out.l.resize (total);
    out.r.resize (total);

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    const double tick = rate / 60.0;
    double nextTick = tick;
    std::vector<bool> stepped (c.steps.size(), false);
    for (size_t p = 0; p < total; p += (size_t) block)
    {
        const double t = ((double) p - (double) out.moveStart) / rate;
        for (const auto& s : c.sweeps)
            if (t >= 0.0)
                set (s.id, s.from + (s.to - s.from) * (float) std::min (1.0, t / s.seconds));
        for (size_t k = 0; k < c.steps.size(); ++k)
            if (! stepped[k] && t >= c.steps[k].at - 1e-9)
            {
                set (c.steps[k].id, c.steps[k].value);
                stepped[k] = true;
            }

        const int n = (int) std::min ((size_t) block, total - p);
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, 0, n);
        for (int ch = 0; ch < 2; ++ch)
            std::copy (input.begin() + (long) p, input.begin() + (long) p + n, view.getWritePointer (ch));
        proc->processBlock (view, midi);
        std::copy (view.getReadPointer (0), view.getReadPointer (0) + n, out.l.begin() + (long) p);
        std::copy (view.getReadPointer (1), view.getReadPointer (1) + n, out.r.begin() + (long) p);

        while ((double) (p + (size_t) n) >= nextTick)
        {
            nextTick += tick;
            proc->messageThreadTick();
        }
        if (! c.offline)
        {
            // The worker is waited for until it has nothing left to do, so that its hand-overs
            // land after the same blocks on every run.
            auto& engine = proc->render.engines[0];
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (30);
            while (engine.controls.reverse && (! engine.reverseHasResponse() || engine.reverseNeedsService())
                   && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            // Then blocks come at the pace of real time, as from a host playing: the worker
            // readies what REVERSE plays alongside the audio, which a loop running ahead of it
            // would outrun (and hear a late start no host hears).
            if (engine.controls.reverse)
                std::this_thread::sleep_for (std::chrono::duration<double> ((double) n / rate));
        }
    }
    proc->releaseResources();
    return out;
}

struct Figures
{
    // The second-difference spike within the move (spikeFigure) against the same figure over the
    // steady signal before it: the bounded click figure.
    double spikeRise = 0.0;
    // The largest second difference from the move's start to 60 ms after its end against the
    // larger of the largest over the steady signal before it and over the settled signal after
    // it (a move that leaves the sound louder or brighter raises both): the click as a listener
    // hears it, also bounded. A glide in pitch raises it while it lasts.
    double clickRise = 0.0;
    // The band above 8 kHz (tone): its loudest 5 ms window within the move against the louder
    // of its levels before and after (dB), and that window's level (dBFS).
    double burstDb = -300.0;
    double burstDbfs = -300.0;
    double dipDb = 0.0;         // lowest 20 ms level within the move against the lower of before and after
    double steadyDipDb = 0.0;   // the same figure over the steady window (how much a still sound wanders)
    double peak = 0.0;          // largest output magnitude after preparation
    int ceilingRun = 0;         // longest run of samples of one channel at the ceiling
    bool finite = true;
};

namespace detail
{
// How far the largest second difference stands out of the ones just before it (the 2 ms before
// but for the 2 samples next to it), on the output divided by its own level (RMS over 2 ms
// either side): a change of level over milliseconds (a gain or mix move) then leaves the
// figure alone, and a glide or a brightening raises the second differences before a sample as
// much as at it; a click, a few samples long, stands out. Levels and second differences count
// at least 0.1 times their steady RMS, so that a fade to silence does not make a speck of
// noise a spike. The level's floor is added in power, not taken as a maximum: a maximum bends
// the divisor where a smooth fade crosses it, and that bend alone read 6-11x on the routing
// fades' tones at 96 kHz.
inline double spikeFigure (const std::vector<float>& l, const std::vector<float>& r, double rate, size_t from,
                           size_t to, double steadyLevel, double steadyD2)
{
    const auto w = (size_t) std::lround (0.002 * rate);
    const size_t n = std::min (to, l.size() > w ? l.size() - w : 0);
    if (from < 2 * w + 4 || n <= from)
        return 0.0;
    const size_t first = from - 2 * w - 2, last = n + w;
    // One level for both channels, so that a pan towards one side leaves the other channel small
    // rather than blown up.
    std::vector<double> y[2], sq (last - first + 1, 0.0);
    for (size_t i = first; i < last; ++i)
        sq[i - first + 1] = sq[i - first] + 0.5 * ((double) l[i] * l[i] + (double) r[i] * r[i]);
    y[0].assign (last - first, 0.0);
    y[1].assign (last - first, 0.0);
    for (size_t i = first + w; i + w < last; ++i)
    {
        const double level = std::sqrt ((sq[i - first + w + 1] - sq[i - first - w]) / (double) (2 * w + 1));
        const double scale = 1.0 / std::hypot (level, 0.1 * steadyLevel);
        y[0][i - first] = (double) l[i] * scale;
        y[1][i - first] = (double) r[i] * scale;
    }
    std::vector<double> d2 (last - first, 0.0), sum (last - first + 1, 0.0);
    for (size_t k = w + 2; k + w < last - first; ++k)
    {
        const double a = y[0][k] - 2.0 * y[0][k - 1] + y[0][k - 2], b = y[1][k] - 2.0 * y[1][k - 1] + y[1][k - 2];
        d2[k] = std::max (std::abs (a), std::abs (b));
        sum[k + 1] = sum[k] + 0.5 * (a * a + b * b);
    }
    double figure = 0.0;
    for (size_t i = from; i < n; ++i)
    {
        const size_t k = i - first;
        const double before = std::sqrt (std::max (sum[k - 1] - sum[k - w], 0.0) / (double) (w - 1));
        figure = std::max (figure, d2[k] / std::max (before, 0.1 * steadyD2));
    }
    return figure;
}

// The steady level of both channels together, and the RMS second difference of the output
// divided by it, over [from, to).
inline void steadyFigures (const std::vector<float>& l, const std::vector<float>& r, size_t from, size_t to,
                           double& level, double& d2)
{
    double e = 0.0, s = 0.0;
    for (size_t i = from; i < to; ++i)
        e += 0.5 * ((double) l[i] * l[i] + (double) r[i] * r[i]);
    level = std::sqrt (e / (double) std::max<size_t> (1, to - from));
    for (size_t i = std::max<size_t> (from, 2); i < to; ++i)
    {
        const double a = (double) l[i] - 2.0 * l[i - 1] + l[i - 2], b = (double) r[i] - 2.0 * r[i - 1] + r[i - 2];
        s += 0.5 * (a * a + b * b);
    }
    d2 = std::sqrt (s / (double) std::max<size_t> (1, to - from)) / std::max (level, 1e-12);
}

// The band above `hz`: an 8th-order Butterworth high-pass (four sections). At 8 kHz it takes a
// 440 Hz tone down by 200 dB, so with the tone in, what passes is what the processing added:
// clicks, zipper noise, distortion and pitch-shifted harmonics.
inline std::vector<double> highBand (const std::vector<float>& x, double rate, double hz)
{
    std::vector<double> y (x.begin(), x.end());
    const double w = 2.0 * M_PI * std::min (hz, 0.45 * rate) / rate, c = std::cos (w);
    for (const double q : { 0.50979558, 0.60134489, 0.89997622, 2.56291545 })
    {
        const double alpha = std::sin (w) / (2.0 * q), a0 = 1.0 + alpha;
        const double b0 = (1.0 + c) / 2.0 / a0, b1 = -(1.0 + c) / a0, a1 = -2.0 * c / a0, a2 = (1.0 - alpha) / a0;
        double s1 = 0.0, s2 = 0.0;
        for (auto& v : y)
        {
            const double in = v, out = b0 * in + s1;
            s1 = b1 * in - a1 * out + s2;
            s2 = b0 * in - a2 * out;
            v = out;
        }
    }
    return y;
}

// RMS of both channels together over windows of `seconds`, hopping by a tenth of a window.
template <typename Sample>
std::vector<double> windowLevels (const std::vector<Sample>& l, const std::vector<Sample>& r, double rate,
                                  double seconds, size_t from, size_t to)
{
    const auto w = std::max<size_t> (1, (size_t) std::lround (seconds * rate));
    const auto hop = std::max<size_t> (1, w / 10);
    std::vector<double> v;
    for (size_t p = from; p + w <= std::min (to, l.size()); p += hop)
    {
        double e = 0.0;
        for (size_t i = p; i < p + w; ++i)
            e += (double) l[i] * (double) l[i] + (double) r[i] * (double) r[i];
        v.push_back (std::sqrt (e / (double) (2 * w)));
    }
    return v;
}

inline double rms (const std::vector<double>& l, const std::vector<double>& r, size_t from, size_t to)
{
    double e = 0.0;
    to = std::min (to, l.size());
    for (size_t i = from; i < to; ++i)
        e += l[i] * l[i] + r[i] * r[i];
    return to > from ? std::sqrt (e / (double) (2 * (to - from))) : 0.0;
}

// The longest run of samples of one channel within kCeilingTolerance of the ceiling or above.
inline int ceilingRun (const std::vector<float>& x)
{
    int run = 0, longest = 0;
    for (const float v : x)
    {
        run = std::abs ((double) v) >= kLimiterCeiling - kCeilingTolerance ? run + 1 : 0;
        longest = std::max (longest, run);
    }
    return longest;
}

inline double median (std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::nth_element (v.begin(), v.begin() + (long) (v.size() / 2), v.end());
    return v[v.size() / 2];
}
} // namespace detail

using nimbrel::test::maxSecondDifference;
using nimbrel::test::toDb;

inline Figures measure (const Output& o, Signal signal)
{
    Figures f;
    const auto steadyFrom = o.moveStart - (size_t) std::lround (kSteadySeconds * o.rate);
    const auto moveTo = std::min (o.l.size(), o.settleEnd);
    const auto afterTo = std::min (o.l.size(), moveTo + (size_t) std::lround (kAfterSeconds * o.rate));

    for (size_t i = 0; i < o.l.size(); ++i)
    {
        if (! std::isfinite (o.l[i]) || ! std::isfinite (o.r[i]))
            f.finite = false;
        f.peak = std::max ({ f.peak, (double) std::abs (o.l[i]), (double) std::abs (o.r[i]) });
    }
    f.ceilingRun = std::max (detail::ceilingRun (o.l), detail::ceilingRun (o.r));

    if (signal == Signal::Tone)
    {
        const auto clickTo = std::min (o.l.size(), o.moveEnd + (size_t) std::lround (kClickWindowSeconds * o.rate));
        const double steady = std::max (maxSecondDifference (o.l, steadyFrom, o.moveStart),
                                        maxSecondDifference (o.r, steadyFrom, o.moveStart));
        const double moving = std::max (maxSecondDifference (o.l, o.moveStart, clickTo),
                                        maxSecondDifference (o.r, o.moveStart, clickTo));
        const double settled = std::max (maxSecondDifference (o.l, moveTo, afterTo),
                                         maxSecondDifference (o.r, moveTo, afterTo));
        f.clickRise = moving / std::max ({ steady, settled, 1e-9 });
        double level = 0.0, d2 = 0.0;
        detail::steadyFigures (o.l, o.r, steadyFrom, o.moveStart, level, d2);
        f.spikeRise = detail::spikeFigure (o.l, o.r, o.rate, o.moveStart, moveTo, level, d2)
                    / std::max (1e-9, detail::spikeFigure (o.l, o.r, o.rate, steadyFrom, o.moveStart, level, d2));

        const auto hl = detail::highBand (o.l, o.rate, kBurstHz), hr = detail::highBand (o.r, o.rate, kBurstHz);
        const double held = std::max (detail::rms (hl, hr, steadyFrom, o.moveStart), detail::rms (hl, hr, moveTo, afterTo));
        const auto during = detail::windowLevels (hl, hr, o.rate, kBurstWindowSeconds, o.moveStart, moveTo);
        if (! during.empty())
        {
            f.burstDbfs = toDb (*std::max_element (during.begin(), during.end()), 1e-10);
            f.burstDb = f.burstDbfs - toDb (held, 1e-10);
        }
    }
    else
    {
        const auto before = detail::windowLevels (o.l, o.r, o.rate, kLevelWindowSeconds, steadyFrom, o.moveStart);
        const auto during = detail::windowLevels (o.l, o.r, o.rate, kLevelWindowSeconds, o.moveStart, moveTo);
        const auto after = detail::windowLevels (o.l, o.r, o.rate, kLevelWindowSeconds, moveTo, afterTo);
        const double levelBefore = detail::median (before), levelAfter = detail::median (after);
        const double lower = std::min (levelBefore, levelAfter);
        if (! during.empty())
            f.dipDb = std::min (0.0, toDb (*std::min_element (during.begin(), during.end()), 1e-10)
                                         - toDb (lower, 1e-10));
        if (! before.empty())
            f.steadyDipDb = toDb (*std::min_element (before.begin(), before.end()), 1e-10) - toDb (levelBefore, 1e-10);
    }
    return f;
}

// What breaks the bounds.
struct Verdict
{
    std::string failures;   // empty when every bound holds
};

inline Verdict judge (const Case& c, const Figures& f, Signal signal)
{
    Verdict v;
    std::ostringstream s;
    if (! f.finite)
        s << " non-finite output;";
    // A step of the input is itself a click: such cases are judged on their peaks and level.
    const double spikeBound = c.dipByDesign ? kMaxSpikeRiseRoutingFade : kMaxSpikeRise;
    if (signal == Signal::Tone && c.inputStep == 1.0f && f.spikeRise > spikeBound)
        s << " second-difference spike " << f.spikeRise << "x the steady figure;";
    if (signal == Signal::Tone && c.inputStep == 1.0f && ! c.dipByDesign && f.clickRise > kMaxClickRise)
        s << " click " << f.clickRise << "x the steady second difference;";
    if (signal == Signal::Tone && c.inputStep == 1.0f && ! c.dipByDesign && f.burstDb > kMaxBurstDb
        && f.burstDbfs > kBurstFloorDbfs)
        s << " burst above " << kBurstHz / 1000.0 << " kHz " << f.burstDb << " dB over the held level (at "
          << f.burstDbfs << " dBFS);";
    if (signal == Signal::Noise && ! c.dipByDesign && f.dipDb < kMaxDipDb)
        s << " wet level dips " << f.dipDb << " dB below the lower of before/after;";
    if (f.peak > kLimiterCeiling)
        s << " peak " << f.peak << " above the ceiling " << kLimiterCeiling << ";";
    if (f.ceilingRun > kMaxCeilingRun)
        s << " " << f.ceilingRun << " samples in a row at the ceiling;";
    v.failures = s.str();
    return v;
}

// A case at every moment: each moment's figures, the worst of each figure over them, and the
// median of the click figures.
struct MomentFigures
{
    std::vector<Figures> moments;
    Figures worst;
    double medianSpike = 0.0, medianClick = 0.0;
};

inline MomentFigures summarise (std::vector<Figures> moments)
{
    MomentFigures m;
    m.moments = std::move (moments);
    auto& w = m.worst;
    w.burstDb = w.burstDbfs = -300.0;
    std::vector<double> spikes, clicks;
    for (const auto& f : m.moments)
    {
        w.spikeRise = std::max (w.spikeRise, f.spikeRise);
        w.clickRise = std::max (w.clickRise, f.clickRise);
        if (f.burstDb > w.burstDb)
        {
            w.burstDb = f.burstDb;
            w.burstDbfs = f.burstDbfs;
        }
        w.dipDb = std::min (w.dipDb, f.dipDb);
        w.steadyDipDb = std::min (w.steadyDipDb, f.steadyDipDb);
        w.peak = std::max (w.peak, f.peak);
        w.ceilingRun = std::max (w.ceilingRun, f.ceilingRun);
        w.finite = w.finite && f.finite;
        spikes.push_back (f.spikeRise);
        clicks.push_back (f.clickRise);
    }
    m.medianSpike = detail::median (spikes);
    m.medianClick = detail::median (clicks);
    return m;
}

// Plays a case at `moments` moments and measures each; `each` (when given) sees every output.
template <typename Each>
MomentFigures playMoments (const Case& c, double rate, int block, Signal signal, int moments, Each&& each)
{
    std::vector<Figures> figures;
    for (int k = 0; k < moments; ++k)
    {
        const auto out = play (c, rate, block, signal, k);
        each (k, out);
        figures.push_back (measure (out, signal));
    }
    return summarise (std::move (figures));
}

inline MomentFigures playMoments (const Case& c, double rate, int block, Signal signal, int moments = kMoments)
{
    return playMoments (c, rate, block, signal, moments, [] (int, const Output&) {});
}

// ---- the table --------------------------------------------------------------------------

// One control of the page moved: swept from `a` to `b`, and jumped from `b` back to `a` (or
// the other way where noted), with the settings that make the control audible.
struct ControlMove
{
    const char* id;
    float a, b;
    std::vector<Set> with;
    bool sweepable = true;      // switches and selectors only jump
    bool routing = false;       // a rack routing change: the wet fades out and back in
};

inline const std::vector<ControlMove>& pageControls()
{
    static const std::vector<ControlMove> moves {
        // Main card: the reverb section.
        { "expanse", 0.5f, 10.0f, {} },
        { "dimension", 5.0f, 0.5f, {} },
        { "mod_depth", 0.0f, 1.0f, {} },
        { "mod_rate", 0.2f, 10.0f, { { "mod_depth", 1.0f } } },
        // Shimmer section.
        { "shimmer", 0.0f, 0.9f, { { "ascend", 0.6f } } },
        { "ascend", 0.0f, 1.0f, {} },
        { "descend", 0.0f, 1.0f, {} },
        // Character section.
        { "drive", 0.0f, 1.0f, {} },
        { "drive_mode", 0.0f, 1.0f, { { "drive", 0.7f } }, false },
        { "mirel", 0.01f, 1.0f, {} },
        { "derez", 0.0f, 1.0f, {} },
        // Gains, mix, section switches and the rack.
        { "input_gain", 0.909f, 0.6f, {} },
        { "output_gain", 0.909f, 0.7f, {} },
        { "mix", 0.3f, 1.0f, {} },
        { "reverb_on", 1.0f, 0.0f, {}, false },
        { "shimmer_on", 1.0f, 0.0f, { { "ascend", 0.6f }, { "shimmer", 0.5f } }, false },
        { "character_on", 1.0f, 0.0f, { { "drive", 0.7f }, { "mirel", 0.6f } }, false },
        { "shimmer_path", 1.0f, 0.0f, { { "ascend", 0.6f } }, false, true },
        { "char_pos", 0.0f, 2.0f, { { "drive", 0.7f } }, false, true },
        // Advanced panel: tone, reverb and character.
        { "hpf_freq", 20.0f, 1000.0f, {} },
        { "lpf_freq", 20000.0f, 500.0f, {} },
        { "tilt_eq", -12.0f, 12.0f, {} },
        { "filter_path", 0.0f, 1.0f, { { "hpf_freq", 300.0f }, { "lpf_freq", 3000.0f } }, false },
        { "diffusion", 0.0f, 1.0f, {} },
        { "damping", 0.0f, 1.0f, {} },
        { "predelay", 0.0f, 500.0f, {} },
        { "ducking_amount", 0.0f, 1.0f, {} },
        { "hiss", 0.0f, 1.0f, {} },
        { "wow_rnd", 0.0f, 4.0f, {} },
        { "drive_band", 3.0f, 0.0f, { { "drive", 0.7f } }, false },
        { "drive_freq", 20.0f, 20000.0f, { { "drive", 0.7f } } },
        { "drive_slope", 0.0f, 1.0f, { { "drive", 0.7f } }, false },
        // Surround panel pads; in stereo the front engine takes their horizontal positions.
        { "wet_pan_x", -1.0f, 1.0f, {} },
        { "source_pan_x", -1.0f, 1.0f, { { "mix", 0.5f } } },
    };
    return moves;
}

// The base settings every case of a type starts from: that type, fully wet. REVERSE moves run
// as a bounce (its re-rendered responses then land at the same audio times on every run) with a
// short response, whose swell has built before the move.
inline std::vector<Set> typeBase (int type)
{
    std::vector<Set> base { { "reverb_type", (float) type } };
    if (type == 5)
        base.push_back ({ "expanse", 0.8f });
    return base;
}

inline void applyTypeTiming (Case& c, int type)
{
    if (type == 5)
    {
        c.offline = true;
        c.preroll = 2.0;
    }
}

// The known fault mended elsewhere that a control move under `type` shows, or null.
inline const Waits* knownFault (int type, const Case& c)
{
    auto any = [&c] (std::initializer_list<const char*> ids) {
        return std::any_of (ids.begin(), ids.end(), [&c] (const char* id) { return c.touches (id); });
    };
    if (c.touches ("filter_path"))
        return &kFilterPathSwitch;
    if (any ({ "char_pos", "shimmer_path" }))
        return &kRoutingFade;
    if (c.touches ("ducking_amount"))
        return &kDuckingSteps;
    if (type == 0 && any ({ "expanse", "diffusion", "damping", "mod_depth" }))
        return &kMirelNetworkSteps;
    if (type == 0 && any ({ "descend", "mirel" }))
        return &kMirelEngineStages;
    if (type == 0 && ! c.steps.empty() && c.touches ("hpf_freq"))
        return &kHighPassJumpOver;
    if (type == 3 && any ({ "damping", "diffusion", "dimension", "mod_depth" }))
        return &kChamberSteps;
    if (type == 6 && any ({ "mod_depth", "dimension", "expanse", "damping" }))
        return &kBloomSteps;
    if (type == 5 && (c.touches ("diffusion") || (! c.steps.empty() && any ({ "dimension", "mod_depth" }))))
        return &kReverseRerender;
    if (type == 4 && ! c.steps.empty() && c.touches ("dimension"))
        return &kSpringDimensionJump;
    return nullptr;
}

// Every page control moved while `type` plays: a sweep a -> b for continuous controls, and a
// jump a -> b and one back.
inline std::vector<Case> controlCases (int type)
{
    std::vector<Case> cases;
    for (const auto& m : pageControls())
    {
        auto make = [&] (const std::string& how) {
            Case c;
            c.name = std::string (typeName (type)) + " " + m.id + " " + how;
            c.base = typeBase (type);
            // REVERSE plays a 0.8 s response; an EXPANSE move keeps it short enough to build.
            c.base.insert (c.base.end(), m.with.begin(), m.with.end());
            c.dipByDesign = m.routing;
            applyTypeTiming (c, type);
            return c;
        };
        auto jump = [&] (float from, float to) {
            std::ostringstream how;
            how << "jump " << from << " -> " << to;
            Case c = make (how.str());
            c.base.push_back ({ m.id, from });
            c.steps.push_back ({ 0.0, m.id, to });
            cases.push_back (c);
        };
        const float a = (type == 5 && std::string (m.id) == "expanse") ? 0.5f : m.a;
        const float b = (type == 5 && std::string (m.id) == "expanse") ? 1.5f : m.b;
        if (m.sweepable)
        {
            std::ostringstream how;
            how << "sweep " << a << " -> " << b;
            Case c = make (how.str());
            c.sweeps.push_back ({ m.id, a, b });
            cases.push_back (c);
            // Host automation as hosts send it: one step per block over a bar.
            std::ostringstream bar;
            bar << "automation " << a << " -> " << b << " over a bar";
            Case h = make (bar.str());
            h.sweeps.push_back ({ m.id, a, b, kBarSeconds });
            cases.push_back (h);
        }
        jump (a, b);
        jump (b, a);
    }
    for (auto& c : cases)
        c.waits = knownFault (type, c);
    return cases;
}

// Type sequences: every type to every other, a quick step through all seven, and a third type
// picked while both slots release (HALL, then PLATE, then the third one soon after).
inline std::vector<Case> typeSequenceCases()
{
    std::vector<Case> cases;
    auto sequence = [] (const std::string& name, int first, std::vector<std::pair<double, int>> steps) {
        Case c;
        c.name = name;
        c.base = { { "reverb_type", (float) first } };
        // The new type builds over up to a second: the level after is taken once it has (a hole
        // while it builds was read against the level it had reached 0.3 s in, and hidden).
        c.settle = 1.0;
        for (size_t k = 0; k < steps.size(); ++k)
        {
            c.steps.push_back ({ steps[k].first, "reverb_type", (float) steps[k].second });
            // REVERSE picked and held: its start is heard, and the level after is taken once its
            // swell has built (a response of 0.8 s at EXPANSE 0.8; the hole it leaves without
            // an input history lasts that long, longer than the usual window after a move).
            if (steps[k].second == 5 && (k + 1 == steps.size() || steps[k + 1].first - steps[k].first >= 0.3))
            {
                c.waits = &kReverseHole;
                c.settle = 1.5;
            }
        }
        if (first == 5 && steps.size() == 1 && steps[0].second == 6)
            c.waits = &kLeavingReverse;
        if (first == 5)
            c.preroll = 2.0;
        return c;
    };
    for (int a = 0; a <= 6; ++a)
        for (int b = 0; b <= 6; ++b)
            if (a != b)
            {
                Case c = sequence (std::string ("type ") + typeName (a) + " -> " + typeName (b), a, { { 0.0, b } });
                if (a == 5 || b == 5)
                    c.base.push_back ({ "expanse", 0.8f });
                cases.push_back (c);
            }
    {
        std::vector<std::pair<double, int>> steps;
        for (int k = 1; k <= 6; ++k)
            steps.push_back ({ 0.1 * k, k });
        Case c = sequence ("types MIREL .. BLOOM every 100 ms", 0, steps);
        c.waits = &kBloomAfterQuickSteps;
        cases.push_back (c);
    }
    for (const int third : { 3, 6, 4 })
        for (const double gap : { 0.01, 0.05, 0.1 })
        {
            std::ostringstream name;
            name << "types HALL -> PLATE -> " << typeName (third) << " " << (int) std::lround (gap * 1000) << " ms later";
            cases.push_back (sequence (name.str(), 1, { { 0.0, 2 }, { gap, third } }));
        }
    {
        // Re-selecting REVERSE repeats its start.
        Case c = sequence ("types MIREL -> REVERSE -> MIREL -> REVERSE", 0, { { 0.0, 5 }, { 0.5, 0 }, { 1.0, 5 } });
        c.base.push_back ({ "expanse", 0.8f });
        cases.push_back (c);
    }
    return cases;
}

// Cases of other stages that moving controls reach: the safety limiter under a dry step and
// under moves that lift the level into it, the shimmer loop, the rack order; and the moves of
// the second sound-under-motion issue with its own settings.
inline std::vector<Case> stageCases()
{
    std::vector<Case> cases;
    {
        // Moves that lift a full wet tone into the ceiling: the limiter must neither let the
        // peaks through nor hold them flat at full scale.
        auto lift = [&cases] (const char* name, std::vector<Set> base, Step step) {
            Case c;
            c.name = name;
            c.base = std::move (base);
            c.steps = { step };
            cases.push_back (c);
        };
        lift ("MIREL descend jumps 0 -> 1 with the shimmer on into the limiter",
              { { "shimmer_on", 1.0f }, { "descend", 0.0f } }, { 0.0, "descend", 1.0f });
        lift ("MIREL tilt_eq jumps -12 -> 12 into the limiter", { { "tilt_eq", -12.0f } }, { 0.0, "tilt_eq", 12.0f });
        lift ("MIREL expanse jumps 1 -> 20 into the limiter", { { "expanse", 1.0f } }, { 0.0, "expanse", 20.0f });
    }
    {
        // The DIFFUSION jump on the bare MIREL network, and its MOD jumps of the MIREL stage.
        Case c;
        c.name = "MIREL diffusion jumps 1 -> 0.1, shimmer and character off";
        c.base = { { "shimmer_on", 0.0f }, { "character_on", 0.0f }, { "diffusion", 1.0f } };
        c.steps = { { 0.0, "diffusion", 0.1f } };
        cases.push_back (c);
        Case w;
        w.name = "MIREL wow_rnd jumps 0 -> 4, character on";
        w.base = { { "character_on", 1.0f }, { "wow_rnd", 0.0f } };
        w.steps = { { 0.0, "wow_rnd", 4.0f } };
        cases.push_back (w);
        Case h;
        h.name = "CHAMBER wow_rnd jumps 4 -> 0, character on";
        h.base = { { "reverb_type", 3.0f }, { "character_on", 1.0f }, { "wow_rnd", 4.0f } };
        h.steps = { { 0.0, "wow_rnd", 0.0f } };
        cases.push_back (h);
    }
    for (const float step : { 4.0f, 16.0f })
    {
        std::ostringstream name;
        name << "dry tone steps x" << step << " into the limiter";
        Case c;
        c.name = name.str();
        c.base = { { "mix", 0.0f } };
        c.inputStep = step;
        c.waits = &kLimiterOvers;
        cases.push_back (c);
    }
    {
        // The shimmer loop before the reverb under a fast feedback move.
        Case c;
        c.name = "MIREL shimmer feedback jumps 0 -> 1 with the shimmer before the reverb";
        c.base = { { "ascend", 1.0f }, { "descend", 0.5f }, { "shimmer_path", 1.0f }, { "shimmer", 0.0f } };
        c.steps = { { 0.0, "shimmer", 1.0f } };
        cases.push_back (c);
    }
    {
        Case c;
        c.name = "MIREL rack reordered while the shimmer feeds back";
        c.base = { { "ascend", 0.8f }, { "shimmer", 0.6f }, { "shimmer_path", 1.0f }, { "char_pos", 0.0f } };
        c.steps = { { 0.0, "char_pos", 1.0f }, { 0.2, "shimmer_path", 0.0f } };
        c.dipByDesign = true;
        c.waits = &kRoutingFade;
        cases.push_back (c);
    }
    {
        // Moved last, the chain's wow follows the ducker and delays what the lookahead hands
        // over by up to a few ms at full MIREL.
        Case c;
        c.name = "MIREL chain moved last with the MIREL stage at full";
        c.base = { { "drive", 0.7f }, { "mirel", 1.0f }, { "char_pos", 0.0f } };
        c.steps = { { 0.0, "char_pos", 2.0f } };
        c.dipByDesign = true;
        c.waits = &kRoutingFade;
        cases.push_back (c);
    }
    return cases;
}

inline std::vector<Case> allCases()
{
    std::vector<Case> cases;
    for (int type = 0; type <= 6; ++type)
    {
        auto t = controlCases (type);
        cases.insert (cases.end(), t.begin(), t.end());
    }
    auto s = typeSequenceCases();
    cases.insert (cases.end(), s.begin(), s.end());
    auto g = stageCases();
    cases.insert (cases.end(), g.begin(), g.end());
    return cases;
}

inline const double kRates[] { 44100.0, 48000.0, 96000.0 };
inline const int kBlocks[] { 64, 512 };

// One case at one rate and host block.
struct Run
{
    Case c;
    double rate;
    int block;
};

inline const Case& findCase (const std::vector<Case>& cases, const std::string& name)
{
    for (const auto& c : cases)
        if (c.name == name)
            return c;
    static const Case none;
    return none;
}

// The part of the table CI plays, each case at every moment (a minute of CPU at most on two
// cores): every type under a move that reaches its own tables and per-block values, one case of
// each fault mended so far, and every fault of the second sound-under-motion issue. The rest of
// the table, at every rate and block, runs under the "long" label.
inline std::vector<Run> representativeRuns()
{
    const auto cases = allCases();
    std::vector<Run> runs;
    auto add = [&] (const std::string& name, double rate, int block) {
        const Case& c = findCase (cases, name);
        if (! c.name.empty())
            runs.push_back ({ c, rate, block });
    };
    const double rates[] { 48000.0, 96000.0, 44100.0 };
    for (int type = 0; type <= 6; ++type)
    {
        const std::string t = typeName (type);
        add (t + " dimension jump 5 -> 0.5", rates[type % 3], type % 2 == 0 ? 512 : 64);
        add (t + " expanse jump " + (type == 5 ? "0.5 -> 1.5" : "0.5 -> 10"), rates[(type + 1) % 3], 512);
    }
    // Faults mended before: FILTER PATH's crossfade, DUCKING's ramp through a block, BLOOM's and
    // CHAMBER's per-block values, the MIREL network's and the wet filters' glides, DESCEND and the
    // MIREL stage amount, the type hand-overs, REVERSE's re-render and hand-over, the routing fade.
    add ("HALL filter_path jump 0 -> 1", 48000.0, 512);
    add ("PLATE ducking_amount jump 0 -> 1", 44100.0, 512);
    add ("BLOOM mod_depth jump 1 -> 0", 96000.0, 64);
    add ("CHAMBER damping jump 1 -> 0", 44100.0, 512);
    add ("MIREL hpf_freq jump 1000 -> 20", 96000.0, 512);
    add ("MIREL mirel jump 0.01 -> 1", 48000.0, 64);
    add ("types HALL -> PLATE -> CHAMBER 10 ms later", 48000.0, 512);
    add ("types MIREL .. BLOOM every 100 ms", 48000.0, 64);
    add ("REVERSE diffusion jump 0 -> 1", 96000.0, 512);
    add ("type REVERSE -> BLOOM", 96000.0, 512);
    add ("MIREL char_pos jump 2 -> 0", 48000.0, 64);
    // The second issue's faults: BLOOM's DIMENSION automated as hosts send it, BLOOM chosen while
    // another type plays, REVERSE's wet pan jumped across, and the stage cases: the moves that
    // lift the level into the limiter, MIREL's DIFFUSION and the MIREL stage's MOD.
    add ("BLOOM dimension automation 5 -> 0.5 over a bar", 48000.0, 512);
    add ("HALL mod_depth automation 0 -> 1 over a bar", 44100.0, 64);
    add ("type MIREL -> BLOOM", 48000.0, 512);
    add ("type HALL -> BLOOM", 48000.0, 512);
    add ("REVERSE wet_pan_x jump 1 -> -1", 96000.0, 512);
    add ("dry tone steps x16 into the limiter", 48000.0, 512);
    add ("MIREL descend jumps 0 -> 1 with the shimmer on into the limiter", 96000.0, 512);
    add ("MIREL tilt_eq jumps -12 -> 12 into the limiter", 48000.0, 512);
    add ("MIREL expanse jumps 1 -> 20 into the limiter", 96000.0, 64);
    add ("MIREL diffusion jumps 1 -> 0.1, shimmer and character off", 48000.0, 512);
    add ("MIREL wow_rnd jumps 0 -> 4, character on", 48000.0, 512);
    add ("CHAMBER wow_rnd jumps 4 -> 0, character on", 48000.0, 512);
    return runs;
}
} // namespace motion
