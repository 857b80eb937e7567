// The step lifecycle of the real job queue daemon: start orders from the central manager, the
// execute-node daemons' reports, the endings and their reports, mail and history, removal, rejects,
// unreachable nodes, machine failures and recovery after kill -9. The execute nodes are stand-ins.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <functional>
#include <memory>

#include "ScheddFixture.h"
#include "StartdStandIn.h"
#include "model/job/JobStep.h"
#include "model/job/Status.h"
#include "model/job/StepVars.h"
#include "model/request/ZvHoldParms.h"
#include "store/HistoryReader.h"

using namespace zvtest;

namespace {

class Steps : public ScheddFixture {
protected:
    void SetUp() override {
        ScheddFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::string block = "127.16." + std::to_string(getpid() % 250) + ".";
        startd_port = free_port(block + "5");
        for (int i = 1; i <= 3; i++) node_addr.push_back(block + std::to_string(4 + i));
        std::ofstream(tmp / "hosts") << schedd_addr << " zs1\n"
                                     << cm_addr << " zcm\n"
                                     << submit_addr << " zsub\n"
                                     << node_addr[0] << " zx1\n"
                                     << node_addr[1] << " zx2\n"
                                     << node_addr[2] << " zx3\n";
        mkdir((tmp / "mail").c_str(), 0700);
        std::string sink = tmp / "mailsink";
        std::ofstream(sink) << "#!/bin/sh\nexec cat > \"" << (tmp / "mail") << "/m.$$\"\n";
        chmod(sink.c_str(), 0755);
        configure("");
    }
    void configure(const std::string &more) {
        writeConfig("MACHINE_LIST = zs1 zcm zsub zx1 zx2 zx3\nSTARTD_STREAM_PORT = " +
                    std::to_string(startd_port) + "\nMAIL_PROGRAM = " + (tmp / "mailsink") + "\n" + more);
    }
    // A node stand-in listening on the execute-node port of machine zx<n>.
    StartdStandIn &node(int n) {
        auto &p = nodes[n];
        if (!p) {
            p = std::make_unique<StartdStandIn>("zx" + std::to_string(n), node_addr[n - 1]);
            EXPECT_EQ(p->listen(startd_port), startd_port);
        }
        return *p;
    }
    // Submits a job of the test user; answers its number (-1 when refused). Its steps may restart.
    int submitJob(int steps, const std::function<void(Job *)> &change = nullptr) {
        JobSubmitter s = submitter();
        string host;
        int number = -1;
        if (s.getJobId(host, number) != 0 || number < 0) return -1;
        Job *j = makeJob(number, steps, 1);
        j->submit_host = "zsub";
        UiLink<Step> *cur = nullptr;
        for (Step *st = j->getFirstStep(cur); st; st = j->getNextStep(cur))
            if (auto *js = dynamic_cast<JobStep *>(st)) {
                js->stepVars()->sv_flags |= StepVars::RESTART;
                js->stepVars()->notification = 0;
            }
        if (change) change(j);
        int first = -1, final_answer = -1;
        int r = s.sendJob(j, {executable("exe", 100)}, first, final_answer);
        j->rel_ref(nullptr);
        if (r != 0) return -1;
        return cm->waitFor(7, ++announced) ? number : -1;
    }
    static std::string stepId(int job, int step) {
        return "zs1." + std::to_string(job) + "." + std::to_string(step);
    }
    // 3 for the step on the machines; the daemon's answer.
    int startStep(const std::string &id, const std::vector<std::string> &machines, int dispatch) {
        Step *p = TestNegotiator::placement(machines, dispatch);
        int a = cm->sendJobStart(id, p, schedd_addr, sport);
        p->rel_ref(nullptr);
        return a;
    }
    // The state the daemon holds for the step (-1 when it holds no such step), through 25 and 118.
    int stateOf(const std::string &id, Step **copy = nullptr) {
        std::vector<Job *> jobs;
        EXPECT_TRUE(cm->sendAllJobs(schedd_addr, sport, jobs));
        EXPECT_EQ(cm->sendEmpty(118, schedd_addr, sport), 1);
        int state = -1;
        for (Job *j : jobs) {
            UiLink<Step> *cur = nullptr;
            for (Step *s = j->getFirstStep(cur); s; s = j->getNextStep(cur))
                if (s->id().c_str() == id) {
                    state = s->state_code;
                    if (copy) {
                        *copy = s;
                        s->get_ref(nullptr);
                    }
                }
            zv_release_element(j);
        }
        return state;
    }
    // The numbers of the step reports the manager had, in order.
    std::vector<int> reports(const std::string &id) {
        std::vector<int> out;
        for (const auto &r : cm->records())
            if ((r.number >= 8 && r.number <= 12) || r.number == 98 || r.number == 99 || r.number == 114)
                if (!r.strings.empty() && r.strings[0] == id) out.push_back(r.number);
        return out;
    }
    bool waitReports(const std::string &id, size_t n) {
        for (int i = 0; i < 400 && reports(id).size() < n; i++) usleep(50000);
        return reports(id).size() >= n;
    }
    std::vector<std::string> mails() {
        std::vector<std::string> out;
        if (DIR *d = opendir((tmp / "mail").c_str())) {
            while (dirent *e = readdir(d))
                if (e->d_name[0] != '.') out.push_back(slurp((tmp / "mail") + "/" + e->d_name));
            closedir(d);
        }
        return out;
    }
    bool waitMails(size_t n) {
        for (int i = 0; i < 400 && mails().size() < n; i++) usleep(50000);
        return mails().size() >= n;
    }
    int historyRecords() {
        HistoryReader r((tmp / "history").c_str());
        if (!r.valid()) return 0;
        int n = 0;
        std::string rec;
        while (r.next(rec) == 1) n++;
        return n;
    }
    bool waitFor(const std::function<bool()> &cond) {
        for (int i = 0; i < 400; i++) {
            if (cond()) return true;
            usleep(50000);
        }
        return cond();
    }
    // Runs a started step on machine n to Running.
    void runOn(int n, const std::string &id, int dispatch) {
        ASSERT_EQ(node(n).sendStatus(id, dispatch, Status::READY, schedd_addr, sport), 1);
        ASSERT_EQ(node(n).sendStatus(id, dispatch, Status::RUNNING, schedd_addr, sport), 1);
    }

    int startd_port = 0;
    std::vector<std::string> node_addr;
    std::unique_ptr<StartdStandIn> nodes[4];
    int announced = 0;
};

TEST_F(Steps, RunsASerialAndATwoStepJobToCompletionWithReportsHistoryAndMail) {
    ScheddFixture::start();
    node(1);
    int job = submitJob(2);
    ASSERT_GT(job, 0);
    for (int k = 0; k < 2; k++) {
        std::string id = stepId(job, k);
        int dispatch = 1700000000 + k;
        ASSERT_EQ(startStep(id, {"zx1"}, dispatch), 1) << log();
        ASSERT_TRUE(node(1).waitFor(3, k + 1));
        // The node has the job with only the step being started.
        Job *sent = node(1).startedJobs().at(k);
        ASSERT_EQ(sent->stepCount(), 1);
        UiLink<Step> *cur = nullptr;
        EXPECT_EQ(std::string(sent->getFirstStep(cur)->id().c_str()), id);
        runOn(1, id, dispatch);
        EXPECT_EQ(node(1).sendUsage(id, 5, schedd_addr, sport), 1);
        ASSERT_EQ(node(1).sendStatus(id, dispatch, Status::COMPLETED, schedd_addr, sport, 3 << 8), 1);
        ASSERT_TRUE(waitReports(id, 2)) << log();
        EXPECT_EQ(reports(id), (std::vector<int>{9, 10}));
        auto done = cm->recordsOf(10).back();
        EXPECT_EQ(done.ints, (std::vector<long long>{dispatch, 3 << 8}));
        ASSERT_TRUE(node(1).waitFor(17, k + 1));
        EXPECT_EQ(node(1).stepIds(17).back(), id);
        // A report after the end is refused.
        EXPECT_EQ(node(1).sendStatus(id, dispatch, Status::COMPLETED, schedd_addr, sport), -1);
    }
    ASSERT_TRUE(waitFor([&] { return historyRecords() == 1; })) << log();
    ASSERT_TRUE(waitMails(2));
    for (const auto &m : mails()) {
        EXPECT_NE(m.find("To: " + owner->user().name + "@zsub"), std::string::npos) << m;
        EXPECT_NE(m.find("Completed at:"), std::string::npos) << m;
    }
    EXPECT_EQ(stateOf(stepId(job, 0)), -1);
}

// A report moves a step by its state; a report the daemon does not wait for is refused.
struct ReportCase {
    const char *name;
    std::vector<int> codes;  // the node's reports after the start order, each accepted
    int state;               // the step's state after them
    std::vector<int> sent;   // the reports to the manager
};

TEST_F(Steps, AStepMovesByTheReportsOfItsNode) {
    const ReportCase cases[] = {
        {"set up", {Status::READY}, Step::STATE_STARTING, {}},
        {"running", {Status::READY, Status::RUNNING}, Step::STATE_RUNNING, {9}},
        {"running at once", {Status::RUNNING}, Step::STATE_RUNNING, {9}},
        {"completed", {Status::RUNNING, Status::COMPLETED}, Step::STATE_COMPLETED, {9, 10}},
        {"vacated", {Status::RUNNING, Status::VACATED}, Step::STATE_IDLE, {9, 12}},
        {"failed machine", {Status::RUNNING, Status::MACHINE_FAILED}, Step::STATE_IDLE, {9, 12}},
        {"rejected", {Status::RUNNING, Status::REJECTED}, Step::STATE_IDLE, {9, 11}},
        {"removed", {Status::RUNNING, Status::REMOVED}, Step::STATE_REMOVED, {9, 8}},
        {"ended", {Status::RUNNING, Status::TERMINATED}, Step::STATE_REMOVED, {9, 8}},
        {"rejected before it ran", {Status::REJECTED}, Step::STATE_IDLE, {11}},
    };
    ScheddFixture::start();
    node(1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int job = submitJob(2);  // a second step keeps the job held once the first ends
        ASSERT_GT(job, 0);
        std::string id = stepId(job, 0);
        ASSERT_EQ(startStep(id, {"zx1"}, 1700000100), 1);
        for (int code : c.codes) EXPECT_EQ(node(1).sendStatus(id, 1700000100, code, schedd_addr, sport), 1);
        EXPECT_TRUE(waitFor([&] { return stateOf(id) == c.state; })) << "state " << stateOf(id) << "\n"
                                                                     << log();
        ASSERT_TRUE(waitReports(id, c.sent.size()));
        EXPECT_EQ(reports(id), c.sent);
    }
    // Refused: an unknown step, a machine that is not the step's, a stale dispatch time.
    int job = submitJob(2);
    std::string id = stepId(job, 0);
    ASSERT_EQ(startStep(id, {"zx1"}, 1700000200), 1);
    EXPECT_EQ(node(1).sendStatus("zs1.999.0", 0, Status::RUNNING, schedd_addr, sport), -1);
    EXPECT_EQ(node(2).sendStatus(id, 0, Status::RUNNING, schedd_addr, sport), -1);
    EXPECT_EQ(node(1).sendStatus(id, 1700000201, Status::RUNNING, schedd_addr, sport), -1);
    EXPECT_EQ(stateOf(id), Step::STATE_PENDING);
    // A dispatch time of 0 is taken whatever the step's.
    EXPECT_EQ(node(1).sendStatus(id, 0, Status::RUNNING, schedd_addr, sport), 1);
    EXPECT_TRUE(waitFor([&] { return stateOf(id) == Step::STATE_RUNNING; }));
}

}  // namespace
