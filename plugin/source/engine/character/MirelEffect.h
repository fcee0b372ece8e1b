#pragma once

#include "engine/character/TapeTransport.h"
#include <cstdint>
#include <limits>
#include <vector>

// The MIREL stage's tape and heat effect: a tape transport and a heat channel per channel,
// a 60 Hz DC blocker and a tone section, all driven by one amount (0 to 1). Amounts below
// 0.01 fade the effect in against the dry signal; below 1e-4 it passes the signal untouched.
class MirelEffect
{
public:
    void setSeed (std::int32_t voiceSeed) noexcept { seed = voiceSeed; }

    // Allocates the dry copies for blocks of up to max(1, hostBlock) samples.
    void prepare (double sampleRate, int hostBlock);
    void reset() noexcept;

    // Each value at the first sample and after the last sample of the next block, 0 to 1.
    void setAmount (double start, double end) noexcept { amountStart = start; amountEnd = end; }
    void setHiss (double start, double end) noexcept { hissStart = start; hissEnd = end; }
    void setSaturation (double start, double end) noexcept { saturationStart = start; saturationEnd = end; }

    // Processes at most the prepared block length; later samples pass unchanged.
    void process (double* left, double* right, int numSamples) noexcept;

    // Piecewise-linear maps of the amount (rows: tape drive, emphasis, noise, heat, bias,
    // top cut, squeeze, tone, wow shape).
    enum class Map { tapeDrive, emphasis, noise, heat, bias, topCut, squeeze, tone, wowShape };
    static double mapAmount (Map row, double amount) noexcept;

private:
    void seedGenerators() noexcept;

    std::int32_t seed = 0;
    double sampleRate = 44100.0;
    int maxBlock = 1;
    double amountStart = 0.0, amountEnd = 0.0;
    double hissStart = 0.0, hissEnd = 0.0;
    double saturationStart = 0.0, saturationEnd = 0.0;
    TapeTransport tapeL, tapeR;
    HeatChannel heatL, heatR;
    std::vector<double> dryL, dryR;
    double toneLow[2][3] {};
    double toneHigh[2] {};
    double tonePresence[2] {};
    double dcCoef = 0.0;
    // The tone the tone section's coefficients were worked out for (NaN: not yet).
    double toneFor = std::numeric_limits<double>::quiet_NaN();
    double toneLowCoef = 0.0, toneHighCoef = 0.0, tonePresenceCoef = 0.0;
    double dcIn[2] {}, dcOut[2] {};
};
