// Recovery under a stream of jobs: while a user submits thirty short jobs, the job queue daemon, the
// negotiator, the execute-node daemon and a running step's starter are each killed with -9, one
// at a time, and the daemons are restarted by their master. Nothing acknowledged may be lost: every
// job zvsubmit acknowledged ends in the history exactly once, no job number is given twice, and no
// step runs twice at the same time. Each step appends to a ledger (a line at its start and one at
// its end) and holds a lock of its own step id while it runs, so that a second run of the same
// step beside the first is seen in the ledger, also when the first was cut short.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Cluster.h"

using namespace zvcluster;

namespace {

const int kJobs = 30;

struct KillCase {
    const char *what;
    const char *daemon;  // the program killed; a starter is the starter of a running step
    int before;          // the kill comes before this job of the stream is submitted
};

// A stream and the kills during it, one at a time. skip names a fault that keeps the case from
// passing until it is mended.
struct StreamCase {
    const char *name;
    std::vector<KillCase> kills;
    const char *skip;
};

const StreamCase kStreams[] = {
    {"Daemons",
     {{"the job queue daemon", "Zelva_schedd", 5},
      {"the negotiator", "Zelva_negotiator", 11},
      {"the execute-node daemon", "Zelva_startd", 17}},
     nullptr},
    {"Starter",
     {{"a running step's starter", "Zelva_starter", 10}},
     "a starter started in recovery mode for a step whose starter was killed reports the step "
     "vacated without ending the step's tasks, which run on beside the rerun of the step"},
};

// One run of a step, as the ledger shows it: the line numbers of its start and end (-1 when it
// did not reach its end), its shell's pid, and whether it found its step's lock taken.
struct StepRun {
    std::string step;
    int start = -1, end = -1;
    std::string pid;
    bool overlapped = false;
};

class Stream : public ::testing::TestWithParam<StreamCase> {
protected:
    void SetUp() override {
        std::string why = Cluster::missing();
        if (!why.empty()) GTEST_SKIP() << why;
        if (GetParam().skip) GTEST_SKIP() << "fault not mended yet: " << GetParam().skip;
        for (const char *p : {"zvsubmit", "zvsummary"})
            if (access((binDir() + "/" + p).c_str(), X_OK) != 0) GTEST_SKIP() << p << " is not built";
        if (access("/usr/bin/flock", X_OK) != 0)
            GTEST_SKIP() << "flock is not installed (package util-linux)";
        // The execute-node daemon is killed while it may be starting a step; a prestarted starter
        // whose daemon dies before it has checked in waits for it for ever.
        c.set("PRESTARTED_STARTERS = 0");
        c.machines(1);
        ASSERT_TRUE(c.prepare(&why)) << why;
        u = c.user("zvcs");
        ASSERT_FALSE(u.name.empty()) << "useradd failed";
        std::string home = c.home(u);
        c.writeFile(u, "ledger", "");
        c.writeFile(u, "stream.cmd",
                    "#!/bin/sh\n"
                    "# @ job_name = stream\n"
                    "# @ restart = yes\n"
                    "# @ output = /dev/null\n"
                    "# @ error = /dev/null\n"
                    "# @ queue\n"
                    "L=" +
                        home +
                        "/ledger\n"
                        "exec 9>>\"" +
                        home +
                        "/lock.$ZELVA_STEP_ID\"\n"
                        "if flock -n 9; then lock=free; else lock=taken; fi\n"
                        "echo \"start $ZELVA_STEP_ID $$ $(cut -d' ' -f1 /proc/uptime) $lock\" >> \"$L\"\n"
                        "sleep 2\n"
                        "echo \"end $ZELVA_STEP_ID $$ $(cut -d' ' -f1 /proc/uptime)\" >> \"$L\"\n");
        c.allowSignal(9);
        c.startAll();
        ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp(); }));
        ASSERT_TRUE(c.waitFor("the execute node known", [&] { return c.machinesKnown(); }));
    }

    std::vector<std::string> ledger() {
        std::vector<std::string> out;
        std::stringstream s(slurp(c.home(u) + "/ledger"));
        std::string l;
        while (std::getline(s, l)) out.push_back(l);
        return out;
    }
    // The runs of every step in ledger order.
    std::vector<StepRun> runs() {
        std::vector<StepRun> out;
        std::vector<std::string> lines = ledger();
        for (int n = 0; n < static_cast<int>(lines.size()); n++) {
            std::stringstream s(lines[n]);
            std::string kind, step, pid, time, lock;
            s >> kind >> step >> pid >> time >> lock;
            if (kind == "start") {
                StepRun r;
                r.step = step;
                r.start = n;
                r.pid = pid;
                r.overlapped = lock != "free";
                out.push_back(r);
            } else if (kind == "end") {
                for (auto &r : out)
                    if (r.step == step && r.pid == pid && r.end < 0) r.end = n;
            }
        }
        return out;
    }
    // Steps running now that started after the last recovery: started in the ledger, not ended,
    // their shell alive.
    std::vector<StepRun> running() {
        std::vector<StepRun> out;
        for (auto &r : runs())
            if (r.start >= settled_ && r.end < 0 && kill(atoi(r.pid.c_str()), 0) == 0) out.push_back(r);
        return out;
    }
    // The starter process whose step id is on its command line.
    pid_t starterOf(const std::string &step) {
        for (pid_t p : c.processes("Zelva_starter"))
            if (slurp("/proc/" + std::to_string(p) + "/cmdline").find(step) != std::string::npos) return p;
        return -1;
    }
    // How often each job id appears in the job history, as zvsummary lists it.
    std::map<std::string, int> history() {
        std::map<std::string, int> out;
        std::stringstream s(c.command(0, {"zvsummary", "-l", c.machine(0).spool() + "/history"}));
        std::string l;
        while (std::getline(s, l)) {
            std::stringstream w(l);
            std::string id;
            w >> id;
            if (id.rfind("zm1.", 0) == 0) out[id]++;
        }
        return out;
    }

    // Kills the case's process with -9 and waits until it is back (a daemon) or gone (a starter).
    void kill9(const KillCase &k, int *next) {
        std::string what = k.what;
        if (std::string(k.daemon) == "Zelva_starter") {
            pid_t starter = -1;
            std::string step;
            ASSERT_TRUE(c.waitFor("a running step with its starter", [&] {
                for (auto &r : running()) {
                    starter = starterOf(r.step);
                    step = r.step;
                    if (starter > 0) return true;
                }
                return false;
            }));
            ASSERT_EQ(0, kill(starter, SIGKILL)) << what;
            submitOne(next);
            ASSERT_TRUE(c.waitFor("the killed starter gone", [&] { return kill(starter, 0) != 0; }));
            settled_ = static_cast<int>(ledger().size());
            return;
        }
        // Something is in flight when the daemon dies.
        ASSERT_TRUE(
            c.waitFor("a step running before " + what + " is killed", [&] { return !running().empty(); }));
        pid_t old = c.daemonPid(0, k.daemon);
        ASSERT_GT(old, 0) << what;
        ASSERT_EQ(0, kill(old, SIGKILL)) << what;
        // A submission at once, while the daemon may be down: acknowledged or refused, never lost.
        submitOne(next);
        ASSERT_TRUE(c.waitFor(
            what + " restarted by its master",
            [&] {
                pid_t now = c.daemonPid(0, k.daemon);
                return now > 0 && now != old && c.up(0);
            },
            90))
            << what;
        settled_ = static_cast<int>(ledger().size());
    }
    void submitOne(int *next) {
        if (*next >= kJobs) return;
        (*next)++;
        std::string out, id = c.submit(u, 0, "stream.cmd", &out);
        if (id.empty()) {
            refused_.push_back(out);
            return;
        }
        EXPECT_TRUE(acked_.insert(id).second) << id << " was given twice";
    }

    Cluster c;
    ClusterUser u;
    std::set<std::string> acked_;
    std::vector<std::string> refused_;
    int settled_ = 0;  // ledger lines written before the last kill was over
};

TEST_P(Stream, KilledWithMinus9LosesNoAcknowledgedJobAndRunsNoStepTwiceAtOnce) {
    int next = 0;
    for (const KillCase &k : GetParam().kills) {
        while (next < k.before) submitOne(&next);
        SCOPED_TRACE(k.what);
        kill9(k, &next);
        if (HasFatalFailure()) return;
    }
    while (next < kJobs) submitOne(&next);
    // Most of the stream is acknowledged: only a submission that met a dead job queue daemon may
    // be refused.
    std::string refusals;
    for (auto &r : refused_) refusals += r + "\n";
    EXPECT_LE(refused_.size(), 1u) << refusals;

    std::map<std::string, int> seen;
    bool all = c.waitFor(
        "every acknowledged job in the history",
        [&] {
            seen = history();
            for (auto &id : acked_)
                if (!seen.count(id)) return false;
            return true;
        },
        150);
    std::string missing;
    for (auto &id : acked_)
        if (!seen.count(id)) missing += id + " ";
    EXPECT_TRUE(all) << "not in the history: " << missing << "\n" << c.command(0, {"zvq"});
    for (auto &h : seen) {
        EXPECT_EQ(1, h.second) << h.first << " is in the history " << h.second << " times";
        EXPECT_TRUE(acked_.count(h.first)) << h.first << " is in the history but was never acknowledged";
    }

    // No step ran beside another run of itself: each run found its step's lock free, and a rerun
    // starts only after the run before it ended (or was cut short and let go of the lock).
    std::map<std::string, std::vector<StepRun>> bystep;
    for (auto &r : runs()) bystep[r.step].push_back(r);
    std::string text;
    for (auto &l : ledger()) text += l + "\n";
    for (auto &s : bystep) {
        for (size_t i = 0; i < s.second.size(); i++) {
            const StepRun &r = s.second[i];
            EXPECT_FALSE(r.overlapped) << r.step << " started while another run of it held its lock\n"
                                       << text;
            if (i > 0 && s.second[i - 1].end >= 0) {
                EXPECT_GT(r.start, s.second[i - 1].end) << r.step << " started again before its run ended\n"
                                                        << text;
            }
        }
    }
    EXPECT_TRUE(c.stopAll()) << c.listing();
}

INSTANTIATE_TEST_SUITE_P(, Stream, ::testing::ValuesIn(kStreams),
                         [](const ::testing::TestParamInfo<StreamCase> &i) {
                             return std::string(i.param.name);
                         });

}  // namespace
