// The step's road with the real job queue daemon: a job submitted to it, the central manager's
// start order (a stand-in: the negotiator does not place steps yet), the start order to this node,
// the real starter, and the reports (63, 60) and the files' removal (17) back and forth.
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include "StepsHarness.h"
#include "TestNegotiator.h"
#include "TestPaths.h"
#include "api/JobSubmitter.h"
#include "model/job/NodeMachineUsage.h"

using namespace zvtest;

namespace {

class ScheddRoadTest : public StepsTest {
protected:
    void SetUp() override {
        StepsTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        negotiator = std::make_unique<TestNegotiator>("cm", cmAddr);
        negotiatorPort = negotiator->listen(0);
        ASSERT_GT(negotiatorPort, 0);
        realScheddPort = freePort(cmAddr);
        statusPort = freePort(cmAddr);
        std::filesystem::create_directories(dir + "/spool");
        chmod((dir + "/spool").c_str(), 0700);
    }
    void TearDown() override {
        if (scheddPid > 0) {
            kill(scheddPid, SIGKILL);
            waitpid(scheddPid, nullptr, 0);
        }
        StepsTest::TearDown();
        negotiator.reset();
    }
    std::string scheddLines() const {
        return "SCHEDD_STREAM_PORT = " + std::to_string(realScheddPort) +
               "\nSCHEDD_STATUS_PORT = " + std::to_string(statusPort) +
               "\nNEGOTIATOR_STREAM_PORT = " + std::to_string(negotiatorPort) + "\nSPOOL = " + dir +
               "/spool\nHISTORY = " + dir + "/spool/history\nSCHEDD_LOG = " + dir +
               "/log/SchedLog\nSCHEDD_DEBUG = D_SCHEDD D_FULLDEBUG\nSCHEDD_INTERVAL = 0\nACCT = A_ON\n";
    }
    void startSchedd() {
        std::vector<std::string> env = {"ZELVA_CONFIG=" + configPath(), "ZELVA_HOSTNAME=cm",
                                        "PATH=/usr/bin:/bin", "ZV_SHARE_DIR=" + zvTestShareDir()};
        std::string bin = zvTestBinDir() + "/Zelva_schedd";
        // Made before the fork: the test has threads, its child only makes system calls.
        std::vector<char *> ev;
        for (auto &s : env) ev.push_back(s.data());
        ev.push_back(nullptr);
        int out = open((dir + "/schedd.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        fflush(nullptr);
        scheddPid = fork();
        if (scheddPid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(out, 1);
            dup2(out, 2);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            execle(bin.c_str(), "Zelva_schedd", "-f", static_cast<char *>(nullptr), ev.data());
            _exit(127);
        }
        if (out >= 0) close(out);
        ASSERT_TRUE(negotiator->waitFor(22)) << "the job queue daemon did not come up:\n" << scheddLog();
    }
    std::string scheddLog() const { return slurp(dir + "/log/SchedLog") + slurp(dir + "/schedd.out"); }

    // Submits a job of one step running the script; its step id.
    std::string submit(const std::string &script) {
        JobSubmitter s(cmAddr, realScheddPort);
        s.setSourceAddress(nodeAddr);
        string host;
        int number = -1;
        if (s.getJobId(host, number) != 0 || number < 0) return "";
        Job *j = makeJob(number, script);
        j->submit_host = "n1";
        j->submit_time = static_cast<int>(time(nullptr));
        j->executables = 1;
        UiLink<Step> *cur = nullptr;
        Step *st = j->getFirstStep(cur);
        st->_id = string();
        st->state_code = Step::STATE_IDLE;
        st->machines->clear();
        int first = -1, final_answer = -1;
        std::string exe = dir + "/spool/" + string::format("cm.%d.0", number).c_str();
        int r = s.sendJob(j, {exe}, first, final_answer);
        j->rel_ref(nullptr);
        if (r != 0) return "";
        return "cm." + std::to_string(number) + ".0";
    }

    // The manager's start order for the step on n1: the node's machine and the master task's
    // instance placed there. The job queue daemon's answer.
    // As the manager does, a start refused because the job is still arriving is tried again: the
    // manager hears of a job only once it has arrived, the test sends at once.
    int placeOnNode(const std::string &id) {
        int a = -1;
        const std::string arriving = "Step " + id + " has not finished arriving";
        eventually(
            [&] {
                a = placeOnce(id);
                return a != -1 || scheddLog().find(arriving) == std::string::npos;
            },
            30000);
        return a;
    }
    int placeOnce(const std::string &id) {
        Step *p = TestNegotiator::placement({"n1"}, static_cast<int>(time(nullptr)));
        Node *n = Node::allocate();
        NodeMachineUsage *u = NodeMachineUsage::allocate();
        u->machine_name = "n1";
        u->count = 1;
        n->machine_usages->append(u);
        Task *t = Task::allocate();
        t->parallelType = Task::MASTER;
        TaskInstance *ti = TaskInstance::allocate();
        ti->index = 0;
        ti->machine_name = "n1";
        t->instances->append(ti);
        n->tasks->append(t);
        p->nodes->append(n);
        int a = negotiator->sendJobStart(id, p, cmAddr, realScheddPort);
        p->rel_ref(nullptr);
        return a;
    }
    // The manager's terminate order (133): type 0 removes the step.
    int terminate(const std::string &id) {
        return negotiator->sendOrder(
            133,
            [&](ZvStream &s) {
                string sid(id.c_str()), user("root");
                int type = 0;
                return s.route(sid) && s.route(user) && s.route(type);
            },
            cmAddr, realScheddPort);
    }
    bool startdLogHas(const std::string &text, int ms = 60000) { return logHas(text, ms); }

    std::unique_ptr<TestNegotiator> negotiator;
    int negotiatorPort = -1, realScheddPort = -1, statusPort = -1;
    pid_t scheddPid = -1;
};

TEST_F(ScheddRoadTest, TheRealJobQueueDaemonStartsTheStepHereAndTakesItsReportsAndFiles) {
    configure(scheddLines());
    startSchedd();
    start();
    ASSERT_TRUE(serving()) << log();
    std::string id = submit("id -u > ran");
    ASSERT_FALSE(id.empty()) << scheddLog();
    int a = placeOnNode(id);
    ASSERT_EQ(a, 1) << scheddLog();
    ASSERT_TRUE(logHas("JOB_STATUS: Status COMPLETED routed successfully", 60000)) << starterLogs();
    EXPECT_EQ(slurp(home + "/ran"), std::to_string(owner->user().uid) + "\n");
    EXPECT_TRUE(logHas("ACCT_UPDATE: " + id + " acknowledgement received.")) << log();
    // The job queue daemon took the final status: the files leave "terminated".
    EXPECT_TRUE(eventually([&] { return !exists("execute/terminated/job_status." + id); }, 30000))
        << log() << scheddLog();

    // A step that does not end by itself is removed through the job queue daemon: 13.
    std::string stuck = submit("sleep 300");
    ASSERT_FALSE(stuck.empty()) << scheddLog();
    ASSERT_EQ(placeOnNode(stuck), 1) << scheddLog();
    ASSERT_TRUE(
        startdLogHas("JOB_STATUS: Status RUNNING routed successfully to schedd at cm for step " + stuck))
        << log();
    EXPECT_EQ(terminate(stuck), 1) << scheddLog();
    EXPECT_TRUE(
        startdLogHas("JOB_STATUS: Status REMOVED routed successfully to schedd at cm for step " + stuck))
        << log() << scheddLog();

    // A running step outlives the daemon's kill -9 and goes on reporting to the new one.
    std::string lasting = submit("while [ ! -e go ]; do sleep 0.1; done; echo done > ended");
    ASSERT_FALSE(lasting.empty()) << scheddLog();
    ASSERT_EQ(placeOnNode(lasting), 1) << scheddLog();
    ASSERT_TRUE(
        startdLogHas("JOB_STATUS: Status RUNNING routed successfully to schedd at cm for step " + lasting))
        << log();
    kill(pid, SIGKILL);
    ASSERT_EQ(waitExit(), 200 + SIGKILL);
    start();
    ASSERT_TRUE(serving()) << log();
    std::ofstream(home + "/go") << "";
    EXPECT_TRUE(
        startdLogHas("JOB_STATUS: Status COMPLETED routed successfully to schedd at cm for step " + lasting))
        << log() << scheddLog();
    EXPECT_EQ(slurp(home + "/ended"), "done\n");
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(), 0) << log();
    EXPECT_TRUE(cm->waitFor(27)) << log();
}

}  // namespace
