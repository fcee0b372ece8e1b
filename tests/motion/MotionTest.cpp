// The motion check as tests: the representative part (every type, every fault of the sound-under-
// motion issues) runs in CI, one test per case, rate and block; the whole table (every page
// control swept, jumped and automated, and every type sequence, at 44.1, 48 and 96 kHz and 64-
// and 512-sample blocks) runs under the "long" label, one test per group, rate and block. Every
// case plays its move at kMoments moments and is judged on the worst.
#include "MotionCheck.h"

#include <gtest/gtest.h>

#include <cctype>
#include <iostream>

using namespace motion;

namespace
{
std::string waitText (const Waits& w)
{
    std::ostringstream s;
    if (w.fault > 0)
        s << "waits for the mend of the issue's fault " << w.fault << ": " << w.what;
    else
        s << "waits for the mend of a fault this check found: " << w.what;
    return s.str();
}

// Both signals through one case at every moment; returns what broke at the worst moment.
std::string playAndJudge (const Run& run)
{
    std::string broken;
    for (const auto signal : { Signal::Tone, Signal::Noise })
    {
        const auto m = playMoments (run.c, run.rate, run.block, signal);
        const auto v = judge (run.c, m.worst, signal);
        if (! v.failures.empty())
            broken += std::string (signalName (signal)) + ":" + v.failures + " ";
    }
    return broken;
}

std::string testName (const std::string& text)
{
    std::string n;
    for (const char ch : text)
        n += std::isalnum ((unsigned char) ch) ? ch : '_';
    return n;
}

const std::vector<Run>& representative()
{
    static const auto runs = representativeRuns();
    return runs;
}
} // namespace

class MotionCheck : public testing::TestWithParam<size_t>
{
};

TEST_P (MotionCheck, Holds)
{
    const auto& run = representative()[GetParam()];
    if (run.c.pending())
        GTEST_SKIP() << run.c.name << " " << waitText (*run.c.waits);
    const auto broken = playAndJudge (run);
    EXPECT_TRUE (broken.empty()) << run.c.name << " @ " << run.rate << " Hz / " << run.block << ": " << broken;
}

INSTANTIATE_TEST_SUITE_P (Representative, MotionCheck, testing::Range<size_t> (0, representative().size()),
                          [] (const testing::TestParamInfo<size_t>& info) {
                              const auto& r = representative()[info.param];
                              return testName (r.c.name) + "_" + std::to_string ((int) r.rate) + "_"
                                   + std::to_string (r.block);
                          });

// The whole table, by group: the page controls under each type, the type sequences, and the
// stages that moves reach (limiter, shimmer loop, rack order).
struct TableGroup
{
    int group;   // 0..6 a reverb type's control moves, 7 the type sequences, 8 the stage cases
    double rate;
    int block;
};

void PrintTo (const TableGroup& g, std::ostream* os)
{
    *os << "group " << g.group << " at " << g.rate << " Hz, " << g.block << "-sample blocks";
}

class MotionTable : public testing::TestWithParam<TableGroup>
{
};

TEST_P (MotionTable, EveryCaseHolds)
{
    const auto g = GetParam();
    const auto cases = g.group <= 6 ? controlCases (g.group) : g.group == 7 ? typeSequenceCases() : stageCases();
    std::string report;
    for (const auto& c : cases)
    {
        if (c.pending())
        {
            std::cout << "[ waits    ] " << c.name << " " << waitText (*c.waits) << "\n";
            continue;
        }
        const auto broken = playAndJudge ({ c, g.rate, g.block });
        if (! broken.empty())
            report += "\n  " + c.name + ": " + broken;
    }
    EXPECT_TRUE (report.empty()) << "at " << g.rate << " Hz, " << g.block << "-sample blocks:" << report;
}

std::vector<TableGroup> tableGroups()
{
    std::vector<TableGroup> groups;
    for (int group = 0; group <= 8; ++group)
        for (const double rate : kRates)
            for (const int block : kBlocks)
                groups.push_back ({ group, rate, block });
    return groups;
}

INSTANTIATE_TEST_SUITE_P (Table, MotionTable, testing::ValuesIn (tableGroups()),
                          [] (const testing::TestParamInfo<TableGroup>& info) {
                              const auto& g = info.param;
                              const std::string what = g.group <= 6 ? std::string (typeName (g.group))
                                                     : g.group == 7 ? "type_sequences" : "stages";
                              return what + "_" + std::to_string ((int) g.rate) + "_" + std::to_string (g.block);
                          });
