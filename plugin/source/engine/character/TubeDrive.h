#pragma once

#include <juce_dsp/juce_dsp.h>
#include <memory>
#include <vector>

// Tube drive: an input trim, four-times oversampled asymmetric tube curves with sag, a
// 29 Hz high-pass and a 16 kHz low-pass, and a makeup gain from the measured level change.
class TubeDrive
{
public:
    TubeDrive();
    ~TubeDrive();

    // Allocates: builds a new oversampler for blocks of up to max(64, hostBlock) samples.
    void prepare (double sampleRate, int hostBlock);
    // Clears the oversampler and the filter and sag states; the curve glides restart.
    void reset() noexcept;

    // Drive 0 to 1: amount 0.75 x drive and curve setting 300 x amount - 100 (glides 20 ms).
    void setDrive (double drive) noexcept;
    void process (double* left, double* right, int numSamples) noexcept;

    // Oversampler latency in base-rate samples (0 before the first preparation).
    double getOversamplerLatency() const noexcept;
    // Low-frequency delay of the whole tube path rounded to samples, 0 to 15.
    int getPathDelaySamples() const noexcept;
    int getMaxBlock() const noexcept { return maxBlock; }

    // The curve at setting cv for input x, exactly as the oversampled loop reads it.
    static double curveValue (double cv, double x) noexcept;

private:
    struct Ramp
    {
        double current = 0.0, target = 0.0, step = 0.0;
        int countdown = 0, stepsToTarget = 0;

        double next() noexcept
        {
            if (countdown > 0)
            {
                if (--countdown == 0)
                    current = target;
                else
                    current += step;
            }
            return current;
        }
        void jump() noexcept { current = target; countdown = 0; }
        void setTarget (double v) noexcept;
        void skip (int n) noexcept;
    };

    std::unique_ptr<juce::dsp::Oversampling<double>> oversampler;
    double oversamplerLatency = 0.0;
    int pathDelay = 0;
    Ramp curveDrive;
    Ramp sagDepth;
    double hpStateL = 0.0, lpStateL = 0.0, sagEnvL = 0.0;
    double hpStateR = 0.0, lpStateR = 0.0, sagEnvR = 0.0;
    std::vector<double> inputGains;
    double sampleRate = 48000.0;
    int maxBlock = 512;
    double amount = 0.0;
    double curveTarget = -100.0;
    double inputTrimDb = 3.8;
    double inputGain = 1.0;
    double hpCoef = 0.0, lpCoef = 0.0;
    double sagAttack = 0.0, sagRelease = 0.0;
    double outputGain = 1.0, gainCoef = 0.001;
    double extraGainSetting = 0.0, extraGain = 1.0;  // gain above setting 100, cached per setting
    bool outputGainInit = false, inputGainInit = false, resetPending = true, sagActive = false;
};
