// Job actions told as done are stored: each command of the table (among them an administrator's
// preempt and resume) is followed at once by kill -9 of the negotiator (or, every other round, of
// the job queue daemon); after its restart (and the job queue daemon's resend of its jobs) the step
// shows what the command was told, or the command said it was not confirmed. And refusals are told as
// refusals: another user's hold, release, cancel or priority change, a release of a step not on
// hold and a job that does not exist each print the central manager's reason and exit non-zero.
// ZV_STORE_ROUNDS sets the rounds of each row (2 by default, to keep CI short; 20 for a full run).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Cluster.h"

using namespace zvcluster;

namespace {

int rounds() {
    const char *e = getenv("ZV_STORE_ROUNDS");
    int n = e ? atoi(e) : 2;
    return n > 0 ? n : 2;
}

class JobActionBase : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why = Cluster::missing();
        if (!why.empty()) GTEST_SKIP() << why;
        // One step at a time: the blocker runs, the steps acted on stay idle.
        c.set("MAX_STARTERS = 1");
        // A kill of the negotiator in every round is the test's, not a broken daemon's.
        c.set("RESTARTS_PER_HOUR = 200");
        c.machines(1);
        ASSERT_TRUE(c.prepare(&why)) << why;
        c.startAll();
        ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp(); }));
        a = c.user("zvjsa");
        b = c.user("zvjsb");
        ASSERT_FALSE(a.name.empty());
        ASSERT_FALSE(b.name.empty());
        c.writeFile(a, "long.cmd",
                    "#!/bin/sh\n# @ job_name = long\n# @ output = /dev/null\n# @ error = /dev/null\n"
                    "# @ wall_clock_limit = 1800\n# @ queue\nexec sleep 600\n");
        blocker = c.submit(a, 0, "long.cmd");
        ASSERT_FALSE(blocker.empty());
        ASSERT_TRUE(c.waitFor("the blocker runs", [&] { return c.stepState(a, blocker + ".0") == "R"; }))
            << c.commandAs(a, 0, {"zvq"});
    }
    void TearDown() override {
        if (!Cluster::missing().empty()) return;
        EXPECT_TRUE(c.stopAll()) << c.listing();
    }
    std::string idleJob() {
        std::string job = c.submit(a, 0, "long.cmd");
        EXPECT_FALSE(job.empty());
        EXPECT_TRUE(c.waitFor("the job listed idle", [&] { return c.stepState(a, job + ".0") == "I"; }))
            << c.commandAs(a, 0, {"zvq"});
        return job;
    }

    Cluster c;
    ClusterUser a, b;
    std::string blocker;
};

// The user priority zvq -l shows for a step; -1 when none is shown.
int userPriority(Cluster &c, const ClusterUser &u, const std::string &step) {
    std::smatch m;
    std::string out = c.commandAs(u, 0, {"zvq", "-l", step});
    if (!std::regex_search(out, m, std::regex("User Priority: ([0-9]+)"))) return -1;
    return atoi(m[1].str().c_str());
}

// The hard wall-clock limit zvq -l shows for a step, in seconds; -1 when none is shown.
long long wallLimit(Cluster &c, const ClusterUser &u, const std::string &step) {
    std::smatch m;
    std::string out = c.commandAs(u, 0, {"zvq", "-l", step});
    if (!std::regex_search(out, m, std::regex("Wall Clk Hard Limit: ([0-9]+):([0-9]+):([0-9]+)\n")))
        return -1;
    return atoll(m[1].str().c_str()) * 3600 + atoll(m[2].str().c_str()) * 60 + atoll(m[3].str().c_str());
}

struct StoreRow {
    const char *name;
    std::vector<std::string> args;  // the command and its options; the step id goes last
    bool admin;                     // run by the administrator (root)
    bool held_first;                // the step is put on user hold before the command
    const char *state;              // the state zvq shows after the restart ("" removed, "*" priority,
                                    // "+" the running blocker's wall-clock limit five minutes longer)
    const char *shown = nullptr;    // else a text zvq -l shows after the restart
    // The command acts on the running blocker (an administrator's preempt or resume); preempted
    // first: suspended by an administrator before the command.
    bool blocker = false;
    bool preempted_first = false;
};

class JobActionStore : public JobActionBase, public ::testing::WithParamInterface<StoreRow> {};

TEST_P(JobActionStore, SurvivesKillOfEitherDaemon) {
    const StoreRow &row = GetParam();
    c.allowSignal(9);  // the daemons' kills
    for (int r = 0; r < rounds(); r++) {
        SCOPED_TRACE("round " + std::to_string(r));
        const bool extend = std::string(row.state) == "+";
        std::string job = extend || row.blocker ? blocker : idleJob();
        std::string step = job + ".0";
        long long limit = extend ? wallLimit(c, a, step) : 0;
        if (extend) {
            ASSERT_GT(limit, 0) << c.commandAs(a, 0, {"zvq", "-l", step});
        }
        int code = -1;
        std::string out;
        if (row.held_first) {
            out = c.commandAs(a, 0, {"zvhold", step}, &code);
            ASSERT_EQ(code, 0) << out;
            ASSERT_TRUE(c.waitFor("the step held", [&] { return c.stepState(a, step) == "H"; }));
        }
        if (row.preempted_first) {
            out = c.command(0, {"zvpreempt", "-m", "su", step}, &code);
            ASSERT_EQ(code, 0) << out;
            ASSERT_TRUE(c.waitFor("the step preempted", [&] { return c.stepState(a, step) == "E"; }));
        }
        // What the negotiator makes of the preempted step when the job queue daemon's list comes in.
        auto found = [&](bool by_administrator) {
            return occurrences(c.log(0, "NegotiatorLog"),
                               "Step " + step + " found preempted by " +
                                   (by_administrator ? "an administrator" : "the system"));
        };
        const size_t by_admin = found(true), by_system = found(false);
        std::vector<std::string> args = row.args;
        int prio = 10 + r;
        if (std::string(row.state) == "*") args.push_back(std::to_string(prio));
        args.push_back(step);
        // Every other round the job queue daemon dies instead: what it said it stored is there
        // after its restart.
        const std::string victim = r % 2 ? "Zelva_schedd" : "Zelva_negotiator";
        SCOPED_TRACE("kill -9 of " + victim);
        pid_t before = c.daemonPid(0, victim);
        ASSERT_GT(before, 0);
        out = row.admin ? c.command(0, args, &code) : c.commandAs(a, 0, args, &code);
        ASSERT_EQ(kill(before, SIGKILL), 0);
        ASSERT_TRUE(c.waitFor(
            "the killed daemon restarted",
            [&] {
                pid_t now = c.daemonPid(0, victim);
                return now > 0 && now != before && c.allUp();
            },
            120))
            << c.listing();
        // The job queue daemon sends its jobs again: the step is listed once it has.
        ASSERT_TRUE(c.waitFor("the blocker listed again", [&] {
            std::string s = c.stepState(a, blocker + ".0");
            return row.blocker ? !s.empty() : s == "R";
        })) << c.commandAs(a, 0, {"zvq"});
        if (code != 0) {
            // Not confirmed: said so, and then it may or may not have been stored.
            EXPECT_NE(out.find("did not confirm"), std::string::npos) << out;
        } else if (row.blocker && std::string(row.state) == "E") {
            // Still the administrator's: a restarted negotiator holds it for a resume, never
            // resumes it as a step the system preempted.
            EXPECT_TRUE(c.waitFor("the step preempted",
                                  [&] {
                                      return c.stepState(a, step) == "E" &&
                                             (victim != "Zelva_negotiator" || found(true) > by_admin);
                                  }))
                << out << c.commandAs(a, 0, {"zvq"}) << c.log(0, "NegotiatorLog");
            EXPECT_EQ(found(false), by_system) << out;
            EXPECT_EQ(c.stepState(a, step), "E");
        } else if (row.blocker) {
            // Resumed: no administrator's preemption holds it any more, the scheduler runs it on.
            EXPECT_TRUE(c.waitFor("the step running again", [&] { return c.stepState(a, step) == "R"; }))
                << out << c.commandAs(a, 0, {"zvq"});
            EXPECT_EQ(found(true), by_admin) << out;
        } else if (row.shown) {
            EXPECT_TRUE(c.waitFor(
                "the change read back",
                [&] {
                    return c.commandAs(a, 0, {"zvq", "-l", step}).find(row.shown) != std::string::npos;
                }))
                << out << c.commandAs(a, 0, {"zvq", "-l", step});
        } else if (extend) {
            EXPECT_TRUE(c.waitFor("the limit read back", [&] { return wallLimit(c, a, step) > 0; }));
            EXPECT_EQ(wallLimit(c, a, step), limit + 300) << out;
        } else if (std::string(row.state) == "*") {
            EXPECT_TRUE(c.waitFor("the priority read back", [&] { return userPriority(c, a, step) >= 0; }));
            EXPECT_EQ(userPriority(c, a, step), prio) << out;
        } else if (!*row.state) {
            // A kept cancel is the step's end: gone from the queue, and Removed in the history
            // (a Remove Pending reading is not yet an end).
            std::string hist;
            EXPECT_TRUE(c.waitFor(
                "the step removed in the history",
                [&] {
                    hist = runProgram({binDir() + "/zv_history_dump", c.machine(0).spool() + "/history"}, {});
                    return c.stepState(a, step).empty() &&
                           hist.find("step " + step + " state ") != std::string::npos;
                }))
                << out << c.commandAs(a, 0, {"zvq"}) << hist;
            EXPECT_NE(hist.find("step " + step + " state Removed "), std::string::npos) << out << hist;
        } else {
            std::string want = row.state;
            EXPECT_TRUE(c.waitFor("the state read back", [&] { return c.stepState(a, step) == want; }))
                << out << c.commandAs(a, 0, {"zvq"});
        }
        if (row.blocker && c.stepState(a, step) != "R") {
            // The next round starts from the blocker running.
            out = c.command(0, {"zvpreempt", "-r", step}, &code);
            EXPECT_EQ(code, 0) << out;
            ASSERT_TRUE(c.waitFor("the blocker resumed", [&] { return c.stepState(a, step) == "R"; }))
                << c.commandAs(a, 0, {"zvq"});
        }
        if (!extend && !row.blocker &&
            (c.stepState(a, step) == "I" || c.stepState(a, step) == "H" || c.stepState(a, step) == "S")) {
            out = c.command(0, {"zvcancel", step}, &code);
            EXPECT_EQ(code, 0) << out;
        }
    }
}

const StoreRow kStoreRows[] = {
    {"Cancel", {"zvcancel"}, false, false, ""},
    {"Hold", {"zvhold"}, false, false, "H"},
    {"Release", {"zvhold", "-r"}, false, true, "I"},
    {"SystemHold", {"zvhold", "-s"}, true, false, "S"},
    {"Priority", {"zvprio", "-p"}, false, false, "*"},
    {"ModifyCpus", {"zvmodify", "-c", "2"}, false, false, "I", "ConsumableCpus(2)"},
    {"ModifyMemory", {"zvmodify", "-m", "64"}, false, false, "I", "ConsumableMemory(64.000 mb)"},
    {"ModifyAccount", {"zvmodify", "-a", "acct7"}, false, false, "I", "            Account: acct7\n"},
    {"ModifySysprio", {"zvmodify", "-s", "5"}, true, false, "I", "    System Priority: 5\n"},
    {"ModifyPreempt", {"zvmodify", "-p", "nopreempt"}, true, false, "I", "        Preemptable: no\n"},
    {"ModifyFactor", {"zvmodify", "-x", "2"}, true, false, "I", "   Execution Factor: 2\n"},
    {"ExtendRunning", {"zvmodify", "-W", "5"}, true, false, "+"},
    {"Preempt", {"zvpreempt", "-m", "su"}, true, false, "E", nullptr, true},
    {"Resume", {"zvpreempt", "-r"}, true, false, "R", nullptr, true, true},
};

INSTANTIATE_TEST_SUITE_P(Rows, JobActionStore, ::testing::ValuesIn(kStoreRows),
                         [](const auto &i) { return std::string(i.param.name); });

class JobActionRefusal : public JobActionBase {};

TEST_F(JobActionRefusal, RefusedActionsSayWhyAndFail) {
    std::string job = idleJob();
    std::string step = job + ".0";
    struct Row {
        const ClusterUser *who;
        std::vector<std::string> args;
        std::string reason;
    };
    const Row rows[] = {
        {&b, {"zvhold", step}, "User " + b.name + " cannot hold or release step " + step},
        {&b, {"zvhold", "-r", step}, "User " + b.name + " cannot hold or release step " + step},
        {&b, {"zvcancel", step}, "User " + b.name + " cannot remove step " + step},
        {&b, {"zvprio", "-p", "70", step}, "User " + b.name + " cannot change priority of step " + step},
        {&a, {"zvhold", job + "9"}, "Job " + job + "9 does not exist"},
    };
    for (const Row &r : rows) {
        int code = -1;
        std::string out = c.commandAs(*r.who, 0, r.args, &code);
        EXPECT_NE(code, 0) << r.args[0] << " " << r.args[1] << ": " << out;
        EXPECT_NE(out.find(r.reason), std::string::npos) << out;
        EXPECT_EQ(out.find("has been sent"), std::string::npos) << out;
    }
    // The step is as it was.
    EXPECT_EQ(c.stepState(a, step), "I");
    EXPECT_NE(userPriority(c, a, step), 70);
}

// A negotiator that has just started does not answer a job query with the part of the queue it
// has yet: zvq fails with its own line until the job queue daemon's jobs are in again.
class RestartedQuery : public JobActionBase {};

TEST_F(RestartedQuery, NeverAnEmptyListingWhileJobsExist) {
    c.allowSignal(9);
    std::string idle = idleJob() + ".0", running = blocker + ".0";
    for (int r = 0; r < 3; r++) {
        SCOPED_TRACE("round " + std::to_string(r));
        pid_t before = c.daemonPid(0, "Zelva_negotiator");
        ASSERT_GT(before, 0);
        ASSERT_EQ(kill(before, SIGKILL), 0);
        std::vector<std::string> short_lists;
        std::string out;
        ASSERT_TRUE(c.waitFor(
            "zvq lists both jobs again",
            [&] {
                int code = -1;
                out = c.commandAs(a, 0, {"zvq"}, &code);
                bool both =
                    Cluster::stateInListing(out, idle) == "I" && Cluster::stateInListing(out, running) == "R";
                if (code == 0 && !both) short_lists.push_back(out);
                if (code != 0 && c.daemonPid(0, "Zelva_negotiator") != before) {
                    // Up again and not ready, or not listening yet: never a listing.
                    EXPECT_EQ(out.find("There is currently no job status"), std::string::npos) << out;
                }
                return code == 0 && both;
            },
            120))
            << out;
        EXPECT_TRUE(short_lists.empty()) << short_lists.size() << " short listings, the first:\n"
                                         << short_lists.front();
    }
}

// A step already as asked is no failure; -q leaves only the exit status.
TEST_F(JobActionRefusal, HoldStatesAndQuiet) {
    std::string step = idleJob() + ".0", running = blocker + ".0";
    const std::string sent = "zvhold: Hold command has been sent to the central manager.\n";
    struct Row {
        const ClusterUser *who;
        std::vector<std::string> args;
        int code;
        std::string out;    // the whole output
        const char *state;  // the step's state afterwards
    };
    const Row rows[] = {
        {&a, {"zvhold", "-r", step}, 0, sent, "I"},  // on no hold: released already
        {&a, {"zvhold", step}, 0, sent, "H"},
        {&a, {"zvhold", step}, 0, sent, "H"},  // on user hold already
        {&a, {"zvhold", "-q", step}, 0, "", "H"},
        {&b, {"zvhold", "-q", "-r", step}, 1, "", "H"},  // another user's: refused, said by the status
        {&a, {"zvhold", "-q", "-r", step}, 0, "", "I"},
        {&a, {"zvhold", "-r", running}, 0, sent, "R"},  // running, on no hold: no system-hold line
    };
    for (const Row &r : rows) {
        int code = -1;
        std::string out = c.commandAs(*r.who, 0, r.args, &code);
        std::string line;
        for (const std::string &w : r.args) line += w + " ";
        EXPECT_EQ(code, r.code) << line << out;
        EXPECT_EQ(out, r.out) << line;
        std::string id = r.args.back();
        EXPECT_TRUE(
            c.waitFor("the state " + std::string(r.state), [&] { return c.stepState(a, id) == r.state; }))
            << line << c.commandAs(a, 0, {"zvq"});
    }
}

// A command whose order went out and whose answer was lost does not know what happened: it says
// so and fails; one whose order never went out says that. The job queue daemon is stopped, so the
// negotiator waits for its store when it is killed; after the restart the step shows the old
// state or the new one, nothing else.
struct LostRow {
    const char *name;
    std::vector<std::string> args;  // the command and its options; the step id goes last
    bool admin;                     // run by the administrator (root)
    const char *got;                // the negotiator's line on reading the request
    const char *before, *after;     // the state zvq shows before the command and once it is done
    bool blocker = false;           // acts on the running blocker
    // What the command changes that the state does not show: its line in zvq -l ("" none) and
    // what it reads once the change is made (the text after the line's label).
    const char *field = "";
    std::function<std::string(const std::string &old)> changed = nullptr;
};

class JobActionLost : public JobActionBase, public ::testing::WithParamInterface<LostRow> {
protected:
    // The text after the row's label in zvq -l's listing of the step, up to its line's end; false
    // when the listing has no such line.
    bool field(const LostRow &row, const std::string &step, std::string *text) {
        std::string out = c.commandAs(a, 0, {"zvq", "-l", step});
        size_t at = out.find(row.field);
        if (at == std::string::npos) return false;
        at += strlen(row.field);
        *text = out.substr(at, out.find('\n', at) - at);
        return true;
    }
    std::string run(const LostRow &row, const std::string &step, int *code) {
        std::vector<std::string> args = row.args;
        args.push_back(step);
        return row.admin ? c.command(0, args, code) : c.commandAs(a, 0, args, code);
    }
    static bool ended(pid_t p) {
        std::ifstream f("/proc/" + std::to_string(p) + "/stat");
        std::string all;
        std::getline(f, all);
        size_t close = all.rfind(')');
        return all.empty() || (close != std::string::npos && all.compare(close + 2, 1, "Z") == 0);
    }
    void awaitRestart(pid_t before) {
        ASSERT_TRUE(c.waitFor(
            "the negotiator restarted",
            [&] {
                pid_t now = c.daemonPid(0, "Zelva_negotiator");
                return now > 0 && now != before && c.allUp();
            },
            120))
            << c.listing();
        ASSERT_TRUE(c.waitFor("the blocker listed again", [&] {
            return !c.stepState(a, blocker + ".0").empty();
        })) << c.commandAs(a, 0, {"zvq"});
    }
    void restoreBlocker() {
        if (c.stepState(a, blocker + ".0") == "R") return;
        int code = -1;
        std::string out = c.command(0, {"zvpreempt", "-r", blocker + ".0"}, &code);
        EXPECT_EQ(code, 0) << out;
        ASSERT_TRUE(c.waitFor("the blocker resumed", [&] { return c.stepState(a, blocker + ".0") == "R"; }))
            << c.commandAs(a, 0, {"zvq"});
    }
};

TEST_P(JobActionLost, ALostAnswerIsNotNotSent) {
    const LostRow &row = GetParam();
    c.allowSignal(9);
    std::string step = (row.blocker ? blocker : idleJob()) + ".0";
    ASSERT_EQ(c.stepState(a, step), row.before);
    std::string old_field;
    if (*row.field) {
        ASSERT_TRUE(field(row, step, &old_field)) << row.field << c.commandAs(a, 0, {"zvq", "-l", step});
    }

    // Sent, then the negotiator dies while it waits for the stopped job queue daemon's store.
    pid_t schedd = c.daemonPid(0, "Zelva_schedd"), negotiator = c.daemonPid(0, "Zelva_negotiator");
    ASSERT_GT(schedd, 0);
    ASSERT_GT(negotiator, 0);
    const size_t got = occurrences(c.log(0, "NegotiatorLog"), row.got);
    ASSERT_EQ(c.stopDaemon(0, "Zelva_schedd"), schedd);
    int code = -1;
    std::string out;
    std::thread command([&] { out = run(row, step, &code); });
    bool read =
        c.waitFor("the request read", [&] { return occurrences(c.log(0, "NegotiatorLog"), row.got) > got; });
    kill(negotiator, SIGKILL);
    command.join();
    kill(schedd, SIGCONT);
    ASSERT_TRUE(read) << out << c.log(0, "NegotiatorLog");
    EXPECT_NE(code, 0) << out;
    EXPECT_NE(out.find("its answer was lost: check with zvq before sending it again."), std::string::npos)
        << out;
    EXPECT_EQ(out.find("has not been sent"), std::string::npos) << out;
    awaitRestart(negotiator);
    std::string now;
    EXPECT_TRUE(c.waitFor("the step in the old state or the new one",
                          [&] {
                              now = c.stepState(a, step);
                              bool removed = std::string(row.after).empty() &&
                                             (now == "RM" || now == "RP" || now == "CA");
                              return now == row.before || now == row.after || removed;
                          }))
        << now << "\n"
        << c.commandAs(a, 0, {"zvq"});
    if (*row.field) {
        // The change the state does not show is also made or not, nothing else.
        const std::string made = row.changed(old_field);
        std::string shown = "(no line)";
        field(row, step, &shown);
        EXPECT_TRUE(shown == old_field || shown == made)
            << row.field << " \"" << shown << "\", not \"" << old_field << "\" or \"" << made << "\"\n"
            << c.commandAs(a, 0, {"zvq", "-l", step});
    }
    if (row.blocker) restoreBlocker();

    // Not sent: the negotiator is gone and its master does not start it again meanwhile.
    step = (row.blocker ? blocker : idleJob()) + ".0";
    ASSERT_EQ(c.stepState(a, step), row.before);
    negotiator = c.daemonPid(0, "Zelva_negotiator");
    pid_t master = c.machine(0).master;
    ASSERT_TRUE(c.stopProcess(master, "the master"));
    kill(negotiator, SIGKILL);
    bool gone = c.waitFor("the negotiator gone", [&] { return ended(negotiator); });
    out = run(row, step, &code);
    kill(master, SIGCONT);
    ASSERT_TRUE(gone);
    EXPECT_NE(code, 0) << out;
    EXPECT_NE(out.find("has not been sent"), std::string::npos) << out;
    EXPECT_EQ(out.find("answer was lost"), std::string::npos) << out;
    awaitRestart(negotiator);
    EXPECT_EQ(c.stepState(a, step), row.before) << c.commandAs(a, 0, {"zvq"});
}

const LostRow kLostRows[] = {
    {"Cancel", {"zvcancel"}, false, "Got Remove command.", "I", ""},
    {"Hold", {"zvhold"}, false, "Got Hold command", "I", "H"},
    {"Priority",
     {"zvprio", "+5"},
     false,
     "Got Prio command",
     "I",
     "I",
     false,
     "User Priority: ",
     [](const std::string &old) { return std::to_string(atoi(old.c_str()) + 5); }},
    {"Modify",
     {"zvmodify", "-a", "acct9"},
     false,
     "Got Modify command",
     "I",
     "I",
     false,
     "Account: ",
     [](const std::string &) { return std::string("acct9"); }},
    {"Preempt", {"zvpreempt", "-m", "su"}, true, "Got Preempt command", "R", "E", true},
};

INSTANTIATE_TEST_SUITE_P(Rows, JobActionLost, ::testing::ValuesIn(kLostRows),
                         [](const auto &i) { return std::string(i.param.name); });

}  // namespace

// A user's favour has no job queue daemon to store it: the negotiator stores the set of favoured
// users itself before it answers, and reads it back when it starts again.
class UserFavour : public JobActionBase {
protected:
    size_t lines(const std::string &text) { return occurrences(c.log(0, "NegotiatorLog"), text); }
    void killNegotiator() { c.kill9AndAwaitRestart(0, "Zelva_negotiator"); }
};

TEST_F(UserFavour, ToldStoredSurvivesKill9OfTheNegotiator) {
    c.allowSignal(9);
    const std::string stored = "User " + a.name + " is favored (stored)";
    int code = -1;
    std::string out = c.command(0, {"zvfavoruser", a.name}, &code);
    ASSERT_EQ(code, 0) << out;
    killNegotiator();
    ASSERT_TRUE(c.waitFor("the favour read back", [&] { return lines(stored) == 1; }))
        << c.log(0, "NegotiatorLog");
    // The restarted negotiator has the mark: favouring again changes nothing.
    out = c.command(0, {"zvfavoruser", a.name}, &code);
    EXPECT_EQ(code, 0) << out;
    EXPECT_TRUE(c.waitFor("the user found favoured",
                          [&] { return lines("User " + a.name + " already ordered") == 1; }));

    // Unfavoured, then killed: the next start reads no favour.
    out = c.command(0, {"zvfavoruser", "-u", a.name}, &code);
    ASSERT_EQ(code, 0) << out;
    killNegotiator();
    out = c.command(0, {"zvfavoruser", "-u", a.name}, &code);
    EXPECT_EQ(code, 0) << out;
    EXPECT_TRUE(c.waitFor("the user found not favoured",
                          [&] { return lines("User " + a.name + " not ordered") == 1; }));
    EXPECT_EQ(lines(stored), 1u);

    // A favour that cannot be stored is refused, not told as sent, and not applied.
    const std::string file = c.machine(0).spool() + "/favored_users";
    unlink(file.c_str());
    ASSERT_EQ(mkdir(file.c_str(), 0700), 0);
    out = c.command(0, {"zvfavoruser", b.name}, &code);
    EXPECT_NE(code, 0) << out;
    EXPECT_NE(out.find("could not store it"), std::string::npos) << out;
    rmdir(file.c_str());
    out = c.command(0, {"zvfavoruser", "-u", b.name}, &code);
    EXPECT_EQ(code, 0) << out;
    EXPECT_TRUE(c.waitFor("the refused favour not applied",
                          [&] { return lines("User " + b.name + " not ordered") == 1; }));
}
