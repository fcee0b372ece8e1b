#pragma once

class VaneReverb;

namespace nimbrel::dsp
{
// Shrinks size and diffusion for short decays (the engine's fixed tuning is {true, 3, 0.6, 0.35}).
struct ShortDecay
{
    bool on = true;
    float threshold = 3.0f;
    float diffusion = 0.6f;
    float dimension = 0.35f;
};

// Overrides of the network's voicing controls; the engine holds one and never passes it.
struct HallVoicing
{
    float rotation = 0.0f;
    float modScale = 80.0f;
    float tapDepth = 0.5f;
    float lowGain = 1.0f;
    float midGain = 0.9f;
    float highGain = 0.535f;
    float lowCrossover = 502.0f;
    float highCrossover = 4000.0f;
};

// What a NaN or infinite setting on its way to the network falls back to: the defaults of the
// controls it comes from (EXPANSE, DIMENSION, DAMPING x 0.8, DIFFUSION, MOD depth and rate).
struct SettingDefaults
{
    float decay = 2.4f;
    float size = 2.0f;
    float damping = 0.64f;
    float diffusion = 1.0f;
    float modDepth = 0.5f;
    float modRate = 1.0f;
};
inline constexpr SettingDefaults kSettingDefaults {};

extern const float kShortEndDim[5];
extern const float kShortEndFloor[3][5];
extern const float kBottomE05[5][5];

namespace detail
{
extern const float kCalSize[6];
extern const float kCalDiff[4];
extern const float kCalFloor[4][6];
extern const float kCalR8[4][6];

// The network's shortest reachable decay (seconds) at a size and diffusion.
float shortEndFloor (float size, float diffusion) noexcept;
} // namespace detail

// Writes one voice's network controls; does nothing before the voice is prepared.
void voiceReverb (VaneReverb& voice, float decay, float size, float damping, float diffusion,
                  float modDepth, float modRate, const ShortDecay& shortDecay, const HallVoicing* voicing) noexcept;

// Remaps an EXPANSE setting so that the shortest settings start at the network's bottom.
float shortEndBend (float expanse, float dimension, float diffusion) noexcept;

namespace expanse_cal
{
inline constexpr int kNumT = 12, kNumDim = 5, kNumDiff = 3, kNumMod = 4;
inline constexpr int kGridSize = kNumT * kNumDim * kNumDiff * kNumMod;

extern const double kNbT[kNumT];
extern const double kNbDim[kNumDim];
extern const double kNbDiff[kNumDiff];
extern const double kNbMod[kNumMod];
// Measured RT60 (s) of the network, [mod][diff][dim][t], decay setting innermost: 60 anchor
// values (five rows) as they were given, the rest measured and corrected through them by
// tools/calibrate (NbRt60Table.cpp).
extern const double kNbRt60[kGridSize];

constexpr int gridIndex (int mod, int diff, int dim, int t) noexcept { return mod * 180 + diff * 60 + dim * 12 + t; }

// The network's measured RT60 in seconds for a decay setting, by interpolation in the grid.
double nbRt60Measured (double decay, double dimension, double diffusion, double modDepth) noexcept;
} // namespace expanse_cal
} // namespace nimbrel::dsp
