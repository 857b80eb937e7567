// $(jobid) and its kin in job command file values, replaced by the parser when the job's number
// is known and once the job queue daemon gives it when it is not.
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "TempDir.h"
#include "config/ConfigGeneration.h"
#include "config/ZvConfig.h"
#include "jcf/JcfParser.h"
#include "jcf/JcfVariables.h"
#include "model/job/Job.h"
#include "model/job/JobStep.h"
#include "model/job/Node.h"
#include "model/job/StepVars.h"
#include "model/job/Task.h"
#include "model/job/TaskVars.h"

namespace {

// Looks up the real user id in the password database and returns a copy of the name, because
// getpwuid may reuse its storage. A user without an entry gives an empty string.
std::string me() {
    struct passwd *pw = getpwuid(getuid());
    return pw ? pw->pw_name : "";
}

// Gives each test its own directory, host name and configuration, and owns the job from the latest
// parse.
class JcfVariablesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tmp_.path().empty());
        const char *h = getenv("ZELVA_HOSTNAME");
        // The old value is copied before setenv, which may invalidate the pointer from getenv. The
        // flag tells a variable that was unset from one that was empty, so TearDown can restore
        // either state.
        if (h) old_host_ = h, had_host_ = true;
        setenv("ZELVA_HOSTNAME", "node1.example.org", 1);
        std::string admin = "small: type = class\n    priority = 7\n";
        ConfigGeneration *g = new ConfigGeneration();
        g->loadText("", admin.c_str(), "node1");
        // The configuration must be in place before a test parses; it supplies the class small
        // that the job files name.
        ZvConfig::install(g);
        std::ofstream(tmp_.path() + "/prog.sh") << "#!/bin/sh\ntrue\n";
        // The stream above is a temporary, closed at the end of its statement, so the file exists
        // here. A newly created file has no execute permission until chmod adds it.
        chmod((tmp_.path() + "/prog.sh").c_str(), 0755);
    }
    void TearDown() override {
        delete job_;
        if (had_host_)
            setenv("ZELVA_HOSTNAME", old_host_.c_str(), 1);
        else
            unsetenv("ZELVA_HOSTNAME");
    }

    // Writes the text as job.cmd and parses it, replacing the job of an earlier call. A job_no of
    // -1 stands for a number not yet known. Messages are collected in messages_, which is not
    // cleared between calls.
    int parse(const std::string &text, int job_no) {
        std::ofstream(tmp_.path() + "/job.cmd") << text;
        JcfParser::Options o;
        o.file = "job.cmd";
        o.submit_cwd = tmp_.path().c_str();
        o.job_no = job_no;
        o.schedd_host = "sched1";
        JcfParser p(o);
        delete job_;
        // Cleared after the delete so that a parse that sets no job cannot leave a stale pointer
        // for TearDown to delete again.
        job_ = nullptr;
        int rc = p.parse(&job_);
        for (const auto &m : p.messages()) messages_ += m.text.c_str();
        return rc;
    }
    // Counts steps from 0 by walking the job's list with a cursor. Gives null when there are fewer
    // steps or the step is not a JobStep. It needs a parsed job, so tests assert a successful
    // parse first.
    JobStep *step(int n) {
        UiLink<Step> *cur;
        Step *s = job_->getFirstStep(cur);
        for (int i = 0; i < n && s; i++) s = job_->getNextStep(cur);
        return dynamic_cast<JobStep *>(s);
    }
    // Reads the arguments of the first task on the first node, and gives an empty string if the
    // node, the task or its variables are absent.
    static std::string taskArgs(Step *s) {
        UiLink<Node> *nc = nullptr;
        Node *n = s->getFirstNode(nc);
        UiLink<Task> *tc = nullptr;
        Task *t = n ? n->getFirstTask(tc) : nullptr;
        return t && t->taskVars() ? t->taskVars()->execArgs.c_str() : "";
    }
    // Step n must exist, as the result of step is used without a test for null.
    std::string out(int n) { return step(n)->stepVars()->out.c_str(); }

    zvtest::TempDir tmp_{"jcf_vars_test"};
    Job *job_ = nullptr;
    std::string messages_, old_host_;
    bool had_host_ = false;
};

struct Case {
    const char *value;
    const char *want;  // "%u" stands for the user's name, "%d" for the test's directory
};

// Takes WithParamInterface, not TestWithParam, because the fixture already derives from Test and a
// second Test base would be ambiguous.
class JcfVariableValues : public JcfVariablesTest, public ::testing::WithParamInterface<Case> {};

TEST_P(JcfVariableValues, AreReplacedInTheOutputName) {
    const Case &c = GetParam();
    std::string file = std::string("# @ job_name = nightly\n# @ executable = prog.sh\n# @ class = small\n") +
                       "# @ step_name = build\n# @ output = " + c.value + "\n# @ queue\n";
    ASSERT_EQ(JcfParser::OK, parse(file, 12)) << messages_;
    std::string want = c.want;
    // Each pass replaces one marker and searches again from the start, so the loop ends only if
    // the inserted text does not contain the marker itself.
    for (size_t at; (at = want.find("%u")) != std::string::npos;) want.replace(at, 2, me());
    for (size_t at; (at = want.find("%d")) != std::string::npos;) want.replace(at, 2, tmp_.path());
    EXPECT_EQ(want, out(0));
}

// Names match in any mix of case. $(host) and $(domain) are the two halves of the name set in
// SetUp, split at its first dot. In "$$(jobid)" the first dollar is plain text and stays, giving
// "$12".
INSTANTIATE_TEST_SUITE_P(
    Cases, JcfVariableValues,
    ::testing::Values(Case{"$(jobid).$(stepid).out", "12.0.out"}, Case{"$(JobID)-$(STEPID)", "12-0"},
                      Case{"$(host).$(domain)", "node1.example.org"},
                      Case{"$(hostname)", "node1.example.org"}, Case{"$(schedd_host).$(jobid)", "sched1.12"},
                      Case{"$(user).log", "%u.log"},
                      Case{"$(class)_$(job_name)_$(step_name)", "small_nightly_build"},
                      Case{"$(base_executable).out", "prog.sh.out"},
                      Case{"$(executable).out", "%d/prog.sh.out"},
                      // What is not a variable stays as written.
                      Case{"$(colour).$(jobid)", "$(colour).12"}, Case{"cost$5.out", "cost$5.out"},
                      Case{"a$(jobid", "a$(jobid"}, Case{"$()x", "$()x"}, Case{"$$(jobid)", "$12"}));

TEST_F(JcfVariablesTest, EveryValueOfEveryStepHasItsOwnStepNumber) {
    std::string block =
        "# @ executable = prog.sh\n"
        "# @ arguments = -n $(jobid) -s $(stepid)\n"
        "# @ input = in.$(stepid)\n"
        "# @ output = job$(jobid).$(stepid).out\n"
        "# @ error = job$(jobid).$(stepid).err\n"
        "# @ ckpt_dir = /ckpt/$(user)\n"
        "# @ ckpt_file = c.$(jobid).$(stepid)\n"
        "# @ queue\n";
    // The same block twice makes two steps that differ only in their number, so the second output
    // must be "job40.1.out". A step number shared across the job would show up here.
    ASSERT_EQ(JcfParser::OK, parse(block + block, 40)) << messages_;
    for (int n = 0; n < 2; n++) {
        StepVars *sv = step(n)->stepVars();
        std::string k = std::to_string(n);
        EXPECT_EQ("job40." + k + ".out", std::string(sv->out.c_str()));
        EXPECT_EQ("job40." + k + ".err", std::string(sv->err.c_str()));
        EXPECT_EQ("in." + k, std::string(sv->in.c_str()));
        EXPECT_EQ("-n 40 -s " + k, std::string(sv->arguments.c_str()));
        // The arguments are held by the step and again by its task, and both copies must be
        // replaced.
        EXPECT_EQ("-n 40 -s " + k, taskArgs(step(n))) << "what the task is started with";
        EXPECT_EQ("/ckpt/" + me(), std::string(sv->ckpt_dir.c_str()));
        EXPECT_EQ("c.40." + k, std::string(sv->ckpt_file.c_str()));
    }
}

// A new submission is parsed before it has a number: the values keep their variables until the
// job queue daemon answers, and a second daemon's number replaces the first one's.
TEST_F(JcfVariablesTest, WithoutANumberTheTextIsKeptForEachNumberGiven) {
    ASSERT_EQ(JcfParser::OK,
              parse("# @ executable = prog.sh\n# @ output = $(jobid).$(stepid).out\n# @ queue\n", -1))
        << messages_;
    EXPECT_EQ("$(jobid).$(stepid).out", out(0));
    // Must be built while the job still holds the variable text, since apply writes over the
    // values. This object then serves for every later number.
    JcfVariables vars(job_);
    job_->job_no = 7;
    job_->schedd_host = "sched1";
    // The number and the scheduler host are set on the job first, because apply is given nothing
    // but the job.
    vars.apply(job_);
    EXPECT_EQ("7.0.out", out(0));
    job_->job_no = 8;
    vars.apply(job_);
    EXPECT_EQ("8.0.out", out(0)) << "the kept text, not the first number's value";
}

// A name that is no variable is kept as written and told at the submission, with its line; the
// variables are not.
TEST_F(JcfVariablesTest, ANameThatIsNoVariableIsWarnedAbout) {
    ASSERT_EQ(JcfParser::OK,
              parse("# @ executable = prog.sh\n# @ output = $(jobid).$(stepname).out\n"
                    "# @ error = $(Step_Name).err\n# @ arguments = $(colour) $(home\n# @ queue\n",
                    3))
        << messages_;
    // An unknown name does not stop the known variable in the same value from being replaced.
    EXPECT_EQ("3.$(stepname).out", out(0));
    EXPECT_NE(messages_.find("job.cmd, line 2: $(stepname) in the output statement is not a job command file "
                             "variable; it is kept as written"),
              std::string::npos)
        << messages_;
    EXPECT_NE(messages_.find("job.cmd, line 4: $(colour) in the arguments statement"), std::string::npos)
        << messages_;
    EXPECT_EQ(messages_.find("line 3"), std::string::npos) << messages_;
    EXPECT_EQ(messages_.find("$(home"), std::string::npos) << messages_;
}

TEST_F(JcfVariablesTest, AValueThatHoldsVariableTextIsNotReplacedAgain) {
    ASSERT_EQ(
        JcfParser::OK,
        parse("# @ job_name = $(jobid)\n# @ executable = prog.sh\n# @ output = $(job_name).out\n# @ queue\n",
              5))
        << messages_;
    // The job name's own text, "$(jobid)", is inserted and not scanned again; a second pass would
    // have given "5.out".
    EXPECT_EQ("$(jobid).out", out(0));
}

}  // namespace
