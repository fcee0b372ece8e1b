/*
 * Computes a stereo feedback delay network sample by sample from public control fields that the
 * caller sets between calls. compute derives its coefficients once per call, then carries each
 * sample through rotation stages, modulated delays and loop filters, and keeps the output pair as
 * the next sample's feedback. All delay lines share one running counter as their write position.
 * Phases, if wanted, are seeded before the first compute, and there is no reset, so a new run
 * needs a new object.
 */
#pragma once

// A plain MIREL network for the tests: one sample, one stage, one cell and one read at a time,
// in the order the network is described (LFOs, front chain, short modulated delays, middle
// chain, long modulated delays with the loop filter, gain, input and damping, output chain).
// Scalar floats only, no lanes, no spans, no shortcuts; it shares no code with the shipped
// network, so the two agreeing to float rounding means the fast one still is this network.

#include <algorithm>
#include <cmath>
#include <vector>

namespace mireltest
{
class ReferenceNetwork
{
public:
    // Controls, as the voice mapping writes them.
    float diffusion = 0.707f, damping = 0.5f, modDepth = 0.1f, modScale = 75.0f, rotation = 0.70710677f;
    // Controls are clamped into local copies inside compute, so these fields keep what the caller
    // wrote. modScale and rotation are used as they are.
    float modRate = 0.1f, size = 3.5f, decay = 4.2f, highGain = 1.0f, highCrossover = 5000.0f;
    float lowCrossover = 600.0f, midGain = 1.0f, lowGain = 1.0f, tapDepth = 0.3f;

    // The rate is held to 1 to 192000 before it is used as a divisor.
    explicit ReferenceNetwork (int rate)
        : fs (std::min (192000.0f, std::max (1.0f, (float) rate))),
          twoPiOverFs (6.2831855f / fs), piOverFs (3.1415927f / fs)
    {
        // Trial division collects the first 2048 primes as delay lengths. The largest index needed
        // is factor 245 at size 5, which is 1225.
        for (int candidate = 2; (int) primes.size() < 2048; ++candidate)
        {
            bool prime = true;
            for (int d = 2; d * d <= candidate && prime; ++d)
                prime = candidate % d != 0;
            if (prime)
                primes.push_back (candidate);
        }
        // The cells of the chains keep 0.9999 of their length per sample, so a size change glides
        // over some ten thousand samples. The four transfer cells below keep 0.995 and settle in a
        // few hundred.
        for (auto& c : frontA) c.smoothing (0.9999f);
        for (auto& c : frontB) c.smoothing (0.9999f);
        for (auto& c : middleA) c.smoothing (0.9999f);
        for (auto& c : middleB) c.smoothing (0.9999f);
        for (auto& c : outA) c.smoothing (0.9999f);
        for (auto& c : outB) c.smoothing (0.9999f);
        for (auto* c : { &transfer54, &transfer204, &transfer134, &transfer34 })
            c->smoothing (0.995f);
    }

    // Phases are in radians. Unseeded oscillators start at sine and cosine zero and are set going
    // by an impulse on the first sample; seeding beforehand suppresses that impulse.
    void seedLfos (const float phases[4])
    {
        for (int k = 0; k < 4; ++k)
        {
            lfoSin[k] = std::sin (phases[k]);
            lfoCos[k] = std::cos (phases[k]);
        }
        seeded = true;
    }

    // Both inputs of a sample are read before its outputs are written, so input and output may be
    // the same buffers.
    void compute (int count, const float* inL, const float* inR, float* outL, float* outR)
    {
        // Per call: clamped controls, LFO increments and renormalisation, depths, loop gain,
        // lengths, filter coefficients and angles.
        auto clamp = [] (float v, float lo, float hi) { return std::min (std::max (v, lo), hi); };
        const float cDiffusion = clamp (diffusion, 0.0f, 1.0f), cDamping = clamp (damping, 0.0f, 1.0f);
        const float cModDepth = clamp (modDepth, 0.0f, 1.0f), cModRate = clamp (modRate, 0.0f, 10.0f);
        const float cSize = clamp (size, 0.5f, 5.0f), cDecay = clamp (decay, 0.1f, 60.0f);

        const float w = cModRate * twoPiOverFs;
        // The unequal rates keep the four oscillators from moving in step.
        const float rates[4] = { w, 0.89f * w, 1.13f * w, 0.73f * w };
        float sinW[4], cosW[4];
        for (int k = 0; k < 4; ++k)
        {
            sinW[k] = std::sin (rates[k]);
            cosW[k] = std::cos (rates[k]);
            // Repeated rotation in float lets the length of each sine and cosine pair drift, so it
            // is brought back to 1 once per call. The guard skips the all-zero pair of an unseeded
            // start, which would divide by zero. Because this happens per call, the block size
            // affects the last bits of the result.
            const float m = lfoSin[k] * lfoSin[k] + lfoCos[k] * lfoCos[k];
            if (m > 1e-12f)
            {
                lfoSin[k] *= 1.0f / std::sqrt (m);
                lfoCos[k] *= 1.0f / std::sqrt (m);
            }
        }
        const float depthFull = cModDepth * modScale;
        const float depthTap = depthFull * clamp (tapDepth, 0.0f, 1.0f);
        // This is a fall of 60 dB per cDecay seconds for a trip of 0.17 * (1.25 * cSize - 0.25)
        // seconds. Size 1 and decay 3 give 10^-0.17, about 0.68; size 5 gives 10^-1.02, about
        // 0.10. Each branch applies it once.
        const float g = std::pow (10.0f, -0.51f * (1.25f * cSize - 0.25f) / cDecay);
        // The product is truncated to an index: factor 54 at size 1 gives primes[54], which is 257
        // samples.
        auto length = [&] (int factor) { return (float) primes[(size_t) (int) ((float) factor * cSize)]; };

        // The cotangent is the bilinear transform's frequency term, so the digital crossover falls
        // exactly on the requested frequency.
        const float kHigh = 1.0f / std::tan (clamp (highCrossover, 1000.0f, 10000.0f) * piOverFs);
        const float kLow = 1.0f / std::tan (clamp (lowCrossover, 100.0f, 6000.0f) * piOverFs);
        const float gHigh = clamp (highGain, 0.0f, 1.0f), gMid = clamp (midGain, 0.0f, 1.0f), gLow = clamp (lowGain, 0.0f, 1.0f);
        const float sinR = std::sin (rotation), cosR = std::cos (rotation);
        // Diffusion is used as an angle from 0 to 1 radian and turns only the output chain; the
        // front and middle chains use rotation.
        const float sinD = std::sin (cDiffusion), cosD = std::cos (cDiffusion);

        static constexpr int kFrontA[5] = { 10, 40, 70, 100, 130 }, kFrontB[5] = { 110, 140, 170, 200, 230 };
        static constexpr int kMiddleA[5] = { 125, 155, 185, 215, 245 }, kMiddleB[5] = { 25, 55, 85, 115, 145 };
        static constexpr int kOutA[4] = { 55, 215, 115, 175 }, kOutB[4] = { 240, 85, 190, 145 };

        for (int i = 0; i < count; ++i)
        {
            // On the very first sample this adds the target to a stored length of zero, so each
            // cell starts at its full length and does not glide up from nothing.
            const float first = firstSample ? 1.0f : 0.0f;
            const float impulse = firstSample && ! seeded ? 1.0f : 0.0f;

            // 1. LFOs.
            for (int k = 0; k < 4; ++k)
            {
                // Angle addition advances the oscillator by one step. Both new values need the old
                // pair, so neither is stored until both are known.
                const float s = sinW[k] * lfoCos[k] + cosW[k] * lfoSin[k];
                const float c = cosW[k] * lfoCos[k] - sinW[k] * lfoSin[k] + impulse;
                lfoSin[k] = s;
                lfoCos[k] = c;
            }
            // The weights add up to 1, so the mix stays within -1 to 1 and the delay depthFull *
            // (1 - mix) runs from zero to twice the depth.
            const float mixCos = 0.4f * lfoCos[0] + 0.3f * lfoCos[1] + 0.2f * lfoCos[2] + 0.1f * lfoCos[3];
            const float mixSin = 0.4f * lfoSin[0] + 0.3f * lfoSin[1] + 0.2f * lfoSin[2] + 0.1f * lfoSin[3];

            // 2. Front chain.
            float u = outPrevR, v = outPrevL;
            for (int s = 0; s < 5; ++s)
                stage (frontA[s], frontB[s], length (kFrontA[s]), length (kFrontB[s]), sinR, cosR, first, u, v);

            // 3. Short modulated delays into the first transfer cells.
            short1.write (counter, v);
            // The same delay is used again for short4 in the right branch, as long1Delay is for
            // short3 in the left.
            const float short1Delay = depthTap * (1.0f + lfoCos[0]);
            transfer54.write (counter, short1.modulatedRead (counter, short1Delay));
            const float y54 = transfer54.read (counter, first, length (54));
            short2.write (counter, u);
            transfer204.write (counter, short2.modulatedRead (counter, depthFull * (1.0f - mixCos)));
            const float y204 = transfer204.read (counter, first, length (204));

            // 4. Middle chain.
            u = y204;
            v = y54;
            for (int s = 0; s < 5; ++s)
                stage (middleA[s], middleB[s], length (kMiddleA[s]), length (kMiddleB[s]), sinR, cosR, first, u, v);

            // 5. Left branch: long modulated delay, transfer cell, loop filter, gain and input, damping.
            longMod1.write (counter, v);
            const float long1Delay = depthTap * (1.0f + lfoSin[0]);
            transfer134.write (counter, longMod1.modulatedRead (counter, long1Delay));
            const float mL = filterL.run (transfer134.read (counter, first, length (134)), kHigh, kLow, gHigh, gMid, gLow);
            // The loop gain applies to the filtered feedback and not to the new input, so the
            // decay setting leaves the input level alone.
            short3.write (counter, g * mL + inL[i]);
            // A one-pole low-pass: damping 0 passes the delayed signal unchanged, and values
            // nearer 1 keep more of the previous output. At exactly 1 nothing new gets in.
            dampL = (1.0f - cDamping) * short3.modulatedRead (counter, long1Delay) + cDamping * dampL;

            // 6. Right branch.
            longMod2.write (counter, u);
            transfer34.write (counter, longMod2.modulatedRead (counter, depthFull * (1.0f - mixSin)));
            const float mR = filterR.run (transfer34.read (counter, first, length (34)), kHigh, kLow, gHigh, gMid, gLow);
            short4.write (counter, g * mR + inR[i]);
            dampR = (1.0f - cDamping) * short4.modulatedRead (counter, short1Delay) + cDamping * dampR;

            // 7. Output chain; its cells glide with the lengths of the same factors.
            u = dampR;
            v = dampL;
            for (int s = 0; s < 4; ++s)
                stage (outA[s], outB[s], length (kOutA[s]), length (kOutB[s]), sinD, cosD, first, u, v);

            // 8, 9.
            outL[i] = outPrevL = v;
            outR[i] = outPrevR = u;
            ++counter;
            firstSample = false;
        }
    }

private:
    // A gliding fractional delay. The buffer length is a power of two so that the mask wraps the
    // index, and reads reach back at most 8192 samples.
    struct LongCell
    {
        std::vector<float> buffer = std::vector<float> (16384, 0.0f);
        float a = 0.9999f, b = 0.0001f;
        float d = 0.0f, rPrev = 0.0f, y = 0.0f;

        // Only 0.9999 and 0.995 fit here: b has to complete a to 1, or the length would not settle
        // on its target.
        void smoothing (float keep) { a = keep; b = keep == 0.9999f ? 0.0001f : 0.005f; }
        void write (int counter, float x) { buffer[(size_t) (counter & 16383)] = x; }
        float read (int counter, float first, float target)
        {
            // Moves the length towards the target by the share b per sample.
            d = a * (d + first * target) + b * target;
            const int n = std::min (std::max ((int) (d - 1.49999f), 0), 8192);
            const float r = buffer[(size_t) ((counter - n) & 16383)];
            const float f = std::floor (d - 1.49999f);
            // The whole part n and a first-order all-pass together delay by d - 1 samples while n
            // is within its limits. For d = 10.25, n is 8 and eta is -0.25 / 2.25, about -0.11,
            // which adds 1.25 for a total of 9.25. The offset 1.49999 keeps the all-pass part
            // between 0.5 and 1.5 samples.
            const float eta = (2.0f - d + f) / (d - f);
            // On the right, y is still the previous output, so it must not be overwritten before
            // this point.
            y = rPrev + eta * (r - y);
            rPrev = r;
            return y;
        }
    };

    struct ModulatedBuffer
    {
        // Must be a power of two for the masks, and must stay declared before buffer, whose
        // initialiser reads it.
        int size;
        std::vector<float> buffer = std::vector<float> ((size_t) size, 0.0f);

        void write (int counter, float x) { buffer[(size_t) (counter & (size - 1))] = x; }
        // Fourth-order Lagrange read 5 + x samples back.
        float modulatedRead (int counter, float x) const
        {
            // The offset keeps the read point within half a sample of the middle tap. For x = 0,
            // whole is 3, the taps lie 3 to 7 samples back, e[3] is 0 and only t[2] remains with
            // weight 1: exactly 5 samples.
            const float dd = x + 3.500005f;
            const int whole = (int) dd;
            const float f = std::floor (dd);
            float e[6];
            for (int j = 1; j <= 5; ++j)
                e[j] = (float) j - f + x;
            float t[5];
            for (int k = 0; k < 5; ++k)
                t[k] = buffer[(size_t) ((counter - std::min (std::max (whole + k, 0), size / 2)) & (size - 1))];
            return ((((t[0] * e[4] * 0.041666668f - t[1] * e[5] * 0.16666667f) * e[3] + t[2] * e[5] * e[4] / 4.0f) * e[2]
                     - t[3] * e[3] * e[5] * e[4] * 0.16666667f) * e[1])
                 + t[4] * e[2] * e[3] * e[5] * e[4] * 0.041666668f;
        }
    };

    // Splits the signal into three bands with fifth-order Butterworth crossovers, each made of one
    // first-order and two second-order sections, and adds the bands back with their own gains.
    // Every section has its own state, so one object serves one channel.
    struct LoopFilter
    {
        struct First { float x1 = 0.0f, y1 = 0.0f; };
        struct Second { float w1 = 0.0f, w2 = 0.0f; };
        First highLp, highHp, lowLp, lowHp;
        Second highLpA, highLpB, highHpA, highHpB, lowLpA, lowLpB, lowHpA, lowHpB, allPass;

        static float lowPass1 (First& s, float k, float x)
        {
            const float y = ((x + s.x1) - (1.0f - k) * s.y1) / (1.0f + k);
            s.x1 = x; s.y1 = y;
            return y;
        }
        static float highPass1 (First& s, float k, float x)
        {
            const float y = (k * (x - s.x1) - (1.0f - k) * s.y1) / (1.0f + k);
            s.x1 = x; s.y1 = y;
            return y;
        }
        enum Kind { lowPass, highPass, allPassKind };
        // One biquad with two stored values; beta sets its damping, and 1.618034 and 0.618034 are
        // the two values a fifth-order Butterworth needs.
        static float second (Second& s, float k, float beta, Kind kind, float x)
        {
            const float a0 = k * k + beta * k + 1.0f, a1 = 2.0f * (1.0f - k * k), a2 = k * k - beta * k + 1.0f;
            const float w = x - (a1 * s.w1 + a2 * s.w2) / a0;
            float y;
            if (kind == lowPass) y = (w + 2.0f * s.w1 + s.w2) / a0;
            else if (kind == highPass) y = (w - 2.0f * s.w1 + s.w2) * k * k / a0;
            else y = (a2 * w + a1 * s.w1 + a0 * s.w2) / a0;
            // The older value has to move along before the newer one is replaced.
            s.w2 = s.w1; s.w1 = w;
            return y;
        }
        float run (float x, float kHigh, float kLow, float gHigh, float gMid, float gLow)
        {
            const float lp5High = second (highLpB, kHigh, 0.618034f, lowPass, second (highLpA, kHigh, 1.618034f, lowPass, lowPass1 (highLp, kHigh, x)));
            const float hp5High = second (highHpB, kHigh, 0.618034f, highPass, second (highHpA, kHigh, 1.618034f, highPass, highPass1 (highHp, kHigh, x)));
            // The low- and high-pass outputs of one such crossover add up to exactly this
            // all-pass. Sending the top band through it gives it the phase shift that the other
            // two get from the low split, so with all gains at 1 the sum keeps a flat magnitude.
            const float top = second (allPass, kLow, 1.618034f, allPassKind, hp5High);
            const float mid = second (lowHpB, kLow, 0.618034f, highPass, second (lowHpA, kLow, 1.618034f, highPass, highPass1 (lowHp, kLow, lp5High)));
            const float bottom = second (lowLpB, kLow, 0.618034f, lowPass, second (lowLpA, kLow, 1.618034f, lowPass, lowPass1 (lowLp, kLow, lp5High)));
            return gHigh * top + gMid * mid + gLow * bottom;
        }
    };

    // A rotation stage on its two cells: the cells' previous outputs and the input pair give
    // what is written into the cells and the pair passed on.
    void stage (LongCell& a, LongCell& b, float lengthA, float lengthB, float sn, float cs, float first, float& u, float& v)
    {
        // Taken before the reads below replace y. Using the previous outputs adds one sample, so a
        // cell in a stage delays by d in all.
        const float cellA = a.y, cellB = b.y;
        // With sn and cs from one angle, each pair is only rotated, so the stage neither adds nor
        // loses energy. The factor 0.70710677 turns the written pair by another 45 degrees on the
        // same terms.
        const float p = sn * cellB - cs * u;
        const float q = cs * v - sn * cellA;
        a.write (counter, (p + q) * 0.70710677f);
        b.write (counter, (q - p) * 0.70710677f);
        a.read (counter, first, lengthA);
        b.read (counter, first, lengthB);
        const float nextU = cs * cellB + sn * u;
        const float nextV = cs * cellA + sn * v;
        u = nextU;
        v = nextV;
    }

    std::vector<int> primes;
    // fs must stay declared first: members initialise in declaration order, and the other two
    // divide by it.
    float fs, twoPiOverFs, piOverFs;
    float lfoSin[4] {}, lfoCos[4] {};
    bool seeded = false, firstSample = true;
    // Shared by buffers of different sizes, each of which masks it to its own length.
    int counter = 0;
    LongCell frontA[5], frontB[5], middleA[5], middleB[5], outA[4], outB[4];
    LongCell transfer54, transfer204, transfer134, transfer34;
    // Reads stop at half the buffer, so these reach back 512 samples and the long pair below 8192.
    ModulatedBuffer short1 { 1024 }, short2 { 1024 }, short3 { 1024 }, short4 { 1024 };
    ModulatedBuffer longMod1 { 16384 }, longMod2 { 16384 };
    LoopFilter filterL, filterR;
    float dampL = 0.0f, dampR = 0.0f, outPrevL = 0.0f, outPrevR = 0.0f;
};
} // namespace mireltest
