// zvq -s on a one-machine cluster of the real daemons: each waiting step gets its first reason,
// or the verdict that it fits. The negotiator runs a cycle only when the test asks (134), so no
// step moves between its arrangement and the analysis.
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Cluster.h"

using namespace zvcluster;

namespace {

// Builds a one-step job command file. The extra keywords go in just before the queue line, so each
// one must bring its own "# @ " and end in a newline, or the queue line would be joined to it. The
// body follows the queue line as the step's shell script.
std::string jobFile(const std::string &name, const std::string &extra, const std::string &body = "exit 0") {
    return "#!/bin/sh\n# @ job_name = " + name + "\n# @ output = /dev/null\n# @ error = /dev/null\n" + extra +
           "# @ queue\n" + body + "\n";
}

std::string tomorrow() {
    // One day ahead keeps the start date in the future however long the test takes. It is written
    // in local time, as month/day/year and a 24-hour clock.
    time_t t = time(nullptr) + 86400;
    struct tm tmv;
    localtime_r(&t, &tmv);
    char buf[64];
    strftime(buf, sizeof buf, "%m/%d/%Y %H:%M:%S", &tmv);
    return buf;
}

// The lines of the analysis after the step's banner, empty lines dropped.
std::vector<std::string> reasonLines(const std::string &out, const std::string &step) {
    std::vector<std::string> lines;
    // The space after the step id keeps a step ending in ".1" from matching the banner of one
    // ending in ".10".
    std::string head = "EVALUATIONS FOR JOB STEP " + step + " ";
    size_t at = out.find(head);
    // Without a banner the result is empty, which fails both callers: check() finds fewer lines
    // than it expects, and clusterWide() matches none.
    if (at == std::string::npos) return lines;
    // Reading starts on the line after the banner and runs to the end of the output, so whatever
    // follows the analysis is returned too.
    std::stringstream s(out.substr(out.find('\n', at) + 1));
    std::string l;
    while (std::getline(s, l))
        if (!l.empty()) lines.push_back(l);
    return lines;
}

// One query and the opening of its answer. Each expected text is only a part of its line, but its
// place counts: entry 0 must be in the first non-empty line after the banner, entry 1 in the
// second, and so on.
struct Row {
    const char *what;
    const char *job;  // the key of the step in the test's map
    // When empty, zvq is run without -h.
    std::vector<std::string> hosts;
    std::vector<std::string> expected;  // the first lines after the banner, in order
};

class StepAnalysis : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why = Cluster::missing();
        if (!why.empty()) GTEST_SKIP() << why;
        if (std::string p = unbuilt({"zvsubmit", "zvq", "zvhold"}); !p.empty())
            GTEST_SKIP() << p << " is not built";
        c.machines(1);
        // Each class isolates one reason. small has two slots on the machine but maxjobs 1, so the
        // limit stops a second step and not a lack of slots. zero has a slot but may run nothing.
        // nomach has a stanza but is not in the machine's CLASS list, so its configured initiators
        // come to 0.
        c.set(
            "NEGOTIATOR_INTERVAL = 0\n"
            "small: type = class\n\tmaxjobs = 1\n"
            "zero: type = class\n\tmaxjobs = 0\n"
            "nomach: type = class\n\tmaxjobs = 5\n");
        // Three starters leave one free beside the two steps the test keeps running, so a batch
        // step still fits. The single slot of class one is used up by the first of those two.
        c.machine(0).stanza = "\tCLASS = batch(4) small(2) one(1) zero(1)\n\tMAX_STARTERS = 3\n";
        ASSERT_TRUE(c.prepare(&why)) << why;
        ann = c.user("zvsa");
        bob = c.user("zvsb");
        ASSERT_FALSE(ann.name.empty() || bob.name.empty()) << "useradd failed";
        // Bob may have one step in the queue.
        c.set(bob.name + ": type = user\n\tmax_queued = 1\n");
        // Bob's stanza needs his account name, which is known only after prepare(), so the
        // configuration is written again. No daemon runs yet: each test starts them after SetUp.
        c.writeConfig();
    }
    void TearDown() override {
        // googletest calls TearDown after a skip in SetUp as well, when there may be no cluster to
        // stop.
        if (!IsSkipped()) {
            EXPECT_TRUE(c.stopAll()) << c.listing();
        }
    }

    // Submits a command file named after the key and returns the id of the job's first step,
    // numbered 0. The checks are EXPECTs because an ASSERT cannot be used in a function that
    // returns a value.
    std::string submit(const ClusterUser &u, const std::string &key, const std::string &text) {
        c.writeFile(u, key + ".cmd", text);
        std::string out, id = c.submit(u, 0, key + ".cmd", &out);
        EXPECT_FALSE(id.empty()) << key << ": " << out;
        std::string step = id + ".0";
        // The negotiator must have the step before a cycle can start it or an analysis can judge
        // it, and this log line is the sign that it has.
        EXPECT_TRUE(c.logHas(0, "NegotiatorLog", "Step " + step + " enqueued")) << key;
        return step;
    }
    // Asks the negotiator for one scheduling cycle over its stream port, since NEGOTIATOR_INTERVAL
    // = 0 leaves the cycles to the test. A failed ASSERT here leaves only this function, and the
    // caller goes on.
    void cycle() {
        std::string out = c.command(0, {"zv_cluster_client", "runsched", c.machine(0).addr,
                                        std::to_string(c.port("NEGOTIATOR_STREAM_PORT"))});
        ASSERT_NE(std::string::npos, out.find("answer 0")) << out;
    }
    // Always asks as ann, also about bob's steps. The hosts go last, each as an argument of its
    // own after -h.
    std::string analyse(const std::string &step, const std::vector<std::string> &hosts, int *code) {
        std::vector<std::string> args = {"zvq", "-s", step};
        if (!hosts.empty()) {
            args.push_back("-h");
            args.insert(args.end(), hosts.begin(), hosts.end());
        }
        return c.commandAs(ann, 0, args, code);
    }
    void check(const Row &r) {
        SCOPED_TRACE(r.what);
        // Starts at -1 so that a status that was never filled in is not taken for success.
        int code = -1;
        // The key must have been filled by an earlier submit(): operator[] would quietly add an
        // empty step id for an unknown one.
        std::string step = steps[r.job];
        std::string out = analyse(step, r.hosts, &code);
        EXPECT_EQ(0, code) << out;
        EXPECT_EQ(std::string::npos, out.find("2512-301")) << "every query of the snapshot is answered:\n"
                                                           << out;
        std::vector<std::string> got = reasonLines(out, step);
        // An ASSERT, because the loop below indexes got by the expected lines. It ends only this
        // row, and the caller goes on to the next. Further lines in the answer are allowed and not
        // looked at.
        ASSERT_GE(got.size(), r.expected.size()) << out;
        for (size_t k = 0; k < r.expected.size(); k++)
            EXPECT_NE(std::string::npos, got[k].find(r.expected[k])) << "line " << k << ":\n" << out;
        EXPECT_NE(std::string::npos, out.find("=============== Job Step " + step))
            << "the long listing first";
    }

    Cluster c;
    ClusterUser ann, bob;
    // Step ids by the short key that the rows use.
    std::map<std::string, std::string> steps;
};

TEST_F(StepAnalysis, EachWaitingStepGetsItsFirstReason) {
    c.startAll();
    ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp(); }));
    ASSERT_TRUE(c.waitFor("the execute node known", [&] { return c.machinesKnown(); }));
    // Keeps a step running until a file named go appears in its working directory; the end of the
    // test creates it.
    const std::string forever = "while [ ! -e go ]; do sleep 0.2; done";
    // Two steps that the one cycle starts, and the steps that wait behind them.
    steps["holder"] = submit(bob, "holder", jobFile("holder", "# @ class = one\n", forever));
    steps["running"] = submit(ann, "running", jobFile("running", "# @ class = small\n", forever));
    cycle();
    // No cycle is asked for after this point, so the steps submitted from here on stay where they
    // are. Submitted before the cycle, a step such as fits could have been started.
    ASSERT_TRUE(c.waitFor("two steps running", [&] {
        return c.stepState(ann, steps["holder"]) == "R" && c.stepState(ann, steps["running"]) == "R";
    })) << c.listing();
    steps["fits"] = submit(ann, "fits", jobFile("fits", "# @ class = batch\n"));
    // Class batch has free slots, so the requirement is what stands in the way.
    steps["req"] =
        submit(ann, "req", jobFile("req", "# @ class = batch\n# @ requirements = (Arch == \"sparc\")\n"));
    steps["nomach"] = submit(ann, "nomach", jobFile("nomach", "# @ class = nomach\n"));
    steps["small"] = submit(ann, "small", jobFile("small", "# @ class = small\n"));
    steps["zero"] = submit(ann, "zero", jobFile("zero", "# @ class = zero\n"));
    steps["one"] = submit(ann, "one", jobFile("one", "# @ class = one\n"));
    steps["image"] =
        submit(ann, "image", jobFile("image", "# @ class = batch\n# @ image_size = 4000000000\n"));
    steps["held"] = submit(ann, "held", jobFile("held", "# @ class = batch\n# @ hold = user\n"));
    steps["queued"] = submit(bob, "queued", jobFile("queued", "# @ class = batch\n"));
    {
        // The first step asks for an architecture the machine does not have, so it never ends and
        // the second step's dependency stays open.
        std::string first = submit(ann, "dep",
                                   "#!/bin/sh\n# @ job_name = dep\n# @ step_name = first\n# @ class = batch\n"
                                   "# @ requirements = (Arch == \"sparc\")\n# @ output = /dev/null\n"
                                   "# @ error = /dev/null\n# @ queue\n# @ step_name = second\n"
                                   "# @ class = batch\n# @ dependency = (first == 0)\n# @ queue\nexit 0\n");
        // submit() returns the id of step 0, and the dependent step is number 1 of the same job,
        // so an id ending in ".0" becomes one ending in ".1".
        steps["dep"] = first.substr(0, first.size() - 1) + "1";
    }
    steps["later"] =
        submit(ann, "later", jobFile("later", "# @ class = batch\n# @ startdate = " + tomorrow() + "\n"));

    // For the steps that fit, SUMMARY as the first line also shows that no reason was printed
    // ahead of the verdict.
    std::vector<Row> rows = {
        {"requirements no machine meets", "req", {}, {"The requirements specified in the job command file"}},
        {"a class with a stanza the machine does not serve",
         "nomach",
         {},
         {"The class of this job step is \"nomach\".",
          "configured initiators of this class on all machines in the cluster: 0",
          "Minimum number of initiators of this class required by job step: 1",
          "The number of configured initiators of this class is not sufficient"}},
        {"class maxjobs 1 with a step of it running",
         "small",
         {},
         {"associated with the Zelvane class \"small\".", "The \"maxjobs\" limit of this class: 1",
          "The number of \"running\" job steps of this class is at the \"maxjobs\" limit."}},
        {"class maxjobs 0 with none running",
         "zero",
         {},
         {"associated with the Zelvane class \"zero\".", "The \"maxjobs\" limit of this class: 0"}},
        {"a class of one slot in use",
         "one",
         {},
         {"The class of this job step is \"one\".",
          "available initiators of this class on all machines in the cluster: 0",
          "Minimum number of initiators of this class required by job step: 1",
          "The number of available initiators of this class is not sufficient"}},
        {"image_size above the machine",
         "image",
         {},
         {"The effective value of \"image_size\" of this job step: 4000000000 KB.",
          "No machine in the Zelvane cluster can meet the image_size requirement"}},
        {"user max_queued 1",
         "queued",
         {},
         {"The status of job step is : Not Queued",
          "User = " + bob.name +
              " or Group = No_Group has reached the maximum number jobs allowed in the queue."}},
        {"a dependency on an unfinished step",
         "dep",
         {},
         {"The status of job step is : ", "This job step has a dependency which is not yet resolved.",
          "The following dependency expression is associated with this job step: (first == 0)"}},
        {"held", "held", {}, {"The status of job step is : User Hold", "Since job step status is not Idle"}},
        {"deferred", "later", {}, {"The status of job step is : Deferred", "The job is being held until"}},
        {"a running step",
         "running",
         {},
         {"The status of job step is : Running", "Since job step status is not Idle"}},
        {"a step that fits",
         "fits",
         {},
         {"SUMMARY", "This Zelvane cluster has sufficient resources to run this job step.",
          "Dynamic constraints and other scheduling requirements"}},
        {"a step that fits, with -h of the machine",
         "fits",
         {"zm1"},
         {"SUMMARY",
          "The machine in the specified host list has sufficient resources to run this job step."}},
    };
    for (const Row &r : rows) check(r);

    // An unknown host beside a known one is reported, but the query still succeeds, and with two
    // hosts listed the verdict is in the plural. With only unknown hosts there is nothing to
    // analyse and zvq exits with 1.
    int code = -1;
    std::string out = analyse(steps["fits"], {"zm1", "nosuch"}, &code);
    EXPECT_EQ(0, code) << out;
    EXPECT_NE(std::string::npos,
              out.find("2512-425 Machine \"nosuch\" specified in the host list is not known"));
    EXPECT_NE(std::string::npos,
              out.find("The machines in the specified host list have sufficient resources"))
        << out;
    out = analyse(steps["fits"], {"nosuch"}, &code);
    EXPECT_EQ(1, code) << out;
    EXPECT_NE(std::string::npos,
              out.find("2512-426 None of the machines in the specified host list is known"));
    EXPECT_NE(std::string::npos, out.find("2512-281 This operation did not terminate normally")) << out;

    // Lets the two looping steps end before TearDown stops the cluster. Each user needs a file, as
    // each step looks in its own owner's directory.
    c.writeFile(ann, "go", "");
    c.writeFile(bob, "go", "");
}

}  // namespace

namespace {

// Settings of the whole cluster that keep every step away: the one step gets the reason.
struct ClusterWide {
    // One configuration line without its newline, which clusterWide() adds.
    const char *setting;
    // Parts of lines that must appear in this order; other lines may stand between them.
    std::vector<std::string> expected;
};

// Takes a cluster that SetUp has prepared but not started, because the setting must be in the
// configuration before the daemons read it. No cycle is run: the step is only queued and then
// analysed.
void clusterWide(Cluster &c, const ClusterUser &u, const ClusterWide &w) {
    c.set(std::string(w.setting) + "\n");
    c.writeConfig();
    c.startAll();
    ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp(); }));
    ASSERT_TRUE(c.waitFor("the execute node known", [&] { return c.machinesKnown(); }));
    c.writeFile(u, "j.cmd", jobFile("j", "# @ class = batch\n"));
    std::string out, id = c.submit(u, 0, "j.cmd", &out);
    ASSERT_FALSE(id.empty()) << out;
    ASSERT_TRUE(c.logHas(0, "NegotiatorLog", "Step " + id + ".0 enqueued"));
    int code = -1;
    out = c.commandAs(u, 0, {"zvq", "-s", id + ".0"}, &code);
    EXPECT_EQ(0, code) << out;
    // k is the number of expected texts found so far and moves on only when the next one turns up,
    // at most one per line. With the four texts of START = F it must reach 4; one that is absent
    // or comes too early leaves it short.
    size_t k = 0;
    for (const std::string &l : reasonLines(out, id + ".0"))
        if (k < w.expected.size() && l.find(w.expected[k]) != std::string::npos) k++;
    EXPECT_EQ(w.expected.size(), k) << "the lines in order:\n" << out;
}

}  // namespace

TEST_F(StepAnalysis, StartFalseOnTheOnlyMachine) {
    clusterWide(c, ann,
                {"START = F",
                 {"SUMMARY", "This Zelvane cluster does not have sufficient resources at the present time",
                  "   Class : batch",
                  "This job step can not be started since the START expressions of all the machines in the "
                  "cluster evaluate to FALSE."}});
}

TEST_F(StepAnalysis, PriorityThresholdAboveTheStep) {
    clusterWide(c, ann,
                {"SYSPRIO_THRESHOLD_TO_IGNORE_STEP = 1000000",
                 {"The job step can not be run because its q_sysprio value is below 1000000, the threshold "
                  "specified by the SYSPRIO_THRESHOLD_TO_IGNORE_STEP keyword."}});
}

// A step whose output file its owner cannot write: both machines refuse it in turn. While both
// refusals stand, zvq -s opens with that and names each machine with the reason its node gave.
// With a reject limit the third refusal holds the step and mails the owner the reason; without
// one the owner hears once that no machine takes it, however often it is refused again.
struct RejectedCase {
    const char *name;
    const char *settings;
    const char *mail;   // what the one mail of the step says
    int refusals;       // refusals the negotiator logs before the mails are counted
    const char *state;  // the step's state then (null: any)
};

// Holds no cluster: the test builds its own, since it needs two machines and settings that differ
// by case.
class StepAnalysisRejected : public ::testing::TestWithParam<RejectedCase> {};

TEST_P(StepAnalysisRejected, EveryMachineNamedWithItsReasonAndTheOwnerToldOnce) {
    const RejectedCase &k = GetParam();
    std::string why = Cluster::missing({"zvsubmit", "zvq"});
    if (!why.empty()) GTEST_SKIP() << why;
    Cluster c;
    c.machines(2);
    c.set(k.settings);
    ASSERT_TRUE(c.prepare(&why)) << why;
    ClusterUser u = c.user("zvsr");
    ASSERT_FALSE(u.name.empty()) << "useradd failed";
    // A directory its owner may not write in.
    std::string closed = c.dir() + "/closedout";
    fs::create_directories(closed);
    // Sets the mode outright, as the umask may have narrowed it. The user can enter the directory,
    // but only the account running the test can create files in it, so opening r.out fails on
    // either node.
    chmod(closed.c_str(), 0755);
    c.writeFile(u, "r.cmd",
                "#!/bin/sh\n# @ job_name = r\n# @ output = " + closed +
                    "/r.out\n# @ error = /dev/null\n"
                    "# @ notification = error\n# @ queue\nexit 0\n");
    c.startAll();
    ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp(); }));
    ASSERT_TRUE(c.waitFor("the execute nodes known", [&] { return c.machinesKnown(); }));
    std::string out, id = c.submit(u, 0, "r.cmd", &out);
    ASSERT_FALSE(id.empty()) << out;
    std::string step = id + ".0";
    // Returns the line with the given machine's refusal, or an empty string when it has none.
    auto line = [&](const std::string &text, const std::string &machine) {
        for (const std::string &l : linesOf(text))
            if (l.find(machine + " : This machine rejected the job step: ") != std::string::npos) return l;
        return std::string();
    };
    int code = -1;
    // Both refusals must show in one and the same answer, and each stands only for the deferral
    // time, so zvq is asked again until they do. The checks that follow read the answer that ended
    // the wait.
    ASSERT_TRUE(c.waitFor(
        "zvq -s naming both machines",
        [&] {
            out = c.commandAs(u, 0, {"zvq", "-s", step}, &code);
            return !line(out, c.machine(0).name).empty() && !line(out, c.machine(1).name).empty();
        },
        90))
        << out << c.log(0, "SchedLog");
    EXPECT_EQ(0, code) << out;
    for (size_t i = 0; i < 2; i++)
        EXPECT_NE(std::string::npos, line(out, c.machine(i).name).find("Cannot open stdout file")) << out;
    EXPECT_NE(std::string::npos,
              out.find("Every machine in the Zelvane cluster that could run this job step has rejected it."))
        << out;
    EXPECT_NE(std::string::npos,
              out.find("This Zelvane cluster does not have sufficient resources at the present time"))
        << out;
    // The sentence found just above says "have sufficient resources", so it does not trip this
    // check for the opposite verdict.
    EXPECT_EQ(std::string::npos, out.find("has sufficient resources")) << out;
    // The owner is told, with the reason, once.
    ASSERT_TRUE(c.waitFor(
        "the mail", [&] { return c.mailsWith(k.mail) > 0; }, 300))
        << c.listing();
    // Mails are counted only after this many refusals, so that a repeated mail has had its chance
    // to be sent. With two machines, four refusals mean that at least one machine has refused the
    // step again.
    ASSERT_TRUE(c.waitFor(
        "the refusals logged",
        [&] {
            return occurrences(c.log(0, "NegotiatorLog"),
                               "Adding rejected_step_mach to rejectqueue for step " + step) >=
                   static_cast<size_t>(k.refusals);
        },
        300))
        << c.listing();
    // Counts only mails that name this step, carry the expected text and give the node's reason.
    int told = 0;
    for (const std::string &m : c.mails())
        if (m.find(step) != std::string::npos && m.find(k.mail) != std::string::npos &&
            m.find("Cannot open stdout file") != std::string::npos)
            told++;
    EXPECT_EQ(1, told);
    if (k.state) {
        EXPECT_TRUE(c.waitFor("the step's state", [&] { return c.stepState(u, step) == k.state; }))
            << c.commandAs(u, 0, {"zvq"});
    }
    EXPECT_TRUE(c.stopAll()) << c.listing();
}

// At the limit, two machines can give only two refusals before a deferral of 60 seconds has to run
// out, so the third comes about a minute later; the 300-second waits leave room for that. Without
// a limit the step is tried again and again, so no fixed state can be expected.
const RejectedCase kRejectedCases[] = {
    {"AtTheRejectLimit",
     "REJECT_LIMIT = 3\nREJECT_ACTION = 1\nREJECT_HOLD_TYPE = 1\nNEGOTIATOR_REJECT_DEFER = 60\n",
     "has been put on system hold because it has been rejected 3 time(s).", 3, "S"},
    {"WithoutALimit", "NEGOTIATOR_REJECT_DEFER = 5\n", "cannot run on any machine", 4, nullptr},
};

// The case name ends up in the test's name, so it must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, StepAnalysisRejected, ::testing::ValuesIn(kRejectedCases),
                         [](const auto &i) { return std::string(i.param.name); });
