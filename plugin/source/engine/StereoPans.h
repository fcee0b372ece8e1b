#pragma once

#include "dsp/WetPan.h"

namespace nimbrel::dsp
{

// The stereo engine's own wet pan and source (dry) pan: a 20 ms glide of the position once per
// chunk, a constant-power matrix toward the side, interpolated per sample across the chunk.
class StereoPan
{
public:
    using Matrix = nimbrel::WetPan::Matrix;

    // capCentredPower: the source pan's rule that a centred source never gets louder than unpanned.
    explicit StereoPan (bool capCentredPower = false) noexcept;

    // Only records the rate; a preparation keeps the position and the matrix.
    void prepare (double rate) noexcept { sampleRate = rate; }
    // Back to centre with the identity matrix.
    void reset() noexcept;

    void process (double* left, double* right, int n, double targetX) noexcept;

    double getSmoothed() const noexcept { return smoothed; }
    const Matrix& getMatrix() const noexcept { return matrix; }

    // The direction panner's gains for two speakers at -30 and +30 degrees, position (x, 0), [output][input].
    static void buildStereoMatrix (double x, Matrix& m) noexcept;

private:
    bool capPower;
    double sampleRate = 44100.0;
    double smoothed = 0.0;
    Matrix matrix {};
};

} // namespace nimbrel::dsp
