#include "engine/character/MirelStage.h"
#include "dsp/EngineLimiters.h"
#include <algorithm>
#include <cmath>
#include <limits>

void MirelStage::setVoice (std::uint32_t voiceSeed, const double wowPhases[3]) noexcept
{
    effect.setSeed ((std::int32_t) voiceSeed);
    wow.setVoice (wowPhases, voiceSeed);
}

void MirelStage::prepare (double rate, int maxChunk)
{
    effect.prepare (rate, maxChunk);
    wow.prepare (rate);
    inputCopyL.assign ((size_t) std::max (1, maxChunk), 0.0);
    inputCopyR.assign ((size_t) std::max (1, maxChunk), 0.0);
    attackCoef = std::exp (-1.0 / (0.002 * rate));
    fastAttackCoef = std::exp (-1.0 / (0.0002 * rate));
    releaseCoef = std::exp (-1.0 / (0.2 * rate));
    match = {};
    match.stepsToTarget = (int) std::floor (0.1 * rate);
    catchUpSamples = (int) std::floor (0.02 * rate);
    catchUpLeft = 0;
    active = false;
}

void MirelStage::reset() noexcept
{
    effect.reset();
    wow.reset();
    match.inputEnvelope = match.outputEnvelope = 0.0;
    match.current = match.target = 1.0f;
    match.countdown = 0;
    catchUpLeft = 0;
    active = false;
}

void MirelStage::begin (const MirelSettings& s) noexcept
{
    const bool nowActive = s.mirelStart >= 1e-4f || s.mirelEnd >= 1e-4f;
    if (nowActive && ! active)
    {
        effect.reset();
        match.inputEnvelope = match.outputEnvelope = 0.0;
    }
    active = nowActive;
    if (s.mirelStart != s.mirelEnd || s.saturationStart != s.saturationEnd)
        catchUpLeft = catchUpSamples;

    auto unit = [] (float v) { return (double) std::clamp (v, 0.0f, 1.0f); };
    span = { unit (s.mirelStart), unit (s.mirelEnd), unit (s.hissStart), unit (s.hissEnd),
             unit (s.saturationStart), unit (s.saturationEnd) };
    effect.setAmount (span.amountStart, span.amountEnd);
    effect.setHiss (span.hissStart, span.hissEnd);
    effect.setSaturation (span.saturationStart, span.saturationEnd);

    const double shape = std::clamp (MirelEffect::mapAmount (MirelEffect::Map::wowShape, unit (s.mirelEnd)), 0.0, 1.0);
    wow.setDepth (shape * shape * shape);
    wow.setRate (s.wowRate < 0.001f ? 0.001 : std::min (4.0, (double) s.wowRate));
    wow.setRandom (s.wowRandom < 0.0f ? 0.0 : std::min (4.0, (double) s.wowRandom));
}

void MirelStage::follow (double& envelope, const double* left, const double* right, int n) const noexcept
{
    double env = envelope;
    for (int i = 0; i < n; ++i)
    {
        env = nimbrel::dsp::followPeak (env, std::max (std::abs (left[i]), std::abs (right[i])), attackCoef, releaseCoef);
    }
    envelope = env;
}

void MirelStage::followBoth (const double* inL, const double* inR, const double* outL, const double* outR, int n,
                             double attack) noexcept
{
    // Input and output envelope in the two lanes of one register.
    using nimbrel::lanes::pair;
    auto env = pair (match.inputEnvelope, match.outputEnvelope);
    for (int i = 0; i < n; ++i)
        env = nimbrel::dsp::followPeak (env, pair (std::max (std::abs (inL[i]), std::abs (inR[i])),
                                                   std::max (std::abs (outL[i]), std::abs (outR[i]))),
                                        attack, releaseCoef);
    match.inputEnvelope = env[0];
    match.outputEnvelope = env[1];
}

void MirelStage::processMatched (double* left, double* right, int n) noexcept
{
    if (left == nullptr || right == nullptr || n < 1)
        return;

    const bool catchingUp = catchUpLeft > 0;
    catchUpLeft = std::max (0, catchUpLeft - n);
    if (! catchingUp || n <= kCatchUpPiece)
    {
        matchedRun (left, right, n, catchingUp);
        return;
    }
    // While catching up, the effect and the match run in pieces along the chunk's span, so that
    // the match's target follows the effect's gain within the chunk, not once at its end.
    auto at = [n] (double from, double to, int i) { return i >= n ? to : from + (to - from) * (double) i / (double) n; };
    for (int off = 0; off < n; off += kCatchUpPiece)
    {
        const int m = std::min (kCatchUpPiece, n - off);
        effect.setAmount (at (span.amountStart, span.amountEnd, off), at (span.amountStart, span.amountEnd, off + m));
        effect.setHiss (at (span.hissStart, span.hissEnd, off), at (span.hissStart, span.hissEnd, off + m));
        effect.setSaturation (at (span.saturationStart, span.saturationEnd, off),
                              at (span.saturationStart, span.saturationEnd, off + m));
        matchedRun (left + off, right + off, m, true);
    }
    effect.setAmount (span.amountStart, span.amountEnd);
    effect.setHiss (span.hissStart, span.hissEnd);
    effect.setSaturation (span.saturationStart, span.saturationEnd);
}

void MirelStage::matchedRun (double* left, double* right, int n, bool catchingUp) noexcept
{
    if (n <= (int) inputCopyL.size())
    {
        // Both followers in one loop over a copy of the input: each is a chain of dependent
        // steps, and side by side they overlap instead of running one after the other.
        std::copy (left, left + n, inputCopyL.begin());
        std::copy (right, right + n, inputCopyR.begin());
        effect.process (left, right, n);
        followBoth (inputCopyL.data(), inputCopyR.data(), left, right, n, catchingUp ? fastAttackCoef : attackCoef);
    }
    else
    {
        follow (match.inputEnvelope, left, right, n);
        effect.process (left, right, n);
        follow (match.outputEnvelope, left, right, n);
    }

    float target = 1.0f;
    if (match.inputEnvelope > 1e-5 && match.outputEnvelope > 1e-5)
        target = (float) std::clamp (match.inputEnvelope / match.outputEnvelope, 0.125, 8.0);

    const float diff = std::abs (target - match.target);
    const bool same = diff <= std::numeric_limits<float>::min()
                   || diff <= std::max (std::abs (target), std::abs (match.target)) * std::numeric_limits<float>::epsilon();
    if (! same)
    {
        if (match.stepsToTarget <= 0)
        {
            match.current = match.target = target;
            match.countdown = 0;
        }
        else
        {
            // While the amount moves, and until the envelopes have caught up with it, the match
            // reaches its target by the run's end. Over 100 ms, a jump from 0.01 to 1 played the
            // tone up to 10 dB loud for a tenth of a second and drove the output into the limiter.
            const int steps = catchingUp ? std::min (n, match.stepsToTarget) : match.stepsToTarget;
            match.target = target;
            match.countdown = steps;
            match.step = (target - match.current) / (float) steps;
        }
    }

    // A settled gain of exactly 1 leaves every sample as it is.
    if (match.countdown == 0 && match.current == 1.0f)
        return;
    for (int i = 0; i < n; ++i)
    {
        if (match.countdown > 0)
        {
            if (--match.countdown == 0)
                match.current = match.target;
            else
                match.current += match.step;
        }
        const double g = match.current;
        left[i] *= g;
        right[i] *= g;
    }
}

void MirelStage::processWow (double* left, double* right, int n) noexcept
{
    wow.processStereo (left, right, n);
}

void MirelStage::process (double* left, double* right, int n, const MirelSettings& s) noexcept
{
    begin (s);
    processMatched (left, right, n);
    processWow (left, right, n);
}
