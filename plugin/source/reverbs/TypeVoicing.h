#pragma once

#include "dsp/FiniteClamp.h"
#include "mirel/ExpanseCalibration.h"

#include <cstdint>

namespace nimbrel::dsp
{
// The seven knob values the engine hands the reverb-type slots every chunk.
struct TypeKnobs
{
    float expanse = 3.2f;     // decay setting, seconds
    float dimension = 1.0f;
    float damping = 0.4f;     // the damping parameter x 0.8
    float diffusion = 1.0f;
    float modDepth = 1.0f;
    float modRate = 0.1f;     // Hz
    float modScale = 80.0f;
};

// The knobs with each NaN or infinity replaced by the control's default: a NaN dimension or
// modulation crashed the BLOOM rack and left HALL, PLATE, CHAMBER and SPRING ringing NaN.
inline TypeKnobs finiteKnobs (const TypeKnobs& k) noexcept
{
    const SettingDefaults& d = kSettingDefaults;
    return { finiteOr (k.expanse, d.decay), finiteOr (k.dimension, d.size), finiteOr (k.damping, d.damping),
             finiteOr (k.diffusion, d.diffusion), finiteOr (k.modDepth, d.modDepth), finiteOr (k.modRate, d.modRate),
             finiteOr (k.modScale, TypeKnobs {}.modScale) };
}

inline constexpr int kNumTypeDevRows = 59;

// Override record for the voicing values; the engine keeps one, disabled, and never passes it.
struct TypeDev
{
    bool enabled = false;
    float values[kNumTypeDevRows] {};
};

struct TypeDevRow
{
    int32_t index;
    const char* id;
    int32_t group;   // 0 MIREL, 1 HALL, 2 PLATE, 3 CHAMBER, 4 SPRING, 5 BLOOM
    const char* label;
    float min, max, defaultValue, step;
    const char* unit;
};

// The voicing table of the reverb types.
extern const TypeDevRow kTypeDevSpec[kNumTypeDevRows];

// Row numbers of kTypeDevSpec read by the knob mapping.
enum TypeDevIndex : int
{
    kCDecayMul = 8, kCEarly, kCBloom, kCSizeMul, kCDiffMul, kCWidth, kCPreDb, kCPreHz, kCPreQ, kCTrimDb,
    kXDecayMul = 18, kXEarly, kXSizeMul, kXDiffMul, kXLowDecay, kXHighDecay, kXLowLift, kXTop, kXCoupling,
    kXWander, kXWidth, kXTrimDb,
    kPlDecayMul = 30, kPlSwellMul, kPlFloorDb, kPlEarlyDb, kPlEarlyHz, kPlRollOct, kPlHighT60, kPlDiffMul,
    kPlWidth, kPlPreDb, kPlPreHz, kPlPreQ, kPlTrimDb,
    kBDecayMul = 43, kBSizeMul, kBToneTrim, kBWidth, kBPredelay, kBBits, kBTrimDb,
    kCoDecayMul = 50, kCoEchoes, kCoChirpMul, kCoAttack, kCoWash, kCoPreDb, kCoPreHz, kCoPreQ, kCoTrimDb
};

// The voicing value of a row: the override when a record is supplied, else the default.
inline float typeDevValue (int row, const TypeDev* dev) noexcept
{
    return dev != nullptr ? dev->values[row] : kTypeDevSpec[row].defaultValue;
}

// Unit index h of the per-unit tables: hall 0, plate 1, chamber 2, coil 3, rack 4.
inline int unitIndexFor (int type) noexcept
{
    return type >= 1 && type <= 3 ? type - 1 : type == 4 ? 3 : 4;
}

// Per-unit tables indexed by the unit index.
inline constexpr float kMakeupDb[5] { 2.8f, -1.58f, -6.51f, -4.59f, -5.56f };
inline constexpr float kModDepthMul[5] { 0.35f, 0.41f, 0.6f, 0.63f, 2.0f };
inline constexpr float kModDimFollow[5] { 0.0f, 0.9f, 0.45f, 0.55f, 0.0f };

// Modulation amount of a unit (already containing modScale): 28 for the hall at modScale 80.
float typeModAmount (int unit, float dimension, float modScale) noexcept;

// Tone from -1 (damping 0) through 0 (0.903 of the damping range) to +1 (full damping).
double typeTone (float damping) noexcept;

// Pre-equaliser settings and level trim of a type.
struct PreEqSettings
{
    double freqHz = 1000.0, q = 1.0, gainDb = 0.0, trimDb = 0.0;
};

PreEqSettings preEqFor (int type, const TypeDev* dev) noexcept;

struct BiquadCoeffs
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

// Matched second-order peaking filter: the analog prototype's magnitude at 0 Hz, at the centre
// frequency and at Nyquist.
BiquadCoeffs designMatchedPeak (double gainDb, double freqHz, double q, double sampleRate) noexcept;
} // namespace nimbrel::dsp
