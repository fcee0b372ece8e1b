/*
 * Builds the filters, rings and position counters that convert between a host rate above
 * kNetworkRate and the network's rate. prepare reduces the two rates to a whole-number ratio,
 * designs a windowed-sinc kernel per direction, and sizes the rings from the kernel lengths and
 * the latency. Kernel::apply computes a stereo sample at a fractional ring position, held as an
 * integer plus a phase numerator. At or below kNetworkRate the bridge is inactive and holds no
 * buffers.
 */
#include "mirel/RateBridge.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
int32_t nextPowerOfTwo (int64_t n)
{
    int32_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

// Zeroth-order modified Bessel function by its power series, z = x / 2.
double besselI0Half (double halfX)
{
    double sum = 1.0, term = 1.0;
    for (int i = 1; i <= 63; ++i)
    {
        const double r = halfX / i;
        term *= r * r;
        sum += term;
        if (term < sum * 1e-17)
            break;
    }
    return sum;
}
} // namespace

void RateBridge::Ring::allocate (int32_t minimumSize)
{
    // A power-of-two size lets positions wrap with a bit mask, negative ones included. The doubled
    // buffers let apply read straight on past size, which requires the second half to repeat the
    // first.
    size = nextPowerOfTwo (minimumSize);
    mask = size - 1;
    left.reset (new float[(size_t) size * 2]);
    right.reset (new float[(size_t) size * 2]);
    clear();
}

void RateBridge::Ring::clear() noexcept
{
    if (left != nullptr)
    {
        std::fill (left.get(), left.get() + (size_t) size * 2, 0.0f);
        std::fill (right.get(), right.get() + (size_t) size * 2, 0.0f);
    }
}

void RateBridge::Ring::free() noexcept
{
    left.reset();
    right.reset();
    size = 0;
    mask = 0;
}

void RateBridge::Kernel::reset() noexcept
{
    table.reset();
    half = 0;
    pad = 0;
    taps = 0;
    phases = 1;
    exact = true;
}

void RateBridge::Kernel::build (double rate, int64_t requestedPhases)
{
    // Kaiser length estimate for 96 dB stop-band attenuation and a 4 kHz transition band.
    const double delta = 25132.741228718343 / rate;
    // 88 is 96 - 8 from Kaiser's formula. At a rate of 48000 delta is about 0.5236, giving 36.8
    // and so a half of 37; pad then adds 2 for 76 taps, a multiple of four as the dot product
    // needs.
    half = (int32_t) std::ceil (0.5 * 88.0 / (2.285 * delta));
    pad = (2 * half) & 2;
    taps = 2 * half + pad;
    phases = (int32_t) std::min<int64_t> (requestedPhases, kMaxPhases);
    exact = requestedPhases <= kMaxPhases;

    // The extra row, at fraction 1, gives the interpolation in apply an upper neighbour for the
    // last phase.
    const size_t rowCount = (size_t) phases + 1;
    table.reset (new float[rowCount * (size_t) taps]);
    std::fill (table.get(), table.get() + rowCount * (size_t) taps, 0.0f);

    // Kaiser's shape value for 96 dB, 0.1102 * (96 - 8.7).
    const double beta = 9.62046;
    const double norm = besselI0Half (beta * 0.5);
    const double omega = 2.0 * 3.141592653589793 * 22000.0 / rate;
    const double gain = 2.0 * 22000.0 / rate;

    for (size_t j = 0; j < rowCount; ++j)
    {
        float* row = table.get() + j * (size_t) taps;
        const double frac = (double) j / (double) phases;
        double sum = 0.0;
        for (int k = 0; k < 2 * half; ++k)
        {
            const double t = k - half + 1 - frac;
            const double ratio = t / half;
            const double window = std::abs (ratio) < 1.0 ? besselI0Half (beta * 0.5 * std::sqrt (1.0 - ratio * ratio)) / norm : 0.0;
            const double sinc = t != 0.0 ? std::sin (omega * t) / (omega * t) : 1.0;
            const double c = window * sinc * gain;
            row[pad + k] = (float) c;
            sum += c;
        }
        // Brings the row's sum to 1, so a constant signal keeps its level whatever the phase.
        for (int k = 0; k < taps; ++k)
            row[k] = (float) ((double) row[k] / sum);
    }
}

void RateBridge::Kernel::apply (const Ring& ring, int64_t position, int64_t phaseNumerator, int64_t phaseDenominator,
                                float& left, float& right) const noexcept
{
    // Lines up the centre tap, row[pad + half - 1], with position. Samples up to position + half
    // must already be in the ring.
    const auto start = (size_t) ((position - half - pad + 1) & ring.mask);
    const float* l = ring.left.get() + start;
    const float* r = ring.right.get() + start;

    auto dot = [&] (const float* row, float& outL, float& outR) {
        float aL[4] = {}, aR[4] = {};
        for (int i = 0; i < taps; i += 4)
            for (int q = 0; q < 4; ++q)
            {
                aL[q] += row[i + q] * l[i + q];
                aR[q] += row[i + q] * r[i + q];
            }
        outL = (aL[0] + aL[1]) + (aL[2] + aL[3]);
        outR = (aR[0] + aR[1]) + (aR[2] + aR[3]);
    };

    if (exact)
    {
        dot (table.get() + (size_t) phaseNumerator * (size_t) taps, left, right);
        return;
    }

    // Splits the phase into a row and a remainder: 3/10 with 4 phases gives b = 12, row 1 and phi
    // 0.2. The numerator must be below the denominator, or row m + 1 lies outside the table.
    const int64_t b = phaseNumerator * phases;
    const int64_t m = b / phaseDenominator;
    const float phi = (float) (b % phaseDenominator) / (float) phaseDenominator;
    float l0, r0, l1, r1;
    dot (table.get() + (size_t) m * (size_t) taps, l0, r0);
    dot (table.get() + (size_t) (m + 1) * (size_t) taps, l1, r1);
    left = l0 + phi * (l1 - l0);
    right = r0 + phi * (r1 - r0);
}

int64_t RateBridge::steinGcd (int64_t a, int64_t b) noexcept
{
    if (a == 0) return b;
    if (b == 0) return a;
    int shift = 0;
    // Shared factors of two are set aside in shift and restored at the end. For 12 and 18 the
    // subtraction ends at 3, shifted back to 6.
    while (((a | b) & 1) == 0) { a >>= 1; b >>= 1; ++shift; }
    while ((a & 1) == 0) a >>= 1;
    do
    {
        while ((b & 1) == 0) b >>= 1;
        if (a > b) std::swap (a, b);
        b -= a;
    } while (b != 0);
    return a << shift;
}

void RateBridge::freeAll() noexcept
{
    inKernel.reset();
    outKernel.reset();
    inRing.free();
    outRing.free();
    netInL.reset(); netInR.reset(); netOutL.reset(); netOutR.reset();
}

void RateBridge::prepare (double hostRate, int maxBlockSize)
{
    const int64_t r = std::lround (hostRate);
    active = r > kNetworkRate;
    if (! active)
    {
        freeAll();
        hostStep = coreStep = 1;
        maxBlock = maxCore = 1;
        latency = 0;
        return;
    }

    const int64_t g = steinGcd (r % kNetworkRate, kNetworkRate);
    hostStep = r / g;
    coreStep = kNetworkRate / g;

    maxBlock = std::max (maxBlockSize, 1);
    maxCore = (int32_t) (coreStep * maxBlock / hostStep + 2);

    inKernel.build ((double) r, coreStep);
    outKernel.build ((double) kNetworkRate, hostStep);

    const double ratio = (double) hostStep / (double) coreStep;
    // The output kernel's half length is converted to host samples. Halves of 37 and 74 at a ratio
    // of 2 give 37 * 2 + 74 + 1 = 149.
    latency = (int32_t) std::ceil (outKernel.half * ratio + inKernel.half) + 1;

    inRing.allocate (maxBlock + inKernel.taps + 64);
    outRing.allocate (maxCore + outKernel.taps + (int64_t) std::ceil (latency / ratio) + 64);

    for (auto* buf : { &netInL, &netInR, &netOutL, &netOutR })
    {
        buf->reset (new float[(size_t) maxCore]);
        std::fill (buf->get(), buf->get() + maxCore, 0.0f);
    }

    clear();
}

void RateBridge::clear() noexcept
{
    inRing.clear();
    outRing.clear();
    inWritePos = inReadPos = inPhase = outWritePos = 0;
    // Reading starts latency host samples behind the write position. Rounding down keeps outPhase
    // from going negative: with latency 149, hostStep 2 and coreStep 1, back is -149, the position
    // -75 and the phase 1.
    const int64_t back = -(int64_t) latency * coreStep;
    outReadPos = floorDiv (back, hostStep);
    outPhase = back - hostStep * outReadPos;
}
