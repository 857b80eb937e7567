// Whatever a step's task starts ends with the step: a daemon in a session of its own, a process
// that joined the starter's process group, a loop that keeps forking. Each against the normal end
// and kill -9 of the daemon, of the starter, of both; once per step container mechanism.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>

#include "StepsHarness.h"
#include "TestEnv.h"
#include "TestPaths.h"
#include "starter/StepContainer.h"

using namespace zvtest;

class ContainerKillTest : public StepsTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(ContainerKillTest, NoProcessATaskStartedRunsWhenItsStepIsReportedEnded) {
    std::string mechanism = GetParam();
    if (mechanism != "none") {
        StepContainer probe;
        std::string why;
        StepContainer::Kind k = probe.create(mechanism, "probe." + std::to_string(getpid()), why);
        probe.remove();
        if (std::string(StepContainer::kindName(k)) != mechanism)
            GTEST_SKIP() << "this node offers no " << mechanism << ": " << why;
    }
    struct Task {
        const char *what;
        const char *script;  // touches "ready" once what it starts runs
    } tasks[] = {
        {"a daemon in a session of its own", "setsid sh -c 'touch ready; exec sleep 300' &"},
        {"a process that joined the starter's process group",
         "g=$(awk '{print $6}' /proc/$$/stat); perl -MPOSIX -e 'POSIX::setpgid(0, $ARGV[0]) or die \"$!\"; "
         "open(F, \">ready\"); close(F); exec \"sleep\", \"300\"' $g &"},
        {"a loop that keeps forking", "(while :; do sleep 300 & touch ready; sleep 0.05; done) &"},
    };
    struct Kill {
        const char *what;
        bool daemon, starter;
        int final;
    } kills[] = {
        {"the normal end", false, false, Status::COMPLETED},
        {"the daemon alone", true, false, Status::COMPLETED},
        {"the starter alone", false, true, Status::VACATED},
        {"both", true, true, Status::VACATED},
    };
    configure("STEP_CONTAINER = " + mechanism + "\n");
    start();
    ASSERT_TRUE(serving()) << log();
    EXPECT_TRUE(logHas("Step containers on this node:")) << log();
    uid_t uid = owner->user().uid;
    int job = 100;
    for (const Task &t : tasks)
        for (const Kill &k : kills) {
            SCOPED_TRACE(std::string(t.what) + ", " + k.what);
            job++;
            std::string id = "cm." + std::to_string(job) + ".0", j = std::to_string(job);
            if (mechanism == "none" && k.starter &&
                std::string(t.what).find("session") != std::string::npos) {
                // Nothing holds a process that left the session of a starter that died.
                std::cout << "[ known gap ] STEP_CONTAINER = none: " << t.what
                          << " outlives a killed starter\n";
                continue;
            }
            std::filesystem::remove(home + "/ready");
            ASSERT_EQ(startOrder(makeJob(
                          job, std::string(t.script) + "\nwhile [ ! -e go" + j + " ]; do sleep 0.1; done")),
                      1)
                << log();
            ASSERT_TRUE(reported(id, Status::RUNNING)) << log();
            int starter = starterOf(id);
            ASSERT_GT(starter, 0);
            ASSERT_TRUE(eventually([&] { return std::filesystem::exists(home + "/ready"); }))
                << starterLogs();
            if (mechanism != "none") {
                size_t acct = containersOf(id, starter, true).size();
                EXPECT_EQ(containersOf(id, starter).size() - acct, 1u)
                    << "the step runs in a container of its own";
                // Under cgroup1 its members join a cpuacct and a memory group too, where mounted.
                EXPECT_EQ(acct, mechanism == "cgroup1" ? containerParents(true).size() : 0u);
            }
            if (k.daemon) {
                kill(pid, SIGKILL);
                ASSERT_EQ(waitExit(), 200 + SIGKILL);
            }
            if (k.starter) {
                kill(starter, SIGKILL);
                ASSERT_TRUE(eventually([&] { return startTimeOf(starter) == 0; }));
            }
            if (k.daemon) {
                start();
                ASSERT_TRUE(serving()) << log();
            }
            if (!k.starter) std::ofstream(home + "/go" + j) << "";
            ASSERT_TRUE(reported(id, k.final)) << log() << starterLogs();
            // Read at the final report, not eventually.
            EXPECT_EQ(processesOfOwner(uid), 0) << starterLogs();
            int finals = 0;
            for (int c : codes(id)) finals += c == k.final;
            EXPECT_EQ(finals, 1);
            if (mechanism != "none") {
                EXPECT_TRUE(containersOf(id, starter).empty()) << "no group of the step is left";
                if (k.starter) {
                    EXPECT_NE(starterLogs().find("Emptied the step container"), std::string::npos)
                        << starterLogs();
                }
            }
            // The next row starts clean whatever this one left.
            ASSERT_TRUE(eventually([&] { return processesOfOwner(uid) == 0; }));
        }
}

INSTANTIATE_TEST_SUITE_P(Mechanisms, ContainerKillTest, ::testing::Values("cgroup2", "cgroup1", "none"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                             return std::string(i.param);
                         });

// A preempted step's processes, a forking loop's included, all stop (state T) and none forks past
// the stop; the resume continues every one of them.
TEST_F(StepsTest, APreemptedForkingLoopStopsWholeAndResumesWhole) {
    configure();
    start();
    ASSERT_TRUE(serving()) << log();
    uid_t uid = owner->user().uid;
    std::string id = "cm.150.0";
    ASSERT_EQ(startOrder(makeJob(150,
                                 "(while :; do sleep 300 & touch ready; sleep 0.05; done) &\n"
                                 "while [ ! -e go150 ]; do sleep 0.1; done")),
              1)
        << log();
    ASSERT_TRUE(reported(id, Status::RUNNING)) << log();
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(home + "/ready"); })) << starterLogs();
    auto states = [&] { return zvtest::stop_states_of(uid); };
    auto allStopped = [&] {
        auto s = states();
        if (s.empty()) return false;
        for (auto &[p, c] : s)
            if (c != 'T' && c != 'Z') return false;
        return true;
    };
    order(95, id, {}, false);
    ASSERT_TRUE(reported(id, Status::PREEMPTED)) << log();
    ASSERT_TRUE(eventually(allStopped)) << log();
    // Stopped whole: nothing new appears while it stays preempted.
    std::map<pid_t, char> stopped = states();
    std::filesystem::remove(home + "/ready");
    EXPECT_TRUE(allStopped());
    order(96, id, {}, false);
    EXPECT_TRUE(eventually([&] {
        for (auto &[p, c] : states())
            if (stopped.count(p) && c == 'T') return false;
        return true;
    })) << "every process continued";
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(home + "/ready"); }))
        << "the loop forks again";
    std::ofstream(home + "/go150") << "";
    ASSERT_TRUE(reported(id, Status::COMPLETED)) << log() << starterLogs();
    EXPECT_EQ(processesOfOwner(uid), 0) << starterLogs();
}

// At its start the node removes the empty containers of its own whose starter is gone and whose
// step it does not hold, and says so; a group with a live starter, with members, of another node
// on the same host (another cluster's, say), or whose name says no node, stays.
TEST_F(StepsTest, AtItsStartTheNodeRemovesEmptyContainersLeftByDeadStarters) {
    StepContainer probe;
    std::string why;
    if (probe.create("auto", "probe." + std::to_string(getpid()), why) == StepContainer::NONE)
        GTEST_SKIP() << "this node offers no step container: " << why;
    probe.remove();
    // A process number no process has: a child that ended and was reaped.
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    waitpid(gone, nullptr, 0);
    configure();
    // Every node's start sweeps the host's hierarchies: a node of another test starting meanwhile
    // may take the dead starter's group first. Such a run says nothing of this node and is made
    // again with new groups.
    for (int attempt = 0;; attempt++) {
        ASSERT_LT(attempt, 5) << "another node swept the groups first in every run";
        std::string tag = std::to_string(getpid()) + std::to_string(attempt);
        struct Row {
            std::string step;
            std::string machine;  // whose it is; "" for a name without one
            pid_t starter;
            bool member;  // a process is in it
            bool removed;
        } rows[] = {
            {"cm.9" + tag + ".0", "n1", gone, false, true},
            {"cm.8" + tag + ".0", "n1", getpid(), false, false},
            {"cm.7" + tag + ".0", "n1", gone, true, false},
            {"cm.6" + tag + ".0", "n2", gone, false, false},
            {"cm.5" + tag + ".0", "n1.other", gone, false, false},
            {"cm.4" + tag + ".0", "", gone, false, false},
        };
        auto nameOf = [&](const Row &r) {
            return r.machine.empty() ? r.step + "." + std::to_string(r.starter)
                                     : StepContainer::nameFor(r.step, r.machine, r.starter);
        };
        std::vector<StepContainer> made(std::size(rows));
        pid_t sleeper = -1;
        auto cleanUp = [&] {
            if (sleeper > 0) {
                kill(sleeper, SIGKILL);
                waitpid(sleeper, nullptr, 0);
            }
            for (auto &c : made) {
                c.empty();
                c.remove();
            }
        };
        bool swept = false;
        for (size_t i = 0; i < std::size(rows) && !swept; i++) {
            ASSERT_NE(made[i].create("auto", nameOf(rows[i]), why), StepContainer::NONE) << why;
            if (rows[i].member) {
                sleeper = fork();
                if (sleeper == 0) {
                    if (made[i].joinSelf() != 0) _exit(1);
                    execlp("sleep", "sleep", "300", static_cast<char *>(nullptr));
                    _exit(1);
                }
                // The group is empty until the child joins it: another node's sweep may take it
                // first, and the child, finding no group to join, ends.
                int status = 0;
                ASSERT_TRUE(eventually([&] {
                    if (!made[i].members().empty()) return true;
                    if (waitpid(sleeper, &status, WNOHANG) != sleeper) return false;
                    sleeper = -1;
                    return swept = true;
                }));
            }
        }
        if (swept) {
            cleanUp();
            continue;
        }
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        start();
        ASSERT_TRUE(serving()) << log();
        // The sweep may end after the node serves: the removed rows are waited for, then the kept
        // ones are read.
        auto told = [&](size_t i) {
            return log().find("Removed the empty step container " + made[i].dir() + " of step " +
                              rows[i].step) != std::string::npos;
        };
        bool other = false;
        for (size_t i = 0; i < std::size(rows); i++) {
            if (!rows[i].removed) continue;
            EXPECT_TRUE(eventually([&] { return told(i) || !std::filesystem::exists(made[i].dir()); }))
                << rows[i].step << "\n"
                << log();
            other |= !told(i) && !std::filesystem::exists(made[i].dir());
        }
        // A group of another node gone without this node's word went to that node's own sweep
        // (or an older build's, which took every name): the run says nothing of this node.
        for (size_t i = 0; i < std::size(rows); i++)
            other |= rows[i].machine != "n1" && !told(i) && !std::filesystem::exists(made[i].dir());
        if (other) {
            cleanUp();
            continue;
        }
        for (size_t i = 0; i < std::size(rows); i++) {
            SCOPED_TRACE(rows[i].step);
            EXPECT_EQ(std::filesystem::exists(made[i].dir()), !rows[i].removed);
            EXPECT_EQ(told(i), rows[i].removed) << log();
        }
        cleanUp();
        break;
    }
}
