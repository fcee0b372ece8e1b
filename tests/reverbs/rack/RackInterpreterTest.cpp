// The interpreter's fixed-point arithmetic, statement by statement, on small programs.
#include "reverbs/rack/RackNetwork.h"
#include "reverbs/rack/RackPrograms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace nimbrel::rack;

namespace
{
// Builds tiny programs from lists of lines, statements and terms, loads them into a Network and
// checks what tick returns, along with ages, delays and memory words. Program owns the lists,
// def() lends them to load, and the small helpers fill in the raw fields. Statements run in list
// order within a tick, so a tap placed before or after a line write meets a word of a different
// age. After restartRun, reads older than the run give zero, while load counts the whole memory as
// written. The last test runs two networks side by side, on decoded steps and on plain statements,
// and needs equal outputs.
struct Program
{
    std::vector<Line> lines;
    std::vector<Stmt> stmts;
    std::vector<Term> terms;

    // The ProgramDef borrows the vectors' storage, so it is valid only while this Program lives
    // and its lists keep their size. An empty list may give a null pointer, but its count is then
    // 0.
    ProgramDef def() const
    {
        return { "test", stmts.data(), (int32_t) stmts.size(), terms.data(), (int32_t) terms.size(), lines.data(),
                 (int32_t) lines.size(), 0, 0.0 };
    }
};

// Covers the terms first to first + count - 1: sum (4, 3) adds terms 4, 5 and 6. With a count of 0
// the statement still runs and leaves the accumulator at zero.
Stmt sum (int first, int count) { return { 0, 0, 0, (uint16_t) first, (int16_t) count }; }
Stmt toReg (int r, bool neg = false) { return { 1, (int16_t) r, (uint8_t) neg, 0, 0 }; }
Stmt inToReg (int r, bool neg = false) { return { 2, (int16_t) r, (uint8_t) neg, 0, 0 }; }
Stmt toLine (int l, bool neg = false) { return { 3, (int16_t) l, (uint8_t) neg, 0, 0 }; }
Stmt inToLine (int l) { return { 4, (int16_t) l, 0, 0, 0 }; }
// Register -1 stands for the accumulator: outL (-1) sends out the latest sum, outL (2) the content
// of register 2.
Stmt outL (int r, bool neg = false) { return { 5, (int16_t) r, (uint8_t) neg, 0, 0 }; }
Stmt outR (int r, bool neg = false) { return { 6, (int16_t) r, (uint8_t) neg, 0, 0 }; }
// A group 1 tap has its delay moved by modOffset; the group 0 taps in these programs keep a fixed
// delay.
Term tap (int line, int offset, double c, int group = 0) { return { 0, (uint8_t) group, (int16_t) line, offset, c }; }
Term accTerm (double c, int group = 0) { return { 1, (uint8_t) group, 0, 0, c }; }
Term regTerm (int r, double c) { return { 2, 0, (int16_t) r, 0, c }; }
Term inTerm (double c) { return { 3, 0, 0, 0, c }; }

// Words have 16 bits plus the given extra bits: 0 gives -32768 to 32767, 12 gives 28-bit words.
// Each call makes a new network, so no register, accumulator or memory word carries over from
// another program.
std::unique_ptr<Network> loaded (const Program& p, int bits)
{
    auto net = std::make_unique<Network>();
    net->setWordBits (bits);
    net->load (p.def());
    return net;
}
} // namespace

TEST (RackInterpreter, SmallProgramsGiveTheirOutputsTickByTick)
{
    struct Case
    {
        std::string name;
        int bits;
        Program program;
        std::vector<int32_t> in;
        std::vector<std::pair<int32_t, int32_t>> out;   // left, right per tick
    };
    const int32_t big = 134217727;   // 2^27 - 1: the largest accumulator with 12 extra bits
    // Sums saturate but line writes wrap, so 40000 is stored as 40000 - 65536 = -25536. Each
    // product truncates on its own: 3 x 0.5 taken twice gives 1 + 1 = 2, not 3. In the accumulator
    // case the last tick gives 0.5 x 7 = 3.5, cut to 3.
    const std::vector<Case> cases {
        { "a write wraps in 16 bits instead of saturating", 0,
          { { { 0, 4 } }, { inToLine (0), sum (0, 1), outL (-1) }, { tap (0, 0, 1.0) } },
          { 40000, -40000, 32767 }, { { -25536, 0 }, { 25536, 0 }, { 32767, 0 } } },
        { "a sum saturates at the word range", 0,
          { {}, { sum (0, 1), outL (-1) }, { inTerm (1.0) } },
          { -40000, 40000, -32768, 1234 }, { { -32768, 0 }, { 32767, 0 }, { -32768, 0 }, { 1234, 0 } } },
        { "twelve extra bits widen the range to 28 bits", 12,
          { {}, { sum (0, 1), outL (-1) }, { inTerm (2.0) } },
          { big, -big - 1, 1 << 20 }, { { big, 0 }, { -big - 1, 0 }, { 1 << 21, 0 } } },
        { "every product truncates toward zero before the sum", 0,
          { {}, { sum (0, 2), outL (-1) }, { inTerm (0.5), inTerm (0.5) } },
          { 3, -3, 1, -1 }, { { 2, 0 }, { -2, 0 }, { 0, 0 }, { 0, 0 } } },
        { "a statement with no terms clears the accumulator", 0,
          { {}, { sum (0, 1), sum (1, 0), outL (-1), outR (-1) }, { inTerm (1.0) } },
          { 7 }, { { 0, 0 } } },
        { "the accumulator term carries the last result across ticks", 0,
          { {}, { sum (0, 2), outL (-1) }, { accTerm (0.5), inTerm (1.0) } },
          { 4, 4, 4, 0 }, { { 4, 0 }, { 6, 0 }, { 7, 0 }, { 3, 0 } } },
        { "registers and outputs take their negate flags", 0,
          { {}, { inToReg (2, true), sum (0, 1), toReg (5, true), outL (2, true), outR (5) }, { regTerm (2, 3.0) } },
          { 10, -4 }, { { 10, 30 }, { -4, -12 } } },
        { "a later output statement overwrites an earlier one", 0,
          { {}, { inToReg (0), sum (0, 1), toReg (1), outL (0), outL (1) }, { inTerm (-1.0) } },
          { 9 }, { { -9, 0 } } },
        { "a one-tick tap reads the previous tick's write", 0,
          { { { 0, 4 } }, { inToLine (0), sum (0, 1), outL (-1) }, { tap (0, 1, 1.0) } },
          { 5, 6, 7 }, { { 0, 0 }, { 5, 0 }, { 6, 0 } } },
        { "a line write stores the negated accumulator", 0,
          { { { 0, 4 } }, { sum (0, 1), toLine (0, true), sum (1, 1), outL (-1) }, { inTerm (1.0), tap (0, 0, 1.0) } },
          { 11, -12 }, { { -11, 0 }, { 12, 0 } } },
        { "a statement kind of 7 or more does nothing", 0,
          { {}, { sum (0, 1), { 7, 0, 0, 0, 0 }, { 200, 3, 1, 0, 0 }, outL (-1) }, { inTerm (1.0) } },
          { 21 }, { { 21, 0 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto net = loaded (c.program, c.bits);
        // One network plays all ticks of a case, because the accumulator and one-tick tap cases
        // depend on what the tick before left behind.
        for (size_t t = 0; t < c.in.size(); ++t)
        {
            // Starting from 99 shows that tick sets both outputs even when the program has no
            // statement for one of them; that side must come back as 0.
            int32_t l = 99, r = 99;
            net->tick (c.in[t], l, r);
            EXPECT_EQ (l, c.out[t].first) << "tick " << t;
            EXPECT_EQ (r, c.out[t].second) << "tick " << t;
        }
    }
}

TEST (RackInterpreter, UnwrittenWordsReadZeroUntilTheirAge)
{
    Program p { { { 0, 1000 } }, { inToLine (0), sum (0, 1), outL (-1) }, { tap (0, 1000, 1.0) } };
    auto net = loaded (p, 0);
    // Age counts the ticks since the word was stored. The write comes first in the tick, so here
    // it equals the tap's delay.
    EXPECT_EQ (net->terms[0].age, 1000);
    std::fill (net->memory, net->memory + Network::kMemoryWords, 7);   // stale words from earlier playing
    // From here a read older than the run gives zero instead of a 7. Tick 0 stores the first 5,
    // and the tap reaches it at tick 1000, the last one of the loop.
    net->restartRun();
    for (int t = 0; t <= 1000; ++t)
    {
        int32_t l = 0, r = 0;
        net->tick (5, l, r);
        ASSERT_EQ (l, t < 1000 ? 0 : 5) << "tick " << t;
    }
}

TEST (RackInterpreter, HeadReadBeforeItsWriteIsAFullRingOld)
{
    // Read first, write later in the tick: the word was stored 131,072 ticks ago.
    Program p { { { 0, 4 } }, { sum (0, 1), outL (-1), inToLine (0) }, { tap (0, 0, 1.0) } };
    auto net = loaded (p, 0);
    EXPECT_EQ (net->terms[0].age, Network::kMemoryWords);
    net->memory[0] = 123;
    net->restartRun();
    int32_t l = 0, r = 0;
    net->tick (5, l, r);
    EXPECT_EQ (l, 0);   // warm-up hides the stale word

    // Without restartRun a newly loaded network counts all its memory as written, so the same read
    // returns the planted word.
    auto warm = loaded (p, 0);
    warm->memory[0] = 123;
    warm->tick (5, l, r);
    EXPECT_EQ (l, 123);
}

TEST (RackInterpreter, ModulatedTapInterpolatesBetweenWords)
{
    // A ramp through a group-1 tap of delay 100 read 10.25 ticks earlier (delay 89.75): the five-point
    // interpolation is exact on a straight line.
    Program p { { { 0, 200 } }, { inToLine (0), sum (0, 1), outL (-1) }, { tap (0, 100, 1.0, 1) } };
    auto net = loaded (p, 12);
    // Phase 0 ties this tap to modOffset[0], the slot the loop sets.
    EXPECT_EQ (net->terms[0].phase, 0);
    for (int t = 0; t < 300; ++t)
    {
        net->modOffset[0] = 10.25;
        int32_t l = 0, r = 0;
        net->tick (10 * t, l, r);
        // At tick 100 the line gives 10 x (100 - 89.75) = 102.5, which truncates to 102 = 1000 -
        // 898.
        if (t >= 100)
            ASSERT_EQ (l, 10 * t - 898) << "tick " << t;
    }

    // The offset never brings the read closer than 6 ticks.
    Program shortTap { { { 0, 20 } }, { inToLine (0), sum (0, 1), outL (-1) }, { tap (0, 8, 1.0, 1) } };
    auto near = loaded (shortTap, 12);
    for (int t = 0; t < 40; ++t)
    {
        // 8 - 50 would put the read ahead of the write. It stops at a delay of 6 instead, so tick
        // 8 gives 10 x (8 - 6) = 20.
        near->modOffset[0] = 50.0;
        int32_t l = 0, r = 0;
        near->tick (10 * t, l, r);
        if (t >= 8)
            ASSERT_EQ (l, 10 * (t - 6)) << "tick " << t;
    }
}

TEST (RackInterpreter, ScaleStretchesTapsWithinTheirLines)
{
    Program p { { { 0, 100 }, { 5, 10 } },
                { inToLine (0), inToLine (1), sum (0, 3), outL (-1) },
                { tap (0, 3, 1.0), tap (0, 100, 1.0), tap (1, 10, 1.0) } };
    auto net = loaded (p, 0);
    // The scale is held between 0.05 and 4, so 0.01 becomes 0.05 and the tap at 100 moves to 5.
    // The tap at 3 is too short to be scaled and stays put at both ends of the range.
    net->setScale (0.01);
    EXPECT_EQ (net->scale, 0.05);
    EXPECT_EQ (net->terms[0].delay, 3);
    EXPECT_EQ (net->terms[1].delay, 5);
    // Loading gives a line of length 100 room for four times its length, so at the largest scale
    // the tap at 100 lands on 400, the last word of its line.
    net->setScale (10.0);
    EXPECT_EQ (net->scale, 4.0);
    EXPECT_EQ (net->terms[0].delay, 3);
    EXPECT_EQ (net->terms[1].delay, 400);
    EXPECT_EQ (net->terms[2].delay, 40);
    // Delays are worked out from the program's own offsets, not from the last scaled ones: 100 x
    // 2.5 = 250, whatever scale came before.
    net->setScale (2.5);
    EXPECT_EQ (net->terms[1].delay, 250);
    EXPECT_EQ (net->terms[2].delay, 25);   // lround (10 x 2.5) rounds half away from zero

    // A tap whose stretched delay exceeds its line's room reads at the line's last word.
    Program shortLine { { { 0, 3 } }, { inToLine (0), sum (0, 1), outL (-1) }, { tap (0, 4, 1.0) } };
    auto small = loaded (shortLine, 0);
    small->setScale (4.0);
    // Lengths under 4 get no room to stretch, so length 3 takes 4 words, for delays 0 to 3. The
    // tap's 4 x 4 = 16 is cut back to 3.
    EXPECT_EQ (small->lineSize[0], 4);
    EXPECT_EQ (small->terms[0].delay, 3);
}

TEST (RackInterpreter, LoadKeepsOnlyWhatTheOldProgramWroteSinceTheClear)
{
    Program first { { { 0, 8 } }, { inToLine (0) }, {} };
    auto net = loaded (first, 0);
    std::fill (net->memory, net->memory + Network::kMemoryWords, 7);
    net->restartRun();
    for (int t = 0; t < 10; ++t)
    {
        int32_t l = 0, r = 0;
        net->tick (5, l, r);
    }
    Program second { { { 0, 8 } }, { sum (0, 1), outL (-1) }, { inTerm (1.0) } };
    // Words the first program did not write since restartRun are set to zero here, and the whole
    // memory then counts as written. If the 7s were left, the next program could read them as
    // sound.
    net->load (second.def());
    EXPECT_EQ (net->fill, Network::kMemoryWords);
    int nonZero = 0;
    for (int j = 0; j < Network::kMemoryWords; ++j)
        nonZero += net->memory[j] != 0;
    EXPECT_EQ (nonZero, 10);
    // The write position moves up one address per tick, so ten ticks put the input 5 into words 0
    // to 9.
    for (int j = 0; j < 10; ++j)
        EXPECT_EQ (net->memory[j], 5) << j;
}

TEST (RackInterpreter, DecodedStepsGiveWhatTheStatementsGive)
{
    // The decoded steps against the statements run one by one, through the warm-up and a ramp of
    // the decay coefficients, at both word widths and three scales, on inputs that saturate.
    const Program mixed { { { 0, 40 }, { 50, 30 }, { 90, 20 } },
                          { inToLine (0), sum (0, 4), toLine (1, true), sum (4, 3), toReg (3), sum (7, 3),
                            toLine (2), sum (10, 2), outL (3, true), outR (-1) },
                          { tap (0, 7, 0.5), tap (0, 30, -0.25), tap (1, 29, 1.0), tap (2, 5, 0.5),
                            accTerm (-0.5), tap (1, 0, 1.0), tap (2, 19, 0.3),
                            regTerm (3, 0.75), inTerm (-2.0), tap (0, 1, -1.0),
                            accTerm (1.5, 1), tap (2, 2, 0.5) } };
    struct Case
    {
        std::string name;
        ProgramDef def;
        bool steps;   // decoded into steps (no modulated tap)
    };
    // mixed.def() points into the vectors of mixed, which therefore has to outlive this list.
    const std::vector<Case> cases { { "bloom", tables::k_bloom, true },
                                    { "shifts, scaled taps, late taps, registers", mixed.def(), true } };
    for (const auto& c : cases)
        for (const int bits : { 0, 12 })
            for (const double scale : { 0.37, 1.0, 3.7 })
            {
                SCOPED_TRACE (c.name + ", bits " + std::to_string (bits) + ", scale " + std::to_string (scale));
                auto steps = std::make_unique<Network>(), plain = std::make_unique<Network>();
                for (Network* n : { steps.get(), plain.get() })
                {
                    n->setWordBits (bits);
                    n->load (c.def);
                    n->setScale (scale);
                    n->restartRun();
                }
                ASSERT_EQ (steps->stepsReady, c.steps);
                // Clearing the flag makes this copy run its statements one by one, as the
                // reference. It is done after the check above, which needs the value that load and
                // setScale left.
                plain->stepsReady = false;
                std::mt19937 rng (7);
                // 40000 exceeds the 16-bit limit of 32767, and the factor 2^bits keeps the same
                // excess for wider words: 163,840,000 against 134,217,727 with 12 extra bits.
                const int32_t range = 40000 * (1 << bits);
                std::uniform_int_distribution<int32_t> in (-range, range);
                // Running past one full turn of the ring also covers reads of words that have been
                // overwritten since the start.
                for (int t = 0; t < Network::kMemoryWords + 3000; ++t)
                {
                    // One ramp falls during the warm-up, the other after the ring has filled. They
                    // go to 0.6 and then 1.3 times the current value, so 1.5 moves to 0.9 and then
                    // to 1.17.
                    if (t == 1000 || t == Network::kMemoryWords + 1000)
                        for (Network* n : { steps.get(), plain.get() })
                        {
                            n->rampCount = 0;
                            for (int j = 0; j < n->termCount; ++j)
                                if (n->terms[j].group != 0)
                                {
                                    n->terms[j].rampTarget = n->terms[j].working * (t == 1000 ? 0.6 : 1.3);
                                    // The step must match rampTicksLeft: from 1.5 to 0.9 in 700
                                    // ticks it is -0.6 / 700 per tick.
                                    n->terms[j].rampStep = (n->terms[j].rampTarget - n->terms[j].working) / 700.0;
                                    n->rampList[n->rampCount++] = (int16_t) j;
                                }
                            n->rampTicksLeft = 700;
                            n->checkCoefficients();
                        }
                    // Noise and silence alternate every 2500 ticks, so both the saturating sums
                    // and the small values of a decaying tail are compared.
                    const int32_t x = t % 5000 < 2500 ? in (rng) : 0;
                    int32_t sl = 0, sr = 0, pl = 0, pr = 0;
                    steps->tick (x, sl, sr);
                    plain->tick (x, pl, pr);
                    ASSERT_EQ (sl, pl) << "tick " << t;
                    ASSERT_EQ (sr, pr) << "tick " << t;
                }
            }
}
