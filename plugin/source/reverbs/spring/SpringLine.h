#pragma once

#include "reverbs/spring/SpringDispersion.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace nimbrel::torsion
{
// A line's constant character: the frequency that scales its dispersion curve, its upper band
// edge, the corner of its input smoothing and end allpasses, how strongly the tone control
// tilts its losses, and the seed of its irregularity layout.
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
// Where a line's two end steps sit (milliseconds from the left and the right end), their size
// in the echo channel, and the weight of the irregularities inside the end zones.
struct Ends
{
    double headMs = 30.0;
    double tailMs = 38.0;
    double endStep = 2.0;
    double zoneScatter = 0.4;
};

// Rotates ra[index[i]] with rb[index[i]] by (cs[i], sn[i]) for i in [from, to); no two share an
// element. With vector, eight at a time where the processor has AVX2: the same figures either way.
void rotateJunctions (float* ra, float* rb, const int32_t* index, const float* cs, const float* sn, int from, int to,
                      bool vector) noexcept;

// Eight 32-bit integer lanes beside torsion::Lanes8: lane masks and indices.
typedef int32_t Index8 __attribute__ ((vector_size (32)));

// A stretch [from, to) of a line's sorted windows or junctions at a tick w: straddling a ring's
// end, or run from A + w + offA and B + n - 1 - w + offB.
struct Stretch
{
    int from, to;
    bool straddle;
    int32_t offA, offB;
};

// One simulated spring. A wave travels each way along lengthN samples: lineA from the left end
// to the right, lineB back (stored back to front). The two directions meet at scattering
// junctions placed by a seeded layout of irregularities; each junction rotates the pair of
// samples passing it by an angle set from its steps of log impedance and the diffusion, echoes
// and wash controls. Sixteen in-line points disperse (four allpass banks, each serving four
// points in both directions) and damp (shelf, one-pole, biquad and a gain); both ends reflect
// through a first-order allpass, and the smoothed input enters at both ends. Every 64 ticks
// both directions lose a little more as a whole (the leak).
//
// The unit prepares a line at its internal rate (about 24 kHz), hands it the controls every
// block (configure, or follow while playing) and runs it once per internal sample (tick, or
// run for a block, which gives the same figures).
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

    // The loss coefficients shared by the sixteen in-line points, and the leak of the whole line.
    struct Losses
    {
        float sb0 = 1.0f, sb1 = 0.0f, sa1 = 0.0f, pole = 0.0f, pointGain = 1.0f, leak = 1.0f;
        float qb0 = 1.0f, qb1 = 0.0f, qb2 = 0.0f, qa1 = 0.0f, qa2 = 0.0f;
    };

    void prepare (double sampleRate, const torsion::Voicing& voicing, const Ends& ends);
    // Takes the controls at once, redesigning whatever they changed.
    void configure (double decay, double diffusion, double chirp, double echoes, double wash, double tone) noexcept;
    // The same while the line plays: the junctions follow at once, and a changed chirp, decay or
    // tone starts a redesign that work() carries out one step at a time (a chirp takes 23 steps,
    // a decay or tone 1); the step that finishes it hands the new design over, and the line ramps
    // to it over the next rampAt() positions. Controls that move on during a redesign are taken
    // up by the next one.
    void follow (double decay, double diffusion, double chirp, double echoes, double wash, double tone) noexcept;
    // Does one step of a pending redesign; false when there is none.
    bool work() noexcept;
    bool redesigning() const noexcept { return job.next >= 0; }
    bool ramping() const noexcept { return rampActive; }
    // While ramping: the position (0 .. 1] of the coming tick; 1 ends the ramp after that tick.
    void rampAt (float t) noexcept;
    void tick (float in, float& out, float modA, float modB) noexcept;
    // count ticks: in[i] in, out[i] out, modulations mod[4 * i] and mod[4 * i + 1]; while ramping,
    // tick i at ramp position (i + 1) / count. The same figures as count calls of tick().
    void run (const float* in, float* out, const float* mod, int count, bool ramp) noexcept;
    void clear() noexcept;

    int length() const noexcept { return lengthN; }
    int bufferSize() const noexcept { return size; }
    const std::vector<Junction>& junctionList() const noexcept { return junctions; }
    int tapPosition (int i) const noexcept { return -tapA[i]; }
    const torsion::AllpassBank& bank (int k) const noexcept { return banks[(std::size_t) k]; }
    float leakGain() const noexcept { return losses.leak; }
    int writePosition() const noexcept { return writePos; }
    double ratio (int k) const noexcept { return delayRatio[k]; }

    // The layout a seed gives for a line of n samples at the given rate.
    static void buildLayout (uint64_t seed, int n, double rate, const Ends& ends, std::vector<Junction>& junctions,
                             int32_t* tapA, int32_t* tapB);

private:
    // The travel times are summed at 17 frequencies: near 0 Hz, the seven of the decay table
    // below 8 kHz, and nine from 4.8 to 8 kHz for the top.
    static constexpr int kTravelPoints = 17;
    static constexpr int kStepPoles = 4, kStepTravel = 5, kStepLosses = kStepTravel + kTravelPoints;

    // A redesign in progress: its controls, the banks' designs (in designA1/designA2), each
    // section's pole, the summed travel times and the loss fit.
    struct Redesign
    {
        int next = -1;   // the step to do next, -1 when idle
        bool chirpMoved = false;
        double chirp = 0.0, decay = 0.0, tau = 0.0;
        int counts[4] {};
        double radius[4 * 128] {}, angle[4 * 128] {};
        double travel[kTravelPoints] {};
        double ratio[8] {};
        Losses losses;
    };

    // Sorts the junctions into the kinds below, by how near they lie to one another, to the
    // ends and to the points.
    void planJunctions();
    // The junctions' rotations for these controls.
    void setJunctions (double diffusion, double echoes, double wash) noexcept;
    // A redesign: started, carried out step by step, handed over (with a ramp while playing).
    void start (double decay, double chirp, double tau, bool chirpMoved) noexcept;
    // Steps 0 - 3 design bank k's sections, kStepPoles takes their poles, kStepTravel + i sums
    // the travel time at point i, kStepLosses fits the losses.
    void step (int which) noexcept;
    void handOver (bool ramp) noexcept;
    // The points' losses and the leak for a decay, a tone and the eight travel-time ratios.
    Losses fitLosses (double decay, double tone, const double* ratio) const noexcept;
    // Travel point i's frequency, in radians a sample.
    double travelFrequency (int point) const noexcept;

    double sampleRate = 24000.0;
    double omega = 0.0;
    double timeScale = 0.0;
    torsion::DispersionTarget target;
    double delayRatio[8] { 1, 1, 1, 1, 1, 1, 1, 1 };
    torsion::Voicing voicing;
    Ends ends;
    int32_t lengthN = 256, size = 1024, mask = 1023, writePos = 0;
    std::vector<float> lineA, lineB;
    bool silent = false;   // both rings hold only zeros: no tick ran since they were cleared
    std::vector<Junction> junctions;
    // A tick touches each ring at every junction; the next tick touches the neighbouring
    // elements. So a junction kTile or more positions from the ends, the in-line points and the
    // other junctions meets none of their work within kTile ticks, and runs a tile of ticks at
    // once, in lanes. Groups of junctions closer than that, but as far from the ends and the
    // points, run after the points tick by tick through the tile. The rest run with the points.
    static constexpr int kTile = 8;
    // Junctions, ascending: positions (and negated), rotations, indices into junctions.
    struct JunctionSet
    {
        std::vector<std::ptrdiff_t> pos;
        std::vector<int32_t> neg, index;
        std::vector<float> cs, sn;
        void add (int i, int32_t p);
        void rotate (float* A, float* B, int32_t w, int32_t n, int32_t size) const noexcept;
    };
    // With the points (those of groups reaching within kTile of the head end); singles: a tile
    // at a time.
    JunctionSet stepped, singles;
    // Junctions in windows of eight neighbouring positions, tick by tick: lane i at top - i,
    // which is an ascending run of both rings, so a window's junctions rotate with two loads and
    // two stores a tick. Lanes with no junction keep their elements as they are. The windows
    // ascend by top. A window whose junctions span no more than four positions is a small one:
    // two small windows, neighbours in the ascending order, share one record (lanes 0 - 3 the
    // first, 4 - 7 the second) and rotate together, each half from its own place.
    struct WindowSet
    {
        struct Window
        {
            float cs[8], sn[8];
            int32_t active[8];     // -1 where a junction is
            int32_t junction[8];   // index into junctions, or -1
            std::ptrdiff_t negTop[2];   // of the whole window, or of each half's small window
        };
        std::vector<Window> windows, pairs;
        std::vector<int32_t> tops, smallTops;
        void add (const std::vector<Junction>& list, int first, int last);
        void sort();
        // Where the windows' runs wrap, for ticks w0 .. w0 + ticks - 1 (within one pass of the
        // ring); held when it holds for them all, else it is worked out again each tick.
        struct Plan
        {
            Stretch runs[10];
            int big = 0, small = 0;
            bool held = false;
            int32_t w0 = 0;
        };
        // Where a plan holds, it also lays out the tile's work (below).
        void plan (Plan& p, float* A, float* B, int32_t w0, int ticks, int32_t n, int32_t size) noexcept;
        void plan (Plan& p, int32_t w, int32_t n, int32_t size) const noexcept;
        // Tick w of a plan.
        void rotate (Plan& p, float* A, float* B, int32_t w, int32_t n, int32_t size) const noexcept;
        // Tick w of a held plan (its laid-out jobs), or of the big and the small windows'
        // stretches; mask is size - 1.
        void rotateHeld (const Plan& p, float* A, float* B, int32_t w, int32_t n, int32_t mask) const noexcept;
        void rotateBig (const Stretch* runs, int count, float* A, float* B, int32_t w, int32_t n, int32_t mask) const noexcept;
        void rotateSmall (const Stretch* runs, int count, float* A, float* B, int32_t w, int32_t n, int32_t mask) const noexcept;
        // A record's eight lanes turned (live where active), given its elements.
        static void turnRecord (const Window& win, torsion::Lanes8 a0, torsion::Lanes8 b0, torsion::Lanes8& a1,
                                torsion::Lanes8& b1) noexcept;
        // A window from its runs at pa and pb; a pair, each half from its own runs; one half,
        // lanes first .. first + 3, one junction at a time.
        static void turnWindow (const Window& win, float* pa, float* pb) noexcept;
        static void turnPair (const Window& win, float* pa0, float* pa1, float* pb0, float* pb1) noexcept;
        static void turnHalf (const Window& win, int first, float* pa, float* pb) noexcept;
        // Lanes first .. first + width - 1 of a window whose runs straddle a ring's end (top at
        // -negTop), one junction at a time.
        static void turnStraddling (const Window& win, int first, int width, std::ptrdiff_t negTop, float* A, float* B,
                                    int32_t w, int32_t n, int32_t mask) noexcept;

        // A held tile's work: each window's runs at its first tick (those of A move up one
        // element a tick, those of B down one). Pairs whose halves both run whole, windows on
        // their own, and halves on their own (a pair's other half straddles, or it has none).
        // The windows and halves that straddle a ring's end turn one junction at a time. The
        // lists have room for every window, set at sort().
        struct Job
        {
            float* a[2];
            float* b[2];
            const Window* win;
            int first;   // a half on its own: its first lane
        };
        std::vector<Job> bigJobs, pairJobs, halfJobs;
        std::vector<int32_t> bigStraddles, smallStraddles;
        int bigJobCount = 0, pairJobCount = 0, halfJobCount = 0, bigStraddleCount = 0, smallStraddleCount = 0;
        void lay (const Plan& p, float* A, float* B, int32_t w0, int32_t n) noexcept;
    };
    // grouped: the groups away from the ends and the points, through a tile's ticks after the
    // points; near: the others (but stepped), each tick with the points. A window's lanes near a
    // point or an end keep their elements, loaded and stored with nothing between.
    WindowSet grouped, near;
    // Groups of two junctions, p and q = p + d (d 2 ... 7), away from the ends and the points.
    // Junction p at tick t rotates B's element that q rotated at t - d, and q A's element that p
    // rotated at t - d; nothing else of the group touches either. So a tile's ticks run in
    // blocks of b = min (d, 4): within a block every rotation stands alone, and a record's lanes
    // hold both junctions' b ticks (q's, then p's), taken from one or two runs of each ring.
    struct TwoJunctions
    {
        struct Record
        {
            float cs[8], sn[8];
            int32_t junction[8];      // index into junctions per lane, or -1
            int32_t p[2], q[2];       // each group's positions (the second only with d = 2)
        };
        // d 4 - 7: b = 4, lanes 0 - 3 q's ticks, 4 - 7 p's, from a run of four of each.
        // d = 3: b = 3, lanes 0 - 2 q's, 3 - 5 p's, one run of eight (6 and 7 kept as they are).
        // d = 2: b = 2, two groups a record, each in four lanes (q's two ticks, then p's).
        std::vector<Record> wide, three, two;
        // The group of list[first] and list[first + 1]; with d = 2, together with the group at
        // other (also two junctions, d = 2).
        void add (const std::vector<Junction>& list, int first, int other = -1);
        // Ticks w0 .. w0 + ticks - 1 (ticks at most kTile); a single tick one rotation at a time.
        void rotate (float* A, float* B, int32_t w0, int ticks, int32_t n, int32_t size) const noexcept;
        // The parts of rotate (mask is size - 1): a single tick, and each kind's blocks.
        void rotateOnce (float* A, float* B, int32_t w, int32_t n, int32_t mask) const noexcept;
        void rotateWide (float* A, float* B, int32_t w0, int ticks, int32_t n, int32_t mask) const noexcept;
        void rotateThree (float* A, float* B, int32_t w0, int ticks, int32_t n, int32_t mask) const noexcept;
        void rotateTwo (float* A, float* B, int32_t w0, int ticks, int32_t n, int32_t mask) const noexcept;
        // Group g of a record (its p and q) for r ticks from w1, one rotation at a time: q's
        // rotations from lane ql on, p's from lane pl on. For a single tick, and for a record
        // whose runs straddle a ring's end.
        static void turnOneByOne (const Record& rec, int g, int ql, int pl, float* A, float* B, int32_t w1, int r,
                                  int32_t n, int32_t mask) noexcept;
        // A record from four runs of four: lanes 0 - 3 from pa0 and pb0, 4 - 7 from pa1 and pb1.
        // Within each run of B the lanes are in reverse order of A's (with pairs, swapped in pairs).
        static void turnFourRuns (const Record& rec, float* pa0, float* pa1, float* pb0, float* pb1, Index8 live,
                                  bool pairs) noexcept;
    };
    TwoJunctions twos;
    // One tick of the ends, the near junctions (at nearPlan) and the points. With readsTogether
    // (in run()) both modulated ends are read at once; tick() reads them one at a time.
    void tickPoints (float in, float& out, float modA, float modB, WindowSet::Plan& nearPlan, bool readsTogether) noexcept;
    // Its parts at tick w, in order:
    // - what arrives at the left end (eB) and at the right end (eA): lengthN back, or further
    //   by the end's modulation (at most 508 samples);
    void readEnds (int w, float modA, float modB, bool together, float& eB, float& eA) const noexcept;
    //   flip: 0 for lineA, -1 for lineB, which is stored back to front (element x at mask - x);
    float readAt (const std::vector<float>& line, int w, float extra, int flip) const noexcept;
    //   both ends' reads at once (extraB into B for eB, extraA into A for eA), with readAt's figures;
    void readBoth (int w, float extraB, float extraA, float& eB, float& eA) const noexcept;
    // - the input smoothed; each arrival through its end's allpass, written back into the other
    //   direction with the input; out, the left end's arrival and reflection less the right's;
    void reflectEnds (int w, float in, float eB, float eA, float& out) noexcept;
    // - the sixteen points: their elements of both rings gathered into the four banks' lanes,
    //   dispersed, damped and put back;
    void runPoints (int w) noexcept;
    void pointIndices (int w, int32_t (&idx)[4][8]) const noexcept;
    void dispersePoints (float (&lanes)[4][8]) noexcept;
    void dampPoints (float (&lanes)[4][8]) noexcept;   // shelf, one-pole, biquad, point gain
    // - the leak falls due every 64th tick (applied at the end of the tile), the write position
    //   moves on, and a ramp that has reached its end settles.
    void endTick (int w) noexcept;
    // Ticks w0 .. w0 + ticks - 1 of the junctions away from the ends and the points: grouped,
    // twos and singles (rotateSingles; turnSingle is single i one rotation at a time).
    void rotateFree (int32_t w0, int ticks) noexcept;
    void rotateSingles (int32_t w0, int ticks) noexcept;
    void turnSingle (int i, int32_t w0, int ticks) noexcept;
    // At the end of a tile, the leak on both whole rings if it fell due.
    void leakIfDue() noexcept;
    float leakDue = 0.0f;   // the leak to apply at the end of this tile, 0 for none
    int32_t tapA[16] {}, tapB[16] {};
    alignas (32) int32_t pointOffsets[4][8] {};   // bank k's lanes: tapA[k + 4 j], then -1 - tapB[k + 4 j]
    std::array<torsion::AllpassBank, 4> banks;
    std::vector<float> designA1, designA2;
    alignas (32) float shelfIn[32] {}, shelfOut[32] {}, poleOut[32] {}, bqX1[32] {}, bqX2[32] {}, bqY1[32] {}, bqY2[32] {};
    Losses losses;                    // in use
    Losses lossesFrom, lossesTo;      // while ramping: where the ramp started and where it goes
    bool rampActive = false;
    float rampPosition = 1.0f;
    Redesign job;
    float endAllpass = 0.0f;
    float endState[4] {};
    float inputSmooth = 1.0f, smoothState = 0.0f;
    double cached[6] { -1, -1, -1, -1, -1, -1 };
};
} // namespace nimbrel::coil
