#pragma once

// reverbs/plate/: the PLATE unit and its tap design.

#include "reverbs/LoopModLfo.h"
#include "reverbs/plate/PlateTaps.h"
#include "reverbs/SlotMemory.h"

#include <cstdint>
#include <vector>

namespace nimbrel::plate
{
// The plate record a slot fills from the knobs every chunk.
struct UnitParams
{
    float decay = 2.0f;       // seconds
    float size = 1.0f;        // 0.25 .. 2.5
    float diffusion = 1.0f;   // 0 .. 1.5
    float tone = 0.0f;        // octaves of roll-off
    float width = 1.4f;       // 0 mono .. 2 doubled side
    float modDepth = 0.0f;
    float modRate = 0.0f;     // Hz
    float modAmount = 0.0f;   // samples at full depth
};

// The PLATE reverb: generated early scatter taps, 64 swell taps per side into a 16-line
// Hadamard feedback network, and a tone/shelf/high-pass output section. Single precision.
class Unit
{
public:
    using Tap = nimbrel::plate::Tap;
    using LateTap = nimbrel::plate::LateTap;

    struct Tuning
    {
        double earlyLevel = 0.2, crossDb = -9.3, earlyToneHz = 7200.0, lateSetDb = -17.0, burstDbShort = -16.0,
               burstDbLong = -17.0, tailLevel = 1.28, directGain = 0.103, longComp = 1.0, balanceDb = 4.17,
               toneLongHz = 2150.0, toneShortHz = 1900.0, toneQ = 0.7, airHz = 6030.0, airQ = 0.82,
               shelfHz = 130.0, shelfDb = 2.5, highPassHz = 22.0, highT60 = 0.85, lineDiffusion = 0.4,
               inputDiffusion = 0.6, swellStartShort = 20.5, swellEndShort = 42.0, floorDbShort = -12.8,
               swellStartLong = 15.3, swellEndLong = 123.8, floorDbLong = -14.2, swellScale = 1.0, floorDb = 0.0,
               sampleRate = 48000.0;
    };
    static_assert (sizeof (Tuning) == 30 * sizeof (double), "the tuning is 30 packed doubles");

    static constexpr int kLines = 16;
    static constexpr int kScatterTaps = 64;
    static constexpr int kBurstTaps = 32;

    // Sizes every buffer and regenerates the tap tables for the rate; ends cleared.
    void prepare (double sampleRate, int blockLimit);
    // Silence, with the oscillators back at their starting phases.
    void resetAll() noexcept;
    // Gains and coefficients for the coming chunk; recomputes the costly tables only on change.
    void configure (const UnitParams& p) noexcept;
    // In place on n >= 1 samples.
    void process (float* left, float* right, int n) noexcept;

    nimbrel::dsp::LoopModLfo& oscillators() noexcept { return lfo; }
    // Delay memory comes from `m` from the next prepare on (null: the unit's own).
    void useMemory (nimbrel::dsp::SlotMemory* m) noexcept { memory = m; }

    Tuning tuning;

    // Read-only views of the designed tables.
    const Tap (&scatterSet (int k) const noexcept)[kScatterTaps] { return scatter[k]; }
    const Tap (&burstSet (int ch) const noexcept)[kBurstTaps] { return bursts[ch]; }
    const LateTap (&lateTaps (int ch) const noexcept)[kLateTaps] { return late[ch]; }
    float injectionGain (int ch, int k) const noexcept { return injGain[ch][k]; }
    float directTapGain (int ch, int k) const noexcept { return dirGain[ch][k]; }
    int32_t lineLength (int i) const noexcept { return lines[i].length; }
    int32_t lineAllpassLength (int i) const noexcept { return lines[i].apLength; }
    int32_t lineBufferSize (int i) const noexcept { return lines[i].mask + 1; }
    float lineGain (int i) const noexcept { return lines[i].gain; }
    float lineDamping (int i) const noexcept { return lines[i].damp; }
    float lineAllpassGain() const noexcept { return g1; }
    float inputDiffuserGain() const noexcept { return g2; }
    double modulationDepth() const noexcept { return modDepthSamples; }
    int swellRecomputations() const noexcept { return swellCount; }
    double toneCornerHz() const noexcept { return toneHz; }
    double airCornerHz() const noexcept { return airHz; }

private:
    struct Diffuser
    {
        nimbrel::dsp::FloatBuffer buffer;
        int32_t length = 2, mask = 0, position = 0;
    };

    struct Line
    {
        nimbrel::dsp::FloatBuffer buffer, apBuffer;
        int32_t length = 8, mask = 0, apLength = 2, apMask = 0, apPosition = 0;
        float gain = 0.0f, damp = 0.0f, dampState = 0.0f;
    };

    struct Svf
    {
        float a1 = 0.0f, a2 = 0.0f, a3 = 0.0f, k = 0.0f, ic1 = 0.0f, ic2 = 0.0f;

        // Returns g = tan (pi hz / fs), from which the coefficients were set.
        double design (double hz, double k, double fs) noexcept;
        void setCoefficients (double g, double k) noexcept;
        // One step on the states s1, s2 (a channel's, or several side by side in vector lanes,
        // all with these coefficients): returns the low-pass output, `band` the band-pass one.
        template <typename V>
        V run (V x, V& band, V& s1, V& s2) const noexcept
        {
            const V u3 = x - s2;
            const V u1 = a1 * s1 + a2 * u3;
            const V u2 = s2 + a2 * s1 + a3 * u3;
            s1 = 2.0f * u1 - s1;
            s2 = 2.0f * u2 - s2;
            band = u1;
            return u2;
        }
    };

    void computeSwellGains (double h, double l, double o) noexcept;
    // Ramp: the gains and coefficients move from where the last chunk left them to the ones
    // configure designed, sample by sample across the chunk; `done` samples of it came before.
    template <bool Ramp>
    void processSpan (float* left, float* right, int n, int done, int chunk) noexcept __attribute__ ((always_inline));

    // Samples whose tap sums are formed together; spanLimit also keeps a span from
    // overwriting ring samples its longest tap still reads, and from reading line samples the
    // span itself writes. The input rings carry a copy of their first kSpan samples past their
    // end, so a span's reads of a tap are contiguous.
    static constexpr int kSpan = 64;
    int spanLimit = 1;
    // The span's tap sums, each sample's sum built in tap order.
    void sumEarly (float (&early)[2][kSpan], float (*burstOut)[kSpan], int n) const noexcept __attribute__ ((always_inline));
    void sumLate (const float (&inj)[2][kLateTaps], const float (&dir)[2][kLateTaps], float (*injectOut)[kSpan],
                  float (*directOut)[kSpan], int n) const noexcept __attribute__ ((always_inline));
    // The span's line reads, lineRead[line][s] for s up to n rounded up to four; ticks the
    // oscillators once per sample when modulated.
    template <bool Ramp>
    void readLines (float (*lineRead)[kSpan], int n, int done, int chunk, bool modulated) noexcept __attribute__ ((always_inline));

    nimbrel::dsp::SlotMemory* memory = nullptr;
    int32_t blockLimit = 1;
    int32_t inputLength = 1, inputMask = 0, inputWrite = 0, lineWrite = 0, largestLineMask = 0;
    nimbrel::dsp::FloatBuffer rawL, rawR, diffL, diffR;
    bool silent = false;   // input, diffuser and line memory hold only zeros: nothing ran since they were cleared
    Diffuser diffusers[2][4];
    Line lines[kLines];
    float outSign[2][kLines] {};
    float outCoef[2][kLines] {};
    double storedBalance = 1e9;

    Tap scatter[6][kScatterTaps] {};
    Tap bursts[2][kBurstTaps] {};
    double storedBurstLevel = 1e9;
    LateTap late[2][kLateTaps] {};
    float injGain[2][kLateTaps] {}, dirGain[2][kLateTaps] {};

    float earlyPoleG = 0.0f, earlyPoleState[2] {};
    Svf earlyLp[2], tone1[2], tone2[2], shelfLp[2], highPass[2];

    float g1 = 0.0f, g2 = 0.0f, directGain = 0.0f, width = 1.0f, shelfFactor = 0.0f;
    double storedEarly[3] { -1.0, -1.0, -1.0 };
    double storedDecay = -1.0, storedSize = -1.0, storedKey = -1.0;
    double modDepthSamples = 0.0;
    double toneHz = 0.0, airHz = 0.0;   // designed corners of the two output low-passes
    int swellCount = 0;

    nimbrel::dsp::LoopModLfo lfo;
    double phaseCos[4][kLines] {}, phaseSin[4][kLines] {};   // [oscillator][line]
    double lineLengthD[kLines] {}, lineReachD[kLines] {};    // each line's length and longest modulated delay
    // The swell taps of each side regrouped by the line they feed, in their own order within a line.
    int8_t tapsByLine[2][kLateTaps] {};
    int8_t lineTapStart[2][9] {};

    // A rebuilt table is not switched to at once: configure keeps the values the last chunk
    // ended on, and the next chunk ramps from them to the new design. The first configure after
    // a preparation or reset takes the design at once (the unit is silent then).
    struct Ramp
    {
        bool active = false, swell = false;
        float injGain[2][kLateTaps] {}, dirGain[2][kLateTaps] {};
        double burstScale = 1.0;   // the bursts' old level against their new one
        float lineGain[kLines] {}, lineDamp[kLines] {};
        float g1 = 0.0f, g2 = 0.0f, width = 1.0f, earlyPoleG = 0.0f;
        double modDepth = 0.0, toneG = 0.0, airG = 0.0;
    };
    Ramp from;
    bool settled = false;
    double toneG = 0.0, airG = 0.0;   // the designed g of the two output low-passes
};
} // namespace nimbrel::plate
