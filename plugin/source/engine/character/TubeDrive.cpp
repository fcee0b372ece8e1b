/*
 * Drives a stereo block through a table-based saturation curve at four times the host rate.
 * prepare() must run first, since process() leaves the audio untouched without an oversampler.
 * process() applies a smoothed input gain, upsamples, then passes each sample through a
 * level-dependent bias shift, the curve, a high-pass and a low-pass. After downsampling, it swaps
 * the input gain for a makeup gain read from a second table. Both channels share the ramps and
 * gains but keep their own envelope and filter states.
 */
#include "engine/character/TubeDrive.h"
#include "engine/character/TubeCurve.h"
#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr double kPi = 3.141592653589793;

bool nearlyEqual (double a, double b) noexcept
{
    const double diff = std::abs (a - b);
    return diff <= std::numeric_limits<double>::min()
        || diff <= std::max (std::abs (a), std::abs (b)) * std::numeric_limits<double>::epsilon();
}

// Infinities and NaN become silence instead of a full-scale 64, and NaN would pass straight
// through std::clamp.
double limitOutput (double v) noexcept
{
    return std::isfinite (v) ? std::clamp (v, -64.0, 64.0) : 0.0;
}

double smoothTowards (double current, double target, double coef) noexcept
{
    const double next = current + (target - current) * coef;
    // Landing exactly on the target ends the exponential tail, including when the step is too
    // small to change the value.
    return (next == current || std::abs (target - next) < 1e-7) ? target : next;
}
} // namespace

void TubeDrive::Ramp::setTarget (double v) noexcept
{
    // Repeating the same setting must not restart a ramp that is already under way.
    if (nearlyEqual (v, target))
        return;
    if (stepsToTarget <= 0)
    {
        current = target = v;
        countdown = 0;
        return;
    }
    target = v;
    countdown = stepsToTarget;
    // Starting from the present value keeps a change made in mid-ramp free of jumps.
    step = (v - current) / stepsToTarget;
}

void TubeDrive::Ramp::skip (int n) noexcept
{
    // With 100 steps left and n = 256, adding n steps would overshoot the target.
    if (n >= countdown)
        jump();
    else
    {
        current += n * step;
        countdown -= n;
    }
}

TubeDrive::TubeDrive()
{
    curveDrive.current = curveDrive.target = -100.0;
    sagDepth.current = sagDepth.target = 0.2;
}

TubeDrive::~TubeDrive() = default;

void TubeDrive::prepare (double rate, int hostBlock)
{
    using OS = juce::dsp::Oversampling<double>;
    sampleRate = rate;
    maxBlock = std::max (64, hostBlock);

    auto os = std::make_unique<OS> (2);
    os->addOversamplingStage (OS::filterHalfBandPolyphaseIIR, 0.06, -70.0, 0.075, -60.0);
    os->addOversamplingStage (OS::filterHalfBandPolyphaseIIR, 0.12, -62.0, 0.15, -52.0);
    os->initProcessing ((size_t) maxBlock);
    oversampler = std::move (os);
    // Fixed once the stages are built; JUCE sums the stages' latencies on every call.
    oversamplerLatency = oversampler->getLatencyInSamples();
    // The 16 kHz low-pass adds about 1 / (2 pi 16000) seconds at low frequencies, which is roughly
    // 0.48 samples at 48 kHz.
    pathDelay = (int) std::clamp (std::lround (oversamplerLatency + sampleRate / (32000.0 * kPi)), 0L, 15L);

    const double fo = 4.0 * rate;
    auto onePole = [fo] (double f)
    {
        // The tangent maps the cutoff exactly onto the digital filter. It blows up at fo / 2,
        // hence the 0.45 fo cap on the callers' frequencies.
        const double g = std::tan (kPi * f / fo);
        return g / (1.0 + g);
    };
    hpCoef = onePole (std::min (29.0, 0.45 * fo));
    lpCoef = onePole (std::min (16000.0, 0.45 * fo));
    // Attack is 0.5 ms and release 150 ms, counted at the oversampled rate, while gainCoef below
    // is 20 ms at the host rate.
    sagAttack = 1.0 - std::exp (-1.0 / (0.0005 * fo));
    sagRelease = 1.0 - std::exp (-1.0 / (0.15 * fo));
    gainCoef = 1.0 - std::exp (-1.0 / std::max (1.0, 0.02 * rate));
    // The ramps advance once per oversampled sample, so 0.08 x rate steps last 20 ms: 3840 steps
    // at 192 kHz for a 48 kHz host.
    curveDrive.stepsToTarget = sagDepth.stepsToTarget = (int) std::floor (0.08 * rate);
    inputGains.assign ((size_t) maxBlock, 1.0);
    reset();
}

void TubeDrive::reset() noexcept
{
    if (oversampler != nullptr)
        oversampler->reset();
    hpStateL = lpStateL = sagEnvL = 0.0;
    hpStateR = lpStateR = sagEnvR = 0.0;
    curveDrive.jump();
    sagDepth.jump();
    // The high-pass resting value waits for the next block, so a drive set between reset() and
    // process() is taken up at once.
    resetPending = true;
    inputGainInit = outputGainInit = false;
}

void TubeDrive::setDrive (double drive) noexcept
{
    amount = 0.75 * std::clamp (drive, 0.0, 1.0);
    // Gives -100 to 125. Up to 100 the setting picks the curve; the part above, reached when drive
    // exceeds about 0.89, becomes extra gain in process().
    curveTarget = 300.0 * amount - 100.0;
    curveDrive.setTarget (curveTarget);
}

double TubeDrive::getOversamplerLatency() const noexcept
{
    return oversampler != nullptr ? oversamplerLatency : 0.0;
}

int TubeDrive::getPathDelaySamples() const noexcept
{
    return oversampler != nullptr ? pathDelay : 0;
}

namespace
{
// Row and position between rows for curve setting cv.
struct CurveRows
{
    int row;
    double fraction;

    // Rows lie 25 apart from -100, so cv = -90 gives position 0.4: row 0, fraction 0.4. NaN counts
    // as 0, and the cap on row leaves a following row for lookup() to read.
    explicit CurveRows (double cv) noexcept
    {
        const double safe = std::isnan (cv) ? 0.0 : cv;
        const double pos = safe < -100.0 ? 0.0 : (std::min (100.0, safe) + 100.0) / 25.0;
        row = std::min ((int) pos, nimbrel::tube::kCurveRows - 2);
        fraction = pos - row;
    }

    // Interpolates along x in two neighbouring rows, then between them. Inputs are held to
    // +/-0.95, which spans 256 table steps with x = 0 near index 128.
    double lookup (double x) const noexcept
    {
        using namespace nimbrel::tube;
        constexpr double e = (double) 0.95f;
        if (std::isnan (x))
            x = 0.0;
        constexpr double scale = 128.0 / e;
        const double p = x < -e ? 0.0 : (std::min (e, x) + e) * scale;
        const int i = std::min ((int) p, kCurveSize - 2);
        const double f = p - i;
        const float* lo = kCurve[row];
        const float* hi = kCurve[row + 1];
        const double a = lo[i] + ((double) lo[i + 1] - lo[i]) * f;
        const double b = hi[i] + ((double) hi[i + 1] - hi[i]) * f;
        return a + (b - a) * fraction;
    }
};
} // namespace

double TubeDrive::curveValue (double cv, double x) noexcept
{
    return CurveRows (cv).lookup (x);
}

void TubeDrive::process (double* left, double* right, int n) noexcept
{
    if (oversampler == nullptr || left == nullptr || right == nullptr || n < 1 || n > maxBlock)
        return;

    const double trimGain = std::pow (10.0, inputTrimDb / 20.0);
    for (int k = 0; k < n; ++k)
    {
        if (! inputGainInit)
        {
            inputGain = trimGain;
            inputGainInit = true;
        }
        else
            inputGain = smoothTowards (inputGain, trimGain, gainCoef);
        // Kept per sample so the output loop can divide out exactly the gain applied here, even
        // while it glides.
        inputGains[(size_t) k] = inputGain;
        left[k] *= inputGain;
        right[k] *= inputGain;
    }

    double* channels[2] = { left, right };
    juce::dsp::AudioBlock<double> base (channels, 2, (size_t) n);
    auto up = oversampler->processSamplesUp (base);
    const int upLength = (int) up.getNumSamples();

    if (resetPending)
    {
        resetPending = false;
        curveDrive.jump();
        // Starting the high-pass at the curve's output for silence keeps that constant offset from
        // sounding as a thump.
        hpStateL = hpStateR = curveValue (curveDrive.current, 0.0);
    }

    const bool active = sagDepth.current > 1e-6 || sagDepth.target > 1e-6;
    if (! active)
    {
        sagDepth.skip (upLength);
        if (sagActive)
            sagEnvL = sagEnvR = 0.0;
    }
    sagActive = active;

    double* upL = up.getChannelPointer (0);
    double* upR = up.getChannelPointer (1);
    for (int k = 0; k < upLength; ++k)
    {
        const double cv = curveDrive.next();
        const double sag = sagDepth.next();
        // The power is worked out only when the setting moves; at cv = 125 it is 3.175 dB, a
        // factor of about 1.44.
        if (cv != extraGainSetting)
        {
            extraGainSetting = cv;
            extraGain = cv > 100.0 ? std::pow (10.0, (cv - 100.0) * 0.127 / 20.0) : 1.0;
        }
        const double extra = extraGain;
        const CurveRows rows (cv);

        auto shape = [&] (double x, double& env, double& hp, double& lp) noexcept
        {
            x *= extra;
            const double over = std::max (x - 0.6, 0.0);
            env += (over - env) * (over > env ? sagAttack : sagRelease);
            // The argument order matters: std::min (1.2, env) yields 1.2 for a NaN envelope, so
            // one bad sample cannot stick in it.
            env = std::min (1.2, env);
            // Only positive peaks above 0.6 build the envelope. A steady x of 1.0 settles it at
            // 0.4, and with sag 0.2 the input shifts down by 0.16 to 0.84.
            x -= sag * std::min (1.5, 2.0 * env);
            const double y = rows.lookup (x);
            // lp1 is the slow part of y, so y - lp1 is the high-passed signal that feeds the
            // low-pass. Both states move by twice their step, as trapezoidal integration requires.
            const double e1 = (y - hp) * hpCoef;
            const double lp1 = hp + e1;
            const double e2 = (y - lp1 - lp) * lpCoef;
            const double out = lp + e2;
            hp += 2.0 * e1;
            lp += 2.0 * e2;
            return limitOutput (out);
        };

        upL[k] = shape (upL[k], sagEnvL, hpStateL, lpStateL);
        upR[k] = shape (upR[k], sagEnvR, hpStateR, lpStateR);
    }

    oversampler->processSamplesDown (base);

    using nimbrel::tube::kMakeupDeltaDb;
    const double trimDb = std::clamp (inputTrimDb, -12.0, 24.0);
    // Rows are 3 dB apart from -12 dB, so a 0 dB trim gives row 4. Capping row and col at 11 keeps
    // the next entry readable at the top end.
    const double rp = (trimDb + 12.0) / 3.0;
    const int row = std::min ((int) rp, 11);
    const double cp = std::clamp (amount, 0.0, 1.0) * 12.0;
    const int col = std::min ((int) cp, 11);
    auto across = [&] (int r) { return kMakeupDeltaDb[r][col] + (kMakeupDeltaDb[r][col + 1] - kMakeupDeltaDb[r][col]) * (cp - col); };
    double delta = across (row);
    if (rp > row)
        delta += (across (row + 1) - delta) * (rp - row);
    // Makeup is normally -delta dB, but the trimmed level is held to +/-24 dB first: trim 24 with
    // delta 6 would give 0 dB, not -6.
    const double makeup = std::pow (10.0, (trimDb - std::clamp (trimDb + delta, -24.0, 24.0)) / 20.0);

    for (int k = 0; k < n; ++k)
    {
        if (! outputGainInit)
        {
            outputGain = makeup;
            outputGainInit = true;
        }
        else
            outputGain = smoothTowards (outputGain, makeup, gainCoef);
        // Dividing by the recorded gain means the trim changes how hard the curve is driven, while
        // outputGain sets the final level.
        const double g = outputGain / inputGains[(size_t) k];
        left[k] = limitOutput (left[k] * g);
        right[k] = limitOutput (right[k] * g);
    }
}
