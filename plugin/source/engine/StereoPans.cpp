#include "engine/StereoPans.h"

#include <algorithm>
#include <cmath>

#if __has_include("surround/WetPan.h")
 #include "surround/WetPan.h"
 #define NIMBREL_HAS_WET_PAN 1
#endif

namespace nimbrel::dsp
{

namespace
{
constexpr double kPi = 3.14159265358979323846;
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
#if NIMBREL_HAS_WET_PAN
    nimbrel::WetPan::build (x, 0.0, kStereo, 2, m);
#else
    // The direction panner's build for two front speakers: without a rear speaker the
    // front-back axis is ignored, so every position with x != 0 points straight to a side.
    setIdentity (m);
    const double r = std::min (std::abs (x), 1.0);
    if (! (r > 0.0))
        return;

    const double angle = std::atan2 (x, 0.0) * 180.0 / kPi;
    const double azL = (double) kStereo[0], azR = (double) kStereo[1];
    double g[2] = { 0.0, 0.0 };
    if (azL >= angle)
        g[0] = 1.0;
    else if (angle >= azR)
        g[1] = 1.0;
    else
    {
        const double phi = (angle - azL) / (azR - azL) * kPi / 2.0;
        g[0] = std::cos (phi);
        g[1] = std::sin (phi);
    }

    const double s = std::sin (r * kPi / 2.0), q = std::cos (r * kPi / 2.0);
    for (int k = 0; k < 2; ++k)
    {
        double e[2];
        double sum = 0.0;
        for (int l = 0; l < 2; ++l)
        {
            e[l] = g[l] * s + (l == k ? q : 0.0);
            sum += e[l] * e[l];
        }
        const double norm = std::sqrt (sum);
        for (int l = 0; l < 2; ++l)
            m[l][k] = e[l] / norm;
    }
#endif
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

    const double p00 = matrix[0][0], p01 = matrix[0][1], p10 = matrix[1][0], p11 = matrix[1][1];
    const double d00 = m[0][0] - p00, d01 = m[0][1] - p01, d10 = m[1][0] - p10, d11 = m[1][1] - p11;
    for (int i = 0; i < n; ++i)
    {
        const double f = (double) (i + 1) / (double) n;
        const double l = left[i], r = right[i];
        left[i] = (p00 + d00 * f) * l + (p01 + d01 * f) * r;
        right[i] = (p10 + d10 * f) * l + (p11 + d11 * f) * r;
    }

    matrix = m;
}

} // namespace nimbrel::dsp
