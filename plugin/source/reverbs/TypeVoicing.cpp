/*
 * Turns knob and table values into numbers for the reverb units: a modulation amount, a tone
 * position, and pre-EQ settings with a level trim. preEqFor reads table rows through typeDevValue
 * and returns a frequency, Q and gain, the same quantities from which designMatchedPeak computes
 * biquad coefficients. None of the functions here stores anything between calls.
 */
#include "reverbs/TypeVoicing.h"

#include <algorithm>
#include <cmath>

namespace nimbrel::dsp
{
// Each row's first number equals its position, 0 to 58, so a row put in the middle shifts all that
// follow. The third number isn't always the type given to preEqFor: the b_ rows carry 5, yet BLOOM
// is type 6.
const TypeDevRow kTypeDevSpec[kNumTypeDevRows] {
    { 0, "h_late_diff", 0, "LATE DIFFUSION", 0.0f, 1.5708f, 0.0f, 0.01f, "" },
    { 1, "h_mod_scale", 0, "MOD SMEAR", 0.0f, 150.0f, 80.0f, 1.0f, "" },
    { 2, "h_early_mod", 0, "EARLY MOD", 0.0f, 1.0f, 0.5f, 0.01f, "" },
    { 3, "h_lf_gain", 0, "LOW DECAY", 0.0f, 1.0f, 1.0f, 0.005f, "x" },
    { 4, "h_mid_gain", 0, "MID DECAY", 0.0f, 1.0f, 0.9f, 0.005f, "x" },
    { 5, "h_hf_gain", 0, "HIGH DECAY", 0.0f, 1.0f, 0.535f, 0.005f, "x" },
    { 6, "h_lo_cross", 0, "LOW / MID", 100.0f, 2000.0f, 502.0f, 1.0f, "Hz" },
    { 7, "h_hi_cross", 0, "MID / HIGH", 1000.0f, 10000.0f, 4000.0f, 10.0f, "Hz" },
    { 8, "c_decay_mul", 3, "DECAY", 0.25f, 4.0f, 0.7f, 0.01f, "x" },
    { 9, "c_early", 3, "EARLY", 0.0f, 3.0f, 2.0f, 0.01f, "x" },
    { 10, "c_bloom", 3, "BLOOM", 0.25f, 4.0f, 1.0f, 0.01f, "x" },
    { 11, "c_size_mul", 3, "SIZE", 0.5f, 2.0f, 1.0f, 0.01f, "x" },
    { 12, "c_diff_mul", 3, "DIFFUSION", 0.0f, 1.5f, 1.5f, 0.01f, "x" },
    { 13, "c_width", 3, "WIDTH", 0.0f, 2.0f, 1.24f, 0.01f, "" },
    { 14, "c_pre_db", 3, "PRE EQ", -12.0f, 12.0f, 6.0f, 0.1f, "dB" },
    { 15, "c_pre_hz", 3, "PRE EQ FREQ", 100.0f, 8000.0f, 3777.8f, 0.1f, "Hz" },
    { 16, "c_pre_q", 3, "PRE EQ Q", 0.1f, 4.0f, 0.1f, 0.001f, "" },
    { 17, "c_trim_db", 3, "LEVEL", -12.0f, 12.0f, 0.0f, 0.1f, "dB" },
    { 18, "x_decay_mul", 1, "DECAY", 0.25f, 4.0f, 1.3f, 0.01f, "x" },
    { 19, "x_early", 1, "EARLY", 0.0f, 3.0f, 0.33f, 0.01f, "x" },
    { 20, "x_size_mul", 1, "SIZE", 0.5f, 2.0f, 1.55f, 0.01f, "x" },
    { 21, "x_diff_mul", 1, "DIFFUSION", 0.0f, 1.3f, 1.29f, 0.01f, "x" },
    { 22, "x_low_decay", 1, "LOW DECAY", 0.3f, 1.3f, 0.7f, 0.01f, "x" },
    { 23, "x_high_decay", 1, "HIGH DECAY", 0.2f, 1.0f, 1.0f, 0.01f, "x" },
    { 24, "x_low_lift", 1, "LOW LIFT", -6.0f, 12.0f, 0.0f, 0.1f, "dB" },
    { 25, "x_top", 1, "TOP", 3000.0f, 20000.0f, 20000.0f, 10.0f, "Hz" },
    { 26, "x_coupling", 1, "L / R MIX", 0.0f, 0.78f, 0.4f, 0.01f, "" },
    { 27, "x_wander", 1, "WANDER", 0.0f, 4.0f, 1.0f, 0.01f, "x" },
    { 28, "x_width", 1, "WIDTH", 0.0f, 2.0f, 1.67f, 0.01f, "" },
    { 29, "x_trim_db", 1, "LEVEL", -12.0f, 12.0f, 0.0f, 0.1f, "dB" },
    { 30, "pl_decay_mul", 2, "DECAY", 0.25f, 4.0f, 1.36f, 0.01f, "x" },
    { 31, "pl_swell_mul", 2, "SWELL", 0.25f, 3.0f, 1.34f, 0.01f, "x" },
    { 32, "pl_floor_db", 2, "SWELL FROM", -24.0f, 12.0f, 0.0f, 0.1f, "dB" },
    { 33, "pl_early_db", 2, "EARLY", -36.0f, 12.0f, -21.1f, 0.1f, "dB" },
    { 34, "pl_early_hz", 2, "EARLY TONE", 1000.0f, 20000.0f, 20000.0f, 50.0f, "Hz" },
    { 35, "pl_roll_oct", 2, "ROLL-OFF", -2.0f, 2.0f, -1.55f, 0.05f, "oct" },
    { 36, "pl_high_t60", 2, "HIGH DECAY", 0.2f, 1.0f, 0.89f, 0.01f, "x" },
    { 37, "pl_diff_mul", 2, "DIFFUSION", 0.0f, 1.5f, 1.5f, 0.01f, "x" },
    { 38, "pl_width", 2, "WIDTH", 0.0f, 2.0f, 1.4f, 0.01f, "" },
    { 39, "pl_pre_db", 2, "PRE EQ", -12.0f, 12.0f, 0.5f, 0.1f, "dB" },
    { 40, "pl_pre_hz", 2, "PRE EQ FREQ", 200.0f, 12000.0f, 10350.6f, 0.1f, "Hz" },
    { 41, "pl_pre_q", 2, "PRE EQ Q", 0.1f, 4.0f, 0.1f, 0.001f, "" },
    { 42, "pl_trim_db", 2, "LEVEL", -12.0f, 12.0f, 0.0f, 0.1f, "dB" },
    { 43, "b_decay_mul", 5, "DECAY", 0.25f, 4.0f, 1.0f, 0.01f, "x" },
    { 44, "b_size_mul", 5, "SIZE", 0.25f, 2.0f, 1.0f, 0.01f, "x" },
    { 45, "b_tone_trim", 5, "TONE", -1.0f, 1.0f, 0.0f, 0.01f, "" },
    { 46, "b_width", 5, "WIDTH", 0.0f, 2.0f, 1.0f, 0.01f, "" },
    { 47, "b_predelay", 5, "PREDELAY", 0.0f, 500.0f, 0.0f, 1.0f, "ms" },
    { 48, "b_bits", 5, "EXTRA BITS", 0.0f, 12.0f, 12.0f, 1.0f, "" },
    { 49, "b_trim_db", 5, "LEVEL", -12.0f, 12.0f, 0.0f, 0.1f, "dB" },
    { 50, "co_decay_mul", 4, "DECAY", 0.25f, 4.0f, 1.0f, 0.01f, "x" },
    { 51, "co_echoes", 4, "ECHOES", 0.0f, 2.0f, 1.0f, 0.01f, "x" },
    { 52, "co_chirp_mul", 4, "CHIRP", 0.0f, 2.5f, 0.33f, 0.01f, "x" },
    { 53, "co_attack", 4, "ATTACK", 0.0f, 2.0f, 1.0f, 0.01f, "x" },
    { 54, "co_wash", 4, "WASH", 0.0f, 2.0f, 1.0f, 0.01f, "x" },
    { 55, "co_pre_db", 4, "PRE EQ", -12.0f, 12.0f, 4.0f, 0.1f, "dB" },
    { 56, "co_pre_hz", 4, "PRE EQ FREQ", 50.0f, 4000.0f, 375.0f, 0.1f, "Hz" },
    { 57, "co_pre_q", 4, "PRE EQ Q", 0.1f, 4.0f, 0.446f, 0.001f, "" },
    { 58, "co_trim_db", 4, "LEVEL", -12.0f, 12.0f, 0.0f, 0.1f, "dB" },
};

float typeModAmount (int unit, float dimension, float modScale) noexcept
{
    const float follow = kModDimFollow[unit];
    float factor = 1.0f;
    if (follow != 0.0f)
    {
        // Dimension 2 is neutral: 0.5 gives a base of 4, 2 gives 1, and 5 or more gives 0.4. The
        // fixed 4 below 0.5 also keeps a dimension of 0 out of the divisor.
        const float base = dimension < 0.5f ? 4.0f : 2.0f / std::min (dimension, 5.0f);
        factor = std::pow (base, follow);
    }
    // The cap of 2 applies before modScale, so a modScale above 1 can lift the result past 2.
    return modScale * std::min (factor * kModDepthMul[unit], 2.0f);
}

// Maps damping to -1..1, with 0 at a damping of about 0.722. The upper side is steeper: 0.4 gives
// d = 0.5 and about -0.446, while 0.76 gives d = 0.95 and about 0.485.
double typeTone (float damping) noexcept
{
    const double d = std::clamp ((double) damping / 0.8, 0.0, 1.0);
    return d <= 0.903 ? (d - 0.903) / 0.903 : (d - 0.903) / 0.097;
}

PreEqSettings preEqFor (int type, const TypeDev* dev) noexcept
{
    auto v = [dev] (int row) { return (double) typeDevValue (row, dev); };
    switch (type)
    {
        // At 0 dB the EQ is flat whatever its frequency and Q, which leaves the trim alone to act;
        // default does the same and takes BLOOM.
        case 1: return { 1000.0, 1.0, 0.0, v (kXTrimDb) };
        case 2: return { v (kPlPreHz), v (kPlPreQ), v (kPlPreDb), v (kPlTrimDb) };
        case 3: return { v (kCPreHz), v (kCPreQ), v (kCPreDb), v (kCTrimDb) };
        case 4: return { v (kCoPreHz), v (kCoPreQ), v (kCoPreDb), v (kCoTrimDb) };
        default: return { 1000.0, 1.0, 0.0, v (kBTrimDb) };
    }
}

BiquadCoeffs designMatchedPeak (double gainDb, double freqHz, double q, double fs) noexcept
{
    const double pi = 3.141592653589793;
    const double g = std::pow (10.0, gainDb / 20.0);
    const double qq = q < 0.01 ? 0.01 : q;
    // A cut raises the damping by 1/g, a boost leaves it: with q 0.5, +6 dB gives zeta 1, while
    // -6.02 dB gives g = 0.5 and zeta 2.
    const double zeta = 1.0 / (2.0 * qq * std::min (g, 1.0));
    // The 1 Hz floor keeps phi1, a divisor below, above zero; 0.49 fs keeps w0 under pi.
    const double f = freqHz < 1.0 ? 1.0 : std::min (freqHz, 0.49 * fs);
    const double w0 = 2.0 * pi * f / fs;

    BiquadCoeffs c;
    // Past zeta 1 the poles are real and the cosine form would need the root of a negative number.
    const double k = zeta <= 1.0 ? std::cos (std::sqrt (1.0 - zeta * zeta) * w0)
                                 : std::cosh (std::sqrt (zeta * zeta - 1.0) * w0);
    c.a1 = -2.0 * std::exp (-zeta * w0) * k;
    c.a2 = std::exp (-2.0 * zeta * w0);

    // Squared magnitude of the denominator at 0 Hz, then at half the rate; weighted by phi0, phi1
    // and phi2, the three A terms give it at w0.
    const double A0 = (1.0 + c.a1 + c.a2) * (1.0 + c.a1 + c.a2);
    const double A1 = (1.0 - c.a1 + c.a2) * (1.0 - c.a1 + c.a2);
    const double A2 = -4.0 * c.a2;
    const double phi1 = std::sin (w0 / 2.0) * std::sin (w0 / 2.0);
    const double phi0 = 1.0 - phi1;
    const double phi2 = 4.0 * phi0 * phi1;
    // R1 is the squared numerator magnitude wanted at w0 and R2 its slope over phi1, which puts
    // the peak at f with gain g. B0 = A0 fixes 0 dB at 0 Hz.
    const double R1 = (A0 * phi0 + A1 * phi1 + A2 * phi2) * g * g;
    const double R2 = (-A0 + A1 + 4.0 * (phi0 - phi1) * A2) * g * g;
    const double B0 = A0;
    const double B2 = (R1 - R2 * phi1 - B0) / (4.0 * phi1 * phi1);
    const double B1 = R2 + B0 + 4.0 * (phi1 - phi0) * B2;

    // The roots of B0 and B1 stand for b0 + b1 + b2 and b0 - b1 + b2, so W is b0 + b2. At 0 dB the
    // result is b0 = 1, b1 = a1 and b2 = a2, and the filter passes its input unchanged.
    const double W = (std::sqrt (B0) + std::sqrt (std::max (B1, 0.0))) / 2.0;
    c.b1 = (std::sqrt (B0) - std::sqrt (std::max (B1, 0.0))) / 2.0;
    c.b0 = (W + std::sqrt (std::max (W * W + B2, 0.0))) / 2.0;
    c.b2 = -B2 / (4.0 * c.b0);
    return c;
}
} // namespace nimbrel::dsp
