#include "engine/StereoPans.h"

#include "dsp/EngineRamps.h"

#include <algorithm>
#include <cmath>

namespace nimbrel::dsp
{

namespace
{
constexpr float kStereo[2] = { -30.0f, 30.0f };

void setIdentity (StereoPan::Matrix& m) noexcept
{
    for (auto& row : m)
        row.fill (0.0);
    m[0][0] = m[1][1] = 1.0;
}
}

StereoPan::StereoPan (bool capCentredPower) noexcept : capPower (capCentredPower)
{
    setIdentity (matrix);
}

void StereoPan::reset() noexcept
{
    smoothed = 0.0;
    setIdentity (matrix);
}

void StereoPan::buildStereoMatrix (double x, Matrix& m) noexcept
{
    nimbrel::WetPan::build (x, 0.0, kStereo, 2, m);
}

void StereoPan::process (double* left, double* right, int n, double targetX) noexcept
{
    if (n <= 0 || (targetX == 0.0 && smoothed == 0.0))
        return;

    smoothed += (1.0 - std::exp (-(double) n / (0.02 * sampleRate))) * (targetX - smoothed);
    if (std::abs (targetX - smoothed) < 1e-4)
        smoothed = targetX;

    Matrix m;
    buildStereoMatrix (smoothed, m);

    if (capPower)
    {
        const double a = m[0][0] + m[0][1], b = m[1][0] + m[1][1];
        const double p = a * a + b * b;
        if (p > 2.0)
        {
            const double scale = std::sqrt (2.0 / p);
            m[0][0] *= scale; m[0][1] *= scale;
            m[1][0] *= scale; m[1][1] *= scale;
        }
    }

    // From the last chunk's matrix to this one along a smoothstep, not a straight line: the glide
    // is worked out once per chunk, and straight segments met at a corner at every chunk start
    // (where the glide's slope changes, and where it crosses the centre, the panner's gains having
    // a corner there). A move across from +1 to -1 clicked at each (3-4x the steady second
    // difference at 48 kHz, 7-8x at 96 kHz); along smoothsteps the gains leave and reach every
    // chunk's matrix without a slope. A matrix at rest is passed through as before.
    const double p00 = matrix[0][0], p01 = matrix[0][1], p10 = matrix[1][0], p11 = matrix[1][1];
    const double d00 = m[0][0] - p00, d01 = m[0][1] - p01, d10 = m[1][0] - p10, d11 = m[1][1] - p11;
    for (int i = 0; i < n; ++i)
    {
        const double f = smoothstep ((double) (i + 1) / (double) n);
        const double l = left[i], r = right[i];
        left[i] = (p00 + d00 * f) * l + (p01 + d01 * f) * r;
        right[i] = (p10 + d10 * f) * l + (p11 + d11 * f) * r;
    }

    matrix = m;
}

} // namespace nimbrel::dsp
