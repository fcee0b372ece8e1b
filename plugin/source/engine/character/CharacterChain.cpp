/*
 * Runs three in-place stereo stages and blends their output with the untouched input by a
 * per-sample ramp. A chunk takes either the ordered path or the split one, where the MIREL effect
 * can be deferred until after the mix, and wow and derez have their own call. The paths share the
 * copy buffers sized by prepare, so prepare must come first, and a chunk longer than maxChunk is
 * left unprocessed.
 */
#include "engine/character/CharacterChain.h"
#include <algorithm>

double CharacterRamp::shapedAt (int i) const noexcept
{
    const double r = start <= end ? std::min (end, start + (i + 1) * step)
                                  : std::max (end, start - (i + 1) * step);
    return r * r * (3.0 - 2.0 * r);
}

void CharacterChain::setVoice (std::uint32_t voiceSeed, const double wowPhases[3]) noexcept
{
    mirelStage.setVoice (voiceSeed, wowPhases);
}

void CharacterChain::prepare (double sampleRate, int chunk)
{
    maxChunk = std::max (1, chunk);
    driveStage.prepare (sampleRate, maxChunk);
    mirelStage.prepare (sampleRate, maxChunk);
    derezStage.prepare (sampleRate);
    copyL.assign ((size_t) maxChunk, 0.0);
    copyR.assign ((size_t) maxChunk, 0.0);
}

void CharacterChain::reset() noexcept
{
    driveStage.reset();
    mirelStage.reset();
    derezStage.reset();
}

template <typename Fn>
void CharacterChain::crossfaded (double* left, double* right, int n, const CharacterRamp& ramp, Fn&& fn) noexcept
{
    if (ramp.fullyOn())
    {
        fn();
        return;
    }
    // The stage overwrites its input, so the dry signal has to be saved first; the callers have
    // checked that n fits the buffers.
    std::copy (left, left + n, copyL.begin());
    std::copy (right, right + n, copyR.begin());
    fn();
    for (int i = 0; i < n; ++i)
    {
        const double s = ramp.shapedAt (i);
        left[i] = copyL[(size_t) i] + (left[i] - copyL[(size_t) i]) * s;
        right[i] = copyR[(size_t) i] + (right[i] - copyR[(size_t) i]) * s;
    }
}

void CharacterChain::runStage (std::int32_t stage, double* left, double* right, int n,
                               const CharacterControls& c, const CharacterRamp& ramp) noexcept
{
    if (left == nullptr || right == nullptr || n < 1 || n > maxChunk)
        return;

    switch (stage)
    {
        case drive:
            crossfaded (left, right, n, ramp, [&] { driveStage.process (left, right, n, c.drive); });
            break;
        case mirel:
            crossfaded (left, right, n, ramp, [&] { mirelStage.process (left, right, n, c.mirel); });
            break;
        case derez:
            crossfaded (left, right, n, ramp, [&] { derezStage.processStereo (left, right, n, c.derezStart, c.derezEnd); });
            break;
        default:
            break;
    }
}

void CharacterChain::runOrdered (int order, double* left, double* right, int n,
                                 const CharacterControls& c, const CharacterRamp& ramp) noexcept
{
    // An order out of range uses the nearest row: 7 runs derez, mirel, drive.
    const auto& row = kCharOrderTable[std::clamp (order, 0, 5)];
    for (const auto stage : row)
        runStage (stage, left, right, n, c, ramp);
}

void CharacterChain::runLastBeforeDucker (double* left, double* right, int n, const CharacterControls& c,
                                          const CharacterRamp& ramp, bool mirelAfterMix) noexcept
{
    if (left == nullptr || right == nullptr || n < 1 || n > maxChunk)
        return;

    crossfaded (left, right, n, ramp, [&] { driveStage.process (left, right, n, c.drive); });
    // Runs even when the effect is deferred, because runMirelAfterMix receives no controls and
    // relies on this set-up.
    mirelStage.begin (c.mirel);
    if (! mirelAfterMix)
        crossfaded (left, right, n, ramp, [&] { mirelStage.processMatched (left, right, n); });
}

// Meant for chunks where mirelAfterMix was true; after a false one the effect would be applied
// twice.
void CharacterChain::runMirelAfterMix (double* left, double* right, int n, const CharacterRamp& ramp) noexcept
{
    if (left == nullptr || right == nullptr || n < 1 || n > maxChunk)
        return;
    crossfaded (left, right, n, ramp, [&] { mirelStage.processMatched (left, right, n); });
}

void CharacterChain::runWowAndDerez (double* left, double* right, int n, const CharacterControls& c,
                                     const CharacterRamp& ramp) noexcept
{
    if (left == nullptr || right == nullptr || n < 1 || n > maxChunk)
        return;
    // One shared blend, so a half-way ramp mixes the signal from before wow with the one after
    // derez.
    crossfaded (left, right, n, ramp, [&]
    {
        mirelStage.processWow (left, right, n);
        derezStage.processStereo (left, right, n, c.derezStart, c.derezEnd);
    });
}
