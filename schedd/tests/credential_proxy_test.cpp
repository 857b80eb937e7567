// A step's credential proxy: a real zvuserproxy of the job's owner, started once for the step and
// kept, stopped with SIGTERM when the step is idle, completed or removed on one of its machines,
// and none for an owner this machine cannot make it run as.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "JmDaemon.h"
#include "ReachableFiles.h"
#include "ScheddJob.h"
#include "ScheddStep.h"
#include "TestLog.h"
#include "TestPaths.h"
#include "TestUsers.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "model/job/Status.h"
#include "model/job/Step.h"
#include "model/machine/Machine.h"
#include "proxy/GetDceProcess.h"

namespace {

std::string program_;  // a path to Zelva_schedd beside a copy of zvuserproxy

GetDceProcess *startHere(Credential *c, Step *step) {
    return GetDceProcess::start(c, step, string(program_.c_str()));
}

// The real user id of a live process, or -1 when it has ended (a zombie counts as ended).
long liveUid(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    long uid = -1;
    bool zombie = false;
    while (std::getline(f, line)) {
        if (line.rfind("State:", 0) == 0) zombie = line.find('Z') != std::string::npos;
        if (line.rfind("Uid:", 0) == 0) std::istringstream(line.substr(4)) >> uid;
    }
    return zombie ? -1 : uid;
}

class CredentialProxy : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!owner_.made()) return;
        signal(SIGPIPE, SIG_IGN);
        reach_ = new zvtest::ReachableFiles("zvcpbin");
        std::string installed = zvTestBinDir() + "/../sbin/zvuserproxy";
        std::string prog =
            reach_->copy(access(installed.c_str(), X_OK) == 0 ? installed : zvTestBinDir() + "/zvuserproxy");
        ok_ = !prog.empty();
        program_ = reach_->dir() + "/Zelva_schedd";
    }
    static void TearDownTestSuite() {
        delete reach_;
        reach_ = nullptr;
    }
    void SetUp() override {
        if (!owner_.made()) GTEST_SKIP() << "the credential proxy needs root and a test user";
        ASSERT_TRUE(ok_);
        saved_job_ = Job::_allocFcn;
        saved_machine_ = Machine::_allocFcn;
        saved_proxy_ = Credential::_proxyFcn;
        d_ = new JmDaemon(1);
        Credential::registerProxyStarter(&startHere);
    }
    void TearDown() override {
        if (!d_) return;
        for (ScheddJob *r : records_) {
            d_->deleteJob(r);
            r->rel_ref("test");
        }
        delete d_;
        JmDaemon::theJmDaemon = nullptr;
        Job::registerAlloc(saved_job_);
        Machine::_allocFcn = saved_machine_;
        Credential::registerProxyStarter(saved_proxy_);
    }
    // A job of one step running on one machine, its credential asking for a proxy; the step's
    // record with a reference for the caller.
    ScheddStep *runningStep(int number, const std::string &user, int uid, int gid) {
        Job *j = Job::allocate();
        j->job_no = number;
        j->schedd_host = "zcp";
        Credential *c = Credential::allocate();
        c->uname = user.c_str();
        c->uid = uid;
        c->gid = gid;
        c->flags = Credential::CRED_PROXY;
        j->setCredential(c);
        Step *s = Step::allocate();
        s->step_no = 0;
        s->state_code = Step::STATE_RUNNING;
        Status *st = Status::allocate();
        st->machine_name = "zcpm";
        st->state(2);
        s->machines->append(st);
        j->addStep(s);
        j->get_ref(nullptr);
        records_.push_back(d_->insertJob(j, true));
        j->rel_ref(nullptr);
        ScheddStep *ss = d_->findScheddStep(string(("zcp." + std::to_string(number) + ".0").c_str()), "test");
        if (ss) {
            ss->stepLock().lock();
            ss->createMachineList();
            ss->stepLock().unlock();
        }
        return ss;
    }
    static pid_t proxyPid(ScheddStep *ss) {
        GetDceProcess *p = ss->proxy();
        if (!p) return -1;
        pid_t pid = p->pid();
        p->rel_ref("test");
        return pid;
    }
    static int proxyRefs(ScheddStep *ss) {
        GetDceProcess *p = ss->proxy();
        if (!p) return 0;
        int n = p->display_ref() - 1;
        p->rel_ref("test");
        return n;
    }

    static zvtest::ScopedTestUser owner_;
    static zvtest::ReachableFiles *reach_;
    static bool ok_;
    JmDaemon *d_ = nullptr;
    std::vector<ScheddJob *> records_;
    Job *(*saved_job_)() = nullptr;
    Machine::AllocFcn saved_machine_ = nullptr;
    Credential::ProxyStarter saved_proxy_ = nullptr;
};

zvtest::ScopedTestUser CredentialProxy::owner_("zvcp", "/nonexistent", false);
zvtest::ReachableFiles *CredentialProxy::reach_ = nullptr;
bool CredentialProxy::ok_ = false;

// Started once as the owner and kept: a second start finds it and leaves its count as it was. A
// status of work on the machine leaves it running; idle (0), completed (11) and removed (13) stop
// it, the record then holding none.
TEST_F(CredentialProxy, RunsAsTheOwnerUntilTheStepEndsOnAMachine) {
    const struct {
        int code;
        bool stops;
    } cases[] = {{0, true}, {11, true}, {13, true}, {4, false}};
    int number = 10;
    for (const auto &k : cases) {
        SCOPED_TRACE("status " + std::to_string(k.code));
        ScheddStep *ss = runningStep(++number, owner_.user().name, static_cast<int>(owner_.user().uid),
                                     static_cast<int>(owner_.user().gid));
        ASSERT_NE(ss, nullptr);
        zvtest::TestLog log(D_ALWAYS | D_LOCKING);
        ASSERT_EQ(ss->startProxy(), 1) << log.all();
        pid_t pid = proxyPid(ss);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(liveUid(pid), static_cast<long>(owner_.user().uid)) << "the owner's process";
        EXPECT_EQ(proxyRefs(ss), 1) << "the record's reference alone";
        EXPECT_EQ(ss->startProxy(), 1);
        EXPECT_EQ(proxyPid(ss), pid) << "the running proxy is kept";
        EXPECT_EQ(proxyRefs(ss), 1);
        EXPECT_EQ(log.matching("Got ScheddStep lock").size(), 2u) << log.all();
        ss->stepLock().lock();
        ss->requeueStep(0, k.code);
        ss->stepLock().unlock();
        if (k.stops) {
            EXPECT_EQ(proxyPid(ss), -1) << "the record holds no proxy";
            EXPECT_TRUE(zvtest::eventually([&] { return liveUid(pid) == -1; })) << "the proxy ended";
        } else {
            EXPECT_EQ(proxyPid(ss), pid);
            EXPECT_EQ(liveUid(pid), static_cast<long>(owner_.user().uid));
        }
        ss->rel_stepRef("test");
        if (!k.stops) {
            // The record's end stops it too.
            d_->deleteJob(records_.back());
            records_.back()->rel_ref("test");
            records_.pop_back();
            EXPECT_TRUE(zvtest::eventually([&] { return liveUid(pid) == -1; })) << "the proxy ended";
        }
    }
}

// An owner this machine does not know, and root, get no proxy: -1, the line, and nothing kept.
TEST_F(CredentialProxy, NoneForAnOwnerItCannotRunAs) {
    const struct {
        const char *what, *user;
        int uid;
    } cases[] = {
        {"unknown user", "zvcp-nobody-here", 54321},
        {"root", "root", 0},
        {"a name with another's id", "root", static_cast<int>(owner_.user().uid)},
    };
    int number = 30;
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        ScheddStep *ss = runningStep(++number, k.user, k.uid, k.uid);
        ASSERT_NE(ss, nullptr);
        zvtest::TestLog log;
        EXPECT_EQ(ss->startProxy(), -1);
        EXPECT_EQ(proxyPid(ss), -1);
        EXPECT_EQ(log.matching("ScheddStep::startProxy failed to start proxy for job step zcp." +
                               std::to_string(number) + ".0.")
                      .size(),
                  1u)
            << log.all();
        ss->rel_stepRef("test");
    }
}

}  // namespace
