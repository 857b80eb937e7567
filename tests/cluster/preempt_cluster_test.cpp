// Preemption on a one-machine cluster of the real programs with one initiator: an administrator
// suspends a running job (every process of its tree stopped, also those that left its session),
// another job runs in its place, the first resumes and ends with its own exit code; the other
// methods vacate, remove and hold it; a suspended job can be cancelled and outlives a restart of
// the execute-node daemon.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Cluster.h"

using namespace zvcluster;

namespace {

// The job: a child that leaves the job's session (setsid) with a child of its own, all waiting for
// the file "go" in the user's home; the job then ends with exit code 7. Each start is counted.
const char *kTreeJob =
    "#!/bin/sh\n# @ job_name = tree\n# @ output = /dev/null\n# @ error = /dev/null\n# @ restart = yes\n"
    "# @ queue\n"
    "cd \"$HOME\"\necho x >> starts\n"
    "setsid sh -c './waiter.sh & echo $! > gc.pid; echo $$ > child.pid; wait' &\n"
    "./waiter.sh\nwait\nexit 7\n";
const char *kWaiter = "#!/bin/sh\nwhile [ ! -f \"$HOME/go\" ]; do sleep 0.2; done\n";
const char *kShortJob =
    "#!/bin/sh\n# @ job_name = short\n# @ output = /dev/null\n# @ error = /dev/null\n# @ queue\n"
    "echo done > \"$HOME/short.done\"\nexit 0\n";

class Preempt : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why = Cluster::missing();
        if (!why.empty()) GTEST_SKIP() << why;
        if (std::string p =
                unbuilt({"zvsubmit", "zvq", "zvstatus", "zvcancel", "zvpreempt", "zv_history_dump"});
            !p.empty())
            GTEST_SKIP() << p << " is not built";
        c.set("MAX_STARTERS = 1");
        c.machines(1);
        ASSERT_TRUE(c.prepare(&why)) << why;
        c.startAll();
        ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp(); }));
        ASSERT_TRUE(c.waitFor("the machine known", [&] { return c.machinesKnown(); }));
        a = c.user("zvpra");
        b = c.user("zvprb");
        ASSERT_FALSE(a.name.empty() || b.name.empty());
        c.writeFile(a, "tree.cmd", kTreeJob);
        c.writeFile(a, "waiter.sh", kWaiter);
        c.writeFile(b, "short.cmd", kShortJob);
    }
    void TearDown() override {
        if (!Cluster::missing().empty()) return;
        EXPECT_TRUE(c.stopAll()) << c.listing();
    }

    // zvpreempt as root (an administrator); its exit status, its output in *out.
    int preempt(std::vector<std::string> args, std::string *out = nullptr) {
        args.insert(args.begin(), "zvpreempt");
        int code = -1;
        std::string o = c.command(0, args, &code);
        if (out) *out = o;
        return code;
    }
    std::string home(const ClusterUser &u) { return c.home(u); }
    bool has(const ClusterUser &u, const std::string &f) {
        return access((home(u) + "/" + f).c_str(), F_OK) == 0;
    }
    int starts() { return static_cast<int>(linesOf(slurp(home(a) + "/starts")).size()); }
    // A's tree is up: both pid files written and the job shown running.
    bool treeUp(const std::string &step) {
        return has(a, "child.pid") && has(a, "gc.pid") && c.stepState(a, step) == "R";
    }
    size_t stopped() {
        size_t n = 0;
        for (auto &p : statesOf(a.uid)) n += p.second == 'T';
        return n;
    }
    // Every process of a's is stopped (and there are the job, its child and grandchild at least).
    bool allStopped() {
        auto s = statesOf(a.uid);
        if (s.size() < 3) return false;
        for (auto &p : s)
            if (p.second != 'T') return false;
        return true;
    }
    // The step's history record: its state name and completion code ("" when none yet).
    std::pair<std::string, int> history(const std::string &step) {
        std::string text = runProgram({binDir() + "/zv_history_dump", c.machine(0).spool() + "/history"}, {});
        for (const std::string &l : linesOf(text)) {
            std::stringstream w(l);
            std::string kind, id, word, state;
            w >> kind >> id;
            if (kind != "step" || id != step) continue;
            w >> word;
            std::string part;
            while (w >> part && part != "code") state += (state.empty() ? "" : " ") + part;
            int code = -1;
            w >> code;
            return {state, code};
        }
        return {"", -1};
    }
    std::string startdState() {
        std::string out = "\n" + c.command(0, {"zvstatus"});
        size_t at = out.find("\n" + c.machine(0).name + " ");
        if (at == std::string::npos) return "";
        std::stringstream line(out.substr(at + 1, out.find('\n', at + 1) - at - 1));
        std::string name, schedd, inq, act, startd;
        line >> name >> schedd >> inq >> act >> startd;
        return startd;
    }
    std::string submitTree() {
        std::string out, job = c.submit(a, 0, "tree.cmd", &out);
        EXPECT_FALSE(job.empty()) << out;
        return job;
    }

    Cluster c;
    ClusterUser a, b;
};

TEST_F(Preempt, SuspendRunAnotherResumeAndComplete) {
    std::string job = submitTree(), step = job + ".0";
    ASSERT_TRUE(c.waitFor("A's tree runs", [&] { return treeUp(step); })) << c.listing();
    std::string other, out;
    other = c.submit(b, 0, "short.cmd", &out);
    ASSERT_FALSE(other.empty()) << out;

    // Refused requests change nothing: a resume of a running step, a suspend of an idle one, a
    // job list that names no job.
    EXPECT_EQ(preempt({"-r", job}, &out), 0) << out;
    EXPECT_TRUE(c.logHas(0, "NegotiatorLog", "Step " + step + " found not preempted by Resume command."));
    EXPECT_EQ(preempt({"-m", "su", other}, &out), 0) << out;
    EXPECT_TRUE(c.logHas(0, "NegotiatorLog", "Step " + other + ".0 found not running, pending"));
    EXPECT_EQ(preempt({c.machine(0).name + ".999"}, &out), 0) << out;
    EXPECT_TRUE(c.logHas(0, "NegotiatorLog", "Job " + c.machine(0).name + ".999 does not exist"));
    EXPECT_EQ(c.stepState(a, step), "R");
    EXPECT_EQ(stopped(), 0u);
    EXPECT_FALSE(has(b, "short.done"));

    // Suspended: every process of A's stopped, B runs in its place and ends.
    EXPECT_EQ(preempt({"-m", "su", job}, &out), 0) << out;
    EXPECT_NE(out.find("zvpreempt: request has been sent to Zelvane."), std::string::npos) << out;
    ASSERT_TRUE(c.waitFor("A preempted", [&] { return c.stepState(a, step) == "E"; }))
        << c.commandAs(a, 0, {"zvq"}) << c.listing();
    EXPECT_TRUE(c.waitFor("A's whole tree stopped", [&] { return allStopped(); })) << c.listing();
    // The legs: the node stopped it, the job queue daemon told the central manager.
    EXPECT_TRUE(c.logHas(0, "StartLog", "Operation successful for step " + step));
    EXPECT_TRUE(c.logHas(0, "NegotiatorLog", "Got JobPreempted command for " + step));
    ASSERT_TRUE(c.waitFor("B ran", [&] { return has(b, "short.done"); })) << c.listing();
    EXPECT_TRUE(c.waitFor("B completed", [&] { return history(other + ".0").first == "Completed"; }))
        << c.listing();
    EXPECT_TRUE(allStopped()) << c.listing();

    // Resumed: nothing of A's stays stopped, A runs again and ends with its own exit code.
    EXPECT_EQ(preempt({"-r", job}, &out), 0) << out;
    ASSERT_TRUE(c.waitFor("A running again", [&] { return c.stepState(a, step) == "R"; }))
        << c.commandAs(a, 0, {"zvq"}) << c.listing();
    EXPECT_TRUE(c.waitFor("A's tree continued", [&] { return stopped() == 0; })) << c.listing();
    EXPECT_TRUE(c.logHas(0, "NegotiatorLog", "Got JobResumed command for " + step));
    EXPECT_EQ(starts(), 1);
    c.writeFile(a, "go", "");
    ASSERT_TRUE(c.waitFor("A completed", [&] { return !history(step).first.empty(); })) << c.listing();
    EXPECT_EQ(history(step), std::make_pair(std::string("Completed"), 7 << 8));
    EXPECT_TRUE(c.waitFor("the initiator free", [&] { return startdState() == "Idle"; })) << c.listing();
}

// The other methods end A's run by the terminate order: vacated it runs again, removed it is gone,
// held it waits in system or user hold.
TEST_F(Preempt, VacateRemoveAndHolds) {
    struct Case {
        const char *method;
        const char *shown;  // the zvq state after it, "" for gone
    };
    for (const Case &k : {Case{"vc", "R"}, Case{"rm", ""}, Case{"sh", "S"}, Case{"uh", "H"}}) {
        SCOPED_TRACE(k.method);
        unlink((home(a) + "/starts").c_str());
        unlink((home(a) + "/child.pid").c_str());
        unlink((home(a) + "/gc.pid").c_str());
        std::string job = submitTree(), step = job + ".0";
        ASSERT_TRUE(c.waitFor("the tree runs", [&] { return treeUp(step); })) << c.listing();
        std::string out;
        EXPECT_EQ(preempt({"-m", k.method, job}, &out), 0) << out;
        if (std::string(k.method) == "vc") {
            ASSERT_TRUE(c.waitFor("vacated, it starts again", [&] { return starts() == 2; })) << c.listing();
            EXPECT_TRUE(c.waitFor("running again", [&] { return c.stepState(a, step) == "R"; }));
            c.runAs(a, 0, {binDir() + "/zvcancel", job});
        } else if (!*k.shown) {
            EXPECT_TRUE(c.waitFor("removed", [&] { return history(step).first == "Removed"; }))
                << c.listing();
        } else {
            EXPECT_TRUE(c.waitFor("held", [&] { return c.stepState(a, step) == k.shown; }))
                << c.commandAs(a, 0, {"zvq"}) << c.listing();
            c.runAs(a, 0, {binDir() + "/zvcancel", job});
        }
        EXPECT_TRUE(c.waitFor("its processes gone", [&] { return statesOf(a.uid).empty(); })) << c.listing();
        EXPECT_TRUE(c.waitFor("gone from the queue", [&] { return c.stepState(a, step).empty(); }))
            << c.commandAs(a, 0, {"zvq"});
    }
}

// A suspended job: its execute-node daemon killed and started again leaves it preempted, and a
// later resume runs it to its end; a second one cancelled while suspended ends its whole tree.
TEST_F(Preempt, RestartWhileSuspendedAndCancelOfASuspendedJob) {
    std::string job = submitTree(), step = job + ".0";
    ASSERT_TRUE(c.waitFor("A's tree runs", [&] { return treeUp(step); })) << c.listing();
    std::string out;
    EXPECT_EQ(preempt({"-m", "su", job}, &out), 0) << out;
    ASSERT_TRUE(c.waitFor("A preempted", [&] { return c.stepState(a, step) == "E"; })) << c.listing();
    ASSERT_TRUE(c.waitFor("A's whole tree stopped", [&] { return allStopped(); })) << c.listing();

    pid_t startd = c.daemonPid(0, "Zelva_startd");
    ASSERT_GT(startd, 0);
    c.allowSignal(SIGKILL);
    kill(startd, SIGKILL);
    ASSERT_TRUE(c.waitFor("a new execute-node daemon", [&] {
        return c.daemonPid(0, "Zelva_startd") != startd && c.up(0);
    })) << c.listing();
    ASSERT_TRUE(c.waitFor("the machine known again", [&] { return c.machinesKnown(); }));
    EXPECT_EQ(c.stepState(a, step), "E");
    EXPECT_TRUE(allStopped()) << c.listing();

    EXPECT_EQ(preempt({"-r", job}, &out), 0) << out;
    ASSERT_TRUE(c.waitFor("A running again", [&] { return c.stepState(a, step) == "R"; })) << c.listing();
    EXPECT_TRUE(c.waitFor("A's tree continued", [&] { return stopped() == 0; })) << c.listing();
    c.writeFile(a, "go", "");
    ASSERT_TRUE(c.waitFor("A completed", [&] { return !history(step).first.empty(); })) << c.listing();
    EXPECT_EQ(history(step), std::make_pair(std::string("Completed"), 7 << 8));

    // Cancelled while suspended: the whole tree ends, the grandchild outside its session too.
    unlink((home(a) + "/go").c_str());
    unlink((home(a) + "/child.pid").c_str());
    unlink((home(a) + "/gc.pid").c_str());
    std::string second = submitTree(), step2 = second + ".0";
    ASSERT_TRUE(c.waitFor("the second tree runs", [&] { return treeUp(step2); })) << c.listing();
    EXPECT_EQ(preempt({"-m", "su", second}, &out), 0) << out;
    ASSERT_TRUE(c.waitFor("its tree stopped", [&] { return allStopped(); })) << c.listing();
    c.runAs(a, 0, {binDir() + "/zvcancel", second});
    EXPECT_TRUE(c.waitFor("its processes gone", [&] { return statesOf(a.uid).empty(); })) << c.listing();
    EXPECT_TRUE(c.waitFor("removed", [&] { return history(step2).first == "Removed"; })) << c.listing();
    EXPECT_TRUE(c.waitFor("the initiator free", [&] { return startdState() == "Idle"; })) << c.listing();
}

// The command's arguments, with a negotiator to answer; only an administrator preempts: another
// user is refused, and the job runs on.
TEST_F(Preempt, ArgumentsAndNonAdministratorIsRefused) {
    std::string job = submitTree(), step = job + ".0";
    ASSERT_TRUE(c.waitFor("A's tree runs", [&] { return treeUp(step); })) << c.listing();
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    for (const Case &k :
         {Case{{}, 255}, Case{{"-?"}, 1}, Case{{"-H"}, 0}, Case{{"-v"}, 0}, Case{{"-m", "xx", job}, 255},
          Case{{"-u"}, 255}, Case{{"-h"}, 255}, Case{{"-q"}, 255}, Case{{"-x", job}, 255}}) {
        std::string out, line;
        for (auto &w : k.args) line += w + " ";
        EXPECT_EQ(preempt(k.args, &out), k.status) << line << out;
    }
    EXPECT_EQ(c.stepState(a, step), "R");
    int code = -1;
    std::string out = c.runAs(b, 0, {binDir() + "/zvpreempt", "-m", "su", job}, &code);
    EXPECT_NE(code, 0) << out;
    EXPECT_NE(out.find("zvpreempt: request has not been sent to Zelvane."), std::string::npos) << out;
    EXPECT_TRUE(c.logHas(0, "NegotiatorLog", "Zelvane administrator must issue PREEMPT command"));
    EXPECT_EQ(c.stepState(a, step), "R");
    EXPECT_EQ(stopped(), 0u);
    c.runAs(a, 0, {binDir() + "/zvcancel", job});
    EXPECT_TRUE(c.waitFor("its processes gone", [&] { return statesOf(a.uid).empty(); })) << c.listing();
}

}  // namespace
