// More of the road of a job on a real one-machine cluster, as its owner submits it with zvsubmit:
// steps that depend on the ends of earlier steps, steps that fail in the ways a program fails, and
// jobs refused before they reach the queue.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Cluster.h"

using namespace zvcluster;

namespace {

// A step's program: appends "start <name>" to the ledger, waits for its gate file when it has
// one (so that the test sees the cluster while it runs), appends "end <name>", then ends as told:
// "exit N" or "signal S".
const char *kStepProgram =
    "#!/bin/sh\n"
    "echo \"start $1 $ZELVA_STEP_ID\" >> ledger\n"
    "if [ -n \"$3\" ]; then n=0; while [ ! -e \"$3\" ] && [ $n -lt 3000 ]; do sleep 0.1; n=$((n+1)); done; "
    "fi\n"
    "echo \"end $1\" >> ledger\n"
    "case \"$2\" in signal*) kill -${2#signal} $$ ;; esac\n"
    "exit $2\n";

struct StepRecord {
    std::string id, state, out, err;
    int code = -1;
};

class RoadMore : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why = Cluster::missing();
        if (!why.empty()) GTEST_SKIP() << why;
        if (std::string p = unbuilt({"zvsubmit", "zvq", "zvsummary", "zv_history_dump"}); !p.empty())
            GTEST_SKIP() << p << " is not built";
    }
    // One machine; the configuration lines are added before the start.
    void start(const std::vector<std::string> &settings = {}) {
        c.machines(1);
        for (auto &s : settings) c.set(s);
        std::string why;
        ASSERT_TRUE(c.prepare(&why)) << why;
        u = c.user("zvcm");
        ASSERT_FALSE(u.name.empty()) << "useradd failed";
        c.writeFile(u, "step.sh", kStepProgram);
        c.startAll();
        ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp(); }));
        ASSERT_TRUE(c.waitFor("the machine known", [&] { return c.machinesKnown(); }));
    }
    std::string as(const std::vector<std::string> &args, int *code = nullptr) {
        return c.commandAs(u, 0, args, code);
    }
    std::string read(const std::string &name) { return slurp(c.home(u) + "/" + name); }
    bool exists(const std::string &name) { return access((c.home(u) + "/" + name).c_str(), F_OK) == 0; }
    void touch(const std::string &name) { c.writeFile(u, name, ""); }
    std::vector<std::string> ledger() {
        std::vector<std::string> out;
        for (const std::string &l : linesOf(read("ledger"))) out.push_back(l.substr(0, l.find(' ', 6)));
        return out;
    }
    int at(const std::vector<std::string> &lines, const std::string &what) {
        for (size_t i = 0; i < lines.size(); i++)
            if (lines[i] == what) return static_cast<int>(i);
        return -1;
    }
    std::string state(const std::string &step) { return c.stepState(u, step); }
    // The steps of the history's records, by step id; the number of records of the job in *records.
    std::map<std::string, StepRecord> history(const std::string &job, int *records = nullptr) {
        std::map<std::string, StepRecord> out;
        std::string text = runProgram({binDir() + "/zv_history_dump", c.machine(0).spool() + "/history"}, {});
        std::stringstream s(text);
        std::string l;
        int n = 0;
        while (std::getline(s, l)) {
            std::stringstream w(l);
            std::string kind, id;
            w >> kind >> id;
            if (kind == "job" && id == job) n++;
            if (kind != "step" || id.rfind(job + ".", 0) != 0) continue;
            StepRecord r;
            r.id = id;
            std::string word;
            while (w >> word) {
                if (word == "state") {
                    // State names may hold a blank ("Not Run"): up to the word "code".
                    std::string part;
                    while (w >> part && part != "code") r.state += (r.state.empty() ? "" : " ") + part;
                    w >> r.code;
                } else if (word == "out") {
                    w >> r.out;
                } else if (word == "err") {
                    w >> r.err;
                }
            }
            out[id] = r;
        }
        if (records) *records = n;
        return out;
    }
    // Mails about the step (the heads of the completion and the not-run mails).
    int mailsAbout(const std::string &step) {
        return c.mailsWith("ob Step: " + step + "\n") + c.mailsWith("ob step: " + step + "\n");
    }
    int mailsWithBoth(const std::string &a, const std::string &b) {
        int k = 0;
        for (auto &m : c.mails()) k += m.find(a) != std::string::npos && m.find(b) != std::string::npos;
        return k;
    }
    bool summaryLists(const std::string &job) {
        int code = -1;
        std::string out = "\n" + c.command(0, {"zvsummary", "-l"}, &code);
        return code == 0 && out.find("\n" + job + " ") != std::string::npos;
    }

    Cluster c;
    ClusterUser u;
};

// One step per line of the job command file; every step runs step.sh with its arguments.
std::string stepBlock(const std::string &name, const std::string &args, const std::string &dependency = "") {
    std::string b = "# @ step_name = " + name + "\n# @ executable = step.sh\n# @ arguments = " + name + " " +
                    args + "\n# @ output = $(job_name).$(jobid).$(stepid).out\n" +
                    "# @ error = $(job_name).$(jobid).$(stepid).err\n# @ notification = complete\n";
    if (!dependency.empty()) b += "# @ dependency = " + dependency + "\n";
    return b + "# @ queue\n";
}

// A step whose dependency holds runs once the step it names has ended, and one whose dependency
// fails ends Not Run, as does one that names a step not run; the exit status a dependency compares
// is the program's own (3, not a wait status).
TEST_F(RoadMore, DependenciesRunAfterTheStepTheyNameOrEndNotRun) {
    start();
    c.writeFile(u, "dep.cmd",
                "# @ job_name = dep\n" + stepBlock("first", "0 gate.first") +
                    stepBlock("second", "3 gate.second", "(first == 0)") +
                    stepBlock("never", "0", "(first != 0)") + stepBlock("after_three", "0", "(second == 3)") +
                    stepBlock("after_zero", "0", "(second == 0)") +
                    stepBlock("chained", "0", "(never == 0)"));
    std::string out;
    std::string id = c.submit(u, 0, "dep.cmd", &out);
    ASSERT_FALSE(id.empty()) << out;
    EXPECT_NE(out.find("with 6 job steps has been submitted"), std::string::npos) << out;
    std::string number = id.substr(id.rfind('.') + 1);

    // The first step runs alone: nothing that depends on it starts while it runs.
    ASSERT_TRUE(c.waitFor(
        "the first step running", [&] { return state(id + ".0") == "R"; }, 90))
        << as({"zvq"});
    ASSERT_TRUE(
        c.waitFor("the first step's start in the ledger", [&] { return at(ledger(), "start first") >= 0; }));
    for (int k = 1; k <= 5; k++) {
        std::string st = state(id + "." + std::to_string(k));
        EXPECT_TRUE(st != "R" && st != "ST" && st != "C" && st != "NR") << id << "." << k << " is " << st;
    }
    EXPECT_EQ(1u, ledger().size()) << read("ledger");
    touch("gate.first");

    // Once it ended with 0, the second runs and the step that wanted another end is not run.
    ASSERT_TRUE(c.waitFor(
        "the second step running", [&] { return state(id + ".1") == "R"; }, 90))
        << as({"zvq"});
    EXPECT_TRUE(c.waitFor("the step that wanted first != 0 not run", [&] {
        return state(id + ".2") == "NR";
    })) << as({"zvq"});
    touch("gate.second");

    ASSERT_TRUE(c.waitFor(
        "the job's history record", [&] { return c.historyRecords(0) >= 1; }, 120))
        << as({"zvq"});
    int records = 0;
    auto steps = history(id, &records);
    EXPECT_EQ(1, records);
    struct Want {
        int step;
        const char *state;
        int code;
        bool ran;
    } wants[] = {{0, "Completed", 0, true}, {1, "Completed", 3 << 8, true}, {2, "Not Run", 1002, false},
                 {3, "Completed", 0, true}, {4, "Not Run", 1002, false},    {5, "Not Run", 1002, false}};
    const char *names[] = {"first", "second", "never", "after_three", "after_zero", "chained"};
    for (auto &w : wants) {
        std::string sid = id + "." + std::to_string(w.step);
        ASSERT_TRUE(steps.count(sid)) << sid << " not in the history";
        EXPECT_EQ(w.state, steps[sid].state) << sid;
        EXPECT_EQ(w.code, steps[sid].code) << sid;
        std::string file = "dep." + number + "." + std::to_string(w.step) + ".out";
        EXPECT_EQ(file, steps[sid].out) << "the output name with its variables replaced";
        EXPECT_EQ(w.ran, exists(file)) << file;
        EXPECT_EQ(w.ran, at(ledger(), std::string("start ") + names[w.step]) >= 0) << names[w.step];
    }
    // The ledger's order: each step that ran started after the step it depends on ended.
    std::vector<std::string> l = ledger();
    EXPECT_LT(at(l, "end first"), at(l, "start second")) << read("ledger");
    EXPECT_LT(at(l, "end second"), at(l, "start after_three")) << read("ledger");
    EXPECT_EQ(6u, l.size()) << read("ledger");

    // One mail per step: the ends of the three that ran, the reason of the three that did not.
    ASSERT_TRUE(c.waitFor("a mail about every step", [&] {
        for (int k = 0; k < 6; k++)
            if (mailsAbout(id + "." + std::to_string(k)) < 1) return false;
        return true;
    }));
    for (int k = 0; k < 6; k++) EXPECT_EQ(1, mailsAbout(id + "." + std::to_string(k))) << k;
    for (int k : {2, 4, 5})
        EXPECT_EQ(1, c.mailsWith("Step " + id + "." + std::to_string(k) + " was marked \"not runnable\""))
            << k;
    EXPECT_TRUE(state(id + ".0").empty()) << "the ended job left the queue";
    EXPECT_TRUE(summaryLists(id)) << c.command(0, {"zvsummary", "-l"});
    EXPECT_TRUE(c.stopAll());
}

// A step cancelled while it runs ends its dependents' wait too: the one that asks for its failure
// runs, the one that asks for its success is not run, and the job ends.
TEST_F(RoadMore, DependentsOfACancelledStepAreDecided) {
    start();
    c.writeFile(u, "cancel.cmd",
                "# @ job_name = cancel\n" + stepBlock("first", "0 gate.never") +
                    stepBlock("cleanup", "0", "(first != 0)") + stepBlock("onlyok", "0", "(first == 0)"));
    std::string out, id = c.submit(u, 0, "cancel.cmd", &out);
    ASSERT_FALSE(id.empty()) << out;
    ASSERT_TRUE(c.waitFor(
        "the first step running", [&] { return state(id + ".0") == "R"; }, 90))
        << as({"zvq"});
    int code = -1;
    out = as({"zvcancel", id + ".0"}, &code);
    EXPECT_EQ(0, code) << out;
    ASSERT_TRUE(c.waitFor(
        "the job's history record", [&] { return c.historyRecords(0) >= 1; }, 120))
        << as({"zvq"});
    auto steps = history(id);
    EXPECT_EQ("Removed", steps[id + ".0"].state);
    EXPECT_EQ("Completed", steps[id + ".1"].state);
    EXPECT_EQ("Not Run", steps[id + ".2"].state);
    EXPECT_GE(at(ledger(), "start cleanup"), 0) << read("ledger");
    EXPECT_EQ(-1, at(ledger(), "start onlyok")) << read("ledger");
    EXPECT_TRUE(c.stopAll());
}

// A program that exits non-zero, one that a signal ends, one whose interpreter is missing (the
// step's shell starts, the program cannot) and one whose owner cannot enter its initial directory
// (the starter cannot set it up) each end as their completion codes say, with one mail and one history record
// each; the machine still runs the next job.
TEST_F(RoadMore, FailingStepsEndWithTheirCodesAndTheMachineStaysUsable) {
    // A step the machine refuses to start is cancelled at its first rejection.
    start({"REJECT_LIMIT = 1", "REJECT_ACTION = 0"});
    c.writeFile(u, "noshell.sh", "#!/no/such/shell\ntrue\n");
    auto file = [&](const std::string &name, const std::string &exe, const std::string &args) {
        return "# @ job_name = " + name + "\n# @ executable = " + exe + "\n# @ arguments = " + name + " " +
               args + "\n# @ output = " + name + ".$(jobid).out\n# @ error = " + name +
               ".$(jobid).err\n# @ notification = complete\n# @ queue\n";
    };
    auto job = [&](const std::string &name, const std::string &exe, const std::string &args) {
        c.writeFile(u, name + ".cmd", file(name, exe, args));
        std::string out, id = c.submit(u, 0, name + ".cmd", &out);
        EXPECT_FALSE(id.empty()) << out;
        return id;
    };
    struct Case {
        std::string name, state;
        int code;          // -1: the job queue daemon gives a removed step none
        std::string mail;  // what the owner's mail says of the end
    } cases[] = {
        {"exits", "Completed", 3 << 8, "returned an exit code of 3."},
        {"killed", "Completed", SIGTERM, "terminated with a signal 15."},
        {"noshell", "Completed", 127 << 8, "returned an exit code of 127."},
        {"closed", "Removed", -1, "has been canceled because it has been rejected 1 time(s)."},
    };
    std::vector<std::string> ids;
    ids.push_back(job("exits", "step.sh", "3"));
    ids.push_back(job("killed", "step.sh", "signal15"));
    ids.push_back(job("noshell", "noshell.sh", "0"));
    // A step whose initial directory its owner cannot enter: the starter cannot set it up.
    std::string closed = c.dir() + "/closed";
    fs::create_directories(closed);
    chmod(closed.c_str(), 0700);
    c.writeFile(u, "closed.cmd",
                "# @ initialdir = " + closed + "\n" + file("closed", c.home(u) + "/step.sh", "0"));
    {
        std::string out, id = c.submit(u, 0, "closed.cmd", &out);
        EXPECT_FALSE(id.empty()) << out;
        ids.push_back(id);
    }
    for (auto &id : ids) ASSERT_FALSE(id.empty());
    ASSERT_TRUE(c.waitFor(
        "a history record of every job", [&] { return c.historyRecords(0) >= 4; }, 180))
        << as({"zvq"});
    for (size_t i = 0; i < ids.size(); i++) {
        SCOPED_TRACE(cases[i].name);
        int records = 0;
        auto steps = history(ids[i], &records);
        EXPECT_EQ(1, records);
        StepRecord &r = steps[ids[i] + ".0"];
        EXPECT_EQ(cases[i].state, r.state);
        if (cases[i].code >= 0) {
            EXPECT_EQ(cases[i].code, r.code);
        }
        EXPECT_TRUE(summaryLists(ids[i])) << c.command(0, {"zvsummary", "-l"});
        EXPECT_TRUE(state(ids[i] + ".0").empty()) << "the ended job left the queue";
    }
    std::string number = ids[2].substr(ids[2].rfind('.') + 1);
    EXPECT_NE(read("noshell." + number + ".err").find("not found"), std::string::npos)
        << "the shell says why: " << read("noshell." + number + ".err");
    EXPECT_EQ(-1, at(ledger(), "start closed"));
    ASSERT_TRUE(c.waitFor("a mail about every job", [&] {
        for (auto &id : ids)
            if (mailsAbout(id + ".0") < 1) return false;
        return true;
    }));
    for (size_t i = 0; i < ids.size(); i++) {
        EXPECT_EQ(1, mailsAbout(ids[i] + ".0")) << ids[i];
        EXPECT_EQ(1, mailsWithBoth("ob Step: " + ids[i] + ".0\n", cases[i].mail)) << cases[i].mail;
    }
    EXPECT_EQ(1, c.mailsWith("Cannot open stdout file")) << "the reason of the rejection";
    // The machine runs the next job.
    std::string next = job("after", "step.sh", "0");
    ASSERT_FALSE(next.empty());
    ASSERT_TRUE(c.waitFor(
        "the next job's history record", [&] { return c.historyRecords(0) >= 5; }, 120))
        << as({"zvq"});
    EXPECT_EQ("Completed", history(next)[next + ".0"].state);
    EXPECT_TRUE(exists("after." + next.substr(next.rfind('.') + 1) + ".out"));
    EXPECT_TRUE(c.stopAll());
}

}  // namespace

namespace {

// Jobs the command, the parser or the job queue daemon refuses: the command says why and ends
// with a non-zero status, and nothing reaches the queue; a limit above the class's is lowered
// with a warning and the job goes in.
TEST_F(RoadMore, RefusedJobsSayWhyAndLeaveTheQueueEmpty) {
    start({"small: type = class", "\tcpu_limit = 10:00,5:00", "CLASS = No_Class(4) small(2)"});
    std::string secret = c.dir() + "/secret.sh";
    std::ofstream(secret) << "#!/bin/sh\ntrue\n";
    chmod(secret.c_str(), 0700);
    struct Case {
        std::string name, text, says;
    } cases[] = {
        {"noqueue", "# @ executable = step.sh\n", "has no queue statement"},
        {"noexe", "# @ executable = missing.sh\n# @ queue\n",
         "missing.sh does not exist or cannot be reached"},
        {"direxe", "# @ executable = " + c.home(u) + "\n# @ queue\n", "is a directory, not a regular file"},
        {"unread", "# @ executable = " + secret + "\n# @ queue\n", "secret.sh cannot be read (errno 13)"},
        {"depname",
         "# @ step_name = a\n# @ executable = step.sh\n# @ queue\n"
         "# @ dependency = (b == 0)\n# @ executable = step.sh\n# @ queue\n",
         "the dependency names \"b\", which is not the name of an earlier step"},
    };
    for (auto &k : cases) {
        SCOPED_TRACE(k.name);
        c.writeFile(u, k.name + ".cmd", k.text);
        int code = -1;
        std::string out = as({"zvsubmit", k.name + ".cmd"}, &code);
        EXPECT_EQ(255, code) << out;  // the submit call's -1
        EXPECT_NE(out.find(k.says), std::string::npos) << out;
        EXPECT_NE(out.find("zvsubmit: 2512-051 This job has not been submitted to Zelvane."),
                  std::string::npos)
            << out;
    }
    int code = -1;
    std::string out = as({"zvsubmit", "nosuchfile.cmd"}, &code);
    EXPECT_EQ(255, code) << out;  // the submit call's -1
    EXPECT_NE(out.find("2512-051"), std::string::npos) << out;

    // root's job: the job queue daemon takes no job owned by root.
    std::string rootDir = c.dir() + "/rootjob";
    fs::create_directories(rootDir);
    std::ofstream(rootDir + "/root.cmd")
        << "# @ initialdir = " << rootDir << "\n# @ executable = " << secret << "\n# @ queue\n";
    out = c.command(0, {"zvsubmit", rootDir + "/root.cmd"}, &code);
    EXPECT_EQ(255, code) << out;
    EXPECT_NE(out.find("the job queue daemon on zm1 refused the job: a job owned by root is not accepted"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("2512-051"), std::string::npos) << out;
    EXPECT_TRUE(c.logHas(0, "SchedLog", "refused: a job owned by root is not accepted"));

    // Nothing reached the queue.
    out = "\n" + c.command(0, {"zvq"}, &code);
    EXPECT_EQ(out.find("\nzm1."), std::string::npos) << out;

    // A cpu_limit above the class's hard limit is lowered to it, with a warning, and the job goes in.
    c.writeFile(
        u, "over.cmd",
        "# @ class = small\n# @ cpu_limit = 20:00\n# @ hold = user\n# @ executable = step.sh\n# @ queue\n");
    out = as({"zvsubmit", "over.cmd"}, &code);
    EXPECT_EQ(0, code) << out;
    EXPECT_NE(out.find("the cpu_limit asked for is above the hard limit of class small and is lowered to it"),
              std::string::npos)
        << out;
    size_t at = out.find("The job \"");
    ASSERT_NE(at, std::string::npos) << out;
    std::string id = out.substr(at + 9, out.find('"', at + 9) - at - 9);
    EXPECT_EQ("zm1.2", id) << "of the refused jobs only root's was given a number";
    EXPECT_TRUE(c.waitFor("the lowered job held in the queue", [&] { return state(id + ".0") == "H"; }))
        << as({"zvq"});
    EXPECT_TRUE(c.stopAll());
}

}  // namespace
