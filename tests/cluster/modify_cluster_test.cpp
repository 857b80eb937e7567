// Step modification on a three-machine cluster of the real programs, through the commands users
// and administrators run: an extended wall-clock limit holds on the negotiator's clock under
// hold-and-defer and backfill (the step outlives its old limit and ends at the new one), refusals print their
// reasons, and zvrunscheduler asks for a cycle.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <sstream>
#include <string>

#include "Cluster.h"

using namespace zvcluster;

namespace {

// The lines of text that hold any of the words.
std::string lines(const std::string &text, const std::vector<std::string> &words) {
    std::stringstream in(text);
    std::string line, out;
    while (std::getline(in, line))
        for (const auto &w : words)
            if (line.find(w) != std::string::npos) {
                out += line + "\n";
                break;
            }
    return out;
}

class ModifyBase {
protected:
    // Three machines with the settings; the last machine's classes, when given, are its own.
    void startCluster(const std::vector<std::string> &settings, const std::string &last_classes = "") {
        std::string why = Cluster::missing();
        if (!why.empty()) GTEST_SKIP() << why;
        for (const auto &l : settings) c.set(l);
        c.machines(3);
        if (!last_classes.empty()) c.machine(2).stanza += "\tCLASS = " + last_classes + "\n";
        ASSERT_TRUE(c.prepare(&why)) << why;
        c.startAll();
        ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp(); }));
        ASSERT_TRUE(c.waitFor("the execute nodes known", [&] { return c.machinesKnown(); }));
        a = c.user("zvmda");
        ASSERT_FALSE(a.name.empty());
        // The administrator's commands run from a home of their own, as the users' do.
        mkdir(c.home(root).c_str(), 0700);
    }
    void stopCluster() {
        if (!Cluster::missing().empty()) return;
        EXPECT_TRUE(c.stopAll()) << c.listing();
    }
    // A job of a's that sleeps long, with the keywords; its step's id.
    std::string submit(const std::string &name, const std::string &keywords) {
        c.writeFile(a, name + ".cmd",
                    "#!/bin/sh\n# @ job_name = " + name +
                        "\n# @ output = /dev/null\n# @ error = /dev/null\n" + keywords +
                        "# @ queue\nexec sleep 600\n");
        int code = -1;
        std::string out = c.commandAs(a, 0, {"zvsubmit", name + ".cmd"}, &code);
        std::smatch m;
        if (code != 0 || !std::regex_search(out, m, std::regex("\"(zm1\\.[0-9]+)\""))) {
            ADD_FAILURE() << "zvsubmit: " << code << " " << out;
            return "";
        }
        return std::string(m[1]) + ".0";
    }
    int modify(const ClusterUser &u, std::vector<std::string> args, std::string *out) {
        args.insert(args.begin(), "zvmodify");
        int code = -1;
        *out = c.commandAs(u, 0, args, &code);
        return code;
    }

    Cluster c;
    ClusterUser a;
    ClusterUser root{"root", 0, 0, {}};
};

class Modify : public ModifyBase, public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        std::vector<std::string> settings;
        if (*GetParam()) settings.push_back(std::string("SCHEDULER_TYPE = ") + GetParam());
        startCluster(settings);
    }
    void TearDown() override { stopCluster(); }
};

// No cycles of the negotiator's own: each waits for zvrunscheduler.
class ModifyOnRequest : public ModifyBase, public ::testing::Test {
protected:
    void SetUp() override {
        startCluster({"NEGOTIATOR_INTERVAL = 0", "other: type = class", "CLASS = No_Class(2)"}, "other(2)");
    }
    void TearDown() override { stopCluster(); }
};

TEST_P(Modify, AnExtendedLimitHoldsAndRefusalsSayWhy) {
    std::string step = submit("short", "# @ wall_clock_limit = 00:00:20\n");
    ASSERT_FALSE(step.empty());
    ASSERT_TRUE(c.waitFor("the step runs", [&] { return c.stepState(a, step) == "R"; })) << c.listing();
    long long started = time(nullptr);
    std::string out;
    ASSERT_EQ(modify(root, {"-W", "1", step}, &out), 0) << out;
    EXPECT_NE(out.find("zvmodify: request has been sent to Zelvane."), std::string::npos) << out;
    ASSERT_TRUE(c.waitFor("zvq -l shows the new hard limit", [&] {
        return c.commandAs(a, 0, {"zvq", "-l", step}).find("Wall Clk Hard Limit: 0:01:20") !=
               std::string::npos;
    })) << c.commandAs(a, 0, {"zvq", "-l", step});

    // Refusals: a running step's resources, and a user asking for an administrator's change.
    EXPECT_EQ(modify(root, {"-c", "2", step}, &out), 1) << out;
    EXPECT_NE(out.find("can be changed only while it waits: " + step), std::string::npos) << out;
    EXPECT_NE(out.find("zvmodify: request has not been sent to Zelvane."), std::string::npos) << out;
    EXPECT_EQ(modify(a, {"-s", "5", step}, &out), 1) << out;
    EXPECT_NE(out.find("Only a Zelvane administrator may change"), std::string::npos) << out;
    EXPECT_EQ(modify(root, {"-W", "1", "zm1.999.0"}, &out), 1) << out;
    EXPECT_NE(out.find("The step does not exist: zm1.999.0."), std::string::npos) << out;

    // The interval is not 0: the negotiator runs its own cycles; a user may not ask at all.
    int code = -1;
    out = c.commandAs(root, 0, {"zvrunscheduler"}, &code);
    EXPECT_EQ(code, 1) << out;
    EXPECT_NE(out.find("every NEGOTIATOR_INTERVAL seconds"), std::string::npos) << out;
    out = c.commandAs(a, 0, {"zvrunscheduler"}, &code);
    EXPECT_EQ(code, 1) << out;
    EXPECT_NE(out.find("Only a Zelvane administrator may ask for a scheduling cycle."), std::string::npos)
        << out;

    // Past its old limit (20 s from the start, and some) the step still runs.
    ASSERT_TRUE(c.waitFor(
        "the old limit well past", [&] { return time(nullptr) >= started + 30; }, 60));
    EXPECT_EQ(c.stepState(a, step), "R") << c.listing();
    const std::string fired = "Step " + step + " exceeded the hard wallclock limit";
    EXPECT_EQ(c.log(0, "NegotiatorLog").find(fired), std::string::npos);
    // The new limit ends it: the negotiator's clock fires once, and the step leaves the queue.
    ASSERT_TRUE(c.waitFor(
        "the new limit reached", [&] { return c.log(0, "NegotiatorLog").find(fired) != std::string::npos; },
        120))
        << lines(c.log(0, "NegotiatorLog"), {step});
    EXPECT_TRUE(c.waitFor("the step gone", [&] { return c.stepState(a, step).empty(); })) << c.listing();
}

INSTANTIATE_TEST_SUITE_P(Schedulers, Modify, ::testing::Values("", "BACKFILL"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                             return std::string(*i.param ? i.param : "HoldAndDefer");
                         });

TEST_F(ModifyOnRequest, AnIdleStepMovesToTheOtherClassAndStartsOnTheCommandsCycle) {
    std::string step = submit("moved", "");
    ASSERT_FALSE(step.empty());
    ASSERT_TRUE(c.waitFor("the negotiator has the step", [&] {
        return c.logHas(0, "NegotiatorLog", "Step " + step + " filed");
    })) << c.listing();
    EXPECT_EQ(c.stepState(a, step), "I");
    std::string out;
    // A class the configuration does not define is refused, whatever its text; nothing is stored.
    for (const char *bad : {"nosuchclass", "small;touch x $(id)"}) {
        EXPECT_EQ(modify(a, {"-C", bad, step}, &out), 1) << out;
        EXPECT_NE(out.find(std::string("The class is not defined in the configuration: ") + bad + "."),
                  std::string::npos)
            << out;
        EXPECT_EQ(out.find("has been sent"), std::string::npos) << out;
    }
    EXPECT_EQ(c.commandAs(a, 0, {"zvq", "-l", step}).find("Class: nosuchclass"), std::string::npos);
    ASSERT_EQ(modify(a, {"-C", "other", step}, &out), 0) << out;
    ASSERT_TRUE(c.waitFor("zvq -l shows the new class", [&] {
        return c.commandAs(a, 0, {"zvq", "-l", step}).find("Class: other") != std::string::npos;
    }));
    EXPECT_EQ(c.stepState(a, step), "I") << "no cycle ran of its own";
    int code = -1;
    out = c.commandAs(root, 0, {"zvrunscheduler"}, &code);
    ASSERT_EQ(code, 0) << out;
    EXPECT_NE(out.find("zvrunscheduler: request has been sent to Zelvane."), std::string::npos) << out;
    ASSERT_TRUE(c.waitFor("the step runs", [&] { return c.stepState(a, step) == "R"; }))
        << lines(c.log(0, "NegotiatorLog"), {step, "RunScheduler", "Posting", "Dispatching", "Not Run"});
    EXPECT_NE(c.commandAs(a, 0, {"zvq", "-l", step}).find("Allocated Host: zm3"), std::string::npos)
        << c.commandAs(a, 0, {"zvq", "-l", step});
    c.commandAs(a, 0, {"zvcancel", step}, &code);
}

// Every attribute zvmodify changes of an idle step (no cycle runs of its own, so it stays idle) is
// in zvq -l afterwards; the administrator's ones from root, the owner's from the owner.
TEST_F(ModifyOnRequest, EachAttributeOfAnIdleStepShowsInTheLongListing) {
    std::string step = submit("each", "");
    ASSERT_FALSE(step.empty());
    ASSERT_TRUE(c.waitFor("the negotiator has the step", [&] {
        return c.logHas(0, "NegotiatorLog", "Step " + step + " filed");
    })) << c.listing();
    struct Change {
        bool admin;
        std::vector<std::string> args;
        std::string shown;
    } changes[] = {
        {false, {"-c", "2"}, "ConsumableCpus(2)"},
        // Megabytes, shown in the largest unit they reach.
        {false, {"-m", "64"}, "ConsumableMemory(64.000 mb)"},
        {false, {"-m", "4294967296000"}, "ConsumableMemory(3.906 eb)"},
        {false, {"-a", "acct7"}, "            Account: acct7\n"},
        {true, {"-s", "5"}, "    System Priority: 5\n"},
        {true, {"-p", "nopreempt"}, "        Preemptable: no\n"},
        {true, {"-x", "2"}, "   Execution Factor: 2\n"},
    };
    for (const Change &ch : changes) {
        SCOPED_TRACE(ch.args[0]);
        std::vector<std::string> args = ch.args;
        args.push_back(step);
        std::string out;
        ASSERT_EQ(modify(ch.admin ? root : a, args, &out), 0) << out;
        EXPECT_TRUE(c.waitFor("zvq -l shows it", [&] {
            return c.commandAs(a, 0, {"zvq", "-l", step}).find(ch.shown) != std::string::npos;
        })) << c.commandAs(a, 0, {"zvq", "-l", step});
    }
    EXPECT_EQ(c.stepState(a, step), "I");
    int code = -1;
    c.commandAs(a, 0, {"zvcancel", step}, &code);
}

}  // namespace
