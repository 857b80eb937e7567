// Bursts of submissions under the backfill scheduler: every acknowledged job stands in the
// manager's queue, a cancel of the user's jobs right after the burst reaches every acknowledged
// one (none runs), a submission is answered while a cycle over the waiting steps runs, and a
// cancel of many held jobs holds across a kill -9 of the job queue daemon.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Cluster.h"

using namespace zvcluster;

namespace {

constexpr int BURST = 2000;

class Scale : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why = Cluster::missing();
        if (!why.empty()) GTEST_SKIP() << why;
        if (std::string p = unbuilt({"zvsubmit", "zvq", "zvcancel", "zv_history_dump"}); !p.empty())
            GTEST_SKIP() << p << " is not built";
    }
    // zm1: manager and job queue daemon; zm2 an execute node of one initiator when asked.
    void start(bool node, const std::vector<std::string> &settings = {}) {
        started = true;
        c.machines(node ? 2 : 1);
        c.machine(0).startd = false;
        if (node) c.machine(1).schedd = false;
        c.set("SCHEDULER_TYPE = BACKFILL");
        c.set("NEGOTIATOR_CYCLE_DELAY = 0");
        c.set("MAX_STARTERS = 1");
        // A cancel of thousands of jobs is answered once their daemon stored every removal, also
        // across its restart: on a loaded host that takes longer than the default wait. Still
        // below the two minutes zvcancel waits for its answer.
        c.set("NEGOTIATOR_STORE_WAIT = 100");
        for (const std::string &l : settings) c.set(l);
        std::string why;
        ASSERT_TRUE(c.prepare(&why)) << why;
        u = c.user("zvsc");
        ASSERT_FALSE(u.name.empty()) << "useradd failed";
        c.allowSignal(9);
        c.startAll();
        ASSERT_TRUE(c.waitFor("the daemons of every machine up", [&] { return c.allUp(); }));
        if (node) {
            ASSERT_TRUE(c.waitFor("the execute node known", [&] { return c.machinesKnown(); }));
        }
    }
    void TearDown() override {
        if (!started) return;
        EXPECT_TRUE(c.stopAll()) << c.listing();
    }

    // The file submitted n times by eight submitters at once; the job ids acknowledged.
    std::set<std::string> burst(const std::string &file, int n) {
        std::set<std::string> told;
        std::vector<std::pair<pid_t, int>> running;
        auto finish = [&](std::pair<pid_t, int> r) {
            std::string out = drain(r.second);
            int status = 0;
            childEnded(r.first, &status);
            size_t at = out.find("The job \"");
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && at != std::string::npos) {
                at += 9;
                told.insert(out.substr(at, out.find('"', at) - at));
            }
        };
        int started_n = 0;
        while (started_n < n || !running.empty()) {
            while (started_n < n && running.size() < 8) {
                running.push_back(c.startAs(u, 0, {binDir() + "/zvsubmit", file}));
                if (running.back().first < 0) {
                    running.pop_back();
                    break;
                }
                started_n++;
            }
            if (running.empty()) break;
            finish(running.front());
            running.erase(running.begin());
        }
        return told;
    }
    // The jobs zvq lists (from the manager), with the state of their step.
    std::map<std::string, std::string> listed() {
        std::map<std::string, std::string> out;
        std::stringstream q(c.commandAs(u, 0, {"zvq"}));
        std::string l;
        while (std::getline(q, l)) {
            std::stringstream w(l);
            std::string id, owner, date, time, st;
            w >> id >> owner >> date >> time >> st;
            if (id.rfind("zm1.", 0) != 0 || id.size() < 3) continue;
            out[id.substr(0, id.rfind('.'))] = st;
        }
        return out;
    }
    // The history's job ids with their count, and its steps' states.
    std::map<std::string, int> history(std::map<std::string, std::string> *states = nullptr) {
        std::map<std::string, int> out;
        std::string text = runProgram({binDir() + "/zv_history_dump", c.machine(0).spool() + "/history"}, {});
        std::stringstream s(text);
        std::string l;
        while (std::getline(s, l)) {
            std::stringstream w(l);
            std::string kind, id, key, st;
            w >> kind >> id >> key >> st;
            if (kind == "job") out[id]++;
            if (kind == "step" && states) (*states)[id.substr(0, id.rfind('.'))] = st;
        }
        return out;
    }

    // The node's one initiator taken by a job that waits for "$HOME/go"; every job of burst.cmd
    // leaves its mark in marks when it runs.
    void blockNode() {
        marks = c.home(u) + "/ran";
        c.runAs(u, 0, {"/bin/mkdir", "-p", marks});
        c.writeFile(u, "mark.sh",
                    "#!/bin/sh\ntouch \"$HOME/ran/$1\"\nwhile [ ! -e \"$HOME/go\" ]; do sleep 0.1; done\n");
        c.writeFile(u, "blocker.cmd",
                    "# @ job_name = blocker\n# @ wall_clock_limit = 600\n# @ executable = " + c.home(u) +
                        "/mark.sh\n# @ arguments = blocker\n# @ output = /dev/null\n# @ error = /dev/null\n"
                        "# @ queue\n");
        c.writeFile(u, "burst.cmd",
                    "# @ job_name = burst\n# @ wall_clock_limit = 600\n# @ executable = " + c.home(u) +
                        "/mark.sh\n# @ arguments = $(jobid)\n# @ output = /dev/null\n# @ error = /dev/null\n"
                        "# @ queue\n");
        std::string said;
        std::string blocker = c.submit(u, 0, "blocker.cmd", &said);
        ASSERT_FALSE(blocker.empty()) << said;
        ASSERT_TRUE(
            c.waitFor("the blocker running", [&] { return std::filesystem::exists(marks + "/blocker"); }));
    }
    // After a cancel of the user's jobs: each acknowledged job is once in the history, none ran,
    // zvq lists none.
    void allCancelled(const std::vector<const std::set<std::string> *> &sets) {
        size_t total = 0;
        for (auto *set : sets) total += set->size();
        c.runAs(u, 0, {"/bin/touch", c.home(u) + "/go"});
        std::map<std::string, int> h;
        std::map<std::string, std::string> states;
        c.waitFor(
            "every job in the history",
            [&] {
                h = history();
                return h.size() >= total + 1;
            },
            300);
        h = history(&states);
        for (const std::set<std::string> *set : sets)
            for (auto &id : *set) {
                EXPECT_EQ(h[id], 1) << id;
                EXPECT_NE(states[id], "Completed") << id << " ran after its cancel";
            }
        EXPECT_TRUE(c.waitFor(
            "zvq without the user's jobs", [&] { return listed().empty(); }, 120));
        std::vector<std::string> ran;
        for (auto &e : std::filesystem::directory_iterator(marks))
            if (e.path().filename() != "blocker") ran.push_back(e.path().filename());
        EXPECT_TRUE(ran.empty()) << ran.size() << " cancelled jobs ran, the first " << ran.front();
    }

    Cluster c;
    ClusterUser u;
    std::string marks;
    bool started = false;
};

TEST_F(Scale, BurstStandsInTheQueueAndACancelRightAfterABurstLeavesNoneToRun) {
    ASSERT_NO_FATAL_FAILURE(start(true));
    ASSERT_NO_FATAL_FAILURE(blockNode());

    // Every acknowledged job of a burst stands in zvq, waiting.
    std::set<std::string> first = burst("burst.cmd", BURST);
    ASSERT_EQ(static_cast<int>(first.size()), BURST);
    std::map<std::string, std::string> l;
    c.waitFor(
        "zvq listing the whole burst",
        [&] {
            l = listed();
            for (auto &id : first)
                if (!l.count(id)) return false;
            return true;
        },
        300);
    for (auto &id : first) {
        ASSERT_TRUE(l.count(id)) << id << " was acknowledged but is not listed";
        EXPECT_EQ(l[id], "I") << id;
    }

    // A second burst and the user's cancel at once: every acknowledged job goes, none runs.
    std::set<std::string> second = burst("burst.cmd", BURST);
    ASSERT_EQ(static_cast<int>(second.size()), BURST);
    int code = -1;
    std::string out = c.commandAs(u, 0, {"zvcancel", "-u", u.name}, &code);
    EXPECT_EQ(code, 0) << out;
    allCancelled({&first, &second});
}

// With steps waiting, every arrival asks for a cycle over all of them: the manager answers a job
// while such a cycle holds its queues, and files it before any later holder looks.
TEST_F(Scale, AnArrivalIsAnsweredWhileACycleRunsAndACancelAfterABurstFindsEveryJob) {
    constexpr int LATER = 500;
    ASSERT_NO_FATAL_FAILURE(start(true, {"MAX_NEGOTIATOR_LOG = 4000000000"}));
    ASSERT_NO_FATAL_FAILURE(blockNode());
    std::set<std::string> waiting = burst("burst.cmd", BURST);
    ASSERT_EQ(static_cast<int>(waiting.size()), BURST);
    ASSERT_TRUE(c.waitFor(
        "zvq listing the waiting steps", [&] { return static_cast<int>(listed().size()) >= BURST + 1; },
        300));
    size_t from = c.log(0, "NegotiatorLog").size();

    std::set<std::string> later = burst("burst.cmd", LATER);
    ASSERT_EQ(static_cast<int>(later.size()), LATER);
    int code = -1;
    std::string out = c.commandAs(u, 0, {"zvcancel", "-u", u.name}, &code);
    EXPECT_EQ(code, 0) << out;

    // Read from the negotiator's log: an answer given between a cycle's start and its end.
    std::string log = c.log(0, "NegotiatorLog").substr(from);
    const std::string enter = "Enter Hard::do_dispatching",
                      end = "Do_hard_dispatching_time = ", told = "answered while the queues are held";
    int inside = 0, answers = 0;
    bool in_cycle = false;
    std::stringstream lines(log);
    for (std::string l; std::getline(lines, l);) {
        if (l.find(enter) != std::string::npos) in_cycle = true;
        if (l.find(end) != std::string::npos) in_cycle = false;
        if (l.find(told) != std::string::npos) {
            answers++;
            if (in_cycle) inside++;
        }
    }
    EXPECT_GT(inside, 0) << answers << " answers while the queues were held, none inside a cycle";
    allCancelled({&waiting, &later});
}

// The daemon is killed in the middle of the removals: from outside at any moment, or by itself
// where jobs that ended together are in the history and still in its queue, or where the ends of
// removals that came in side by side were stored in one commit and none was answered. After its
// restart every job is in the history once: none twice, none lost.
struct CancelKill {
    const char *name;
    const char *point;  // the daemon's crash point; null: the test kills it
};

const CancelKill kCancelKills[] = {
    {"Signal", nullptr},
    {"GroupInTheHistory", "history_group_synced"},
    {"EndsStoredTogether", "end_group_stored"},
};

class ScaleCancel : public Scale, public ::testing::WithParamInterface<CancelKill> {};

TEST_P(ScaleCancel, ACancelOfHeldJobsHoldsAcrossAKilledJobQueueDaemon) {
    const CancelKill &k = GetParam();
#ifndef ZV_CRASH_POINTS
    if (k.point) GTEST_SKIP() << "the daemons have no crash points in this build (ZV_CRASH_POINTS)";
#endif
    if (k.point) c.set(std::string("SCHEDD_CRASH_POINT = ") + k.point);
    ASSERT_NO_FATAL_FAILURE(start(false));
    c.writeFile(
        u, "held.cmd",
        "#!/bin/sh\n# @ job_name = held\n# @ wall_clock_limit = 600\n# @ hold = user\n# @ queue\nexit 0\n");
    std::set<std::string> told = burst("held.cmd", BURST);
    ASSERT_EQ(static_cast<int>(told.size()), BURST);
    ASSERT_TRUE(c.waitFor(
        "zvq listing every held job", [&] { return static_cast<int>(listed().size()) == BURST; }, 300));
    pid_t before = c.daemonPid(0, "Zelva_schedd");
    auto cancel = c.startAs(u, 0, {binDir() + "/zvcancel", "-u", u.name});
    ASSERT_GE(cancel.first, 0);
    bool mid;
    if (k.point) {
        ASSERT_TRUE(c.logHas(0, "SchedLog", std::string("CRASH_POINT: ") + k.point, 300));
        mid = true;
    } else {
        // In the middle of the removals: some are in the history, not all.
        ASSERT_TRUE(c.waitFor(
            "the first removals in the history", [&] { return c.historyRecords(0) > 0; }, 120));
        mid = c.historyRecords(0) < BURST;
        ASSERT_EQ(kill(before, SIGKILL), 0);
    }
    std::string out = drain(cancel.second);
    int status = 0;
    childEnded(cancel.first, &status);
    ASSERT_TRUE(c.waitFor("the job queue daemon restarted by its master", [&] {
        pid_t now = c.daemonPid(0, "Zelva_schedd");
        return now > 0 && now != before && c.up(0);
    }));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    // The manager acknowledged the cancel: it holds for every job, also those the daemon had not
    // removed when it was killed.
    std::map<std::string, int> h;
    c.waitFor(
        "every job in the history", [&] { return static_cast<int>(history().size()) >= BURST; }, 300);
    std::map<std::string, std::string> states;
    h = history(&states);
    for (auto &id : told) {
        EXPECT_EQ(h[id], 1) << id;
        EXPECT_NE(states[id], "Completed") << id;
    }
    EXPECT_EQ(static_cast<int>(h.size()), BURST);
    EXPECT_TRUE(c.waitFor(
        "zvq empty", [&] { return listed().empty(); }, 120));
    EXPECT_TRUE(mid) << "the kill came after the last removal";
}

INSTANTIATE_TEST_SUITE_P(, ScaleCancel, ::testing::ValuesIn(kCancelKills),
                         [](const ::testing::TestParamInfo<CancelKill> &i) {
                             return std::string(i.param.name);
                         });

}  // namespace
