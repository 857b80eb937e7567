// Recovery under a stream of jobs: while a user submits thirty short jobs, the job queue daemon, the
// negotiator, the execute-node daemon and a running step's starter are each killed with -9, one
// at a time, and the daemons are restarted by their master. Nothing acknowledged may be lost: every
// job zvsubmit acknowledged ends in the history exactly once, no job number is given twice, no
// step runs twice at the same time, and none runs again once a run of it reached its end. Each
// step appends to a ledger (a line at its start and one at its end) and holds a lock of its own
// step id while it runs, so that a second run of the same step beside the first is seen in the
// ledger, also when the first was cut short.
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Cluster.h"

using namespace zvcluster;

namespace {

const int kJobs = 30;
// Submissions under way when a process is killed.
const int kInFlight = 3;

struct KillCase {
    const char *what;
    const char *daemon;  // the program killed; a starter is the starter of a running step
    int before;          // the kill comes before this job of the stream is submitted
    size_t machine;      // the machine whose process is killed
    const char *at;      // a line the job queue daemon logs once the kill's submissions are under
                         // way, that the kill waits for (none: at once)
};

// A stream and the kills during it, one at a time. With two machines the first is the central
// manager and job queue machine and the second the execute node. Each kill waits for a step that
// started after the last one was over, or (a burst) comes as soon as the last is over, while the
// same step runs on. skip names a fault that keeps the case from passing until it is mended.
struct StreamCase {
    const char *name;
    int machines;
    bool burst;
    std::vector<KillCase> kills;
    const char *skip;
};

const StreamCase kStreams[] = {
    {"Daemons",
     1,
     false,
     {{"the job queue daemon as it gives a job number", "Zelva_schedd", 5, 0, "GET_JOBID: Returned jobid"},
      {"the job queue daemon as a job arrives", "Zelva_schedd", 9, 0,
       "JOB_ARRIVED: Receiving job from request."},
      {"the negotiator as a job is announced to it", "Zelva_negotiator", 13, 0, "queued to CM."},
      {"the execute-node daemon", "Zelva_startd", 17, 0, nullptr},
      {"the job queue daemon as a job's file is spooled", "Zelva_schedd", 21, 0,
       "RECEIVE_EXECUTABLES: Received file"},
      {"the job queue daemon as a step completes", "Zelva_schedd", 24, 0, "receiving status COMPLETED"},
      {"the job queue daemon as a start order comes", "Zelva_schedd", 27, 0, "received from CM."}},
     nullptr},
    {"Starter", 1, false, {{"a running step's starter", "Zelva_starter", 10, 0, nullptr}}, nullptr},
    {"TwoMachines",
     2,
     false,
     {{"the job queue daemon as a job arrives", "Zelva_schedd", 5, 0,
       "JOB_ARRIVED: Receiving job from request."},
      {"the negotiator as a job is announced to it", "Zelva_negotiator", 11, 0, "queued to CM."},
      {"the execute node's execute-node daemon", "Zelva_startd", 17, 1, nullptr}},
     nullptr},
    {"Burst",
     1,
     true,
     {{"the job queue daemon", "Zelva_schedd", 5, 0, nullptr},
      {"the negotiator", "Zelva_negotiator", 5, 0, nullptr},
      {"the execute-node daemon", "Zelva_startd", 5, 0, nullptr}},
     nullptr},
};

void PrintTo(const StreamCase &c, std::ostream *os) { *os << c.name; }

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
        // ZV_RUN_KNOWN_FAULTS=1 runs them anyway, to see whether a fault is mended.
        if (GetParam().skip && !getenv("ZV_RUN_KNOWN_FAULTS"))
            GTEST_SKIP() << "fault not mended yet: " << GetParam().skip;
        if (std::string p = unbuilt({"zvsubmit", "zvsummary"}); !p.empty())
            GTEST_SKIP() << p << " is not built";
        if (access("/usr/bin/flock", X_OK) != 0)
            GTEST_SKIP() << "flock is not installed (package util-linux)";
        // The execute-node daemon is killed while it may be starting a step; a prestarted starter
        // whose daemon dies before it has checked in waits for it for ever.
        c.set("PRESTARTED_STARTERS = 0");
        // A step the job queue daemon could not hand to the restarting execute-node daemon is
        // rejected there, and the negotiator keeps a rejected step off that node for this long
        // (120 s by default, most of the wait for the history): it runs again at once.
        c.set("NEGOTIATOR_REJECT_DEFER = 1");
        c.machines(GetParam().machines);
        if (GetParam().machines > 1) {
            c.machine(0).startd = false;
            c.machine(1).schedd = false;
        }
        ASSERT_TRUE(c.prepare(&why)) << why;
        u = c.user("zvcs");
        ASSERT_FALSE(u.name.empty()) << "useradd failed";
        c.writeFile(u, "ledger", "");
        // The ledger's order is the order of its appends; the times are seconds since boot.
        c.writeFile(
            u, "stream.cmd",
            "#!/bin/sh\n"
            "# @ job_name = stream\n"
            "# @ restart = yes\n"
            "# @ output = /dev/null\n"
            "# @ error = /dev/null\n"
            "# @ queue\n"
            "exec 9>>\"$HOME/lock.$ZELVA_STEP_ID\"\n"
            "if flock -n 9; then lock=free; else lock=taken; fi\n"
            "echo \"start $ZELVA_STEP_ID $$ $(cut -d' ' -f1 /proc/uptime) $lock\" >> \"$HOME/ledger\"\n"
            "sleep 2\n"
            "echo \"end $ZELVA_STEP_ID $$ $(cut -d' ' -f1 /proc/uptime)\" >> \"$HOME/ledger\"\n");
        c.allowSignal(9);
        c.startAll();
        ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp(); }));
        ASSERT_TRUE(c.waitFor("the execute node known", [&] { return c.machinesKnown(); }));
    }

    std::vector<std::string> ledger() { return linesOf(slurp(c.home(u) + "/ledger")); }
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

    // How often the job queue daemon has logged a line holding the text.
    size_t count(const char *text) {
        if (!text) return 0;
        std::string log = c.log(0, "SchedLog");
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) n++;
        return n;
    }
    // zvsubmit as the user, started without waiting for it: its pid and the read end of its output.
    std::pair<pid_t, int> startSubmit() { return c.startAs(u, 0, {binDir() + "/zvsubmit", "stream.cmd"}); }
    // Reads a started zvsubmit's output to its end and files its answer. Called before anything
    // reaps the cluster's children, so that its exit status is there to collect.
    void finishSubmit(std::pair<pid_t, int> s, bool schedd_killed) {
        if (s.first < 0) {
            ADD_FAILURE() << "cannot start zvsubmit";
            return;
        }
        std::string out = drain(s.second);
        int status = 0;
        bool reaped = childEnded(s.first, &status);
        file(out, reaped && WIFEXITED(status) && WEXITSTATUS(status) == 0, schedd_killed);
    }
    // An answer of zvsubmit: the job it acknowledged, or its refusal (allowed only when the job
    // queue daemon died under it).
    void file(const std::string &out, bool ok, bool schedd_killed) {
        size_t at = out.find("The job \"");
        if (!ok || at == std::string::npos) {
            EXPECT_TRUE(schedd_killed) << "refused while the job queue daemon ran:\n" << out;
            unanswered_++;
            return;
        }
        at += 9;
        std::string id = out.substr(at, out.find('"', at) - at);
        EXPECT_TRUE(acked_.insert(id).second) << id << " was given twice";
    }

    // Kills the case's process with -9 while submissions are in flight, and waits until it is
    // back (a daemon) or gone (a starter).
    void kill9(const KillCase &k, int *next) {
        std::string what = k.what;
        bool schedd = std::string(k.daemon) == "Zelva_schedd";
        pid_t victim = -1, old = -1;
        if (std::string(k.daemon) == "Zelva_starter") {
            ASSERT_TRUE(c.waitFor("a running step with its starter", [&] {
                for (auto &r : running())
                    if ((victim = starterOf(r.step)) > 0) return true;
                return false;
            }));
        } else {
            // Something runs when the daemon dies.
            ASSERT_TRUE(c.waitFor("a step running before " + what + " is killed",
                                  [&] { return !running().empty(); }));
            victim = old = c.daemonPid(k.machine, k.daemon);
            ASSERT_GT(old, 0) << what;
        }
        size_t seen = count(k.at);
        std::vector<std::pair<pid_t, int>> inflight;
        for (int i = 0; i < kInFlight && *next < kJobs; i++, (*next)++) inflight.push_back(startSubmit());
        // Polled by hand: the submissions' exit statuses stay unreaped until they are read.
        if (k.at) {
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(zvtest::scaled_seconds(60));
            while (count(k.at) <= seen && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            EXPECT_GT(count(k.at), seen) << "\"" << k.at << "\" never logged before " << what << " died";
        }
        int killed = kill(victim, SIGKILL);
        for (auto &s : inflight) finishSubmit(s, schedd);
        ASSERT_EQ(0, killed) << what;
        if (old < 0) {
            ASSERT_TRUE(c.waitFor("the killed starter gone", [&] { return kill(victim, 0) != 0; }));
        } else {
            ASSERT_TRUE(c.waitFor(
                what + " restarted by its master",
                [&] {
                    pid_t now = c.daemonPid(k.machine, k.daemon);
                    return now > 0 && now != old && c.up(k.machine);
                },
                90))
                << what;
        }
        if (!GetParam().burst) settled_ = static_cast<int>(ledger().size());
    }
    void submitOne(int *next) {
        if (*next >= kJobs) return;
        (*next)++;
        std::string out, id = c.submit(u, 0, "stream.cmd", &out);
        file(out, !id.empty(), false);
    }

    Cluster c;
    ClusterUser u;
    std::set<std::string> acked_;
    int unanswered_ = 0;  // submissions refused as the job queue daemon died
    int settled_ = 0;     // ledger lines written before the last kill was over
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
    std::string unacked;
    for (auto &h : seen) {
        EXPECT_EQ(1, h.second) << h.first << " is in the history " << h.second << " times";
        if (!acked_.count(h.first)) unacked += h.first + " ";
    }
    // A job whose final answer was lost when the job queue daemon died after storing it is kept
    // (the submitter is told it was not submitted): never more of them than such submissions.
    EXPECT_LE(static_cast<int>(std::count(unacked.begin(), unacked.end(), ' ')), unanswered_)
        << "in the history but never acknowledged: " << unacked;

    // No number was given twice, also across the job queue daemon's restarts and to submissions
    // that were refused.
    std::map<int, int> given;
    std::string sched = c.log(0, "SchedLog");
    const std::string mark = "GET_JOBID: Returned jobid ";
    for (size_t at = sched.find(mark); at != std::string::npos; at = sched.find(mark, at + 1))
        given[atoi(sched.c_str() + at + mark.size())]++;
    EXPECT_GE(given.size(), acked_.size());
    for (auto &g : given)
        EXPECT_EQ(1, g.second) << "job number " << g.first << " was given " << g.second << " times";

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
            // A step that reached its end is done: nothing runs it again.
            if (i > 0) {
                for (size_t k = 0; k < i; k++)
                    EXPECT_LT(s.second[k].end, 0) << r.step << " ran again after a run that reached its end\n"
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
