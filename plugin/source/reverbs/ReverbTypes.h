#pragma once

// reverbs/: the two crossfading reverb-type slots with their knob mapping, voicing and decay
// calibration; one folder per unit below (hall, plate, spring, chamber, rack, reverse).

#include "dsp/DryChorus.h"
#include "reverbs/chamber/ChamberUnit.h"
#include "reverbs/hall/HallUnit.h"
#include "reverbs/plate/PlateUnit.h"
#include "reverbs/rack/RackVerb.h"
#include "reverbs/SlotMemory.h"
#include "reverbs/spring/SpringUnit.h"
#include "reverbs/TypeVoicing.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace nimbrel::dsp
{
// The two crossfading slots that play the reverb types other than MIREL and REVERSE
// (1 HALL, 2 PLATE, 3 CHAMBER, 4 SPRING, 6 BLOOM). A change of type releases the old slot,
// whose tail rings on with its input faded out over 20 ms, and fades the new type in.
class ReverbTypes
{
public:
    struct Slot
    {
        enum State : int32_t { Idle = 0, Active = 1, Releasing = 2, Fading = 3 };

        struct PreEq
        {
            double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
            double s1L = 0.0, s1R = 0.0, s2L = 0.0, s2R = 0.0;
            // Inputs of the last design; the initial values force a design on the first run.
            double freqHz = -1.0, q = -1.0, gainDb = 0.0, rate = -1.0;
            bool on = false;
        };

        int32_t state = Idle;
        int32_t type = -1;
        double inGain = 0.0, inTarget = 0.0, outGain = 1.0;
        double makeupDb = 0.0, makeupLin = 1.0;
        int64_t silentSamples = 0, releaseSamples = 0;
        double recentPeak = 0.0;   // the slot's output peak over its last chunk
        // A type that builds slowly (BLOOM) keeps the type it replaced fed this many samples
        // more, so that the old tail does not fade before the new sound has built.
        int64_t holdOthers = 0;

        // The calibrated raw decay and the knobs it was computed for (recomputed when they move).
        float decayKnobs[4] { -1.0f, -1.0f, -1.0f, -1.0f };
        int32_t decayType = -1;
        double rawDecay = 0.0;
        double targetRt60 = 0.0;

        // 0.8 MB: on pages mapped in one call (see mapZeroedPages) rather than faulted in one by one.
        struct MappedRackDelete { void operator() (nimbrel::rack::RackVerb* r) const noexcept; };
        std::unique_ptr<nimbrel::rack::RackVerb, MappedRackDelete> rack;
        nimbrel::rack::RackParams rackParams;
        std::unique_ptr<nimbrel::chamber::Unit> chamber;
        nimbrel::chamber::UnitParams chamberParams;

        std::unique_ptr<nimbrel::hall::Unit> hall;
        nimbrel::hall::UnitParams hallParams;
        std::unique_ptr<nimbrel::coil::Unit> coil;
        nimbrel::coil::UnitParams coilParams;
        std::unique_ptr<nimbrel::plate::Unit> plate;
        nimbrel::plate::UnitParams plateParams;

        DryChorus chorus;
        PreEq preEq;
        std::vector<float> floatL, floatR;
        std::vector<double> workL, workR;
    };

    // Per-unit tables, indexed hall 0, plate 1, chamber 2, coil 3, rack 4.
    static constexpr const float (&kMakeupDb)[5] = nimbrel::dsp::kMakeupDb;
    static constexpr const float (&kModDepthMul)[5] = nimbrel::dsp::kModDepthMul;
    static constexpr const float (&kModDimFollow)[5] = nimbrel::dsp::kModDimFollow;

    ReverbTypes() = default;
    ReverbTypes (const ReverbTypes&) = delete;
    ReverbTypes& operator= (const ReverbTypes&) = delete;

    // Builds the units once, sizes everything for the rate and largest chunk, stops both slots.
    void prepare (double sampleRate, int block);

    // Selects the reverb type; `instant` starts a new type without its input fade-in.
    void route (int type, bool instant) noexcept;

    // Runs one slot that is not Idle on n <= maxBlock samples, adding its output into outL/outR.
    void runSlot (Slot& slot, const TypeKnobs& knobs, const TypeDev* dev, const double* inL, const double* inR,
                  double* outL, double* outR, int n) noexcept;

    // One engine chunk: route, clear the outputs and run the slots that are not Idle, then hand a
    // pending type to a slot that freed up. Returns whether anything was written into outL/outR;
    // skips everything for n < 1, before prepare, or for n > maxBlock.
    bool processChunk (int type, bool firstChunk, const TypeKnobs& knobs, const double* inL, const double* inR,
                       double* outL, double* outR, int n) noexcept;

    void stop (Slot& slot) noexcept;
    void applyVoice (Slot& slot) noexcept;

    // How long a newly chosen BLOOM keeps the type it replaces fed (its delays are long: its sound
    // builds over a few hundred milliseconds while a released tail has begun to fall).
    static constexpr double kBuildHoldSeconds = 0.5;
    static bool buildsSlowly (int type) noexcept { return type == 6; }
    int64_t buildHoldSamples() const noexcept { return (int64_t) (kBuildHoldSeconds * sampleRate); }

    bool isIdle() const noexcept { return slotA.state == Slot::Idle && slotB.state == Slot::Idle; }
    // Bytes of the blocks that both slots' hall and plate units take their delay memory from.
    std::size_t unitMemoryBytes() const noexcept { return unitMemory.reservedBytes(); }

    Slot slotA, slotB;
    double sampleRate = 44100.0;
    double fadeStep = 1.0 / 882.0;
    double voicePhases[4] {};
    double chorusPhase = 0.0;
    uint32_t seed = 0;
    int32_t maxBlock = 1;
    int64_t quietLimit = 0;
    int64_t releaseLimit = 0;
    int32_t pending = -1;
    bool prepared = false;

private:
    // Delay memory of both slots' hall and plate units (4.2 MB at 48 kHz), in 2 MB pages.
    SlotMemory unitMemory;

    void release (Slot& slot) noexcept;
    void revive (Slot& slot) noexcept;
    // A stopped slot's own state, leaving its units as they are.
    void idle (Slot& slot) noexcept;
    void start (Slot& slot, int type, bool instant) noexcept;
    void mapKnobs (Slot& slot, const TypeKnobs& knobs, const TypeDev* dev) noexcept;
    void runUnit (Slot& slot, int n) noexcept;
};
} // namespace nimbrel::dsp
