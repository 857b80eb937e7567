// The job queue daemon's spool and history on a small tmpfs of the test's own, filled to its last
// block while steps end, then freed: the ends the file could not take are stored once there is
// room, the manager frees the machine meanwhile, the jobs behind wait until their dispatch can be
// stored, every step leaves the listing, and no step runs twice, also across a restart of the
// daemon (or of the machine) while the spool is full. Orders given while it is full are answered
// done only once stored.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Cluster.h"

using namespace zvcluster;

namespace {

class SpoolFull : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why = Cluster::missing();
        if (!why.empty()) GTEST_SKIP() << why;
        if (std::string p =
                unbuilt({"zvsubmit", "zvq", "zvhold", "zvprio", "zvmodify", "zvpreempt", "zvcancel"});
            !p.empty())
            GTEST_SKIP() << p << " is not built";
    }
    // One machine whose spool and history are on the small file system, running at most
    // `starters` steps at once.
    void start(int starters) {
        std::string why;
        c.machines(1);
        c.set("MAX_STARTERS = " + std::to_string(starters));
        // Job ends the history could not take are tried again on each tick.
        c.set("SCHEDD_INTERVAL = 10");
        // The tests' kills of the job queue daemon are theirs, not a broken daemon's.
        c.set("RESTARTS_PER_HOUR = 200");
        c.allowSignal(9);
        ASSERT_TRUE(c.prepare(&why)) << why;
        small = c.machine(0).dir + "/small";
        ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
        if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=6m,mode=0755") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs on " << small << ": " << strerror(errno);
        mounted = true;
        struct stat st;
        std::string was = c.machine(0).spool();
        ASSERT_EQ(stat(was.c_str(), &st), 0) << was;
        spool = small + "/spool";
        ASSERT_EQ(mkdir(spool.c_str(), st.st_mode & 07777), 0);
        ASSERT_EQ(chown(spool.c_str(), st.st_uid, st.st_gid), 0);
        chmod(spool.c_str(), st.st_mode & 07777);
        c.machine(0).stanza += "\tSPOOL = " + spool + "\n\tHISTORY = " + spool + "/history\n";
        c.writeConfig();
        u = c.user("zvspf");
        ASSERT_FALSE(u.name.empty()) << "useradd failed";
        for (const char *restart : {"yes", "no"})
            c.writeFile(
                u, std::string("hold-") + restart + ".cmd",
                std::string("#!/bin/sh\n# @ output = /dev/null\n# @ error = /dev/null\n# @ restart = ") +
                    restart +
                    "\n# @ queue\n"
                    "echo \"start $ZELVA_STEP_ID\" >> \"$HOME/ledger\"\n"
                    "while [ ! -e \"$HOME/release\" ]; do sleep 0.2; done\n");
        c.startAll();
        ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp() && c.machinesKnown(); }));
    }
    void TearDown() override {
        c.teardown();
        if (mounted) {
            umount2(small.c_str(), MNT_DETACH);
            c.removeDir();
        }
    }
    // A file that takes every free block of the small file system, written until it takes no
    // byte more.
    bool fill() {
        int fd = open((small + "/ballast").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        if (fd < 0) return false;
        std::vector<char> buf(1 << 20, 'x');
        bool full = true;
        for (size_t chunk = buf.size(); chunk >= 1; chunk /= 2) {
            while (write(fd, buf.data(), chunk) > 0) {
            }
            if (errno != ENOSPC) full = false;
        }
        close(fd);
        struct statfs st;
        return full && statfs(small.c_str(), &st) == 0 && st.f_bavail == 0;
    }
    std::map<std::string, int> starts() {
        std::map<std::string, int> out;
        std::stringstream l(slurp(c.home(u) + "/ledger"));
        for (std::string w, id; l >> w >> id;) out[id]++;
        return out;
    }

    // Room returns: every job leaves the listing, ran once by its own ledger, and is in the
    // history once.
    void roomReturnsAndEveryJobEndsOnce(const std::vector<std::string> &jobs, int count) {
        unlink((small + "/ballast").c_str());
        ASSERT_TRUE(c.waitFor(
            "every job out of the listing",
            [&] {
                std::string l = c.commandAs(u, 0, {"zvq"});
                for (const std::string &j : jobs)
                    if (l.find(j + ".0 ") != std::string::npos) return false;
                return true;
            },
            240))
            << c.commandAs(u, 0, {"zvq"}) << tail(c.log(0, "SchedLog"), 40);
        auto s = starts();
        EXPECT_EQ(s.size(), static_cast<size_t>(count));
        for (auto &[id, n] : s) EXPECT_EQ(n, 1) << id << " ran " << n << " times";
        EXPECT_TRUE(c.waitFor("every job in the history once", [&] {
            return Cluster::recordsIn(spool + "/history") == count;
        })) << Cluster::recordsIn(spool + "/history");
    }

    Cluster c;
    ClusterUser u;
    std::string small, spool;
    bool mounted = false;
};

// How the job queue daemon goes while its spool is still full: not at all, killed with -9, stopped
// with SIGTERM (its master starts it again each time), or the whole machine stopped and started.
enum class Restart { None, Kill9, Term, Machine };

struct RestartRow {
    const char *name;
    Restart how;
};

class SpoolFullRestart : public SpoolFull, public ::testing::WithParamInterface<RestartRow> {
protected:
    void restart(Restart how) {
        switch (how) {
            case Restart::None:
                return;
            case Restart::Kill9:
                ASSERT_NO_FATAL_FAILURE(c.kill9AndAwaitRestart(0, "Zelva_schedd"));
                return;
            case Restart::Term: {
                c.allowExit("Zelva_schedd");
                pid_t was = c.daemonPid(0, "Zelva_schedd");
                ASSERT_GT(was, 0);
                ASSERT_EQ(kill(was, SIGTERM), 0);
                ASSERT_TRUE(c.waitFor(
                    "the job queue daemon again",
                    [&] {
                        pid_t now = c.daemonPid(0, "Zelva_schedd");
                        return now > 0 && now != was && c.up(0);
                    },
                    120))
                    << c.listing();
                return;
            }
            case Restart::Machine:
                ASSERT_TRUE(c.stopAll()) << c.listing();
                c.forgetMasters();
                c.startAll();
                ASSERT_TRUE(c.waitFor("the daemons up again", [&] { return c.allUp() && c.machinesKnown(); }))
                    << c.listing();
                return;
        }
    }
};

// Jobs of both kinds (restart = no, restart = yes) wait while the spool fills and the running ones
// end: none is started while its dispatch cannot be stored, the restart runs none again, and once
// there is room each runs once, is in the history once and leaves the listing.
TEST_P(SpoolFullRestart, EveryJobRunsOnceAndLeavesTheListingOnce) {
    ASSERT_NO_FATAL_FAILURE(start(2));
    const int kJobs = 6;
    std::vector<std::string> jobs;
    for (int k = 0; k < kJobs; k++) {
        std::string id = c.submit(u, 0, k % 2 ? "hold-no.cmd" : "hold-yes.cmd");
        ASSERT_FALSE(id.empty());
        jobs.push_back(id);
    }
    ASSERT_TRUE(c.waitFor(
        "two steps started", [&] { return starts().size() == 2; }, 120))
        << c.listing();
    const std::string refused = "steps are not started until it stores their dispatch";
    ASSERT_TRUE(fill());
    c.writeFile(u, "release", "");
    // The two ends find no room; the manager hears of them and offers the steps behind, whose
    // dispatch the file does not take: they wait.
    ASSERT_TRUE(c.waitFor(
        "both ends not stored",
        [&] { return occurrences(c.log(0, "SchedLog"), "the Job Queue did not take its change") >= 2; }, 120))
        << c.listing() << tail(c.log(0, "SchedLog"), 40);
    ASSERT_TRUE(c.logHas(0, "SchedLog", refused, 120)) << c.listing() << tail(c.log(0, "SchedLog"), 40);
    EXPECT_EQ(starts().size(), 2u) << "a step started while its dispatch could not be stored";

    const size_t offered = occurrences(c.log(0, "SchedLog"), refused);
    ASSERT_NO_FATAL_FAILURE(restart(GetParam().how));
    if (GetParam().how == Restart::Kill9) {
        // The restarted daemon has its steps back and is offered them again, still without room.
        // (An orderly stop gives back the room of the file's log: the daemon after it may start
        // steps, each once.)
        ASSERT_TRUE(c.waitFor(
            "a start refused after the restart",
            [&] { return occurrences(c.log(0, "SchedLog"), refused) > offered; }, 120))
            << c.listing() << tail(c.log(0, "SchedLog"), 40);
        EXPECT_EQ(starts().size(), 2u) << "a step started while its dispatch could not be stored";
    }
    for (auto &[id, n] : starts()) EXPECT_EQ(n, 1) << id << " ran " << n << " times";

    roomReturnsAndEveryJobEndsOnce(jobs, kJobs);
    if (HasFatalFailure()) return;
    if (GetParam().how == Restart::None || GetParam().how == Restart::Kill9) {
        EXPECT_NE(c.log(0, "SchedLog").find("its change is in the Job Queue now"), std::string::npos);
        EXPECT_NE(c.log(0, "SchedLog").find("the Job Queue takes changes again: steps start"),
                  std::string::npos);
    }
}

const RestartRow kRestartRows[] = {
    {"NoRestart", Restart::None},
    {"Kill9", Restart::Kill9},
    {"Sigterm", Restart::Term},
    {"MachineRestart", Restart::Machine},
};

INSTANTIATE_TEST_SUITE_P(Rows, SpoolFullRestart, ::testing::ValuesIn(kRestartRows),
                         [](const auto &i) { return std::string(i.param.name); });

// The orders a user or an administrator gives while the spool is full, and a kill -9 of the job
// queue daemon after their answers: each order answered done is there after the restart; each one
// answered as not confirmed said that the change may be lost, and shows the old state or the new.
struct OrderRow {
    const char *name;
    std::vector<std::string> args;  // the step id goes last
    bool admin;
    const char *before;    // the state zvq shows before the order ("H": put on hold first)
    const char *after;     // and once it is carried out ("" removed, "*" its priority)
    bool blocker = false;  // acts on the running step
};

const OrderRow kOrders[] = {
    {"Cancel", {"zvcancel"}, false, "H", ""},
    {"Hold", {"zvhold"}, false, "I", "H"},
    {"Release", {"zvhold", "-r"}, false, "H", "I"},
    {"Priority", {"zvprio", "-p", "77"}, false, "I", "*"},
    {"Modify", {"zvmodify", "-a", "acct7"}, false, "I", "I"},
    {"Preempt", {"zvpreempt", "-m", "su"}, true, "R", "E", true},
};

class SpoolFullOrders : public SpoolFull {};

TEST_F(SpoolFullOrders, AnOrderAnsweredDoneIsStoredAndOneNotStoredSaysItMayBeLost) {
    ASSERT_NO_FATAL_FAILURE(start(1));
    std::string blocker = c.submit(u, 0, "hold-yes.cmd");
    ASSERT_FALSE(blocker.empty());
    ASSERT_TRUE(c.waitFor("the blocker runs", [&] { return c.stepState(u, blocker + ".0") == "R"; }))
        << c.listing();
    std::vector<std::string> steps;
    for (const OrderRow &row : kOrders) {
        if (row.blocker) {
            steps.push_back(blocker + ".0");
            continue;
        }
        std::string id = c.submit(u, 0, "hold-yes.cmd");
        ASSERT_FALSE(id.empty());
        steps.push_back(id + ".0");
        int code = -1;
        if (std::string(row.before) == "H") {
            std::string out = c.commandAs(u, 0, {"zvhold", steps.back()}, &code);
            ASSERT_EQ(code, 0) << out;
        }
        ASSERT_TRUE(c.waitFor("the step " + std::string(row.before), [&] {
            return c.stepState(u, steps.back()) == row.before;
        })) << c.listing();
    }
    ASSERT_TRUE(fill());
    std::vector<int> codes;
    std::vector<std::string> outs;
    for (size_t k = 0; k < std::size(kOrders); k++) {
        const OrderRow &row = kOrders[k];
        std::vector<std::string> args = row.args;
        args.push_back(steps[k]);
        int code = -1;
        outs.push_back(row.admin ? c.command(0, args, &code) : c.commandAs(u, 0, args, &code));
        codes.push_back(code);
    }
    const std::string sent = "SEND_ALL_JOBS: Completed";
    const size_t lists = occurrences(c.log(0, "SchedLog"), sent);
    ASSERT_NO_FATAL_FAILURE(c.kill9AndAwaitRestart(0, "Zelva_schedd"));
    // The restarted daemon's list is in at the central manager.
    ASSERT_TRUE(
        c.waitFor("the jobs sent again", [&] { return occurrences(c.log(0, "SchedLog"), sent) > lists; }))
        << c.listing() << tail(c.log(0, "SchedLog"), 40);
    std::vector<std::string> seen;
    for (size_t k = 0; k < std::size(kOrders); k++) seen.push_back(c.stepState(u, steps[k]));
    unlink((small + "/ballast").c_str());
    for (size_t k = 0; k < std::size(kOrders); k++) {
        const OrderRow &row = kOrders[k];
        SCOPED_TRACE(row.name);
        const std::string &out = outs[k];
        std::string after = row.after;
        if (after == "*") after = "I";
        // The central manager lists an order it still sends as its pending state.
        auto isNew = [&](const std::string &st) {
            if (after.empty()) return st.empty() || st == "RP" || st == "RM" || st == "CA";
            return st == after || (after == "E" && st == "EP");
        };
        if (codes[k] == 0) {
            // Told done: so it is, also in what the restarted daemon sent.
            EXPECT_TRUE(isNew(seen[k])) << out << "\nafter the restart: " << seen[k] << "\n" << c.listing();
        } else {
            EXPECT_NE(out.find("did not confirm"), std::string::npos) << out;
            EXPECT_NE(out.find("may be lost"), std::string::npos) << out;
            EXPECT_TRUE(seen[k] == row.before || isNew(seen[k]))
                << out << "\nafter the restart: " << seen[k] << "\n"
                << c.listing();
        }
    }
    // Once there is room, a cancel told done has taken the step out, and into the history.
    if (codes[0] == 0) {
        EXPECT_TRUE(c.waitFor("the cancelled step gone", [&] { return c.stepState(u, steps[0]).empty(); }))
            << c.listing();
    }
}

TEST_F(SpoolFull, EndsNotStoredAreStoredOnceThereIsRoomAndTheJobsBehindWaitForIt) {
    ASSERT_NO_FATAL_FAILURE(start(4));
    const int kJobs = 10;
    std::vector<std::string> jobs;
    for (int k = 0; k < kJobs; k++) {
        std::string id = c.submit(u, 0, "hold-yes.cmd");
        ASSERT_FALSE(id.empty());
        jobs.push_back(id);
    }
    ASSERT_TRUE(c.waitFor(
        "four steps started", [&] { return starts().size() == 4; }, 120))
        << c.listing();
    ASSERT_TRUE(fill());
    // A submission finds no room either, and is told so (no threshold drained the daemon).
    std::string out;
    EXPECT_TRUE(c.submit(u, 0, "hold-yes.cmd", &out).empty()) << out;
    EXPECT_NE(out.find("the job queue daemon on zm1 has no space in its spool: "), std::string::npos) << out;
    c.writeFile(u, "release", "");
    // The ends find no room; the manager hears of them and frees the machine, so the steps behind
    // are offered; their dispatch is not stored, so they wait.
    ASSERT_TRUE(c.logHas(0, "SchedLog", "the Job Queue did not take its change", 120)) << c.listing();
    ASSERT_TRUE(c.logHas(0, "SchedLog", "steps are not started until it stores their dispatch", 120))
        << c.listing() << tail(c.log(0, "SchedLog"), 40) << tail(c.log(0, "NegotiatorLog"), 20);
    EXPECT_EQ(starts().size(), 4u);
    roomReturnsAndEveryJobEndsOnce(jobs, kJobs);
    if (HasFatalFailure()) return;
    EXPECT_NE(c.log(0, "SchedLog").find("its change is in the Job Queue now"), std::string::npos);
}

}  // namespace
