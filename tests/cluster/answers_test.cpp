// Answers that hold: no query says "nothing" or lists short with status 0 while the central
// manager does not hold every job queue daemon's jobs; a request refused in part does the rest,
// names what it skipped and succeeds; a request that did nothing fails and says why.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <regex>
#include <thread>

#include "Cluster.h"
#include "FreePort.h"
#include "TestEnv.h"

using namespace zvcluster;

namespace {

// The id zvmkres prints on success; "" otherwise.
std::string madeId(const std::string &out) {
    // Takes the word between the key and the next blank, so "The reservation X has" gives "X". If
    // no blank follows, find returns npos and substr stops at the end of the text.
    const std::string key = "The reservation ";
    size_t at = out.find(key);
    if (at == std::string::npos) return "";
    at += key.size();
    return out.substr(at, out.find(' ', at) - at);
}

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The script sleeps 600 seconds under a limit of 1800, so a step started early in a test is still
// running, or still holds its machine, when the later checks look at it.
const char *kLong =
    "#!/bin/sh\n# @ job_name = long\n# @ output = /dev/null\n# @ error = /dev/null\n"
    "# @ wall_clock_limit = 1800\n# @ queue\nexec sleep 600\n";

// Two machines, each with a job queue daemon that runs a step, and a reservation made through
// zm2's daemon; zm2's daemon is stopped while the negotiator is killed and comes back.
class AnswersHold : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why = Cluster::missing({"zvq", "zvstatus", "zvqres", "zvclass", "zvmkres"});
        if (!why.empty()) GTEST_SKIP() << why;
        c.machines(2);
        c.set("SCHEDULER_TYPE = BACKFILL");
        c.set("RESERVATION_MIN_ADVANCE_TIME = 0");
        // With one starter a machine, the two long steps cannot share one: each takes a machine of
        // its own.
        c.set("MAX_STARTERS = 1");
        c.set("RESTARTS_PER_HOUR = 200");
        // The reservation is made with command(), which runs as root, so it is root and not user a
        // who needs an allowance of reservations.
        c.set("root: type = user\n\tmax_reservations = 5");
        c.allowSignal(9);
        ASSERT_TRUE(c.prepare(&why)) << why;
        a = c.user("zvah");
        ASSERT_FALSE(a.name.empty());
        c.startAll();
        ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp(); }));
        ASSERT_TRUE(c.waitFor("the machines known", [&] { return c.machinesKnown(); }));
        started = true;
    }
    void TearDown() override {
        // A test that ends early on a failed ASSERT leaves the daemon stopped, and a stopped
        // process does not act on a termination signal until it is continued, so this comes before
        // stopAll(). The guard matters too: kill() with -1 would signal every process the caller
        // may signal.
        if (stopped > 0) kill(stopped, SIGCONT);
        if (!started) return;
        EXPECT_TRUE(c.stopAll()) << c.listing();
    }
    Cluster c;
    ClusterUser a;
    // Process id of zm2's job queue daemon while it is stopped, -1 at other times; TearDown()
    // relies on this.
    pid_t stopped = -1;
    bool started = false;
};

// One query and the test of its answer. The same list is run before the restart, while the daemon
// is stopped, and after it goes on.
struct Probe {
    std::string name;
    std::vector<std::string> args;
    std::function<bool(const std::string &)> whole;  // the answer holds everything
};

TEST_F(AnswersHold, NoQueryAnswersShortWhileAJobQueueDaemonHasNotSentItsJobs) {
    c.writeFile(a, "long.cmd", kLong);
    // One job goes through each machine's job queue daemon, so stopping zm2's later hides job2 and
    // the reservation but leaves job1 known.
    std::string job1 = c.submit(a, 0, "long.cmd"), job2 = c.submit(a, 1, "long.cmd");
    ASSERT_FALSE(job1.empty() || job2.empty());
    std::string step1 = job1 + ".0", step2 = job2 + ".0";
    int code = -1;
    std::string made = c.command(1, {"zvmkres", "-t", clockIn(120), "-d", "30", "-n", "1"}, &code);
    std::string rid = madeId(made);
    ASSERT_FALSE(rid.empty()) << made;

    auto bothRun = [&](const std::string &out) {
        return Cluster::stateInListing(out, step1) == "R" && Cluster::stateInListing(out, step2) == "R";
    };
    // Reads the job count from the summary line: "Total Machines 2 machines 2 jobs" gives 2.
    // Without that line it gives -1, which never equals a real count.
    auto jobsOf = [](const std::string &out) {
        std::smatch m;
        if (!std::regex_search(out, m, std::regex("Total Machines +[0-9]+ machines +([0-9]+) +jobs")))
            return -1;
        return atoi(m[1].str().c_str());
    };
    // The pattern starts with a newline to match only at the start of a line, so callers put "\n"
    // before the output in case the class is on its first line.
    auto classLine = [](const std::string &out) {
        std::smatch m;
        return std::regex_search(out, m, std::regex("\nNo_Class[^\n]*")) ? m[0].str() : std::string();
    };
    // The whole answers, before the restart.
    std::string out;
    // The predicate also stores each listing in out, so a timeout reports the last one seen.
    ASSERT_TRUE(c.waitFor("both steps running", [&] { return bothRun(out = c.commandAs(a, 0, {"zvq"})); }))
        << out;
    int jobs = -1;
    std::string classes;
    // These two views are the yardstick for the later comparisons, so they are kept only once both
    // commands succeed and at least the two running steps are counted.
    ASSERT_TRUE(c.waitFor("the whole machine and class views", [&] {
        int s = -1, k = -1;
        std::string st = c.commandAs(a, 0, {"zvstatus"}, &s), cl = c.commandAs(a, 0, {"zvclass"}, &k);
        jobs = jobsOf(st);
        classes = classLine("\n" + cl);
        return s == 0 && k == 0 && jobs >= 2 && !classes.empty();
    }));
    // The tests capture jobs, classes, rid and step2 by reference, so these must keep their values
    // from here to the end of the test.
    const std::vector<Probe> probes = {
        {"zvq", {"zvq"}, bothRun},
        {"zvq -s", {"zvq", "-s", step2}, [&](const std::string &o) { return has(o, step2); }},
        {"zvstatus",
         {"zvstatus"},
         [&](const std::string &o) { return has(o, "\nzm2") && jobsOf(o) == jobs; }},
        {"zvqres", {"zvqres"}, [&](const std::string &o) { return has(o, rid); }},
        {"zvclass", {"zvclass"}, [&](const std::string &o) { return classLine("\n" + o) == classes; }},
    };
    // Each query must first be seen to give a whole answer; otherwise a short one during the
    // outage would prove nothing.
    for (const Probe &p : probes) {
        std::string o = c.commandAs(a, 0, p.args, &code);
        ASSERT_TRUE(code == 0 && p.whole(o)) << p.name << " before the restart\n" << o;
    }

    // The daemon is stopped before the negotiator is killed. In the other order a restarted
    // negotiator could collect zm2's jobs before the stop, and nothing would be missing.
    stopped = c.stopDaemon(1, "Zelva_schedd");
    ASSERT_GT(stopped, 0);
    pid_t negotiator = c.daemonPid(0, "Zelva_negotiator");
    ASSERT_GT(negotiator, 0);
    ASSERT_EQ(kill(negotiator, SIGKILL), 0);
    // Past the negotiator's bound for the daemons' jobs zvq lists what it knows and names zm2: a
    // few such rounds show the answers past the bound, then the daemon goes on.
    std::vector<std::string> short_answers;
    int named = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(zvtest::scaled_seconds(120));
    // Ends after three rounds in which zvq named zm2, or at the deadline, so a negotiator that
    // never gives that answer cannot hang the test.
    while (named < 3 && std::chrono::steady_clock::now() < until) {
        for (const Probe &p : probes) {
            std::string o = c.commandAs(a, 0, p.args, &code);
            // Either a failure status or a whole answer is acceptable while the jobs are missing;
            // only a short answer with status 0 is collected.
            if (code == 0 && !p.whole(o)) short_answers.push_back(p.name + ":\n" + o);
            // Failing is not enough: zvq must say what is missing and from which machine, and
            // still list step1, whose own daemon was not stopped.
            if (p.name == "zvq" && code != 0 && has(o, "does not hold the jobs") && has(o, "zm2")) {
                EXPECT_EQ(Cluster::stateInListing(o, step1), "R") << "what it knows is listed\n" << o;
                named++;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The streamed text is evaluated only when the expectation fails, so front() is not called on
    // an empty vector.
    EXPECT_TRUE(short_answers.empty()) << short_answers.size() << " short answers with status 0, the first:\n"
                                       << short_answers.front();
    // zvq is one probe in the list, so named grows by at most one a round and the loop leaves it
    // at exactly 3 on success.
    EXPECT_EQ(named, 3) << "zvq never named the daemon whose jobs were missing";
    ASSERT_EQ(kill(stopped, SIGCONT), 0);
    // Cleared so that TearDown() does not signal this process id again.
    stopped = -1;
    // The negotiator needs time to receive zm2's jobs, so each query is repeated until it is whole
    // again instead of being judged on its first answer.
    for (const Probe &p : probes) {
        std::string o;
        EXPECT_TRUE(c.waitFor(p.name + " whole again", [&] {
            o = c.commandAs(a, 0, p.args, &code);
            return code == 0 && p.whole(o);
        })) << o;
    }
}

// One machine under backfill, a step running; users a and b each with idle steps and
// reservations in the future.
class PartlyRefused : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why =
            Cluster::missing({"zvq", "zvmkres", "zvrmres", "zvbind", "zvqres", "zvctl", "zvhold"});
        if (!why.empty()) GTEST_SKIP() << why;
        c.machines(1);
        c.set("SCHEDULER_TYPE = BACKFILL");
        c.set("RESERVATION_MIN_ADVANCE_TIME = 0");
        // One starter on the one machine lets a single running step keep all later ones idle.
        c.set("MAX_STARTERS = 1");
        ASSERT_TRUE(c.prepare(&why)) << why;
        a = c.user("zvpa");
        b = c.user("zvpb");
        ASSERT_FALSE(a.name.empty() || b.name.empty());
        // The stanzas need the user names, which are known only once user() has returned, so they
        // are added after prepare() and written out by writeConfig() before the daemons start.
        c.set(a.name + ": type = user\n\tmax_reservations = 5");
        c.set(b.name + ": type = user\n\tmax_reservations = 5");
        c.writeConfig();
        c.startAll();
        ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp(); }));
        ASSERT_TRUE(c.waitFor("the machine known", [&] { return c.machinesKnown(); }));
        started = true;
    }
    void TearDown() override {
        if (!started) return;
        EXPECT_TRUE(c.stopAll()) << c.listing();
    }
    // Returns "" when no reservation was made. The failure recorded here does not end the test, so
    // the caller must check the ids before using them.
    std::string reserve(const ClusterUser &u, int minutes) {
        int code = -1;
        std::string out =
            c.commandAs(u, 0, {"zvmkres", "-t", clockIn(minutes), "-d", "30", "-n", "1"}, &code);
        std::string id = madeId(out);
        EXPECT_FALSE(id.empty()) << out;
        return id;
    }
    // Works only while another step holds the machine; otherwise this one would start and might
    // never be seen idle. Waiting for the listing also ensures that later requests name a step the
    // manager knows.
    std::string idle(const ClusterUser &u) {
        c.writeFile(u, "long.cmd", kLong);
        std::string job = c.submit(u, 0, "long.cmd");
        EXPECT_FALSE(job.empty());
        EXPECT_TRUE(c.waitFor("the step listed idle", [&] { return c.stepState(u, job + ".0") == "I"; }));
        return job + ".0";
    }
    Cluster c;
    ClusterUser a, b;
    bool started = false;
};

// One request with its expected status, the texts its output must and must not hold, and an
// optional check of the effect.
struct RefusalRow {
    const char *name;
    bool by_a;  // run by a, else by root
    std::vector<std::string> args;
    int code;
    std::vector<std::string> said, unsaid;
    std::function<bool()> after;  // what holds once it is done (null: nothing to check)
};

TEST_F(PartlyRefused, EachRequestDoesWhatItMayNamesWhatItSkippedAndFailsOnlyWhenNothingWasDone) {
    c.writeFile(a, "long.cmd", kLong);
    // Must be running before idle() is called, since it is what keeps sa and sb from starting.
    std::string blocker = c.submit(a, 0, "long.cmd");
    ASSERT_TRUE(c.waitFor("the blocker runs", [&] { return c.stepState(a, blocker + ".0") == "R"; }));
    std::string sa = idle(a), sb = idle(b);
    // a gets two reservations because one row removes ra by id, and the later row that removes by
    // host still needs one of a's own, ra2. The starts lie 120 minutes apart on the single
    // machine.
    std::string ra = reserve(a, 120), rb = reserve(b, 240), ra2 = reserve(a, 360);
    ASSERT_FALSE(ra.empty() || rb.empty() || ra2.empty());
    auto reservations = [&] { return c.commandAs(a, 0, {"zvqres"}); };
    auto boundTo = [&](const std::string &step) { return c.commandAs(a, 0, {"zvq", "-l", step}); };
    // The rows run in order on shared state: sa is bound to ra before ra is removed, and is
    // cancelled only after that. Moving a row can take away what a later one needs.
    const std::vector<RefusalRow> rows = {
        {"zvbind, own and other's step",
         true,
         {"zvbind", "-R", ra, sa, sb},
         0,
         {"Step " + sb + " was not bound: " + a.name + " has no permission"},
         {},
         [&] { return has(boundTo(sa), "Reservation ID: " + ra); }},
        {"zvbind, only the other's step",
         true,
         {"zvbind", "-R", ra, sb},
         1,
         {"2512-882"},
         {"has been sent"},
         nullptr},
        {"zvrmres, only the other's", true, {"zvrmres", "-R", rb}, 1, {}, {"has been sent"}, nullptr},
        {"zvrmres, own and other's by id",
         true,
         {"zvrmres", "-R", ra, rb},
         0,
         {"Reservation " + rb + " was not removed: " + a.name + " has no permission"},
         {},
         [&] {
             // A removed reservation may be gone from the list or still shown as cancelled, and
             // both count. The other user's must still be listed.
             std::string l = reservations();
             return has(l, rb) && (!has(l, ra) || has(l, "Canceled") || has(l, "CA"));
         }},
        {"zvrmres -h, own and other's on the host",
         true,
         {"zvrmres", "-h", "zm1"},
         0,
         {"Reservation " + rb + " was not removed"},
         {"2512-867"},
         nullptr},
        {"zvcancel, own and other's step",
         true,
         {"zvcancel", sa, sb},
         0,
         {"cannot remove step " + sb, "Cancel command has been sent"},
         {},
         [&] { return c.stepState(a, sa).empty() && c.stepState(a, sb) == "I"; }},
        {"zvhold, only the other's step",
         true,
         {"zvhold", sb},
         1,
         {"cannot hold or release step " + sb},
         {},
         nullptr},
    };
    for (const RefusalRow &r : rows) {
        SCOPED_TRACE(r.name);
        int code = -1;
        std::string out = r.by_a ? c.commandAs(a, 0, r.args, &code) : c.command(0, r.args, &code);
        EXPECT_EQ(code, r.code) << out;
        for (const std::string &s : r.said) EXPECT_TRUE(has(out, s)) << s << "\n" << out;
        for (const std::string &s : r.unsaid) EXPECT_FALSE(has(out, s)) << s << "\n" << out;
        // The effect may follow the command's return, so it is polled. It is skipped after a wrong
        // status, where waiting would probably just run into the timeout.
        if (r.after && code == r.code) {
            EXPECT_TRUE(c.waitFor(std::string(r.name) + " done", r.after)) << out;
        }
    }
}

// What did not happen is no success: a master that refused, a name no stanza holds, a central
// manager that cannot be reached (said with the connection's reason).
TEST_F(PartlyRefused, WhatDidNotHappenFailsAndSaysWhy) {
    // A port nothing listens on: the central manager cannot be reached.
    int port = zvtest::free_port(c.machine(0).addr);
    ASSERT_GT(port, 0);
    std::string down = c.dir() + "/cm-down";
    // Only programs given this copy look for the manager on the dead port; the running daemons
    // keep their own configuration. The temporary stream closes at the end of the statement, so
    // the file is complete before a row uses it.
    std::ofstream(down) << slurp(c.configPath()) << "\nNEGOTIATOR_STREAM_PORT = " << port << "\n";
    struct Row {
        const char *name;
        bool by_a;
        std::vector<std::string> args;
        std::string config;  // empty: the cluster's
        std::vector<std::string> said;
    };
    // The rows with the manager down name a job this test never submits. That does not matter,
    // because they are expected to fail at the connection.
    const std::vector<Row> rows = {
        // The master refuses a caller who is not root: zvctl passes its refusal on.
        {"zvctl start as a user", true, {"zvctl", "start"}, "", {"set-user-id"}},
        {"zvctl start, unknown host",
         false,
         {"zvctl", "-h", "nosuch", "start"},
         "",
         {"Host name nosuch not in machine list"}},
        {"zvq -h, unknown host",
         false,
         {"zvq", "-h", "nosuch"},
         "",
         {"Host name nosuch not in machine list"}},
        {"zvstatus, unknown machine",
         false,
         {"zvstatus", "-l", "nosuch"},
         "",
         {"Host name nosuch not in machine list"}},
        {"zvctl drain, unknown host",
         false,
         {"zvctl", "-h", "nosuch", "drain", "startd"},
         "",
         {"2512-183", "nosuch:"}},
        {"zvcancel, manager down",
         false,
         {"zvcancel", "zm1.1"},
         down,
         {"has not been sent", "Connection refused"}},
        {"zvhold, manager down",
         false,
         {"zvhold", "zm1.1"},
         down,
         {"has not been sent", "Connection refused"}},
        {"zvclass, manager down", false, {"zvclass"}, down, {"Failed to connect", "Connection refused"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        int code = -1;
        std::string out;
        if (r.by_a) {
            out = c.commandAs(a, 0, r.args, &code);
        } else {
            std::vector<std::string> env = c.env(c.machine(0)), argv = r.args;
            // Swaps the configuration path in this program's environment only, by replacing the
            // entry that starts with ZELVA_CONFIG=. Rows run as user a do not come through here,
            // so a config set on such a row would have no effect.
            if (!r.config.empty())
                for (auto &e : env)
                    if (e.rfind("ZELVA_CONFIG=", 0) == 0) e = "ZELVA_CONFIG=" + r.config;
            // The rows give bare command names, and runProgram() is handed the full path of the
            // built program instead.
            argv[0] = binDir() + "/" + argv[0];
            out = runProgram(argv, env, &code);
        }
        EXPECT_EQ(code, 1) << out;
        for (const std::string &s : r.said) EXPECT_TRUE(has(out, s)) << s << "\n" << out;
    }
}

}  // namespace
