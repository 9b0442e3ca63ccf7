/*
 * Tests the planner that decides how many conversion jobs run at once. PlanJobs takes a chosen
 * count (0 for automatic), the core count, the available memory (-1 when unknown) and each job's
 * load. It returns the count, a core budget and a weight per job. JobLoadOf estimates a job's load
 * from its encoder and picture size, and AvailableMemory reads the system's free memory.
 */
#include "jobcount.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr qint64 MiB = 1024 * 1024;
constexpr qint64 GiB = 1024 * MiB;

// A heavy job uses a threaded encoder and, by default, 240 MiB; a light job below is
// single-threaded at 70 MiB.
TJobLoad heavy(qint64 memory = 240 * MiB)
{
    return {true, memory};
}

TJobLoad light(qint64 memory = 70 * MiB)
{
    return {false, memory};
}

TEST(JobCount, AutomaticCountsFollowCoresJobsAndMemory)
{
    struct Case
    {
        std::string what;
        int cores;
        qint64 memory;
        std::vector<TJobLoad> jobs;
        int atOnce;
        int budget;
    };
    const std::vector<Case> cases = {
        {"one core: one at a time", 1, 8 * GiB, {light(), light(), light()}, 1, 0},
        {"two cores, single-threaded jobs", 2, 8 * GiB, {light(), light(), light()}, 2, 3},
        {"fewer jobs than cores", 8, 8 * GiB, {light(), light()}, 2, 9},
        {"never more than ten", 32, 64 * GiB, std::vector<TJobLoad>(20, light()), 10, 33},
        {"memory unknown: cores alone", 4, -1, std::vector<TJobLoad>(6, heavy()), 4, 5},
        {"half the free memory holds two of the largest",
         8,
         2100 * MiB,
         {light(), heavy(500 * MiB), light(), heavy(500 * MiB), light()},
         2,
         9},
        {"too little memory still runs one", 4, 100 * MiB, {heavy(), heavy()}, 1, 5},
        {"no jobs", 4, 8 * GiB, {}, 1, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A count of 0 lets the planner choose from cores, jobs and memory.
        const TJobPlan plan = PlanJobs(0, c.cores, c.memory, c.jobs);
        EXPECT_EQ(plan.AtOnce, c.atOnce);
        EXPECT_EQ(plan.CoreBudget, c.budget);
        // The budget works out as cores + 1 in every automatic case except one core, which gives
        // 0. In the memory case, half of 2100 MiB is 1050 MiB, room for two 500 MiB jobs but not
        // three.
        ASSERT_EQ(plan.Weights.size(), c.jobs.size());
        for (std::size_t i = 0; i < c.jobs.size(); ++i)
            EXPECT_EQ(plan.Weights[i], c.jobs[i].Threaded && c.cores > 1 ? c.cores : 1);
    }
}

TEST(JobCount, AThreadedEncoderFillsTheCoresButLeavesRoomForOneSingleThreadedJob)
{
    for (int cores : {2, 4, 16}) {
        SCOPED_TRACE(cores);
        const TJobPlan plan = PlanJobs(0, cores, 64 * GiB, {heavy(), heavy(), light(), light()});
        const int h = plan.Weights[0], l = plan.Weights[2];
        // With 4 cores, a heavy job weighs 4 and a light one 1 against a budget of 5. One heavy
        // and one light job fit (5 ≤ 5), but two heavy jobs do not (8 > 5).
        EXPECT_LE(h + l, plan.CoreBudget);
        EXPECT_GT(h + h, plan.CoreBudget);
    }
}

TEST(JobCount, AChosenCountIsTakenAsItStands)
{
    // As the selector always did: the count picked, or the number of jobs when fewer.
    EXPECT_EQ(PlanJobs(3, 8, 8 * GiB, {light(), light()}).AtOnce, 2);
    EXPECT_EQ(PlanJobs(1, 8, 8 * GiB, std::vector<TJobLoad>(5, heavy())).AtOnce, 1);
    // A chosen count of 10 ignores the 2 cores and 10 MiB of memory: the budget is 0 and every
    // weight is 1.
    const TJobPlan ten = PlanJobs(10, 2, 10 * MiB, std::vector<TJobLoad>(12, heavy()));
    EXPECT_EQ(ten.AtOnce, 10);
    EXPECT_EQ(ten.CoreBudget, 0);
    EXPECT_EQ(ten.Weights, std::vector<int>(12, 1));
}

TEST(JobCount, LoadOfAJobComesFromItsEncoderAndPictureSize)
{
    struct Case
    {
        const char *codec;
        const char *size;
        bool audioOnly;
        bool threaded;
        // The expected estimate is a range in MiB, not an exact value.
        qint64 atLeast, atMost; // MiB
    };
    const Case cases[] = {
        {"libx264", "1280x720", false, true, 200, 300},
        {"libx265", "", false, true, 400, 700}, // the source's size: taken as full HD
        {"libsvtav1", "640*480", false, true, 100, 200},
        {"mpeg4", "1280x720", false, false, 50, 100},
        {"wmv2", "320x240", false, false, 50, 80},
        {"", "", true, false, 20, 60},
        {"copy", "", false, false, 50, 120},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.codec);
        TOutputOptions output;
        output.VideoCodec = QString::fromLatin1(c.codec);
        output.FrameSize = QString::fromLatin1(c.size);
        output.DisableVideo = c.audioOnly;
        const TJobLoad load = JobLoadOf(output);
        EXPECT_EQ(load.Threaded, c.threaded);
        EXPECT_GE(load.MemoryBytes, c.atLeast * MiB);
        EXPECT_LE(load.MemoryBytes, c.atMost * MiB);
    }
}

TEST(JobCount, AvailableMemoryIsReadFromTheSystem)
{
    const qint64 memory = AvailableMemory();
    // AvailableMemory returns -1 when the memory cannot be read, and otherwise a value above 16
    // MiB.
    EXPECT_TRUE(memory == -1 || memory > 16 * MiB);
}

} // namespace
