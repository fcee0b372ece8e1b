#pragma once

namespace nimbrel
{
// Resolution reduction: two envelope-relative 15-level sample-and-hold paths (16 kHz and
// 9 kHz) with a microphone and a loudspeaker colouring, each an equaliser and soft clipper.
class Derez
{
public:
    static const double kMicT;  // microphone output trim, +0.358 dB
    static const double kSpkT;  // speaker output trim, -8.749 dB

    void prepare (double sampleRate) noexcept;
    void reset() noexcept;

    // start and end: the amount (0 to 1) at the first sample and after the last sample.
    // Below 1e-4 at both ends the signal passes untouched.
    void processStereo (double* left, double* right, int numSamples, float start, float end) noexcept;

    bool isActive() const noexcept { return active; }

private:
    struct Biquad
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0, z1 = 0.0, z2 = 0.0;
        double process (double x) noexcept
        {
            const double y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            return y;
        }
    };

    struct Channel
    {
        double lp1b = 0.0, lp1a = 0.0, y1 = 0.0, h1 = 0.0;
        double lp2b = 0.0, lp2a = 0.0, y2 = 0.0, h2 = 0.0;
        double envelope = 0.0;
        Biquad mic[4];
        Biquad speaker[4];
    };

    void clearStates() noexcept;

    Channel channels[2];
    double k1 = 1.0, k2 = 1.0;
    double sampleRate = 48000.0;
    double period1 = 3.0, period2 = 48000.0 / 9000.0;
    double count1 = 0.0, count2 = 0.0;
    double attack = 0.0, release = 0.0;
    bool active = false;
};
} // namespace nimbrel
