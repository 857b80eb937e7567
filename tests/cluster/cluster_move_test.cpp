// An administrator moves an idle job of cluster A to cluster B with zvmovejob: it runs once in B as
// the user its owner maps to, while A's copy is held and then cancelled with the moved-to mail.
#include <arpa/inet.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "MultiCluster.h"

using namespace zvcluster;
namespace fs = std::filesystem;

namespace {

// A: a1 central manager and job queue daemon, a2 the gateway; nothing executes in A. B: b1 central
// manager and gateway, b2 an execute node.

std::string slurpFile(const std::string &p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace

TEST(MultiClusterMove, AnIdleJobMovedByAnAdministratorRunsOnceInTheOtherCluster) {
    std::string missing = tlsClustersMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    MultiCluster mc(gatewayPair());
    shapeGatewayPair(mc);
    Cluster &a = mc[0], &b = mc[1];
    ClusterUser uA = a.user("mva"), uB = b.user("mvb");
    ASSERT_FALSE(uA.name.empty() || uB.name.empty());
    std::string shared = sharedDir(b);
    setUserMapper(b, mapsOne(uA.name, uB.name));
    a.set("ZELVA_ADMIN = root");
    std::string why;
    ASSERT_TRUE(mc.prepare(&why)) << why;
    mc.startAll();
    ASSERT_TRUE(a.waitFor("A up", [&] { return a.allUp(); }));
    ASSERT_TRUE(b.waitFor("B up", [&] { return b.allUp(); }));
    ASSERT_TRUE(b.waitFor("B's execute node known", [&] { return b.machinesKnown(); }));

    // Two steps; each run appends one line to the counter file.
    std::string counter = shared + "/count";
    a.writeFile(uA, "two.cmd",
                "#!/bin/sh\n# @ job_name = two\n# @ output = " + shared +
                    "/out.$(stepid)\n# @ error = " + shared + "/err\n# @ initialdir = " + shared +
                    "\n# @ step_name = one\n# @ queue\n# @ step_name = two\n"
                    "# @ queue\nid -un >> " +
                    counter + "\n");
    int code = -1;
    std::string said = a.commandAs(uA, 0, {"zvsubmit", "two.cmd"}, &code);
    ASSERT_EQ(code, 0) << said;
    size_t q = said.find('"');
    ASSERT_NE(q, std::string::npos) << said;
    std::string job = said.substr(q + 1, said.find('"', q + 1) - q - 1);

    // A user may not move a job, not even his own: refused, and said so.
    said = a.commandAs(uA, 0, {"zvmovejob", "-C", "B", "-j", job}, &code);
    EXPECT_EQ(code, 1) << said;
    EXPECT_NE(said.find("Only a Zelvane administrator may move a job"), std::string::npos) << said;
    said = a.command(0, {"zvmovejob", "-C", "B", "-j", job}, &code);
    EXPECT_EQ(code, 0) << said;
    EXPECT_NE(said.find("assigned to local outbound Schedd"), std::string::npos) << said;
    EXPECT_NE(said.find("has been submitted to cluster \"B\""), std::string::npos) << said;
    ASSERT_TRUE(b.waitFor("both steps ran in B", [&] {
        std::string c = slurpFile(counter);
        return std::count(c.begin(), c.end(), '\n') >= 2;
    })) << said;
    // A's copy is cancelled, its owner told where the job went.
    EXPECT_TRUE(a.waitFor("the moved-to mail",
                          [&] { return a.mailsWith("Your job has been moved to cluster B.") >= 1; }));
    EXPECT_TRUE(a.waitFor("A's copy ends", [&] { return a.historyRecords(0) == 1; }));
    std::string c = slurpFile(counter);
    EXPECT_EQ(std::count(c.begin(), c.end(), '\n'), 2) << c;
    EXPECT_NE(c.find(uB.name), std::string::npos) << c;
    EXPECT_TRUE(mc.stopAll());
}

namespace {

// A and B for a move of a one-step job of uA's: the mapper maps uA to uB; the job appends a line
// to the counter file each time it runs.
struct MoveClusters {
    MultiCluster mc{gatewayPair()};
    ClusterUser uA, uB;
    std::string shared, counter, why;
    bool ready = false;

    explicit MoveClusters(const std::function<void(MoveClusters &)> &shapeMore = nullptr) {
        if (!tlsClustersMissing().empty()) return;
        shapeGatewayPair(mc);
        Cluster &a = mc[0], &b = mc[1];
        uA = a.user("mva");
        uB = b.user("mvb");
        if (uA.name.empty() || uB.name.empty()) return;
        shared = sharedDir(b);
        counter = shared + "/count";
        setUserMapper(b, mapsOne(uA.name, uB.name));
        a.set("ZELVA_ADMIN = root");
        a.set("MULTICLUSTER_ANSWER_TIMEOUT = 60");
        if (shapeMore) shapeMore(*this);
        if (!mc.prepare(&why)) return;
        mc.startAll();
        ready = a.waitFor("A up", [&] { return a.allUp(); }) &&
                b.waitFor("B up", [&] { return b.allUp(); }) &&
                b.waitFor("B's execute node known", [&] { return b.machinesKnown(); });
        if (!ready) why = "the clusters did not come up";
    }
    bool skipped() const { return !ready && uA.name.empty(); }
    // A one-step job (with extra command file lines) submitted as uA on a1: its id, or "".
    std::string submit(const std::string &extra = "", std::string *said = nullptr) {
        mc[0].writeFile(uA, "once.cmd",
                        "#!/bin/sh\n# @ output = /dev/null\n# @ error = /dev/null\n# @ initialdir = " +
                            shared + "\n" + extra + "# @ queue\nid -un >> " + counter + "\n");
        return mc[0].submit(uA, 0, "once.cmd", said);
    }
    size_t runs() const { return linesOf(slurpFile(counter)).size(); }
    // The moved-to mails of A's copy, and whether a1 released the job's hold.
    int cancelled() { return mc[0].mailsWith("Your job has been moved to cluster B."); }
    bool released(const std::string &job) {
        // The release is the central manager's new flags for the held step.
        return mc[0].log(0, "SchedLog").find("JOB_FLAGS: Step " + job + ".0 new flags") != std::string::npos;
    }
};

// Whether process pid has a TCP connection to addr:port (its sockets against its namespace's table).
bool connectedTo(pid_t pid, const std::string &addr, int port) {
    std::set<std::string> inodes;
    std::error_code ec;
    for (auto &e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::string l = fs::read_symlink(e.path(), ec).string();
        if (l.rfind("socket:[", 0) == 0) inodes.insert(l.substr(8, l.size() - 9));
    }
    std::ifstream f("/proc/" + std::to_string(pid) + "/net/tcp");
    std::string line;
    std::getline(f, line);
    in_addr a{};
    inet_pton(AF_INET, addr.c_str(), &a);
    char want[32];
    snprintf(want, sizeof want, "%08X:%04X", a.s_addr, port);
    while (std::getline(f, line)) {
        std::stringstream w(line);
        std::string sl, local, remote, st, queues, timer, retr, uid, timeout, inode;
        w >> sl >> local >> remote >> st >> queues >> timer >> retr >> uid >> timeout >> inode;
        if (st == "01" && remote == want && inodes.count(inode)) return true;
    }
    return false;
}

}  // namespace

// A daemon on the move's way killed (-9) at a point of it: the job runs once, in B, and A's copy
// is cancelled, never released as well.
struct MoveCrash {
    const char *name;
    size_t cluster, machine;
    const char *point;
};

class MultiClusterMoveCrash : public ::testing::TestWithParam<MoveCrash> {};

TEST_P(MultiClusterMoveCrash, TheJobRunsOnceAndAsCopyIsCancelled) {
#ifndef ZV_CRASH_POINTS
    GTEST_SKIP() << "the daemons have no crash points in this build (ZV_CRASH_POINTS)";
#endif
    const MoveCrash &k = GetParam();
    MoveClusters t([&](MoveClusters &x) {
        x.mc[k.cluster].set(std::string("SCHEDD_CRASH_POINT = ") + k.point);
        x.mc[k.cluster].allowSignal(SIGKILL);
        x.mc[0].set("MULTICLUSTER_ANSWER_TIMEOUT = 10");
    });
    if (t.skipped()) GTEST_SKIP() << "cluster tests need root, munged and openssl";
    ASSERT_TRUE(t.ready) << t.why;
    Cluster &a = t.mc[0], &b = t.mc[1], &c = t.mc[k.cluster];
    std::string out, job = t.submit("", &out);
    ASSERT_FALSE(job.empty()) << out;
    // The command waits for the final answer, which a daemon killed on its way may have lost.
    int code = -1;
    std::string said;
    std::thread mover([&] { said = a.command(0, {"zvmovejob", "-C", "B", "-j", job}, &code); });
    bool crashed = c.logHas(k.machine, "SchedLog", std::string("CRASH_POINT: ") + k.point, 90);
    bool ran = b.waitFor(
        "the job's run in B", [&] { return t.runs() >= 1; }, 120);
    bool cancelled = a.waitFor(
        "A's copy cancelled", [&] { return t.cancelled() >= 1 && a.historyRecords(0) == 1; }, 120);
    mover.join();
    EXPECT_TRUE(crashed) << said;
    ASSERT_TRUE(ran) << said;
    EXPECT_TRUE(cancelled) << said;
    // Submitted, or its outcome unknown: never a failure.
    EXPECT_TRUE(code == 0 ||
                said.find("the outcome of the move of job " + job + " is unknown") != std::string::npos)
        << said;
    EXPECT_TRUE(b.waitFor(
        "B's history has the job", [&] { return b.historyRecords(0) == 1; }, 60));
    EXPECT_EQ(t.runs(), 1u) << slurpFile(t.counter);
    EXPECT_NE(slurpFile(t.counter).find(t.uB.name), std::string::npos);
    EXPECT_EQ(t.cancelled(), 1);
    EXPECT_FALSE(t.released(job)) << "A's copy was released as well as cancelled";
    EXPECT_TRUE(t.mc.stopAll());
}

INSTANTIATE_TEST_SUITE_P(
    , MultiClusterMoveCrash,
    ::testing::Values(MoveCrash{"TheHomeDaemonAfterTheJobLeft", 0, 0, "move_left"},
                      MoveCrash{"TheTargetAfterItsStore", 1, 0, "arrival_committed"},
                      MoveCrash{"TheTargetBeforeItsFinalAnswer", 1, 0, "move_before_answer"},
                      MoveCrash{"TheDaemonHoldingTheOutcome", 0, 1, "move_outcome_owed"}),
    [](const ::testing::TestParamInfo<MoveCrash> &i) { return std::string(i.param.name); });

// The central manager killed (-9) while its order to move waits on a stopped job queue daemon:
// the job runs once, in B (the daemon carried the order out) or in A (it did not), and A's copy
// ends cancelled or run, never both.
TEST(MultiClusterMoveKill, TheNegotiatorKilledWhileItsOrderWaitsOnAStoppedDaemon) {
    MoveClusters t([](MoveClusters &x) {
        Cluster &a = x.mc[0];
        a.machine(1).startd = true;  // A can run the job if it stays
        a.set("NEGOTIATOR_INTERVAL = 0");
        a.set("MULTICLUSTER_ANSWER_TIMEOUT = 10");
        a.allowSignal(SIGKILL);
    });
    if (t.skipped()) GTEST_SKIP() << "cluster tests need root, munged and openssl";
    ASSERT_TRUE(t.ready) << t.why;
    Cluster &a = t.mc[0], &b = t.mc[1];
    ASSERT_TRUE(a.waitFor("A's execute node known", [&] { return a.machinesKnown(); }));
    std::string out, job = t.submit("", &out);
    ASSERT_FALSE(job.empty()) << out;
    pid_t schedd = a.daemonPid(0, "Zelva_schedd"), cm = a.daemonPid(0, "Zelva_negotiator");
    ASSERT_GT(schedd, 0);
    ASSERT_GT(cm, 0);
    ASSERT_EQ(a.stopDaemon(0, "Zelva_schedd"), schedd);
    int code = -1;
    std::string said;
    std::thread mover([&] { said = a.command(0, {"zvmovejob", "-C", "B", "-j", job}, &code); });
    // Its order is on a connection to the stopped daemon, waiting for the answer.
    int port = a.port("SCHEDD_STREAM_PORT");
    bool waiting = a.waitFor("the central manager connected to the stopped daemon",
                             [&] { return connectedTo(cm, a.machine(0).addr, port); });
    kill(cm, SIGKILL);
    kill(schedd, SIGCONT);
    mover.join();
    ASSERT_TRUE(waiting) << said;
    EXPECT_TRUE(a.waitFor("the central manager restarted by its master", [&] {
        pid_t now = a.daemonPid(0, "Zelva_negotiator");
        return now > 0 && now != cm && a.up(0);
    }));
    // Scheduling cycles on request: a copy still A's (not held for the move) starts in one.
    ASSERT_TRUE(a.waitFor(
        "the job's run",
        [&] {
            if (t.runs() >= 1) return true;
            a.command(0, {"zvrunscheduler"});
            return false;
        },
        120))
        << said << a.command(0, {"zvq", "-l"});
    bool moved = slurpFile(t.counter).find(t.uB.name) != std::string::npos;
    EXPECT_TRUE(a.waitFor(
        "A's copy ended", [&] { return a.historyRecords(0) == 1; }, 120))
        << said;
    EXPECT_EQ(t.runs(), 1u) << slurpFile(t.counter);
    if (moved) {
        EXPECT_EQ(code, 0) << said;
        EXPECT_EQ(t.cancelled(), 1) << said;
        EXPECT_TRUE(b.waitFor(
            "B's history has the job", [&] { return b.historyRecords(0) == 1; }, 60));
    } else {
        EXPECT_NE(code, 0) << said;
        EXPECT_EQ(t.cancelled(), 0) << said;
        EXPECT_EQ(b.historyRecords(0), 0);
    }
    EXPECT_TRUE(t.mc.stopAll());
}

// Each refusal of a move on real clusters, as zvmovejob prints it (exit 1): a step running, a
// user, a move in flight, and a drained target (whose copy is released and later runs at home).
// A schedules only on request (zvrunscheduler), so a job stays idle there until a case wants it
// to run. (A scheduler on request refuses interactive steps at once: that refusal is the
// central manager's own test's.)
TEST(MultiClusterMove, EveryRefusalIsPrintedAndLeavesTheJobToItsCluster) {
    MoveClusters t([](MoveClusters &x) {
        Cluster &a = x.mc[0];
        a.machine(1).startd = true;
        a.set("NEGOTIATOR_INTERVAL = 0");
        a.set("HEARTBEAT_INTERVAL = 1");
    });
    if (t.skipped()) GTEST_SKIP() << "cluster tests need root, munged and openssl";
    ASSERT_TRUE(t.ready) << t.why;
    Cluster &a = t.mc[0], &b = t.mc[1];
    ASSERT_TRUE(a.waitFor("A's execute node known", [&] { return a.machinesKnown(); }));
    auto submitFile = [&](const std::string &name, const std::string &text) {
        a.writeFile(t.uA, name, text);
        std::string out, job = a.submit(t.uA, 0, name, &out);
        EXPECT_FALSE(job.empty()) << out;
        return job;
    };
    auto move = [&](const std::string &job, int *code, bool asUser = false) {
        std::vector<std::string> argv = {"zvmovejob", "-C", "B", "-j", job};
        return asUser ? a.commandAs(t.uA, 0, argv, code) : a.command(0, argv, code);
    };
    // Each job's runs, a line each (the user it ran as), in a file of its own.
    auto marks = [&](const std::string &what) { return slurpFile(t.shared + "/" + what); };
    auto ran = [&](const std::string &what) { return static_cast<int>(linesOf(marks(what)).size()); };
    auto job = [&](const std::string &what, const std::string &steps, int sleep = 0) {
        return "#!/bin/sh\n# @ output = /dev/null\n# @ error = /dev/null\n# @ initialdir = " + t.shared +
               "\n" + steps + "id -un >> " + t.shared + "/" + what + "\nsleep " + std::to_string(sleep) +
               "\n";
    };

    // One step running, the other idle (no machine fits it).
    std::string running =
        submitFile("running.cmd", job("running",
                                      "# @ step_name = one\n# @ queue\n# @ step_name = two\n"
                                      "# @ requirements = (Machine == \"nowhere\")\n# @ queue\n",
                                      300));
    ASSERT_TRUE(a.waitFor("its first step running", [&] {
        if (ran("running") >= 1) return true;
        a.command(0, {"zvrunscheduler"});
        return false;
    }));
    struct Case {
        const char *name;
        std::function<std::string()> job;  // the job to move, once it is as the case wants it
        bool asUser;
        const char *text;
        std::function<void(const std::string &)> after;
    };
    std::thread first;
    int firstCode = -1;
    std::string firstSaid;
    std::vector<Case> cases = {
        {"a step running", [&] { return running; }, false, "2512-383",
         [&](const std::string &j) {
             EXPECT_TRUE(a.waitFor("the idle step not held", [&] {
                 return a.stepState(t.uA, j + ".1") == "I";
             })) << a.command(0, {"zvq"});
         }},
        {"a user", [&] { return submitFile("user.cmd", job("user", "# @ queue\n")); }, true,
         "Only a Zelvane administrator may move a job", nullptr},
        {"a move in flight",
         [&] {
             std::string j = submitFile("flight.cmd", job("flight", "# @ queue\n"));
             // Not submitted: the case fails at once, with no move in flight left behind.
             if (j.empty()) return j;
             // The outbound daemon stopped: the first move waits on it.
             if (a.stopDaemon(1, "Zelva_schedd") <= 0) return std::string();
             first = std::thread([&, j] { firstSaid = move(j, &firstCode); });
             a.logHas(0, "SchedLog", "sending job " + j + " on to cluster B");
             return j;
         },
         false, "2512-388",
         [&](const std::string &) {
             kill(a.daemonPid(1, "Zelva_schedd"), SIGCONT);
             first.join();
             EXPECT_EQ(firstCode, 0) << firstSaid;
             EXPECT_TRUE(b.waitFor(
                 "the first move's job ran in B", [&] { return ran("flight") == 1; }, 120));
             EXPECT_NE(marks("flight").find(t.uB.name), std::string::npos) << marks("flight");
         }},
        {"a drained target",
         [&] {
             b.command(0, {"zvctl", "-h", b.machine(0).name, "drain", "schedd"});
             b.logHas(0, "SchedLog", "Got DRAIN command.");
             return submitFile("drained.cmd", job("drained", "# @ queue\n"));
         },
         false, "the remote Schedd is drained",
         [&](const std::string &j) {
             EXPECT_TRUE(a.waitFor("the hold released", [&] { return t.released(j); }));
             EXPECT_TRUE(a.waitFor(
                 "the released job run in A",
                 [&] {
                     if (ran("drained") >= 1) return true;
                     a.command(0, {"zvrunscheduler"});
                     return false;
                 },
                 90));
             EXPECT_NE(marks("drained").find(t.uA.name), std::string::npos) << marks("drained");
         }},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string j = c.job();
        ASSERT_FALSE(j.empty());
        int code = -1;
        std::string said;
        // A job the central manager has not yet heard of is asked for again.
        a.waitFor("the central manager knows job " + j, [&] {
            said = move(j, &code, c.asUser);
            return said.find("does not exist") == std::string::npos;
        });
        EXPECT_EQ(code, 1) << said;
        EXPECT_NE(said.find(c.text), std::string::npos) << said;
        if (c.after) c.after(j);
    }
    if (first.joinable()) first.join();
    EXPECT_EQ(ran("running"), 1);
    EXPECT_EQ(ran("flight"), 1);
    EXPECT_EQ(ran("drained"), 1);
    EXPECT_TRUE(t.mc.stopAll());
}
