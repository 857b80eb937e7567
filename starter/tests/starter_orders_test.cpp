// Orders to a running step, carried out by the job manager inside this test process on the
// starter's loop, with the process clock driven: what the task's process group receives, the
// timed SIGKILL and the step's final state.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "StarterHarness.h"
#include "TestEnv.h"
#include "TestPaths.h"
#include "TestUsers.h"
#include "fwork/NetProcess.h"
#include "fwork/TransStream.h"
#include "model/answer/CkptUpdateData.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "model/job/JobStep.h"
#include "model/job/Node.h"
#include "model/job/Status.h"
#include "model/job/StepVars.h"
#include "model/job/Task.h"
#include "model/job/TaskInstance.h"
#include "model/job/TaskVars.h"
#include "model/job/ZvLimit.h"
#include "model/request/CkptParms.h"
#include "starter/ParallelMgr.h"
#include "starter/SerialMgr.h"
#include "starter/Starter.h"
#include "starter/StatusMgr.h"
#include "starter/trans/CkptUpdateInboundTransaction.h"
#include "starter/trans/JobLimitInboundTransaction.h"
#include "stream/FileDesc.h"
#include "stream/NetRecordStream.h"
#include "thread/ZvClock.h"

using namespace zvtest;

namespace {

// The starter of this process: its end stops the loop instead of the process.
class LoopStarter : public Starter {
public:
    void exit(int status) override {
        ended = status;
        dispatcher().stop();
    }
    int ended = -1;
};

bool readState(ZvStream &s, PeerRecord &r) {
    s.decode();
    string id;
    datum d;
    if (!s.route(id) || !s.route(d) || !s.skiprecord()) return false;
    ZvStream in(d);
    free(d.dptr);
    in.decode();
    in.routeFlag(0x5400003F);
    Element *e = nullptr;
    if (!Element::route_decode(in, e) || !e) return false;
    Step *st = dynamic_cast<Step *>(e);
    Status *status = st ? st->getStatus(string("n1")) : nullptr;
    r.ints.push_back(status ? status->state_code : -1);
    zv_release_element(e);
    return true;
}

// This process's children (the tasks, the checkpoint program), by /proc.
std::vector<pid_t> children() {
    std::vector<pid_t> out;
    if (DIR *d = opendir("/proc")) {
        while (struct dirent *e = readdir(d)) {
            pid_t p = atoi(e->d_name);
            if (p > 0 && zvtest::parent_of(p) == getpid()) out.push_back(p);
        }
        closedir(d);
    }
    return out;
}

// Declared after a case's job manager (or its starter, which owns one): whatever a failed check
// left running is killed and reaped while the manager still lives, since a child's reaping calls
// its manager back, and that manager would otherwise be gone.
class ChildrenReaped {
public:
    explicit ChildrenReaped(LoopStarter &st) : st_(st) {}
    ~ChildrenReaped() {
        for (pid_t p : children()) {
            kill(-p, SIGKILL);
            kill(p, SIGKILL);
        }
        bool gone = eventually([&] {
            st_.dispatcher().runOnce(5);
            return children().empty();
        });
        if (!gone) ADD_FAILURE() << "a child of the case was not reaped";
    }

private:
    LoopStarter &st_;
};

struct OrderCase {
    const char *what;
    void (JobMgr::*order)();
    const char *signals;  // what the task's traps saw, in order
    int final_state;
};

}  // namespace

class StarterOrdersTest : public StarterTest, public ::testing::WithParamInterface<OrderCase> {
protected:
    static inline ScopedTestUser *owner = nullptr;
    static void SetUpTestSuite() {
        if (geteuid() == 0) owner = new ScopedTestUser("zvsr", "/nonexistent", false);
        NetProcess::startSignalThread();
    }
    static void TearDownTestSuite() {
        delete owner;
        owner = nullptr;
    }
    void SetUp() override {
        // A step of its own for each case: its container and files are named after it, so what a
        // failed case left behind is never the next case's.
        static int cases = 0;
        step_id = "n1." + std::to_string(9 + cases++) + ".0";
        StarterTest::SetUp();
        if (IsSkipped()) return;
        if (!owner || !owner->made()) GTEST_SKIP() << "cannot make a test user (useradd)";
        home = dir + "/home";
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(dir + "/bin");
        chown(home.c_str(), owner->user().uid, owner->user().gid);
        system(("usermod -d " + home + " -s /bin/sh " + owner->name() + " >/dev/null 2>&1").c_str());
        std::filesystem::copy_file(zvTestBinDir() + "/zvcheckpriv", dir + "/bin/zvcheckpriv");
        chmod((dir + "/bin/zvcheckpriv").c_str(), 0755);
        // Notes every signal it can catch and goes on; only SIGKILL ends it.
        std::ofstream(home + "/task.sh")
            << "for s in CONT TERM QUIT INT; do trap \"echo $s >> sig\" $s; done\n"
               "echo $$ > up\nwhile :; do sleep 0.05; done\n";
        std::string cfg = "MACHINE_LIST = n1\nHOSTS_FILE = " + dir + "/hosts\nCOMM = " + comm() +
                          "\nEXECUTE = " + dir + "/execute\nSTARTER = " + dir +
                          "/bin/Zelva_starter\nOUTBOUND_RETRY_BASE = 1\n";
        ConfigGeneration *g = new ConfigGeneration();
        g->loadText(cfg.c_str(), "", "n1");
        ZvConfig::install(g);
        startd->leg(63, "StarterStatus", &readState, TestPeer::answers({1}));
        startd->leg(117, "UserTasksTerminated", TestPeer::fields("s"), TestPeer::answers({1}));
        listenAsStartd();
    }
    void TearDown() override {
        // A task a failed test left running goes with it.
        pid_t task = atoi(slurpFile(home + "/up").c_str());
        if (task > 1) kill(-task, SIGKILL);
        ZvClock::release();
        if (chdir("/") != 0) ADD_FAILURE() << "chdir /";
        StarterTest::TearDown();
    }

    Job *makeJob() {
        Job *job = Job::allocate();
        job->submit_host = "n1";
        Credential *c = Credential::allocate();
        c->uname = owner->name().c_str();
        c->uid = static_cast<int>(owner->user().uid);
        c->gid = static_cast<int>(owner->user().gid);
        job->setCredential(c);
        JobStep *s = static_cast<JobStep *>(Step::allocate());
        s->_id = step_id.c_str();
        s->stepVars()->iwd = home.c_str();
        // Runs its program where it is: no staged copy to fetch.
        s->stepVars()->checkpoint = 0;
        Node *n = Node::allocate();
        Task *t = Task::allocate();
        t->parallelType = Task::MASTER;
        t->taskVars()->executable = "/bin/sh";
        t->taskVars()->execArgs = "task.sh";
        TaskInstance *ti = TaskInstance::allocate();
        t->instances->append(ti);
        n->tasks->append(t);
        s->nodes->append(n);
        job->addStep(s);
        return job;
    }
    template <class F>
    bool loopUntil(LoopStarter &st, F cond) {
        return eventually([&] {
            st.dispatcher().runOnce(10);
            return cond();
        });
    }
    std::vector<long long> states() {
        std::vector<long long> out;
        for (auto &r : startd->records())
            if (r.number == 63) out.push_back(r.ints[0]);
        return out;
    }
    static std::set<std::string> lines(const std::string &text) {
        std::set<std::string> out;
        std::istringstream is(text);
        for (std::string l; std::getline(is, l);)
            if (!l.empty()) out.insert(l);
        return out;
    }
    std::string home, step_id;
};

// A task writes its pid with "echo $$ > up": the shell makes the file before it writes the
// number, so a reader waits for the whole line.
static bool wholeLine(const std::string &path) {
    std::string text = slurpFile(path);
    return !text.empty() && text.back() == '\n';
}

// The members of a process group as the kernel shows them: pid and state letter.
struct Member {
    pid_t pid;
    char state;
};
static std::vector<Member> groupOf(pid_t pgid) {
    std::vector<Member> out;
    DIR *d = opendir("/proc");
    if (!d) return out;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        char state = 0;
        int ppid = 0, pg = 0;
        if (sscanf(zvtest::stat_fields(std::string("/proc/") + e->d_name + "/stat").c_str(), "%c %d %d",
                   &state, &ppid, &pg) == 3 &&
            pg == pgid)
            out.push_back({atoi(e->d_name), state});
    }
    closedir(d);
    return out;
}
static std::string groupText(pid_t pgid) {
    std::string out;
    for (const Member &m : groupOf(pgid)) out += std::to_string(m.pid) + ":" + m.state + " ";
    return out;
}
// Stopped: every member is as a stop sees it (zvtest::stop_state), or ended and waits to be reaped.
static bool groupStopped(pid_t pgid) {
    std::vector<Member> g = groupOf(pgid);
    return !g.empty() && std::all_of(g.begin(), g.end(), [](const Member &m) {
        return m.state == 'Z' || zvtest::stop_state(m.pid) == 'T';
    });
}
static bool groupGoesOn(pid_t pgid) {
    std::vector<Member> g = groupOf(pgid);
    return std::none_of(g.begin(), g.end(), [](const Member &m) { return m.state == 'T'; });
}

TEST_P(StarterOrdersTest, OrderReachesTheTaskGroupAndEndsTheStep) {
    const OrderCase &c = GetParam();
    LoopStarter st;
    st.dispatcher().takeChildren();
    ZvClock::drive();
    SerialMgr mgr(makeJob());
    ChildrenReaped reaped(st);
    ASSERT_EQ(mgr.runJob(), 0);
    ASSERT_TRUE(loopUntil(st, [&] { return wholeLine(home + "/up"); })) << log();
    // Statuses go to the startd through its queue: wait until it has them.
    ASSERT_TRUE(loopUntil(st, [&] { return states().size() >= 2; })) << log();
    ASSERT_EQ(states(), (std::vector<long long>{Status::READY, Status::RUNNING}));

    if (std::string(c.what) == "suspend and resume") {
        // The task's group stops and goes on; the state is marked, the daemon is not told.
        pid_t task = atoi(slurpFile(home + "/up").c_str());
        mgr.suspendOrder();
        EXPECT_EQ(mgr.statusMgr()->state(), Status::SUSPENDED);
        ASSERT_TRUE(loopUntil(st, [&] { return groupStopped(task); })) << groupText(task);
        mgr.resumeOrder();
        EXPECT_EQ(mgr.statusMgr()->state(), Status::RUNNING);
        ASSERT_TRUE(loopUntil(st, [&] { return groupGoesOn(task); })) << groupText(task);
        EXPECT_EQ(states().size(), 2u);
    }
    (mgr.*c.order)();
    // The shell runs pending traps in its own order; what counts is which signals came.
    std::set<std::string> want = lines(c.signals);
    ASSERT_TRUE(loopUntil(st, [&] { return lines(slurpFile(home + "/sig")) == want; }))
        << slurpFile(home + "/sig");
    // Still running: it ignores them. The exit timer sends SIGKILL 120 s later.
    ZvClock::advance_ms(119000);
    for (int i = 0; i < 20; i++) st.dispatcher().runOnce(5);
    EXPECT_EQ(st.ended, -1);
    ZvClock::advance_ms(1000);
    ASSERT_TRUE(loopUntil(st, [&] { return st.ended >= 0; }));
    EXPECT_EQ(st.ended, 0);
    EXPECT_TRUE(startd->waitFor(117));
    EXPECT_TRUE(loopUntil(st, [&] { return lastOf(states()) == c.final_state; })) << lastOf(states());
}

INSTANTIATE_TEST_SUITE_P(
    Orders, StarterOrdersTest,
    ::testing::Values(OrderCase{"remove", &JobMgr::removeOrder, "CONT\nTERM\n", Status::REMOVED},
                      OrderCase{"kill", &JobMgr::killOrder, "CONT\nQUIT\n", Status::REMOVED},
                      OrderCase{"vacate", &JobMgr::vacateOrder, "CONT\nTERM\n", Status::VACATED},
                      OrderCase{"suspend and resume", &JobMgr::removeOrder, "CONT\nCONT\nTERM\n",
                                Status::REMOVED}),
    [](const ::testing::TestParamInfo<OrderCase> &i) { return std::to_string(i.index); });

// An ending order that comes after the task ran to its exit, before the starter has reaped it:
// the order is ignored and the task's own end is the step's, reported once.
class StarterLateOrderTest : public StarterOrdersTest {};

TEST_P(StarterLateOrderTest, AnOrderAfterTheTasksExitLeavesTheStepCompleted) {
    const OrderCase &c = GetParam();
    std::ofstream(home + "/task.sh") << "echo $$ > up\nwhile [ ! -e go ]; do sleep 0.05; done\nexit 0\n";
    LoopStarter st;
    st.dispatcher().takeChildren();
    ZvClock::drive();
    Job *job = makeJob();
    SerialMgr mgr(job);
    ChildrenReaped reaped(st);
    ASSERT_EQ(mgr.runJob(), 0);
    ASSERT_TRUE(loopUntil(st, [&] { return wholeLine(home + "/up"); })) << log();
    ASSERT_TRUE(loopUntil(st, [&] { return states().size() >= 2; })) << log();
    pid_t task = atoi(slurpFile(home + "/up").c_str());
    ASSERT_GT(task, 1);
    std::ofstream(home + "/go") << "";
    // The dispatcher does not run here, so the task stays unreaped.
    ASSERT_TRUE(eventually([&] {
        std::string stat = slurpFile("/proc/" + std::to_string(task) + "/stat");
        auto rp = stat.rfind(')');
        return rp != std::string::npos && rp + 2 < stat.size() && stat[rp + 2] == 'Z';
    }));
    // Only a step that cannot be checkpointed is flushed (set here: such a step's start would
    // fetch a staged copy of its program).
    UiLink<Step> *sc = nullptr;
    static_cast<JobStep *>(job->getFirstStep(sc))->stepVars()->checkpoint = StepVars::CHECKPOINT_NO;
    (mgr.*c.order)();
    EXPECT_FALSE(mgr.statusMgr()->terminated()) << c.what;
    ASSERT_TRUE(loopUntil(st, [&] { return st.ended >= 0; })) << log();
    EXPECT_TRUE(startd->waitFor(117));
    ASSERT_TRUE(loopUntil(st, [&] { return lastOf(states()) == Status::COMPLETED; })) << lastOf(states());
    std::vector<long long> all = states();
    EXPECT_EQ(std::count(all.begin(), all.end(), (long long)Status::COMPLETED), 1);
    for (long long s : all) EXPECT_NE(s, (long long)Status::VACATED) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Orders, StarterLateOrderTest,
                         ::testing::Values(OrderCase{"vacate", &JobMgr::vacateOrder, "", 0},
                                           OrderCase{"remove", &JobMgr::removeOrder, "", 0},
                                           OrderCase{"reject", &JobMgr::rejectOrder, "", 0},
                                           OrderCase{"kill", &JobMgr::killOrder, "", 0},
                                           OrderCase{"flush", &JobMgr::flushOrder, "", 0}),
                         [](const ::testing::TestParamInfo<OrderCase> &i) {
                             return std::string(i.param.what);
                         });

// The task daemon's requests on a node of a parallel step without its master task, answered by
// the parallel manager in this process: one connection per request, written before it is served.
class ParallelSlaveTest : public StarterOrdersTest {
protected:
    Job *makeParallelJob() {
        Job *job = makeJob();
        UiLink<Step> *sc = nullptr;
        Step *s = job->getFirstStep(sc);
        s->step_mode = Step::PARALLEL;
        UiLink<Node> *nc = nullptr;
        Node *n = s->nodes->first(nc);
        UiLink<Task> *tc = nullptr;
        Task *t = n->tasks->first(tc);
        // This node runs tasks 0 and 1, not the master task.
        t->parallelType = Task::PARALLEL;
        t->instances->clearList();
        for (int id : {0, 1}) {
            TaskInstance *ti = TaskInstance::allocate();
            ti->task_id = id;
            ti->index = id + 1;
            ti->machine_name = "n1";
            t->instances->append(ti);
        }
        return job;
    }
    // Serves one request (76 with a task id, or 130) and reads up to want answers (a started
    // task holds the connection open): what came before the connection ended.
    std::vector<int> request(ParallelMgr &mgr, int number, int task_id, const std::string &command,
                             size_t want = 2) {
        int sv[2];
        EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
        FileDesc *mine = new FileDesc(sv[0]);
        mine->setTimeout(5);
        NetRecordStream s(mine, 4096, 4096, 5);
        s.setOwnsSocket(true);
        s.encode();
        string cmd(command.c_str());
        int id = task_id;
        bool ok = (number == 130 || s.route(id)) && s.route(cmd) && s.endofrecord(true);
        EXPECT_TRUE(ok);
        mgr.runSlaveTask(sv[1], number);
        std::vector<int> answers;
        s.decode();
        while (answers.size() < want) {
            int a = 0;
            if (!s.skiprecord() || !s.route(a)) break;
            answers.push_back(a);
        }
        return answers;
    }
};

TEST_F(ParallelSlaveTest, RequestsAreAnsweredByTheStateOfTheNodesInstances) {
    LoopStarter st;
    st.dispatcher().takeChildren();
    ParallelMgr mgr(makeParallelJob());
    ChildrenReaped reaped(st);
    ASSERT_EQ(mgr.runJob(), 0);
    ASSERT_TRUE(loopUntil(st, [&] { return mgr.statusMgr()->state() == Status::READY; })) << log();
    EXPECT_TRUE(std::filesystem::exists(st.openSocketPath().c_str()));
    EXPECT_FALSE(std::filesystem::exists(dir + "/execute/" + step_id))
        << "a node without the master task has no run directory";

    struct Row {
        const char *what;
        int number, task_id;
        std::vector<int> answers;
    };
    const Row rows[] = {
        {"task 0 starts", 76, 0, {0}},
        {"an unknown task id", 76, 7, {-1}},
        {"task 0 again while it runs", 76, 0, {-2}},
        {"every ready task: task 1", 130, -1, {0, 0}},
        {"every ready task, none left", 130, -1, {0, -2}},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(r.answers, request(mgr, r.number, r.task_id, "exec sleep 30", r.answers.size())) << r.what;
        for (int i = 0; i < 5; i++) st.dispatcher().runOnce(1);
    }
    EXPECT_EQ(mgr.processCount(), 2);
    // Preempted: the connection is closed without an answer.
    mgr.preemptOrder();
    EXPECT_TRUE(request(mgr, 76, 1, "true").empty());
    mgr.unpreemptOrder();
    // Terminated: -8, and nothing starts.
    mgr.removeOrder();
    EXPECT_EQ((std::vector<int>{-8}), request(mgr, 76, 1, "true"));
    ASSERT_TRUE(loopUntil(st, [&] { return st.ended >= 0; })) << log();
}

// Checkpoint orders of a serial step whose checkpointing is enabled, carried out with a
// checkpoint program of the test's own (beside the starter: the default path), which writes what
// its case says to its standard output and notes its arguments.
namespace {
bool readCkptUpdate(ZvStream &s, PeerRecord &r) {
    s.decode();
    Element *e = nullptr;
    if (!Element::route_decode(s, e) || !e) return false;
    auto *u = dynamic_cast<CkptUpdateData *>(e);
    if (u) {
        r.ints = {u->event, u->rc, u->errors.size() > 0 ? u->errors[0] : 0};
        r.strings = {u->message.c_str()};
    }
    zv_release_element(e);
    return s.skiprecord();
}

struct CkptCase {
    const char *what;
    int type;
    const char *program;  // the checkpoint program's control file (@H: the owner's home)
    int event, rc;        // of the last 93 the node gets
    const char *message;  // a part of its message
    int state;            // the step's state afterwards
    mode_t mode = 0755;   // of the program
};
}  // namespace

class StarterCkptTest : public StarterOrdersTest {
protected:
    void SetUp() override {
        StarterOrdersTest::SetUp();
        if (IsSkipped()) return;
        // The task notes the environment it was given.
        std::ofstream(home + "/task.sh", std::ios::app) << "";
        std::string task = slurpFile(home + "/task.sh");
        std::ofstream(home + "/task.sh") << "env > env.out\n" << task;
        // Consent to every request; the other records have no answer.
        startd->leg(93, "CkptUpdate", &readCkptUpdate, [](ZvStream &s, const PeerRecord &r, int) {
            if (r.ints.empty() || r.ints[0] != 0) return true;
            s.encode();
            int v = 1;
            return s.route(v) && s.endofrecord(true);
        });
    }
    // The tests' checkpoint program beside the starter (its default path), with its control file.
    void writeProgram(const std::string &control, mode_t mode) {
        std::string p = dir + "/bin/zvckptstarter";
        std::filesystem::copy_file(zvTestBinDir() + "/zv_test_ckptstarter", p,
                                   std::filesystem::copy_options::overwrite_existing);
        chmod(p.c_str(), mode);
        std::string text = "args @H/args\n" + control + "\n";
        for (size_t at; (at = text.find("@H")) != std::string::npos;) text.replace(at, 2, home);
        std::ofstream(p + ".ctl") << text;
    }
    size_t base = 0;
    std::vector<PeerRecord> updates() {
        std::vector<PeerRecord> all = updatesAll();
        return std::vector<PeerRecord>(all.begin() + static_cast<long>(std::min(base, all.size())),
                                       all.end());
    }
    std::vector<PeerRecord> updatesAll() {
        std::vector<PeerRecord> out;
        for (auto &r : startd->records())
            if (r.number == 93) out.push_back(r);
        return out;
    }
    Job *ckptJob() {
        Job *job = makeJob();
        UiLink<Step> *sc = nullptr;
        JobStep *s = static_cast<JobStep *>(job->getFirstStep(sc));
        s->stepVars()->checkpoint = 1;
        s->stepVars()->ckpt_dir = (dir + "/ckpt").c_str();
        s->stepVars()->ckpt_file = "step";
        ZvLimit *l = s->stepVars()->limit(ZvLimit::CKPT_TIME);
        l->soft = 300;
        l->hard = 600;
        std::filesystem::create_directories(dir + "/ckpt");
        return job;
    }
    void runCase(const CkptCase &c) {
        writeProgram(c.program, c.mode);
        LoopStarter st;
        st.dispatcher().takeChildren();
        ZvClock::drive();
        SerialMgr mgr(ckptJob());
        ChildrenReaped reaped(st);
        ASSERT_EQ(mgr.runJob(), 0);
        ASSERT_TRUE(loopUntil(st, [&] { return std::filesystem::exists(home + "/up"); })) << log();
        ASSERT_TRUE(loopUntil(st, [&] { return mgr.statusMgr()->state() == Status::RUNNING; })) << log();
        mgr.step()->ckptOrderType = 0;
        mgr.ckptOrder(c.type);
        std::string what = c.what;
        if (what == "abort while it runs" || what == "past the soft limit") {
            ASSERT_TRUE(loopUntil(st, [&] { return std::filesystem::exists(home + "/args"); }));
            ASSERT_TRUE(loopUntil(st, [&] { return std::filesystem::exists(home + "/trapping"); }));
            // The node's limit order of kind 5 (soft checkpoint time) interrupts the program.
            if (what == "abort while it runs")
                mgr.ckptOrder(CkptParms::ABORT);
            else
                mgr.softLimitExceeded(5);
        }
        // The request (event 0), then the end.
        ASSERT_TRUE(loopUntil(st, [&] { return updates().size() >= 2; })) << log();
        PeerRecord last = updates().back();
        EXPECT_EQ(updates()[0].ints[0], 0);
        EXPECT_EQ(last.ints[0], c.event) << last.strings[0];
        EXPECT_EQ(last.ints[1], c.rc) << last.strings[0];
        EXPECT_NE(last.strings[0].find(c.message), std::string::npos) << last.strings[0];
        EXPECT_EQ(mgr.step()->checkpointing, 0);
        EXPECT_EQ(mgr.step()->ckptOrderType, 0);
        EXPECT_TRUE(loopUntil(st, [&] { return mgr.statusMgr()->state() == c.state; }))
            << Status::stateName(mgr.statusMgr()->state());
        if (c.event == 3) {
            std::string flag = c.type > 1 ? "terminate" : "continue";
            std::string base = dir + "/ckpt/step";
            // The five arguments; the last is the master task's group (its process id here).
            std::string want = "5|" + base + ".0|" + base + ".err|" + base + ".1|" + flag + "|" +
                               std::to_string(atoi(slurpFile(home + "/up").c_str())) + "\n";
            EXPECT_EQ(slurpFile(home + "/args"), want);
        }
        // A good checkpoint is the step's last one; a failed one leaves it as it was.
        if (c.event == 3 && c.rc == 0)
            EXPECT_GT(mgr.step()->lastCkptTime, 0);
        else
            EXPECT_EQ(mgr.step()->lastCkptTime, 0);
        mgr.killStep();
        ASSERT_TRUE(loopUntil(st, [&] { return st.ended >= 0; })) << log();
    }
};

TEST_F(StarterCkptTest, AnOrdersCheckpointProgramAndWhatFollows) {
    const std::string x600(600, 'x');
    const CkptCase cases[] = {
        CkptCase{"continue", 1, "header 0 0 0 0\ntext saved", 3, 0, "saved", Status::RUNNING},
        CkptCase{"type 0 does nothing either", 0, "header 0 0 0 0", 3, 0, "", Status::RUNNING},
        CkptCase{"end as removed", 2, "header 0 0 0 0", 3, 0, "", Status::REMOVED},
        CkptCase{"end as vacated", 3, "header 0 0 0 0", 3, 0, "", Status::VACATED},
        CkptCase{"hold", 4, "header 0 0 0 0", 3, 0, "", Status::VACATED},
        CkptCase{"a failure, type 2: the step runs on", 2, "header 5 7 0 0\ntext bad", 3, 5, "bad",
                 Status::RUNNING},
        CkptCase{"a failure, type 5: vacated all the same", 5, "header 5 7 0 0", 3, 5, "", Status::VACATED},
        CkptCase{"a header cut after 3 bytes", 1, "raw abc", 3, -1, "", Status::RUNNING},
        CkptCase{"killed by a signal", 1, "kill 9", 3, -1, "exit code = 0 signal = 9", Status::RUNNING},
        CkptCase{"600 bytes of text whole", 1, "header 0 0 0 0\nfill 600 x", 3, 0, x600.c_str(),
                 Status::RUNNING},
        CkptCase{"abort while it runs", 1, "wait-int @H/trapping\nheader 9 4 0 0", 3, 9, "", Status::RUNNING},
        // Past the soft checkpoint time limit the program is interrupted and reports primary error 4.
        CkptCase{"past the soft limit", 1, "wait-int @H/trapping\nheader 1 4 0 0", 3, 1,
                 "Soft ckptTimeLimit limit exceeded. Soft limit 300, Hard limit 600", Status::RUNNING},
        CkptCase{"not executable", 1, "header 0 0 0 0", 2, -1,
                 "Cannot fork process for zvckptstarter. errno=13", Status::RUNNING, 0644}};
    for (const CkptCase &c : cases) {
        SCOPED_TRACE(c.what);
        for (const char *f : {"/up", "/sig", "/args", "/trapping"}) std::filesystem::remove(home + f);
        base = updatesAll().size();
        runCase(c);
        if (HasFatalFailure()) return;
    }
}

// There is no checkpoint/restart facility here: a step to be restored ends removed with the
// reason, is never reported running, and a link planted in place of its error file is left alone.
TEST_F(StarterCkptTest, ARestartFailsWithItsReasonAndFollowsNoPlantedLink) {
    LoopStarter st;
    st.dispatcher().takeChildren();
    ZvClock::drive();
    Job *job = ckptJob();
    UiLink<Step> *sc = nullptr;
    JobStep *s = static_cast<JobStep *>(job->getFirstStep(sc));
    s->stepVars()->sv_flags |= StepVars::RESTART_FROM_CKPT;
    std::string target = dir + "/target";
    std::ofstream(target) << "untouched\n";
    std::filesystem::create_symlink(target, dir + "/ckpt/step.err");
    SerialMgr mgr(job);
    ChildrenReaped reaped(st);
    mgr.runJob();
    ASSERT_TRUE(loopUntil(st, [&] { return st.ended >= 0; })) << log();
    Vector<string> &m = mgr.statusMgr()->statusRec()->messages;
    std::string all;
    for (int i = 0; i < m.size(); i++) all += m[i].c_str();
    EXPECT_NE(all.find("Restart from checkpoint file, " + dir + "/ckpt/step.0, failed"), std::string::npos)
        << all;
    EXPECT_NE(all.find("error msg = no checkpoint/restart facility on this system"), std::string::npos)
        << all;
    for (long long v : states()) EXPECT_NE(v, Status::RUNNING);
    EXPECT_EQ(lastOf(states()), Status::REMOVED);
    EXPECT_FALSE(std::filesystem::exists(home + "/up")) << "the program ran";
    EXPECT_EQ(slurpFile(target), "untouched\n");
    struct stat e {
    }, t{};
    ASSERT_EQ(lstat((dir + "/ckpt/step.err").c_str(), &e), 0);
    EXPECT_TRUE(S_ISREG(e.st_mode));
    EXPECT_EQ(e.st_uid, owner->user().uid);
    ASSERT_EQ(stat(target.c_str(), &t), 0);
    EXPECT_EQ(t.st_uid, 0u);
}

// Checkpoint records sent to the starter itself (93), served by its receiver on a connection of
// their own: a request gets the node's consent, the other events are applied to the step and
// passed on to the node, and an end while the starter's own program runs waits for that program.
namespace {
CkptUpdateData *record(const std::string &step, int event, int start = 0, int rc = 0, int wait = 0) {
    CkptUpdateData *u = CkptUpdateData::allocate();
    u->get_ref(nullptr);
    u->step_id = step.c_str();
    u->event = event;
    u->start_time = start;
    u->end_time = start ? start + 5 : 0;
    u->rc = rc;
    u->wait = wait;
    u->message = "from the test\n";
    return u;
}

// The answer, or -1 when the connection ended without one.
int serveUpdate(CkptUpdateData *u) {
    int sv[2] = {-1, -1};
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
    TransStream out(new FileDesc(sv[0]), 4096u, 4096u, 5);
    out.setOwnsSocket(true);
    out.setRouteFlag(0x4500005D);
    out.encode();
    EXPECT_TRUE(Element::route_encode(out, u) && out.endofrecord(true));
    u->rel_ref(nullptr);
    {
        TransStream in(new FileDesc(sv[1]), 4096u, 4096u, 5);
        in.setOwnsSocket(true);
        in.setRouteFlag(0x4500005D);
        // At the record's start, as the listener leaves it.
        in.decode();
        in.skiprecord();
        StarterCkptUpdateInboundTransaction t(in, nullptr);
        t.do_command();
    }
    out.decode();
    int a = -1;
    if (!out.skiprecord() || !out.route(a)) return -1;
    return a;
}

// A limit order (78) of the kind with the limit, served by the starter's receiver.
bool serveLimit(int kind, int resource, long long soft, long long hard) {
    int sv[2] = {-1, -1};
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
    TransStream out(new FileDesc(sv[0]), 4096u, 4096u, 5);
    out.setOwnsSocket(true);
    out.setRouteFlag(0x4500004E);
    ZvLimit *l = ZvLimit::allocate();
    l->resource = resource;
    l->soft = soft;
    l->hard = hard;
    l->setLabels();
    out.encode();
    bool ok = out.route(kind) && Element::route_encode(out, l) && out.endofrecord(true);
    zv_release_element(l);
    TransStream in(new FileDesc(sv[1]), 4096u, 4096u, 5);
    in.setOwnsSocket(true);
    in.setRouteFlag(0x4500004E);
    in.decode();
    in.skiprecord();
    JobLimitInboundTransaction t(in, nullptr);
    return ok && t.do_command() == 1;
}
}  // namespace

TEST_F(StarterCkptTest, RecordsSentToTheStarter) {
    writeProgram("wait-int @H/trapping\nheader 1 4 0 0", 0755);
    LoopStarter st;
    ChildrenReaped reaped(st);  // before the manager the starter owns goes
    st.dispatcher().takeChildren();
    ZvClock::drive();
    st.assignJob(ckptJob());
    JobMgr *mgr = st.jobMgr();
    ASSERT_NE(mgr, nullptr);
    ASSERT_TRUE(loopUntil(st, [&] { return mgr->statusMgr()->state() == Status::RUNNING; })) << log();
    Step *step = mgr->step();
    // The checkpoint variables reach the task.
    ASSERT_TRUE(loopUntil(st, [&] { return !slurpFile(home + "/env.out").empty(); }));
    std::set<std::string> env = lines(slurpFile(home + "/env.out"));
    EXPECT_EQ(env.count("CHECKPOINT=yes"), 1u);
    EXPECT_EQ(env.count("ZELVA_CKPT_FILE=" + dir + "/ckpt/step"), 1u);

    base = updatesAll().size();
    // A request: the node consents (the stand-in answers 1), the step is pending.
    EXPECT_EQ(serveUpdate(record(step_id, CkptUpdateData::REQUEST, 1000)), 1);
    EXPECT_EQ(step->checkpointing, 1);
    EXPECT_EQ(step->ckptStartTime, 1000);
    ASSERT_EQ(updates().size(), 1u);
    EXPECT_EQ(updates()[0].ints[0], CkptUpdateData::REQUEST);
    // Another while it is pending is refused without asking the node.
    EXPECT_EQ(serveUpdate(record(step_id, CkptUpdateData::REQUEST, 1001)), 0);
    EXPECT_EQ(updates().size(), 1u);
    // A request for a step this starter does not run is refused.
    EXPECT_EQ(serveUpdate(record("n1.8.0", CkptUpdateData::REQUEST, 1002)), 0);
    EXPECT_EQ(updates().size(), 1u);

    // The start is kept and passed on, without an answer.
    EXPECT_EQ(serveUpdate(record(step_id, CkptUpdateData::STARTED, 1003)), -1);
    EXPECT_EQ(step->ckptStartTime, 1003);
    ASSERT_TRUE(startd->waitFor(93, 2 + base));
    EXPECT_EQ(updates().back().ints[0], CkptUpdateData::STARTED);
    // The end: the step leaves checkpointing, the record goes on; order type 0 does nothing.
    EXPECT_EQ(serveUpdate(record(step_id, CkptUpdateData::ENDED_FAILURE, 1003, 0)), -1);
    EXPECT_EQ(step->checkpointing, 0);
    EXPECT_EQ(step->ckptStartTime, 0);
    ASSERT_TRUE(startd->waitFor(93, 3 + base));
    EXPECT_EQ(updates().back().ints[0], CkptUpdateData::ENDED_FAILURE);
    EXPECT_EQ(updates().back().strings[0], "from the test\n");

    // While the starter's own program runs, an end from elsewhere is dropped: the program reports.
    mgr->ckptOrder(1);
    ASSERT_TRUE(loopUntil(st, [&] { return std::filesystem::exists(home + "/trapping"); }));
    size_t before = updatesAll().size();
    EXPECT_EQ(serveUpdate(record(step_id, CkptUpdateData::ENDED_FAILURE, 1004, 7)), -1);
    EXPECT_EQ(step->checkpointing, 1);
    EXPECT_EQ(updatesAll().size(), before);
    // The node's order that the soft checkpoint time limit has passed (78, kind 5) interrupts it;
    // its primary error 4 is reported with the limit.
    EXPECT_TRUE(serveLimit(5, ZvLimit::CKPT_TIME, 300, 600));
    ASSERT_TRUE(loopUntil(st, [&] { return updatesAll().size() > before; })) << log();
    EXPECT_EQ(updatesAll().back().ints[0], CkptUpdateData::ENDED);
    EXPECT_EQ(updatesAll().back().ints[1], 1);
    EXPECT_EQ(updatesAll().back().ints[2], 4);
    EXPECT_NE(updatesAll().back().strings[0].find(
                  "Soft ckptTimeLimit limit exceeded. Soft limit 300, Hard limit 600"),
              std::string::npos)
        << updatesAll().back().strings[0];
    EXPECT_EQ(step->checkpointing, 0);
    EXPECT_EQ(step->lastCkptTime, 0);

    // A start failure with order type 5 pending: the step is vacated all the same.
    step->checkpointing = 1;
    step->ckptOrderType = 5;
    before = updatesAll().size();
    EXPECT_EQ(serveUpdate(record(step_id, CkptUpdateData::START_FAILED)), -1);
    EXPECT_EQ(step->checkpointing, 0);
    EXPECT_EQ(step->ckptOrderType, 0);
    ASSERT_TRUE(loopUntil(st, [&] { return updatesAll().size() > before; }));
    EXPECT_EQ(updatesAll().back().ints[0], CkptUpdateData::START_FAILED);
    // SIGUSR1 ends the task, and with it the step.
    ASSERT_TRUE(loopUntil(st, [&] { return st.ended >= 0; })) << log();
    EXPECT_TRUE(loopUntil(st, [&] { return lastOf(states()) == Status::VACATED; })) << lastOf(states());
}

// What a restored program would be given: the step's seven lines behind a prefix and their count.
TEST_F(StarterCkptTest, TheRestartBufferOfEachKindOfStep) {
    SerialMgr serial(ckptJob());
    std::string s = serial.setRestartData().c_str();
    EXPECT_EQ(s.rfind("ZELVAENVC 0007 ZELVA_STEP_ID=" + step_id + "\nZELVA_JOB_NAME=", 0), 0u) << s;
    EXPECT_NE(s.find("\nZELVA_PID=" + std::to_string(getpid()) + "\n"), std::string::npos) << s;

    struct Row {
        std::vector<const char *> env;
        int mode;
        const char *prefix, *tail;
    };
    const Row rows[] = {
        {{}, 0, "ENVC 0007 ZELVA_STEP_ID=", "\n BATCH 1 "},
        {{"TQ_CHILD_RESTART_SLEEP=3", "TQ_QEL_RESTART_SLEEP=9"},
         1,
         "ENVC 0008 ",
         "\nTQ_CHILD_RESTART_SLEEP=3\n RESTART_SLEEP 9 "},
    };
    for (const Row &r : rows) {
        Job *job = ckptJob();
        job->mode_value = r.mode;
        UiLink<Step> *sc = nullptr;
        JobStep *js = static_cast<JobStep *>(job->getFirstStep(sc));
        js->step_mode = Step::PARALLEL;
        for (const char *v : r.env) js->stepVars()->env.insert(string(v));
        ParallelMgr par(job);
        std::string p = par.setRestartData().c_str();
        EXPECT_EQ(p.rfind(r.prefix, 0), 0u) << p;
        EXPECT_EQ(p.substr(p.size() - strlen(r.tail)), r.tail) << p;
    }
}
