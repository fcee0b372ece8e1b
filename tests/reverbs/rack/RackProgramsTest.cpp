// The two stored programs as the interpreter loads them, and the decay control on their tanks.
#include "reverbs/rack/RackVerb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace nimbrel::rack;

namespace
{
// Checks the stored Bloom and Large programs as data, then as a loaded Network, and last inside a
// RackVerb whose decay time sets the group 1 coefficients. The data checks come first because the
// layout and term indices used later rest on them. withFamily follows the order the decay needs:
// family and program, then rt60, then applyDecay, whose argument is the ramp length in ticks. The
// final test plays each program through integer and double sums and compares every tick.
int room (int length) { return length < 4 ? length : 4 * length; }

// The rack keeps a plain pointer to the family, which must outlive it. With a ramp of 0 ticks
// applyDecay puts the coefficients in place at once, so callers can read working without running a
// tick.
std::unique_ptr<RackVerb> withFamily (const Family& family, double rt60)
{
    auto rack = std::make_unique<RackVerb>();
    rack->family = &family;
    rack->load (*family.program);
    rack->rt60 = rt60;
    rack->applyDecay (0);
    return rack;
}
} // namespace

TEST (RackPrograms, StoredProgramsKeepTheirInvariants)
{
    for (const ProgramDef* def : { &tables::k_bloom, &tables::k_large })
    {
        SCOPED_TRACE (def->name);
        int termsSoFar = 0;
        for (int i = 0; i < def->statementCount; ++i)
        {
            const Stmt& s = def->statements[i];
            if (s.kind == 0)
            {
                // Sums take their terms in one unbroken sequence: if the first sum has 3 terms,
                // the next must start at term 3. Together with the total checked below, this means
                // each term belongs to exactly one sum.
                EXPECT_EQ (s.firstTerm, termsSoFar) << i;
                termsSoFar += s.termCount;
            }
            if (s.kind == 3 || s.kind == 4)
                EXPECT_LT (s.target, def->lineCount) << i;
            // There are eight registers, 0 to 7. A target of -1, the accumulator, also passes this
            // check.
            if (s.kind == 1 || s.kind == 2 || s.kind == 5 || s.kind == 6)
                EXPECT_LT (s.target, 8) << i;
        }
        EXPECT_EQ (termsSoFar, def->termCount);
        for (int i = 0; i < def->termCount; ++i)
            if (def->terms[i].kind == 0)
                EXPECT_LT (def->terms[i].target, def->lineCount);
        for (int i = 1; i < def->lineCount; ++i)
            EXPECT_LT (def->lines[i - 1].address, def->lines[i].address);
    }
}

TEST (RackPrograms, LoadPlacesEveryLineWithRoomToStretch)
{
    for (const ProgramDef* def : { &tables::k_bloom, &tables::k_large })
    {
        SCOPED_TRACE (def->name);
        auto net = std::make_unique<Network>();
        net->load (*def);
        EXPECT_EQ (net->statementCount, def->statementCount);
        EXPECT_EQ (net->termCount, def->termCount);
        EXPECT_EQ (net->lineCount, def->lineCount);
        EXPECT_EQ (net->lineHead[0], 0);
        for (int i = 0; i < def->lineCount; ++i)
        {
            // The extra word is for delay 0: a line of length 100 needs delays 0 to 400 at the
            // largest scale, which makes 401 words.
            EXPECT_EQ (net->lineSize[i], room (def->lines[i].length) + 1);
            if (i > 0)   // one free word between neighbours
                EXPECT_EQ (net->lineHead[i] - net->lineSize[i] + 1, net->lineHead[i - 1] + 2) << i;
        }
        EXPECT_EQ (net->lastHead, net->lineHead[def->lineCount - 1]);
        EXPECT_LT (net->lastHead + net->lineSize[0], Network::kMemoryWords);
    }
}

TEST (RackPrograms, SameTickReadsAndModulationPhases)
{
    auto bloom = std::make_unique<Network>();
    bloom->load (tables::k_bloom);
    // Statements 41 and 49 read line 1 right after statement 40 wrote it.
    for (int s : { 41, 49 })
    {
        const auto& t = bloom->terms[bloom->statements[s].firstTerm];
        EXPECT_EQ (t.target, 1);
        // Age 0 means the read gets the word stored earlier in the same tick. Had the read come
        // before the write, the age would be kMemoryWords.
        EXPECT_EQ (t.age, 0) << s;
    }
    for (int i = 0; i < bloom->termCount; ++i)
        EXPECT_EQ (bloom->terms[i].phase, -1);   // Bloom has no modulated tap

    auto large = std::make_unique<Network>();
    large->load (tables::k_large);
    EXPECT_EQ (large->terms[large->statements[33].firstTerm].age, 0);
    int phases[3] {}, count = 0;
    // Unmodulated taps and terms of other kinds have phase -1. The modulated ones are collected in
    // term order, and the first and third share phase 0.
    for (int i = 0; i < large->termCount; ++i)
        if (large->terms[i].phase >= 0)
            phases[count++] = large->terms[i].phase;
    ASSERT_EQ (count, 3);
    EXPECT_EQ (phases[0], 0);
    EXPECT_EQ (phases[1], 1);
    EXPECT_EQ (phases[2], 0);
}

TEST (RackPrograms, DecayControlSetsTheTankCoefficients)
{
    // At their nominal decay times both programs keep their stored coefficients.
    auto bloom = withFamily (tables::k_bloom_family, 8.0);
    EXPECT_EQ (bloom->terms[6].group, 1);
    // Term 6 is the accumulator coefficient, twice the loop gain: 2 x 0.75 = 1.5.
    EXPECT_EQ (bloom->terms[6].working, 1.5);
    EXPECT_NEAR (bloom->loopGain, 0.75, 1e-9);

    auto large = withFamily (tables::k_large_family, 2.4);
    double tank[3];
    int count = 0;
    for (int i = 0; i < large->termCount; ++i)
        if (large->terms[i].group == 1)
            tank[count++] = large->terms[i].working;
    // Stops the test on a wrong count, since tank has no initial values and the checks below read
    // all three.
    ASSERT_EQ (count, 3);
    EXPECT_NEAR (tank[0], 1.0, 1e-9);
    EXPECT_NEAR (tank[1], 0.75, 1e-9);
    EXPECT_NEAR (tank[2], 0.5, 1e-9);

    // Bloom's accumulator coefficient is 2e for a loop gain e, and e never exceeds 0.99.
    for (double rt60 : { 0.1, 1.0, 4.0, 90.0, 1e6 })
    {
        bloom->rt60 = rt60;
        bloom->applyDecay (0);
        // With the gain held to 0.99 the coefficient stays at or below 1.98, even for a decay time
        // of 1e6 seconds.
        EXPECT_LE (bloom->loopGain, 0.99) << rt60;
        EXPECT_NEAR (bloom->terms[6].working, 2.0 * bloom->loopGain, 1e-12) << rt60;
    }
}

TEST (RackPrograms, DecayRampLandsExactlyOnItsTarget)
{
    auto bloom = withFamily (tables::k_bloom_family, 2.0);
    const double start = bloom->terms[6].working;
    bloom->setWordBits (12);
    bloom->rt60 = 6.0;
    // Only the target and the step are set here; the working coefficient then moves once in each
    // of the next 7 ticks.
    bloom->applyDecay (7);
    const double target = bloom->terms[6].rampTarget;
    EXPECT_GT (target, start);
    double previous = start;
    for (int t = 0; t < 7; ++t)
    {
        int32_t l, r;
        bloom->tick (0, l, r);
        EXPECT_GT (bloom->terms[6].working, previous);
        previous = bloom->terms[6].working;
    }
    // Compared exactly on purpose: seven additions of a rounded step can miss the target by a last
    // bit, so the ramp has to end on the target itself.
    EXPECT_EQ (bloom->terms[6].working, target);
    EXPECT_EQ (bloom->rampTicksLeft, 0);
}

TEST (RackPrograms, IntegerSumsGiveTheSameTicksAsDoubleSums)
{
    // The same program with one more term on register 7, which no stored program writes: it adds
    // trunc (0 x 4096) = 0 to the last sum, but its coefficient is too large for the integer sums,
    // so this copy runs the double sums. Through warm-up, modulation and a decay ramp, both copies
    // must tick out the same words.
    for (const Family* family : { &tables::k_bloom_family, &tables::k_large_family })
    {
        const ProgramDef& def = *family->program;
        SCOPED_TRACE (def.name);
        // Copies, so that the extra term does not alter the stored tables that the other tests
        // load.
        std::vector<Stmt> stmts (def.statements, def.statements + def.statementCount);
        std::vector<Term> terms (def.terms, def.terms + def.termCount);
        terms.push_back ({ 2, 0, 7, 0, 4096.0 });
        // The new term sits at the end of the term list, right behind the terms of the last sum,
        // so raising that sum's count by one is enough to take it in. No other firstTerm has to
        // move.
        for (auto it = stmts.rbegin(); it != stmts.rend(); ++it)
            if (it->kind == 0)
            {
                ++it->termCount;
                break;
            }
        // The lines and the statement count stay those of def. The two replaced pointers borrow
        // from the vectors above, which live until this family's run is over.
        ProgramDef wide = def;
        wide.statements = stmts.data();
        wide.terms = terms.data();
        wide.termCount = (int32_t) terms.size();

        auto integer = std::make_unique<RackVerb>();
        auto reference = std::make_unique<RackVerb>();
        for (auto* rack : { integer.get(), reference.get() })
        {
            rack->setResolution (12);
            rack->family = family;
            rack->load (rack == integer.get() ? def : wide);
            rack->rt60 = 3.0;
            rack->applyDecay (0);
            rack->clear();
        }
        // Without these two checks both racks could run the same kind of sum, and the comparison
        // would prove nothing.
        ASSERT_TRUE (integer->integerSums);
        ASSERT_FALSE (reference->integerSums);

        uint32_t seed = 12345;
        for (int t = 0; t < Network::kMemoryWords + 20000; ++t)
        {
            // By tick 150000 the ring has gone round once, and the 300-tick ramp still ends well
            // before the run does.
            if (t == 150000)
                for (auto* rack : { integer.get(), reference.get() })
                {
                    rack->rt60 = 0.4;
                    rack->applyDecay (300);
                }
            // Unsigned overflow wraps modulo 2^32, so the sequence is the same on every platform.
            seed = seed * 1664525u + 1013904223u;
            const int32_t in = (int32_t) (seed >> 7) - (1 << 24);   // beyond full scale at times
            // Half of each 3000-tick period has no offset; in the other half it lies between 10
            // and 70 ticks. The jumps between the two must also match in both copies.
            const double offset = t % 3000 < 1500 ? 0.0 : 40.0 + 30.0 * std::sin (t * 0.001);
            int32_t l[2], r[2];
            for (int k = 0; k < 2; ++k)
            {
                auto& rack = k == 0 ? *integer : *reference;
                // Both racks get the same offsets before each tick, while the two slots differ so
                // that a mix-up of phases 0 and 1 changes what is read.
                rack.modOffset[0] = offset;
                rack.modOffset[1] = 0.5 * offset;
                rack.tick (in, l[k], r[k]);
            }
            ASSERT_EQ (l[0], l[1]) << "tick " << t;
            ASSERT_EQ (r[0], r[1]) << "tick " << t;
        }
    }
}
