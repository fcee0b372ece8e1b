#pragma once

#include "reverbs/spring/SpringDispersion.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace nimbrel::torsion
{
struct Voicing
{
    double dispersionHz = 6602.0;
    double cutoffHz = 6000.0;
    double toneHz = 4000.0;
    double toneScale = 1.0;
    uint64_t seed = 0;
};

// Centre frequencies (Hz) at which a line's travel time is tracked for its loss design.
struct DecayTable
{
    static constexpr double f[8] { 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 8000.0 };
};
} // namespace nimbrel::torsion

namespace nimbrel::coil
{
struct Ends
{
    double headMs = 30.0;
    double tailMs = 38.0;
    double endStep = 2.0;
    double zoneScatter = 0.4;
};

// One simulated spring: two travelling-wave delay lines coupled at seeded scattering junctions,
// with sixteen in-line points that disperse and damp, reflecting at both ends.
class CoilLine
{
public:
    struct Change
    {
        int32_t position = 1;
        double fixedStep = 0.0, diffuseStep = 0.0, echoStep = 0.0, washStep = 0.0;
    };

    struct Junction
    {
        int32_t offsetA = 0, offsetB = 0;
        double fixedStep = 0.0, diffuseStep = 0.0, echoStep = 0.0, washStep = 0.0;
        float sinTheta = 0.0f, cosTheta = 1.0f;
        int32_t position() const noexcept { return -offsetA; }
    };

    void prepare (double sampleRate, const torsion::Voicing& voicing, const Ends& ends);
    void configure (double decay, double diffusion, double chirp, double echoes, double wash, double tone) noexcept;
    void tick (float in, float& out, float modA, float modB) noexcept;
    void clear() noexcept;

    int length() const noexcept { return lengthN; }
    int bufferSize() const noexcept { return size; }
    const std::vector<Junction>& junctionList() const noexcept { return junctions; }
    int tapPosition (int i) const noexcept { return -tapA[i]; }
    const torsion::AllpassBank& bank (int k) const noexcept { return banks[(std::size_t) k]; }
    float leakGain() const noexcept { return leak; }
    int writePosition() const noexcept { return writePos; }
    double ratio (int k) const noexcept { return delayRatio[k]; }

    // The layout a seed gives for a line of n samples at the given rate.
    static void buildLayout (uint64_t seed, int n, double rate, const Ends& ends, std::vector<Junction>& junctions,
                             int32_t* tapA, int32_t* tapB);

private:
    float readAt (const std::vector<float>& line, int w, float extra) const noexcept;
    void designLosses (double decay, double tone) noexcept;

    double sampleRate = 24000.0;
    double omega = 0.0;
    double timeScale = 0.0;
    torsion::DispersionTarget target;
    double delayRatio[8] { 1, 1, 1, 1, 1, 1, 1, 1 };
    torsion::Voicing voicing;
    Ends ends;
    int32_t lengthN = 256, size = 1024, mask = 1023, writePos = 0;
    std::vector<float> lineA, lineB;
    std::vector<Junction> junctions;
    int32_t tapA[16] {}, tapB[16] {};
    std::array<torsion::AllpassBank, 4> banks;
    std::vector<float> designA1, designA2;
    float shelfIn[32] {}, shelfOut[32] {}, poleOut[32] {}, bqX1[32] {}, bqX2[32] {}, bqY1[32] {}, bqY2[32] {};
    float sb0 = 1.0f, sb1 = 0.0f, sa1 = 0.0f, pole = 0.0f, pointGain = 1.0f, leak = 1.0f;
    float qb0 = 1.0f, qb1 = 0.0f, qb2 = 0.0f, qa1 = 0.0f, qa2 = 0.0f;
    float endAllpass = 0.0f;
    float endState[4] {};
    float inputSmooth = 1.0f, smoothState = 0.0f;
    double cached[6] { -1, -1, -1, -1, -1, -1 };
};
} // namespace nimbrel::coil
