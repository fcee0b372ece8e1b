#pragma once

// Decay calibration of the reverb types against the MIREL network's measured RT60, so that
// every type rings as long as the network would at the same EXPANSE and DIMENSION.

namespace nimbrel::dsp::expanse_cal
{
inline constexpr int kNumCalRaw = 22;

// Raw decay settings at which every unit's RT60 was measured.
extern const double kCalRaw[kNumCalRaw];

struct CalRow
{
    int type;
    double rt60[kNumCalRaw];
};

// Measured RT60 (s) of each unit at the kCalRaw settings: CHAMBER, HALL, PLATE, BLOOM, SPRING.
extern const CalRow kCalRows[5];

struct ShortTail
{
    int type;
    double shortest;   // the type's RT60 at its shortest setting
    double floor[7];   // shortest RT60 at dimension 0.5, 1, 1.5, 2, 3, 4, 5 (page read-out only)
};

// PLATE, CHAMBER, HALL, SPRING, BLOOM.
extern const ShortTail kShortTails[5];

// The measured row of a slot type (1, 2, 3, 4, 6), or null.
const CalRow* calRowFor (int type) noexcept;
const ShortTail* shortTailFor (int type) noexcept;

// The network's RT60 bent at the short end so that its shortest setting reads 0.5 s
// (active only when that shortest RT60 lies between 0.4 and 0.6 s).
double bentNbRt60 (double expanse, double dimension, double diffusion, double modDepth) noexcept;

// The RT60 (s) a type should ring for at these knob values; other types get the bent
// network RT60.
double typeTargetRt60 (int type, double expanse, double dimension, double diffusion, double modDepth) noexcept;

// The same rule on any network: `networkRt60 (decaySetting)` gives the network's measured RT60
// at the knob values in question.
double typeTargetRt60From (int type, double expanse, double (*networkRt60) (double, const void*),
                           const void* context) noexcept;

// The raw decay setting of the type's unit that gives `rt60`, by log-log inverse lookup in
// the unit's measured row; other types return the argument.
double rawDecayFor (int type, double rt60) noexcept;
} // namespace nimbrel::dsp::expanse_cal
