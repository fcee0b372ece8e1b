#pragma once

#include <complex>
#include <cstdint>
#include <memory>

namespace juce::dsp { class FFT; }

// Stereo phase vocoder (4096-point frame, hop 1024) that transposes its input one octave up
// and/or one octave down into separate overlap-add rings. Frame and hop are fixed sample
// counts, so the output trails the input by 4095 samples at every rate.
class SpectralPitchShifter
{
public:
    static constexpr int kFrame = 4096;
    static constexpr int kHop = 1024;
    static constexpr int kBins = kFrame / 2 + 1;
    static constexpr int kOutRing = 2 * kFrame;
    static constexpr int kLatency = kFrame - 1;

    struct Bins
    {
        float* magnitude;
        float* stepRe;
        float* stepIm;
        float* shiftedMagnitude;
        float* shiftedStepRe;
        float* shiftedStepIm;
    };

    struct Channel
    {
        std::unique_ptr<double[]> inputRing;
        std::unique_ptr<double[]> upRing;
        std::unique_ptr<double[]> downRing;
        std::unique_ptr<float[]> binStorage;      // six arrays of kBins, in the order of Bins
        Bins bins {};
        std::unique_ptr<float[]> analysisPhase;   // real parts then imaginary parts
        std::unique_ptr<float[]> upPhase;
        std::unique_ptr<float[]> downPhase;
        std::complex<float> phaseRotation { 1.0f, 0.0f };
        uint32_t randomPhaseSeed = 0;
    };

    SpectralPitchShifter();
    ~SpectralPitchShifter();
    SpectralPitchShifter (const SpectralPitchShifter&) = delete;
    SpectralPitchShifter& operator= (const SpectralPitchShifter&) = delete;

    // Allocates and zero-fills every array, then resets. Nothing depends on the rate.
    void prepare (double sampleRate);
    // Clears the running state; outputPos stays where it is.
    void reset() noexcept;

    // Which syntheses a frame runs; the engine uses one direction per shifter.
    void setProduce (bool up, bool down) noexcept { produceUp = up; produceDown = down; }
    // Fixed per-hop rotation of every output bin, per channel (radians).
    void setPhaseRotation (double leftRadians, double rightRadians) noexcept;
    // Non-zero seeds start the synthesis phasors at pseudo-random phases after each reset.
    void setRandomPhaseSeeds (uint32_t left, uint32_t right) noexcept;

    bool isPrepared() const noexcept { return channels[0].inputRing != nullptr; }

    // The per-sample protocol: push one stereo input sample, run a frame every 1024th sample,
    // then read and clear one sample of both output rings. Silent until prepared.
    inline void pushSample (double inL, double inR,
                            double& upL, double& upR, double& downL, double& downR) noexcept
    {
        if (channels[0].inputRing == nullptr)
        {
            upL = upR = downL = downR = 0.0;
            return;
        }

        clean = false;
        channels[0].inputRing[(size_t) inputPos] = inL;
        channels[1].inputRing[(size_t) inputPos] = inR;
        inputPos = (inputPos + 1) & (kFrame - 1);

        if (hopCounter-- <= 1)
        {
            processFFTFrame();
            hopCounter = kHop;
        }

        const size_t k = (size_t) (outputPos & (kOutRing - 1));
        upL = channels[0].upRing[k];
        upR = channels[1].upRing[k];
        downL = channels[0].downRing[k];
        downR = channels[1].downRing[k];
        channels[0].upRing[k] = channels[1].upRing[k] = 0.0;
        channels[0].downRing[k] = channels[1].downRing[k] = 0.0;
        outputPos = (outputPos + 1) & (kOutRing - 1);
    }

    // While the stage that drives the shifter is idle: only the input history is kept, so
    // that frames after a restart analyse the signal, not a step out of silence.
    inline void pushInputOnly (double inL, double inR) noexcept
    {
        if (channels[0].inputRing == nullptr)
            return;
        clean = false;
        channels[0].inputRing[(size_t) inputPos] = inL;
        channels[1].inputRing[(size_t) inputPos] = inR;
        inputPos = (inputPos + 1) & (kFrame - 1);
    }

    void processFFTFrame() noexcept;
    void synthesize (bool up, std::unique_ptr<double[]>& ringL, std::unique_ptr<double[]>& ringR) noexcept;

    std::unique_ptr<juce::dsp::FFT> fft;
    Channel channels[2];
    std::unique_ptr<std::complex<float>[]> packedFrame;
    std::unique_ptr<std::complex<float>[]> transformOut;
    std::unique_ptr<std::complex<float>[]> halfSpectra;
    float hannWindow[kFrame];
    int32_t inputPos = 0;
    int32_t outputPos = 0;
    int32_t hopCounter = kHop;
    bool produceUp = true;
    bool produceDown = true;
    double sampleRate = 44100.0;
    // The state is what reset() leaves: nothing was pushed or seeded anew since.
    bool clean = false;
};
