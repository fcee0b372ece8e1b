/*
 * Plays one reverb type at a time and changes between types without cutting the old tail, using
 * two slots that each own a full set of units. For each chunk processChunk() lets route() choose
 * the slots' states, then runSlot() takes the input through fade gain, pre-EQ, unit and makeup
 * gain and adds it to the output. A slot moves from Idle to Active, then to Releasing (input faded
 * out, tail ringing), in some cases to Fading (output ramped down), and back to Idle. While both
 * slots are busy, the wanted type waits in pending. prepare() must come first, as it creates the
 * units and sizes the buffers.
 */
#include "reverbs/ReverbTypes.h"

#include "reverbs/TypeCalibration.h"
#include "dsp/CpuClones.h"
#include "dsp/StereoLanes.h"
#include "dsp/ZeroedPages.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace nimbrel::dsp
{
namespace
{
// Any other number has no unit here; route() then lets the active slots ring out.
bool isSlotType (int type) noexcept { return (type >= 1 && type <= 4) || type == 6; }

// Fading does not count as playing: that output ramp is never turned back, so the same type asked
// for again needs a new start in a free slot.
bool plays (const ReverbTypes::Slot& s, int type) noexcept
{
    return s.type == type && (s.state == ReverbTypes::Slot::Active || s.state == ReverbTypes::Slot::Releasing);
}
} // namespace

// The rack is built by placement new in mapped pages, so a plain delete would be wrong. The
// destructor runs by hand, and the size must equal the one passed to mapZeroedPages() in
// prepare().
void ReverbTypes::Slot::MappedRackDelete::operator() (nimbrel::rack::RackVerb* r) const noexcept
{
    r->~RackVerb();
    unmapZeroedPages (r, sizeof (nimbrel::rack::RackVerb));
}

void ReverbTypes::prepare (double rate, int block)
{
    sampleRate = rate;
    maxBlock = block >= 2 ? block : 1;
    // Gain change per sample for a 20 ms ramp, 1/960 at 48 kHz. At that rate the two limits below
    // are 12000 samples (0.25 s) and 1440000 samples (30 s).
    fadeStep = 1.0 / std::max (0.02 * rate, 1.0);
    quietLimit = (int64_t) (0.25 * rate);
    releaseLimit = (int64_t) (30.0 * rate);

    unitMemory.rewind();
    for (Slot* s : { &slotA, &slotB })
    {
        // Units that already exist are kept, so a repeated preparation changes their rate and
        // block size without building them again.
        if (s->rack == nullptr)
            s->rack.reset (new (mapZeroedPages (sizeof (nimbrel::rack::RackVerb), false)) nimbrel::rack::RackVerb);
        if (s->chamber == nullptr)
            s->chamber = std::make_unique<nimbrel::chamber::Unit>();
        if (s->hall == nullptr)
            s->hall = std::make_unique<nimbrel::hall::Unit>();
        if (s->coil == nullptr)
            s->coil = std::make_unique<nimbrel::coil::Unit>();
        if (s->plate == nullptr)
            s->plate = std::make_unique<nimbrel::plate::Unit>();
        // Phases and seed first: each unit's preparation ends in the reset that starts them,
        // so the slots need no second clearing pass over their delay memory below.
        applyVoice (*s);
        s->chamber->useMemory (&unitMemory);
        s->chamber->prepare (rate, maxBlock);
        s->hall->useMemory (&unitMemory);
        s->hall->prepare (rate, maxBlock);
        s->coil->prepare (rate, maxBlock);
        s->plate->useMemory (&unitMemory);
        s->plate->prepare (rate, maxBlock);
        s->rack->prepare (rate);
        s->chorus.prepare (rate, maxBlock);
        s->floatL.assign ((size_t) maxBlock, 0.0f);
        s->floatR.assign ((size_t) maxBlock, 0.0f);
        s->workL.assign ((size_t) maxBlock, 0.0);
        s->workR.assign ((size_t) maxBlock, 0.0);
    }

    // After a preparation at a higher rate the blocks hold more than this one needs: give them
    // back, and let the units that carve from them take their memory again from blocks of the
    // right size, in the order they took it above.
    if (unitMemory.holdsMoreThanNeeded())
    {
        // What chamber, hall and plate carved from the old blocks is gone after this, so these
        // three must be prepared again before they run. The coil and the rack were not given
        // unitMemory and need no second pass.
        unitMemory.release();
        unitMemory.rewind();
        for (Slot* s : { &slotA, &slotB })
        {
            s->chamber->prepare (rate, maxBlock);
            s->hall->prepare (rate, maxBlock);
            s->plate->prepare (rate, maxBlock);
        }
    }

    prepared = true;
    idle (slotA);
    idle (slotB);
    pending = -1;
}

// Gives both slots' units the same starting phases, and the hall its seed. A running LoopModLfo
// does not jump when its phase array changes; it takes the new phases at its next restart(). The
// null checks allow a call before the units exist.
void ReverbTypes::applyVoice (Slot& slot) noexcept
{
    if (slot.hall != nullptr)
    {
        auto& lfo = slot.hall->oscillators();
        std::copy (voicePhases, voicePhases + 4, lfo.phase);
        slot.hall->setSeed (seed);
    }
    if (slot.coil != nullptr)
        std::copy (voicePhases, voicePhases + 4, slot.coil->oscillators().phase);
    if (slot.plate != nullptr)
        std::copy (voicePhases, voicePhases + 4, slot.plate->oscillators().phase);
    if (slot.rack != nullptr)
        std::copy (voicePhases, voicePhases + 4, slot.rack->oscillators().phase);
    if (slot.chamber != nullptr)
        std::copy (voicePhases, voicePhases + 4, slot.chamber->oscillators().phase);
    slot.chorus.phaseSeed = chorusPhase;
}

// Resets the slot's bookkeeping, chorus and filter state but leaves the units' delay memory alone.
// That is enough after prepare(); a slot that has played needs stop(). The cached decay values may
// stay, since they are keyed by type and knobs.
void ReverbTypes::idle (Slot& slot) noexcept
{
    slot.state = Slot::Idle;
    slot.type = -1;
    slot.inGain = slot.inTarget = 0.0;
    slot.outGain = 1.0;
    slot.silentSamples = slot.releaseSamples = 0;
    slot.recentPeak = 0.0;
    slot.holdOthers = 0;
    slot.chorus.reset();
    slot.preEq.s1L = slot.preEq.s1R = slot.preEq.s2L = slot.preEq.s2R = 0.0;
}

// idle() has already set type to -1, so the unit that played is no longer known here and each
// existing unit is cleared.
void ReverbTypes::stop (Slot& slot) noexcept
{
    idle (slot);
    if (slot.rack != nullptr)
        slot.rack->clear();
    if (slot.chamber != nullptr)
        slot.chamber->resetAll();
    if (slot.hall != nullptr)
        slot.hall->resetAll();
    if (slot.coil != nullptr)
        slot.coil->resetAll();
    if (slot.plate != nullptr)
        slot.plate->resetAll();
}

// Stops feeding the unit but keeps its output at full level, so the tail decays naturally. inGain
// is left where it is, and the ramp starts from there even if the slot was still fading in.
void ReverbTypes::release (Slot& slot) noexcept
{
    slot.state = Slot::Releasing;
    slot.inTarget = 0.0;
    slot.silentSamples = slot.releaseSamples = 0;
}

// Ramps the input back up from its current gain. The unit was never cleared, so the old tail goes
// on under the new input.
void ReverbTypes::revive (Slot& slot) noexcept
{
    slot.state = Slot::Active;
    slot.inTarget = 1.0;
    slot.releaseSamples = 0;
}

// Clears the chosen unit before it sounds, then opens its input: at once when instant, otherwise
// over the 20 ms ramp. The output gain begins at 1 because only the input is faded in.
void ReverbTypes::start (Slot& slot, int type, bool instant) noexcept
{
    slot.type = type;
    if (type == 1 && slot.hall != nullptr)
        slot.hall->resetAll();
    if (type == 4 && slot.coil != nullptr)
        slot.coil->resetAll();
    if (type == 2 && slot.plate != nullptr)
        slot.plate->resetAll();
    if (type == 6 && slot.rack != nullptr)
        slot.rack->start();
    if (type == 3 && slot.chamber != nullptr)
        slot.chamber->resetAll();
    slot.state = Slot::Active;
    slot.inGain = instant ? 1.0 : 0.0;
    slot.inTarget = 1.0;
    slot.outGain = 1.0;
    slot.silentSamples = slot.releaseSamples = 0;
    slot.holdOthers = 0;
    slot.makeupDb = kMakeupDb[unitIndexFor (type)];
    pending = -1;
}

// Runs at the start of each chunk with the wanted type, so it must be harmless when nothing has
// changed: with the type already active and the other slot idle, it alters no gain or state. It is
// called again at the end of a chunk while a type is pending.
void ReverbTypes::route (int type, bool instant) noexcept
{
    if (! isSlotType (type))
    {
        for (Slot* s : { &slotA, &slotB })
            if (s->state == Slot::Active)
                release (*s);
        pending = -1;
        return;
    }

    if (plays (slotA, type) || plays (slotB, type))
    {
        Slot& keep = plays (slotA, type) ? slotA : slotB;
        Slot& other = &keep == &slotA ? slotB : slotA;
        if (keep.state == Slot::Releasing)
            revive (keep);
        // While the kept slot's hold is running, the other slot stays active and fed. The first
        // call after the hold has run out releases it.
        if (other.state == Slot::Active && keep.holdOthers <= 0)
            release (other);
        pending = -1;
        return;
    }

    // A slowly building type started beside a playing one: the playing one stays fed while the
    // new one builds, and is released once its hold has passed (above).
    const bool hold = buildsSlowly (type) && ! instant && (slotA.state == Slot::Idle) != (slotB.state == Slot::Idle)
                   && (slotA.state == Slot::Active || slotB.state == Slot::Active);
    if (hold)
    {
        // The hold is set after start() because start() zeroes it. The comparison by type finds
        // the new slot: the other one is active with a different type, or the branch above would
        // have returned.
        start (slotA.state == Slot::Idle ? slotA : slotB, type, false);
        (slotA.type == type ? slotA : slotB).holdOthers = buildHoldSamples();
        return;
    }

    for (Slot* s : { &slotA, &slotB })
        if (s->state == Slot::Active)
            release (*s);

    // A slot just released above still rings, so it is not free. With type 1 active in slot A and
    // B idle, a change to type 2 starts in B while A decays.
    if (slotA.state == Slot::Idle)
        start (slotA, type, instant);
    else if (slotB.state == Slot::Idle)
        start (slotB, type, instant);
    else
    {
        // Both busy: push one into its output fade so a slot frees soon. The quieter one goes,
        // so the louder tail carries the wet level while the new type waits and fades in (a
        // just-started type faded instead of an older, louder tail would leave a hole of up to
        // 30 dB). Equal levels fall back to the older release (slot A on a tie).
        if (slotA.state != Slot::Fading && slotB.state != Slot::Fading)
        {
            // With recent peaks of 0.5 in A and 0.02 in B, B fades. If a slot is already fading,
            // no second one is pushed, so repeated calls while waiting leave the louder tail
            // alone.
            const bool fadeB = slotA.recentPeak != slotB.recentPeak ? slotB.recentPeak < slotA.recentPeak
                                                                    : slotB.releaseSamples > slotA.releaseSamples;
            (fadeB ? slotB : slotA).state = Slot::Fading;
        }
        pending = type;
    }
}

// Turns the shared knobs into the parameters of the slot's current type, once per chunk. A
// releasing slot is mapped too, so knob moves also reach a tail that is still ringing.
void ReverbTypes::mapKnobs (Slot& slot, const TypeKnobs& knobsIn, const TypeDev* dev) noexcept
{
    const TypeKnobs knobs = finiteKnobs (knobsIn);
    const int type = slot.type;
    const float key[4] { knobs.expanse, knobs.dimension, knobs.diffusion, knobs.modDepth };
    // The decay figures are worked out again only when the type or one of these four knobs
    // changes. A new input to typeTargetRt60() must join the key, or the slot would go on using a
    // stale decay.
    if (type != slot.decayType || ! std::equal (key, key + 4, slot.decayKnobs))
    {
        const double target = expanse_cal::typeTargetRt60 (type, key[0], key[1], key[2], key[3]);
        slot.targetRt60 = target;
        slot.rawDecay = expanse_cal::rawDecayFor (type, target);
        slot.decayType = type;
        std::copy (key, key + 4, slot.decayKnobs);
    }

    if (type == 1)
    {
        auto& p = slot.hallParams;
        p.decay = (float) slot.rawDecay * typeDevValue (kXDecayMul, dev);
        // With a size multiplier of 1, dimension 2 gives size 1, while dimension 0.3 gives 0.15
        // and is raised to 0.25.
        p.size = std::clamp (knobs.dimension * 0.5f * typeDevValue (kXSizeMul, dev), 0.25f, 2.5f);
        p.diffusion = std::clamp (knobs.diffusion * typeDevValue (kXDiffMul, dev), 0.0f, 1.3f);
        p.tone = (float) typeTone (knobs.damping);
        p.early = typeDevValue (kXEarly, dev);
        p.wander = typeDevValue (kXWander, dev);
        p.width = typeDevValue (kXWidth, dev);
        p.modDepth = knobs.modDepth;
        p.modRate = knobs.modRate;
        // The first argument is not the type number: types 1, 2, 3, 4 and 6 pass 0, 1, 2, 3 and 4.
        p.modAmount = typeModAmount (0, knobs.dimension, knobs.modScale);

        if (slot.hall != nullptr)
        {
            // Tuning values live in the unit itself and not in the slot's parameters, hence the
            // null check.
            auto& t = slot.hall->tuning;
            t.lowDecay = typeDevValue (kXLowDecay, dev);
            t.highDecay = typeDevValue (kXHighDecay, dev);
            t.coupling = typeDevValue (kXCoupling, dev);
            t.lowShelfDb = typeDevValue (kXLowLift, dev);
            t.topHz = typeDevValue (kXTop, dev);
        }
    }
    if (type == 4)
    {
        auto& p = slot.coilParams;
        const float decay = (float) slot.rawDecay * typeDevValue (kCoDecayMul, dev);
        p.decay = decay < 0.1f ? 0.1f : std::min (decay, 60.0f);
        p.chirp = std::clamp (knobs.dimension * typeDevValue (kCoChirpMul, dev), 0.0f, 5.0f);
        p.diffusion = std::clamp (knobs.diffusion, 0.0f, 1.5f);
        p.tone = (float) typeTone (knobs.damping);
        p.echoes = typeDevValue (kCoEchoes, dev);
        p.attack = typeDevValue (kCoAttack, dev);
        p.wash = typeDevValue (kCoWash, dev);
        p.modDepth = knobs.modDepth;
        p.modRate = knobs.modRate;
        p.modAmount = typeModAmount (3, knobs.dimension, knobs.modScale);
    }
    if (type == 2)
    {
        auto& p = slot.plateParams;
        p.decay = (float) slot.rawDecay * typeDevValue (kPlDecayMul, dev);
        p.size = std::clamp (knobs.dimension * 0.5f, 0.25f, 2.5f);
        p.diffusion = std::clamp (knobs.diffusion * typeDevValue (kPlDiffMul, dev), 0.0f, 1.5f);
        p.tone = (float) typeTone (knobs.damping) + typeDevValue (kPlRollOct, dev);
        p.width = typeDevValue (kPlWidth, dev);
        p.modDepth = knobs.modDepth;
        p.modRate = knobs.modRate;
        p.modAmount = typeModAmount (1, knobs.dimension, knobs.modScale);

        if (slot.plate != nullptr)
        {
            auto& t = slot.plate->tuning;
            // Decibels around a base level of 0.2: 0 dB gives 0.2 and -20 dB gives 0.02.
            t.earlyLevel = 0.2 * std::pow (10.0, typeDevValue (kPlEarlyDb, dev) / 20.0);
            t.earlyToneHz = typeDevValue (kPlEarlyHz, dev);
            t.highT60 = typeDevValue (kPlHighT60, dev);
            t.swellScale = typeDevValue (kPlSwellMul, dev);
            t.floorDb = typeDevValue (kPlFloorDb, dev);
        }
    }
    if (type == 3)
    {
        auto& p = slot.chamberParams;
        p.decay = (float) slot.rawDecay * typeDevValue (kCDecayMul, dev);
        p.size = std::clamp (knobs.dimension * 0.5f * typeDevValue (kCSizeMul, dev), 0.5f, 2.0f);
        p.diffusion = std::clamp (knobs.diffusion * typeDevValue (kCDiffMul, dev), 0.0f, 1.5f);
        p.tone = (float) typeTone (knobs.damping);
        p.early = typeDevValue (kCEarly, dev);
        p.bloom = typeDevValue (kCBloom, dev);
        p.width = typeDevValue (kCWidth, dev);
        p.modDepth = knobs.modDepth;
        p.modRate = knobs.modRate;
        p.modAmount = typeModAmount (2, knobs.dimension, knobs.modScale);
    }
    if (type == 6)
        nimbrel::rack::mapRackKnobs (slot.rack.get(), slot.rackParams, knobs, slot.targetRt60,
                                     typeTone (knobs.damping), typeModAmount (4, knobs.dimension, knobs.modScale), dev);
}

// Replaces the work buffers with the unit's output. Hall and rack process the doubles in place;
// plate, coil and chamber take floats, so their signal goes through floatL and floatR and back. n
// must not exceed maxBlock, the size of these buffers.
void ReverbTypes::runUnit (Slot& slot, int n) noexcept
{
    if (slot.type == 1 && slot.hall != nullptr)
    {
        slot.hall->process (slot.workL.data(), slot.workR.data(), n, slot.hallParams);
        return;
    }
    if (slot.type == 6 && slot.rack != nullptr)
    {
        slot.rack->process (slot.workL.data(), slot.workR.data(), n, slot.rackParams, slot.chorus);
        return;
    }
    const bool plateUnit = slot.type == 2 && slot.plate != nullptr;
    const bool springUnit = slot.type == 4 && slot.coil != nullptr;
    const bool chamberUnit = slot.type == 3 && slot.chamber != nullptr;
    if (plateUnit || springUnit || chamberUnit)
    {
        float* fl = slot.floatL.data();
        float* fr = slot.floatR.data();
        for (int i = 0; i < n; ++i)
        {
            fl[i] = (float) slot.workL[(size_t) i];
            fr[i] = (float) slot.workR[(size_t) i];
        }
        if (plateUnit)
        {
            slot.plate->configure (slot.plateParams);
            slot.plate->process (fl, fr, n);
        }
        else if (chamberUnit)
        {
            slot.chamber->process (fl, fr, fl, fr, n, slot.chamberParams);
        }
        else
        {
            slot.coil->process (fl, fr, n, slot.coilParams);
        }
        for (int i = 0; i < n; ++i)
        {
            slot.workL[(size_t) i] = fl[i];
            slot.workR[(size_t) i] = fr[i];
        }
        return;
    }
    // Without a matching unit the buffers still hold the scaled input, which would be added to the
    // output as if it were reverb, so they are silenced.
    std::fill (slot.workL.begin(), slot.workL.begin() + n, 0.0);
    std::fill (slot.workR.begin(), slot.workR.begin() + n, 0.0);
}

// The slot's input at a held gain: every sample scaled alike, so the loop runs in lanes.
NIMBREL_CLONES static void scaleInput (const double* inL, const double* inR, double* workL, double* workR, int n,
                                       double gain) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        workL[i] = inL[i] * gain;
        workR[i] = inR[i] * gain;
    }
}

// The pre-EQ's two channels side by side, one per lane, with the scalar section's operations: the
// two recursions overlap instead of running one after the other.
NIMBREL_CLONES static void preEqPair (ReverbTypes::Slot::PreEq& eq, double* workL, double* workR, int n) noexcept
{
    using nimbrel::lanes::Double2;
    const double b0 = eq.b0, b1 = eq.b1, b2 = eq.b2, a1 = eq.a1, a2 = eq.a2;
    Double2 s1 { eq.s1L, eq.s1R }, s2 { eq.s2L, eq.s2R };
    for (int i = 0; i < n; ++i)
    {
        const Double2 x { workL[i], workR[i] };
        const Double2 y = b0 * x + s1;
        // s1 needs the s2 of the previous sample, so it must be updated before s2 is overwritten
        // on the next line.
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        workL[i] = y[0];
        workR[i] = y[1];
    }
    eq.s1L = s1[0];
    eq.s1R = s1[1];
    eq.s2L = s2[0];
    eq.s2R = s2[1];
}

// A slot's output added at a held gain; returns the chunk's peak. The peak is taken in four lanes
// and then across them: a value is kept only where it is larger, so no NaN enters, and the largest
// of values >= +0 does not depend on the order. A sample whose left is NaN gives no peak, as in
// the plain std::max.
NIMBREL_CLONES static double addSteadyOutput (const double* workL, const double* workR, double* outL, double* outR,
                                              int n, double makeup, double out) noexcept
{
    using nimbrel::lanes::Double2;
    using nimbrel::lanes::Mask2;
    Double2 peaks[2] {};
    auto keep = [] (Double2& stored, Double2 l, Double2 r) noexcept
    {
        const Double2 al = nimbrel::lanes::abs (l), ar = nimbrel::lanes::abs (r);
        const Double2 m = (Mask2) (al < ar) ? ar : al;
        stored = (Mask2) (stored < m) ? m : stored;
    };
    // Samples go in groups of four, two pairs at a time, and the plain loop below takes the rest:
    // with n = 10, eight run in lanes and two singly.
    int i = 0;
    for (; i + 4 <= n; i += 4)
        for (int h = 0; h < 2; ++h)
        {
            const int k = i + 2 * h;
            const Double2 l = Double2 { workL[k], workL[k + 1] } * makeup * out;
            const Double2 r = Double2 { workR[k], workR[k + 1] } * makeup * out;
            outL[k] += l[0];
            outL[k + 1] += l[1];
            outR[k] += r[0];
            outR[k + 1] += r[1];
            keep (peaks[h], l, r);
        }
    double peak = 0.0;
    for (const auto& p : peaks)
        peak = std::max (peak, std::max (p[0], p[1]));
    for (; i < n; ++i)
    {
        const double l = workL[i] * makeup * out;
        const double r = workR[i] * makeup * out;
        outL[i] += l;
        outR[i] += r;
        peak = std::max (peak, std::max (std::abs (l), std::abs (r)));
    }
    return peak;
}

// Adds the slot's output to outL and outR rather than overwriting them, so both slots can share
// one pair of buffers. The state changes at the end take effect from the next chunk.
void ReverbTypes::runSlot (Slot& slot, const TypeKnobs& knobs, const TypeDev* dev, const double* inL,
                           const double* inR, double* outL, double* outR, int n) noexcept
{
    if (slot.state == Slot::Idle || n < 1 || n > maxBlock)
        return;

    mapKnobs (slot, knobs, dev);
    const PreEqSettings eqSet = preEqFor (slot.type, dev);

    auto& eq = slot.preEq;
    // The filter is designed again only when a setting or the sample rate differs from the last
    // design. A gain of 0 dB switches it off altogether.
    if (eqSet.freqHz != eq.freqHz || eqSet.q != eq.q || eqSet.gainDb != eq.gainDb || sampleRate != eq.rate)
    {
        eq.freqHz = eqSet.freqHz;
        eq.q = eqSet.q;
        eq.gainDb = eqSet.gainDb;
        eq.rate = sampleRate;
        const bool wasOn = eq.on;
        eq.on = eqSet.gainDb != 0.0;
        if (eq.on)
        {
            // State left from an earlier use would click when the filter comes back on. A filter
            // that stays on keeps its state, so a change of settings does not interrupt the
            // signal.
            if (! wasOn)
                eq.s1L = eq.s1R = eq.s2L = eq.s2R = 0.0;
            const BiquadCoeffs c = designMatchedPeak (eqSet.gainDb, eqSet.freqHz, eqSet.q, sampleRate);
            eq.b0 = c.b0;
            eq.b1 = c.b1;
            eq.b2 = c.b2;
            eq.a1 = c.a1;
            eq.a2 = c.a2;
        }
    }

    // The trim and the type's makeup add up in decibels before conversion: 2 dB and 4 dB make 6
    // dB, a factor of about 1.995.
    slot.makeupLin = std::pow (10.0, (eqSet.trimDb + slot.makeupDb) / 20.0);

    double gain = slot.inGain;
    const double target = slot.inTarget;
    double* workL = slot.workL.data();
    double* workR = slot.workR.data();
    if (gain == target)
        scaleInput (inL, inR, workL, workR, n, gain);
    else
    {
        for (int i = 0; i < n; ++i)
        {
            // min and max stop the ramp exactly on the target, so the equality test above can pick
            // the faster constant-gain loop in the next chunk.
            if (gain != target)
                gain = gain < target ? std::min (gain + fadeStep, target) : std::max (gain - fadeStep, target);
            workL[i] = inL[i] * gain;
            workR[i] = inR[i] * gain;
        }
    }
    slot.inGain = gain;

    if (eq.on)
        preEqPair (eq, workL, workR, n);

    runUnit (slot, n);

    const bool fading = slot.state == Slot::Fading;
    double out = slot.outGain;
    double peak = 0.0;
    const double makeup = slot.makeupLin;
    if (! fading)
        peak = addSteadyOutput (workL, workR, outL, outR, n, makeup, out);
    else
        for (int i = 0; i < n; ++i)
        {
            // Fading lowers the output, tail included, by one step per sample and stops at 0. From
            // full level that takes 960 samples at 48 kHz.
            out = std::max (out - fadeStep, 0.0);
            const double l = workL[i] * makeup * out;
            const double r = workR[i] * makeup * out;
            outL[i] += l;
            outR[i] += r;
            peak = std::max (peak, std::max (std::abs (l), std::abs (r)));
        }
    slot.outGain = out;
    // The peak of this chunk alone, which route() compares when both slots are busy.
    slot.recentPeak = peak;
    // A hold of 1000 samples in chunks of 256 runs 744, 488, 232, -24, and the next route() call
    // releases the other slot. A slot that is no longer active drops its hold.
    if (slot.holdOthers > 0)
        slot.holdOthers = slot.state == Slot::Active ? slot.holdOthers - n : 0;

    if (slot.state == Slot::Releasing)
    {
        // Neither count begins until the input ramp has reached 0, so a pause in the music cannot
        // end a slot that is still being fed.
        if (slot.inGain <= 0.0)
        {
            // The quiet time must be unbroken: one chunk peaking at 1e-4 (-80 dB) or more sets it
            // back to 0. A tail that never gets that quiet is sent to Fading once releaseLimit is
            // reached.
            slot.silentSamples = peak < 1e-4 ? slot.silentSamples + n : 0;
            slot.releaseSamples += n;
            if (slot.silentSamples >= quietLimit)
                stop (slot);
            else if (slot.releaseSamples >= releaseLimit)
                slot.state = Slot::Fading;
        }
    }
    else if (slot.state == Slot::Fading && slot.outGain <= 0.0)
        stop (slot);
}

// Returns false with the output untouched when there is nothing to play, before prepare(), or when
// n is outside 1 to maxBlock, so the caller must split longer blocks. On true, outL and outR hold
// only the slots' output. The first chunk starts its type at full input gain.
bool ReverbTypes::processChunk (int type, bool firstChunk, const TypeKnobs& knobs, const double* inL,
                                const double* inR, double* outL, double* outR, int n) noexcept
{
    if (n < 1 || ! prepared || n > maxBlock)
        return false;

    route (type, firstChunk);
    if (pending < 0 && isIdle())
        return false;

    // The output is zeroed before the slots read their input, so inL and inR must not share memory
    // with outL and outR.
    std::fill (outL, outL + n, 0.0);
    std::fill (outR, outR + n, 0.0);
    if (slotA.state != Slot::Idle)
        runSlot (slotA, knobs, nullptr, inL, inR, outL, outR, n);
    if (slotB.state != Slot::Idle)
        runSlot (slotB, knobs, nullptr, inL, inR, outL, outR, n);
    // A slot may have finished its fade in this chunk; trying again now lets the waiting type
    // start there and sound from the next chunk. If both are still busy, the type stays pending.
    if (pending >= 0)
        route (pending, false);
    return true;
}
} // namespace nimbrel::dsp
