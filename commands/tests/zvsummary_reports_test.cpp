// zvsummary's throughput tables and its per-step detail, over jobs that ran and one that never
// did; the files it will not report on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "CommandsFixture.h"
#include "model/job/Rusage.h"
#include "store/HistoryReader.h"
#include "store/HistoryWriter.h"

using namespace zvtest;

namespace {

// Writes job history files with known times and CPU use, runs zvsummary over them and checks the
// figures in its tables. SetUp makes a history of three jobs, which the report tests share and
// whose expected numbers follow from its table of steps. Other tests supply files of their own: a
// reservation history, plain text, the daemon's local history and a global history cut short.
// HistoryWriter has to be finished with a file before the command or HistoryReader opens it.
constexpr int kT0 = 1767225600;  // 2026-01-01 00:00:00 UTC

class ZvsummaryReportsTest : public CommandsFixture {
protected:
    // Times are absolute seconds and cpu is user time; system time is added separately in SetUp.
    struct S {
        int dispatch, completion, cpu;  // dispatch 0: never ran
    };
    void SetUp() override {
        CommandsFixture::SetUp();
        if (IsSkipped()) return;
        HistoryWriter w((tmp / "history").c_str(), HistoryWriter::RECORDS);
        // A failed ASSERT leaves SetUp with a fatal failure, and googletest then does not run the
        // test body.
        ASSERT_EQ(w.open(0644), 0);
        struct J {
            int no;
            const char *owner;
            int submitted;
            std::vector<S> steps;
        };
        // alice's two jobs: queued 60 and 300 s, run 600 and 100 + 1800 s, 90 and 30 + 3600 CPU
        // seconds; bob's never ran.
        const J jobs[] = {
            {1, "alice", kT0, {{kT0 + 60, kT0 + 660, 90}}},
            {2, "alice", kT0 + 86400, {{kT0 + 86700, kT0 + 86800, 30}, {kT0 + 86900, kT0 + 88700, 3600}}},
            {3, "bob", kT0 + 86400, {{0, kT0 + 90000, 0}}}};
        for (const J &j : jobs) {
            // The specs are numbered from 0 in the order of the table, and the loop below relies
            // on the job handing its steps back in that order.
            std::vector<StepSpec> specs;
            for (size_t i = 0; i < j.steps.size(); i++)
                specs.push_back({static_cast<int>(i), 8, 0, 0, "batch", "zc1"});
            Job *job = CommandsFixture::job("zc1", j.no, j.owner, j.submitted, specs);
            job->submit_time = j.submitted;
            UiLink<Step> *c = nullptr;
            size_t i = 0;
            // i moves on in the loop header together with the step, so the continue below cannot
            // leave the two out of line.
            for (Step *s = job->getFirstStep(c); s; s = job->getNextStep(c), i++) {
                s->dispatch_time = j.steps[i].dispatch;
                s->completion_date = j.steps[i].completion;
                // The step keeps its completion date but gets no usage record. That is why bob
                // counts in the resource table, is missing from throughput, and has "(no detail
                // recorded)" in the long form.
                if (j.steps[i].dispatch == 0) continue;  // nothing ran, nothing recorded
                Rusage *r = Rusage::allocate();
                // The reference is taken before the bare pointer is stored in the step, so the
                // record is held on the step's behalf.
                r->get_ref(nullptr);
                r->ru_utime_sec = j.steps[i].cpu;
                // Five seconds for each step of job 2, which brings its CPU time to 30 + 5 + 3600
                // + 5 = 3640.
                r->ru_stime_sec = j.no == 2 ? 5 : 0;
                s->step_rusage = r;
            }
            ASSERT_EQ(w.append(job), 0);
            // The record is written by now, so the job's reference can be given up before the next
            // one is built.
            job->rel_ref(nullptr);
        }
        // Closed here so that the command finds a finished file.
        w.close();
    }
};

// A job's queue time runs to its first dispatch and its run time is the sum over its steps. For
// alice the averages are (60 + 300) / 2 = 180, (600 + 1900) / 2 = 1250 and (90 + 3640) / 2 = 1865.
// bob's job never ran, so TOTAL says 2 jobs and not 3.
TEST_F(ZvsummaryReportsTest, ThroughputTablesInSeconds) {
    CommandResult r = run({"zvsummary", "-r", "throughput", "-r", "numeric", "-d", "user", tmp / "history"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "                User   Jobs   AvgQueueTime     AvgRunTime     AvgCPUTime\n"
              "               alice      2            180           1250           1865\n"
              "               TOTAL      2            180           1250           1865\n"
              "\n"
              "                User   Jobs   MaxQueueTime     MaxRunTime     MaxCPUTime\n"
              "               alice      2            300           1900           3640\n"
              "               TOTAL      2            300           1900           3640\n"
              "\n"
              "                User   Jobs   MinQueueTime     MinRunTime     MinCPUTime\n"
              "               alice      2             60            600             90\n"
              "               TOTAL      2             60            600             90\n"
              "\n");
}

// present and absent hold pieces of the output, spaces included. The spacing matters: bob's
// resource row has six spaces between its counts, and the absent text with seven would match a
// throughput row.
struct ReportCase {
    std::vector<std::string> args;
    std::vector<const char *> present, absent;
};

TEST_F(ZvsummaryReportsTest, ReportsAndSections) {
    // Without numeric the same seconds come out as hours, minutes and seconds: the CPU total 90 +
    // 3640 = 3730 is 01:02:10, and the average run of 1250 is 00:20:50. By day, job 2 falls on
    // 01/02 because it was submitted 86400 seconds after kT0.
    const ReportCase cases[] = {
        // The resource table first, then throughput; the job that never ran only in the first.
        {{"-r", "resource", "-r", "avgthroughput", "-d", "user"},
         {"                 bob      1      1       00:00:00\n",
          "               TOTAL      3      4       01:02:10\n\n                User   Jobs   AvgQueueTime",
          "               alice      2       00:03:00       00:20:50       00:31:05\n"},
         {"MaxQueueTime", "MinQueueTime", "                 bob      1       "}},
        {{"-r", "maxthroughput", "-d", "day"},
         {"                 Day   Jobs   MaxQueueTime     MaxRunTime     MaxCPUTime\n",
          "               01/01      1       00:01:00       00:10:00       00:01:30\n",
          "               01/02      1       00:05:00       00:31:40       01:00:40\n"},
         {"Job Cpu", "AvgQueueTime"}},
        {{"-r", "numeric"},
         {"Steps        Job Cpu\n", "               TOTAL      3      4           3730\n"},
         {"Avg"}},
    };
    for (const ReportCase &c : cases) {
        std::vector<std::string> args = {"zvsummary"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(tmp / "history");
        CommandResult r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        // args[1] labels a failure with the report it belongs to, so a case needs at least two
        // arguments.
        for (const char *p : c.present)
            EXPECT_NE(r.out.find(p), std::string::npos) << c.args[1] << ": " << p << "\n" << r.out;
        for (const char *a : c.absent)
            EXPECT_EQ(r.out.find(a), std::string::npos) << c.args[1] << ": " << a << "\n" << r.out;
    }
}

// The job line gives 3640 for job 2 and the step lines break it down into user and system time.
TEST_F(ZvsummaryReportsTest, ExtendedLongFormShowsEachStepsUsage) {
    CommandResult r = run({"zvsummary", "-x", "-l", "-r", "numeric", tmp / "history"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(
        r.out.find(
            "zc1.2                    alice            2           3640\n"
            "    zc1.2.0                  zc1              user             30 system              5\n"
            "    zc1.2.1                  zc1              user           3600 system              5\n"),
        std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("    zc1.3.0                  (no detail recorded)\n"), std::string::npos) << r.out;
    // Without -x the long form has the job lines only.
    r = run({"zvsummary", "-l", tmp / "history"});
    EXPECT_EQ(r.out.find("zc1.2.0"), std::string::npos) << r.out;
}

TEST_F(ZvsummaryReportsTest, FilesItDoesNotReportOn) {
    // As the job queue daemon appends an ended reservation.
    std::ofstream(tmp / "reshist")
        << "zc1.4.r!Thu Jan 01 00:00:00 2026!alice!No_Group!Thu Jan 01 01:00:00 2026!"
           "60!Thu Jan 01 02:00:00 2026!no!no!COMPLETE!alice!Thu Jan 01 00:00:00 "
           "2026!1!alice!0!1!zc1!0\n";
    // Sets the mode whatever the umask was, so that a refusal comes from the contents and not from
    // the permissions.
    chmod((tmp / "reshist").c_str(), 0644);
    CommandResult r = run({"zvsummary", tmp / "reshist"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "zvsummary: " + (tmp / "reshist") +
                         " holds reservation history, which zvsummary does not report.\n");
    // Other text is no reservation history: it is read, and found to hold no record.
    std::ofstream(tmp / "notes") << "Reservation zc1.4.r owner alice start 01/01/2026 00:00\n";
    chmod((tmp / "notes").c_str(), 0644);
    r = run({"zvsummary", tmp / "notes"});
    EXPECT_EQ(r.out.find("reservation history"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("are not a whole record; they are skipped."), std::string::npos) << r.err;
    // The local history is the job queue daemon's: a user is told who collects it.
    chmod((tmp / "log").c_str(), 0700);
    std::ofstream(tmp / "log/history") << "";
    // With no file named, the command goes to the local history under log.
    r = run({"zvsummary"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Cannot open history file " + (tmp / "log/history")), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("an administrator collects it with zvacctmrg"), std::string::npos) << r.out;
}

// The administrator that ZELVA_USER names reads the machine's own history, which the job queue
// daemon (root) made.
TEST_F(ZvsummaryReportsTest, TheAdministratorReadsTheMachinesHistory) {
    startSchedd();
    struct stat st;
    ASSERT_EQ(stat((tmp / "log/history").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, user->user().uid);
    // The mask strips the file type bits and leaves the permissions: owner and group may read and
    // write, others nothing.
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    CommandResult r = run({"zvsummary"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ((r.out + r.err).find("Cannot open history file"), std::string::npos) << r.out << r.err;
}

// A global history whose last file a killed collection or a crash cut short one byte into its
// third record: every whole record before the cut is summarised, and only the cut byte is named.
// Records of several fragments, as jobs of many steps make them.
TEST_F(ZvsummaryReportsTest, AGlobalHistoryWhoseLastFileWasCutShort) {
    std::string global = tmp / "global";
    mkdir(global.c_str(), 0755);
    std::string whole = global + "/globalhist.202601010000", cut = global + "/globalhist.202601020000";
    {
        // This writer is not closed by hand; the block ends its life before the file is read back.
        HistoryWriter w(whole.c_str(), HistoryWriter::RECORDS);
        ASSERT_EQ(w.open(0644), 0);
        for (int no = 1; no <= 3; no++) {
            std::vector<StepSpec> specs;
            for (int i = 0; i < 6; i++) specs.push_back({i, 8, 0, 0, "batch", "zc1"});
            Job *job = CommandsFixture::job("zc1", no, no == 3 ? "bob" : "alice", kT0 + no, specs);
            job->submit_time = kT0 + no;
            UiLink<Step> *c = nullptr;
            int i = 0;
            for (Step *s = job->getFirstStep(c); s; s = job->getNextStep(c), i++) {
                s->dispatch_time = kT0 + 60 * no + i;
                s->completion_date = kT0 + 600 * no + i;
                Rusage *r = Rusage::allocate();
                r->get_ref(nullptr);
                // User time differs from step to step, 10 to 15 for job 1, 20 to 25 for job 2 and
                // 30 to 35 for job 3. The jobs add up to 75, 135 and 195, so a lost record or step
                // changes the sums.
                r->ru_utime_sec = 10 * no + i;
                s->step_rusage = r;
            }
            ASSERT_EQ(w.append(job), 0);
            job->rel_ref(nullptr);
        }
    }
    long long second_end = 0;
    {
        HistoryReader hr(whole.c_str());
        std::string rec;
        ASSERT_EQ(hr.next(rec), 1);
        ASSERT_EQ(hr.next(rec), 1);
        // After two successful reads this is the offset at which the second record ends, found by
        // the reader and not worked out from the format.
        second_end = hr.goodLength();
    }
    std::string bytes = slurp(whole);
    // Guards the premise of the test: if the records shrank, the cut would no longer exercise
    // records of several fragments.
    ASSERT_GT(second_end, 4100) << "the records are to take more than one fragment";
    // If the second record ended at 5000, the copy would hold 5001 bytes: two whole records and
    // the first byte of the third.
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, static_cast<size_t>(second_end + 1));
    chmod(cut.c_str(), 0644);
    CommandResult r = run({"zvsummary", "-r", "numeric", "-d", "user", whole, cut});
    EXPECT_EQ(r.status, 0) << r.err;
    // Both streams go into one golden file, with a marker line between them, so the summary and
    // the complaint about the cut are checked together.
    std::string out = r.out + "-- stderr --\n" + r.err;
    // The temporary directory changes between runs, so its path is replaced. The loop ends because
    // GLOBAL does not contain the path it replaces.
    for (size_t at; (at = out.find(global)) != std::string::npos;) out.replace(at, global.size(), "GLOBAL");
    std::string path = std::string(ZV_SOURCE_DIR) + "/commands/tests/golden/zvsummary-cut.txt";
    if (getenv("ZV_UPDATE_GOLDEN")) std::ofstream(path) << out;
    EXPECT_EQ(slurp(path), out);
}

}  // namespace
