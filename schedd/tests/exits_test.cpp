// The installation exits as real programs run by the daemon's code as a test administrator
// account: the user mapper and its credential mapping, the cluster metric and the account
// validation, each bounded by EXIT_TIMEOUT.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>

#include "JmDaemon.h"
#include "ScheddJob.h"
#include "TempDir.h"
#include "TestLog.h"
#include "TestUsers.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "fwork/AcctFlags.h"
#include "log/dprintf.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "model/job/JobStep.h"
#include "model/job/StepVars.h"
#include "security/AdminAccount.h"

namespace {

// A file that cannot be opened gives an empty string, which groupLeft takes to mean that the
// script never started.
std::string slurp(const std::string &p) {
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Collects captured log lines. The capture hook takes a plain function, so the object itself
// travels through the void pointer. A search matches text inside a single line, never across two.
struct Lines {
    std::vector<std::string> v;
    static void take(const char *l, void *a) { static_cast<Lines *>(a)->v.emplace_back(l); }
    bool has(const std::string &s) const {
        for (auto &l : v)
            if (l.find(s) != std::string::npos) return true;
        return false;
    }
};

// Runs the exits as shell scripts in a directory made for each test. A test writes a script, names
// it in the configuration, calls the matching JmDaemon function and then compares its result, the
// files the script left and the log lines captured meanwhile.
class Exits : public ::testing::Test {
protected:
    void SetUp() override {
        if (!admin_.made() || !mapped_.made() || !submitter_.made())
            GTEST_SKIP() << "the exits run as a test administrator account: root and test users needed";
        tmp_ = std::make_unique<zvtest::TempDir>("zvexit");
        dir_ = tmp_->path();
        // The scripts run as the administrator account, not as root, and must create their pid and
        // result files here.
        ASSERT_EQ(0, chmod(dir_.c_str(), 0777));
        flags_ = dprintf_get_flags();
        dprintf_set_flags(flags_ | D_DEVODA);
        dprintf_set_capture(&Lines::take, &lines_);
    }
    void TearDown() override {
        // The hook holds a pointer to lines_, which dies with this test object, so it has to be
        // removed before then.
        dprintf_set_capture(nullptr, nullptr);
        dprintf_set_flags(flags_);
    }
    // A configuration with the exits named; the administrator is the test account.
    void configure(const std::string &more) {
        // The temporary stream closes at the end of this statement, so the file is complete when
        // load reads it. The time-out of 2 set here is the one the mapper's "within 2 seconds"
        // text and its time bound count on.
        std::ofstream(dir_ + "/Zelva_config") << "ZELVA_USER = " << admin_.name() << "\nEXIT_TIMEOUT = 2\n"
                                              << more;
        ASSERT_GE(ZvConfig::load((dir_ + "/Zelva_config").c_str()), 0);
        ASSERT_EQ(AdminAccount::load(string(admin_.name().c_str())), 0);
    }
    // A script that records its process id (its group's id) first.
    std::string script(const std::string &name, const std::string &body, mode_t mode = 0755) {
        std::string p = dir_ + "/" + name;
        // $$ is the shell's own process id, and groupLeft later uses it as a process group id,
        // which holds as long as the exit is started as leader of its own group.
        std::ofstream(p) << "#!/bin/sh\necho $$ > " << dir_ << "/" << name << ".pid\n" << body;
        chmod(p.c_str(), mode);
        return p;
    }
    // Whether a process of the group the script led is still there.
    bool groupLeft(const std::string &name) {
        std::string pid = slurp(dir_ + "/" + name + ".pid");
        if (pid.empty()) return false;
        int pgid = atoi(pid.c_str());
        // A member that is gone but not yet reaped by its new parent counts as gone.
        for (const auto &e : std::filesystem::directory_iterator("/proc")) {
            std::ifstream f(e.path() / "stat");
            std::string st;
            // Entries without a readable stat file are passed over: those in /proc that are not
            // processes, and processes that ended after the directory was listed.
            if (!std::getline(f, st)) continue;
            // The command name stands in parentheses and may itself hold spaces or a parenthesis,
            // so the fields are counted from the last one. From "41 (a) b) S 1 40" the text after
            // it reads as state S, parent 1 and group 40.
            size_t close = st.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream ss(st.substr(close + 2));
            std::string state;
            int ppid = 0, pgrp = 0;
            ss >> state >> ppid >> pgrp;
            if (pgrp == pgid && state != "Z") return true;
        }
        return false;
    }
    static Credential *cred(const std::string &name, int uid) {
        Credential *c = Credential::allocate();
        c->uname = name.c_str();
        c->uid = uid;
        return c;
    }

    // Static, so the accounts are made once for the program and shared by the tests; SetUp skips a
    // test when one of them could not be made.
    static zvtest::ScopedTestUser admin_, mapped_, submitter_;
    std::unique_ptr<zvtest::TempDir> tmp_;
    std::string dir_;
    Lines lines_;
    unsigned long long flags_ = 0;
};

zvtest::ScopedTestUser Exits::admin_("zvxa", "/nonexistent", false);
zvtest::ScopedTestUser Exits::mapped_("zvxm", "/nonexistent", false);
zvtest::ScopedTestUser Exits::submitter_("zvxs", "/nonexistent", false);

// Each row goes through two stages: the mapper runs and gives a code, a name and a message, then
// mapUserCredential turns these into either a credential on the job or a refusal text. A code of 0
// is not enough by itself, as root and unknown names are refused in the second stage, while code 1
// keeps the submitter's own name.
TEST_F(Exits, TheUserMapperAndTheCredentialItGives) {
    const std::string uB = mapped_.name();
    struct Case {
        const char *what;
        std::string body;
        mode_t mode;
        int rc;
        std::string mapped;  // what the job's credential becomes; "" refused
        std::string text;    // in the message or the refusal
        std::string log;     // a log line that must be there
    } cases[] = {
        {"answers a local user", "echo " + uB + "\nexit 0\n", 0755, 0, uB, "",
         "User Mapper program " + dir_ + "/m0 completed, termsig = 0, coredump = 0, retcode = 0"},
        {"answers nothing", "exit 0\n", 0755, 0, "", "is not a valid user on cluster",
         "Did not receive mapped user name"},
        {"declines", "echo ignored\nexit 1\n", 0755, 1, submitter_.name(), "", ""},
        {"exits 3", "exit 3\n", 0755, 3, "", "", ""},
        {"answers root", "echo root\n", 0755, 0, "", "Mapped user name root, for job", ""},
        {"answers an unknown name", "echo zvnosuchuser\n", 0755, 0, "", "Mapped user name zvnosuchuser", ""},
        {"killed after answering", "echo " + uB + "\nkill -9 $$\n", 0755, -1, "", "ended by signal 9", ""},
        {"sleeps past the time-out", "sleep 30 &\nsleep 30\necho " + uB + "\n", 0755, -1, "",
         "did not end within 2 seconds", ""},
        {"a megabyte on each stream",
         "echo " + uB +
             "\nhead -c 1048576 /dev/zero | tr '\\0' x\n"
             "head -c 1048576 /dev/zero | tr '\\0' y >&2\n",
         0755, 0, uB, "", "Cluster User Mapper: yyyy"},
        {"not executable", "echo " + uB + "\n", 0644, -1, "", "Cannot access user mapper installation exit",
         ""},
        {"two lines after blank lines", "printf '\\n\\n" + uB + "\\nroot\\n'\n", 0755, 0, uB, "", ""},
    };
    // Numbers the scripts m0, m1 and so on. The first row expects "m0" in its log line, so a row
    // put before it would break that match.
    int i = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = "m" + std::to_string(i++);
        std::string path = script(name, c.body, c.mode);
        configure("CLUSTER_USER_MAPPER = " + path + "\n");
        // Drops the lines of earlier rows and of the configuration load, so a match can only come
        // from this run.
        lines_.v.clear();
        string user(submitter_.name().c_str()), cluster("clusterA"), mapped, message;
        auto t0 = std::chrono::steady_clock::now();
        int rc = JmDaemon::userMapperProcess(user, cluster, mapped, message);
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_EQ(rc, c.rc) << message.c_str();
        // The bound is 27 seconds, below the 30 that the sleeping script would take if left alone,
        // so passing shows that it was cut short.
        EXPECT_LT(took, 2 + 5 + 20) << "the run ends within its time-out and a bound";
        // A member killed with its group may still be on its way out when the run returns.
        EXPECT_TRUE(zvtest::eventually([&] { return !groupLeft(name); }, 5000));
        if (!c.log.empty()) {
            EXPECT_TRUE(lines_.has(c.log)) << c.log;
        }

        Job *job = Job::allocate();
        Credential *sc = cred(submitter_.name(), 99999);  // the sender's ids count for nothing
        job->setSubmittingCredential(sc);
        ScheddJob *record = new ScheddJob(job);
        record->get_ref("test");
        string *refusal = JmDaemon::mapUserCredential(record, rc, mapped, message);
        if (c.mapped.empty()) {
            ASSERT_NE(refusal, nullptr);
            EXPECT_NE(std::string(refusal->c_str()).find(c.text), std::string::npos) << refusal->c_str();
            delete refusal;
        } else {
            EXPECT_EQ(refusal, nullptr) << (refusal ? refusal->c_str() : "");
            ASSERT_NE(job->credential, nullptr);
            EXPECT_EQ(std::string(job->credential->uname.c_str()), c.mapped);
            // The row that declines keeps the submitter's name, yet even there 99999 must have
            // been replaced, so the id cannot simply be carried over from the sender.
            EXPECT_NE(job->credential->uid, 99999);
            EXPECT_NE(job->credential->uid, 0);
            delete refusal;
        }
        record->rel_ref("test");
    }
}

TEST_F(Exits, TheClusterMetricChoosesOrFails) {
    // The exit gets the job id, the number of clusters and then their names. For "h.7 3 c1 c2 c3"
    // the shift leaves the three names and the loop ends on c3; with no clusters the loop does not
    // run and "nowhere" is printed, which is accepted although it was not offered. The arguments
    // file is overwritten on each run, so each case reads its own.
    std::string path = script("metric", "echo \"$1 $2\" > " + dir_ +
                                            "/metric.args\nshift 2\n"
                                            "last=nowhere\nfor c in \"$@\"; do last=$c; done\necho $last\n");
    configure("CLUSTER_METRIC = " + path + "\n");
    struct Case {
        std::vector<std::string> clusters;
        std::string chosen, args;
    } cases[] = {
        {{"c1", "c2", "c3"}, "c3", "h.7 3\n"},
        {{}, "nowhere", "h.7 0\n"},
    };
    for (const Case &c : cases) {
        Vector<string> v(0, 5);
        for (auto &n : c.clusters) v.insert(string(n.c_str()));
        string chosen;
        EXPECT_EQ(JmDaemon::clusterMetricChoice(string(path.c_str()), "h.7", v, chosen), 0);
        EXPECT_EQ(std::string(chosen.c_str()), c.chosen);
        EXPECT_EQ(slurp(dir_ + "/metric.args"), c.args);
    }
    // Succeeds without printing a name, which must count as a failure. The path passed to the call
    // selects this script, although the configuration still names the other one.
    std::string silent = script("silent", "exit 0\n");
    Vector<string> v(0, 5);
    string chosen;
    EXPECT_EQ(JmDaemon::clusterMetricChoice(string(silent.c_str()), "h.7", v, chosen), -1);
    EXPECT_TRUE(lines_.has("Installation exit returned NULL cluster name"));
}

// An exit whose child leaves its group and keeps the output open holds the daemon only until the
// exit's time-out: what it wrote before is its answer.
TEST_F(Exits, AChildThatLeavesTheGroupWithTheOutputHoldsNoCallerForGood) {
    std::string escaped = dir_ + "/escaped.pid";
    // setsid puts the child in a new session and group, out of reach of a kill sent to the
    // script's group, while it still inherits the output and so keeps it from reaching its end.
    // The exec lets sleep keep the process id just written, so that id can be used to kill it.
    std::string path =
        script("metric", "setsid sh -c 'echo $$ > " + escaped +
                             "; exec sleep 600' &\n"
                             // Ends only once the child has left the group, or the group's kill takes it.
                             "while [ ! -s " +
                             escaped + " ]; do sleep 0.01; done\necho c2\n");
    configure("CLUSTER_METRIC = " + path + "\n");
    Vector<string> v(0, 5);
    v.insert(string("c1"));
    v.insert(string("c2"));
    string chosen;
    // Runs on another thread so that the wait can be bounded. The variables captured by reference
    // are declared before the future, whose destructor waits for the call, so they outlive it.
    auto call = std::async(std::launch::async, [&] {
        return JmDaemon::clusterMetricChoice(string(path.c_str()), "h.7", v, chosen);
    });
    bool returned = call.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // An absent or empty file gives 0, and the checks on pid matter because kill with 0 would
    // signal the test's own process group.
    int pid = atoi(slurp(escaped).c_str());
    if (pid > 0 && !returned) kill(pid, SIGKILL);  // lets a hanging call end
    EXPECT_TRUE(returned) << "the call waited on the escaped child";
    EXPECT_EQ(call.get(), 0);
    EXPECT_EQ(std::string(chosen.c_str()), "c2");
    EXPECT_TRUE(lines_.has("still holds its output past the time-out"));
    // The sleeping child survives the call and would otherwise stay for up to 600 seconds.
    if (pid > 0) kill(pid, SIGKILL);
}

TEST_F(Exits, AccountValidationRunsForEveryStep) {
    // Appends one line per call, so the file shows how many steps were checked and in which order.
    // The last test sets the exit status: 1 for the account "bad", 0 for others.
    std::string path = script("acct", "echo \"$3 $#\" >> " + dir_ + "/acct.calls\nid -u > " + dir_ +
                                          "/acct.uid\n[ \"$3\" != bad ]\n");
    configure("ACCT_VALIDATION = " + path + "\n");
    // The flags are shared by the whole process, so the old value is kept and put back at the end.
    unsigned int old = AcctFlags::get();
    AcctFlags::set(ACCT_VALIDATE);
    Job *job = Job::allocate();
    job->get_ref("test");
    Credential *c = cred(submitter_.name(), 1);
    c->gname = "grp";
    job->setCredential(c);
    for (const char *account : {"a1", "bad", ""}) {
        JobStep *s = new JobStep();
        if (!s->step_vars) s->step_vars = new StepVars();
        s->step_vars->account = account;
        job->addStep(s);
    }
    string message;
    EXPECT_EQ(JmDaemon::checkAccountValidation(job, message), 1);
    // The third line shows that the refusal of the second step does not stop the steps after it
    // from being checked.
    EXPECT_EQ(slurp(dir_ + "/acct.calls"), "a1 4\nbad 4\nnone 4\n");
    // Run as the administrator account, not as root.
    EXPECT_EQ(slurp(dir_ + "/acct.uid"), std::to_string(admin_.user().uid) + "\n");
    EXPECT_NE(std::string(message.c_str()).find("Account number \"bad\" is not valid for user"),
              std::string::npos)
        << message.c_str();
    AcctFlags::set(old);
    job->rel_ref("test");
}

}  // namespace
