#pragma once

#include <limits>

// Tape drive: asymmetric tanh saturation with an even-order bend, a drive-dependent tone
// low-pass (20 kHz at drive 0, 6 kHz at drive 1), a 30 Hz DC blocker and a level trim.
class DriveEffect
{
public:
    void prepare (double sampleRate) noexcept;
    // Clears the filter states and the drive values (gain, trim 1; tone coefficient 0).
    void reset() noexcept;

    // Drive at the first sample and after the last sample of the next block, 0 to 1.
    void setDrive (double start, double end) noexcept;
    void process (double* left, double* right, int numSamples) noexcept;

    static double satTrimForAmount (double drive) noexcept;
    // Whether the curve runs four samples at a time where the processor has AVX-512F (the
    // default); tests turn it off to compare the two builds.
    static void useWideCurves (bool wide) noexcept;

private:
    void setCoefficients (double drive) noexcept;

    double sampleRate = 44100.0;
    double drive = 0.0, driveStart = 0.0, driveEnd = 0.0;
    double gain = 1.0, invGain = 1.0, trim = 1.0;
    double toneCoef = 0.0;
    double toneDrive = std::numeric_limits<double>::quiet_NaN(), toneFor = 0.0;   // last drive the tone coefficient was worked out for (NaN: none)
    double toneL = 0.0, toneR = 0.0;
    double dcCoef = 0.0;
    double dcInL = 0.0, dcOutL = 0.0, dcInR = 0.0, dcOutR = 0.0;
};
