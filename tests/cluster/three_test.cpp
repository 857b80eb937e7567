// Three machines, two job queue daemons and two execute nodes: jobs submitted on either job queue
// daemon's machine are placed where their requirements say, a job no node satisfies waits and the
// central manager says why, each job's history names the machine it ran on, and every machine's
// zvq and zvstatus show the whole cluster.
#include <gtest/gtest.h>
#include <signal.h>

#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Cluster.h"

using namespace zvcluster;

namespace {

// A job placed by its requirements: submitted on machine `from`, to run on `on`.
struct Placed {
    const char *name;
    size_t from;
    const char *requirements;
    const char *on;
};
const Placed kPlaced[] = {
    {"toZm2ByName", 0, "(Machine == \"zm2\")", "zm2"},
    {"toZm3ByFeature", 0, "(Feature == \"fast\")", "zm3"},
    {"toZm3ByName", 1, "(Machine == \"zm3\")", "zm3"},
    {"toZm2ByFeature", 1, "(Feature == \"big\")", "zm2"},
};
// Jobs no execute node satisfies: the central manager's machine runs none, and no node has both.
const Placed kNowhere[] = {
    {"onTheManager", 0, "(Machine == \"zm1\")", ""},
    {"bothFeatures", 1, "(Feature == \"fast\") && (Feature == \"big\")", ""},
};

struct Row {
    std::string state, on;
};

class Three : public ::testing::Test {
protected:
    void SetUp() override { start(); }
    void start() {
        std::string why = Cluster::missing();
        if (!why.empty()) GTEST_SKIP() << why;
        if (std::string p = unbuilt({"zvsubmit", "zvq", "zvstatus", "zvcancel", "zvsummary"}); !p.empty())
            GTEST_SKIP() << p << " is not built";
        c.machines(3);
        // zm1: central manager and job queue daemon; zm2: job queue daemon and execute node;
        // zm3: execute node.
        c.machine(0).startd = false;
        c.machine(2).schedd = false;
        c.machine(1).stanza = "\tfeature = big\n";
        c.machine(2).stanza = "\tfeature = fast\n";
        // The negotiator says, per machine and step, why a step is passed over.
        c.machine(0).stanza = "\tNEGOTIATOR_DEBUG = D_FULLDEBUG D_NEGOTIATE D_PROC" + cm_debug + "\n";
        started = time(nullptr);
        ASSERT_TRUE(c.prepare(&why)) << why;
        u = c.user("zvc3");
        ASSERT_FALSE(u.name.empty()) << "useradd failed";
        c.startAll();
        ASSERT_TRUE(c.waitFor("the daemons of three machines up", [&] { return c.allUp(); }));
        ASSERT_TRUE(c.waitFor("both execute nodes known", [&] { return c.machinesKnown(); }));
    }
    std::string as(size_t i, const std::vector<std::string> &args, int *code = nullptr) {
        std::vector<std::string> argv = args;
        argv[0] = binDir() + "/" + argv[0];
        return c.runAs(u, i, argv, code);
    }
    // A job that says where it runs (the node's execute directory holds the running copy), then
    // waits for the "go" file of its owner's home.
    std::string jobFile(const Placed &p) {
        std::string file = std::string(p.name) + ".cmd";
        c.writeFile(u, file,
                    std::string("#!/bin/sh\n# @ job_name = ") + p.name + "\n# @ output = " + p.name +
                        ".out\n# @ error = " + p.name + ".err\n# @ requirements = " + p.requirements +
                        "\n# @ queue\necho \"running=$0\"\n"
                        "while [ ! -e go ]; do sleep 0.2; done\n");
        return file;
    }
    // zvq's standard listing on machine i, by step id.
    std::map<std::string, Row> queue(size_t i) {
        std::map<std::string, Row> out;
        std::stringstream lines(as(i, {"zvq"}));
        std::string l;
        while (std::getline(lines, l)) {
            std::stringstream f(l);
            std::string id, owner, date, time, st, pri, cls, on;
            f >> id >> owner >> date >> time >> st >> pri >> cls >> on;
            if (owner == Cluster::shownOwner(u.name)) out[id] = Row{st, on};
        }
        return out;
    }
    // zvstatus on machine i, by machine name: the schedd and startd columns and the running count.
    struct Status {
        std::string schedd, startd;
        int inq = -1, act = -1, run = -1;
    };
    std::map<std::string, Status> status(size_t i, std::string *text = nullptr) {
        std::map<std::string, Status> out;
        std::string all = as(i, {"zvstatus"});
        if (text) *text = all;
        std::stringstream lines(all);
        std::string l;
        while (std::getline(lines, l)) {
            std::stringstream f(l);
            std::string name, schedd, inq, act, startd, run;
            f >> name >> schedd >> inq >> act >> startd >> run;
            if (name.rfind("zm", 0) == 0 && !run.empty())
                out[name] = Status{schedd, startd, atoi(inq.c_str()), atoi(act.c_str()), atoi(run.c_str())};
        }
        return out;
    }

    // The central manager's log says that the node looked at the step and found its requirements
    // false (the reason the step waits).
    bool passedOver(const std::string &step, const std::string &node) {
        std::string look = "Machine " + node + " looking at step " + step + ":";
        return c.waitFor(look + " and the requirements false", [&] {
            std::string log = c.log(0, "NegotiatorLog");
            for (size_t at = log.find(look); at != std::string::npos; at = log.find(look, at + look.size())) {
                size_t next = log.find(" looking at step ", at + look.size());
                size_t why = log.find("Requirements FALSE; step skipped", at);
                if (why != std::string::npos && (next == std::string::npos || why < next)) return true;
            }
            return false;
        });
    }
    // The history of machine i holds the job, run on the machine (as zvsummary's allocated
    // section shows it).
    bool historyNames(size_t i, const std::string &id, const std::string &machine) {
        std::string history = c.machine(i).spool() + "/history", text;
        bool ok = c.waitFor(id + "'s history record naming " + machine, [&] {
            text = c.command(i, {"zvsummary", "-j", id, "-d", "allocated", history});
            std::stringstream lines(text);
            std::string l;
            while (std::getline(lines, l)) {
                std::stringstream f(l);
                std::string name, jobs;
                f >> name >> jobs;
                if (name == machine && jobs == "1") return true;
            }
            return false;
        });
        if (!ok) ADD_FAILURE() << text;
        return ok;
    }

    Cluster c;
    ClusterUser u;
    std::string cm_debug;
    time_t started = 0;
};

// Without prestarted starters: a prestarted starter that re-reads the configuration with its
// execute-node daemon and is then given a step leaves the step Starting for ever.
class ThreeReconfig : public Three {
protected:
    void SetUp() override {
        c.set("PRESTARTED_STARTERS = 0");
        start();
    }
    // The job waits, passed over by both nodes, until zm3's stanza becomes stanza and its
    // execute-node daemon re-reads the configuration; then it runs there.
    void runsOnceZm3IsReconfigured(const Placed &p, const std::string &stanza) {
        std::string out, id = c.submit(u, p.from, jobFile(p), &out);
        ASSERT_FALSE(id.empty()) << out;
        std::string step = id + ".0";
        for (const char *node : {"zm2", "zm3"}) EXPECT_TRUE(passedOver(step, node));
        EXPECT_EQ("I", queue(0)[step].state);
        c.writeFile(u, "go", "");
        c.machine(2).stanza = stanza;
        c.writeConfig();
        ASSERT_EQ(0, kill(c.daemonPid(2, "Zelva_startd"), SIGHUP));
        EXPECT_TRUE(historyNames(p.from, id, "zm3")) << as(0, {"zvq"});
        std::string text = slurp(c.home(u) + "/" + p.name + ".out");
        EXPECT_NE(text.find("running=" + c.machine(2).execute() + "/"), std::string::npos) << text;
        EXPECT_TRUE(c.stopAll());
    }
};

TEST_F(Three, JobsFromBothQueuesRunWhereTheirRequirementsSayAndEveryMachineSeesTheWholeCluster) {
    std::map<std::string, std::string> want;  // step id -> machine ("" waits)
    std::map<std::string, const Placed *> job;
    std::vector<const Placed *> all;
    for (const Placed &p : kPlaced) all.push_back(&p);
    for (const Placed &p : kNowhere) all.push_back(&p);
    for (const Placed *p : all) {
        std::string out, id = c.submit(u, p->from, jobFile(*p), &out);
        ASSERT_FALSE(id.empty()) << p->name << ": " << out;
        EXPECT_EQ(c.machine(p->from).name, id.substr(0, id.find('.'))) << "numbered by its own queue";
        want[id + ".0"] = p->on;
        job[id + ".0"] = p;
    }

    // Every machine's zvq lists both queues' steps: the placed ones running on their machines.
    auto placedAsWanted = [&](size_t i) {
        std::map<std::string, Row> q = queue(i);
        for (auto &w : want) {
            auto it = q.find(w.first);
            if (it == q.end()) return false;
            if (w.second.empty() ? it->second.state != "I"
                                 : (it->second.state != "R" || it->second.on != w.second))
                return false;
        }
        return true;
    };
    EXPECT_TRUE(c.waitFor(
        "each placed step running on its machine", [&] { return placedAsWanted(0); }, 120))
        << as(0, {"zvq"});
    for (size_t i = 0; i < c.size(); i++)
        EXPECT_TRUE(c.waitFor("zvq on " + c.machine(i).name + " showing every step", [&] {
            return placedAsWanted(i);
        })) << as(i, {"zvq"});

    // Every machine's zvstatus lists the three machines, both job queue daemons up with their three
    // steps each (two of them dispatched), the running steps on their nodes.
    for (size_t i = 0; i < c.size(); i++) {
        std::string text;
        EXPECT_TRUE(c.waitFor("zvstatus on " + c.machine(i).name + " showing the whole cluster", [&] {
            std::map<std::string, Status> s = status(i, &text);
            return s.size() == 3 && s["zm1"].schedd == "Avail" && s["zm2"].schedd == "Avail" &&
                   s["zm1"].inq == 3 && s["zm2"].inq == 3 && s["zm1"].act == 2 && s["zm2"].act == 2 &&
                   s["zm2"].startd != "Down" && s["zm3"].startd != "Down" && s["zm2"].run == 2 &&
                   s["zm3"].run == 2;
        })) << text;
    }

    // The waiting steps: every execute node has looked at them and found the requirements false.
    for (auto &w : want) {
        if (!w.second.empty()) continue;
        for (const char *node : {"zm2", "zm3"}) EXPECT_TRUE(passedOver(w.first, node)) << job[w.first]->name;
    }

    // Let the jobs end: each history record names the machine the job ran on.
    c.writeFile(u, "go", "");
    for (auto &w : want) {
        if (w.second.empty()) continue;
        std::string id = w.first.substr(0, w.first.rfind('.'));
        size_t from = job[w.first]->from;
        EXPECT_TRUE(historyNames(from, id, w.second));
        std::string out = slurp(c.home(u) + "/" + job[w.first]->name + ".out");
        size_t node = w.second == "zm2" ? 1 : 2;
        EXPECT_NE(out.find("running=" + c.machine(node).execute() + "/"), std::string::npos)
            << id << ": " << out;
    }
    EXPECT_EQ(2, c.historyRecords(0));
    EXPECT_EQ(2, c.historyRecords(1));

    // The waiting steps still wait, on every machine's zvq.
    for (size_t i = 0; i < c.size(); i++) {
        std::map<std::string, Row> q = queue(i);
        for (auto &w : want)
            if (w.second.empty()) {
                EXPECT_EQ("I", q[w.first].state) << w.first << " on " << c.machine(i).name;
            }
    }
    for (auto &w : want) {
        if (!w.second.empty()) continue;
        int code = -1;
        std::string id = w.first.substr(0, w.first.rfind('.'));
        std::string out = as(job[w.first]->from, {"zvcancel", id}, &code);
        EXPECT_EQ(0, code) << out;
    }
    EXPECT_TRUE(c.waitFor("the cancelled jobs in the histories",
                          [&] { return c.historyRecords(0) == 3 && c.historyRecords(1) == 3; }));
    EXPECT_TRUE(c.stopAll());
}

// A job waiting for a feature no node has runs once an administrator gives a node the feature and
// its execute-node daemon re-reads the configuration.
TEST_F(ThreeReconfig, WaitingJobRunsOnceReconfigurationGivesANodeItsFeature) {
    runsOnceZm3IsReconfigured({"newFeature", 1, "(Feature == \"new\")", "zm3"}, "\tfeature = fast new\n");
}

// A job that asks for an architecture no node has waits; once a node is configured with it, the
// job runs there, matched also on the operating system the node reports of itself.
TEST_F(ThreeReconfig, AJobIsPlacedByArchitectureAndOperatingSystem) {
    runsOnceZm3IsReconfigured({"byArch", 0, "(Arch == \"testarch\") && (OpSys == \"Linux\")", "zm3"},
                              "\tfeature = fast\n\tarch = testarch\n");
}

// The negotiator says, per report of a node, how it updated the node's record.
class ThreeStatus : public Three {
protected:
    void SetUp() override {
        cm_debug = " D_MACHINE";
        start();
    }
    // The value of a "Keyword = value" line of zvstatus -l.
    static std::string field(const std::string &text, const std::string &key) {
        size_t at = ("\n" + text).find("\n" + key + " ");
        if (at == std::string::npos) return "";
        size_t eq = text.find("= ", at);
        return eq == std::string::npos ? "" : text.substr(eq + 2, text.find('\n', eq) - eq - 2);
    }
    static time_t date(const std::string &text) {
        struct tm t {};
        if (!strptime(text.c_str(), "%c", &t)) return 0;
        t.tm_isdst = -1;
        return mktime(&t);
    }
    int count(const std::string &what) {
        std::string log = c.log(0, "NegotiatorLog");
        int n = 0;
        for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) n++;
        return n;
    }
    // Waits for k more reports of zm3 and says whether the initiators were built again meanwhile.
    bool rebuiltOverReports(int k, int &rebuilt) {
        int reports = count("Updating from context for zm3");
        EXPECT_TRUE(c.waitFor("more reports of zm3",
                              [&] { return count("Updating from context for zm3") >= reports + k; }));
        int now = count("Updating initiators for zm3");
        bool more = now != rebuilt;
        rebuilt = now;
        return more;
    }
};

// zvstatus -l shows what the daemons have: the job queue daemon's running steps, when the execute
// node read its configuration and when the negotiator last heard from the machine.
TEST_F(ThreeStatus, LongListingShowsTheRunningCountAndTheTimeStamps) {
    const Placed jobs[] = {{"runsOnZm2", 0, "(Machine == \"zm2\")", "zm2"},
                           {"runsOnZm3", 0, "(Machine == \"zm3\")", "zm3"}};
    for (const Placed &p : jobs) {
        std::string out, id = c.submit(u, p.from, jobFile(p), &out);
        ASSERT_FALSE(id.empty()) << out;
    }
    std::string text;
    EXPECT_TRUE(c.waitFor("zm1's two steps running", [&] {
        std::map<std::string, Status> s = status(0, &text);
        return s["zm1"].act == 2 && s["zm2"].run == 1 && s["zm3"].run == 1;
    })) << text;
    EXPECT_TRUE(c.waitFor("ScheddRunning = 2 for zm1", [&] {
        text = as(0, {"zvstatus", "-l", "zm1"});
        return field(text, "ScheddRunning") == "2";
    })) << text;
    std::string got = c.command(0, {"zv_cluster_client", "machdata", "zm1", "815"});
    EXPECT_NE(got.find("value 2"), std::string::npos) << got;

    // The node's configuration time lies within the run; the negotiator's time stamp of it is
    // recent.
    text = as(0, {"zvstatus", "-l", "zm3"});
    // The node reports its subnet: its address without the last part.
    EXPECT_EQ(field(text, "Subnet") + ".", c.block()) << text;
    time_t config = date(field(text, "ConfigTimeStamp"));
    EXPECT_GE(config, started) << text;
    EXPECT_LE(config, time(nullptr)) << text;
    EXPECT_TRUE(c.waitFor("zm3's time stamp within two polling intervals", [&] {
        time_t asked = time(nullptr);
        text = as(0, {"zvstatus", "-l", "zm3"});
        time_t stamp = date(field(text, "TimeStamp"));
        return stamp >= asked - 2 && stamp <= time(nullptr);
    })) << text;

    // Its initiators are built once per configuration, not at every report.
    int rebuilt = count("Updating initiators for zm3");
    EXPECT_GE(rebuilt, 1);
    rebuiltOverReports(3, rebuilt);
    EXPECT_FALSE(rebuiltOverReports(3, rebuilt)) << "rebuilt at a report without a new configuration";

    // A changed configuration read again: a new time, the initiators built once more, then not.
    ASSERT_TRUE(c.waitFor("a second past the configuration's time", [&] { return time(nullptr) > config; }));
    c.machine(2).stanza = "\tfeature = fast new\n";
    c.writeConfig();
    int before = rebuilt;
    ASSERT_EQ(0, kill(c.daemonPid(2, "Zelva_startd"), SIGHUP));
    EXPECT_TRUE(c.waitFor("zm3's new configuration time", [&] {
        text = as(0, {"zvstatus", "-l", "zm3"});
        return date(field(text, "ConfigTimeStamp")) > config;
    })) << text;
    EXPECT_TRUE(c.waitFor("zm3's initiators built again",
                          [&] { return count("Updating initiators for zm3") > before; }));
    rebuilt = count("Updating initiators for zm3");
    EXPECT_EQ(rebuilt, before + 1);
    EXPECT_FALSE(rebuiltOverReports(3, rebuilt)) << "rebuilt at a report after the re-read";

    c.writeFile(u, "go", "");
    EXPECT_TRUE(c.waitFor("both jobs in the history", [&] { return c.historyRecords(0) == 2; }));
    EXPECT_TRUE(c.stopAll());
}

}  // namespace

namespace {
// After re-reads of the negotiator's configuration every machine is still listed by zvstatus, on
// every machine.
TEST_F(Three, AfterSighupsToTheNegotiatorZvstatusListsEveryMachine) {
    for (size_t i = 0; i < c.size(); i++) {
        std::string text;
        ASSERT_TRUE(c.waitFor("zvstatus on " + c.machine(i).name + " listing the three machines", [&] {
            return status(i, &text).size() == 3;
        })) << text;
    }
    for (int k = 1; k <= 3; k++) {
        ASSERT_EQ(0, kill(c.daemonPid(0, "Zelva_negotiator"), SIGHUP));
        ASSERT_TRUE(c.waitFor("the negotiator's re-read", [&] {
            std::string log = c.log(0, "NegotiatorLog");
            int n = 0;
            for (size_t at = log.find("Re reading config file"); at != std::string::npos;
                 at = log.find("Re reading config file", at + 1))
                n++;
            return n >= k;
        }));
    }
    for (size_t i = 0; i < c.size(); i++) {
        std::string text;
        EXPECT_TRUE(c.waitFor("zvstatus on " + c.machine(i).name + " still listing the three machines", [&] {
            std::map<std::string, Status> s = status(i, &text);
            return s.size() == 3 && s["zm2"].startd != "Down" && s["zm3"].startd != "Down";
        })) << text;
    }
    EXPECT_TRUE(c.stopAll());
}
}  // namespace
