#pragma once

#include "dsp/EngineRamps.h"
#include "mirel/ExpanseCalibration.h"
#include "mirel/VaneReverb.h"

#include <cstdint>
#include <memory>

namespace nimbrel::dsp
{
// Up to three MIREL voices per engine: voice 0 belongs to the engine, voices 1 and 2 to the
// pool. A dimension change crossfades the input into a fresh voice started at the new size
// while the old voice rings out; other settings reach every playing voice at once.
class MirelVoicePool
{
public:
    static constexpr int kSlots = 3;
    static constexpr int32_t kSinceSwitchCap = 1 << 30;

    enum SlotState : int32_t { idle = 0, active = 1, releasing = 2, fading = 3 };

    struct Gain
    {
        float current = 0.0f;
        float step = 0.0f;
        float target = 0.0f;
        int32_t count = 0;

        float next() noexcept
        {
            const float v = current;
            if (count > 0)
            {
                current += step;
                if (--count == 0)
                    current = target;
            }
            return v;
        }
    };

    struct PoolSlot
    {
        int32_t state = idle;
        float dim = 0.0f;
        Gain feed;
        Gain output { 1.0f, 0.0f, 1.0f, 0 };
        int32_t silent = 0;
        int64_t releaseSerial = 0;
    };

    struct Settings
    {
        float decay = kSettingDefaults.decay;
        float damping = kSettingDefaults.damping;
        float diffusion = kSettingDefaults.diffusion;
        float modDepth = kSettingDefaults.modDepth;
        float modRate = kSettingDefaults.modRate;
    };

    // The smoothed knob values of a chunk, plus the unsmoothed dimension control. A NaN or
    // infinite knob counts as its default.
    struct Knobs
    {
        float expanse = kSettingDefaults.decay;
        float dimension = kSettingDefaults.size;
        float diffusion = kSettingDefaults.diffusion;
        float damping = kSettingDefaults.damping;
        float modDepth = kSettingDefaults.modDepth;
        float modRate = kSettingDefaults.modRate;
        float dimensionControl = kSettingDefaults.size;
    };

    MirelVoicePool() = default;
    MirelVoicePool (const MirelVoicePool&) = delete;
    MirelVoicePool& operator= (const MirelVoicePool&) = delete;

    // Builds and prepares voices 1 and 2 and the buffers; voice0 is the engine's own,
    // already prepared voice. Allocates; not on the audio thread.
    void prepare (double sampleRate, int maxChunk, VaneReverb& voice0, const float phases[4]);

    // Sets the phase record and seeds the extra voices from it (voice 0 is seeded by its owner).
    void setPhases (const float phases[4]) noexcept;

    // Clears voices 1 and 2, puts the slots back to their start and un-parks the voices; the
    // engine resets voice 0.
    void reset() noexcept;

    // Voice decay, pool settings and target dimension of the chunk (before the voice step).
    void computeSettings (const Knobs& knobs, const ShortDecay& shortDecay) noexcept;

    // The voice step on the wet buffers, in place: input fade, pool or parked silence, parking test.
    void process (double* wetL, double* wetR, int n, int reverbType, bool firstChunk) noexcept;

    // State, read by the engine and the tests.
    bool isReady() const noexcept { return ready; }
    bool isParked() const noexcept { return mirelParked; }
    int currentSlot() const noexcept { return current; }
    const PoolSlot& slot (int k) const noexcept { return slots[k]; }
    VaneReverb* voice (int k) noexcept { return k == 0 ? voice0 : extra[k - 1].get(); }
    const Settings& settings() const noexcept { return poolSettings; }
    float targetDimension() const noexcept { return targetDim; }
    bool resetDoneThisChunk() const noexcept { return resetDone; }

    double switchInterval = 0.25;

private:
    void startSlots() noexcept;
    void recycle (int k) noexcept;
    void runPool (double* wetL, double* wetR, int n) noexcept;

    double rate = 48000.0;
    int maxChunk = 512;
    bool ready = false;
    VaneReverb* voice0 = nullptr;
    std::unique_ptr<VaneReverb> extra[2];
    std::unique_ptr<double[]> scratchL[kSlots], scratchR[kSlots];
    std::unique_ptr<double[]> feedL, feedR;
    PoolSlot slots[kSlots];
    int current = 0;
    int32_t sinceSwitch = kSinceSwitchCap;
    int64_t releaseCounter = 0;
    bool resetDone = false;
    float targetDim = 2.0f;
    Settings poolSettings;
    float phaseRecord[4] {};

    OnOffRamp rampD;  // fade of the voices' input while another type plays
    bool mirelParked = false;
    int64_t parkCount = 0;
};
} // namespace nimbrel::dsp
