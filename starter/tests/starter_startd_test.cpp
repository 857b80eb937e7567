// A serial step handed to the real starter by the real execute-node daemon: the job queue daemon
// (a stand-in on its own loopback address) orders the start, the daemon starts Zelva_starter for
// the step, and the step's reports come back through the daemon.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "TestPaths.h"
#include "TestUsers.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "model/job/JobStep.h"
#include "model/job/Node.h"
#include "model/job/Status.h"
#include "model/job/Step.h"
#include "model/job/StepVars.h"
#include "model/job/Task.h"
#include "model/job/TaskInstance.h"
#include "model/job/TaskVars.h"
#include "model/job/ZvLimit.h"
#include "startd/tests/StartdHarness.h"
#include "stream/FileDesc.h"
#include "stream/NetFile.h"

using namespace zvtest;

namespace {

// The start order (3) as the job's job queue daemon sends it: the job, then the daemon's answer.
class StartOrder : public OutboundTransAction {
public:
    // The transaction takes over the job: the destructor releases it, so a caller passes a job it
    // will not use again. The event stays the caller's and has to outlive the transaction, which
    // posts to it last.
    StartOrder(Job *job, Event *done) : OutboundTransAction(3, SOCKET_STREAM), job_(job), done_(done) {
        routeCodes(2, 4);
    }
    // Posting from the destructor wakes the waiter on success and on failure alike. What arrives
    // is the daemon's integer, or -100 when the exchange broke before a whole answer was read.
    ~StartOrder() override {
        zv_release_element(job_);
        done_->do_post(answer_);
    }
    int do_command() override {
        stream_->encode();
        // The last byte of the flag is the transaction's number: 0x03 is 3 here, and the two
        // readers below use 0x3F for 63 and 0x3C for 60.
        stream_->setRouteFlag(0x24000003);
        bool ok = Element::route_encode(*stream_, job_) && stream_->endofrecord(true);
        stream_->decode();
        int a = -100;
        // The answer counts only if its record also ends properly, so it is read into a local
        // first and copied to answer_ once the whole chain held.
        ok = ok && stream_->route(a) && stream_->skiprecord();
        if (ok) answer_ = a;
        status_ = ok ? 1 : 0;
        return status_;
    }
    int reInit(int) override { return 0; }

private:
    Job *job_;
    Event *done_;
    int answer_ = -100;
};

// A step order of the job queue daemon (vacate 56, kill 53): the step id, then the daemon's answer.
class StepOrder : public OutboundTransAction {
public:
    // The step id is kept as a bare pointer, so it must stay valid until the transaction has run.
    // A string literal does; the c_str() of a temporary would not.
    StepOrder(int number, const char *step, Event *done)
        : OutboundTransAction(number, SOCKET_STREAM), step_(step), done_(done) {
        routeCodes(2, 4);
    }
    ~StepOrder() override { done_->do_post(answer_); }
    int do_command() override {
        stream_->encode();
        string id = step_;
        bool ok = stream_->route(id) && stream_->endofrecord(true);
        stream_->decode();
        int a = -100;
        ok = ok && stream_->route(a) && stream_->skiprecord();
        if (ok) answer_ = a;
        status_ = ok ? 1 : 0;
        return status_;
    }
    int reInit(int) override { return 0; }

private:
    const char *step_;
    Event *done_;
    int answer_ = -100;
};

// The daemon's relay of a step's status (63): step id, dispatch time, the status, an empty record.
bool readRelayedStatus(ZvStream &s, PeerRecord &r) {
    // Fills strings[0] with the step id, ints[0] with the state code and strings[1] with all
    // messages joined. relayed() and the failure test pick values by these positions, so the order
    // of the pushes matters.
    s.decode();
    s.setRouteFlag(0x4200003F);
    string id;
    int dispatched = 0;
    Element *e = nullptr;
    if (!s.route(id) || !s.route(dispatched) || !Element::route_decode(s, e) || !e) return false;
    Status *st = dynamic_cast<Status *>(e);
    r.strings.push_back(id.c_str());
    // An element of another type is recorded as state -1 instead of failing the leg, so the
    // mismatch shows up in the list of relayed states.
    r.ints.push_back(st ? st->state_code : -1);
    string msgs;
    if (st)
        for (int i = 0; i < st->messages.size(); i++) msgs += st->messages[i];
    r.strings.push_back(msgs.c_str());
    zv_release_element(e);
    // The first call ends the record that held the status, the second takes the empty record
    // behind it. Left unread, that record would stand in front of whatever is read next on the
    // connection.
    return s.skiprecord() && s.skiprecord();
}

// The daemon's accounting of a finished step (60): step id, then the status.
bool readAccounting(ZvStream &s, PeerRecord &r) {
    s.decode();
    s.setRouteFlag(0x4200003C);
    string id;
    Element *e = nullptr;
    // The status has to be decoded although nothing of it is kept: only then does the stream stand
    // at the end of the record for skiprecord().
    if (!s.route(id) || !Element::route_decode(s, e)) return false;
    r.strings.push_back(id.c_str());
    zv_release_element(e);
    return s.skiprecord();
}

}  // namespace

// Gives the daemon fixture what a real step needs: an account to run as, and a peer that plays the
// job queue daemon. SetUp() does not start the daemon, because its configuration needs the port
// found there. A test first writes the script to spooled, may change in or shell, and then starts
// the node and sends the order.
class StarterWithStartdTest : public StartdTest {
protected:
    static inline ScopedTestUser *owner = nullptr;
    static void SetUpTestSuite() {
        StartdTest::SetUpTestSuite();
        if (geteuid() == 0) owner = new ScopedTestUser("zvsd", "/nonexistent", true);
    }
    static void TearDownTestSuite() {
        delete owner;
        // The parameterized suites derived from this class share the static pointer, so it goes
        // back to null. A later suite that makes no account then skips instead of using a deleted
        // one.
        owner = nullptr;
        StartdTest::TearDownTestSuite();
    }
    void SetUp() override {
        StartdTest::SetUp();
        // A skip in the base SetUp() only returns from that function, so it has to be asked for
        // here before going on.
        if (IsSkipped()) return;
        if (!owner || !owner->made()) GTEST_SKIP() << "cannot make a test user (useradd)";
        // The step runs under another account, which must be able to pass through the test's
        // directory to reach its home and files.
        chmod(dir.c_str(), 0755);
        home = dir + "/home";
        spooled = dir + "/spooled";
        std::filesystem::create_directories(home);
        chown(home.c_str(), owner->user().uid, owner->user().gid);
        // The account is made once per suite with a home that does not exist, while the directory
        // is new for each test. So the account is pointed at it here, and the task is later
        // expected to see it as HOME.
        system(("usermod -d " + home + " -s /bin/sh " + owner->name() + " >/dev/null 2>&1").c_str());
        // The job queue daemon of the job, on an address of the same block.
        sAddr = nodeAddr.substr(0, nodeAddr.rfind('.') + 1) + "250";
        std::ofstream(dir + "/hosts") << nodeAddr << " n1\n" << cmAddr << " cm\n" << sAddr << " s1\n";
        std::string cfg =
            "MACHINE_LIST = n1 cm s1\nCENTRAL_MANAGER_LIST = cm\nHOSTS_FILE = " + dir + "/hosts\n";
        // This configuration is for the test process itself, which acts as s1 when the peer talks
        // to the daemon. The daemon gets its own from writeConfig().
        ConfigGeneration *g = new ConfigGeneration();
        g->loadText(cfg.c_str(), "", "s1");
        ZvConfig::install(g);
        schedd = std::make_unique<TestPeer>("s1", sAddr);
        schedd->leg(63, "StatusUpdate", &readRelayedStatus, TestPeer::answers({1}));
        schedd->leg(60, "AcctUpdate", &readAccounting, TestPeer::answers({1}));
        // The spooled executable: found, then the file.
        schedd->leg(59, "GetExecutable", TestPeer::fields("s"), [this](ZvStream &s, const PeerRecord &, int) {
            // The 1 travels in a record of its own, and the file's content follows on the same
            // connection. spooled is opened when the request comes, so a test can write it after
            // SetUp() as long as it does so before the start order.
            s.encode();
            int found = 1;
            if (!s.route(found) || !s.endofrecord(true)) return false;
            FileDesc *fd = FileDesc::open(spooled.c_str(), O_RDONLY);
            NetFile nf(string(spooled.c_str()), fd, &s);
            bool ok = nf.send() > 0;
            delete fd;
            return ok;
        });
        // Port 0 lets the system choose a free port. The number goes into the daemon's
        // configuration as SCHEDD_STREAM_PORT, so listening has to come before writeConfig().
        scheddPort = schedd->listen(0);
        ASSERT_GT(scheddPort, 0);
    }
    void TearDown() override {
        // The daemon goes first, while the peer it reports to still exists. The owner's processes
        // are killed last, when no daemon is left to start more. TearDown() also runs after a
        // skip, hence the test for a null owner.
        StartdTest::TearDown();
        schedd.reset();
        if (owner && owner->made()) killProcessesOf(owner->user().uid);
    }
    static int processesOf(uid_t uid) {
        int n = 0;
        for (auto &e : std::filesystem::directory_iterator("/proc")) {
            // Names that are not numbers, such as cpuinfo, give 0 and are dropped by p > 1, which
            // leaves out process 1 too. A process that ends during the walk makes stat() fail and
            // is not counted.
            pid_t p = atoi(e.path().filename().c_str());
            struct stat st;
            if (p > 1 && stat(e.path().c_str(), &st) == 0 && st.st_uid == uid) n++;
        }
        return n;
    }
    static void killProcessesOf(uid_t uid) {
        for (auto &e : std::filesystem::directory_iterator("/proc")) {
            pid_t p = atoi(e.path().filename().c_str());
            struct stat st;
            if (p > 1 && stat(e.path().c_str(), &st) == 0 && st.st_uid == uid) kill(p, SIGKILL);
        }
    }

    // Builds a new job on each call: one step with one node, one master task and one instance on
    // n1. The caller owns it until it hands it to StartOrder.
    Job *makeJob() {
        Job *job = Job::allocate();
        job->submit_host = "s1";
        job->schedd_host = "s1";
        job->name = "jobname";
        Credential *c = Credential::allocate();
        c->uname = owner->name().c_str();
        c->uid = static_cast<int>(owner->user().uid);
        c->gid = static_cast<int>(owner->user().gid);
        job->setCredential(c);
        JobStep *s = static_cast<JobStep *>(Step::allocate());
        s->step_no = 0;
        // The tests send this id in StepOrder and look for it in the daemon's log, so a change
        // here has to be made there too.
        s->_id = "s1.7.0";
        s->name = "stepname";
        s->step_mode = Step::SERIAL;
        // Three groups of three for owner, group and others, where a letter marks a masked bit:
        // nothing is 0, W is 2, RWX is 7. The task prints this as 0027.
        s->umask = "----W-RWX";
        s->dispatch_time = 1000;
        StepVars *v = s->stepVars();
        v->iwd = home.c_str();
        v->in = in.c_str();
        v->shell = shell.c_str();
        // Relative names are taken from iwd, which is why the tests read task.out and task.err in
        // home.
        v->out = "task.out";
        v->err = "task.err";
        v->class_name = "small";
        // Not checkpointable: the starter stages the executable from the job queue daemon (59).
        v->checkpoint = StepVars::CHECKPOINT_NO;
        v->env.insert("MYVAR=fromjob");
        // In bytes these are 67108864 hard and 33554432 soft, the two figures the first test looks
        // for in the task's own limits.
        v->limit(ZvLimit::STACK)->hard = 1LL << 26;
        v->limit(ZvLimit::STACK)->soft = 1LL << 25;
        v->limit(ZvLimit::CORE)->hard = 0;
        v->limit(ZvLimit::CORE)->soft = 0;
        Node *n = Node::allocate();
        Task *t = Task::allocate();
        t->num_tasks = 1;
        t->parallelType = Task::MASTER;
        t->taskVars()->executable = "/home/somewhere/task.sh";
        TaskInstance *ti = TaskInstance::allocate();
        ti->index = 0;
        ti->machine_name = "n1";
        t->instances->append(ti);
        n->tasks->append(t);
        s->nodes->append(n);
        // The job queue daemon dispatched it to n1: its status there is pending.
        Status *st = Status::allocate();
        st->machine_name = "n1";
        st->state_code = Status::PENDING;
        s->machines->append(st);
        job->addStep(s);
        return job;
    }
    // Returns once the daemon has answered the start order with 1, which does not yet mean that
    // the step runs; callers go on to wait with relayedLast(). A failed ASSERT leaves only this
    // method, not the test that called it.
    void startNode() {
        writeConfig("STARTER = " + zvTestBinDir() + "/Zelva_starter\nMACHINE_LIST = n1 cm s1\n" +
                    "SCHEDD_STREAM_PORT = " + std::to_string(scheddPort) + "\nSTARTER_LOG = " + dir +
                    "/log/StarterLog\nSTARTER_DEBUG = D_FULLDEBUG D_STARTER\nCLASS = small(1)\n");
        start();
        ASSERT_TRUE(serving()) << log();
        Event done;
        schedd->send(new StartOrder(makeJob(), &done), nodeAddr, startdPort);
        ASSERT_EQ(done.wait(), 1) << log();
    }
    // Looks at the newest relayed state only, for up to 60 seconds. A state that is passed between
    // two looks is missed, so this suits states the step stays in: a final one, or RUNNING with a
    // task that loops.
    bool relayedLast(int state) {
        return eventually(
            [&] {
                auto r = relayed();
                return !r.empty() && r.back() == state;
            },
            60000);
    }
    std::vector<long long> relayed() {
        std::vector<long long> out;
        for (auto &r : schedd->records())
            if (r.number == 63) out.push_back(r.ints[0]);
        return out;
    }
    std::string starterLogs() {
        std::string all;
        // The prefix takes in both the merged StarterLog and the logs of single starters, which
        // have a pid at the end of their name.
        for (auto &e : std::filesystem::directory_iterator(dir + "/log"))
            if (e.path().filename().string().rfind("StarterLog", 0) == 0) all += slurp(e.path());
        return all;
    }

    std::string home, sAddr, spooled;
    std::string in = "/dev/null", shell;
    std::unique_ptr<TestPeer> schedd;
    int scheddPort = -1;
};

// The script prints what the starter prepared for it, so the checks at the end read ids, umask,
// directory, environment and limits as the task itself saw them. Before that the test follows the
// step through the relayed states, the starter's exit and the merge of its log.
TEST_F(StarterWithStartdTest, StepHandedOverByTheExecuteNodeDaemonRunsAsItsOwnerAndReportsItsEnd) {
    std::ofstream(spooled) << "#!/bin/sh\n"
                              "echo uid=$(id -u) gid=$(id -g)\n"
                              "echo umask=$(umask) cwd=$(pwd)\n"
                              "echo USER=$USER HOME=$HOME MYVAR=$MYVAR\n"
                              "env | grep ^ZELVA_STEP_ID=\n"
                              "grep -E 'Max (stack size|core file size)' /proc/self/limits\n"
                              "echo to-stderr >&2\n";
    chmod(spooled.c_str(), 0755);
    writeConfig("STARTER = " + zvTestBinDir() + "/Zelva_starter\nMACHINE_LIST = n1 cm s1\n" +
                "SCHEDD_STREAM_PORT = " + std::to_string(scheddPort) + "\nSTARTER_LOG = " + dir +
                "/log/StarterLog\nSTARTER_DEBUG = D_FULLDEBUG D_STARTER\nCLASS = small(1)\n");
    start();
    ASSERT_TRUE(serving()) << log();
    Event done;
    schedd->send(new StartOrder(makeJob(), &done), nodeAddr, startdPort);
    ASSERT_EQ(done.wait(), 1) << log();

    // The daemon hears ready, running and completed from the starter and passes them on.
    ASSERT_TRUE(eventually(
        [&] {
            auto r = relayed();
            return !r.empty() && r.back() == Status::COMPLETED;
        },
        60000))
        << log() << starterLogs();
    auto r = relayed();
    for (int want : {Status::READY, Status::RUNNING})
        EXPECT_NE(std::find(r.begin(), r.end(), want), r.end()) << want << "\n" << log();
    for (const char *state : {"READY", "RUNNING", "COMPLETED"})
        EXPECT_TRUE(logHas(std::string("JOB_STATUS: Status ") + state + ", received from Step id s1.7.0"))
            << state << "\n"
            << log();
    EXPECT_TRUE(logHas("Notification of user tasks termination received from Starter for job step s1.7.0"))
        << log();
    // The step's starter ended with status 0 at the end of its chain, after the step had left the
    // daemon's table; its log, named after its pid, was merged whole once it had ended, its last
    // line included; nothing of the owner runs on.
    const std::string merge = "Initiating merge of starter log " + dir + "/log/StarterLog.";
    ASSERT_TRUE(logHas(merge)) << log();
    // One copy of the log serves both the search and the offset, because the daemon may still be
    // writing. The text searched for ends just before the pid, so atoi() starts at its first digit
    // and stops behind its last.
    std::string l = log();
    pid_t starter = atoi(l.c_str() + l.find(merge) + merge.size());
    ASSERT_GT(starter, 1);
    EXPECT_TRUE(logHas("Starter " + std::to_string(starter) + " exited with status 0")) << log();
    EXPECT_EQ(log().find("died on signal"), std::string::npos) << log();
    // The merge's line comes before the merge itself.
    EXPECT_TRUE(eventually(
        [&] { return !std::filesystem::exists(dir + "/log/StarterLog." + std::to_string(starter)); }));
    std::string merged = slurp(dir + "/log/StarterLog");
    EXPECT_NE(merged.find("s1.7.0 ********** STARTER exiting"), std::string::npos) << merged;
    EXPECT_EQ(starterLogs().find("Cannot take back root"), std::string::npos);
    EXPECT_TRUE(eventually([&] { return processesOf(owner->user().uid) == 0; }));

    std::string out = slurp(home + "/task.out");
    const TestUser &u = owner->user();
    EXPECT_NE(out.find("uid=" + std::to_string(u.uid) + " gid=" + std::to_string(u.gid)), std::string::npos)
        << out << starterLogs();
    EXPECT_NE(out.find("umask=0027 cwd=" + home), std::string::npos) << out;
    EXPECT_NE(out.find("USER=" + owner->name() + " HOME=" + home + " MYVAR=fromjob"), std::string::npos)
        << out;
    EXPECT_NE(out.find("ZELVA_STEP_ID=s1.7.0"), std::string::npos) << out;
    EXPECT_NE(out.find("Max stack size            33554432             67108864"), std::string::npos) << out;
    EXPECT_NE(out.find("Max core file size        0                    0"), std::string::npos) << out;
    EXPECT_EQ(slurp(home + "/task.err"), "to-stderr\n");
}

// Both orders reach the task as the same signal. Only the order's number decides whether the step
// ends as VACATED (56) or REMOVED (53).
struct NodeOrderCase {
    int number;
    const char *signal;  // what the task's trap saw
    int final_state;
};

class StarterWithStartdOrderTest : public StarterWithStartdTest,
                                   public ::testing::WithParamInterface<NodeOrderCase> {};

TEST_P(StarterWithStartdOrderTest, OrderOfTheJobQueueDaemonEndsTheRunningStep) {
    const NodeOrderCase &c = GetParam();
    // Each trap notes its signal and exits, so sig holds only the first one caught. The file up is
    // written after the traps are set, so waiting for it keeps the order from arriving too early.
    // The short sleep matters because a shell runs a trap only when its foreground command has
    // ended.
    std::ofstream(spooled)
        << "#!/bin/sh\nfor s in TERM QUIT INT; do trap \"echo $s >> sig; exit 0\" $s; done\n"
           "echo $$ > up\nwhile :; do sleep 0.05; done\n";
    chmod(spooled.c_str(), 0755);
    startNode();
    ASSERT_TRUE(relayedLast(Status::RUNNING)) << log();
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(home + "/up"); }));
    Event done;
    schedd->send(new StepOrder(c.number, "s1.7.0", &done), nodeAddr, startdPort);
    EXPECT_EQ(done.wait(), 1) << log();
    ASSERT_TRUE(relayedLast(c.final_state)) << log() << starterLogs();
    EXPECT_EQ(slurp(home + "/sig"), std::string(c.signal) + "\n");
    EXPECT_TRUE(logHas("Notification of user tasks termination received from Starter for job step s1.7.0"));
    EXPECT_TRUE(eventually([&] { return processesOf(owner->user().uid) == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Orders, StarterWithStartdOrderTest,
                         ::testing::Values(NodeOrderCase{56, "TERM", Status::VACATED},
                                           NodeOrderCase{53, "TERM", Status::REMOVED}),
                         [](const ::testing::TestParamInfo<NodeOrderCase> &i) {
                             return std::to_string(i.param.number);
                         });

// A task that returns 3 still gives a COMPLETED step, and its code appears only in the message.
// The two REJECTED cases fail before the program runs.
struct NodeFailCase {
    const char *what;
    int final_state;
    const char *message;  // in the relayed final status
};

class StarterWithStartdFailureTest : public StarterWithStartdTest,
                                     public ::testing::WithParamInterface<NodeFailCase> {};

TEST_P(StarterWithStartdFailureTest, StepEndsWithItsCodeAndTheOwnerLearnsWhy) {
    const NodeFailCase &c = GetParam();
    std::string what = c.what;
    std::ofstream(spooled) << "#!/bin/sh\nexit 3\n";
    chmod(spooled.c_str(), 0755);
    if (what == "unreadable stdin") {
        // The test runs as root, so this file is root's and mode 0600 closes it to the step's
        // owner. The preparation has to come before startNode(), where makeJob() reads in and
        // shell.
        std::ofstream(dir + "/secret") << "x";
        chmod((dir + "/secret").c_str(), 0600);
        in = dir + "/secret";
    }
    if (what == "shell missing") shell = dir + "/nosuchshell";
    startNode();
    // Waits for whichever final state comes, not for the expected one. A wrong outcome then fails
    // at once with its value instead of after a minute's timeout.
    ASSERT_TRUE(eventually(
        [&] {
            auto r = relayed();
            return !r.empty() && Status::isTerminated(static_cast<int>(r.back()));
        },
        60000))
        << log();
    EXPECT_EQ(relayed().back(), c.final_state) << log();
    std::string msg;
    for (auto &r : schedd->records())
        if (r.number == 63) msg = r.strings[1];
    EXPECT_NE(msg.find(c.message), std::string::npos) << msg;
    EXPECT_TRUE(eventually([&] { return processesOf(owner->user().uid) == 0; }));
}

// The cases are named by their index because test names may not contain the blanks in these texts.
INSTANTIATE_TEST_SUITE_P(
    Failures, StarterWithStartdFailureTest,
    ::testing::Values(NodeFailCase{"task exits 3", Status::COMPLETED, "returned an exit code of 3"},
                      NodeFailCase{"unreadable stdin", Status::REJECTED, "Cannot open stdin file."},
                      NodeFailCase{"shell missing", Status::REJECTED, "Cannot exec process for program."}),
    [](const ::testing::TestParamInfo<NodeFailCase> &i) { return std::to_string(i.index); });
