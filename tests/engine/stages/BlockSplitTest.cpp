/*
 * Checks that audio stages carry all their state from one call to the next, so the way a signal is
 * cut into chunks does not change the result. A table of factories builds each stage afresh, and
 * one helper drives it in place over fixed noise with a repeating list of chunk sizes. The tests
 * compare differently cut renders and look for finite output at several sample rates. A separate
 * test feeds the pitch shifter a NaN and waits for it to recover.
 */
#include "dsp/DryChorus.h"
#include "engine/Ducker.h"
#include "engine/InputStages.h"
#include "engine/shimmer/ShimmerHarmonics.h"
#include "engine/shimmer/SpectralPitchShifter.h"
#include "support/Measure.h"
#include "support/Signals.h"

#include <functional>
#include <gtest/gtest.h>

using namespace nimbrel::dsp;
using namespace nimbrel::test;

namespace
{
// A stage under test: prepared fresh for a rate, then run in place on (left, right, n).
using StageRun = std::function<void (double*, double*, int)>;
using StageFactory = std::function<StageRun (double rate)>;

struct NamedStage
{
    const char* name;
    StageFactory make;
};

// Each factory call makes a new object held by shared_ptr: std::function needs a copyable
// callable, and its copies then share one stage, whose state lasts across chunks.
std::vector<NamedStage> stages()
{
    return {
        { "filters", [] (double rate) {
              auto f = std::make_shared<WetFilterBlock>();
              f->prepare (rate);
              return StageRun ([f] (double* l, double* r, int n) {
                  // Set again on every call, so with one-sample chunks the design is repeated for
                  // each sample and must not disturb the running filter state.
                  f->design (180.0f, 7000.0f);
                  f->setTiltDb (-4.0f);
                  f->process (l, r, n);
              });
          } },
        { "pre-delay", [] (double rate) {
              auto p = std::make_shared<PreDelay>();
              p->prepare (rate, 0.0f);
              return StageRun ([p] (double* l, double* r, int n) { p->process (l, r, n, 37.0f); });
          } },
        { "ducker", [] (double rate) {
              auto d = std::make_shared<Ducker>();
              d->prepare (rate);
              return StageRun ([d] (double* l, double* r, int n) {
                  // Keyed by a copy of the wet input itself.
                  std::vector<double> key (l, l + n);
                  // Both key channels take the left signal, copied beforehand because the stage
                  // writes over l.
                  d->process (l, r, key.data(), key.data(), n, 0.7, 1.0);
              });
          } },
        { "chorus", [] (double rate) {
              auto c = std::make_shared<DryChorus>();
              c->phaseSeed = 3.090169943749474;
              c->prepare (rate, 64);
              return StageRun ([c] (double* l, double* r, int n) { c->process (l, r, n, 2.5f, 0.8f); });
          } },
        { "octave down", [] (double rate) {
              struct State { SpectralPitchShifter up, down; bool idle = false; std::vector<double> hl, hr; };
              auto s = std::make_shared<State>();
              configureOctaveShifters (s->up, s->down);
              seedOctaveShifters (s->up, s->down, 2);
              s->down.prepare (rate);
              return StageRun ([s] (double* l, double* r, int n) {
                  // The scratch buffers follow the chunk length, from one sample up to the whole
                  // signal.
                  s->hl.resize ((size_t) n);
                  s->hr.resize ((size_t) n);
                  applyOctaveDownStage (s->down, s->idle, 0.6f, 0.6f, RampSpan {}, l, r, s->hl.data(), s->hr.data(), n);
              });
          } },
    };
}

// Returns the left output; outR is overwritten with its own fixed noise and then rendered in
// place, so whatever it held is lost. The sizes must be non-empty and positive, or the loop could
// not advance.
std::vector<double> runSplit (const StageRun& run, const std::vector<double>& inL, std::vector<double>& outR,
                              const std::vector<int>& sizes)
{
    auto l = inL;
    outR = noise ((int) inL.size(), 99, 0.3);
    size_t pos = 0, k = 0;
    while (pos < l.size())
    {
        // Sizes repeat in a cycle and the last chunk is cut to fit: 12000 samples take eight
        // rounds of 1431, then 407 more, so the final 1024 shrinks to 145.
        const int m = (int) std::min<size_t> ((size_t) sizes[k++ % sizes.size()], l.size() - pos);
        run (l.data() + pos, outR.data() + pos, m);
        pos += (size_t) m;
    }
    return l;
}
}

TEST (WetStages, SplitChunksGiveTheSameOutputAsOneBlock)
{
    const int n = 12000;
    const auto in = noise (n, 42, 0.6);
    for (const auto& stage : stages())
    {
        std::vector<double> r1, r2, r3;
        const auto whole = runSplit (stage.make (48000.0), in, r1, { n });
        const auto odd = runSplit (stage.make (48000.0), in, r2, { 1, 7, 64, 333, 2, 1024 });
        const auto ones = runSplit (stage.make (48000.0), in, r3, { 1 });
        for (int i = 0; i < n; ++i)
        {
            ASSERT_NEAR (odd[(size_t) i], whole[(size_t) i], 1e-12) << stage.name << " " << i;
            ASSERT_NEAR (r2[(size_t) i], r1[(size_t) i], 1e-12) << stage.name << " " << i;
            ASSERT_NEAR (ones[(size_t) i], whole[(size_t) i], 1e-12) << stage.name << " " << i;
        }
    }
}

TEST (WetStages, EveryRateGivesFiniteOutput)
{
    const int n = 20000;
    const auto in = noise (n, 5, 0.9);
    for (double rate : { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
        for (const auto& stage : stages())
        {
            std::vector<double> r;
            const auto out = runSplit (stage.make (rate), in, r, { 256 });
            for (int i = 0; i < n; ++i)
                ASSERT_TRUE (std::isfinite (out[(size_t) i]) && std::isfinite (r[(size_t) i]))
                    << stage.name << " at " << rate << ", sample " << i;
            // Only the left peak is bounded; the right channel is checked just for finite values.
            EXPECT_LT (peak (out.data(), n), 4.0) << stage.name << " at " << rate;
        }
}

TEST (SpectralPitchShifter, RecoversAfterANonFiniteInput)
{
    SpectralPitchShifter up, down;
    configureOctaveShifters (up, down);
    down.prepare (48000.0);
    auto in = sine (1000.0, 48000.0, 30000, 0.5);
    in[2000] = std::numeric_limits<double>::quiet_NaN();
    bool sawNaN = false;
    for (int i = 0; i < 30000; ++i)
    {
        double a, b, c, d;
        down.pushSample (in[(size_t) i], in[(size_t) i], a, b, c, d);
        sawNaN = sawNaN || ! std::isfinite (c);
        // Checking starts at sample 15313, which gives the NaN 13312 samples to leave the
        // shifter's output.
        if (i > 2000 + 4096 + 8192 + 1024)
            ASSERT_TRUE (std::isfinite (c) && std::isfinite (d)) << i;
    }
    // Without a NaN in the output, the recovery check above would pass having tested nothing.
    EXPECT_TRUE (sawNaN);
}
