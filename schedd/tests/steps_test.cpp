// The step lifecycle of the real job queue daemon: start orders from the central manager, the
// execute-node daemons' reports, the endings and their reports, mail and history, removal, rejects,
// unreachable nodes, machine failures and recovery after kill -9. The execute nodes are stand-ins.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

#include "LoopbackBlocks.h"
#include "ScheddFixture.h"
#include "SerialNode.h"
#include "StalledJobQuery.h"
#include "StartdStandIn.h"
#include "TestPeer.h"
#include "api/ZvSession.h"
#include "model/answer/CkptUpdateData.h"
#include "model/answer/ReturnData.h"
#include "model/job/ClusterFile.h"
#include "model/job/ClusterInfo.h"
#include "model/job/JobStep.h"
#include "model/job/Node.h"
#include "model/job/Status.h"
#include "model/job/StepVars.h"
#include "model/request/CkptParms.h"
#include "model/request/QueryParms.h"
#include "model/request/RemoteCmdParms.h"
#include "model/request/ZvHoldParms.h"
#include "model/request/ZvMoveJobParms.h"
#include "store/ClusterLedger.h"
#include "store/HistoryReader.h"
#include "store/JobQueue.h"
#include "thread/Event.h"

using namespace zvtest;

namespace {

class Steps : public ScheddFixture {
protected:
    void SetUp() override {
        ScheddFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::string block = zvtest::loopback_block("127.16");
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
        // Each message appears whole: written aside, then renamed in.
        std::ofstream(sink) << "#!/bin/sh\ncat > \"" << (tmp / "mail") << "/.m.$$\" && mv \""
                            << (tmp / "mail") << "/.m.$$\" \"" << (tmp / "mail") << "/m.$$\"\n";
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
        j->submit_time = static_cast<int>(time(nullptr));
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
    // The dispatch times the reports of the step named, in order.
    std::vector<long long> reportedDispatch(const std::string &id) {
        std::vector<long long> out;
        for (const auto &r : cm->records())
            if ((r.number >= 8 && r.number <= 12) || r.number == 98 || r.number == 99 || r.number == 114)
                if (!r.strings.empty() && r.strings[0] == id && !r.ints.empty()) out.push_back(r.ints[0]);
        return out;
    }
    bool waitReports(const std::string &id, size_t n) {
        for (int i = 0; i < zvtest::scaled_seconds(20) * 20 && reports(id).size() < n; i++) usleep(50000);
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
        for (int i = 0; i < zvtest::scaled_seconds(20) * 20 && mails().size() < n; i++) usleep(50000);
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
        for (int i = 0; i < zvtest::scaled_seconds(20) * 20; i++) {
            if (cond()) return true;
            usleep(50000);
        }
        return cond();
    }
    // Whether machine n has the start order of the step: the daemon sends it on a queue of its
    // own after answering the manager, and a node reports only on a step it was told to start.
    bool startOrderOn(int n, const std::string &id) {
        return waitFor([&] {
            for (Job *j : node(n).startedJobs()) {
                UiLink<Step> *cur = nullptr;
                for (Step *st = j->getFirstStep(cur); st; st = j->getNextStep(cur))
                    if (st->id().c_str() == id) return true;
            }
            return false;
        });
    }
    // Runs a started step on machine n to Running, once the node has its start order.
    void runOn(int n, const std::string &id, int dispatch) {
        ASSERT_TRUE(startOrderOn(n, id)) << id << " never reached zx" << n << "\n" << log();
        ASSERT_EQ(node(n).sendStatus(id, dispatch, Status::READY, schedd_addr, sport), 1);
        ASSERT_EQ(node(n).sendStatus(id, dispatch, Status::RUNNING, schedd_addr, sport), 1);
    }

    // The manager's order 2: these machines of the step are down.
    int machinesDown(const std::string &id, const std::vector<std::string> &machines) {
        return cm->sendOrder(
            2,
            [&](ZvStream &s) {
                Element *sid = Element::allocate_string(string(id.c_str()));
                Vector<string> names;
                for (const auto &n : machines) names.insert(string(n.c_str()));
                Element *list = Element::allocate_array(names);
                bool ok = s.route(sid) && s.route(list);
                zv_release_element(sid);
                zv_release_element(list);
                return ok;
            },
            schedd_addr, sport);
    }
    // The manager's order 65: the step cannot run, for this reason.
    int notRunnable(const std::string &id, const std::string &reason) {
        return cm->sendOrder(
            65,
            [&](ZvStream &s) {
                string sid(id.c_str()), why(reason.c_str());
                return s.route(sid) && s.route(why);
            },
            schedd_addr, sport);
    }
    // Order 6: remove the step, on behalf of admin1.
    int removeStep(const std::string &id) {
        return cm->sendOrder(
            6,
            [&](ZvStream &s) {
                string sid(id.c_str()), user("admin1");
                return s.route(sid) && s.route(user);
            },
            schedd_addr, sport);
    }

    // Order 133: end the step in the way type says, on behalf of admin1.
    int terminateStep(const std::string &id, int type) {
        return cm->sendOrder(
            133,
            [&](ZvStream &s) {
                string sid(id.c_str()), user("admin1");
                int t = type;
                return s.route(sid) && s.route(user) && s.route(t);
            },
            schedd_addr, sport);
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
        // The usage the node sent while the step ran is the step's.
        EXPECT_NE(m.find("Job Step User Time:   0 00:00:05"), std::string::npos) << m;
    }
    // The job's row leaves the queue after its history record is durable.
    EXPECT_TRUE(waitFor([&] { return stateOf(stepId(job, 0)) == -1; })) << log();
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
        ASSERT_TRUE(startOrderOn(1, id)) << log();
        for (int code : c.codes) EXPECT_EQ(node(1).sendStatus(id, 1700000100, code, schedd_addr, sport), 1);
        EXPECT_TRUE(waitFor([&] { return stateOf(id) == c.state; })) << "state " << stateOf(id) << "\n"
                                                                     << log();
        ASSERT_TRUE(waitReports(id, c.sent.size()));
        EXPECT_EQ(reports(id), c.sent);
        // Each report names the dispatch it is about, also once the step is idle again.
        EXPECT_EQ(reportedDispatch(id), std::vector<long long>(c.sent.size(), 1700000100));
    }
    // Refused: an unknown step, a machine that is not the step's, a stale dispatch time.
    int job = submitJob(2);
    std::string id = stepId(job, 0);
    ASSERT_EQ(startStep(id, {"zx1"}, 1700000200), 1);
    EXPECT_EQ(node(1).sendStatus("zs1.999.0", 0, Status::RUNNING, schedd_addr, sport), -1);
    EXPECT_EQ(node(2).sendStatus(id, 0, Status::RUNNING, schedd_addr, sport), -1);
    EXPECT_EQ(node(1).sendStatus(id, 1700000201, Status::RUNNING, schedd_addr, sport), -1);
    EXPECT_EQ(stateOf(id), Step::STATE_PENDING);
    // A report cut short is refused and changes nothing.
    EXPECT_NE(node(1).sendRaw(
                  63,
                  [&](ZvStream &st) {
                      string sid(id.c_str());
                      return st.route(sid);
                  },
                  schedd_addr, sport),
              1);
    EXPECT_EQ(stateOf(id), Step::STATE_PENDING);
    // A dispatch time of 0 is taken whatever the step's.
    EXPECT_EQ(node(1).sendStatus(id, 0, Status::RUNNING, schedd_addr, sport), 1);
    EXPECT_TRUE(waitFor([&] { return stateOf(id) == Step::STATE_RUNNING; }));
}

// The mail of a restartable step sent back to the queue says it will run again; the mail of a
// removed one does not.
TEST_F(Steps, TheMailOfAVacatedStepSaysItWillRunAgain) {
    ScheddFixture::start();
    node(1);
    struct Row {
        int code;
        bool again;
    } rows[] = {{Status::VACATED, true}, {Status::REMOVED, false}};
    size_t mailed = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.code);
        int job = submitJob(2);
        ASSERT_GT(job, 0);
        std::string id = stepId(job, 0);
        ASSERT_EQ(startStep(id, {"zx1"}, 1700000300), 1);
        ASSERT_TRUE(startOrderOn(1, id)) << log();
        EXPECT_EQ(node(1).sendStatus(id, 1700000300, Status::RUNNING, schedd_addr, sport), 1);
        EXPECT_EQ(node(1).sendStatus(id, 1700000300, r.code, schedd_addr, sport), 1);
        ASSERT_TRUE(waitMails(++mailed)) << log();
        std::string mail;
        for (const std::string &m : mails())
            if (m.find(id) != std::string::npos) mail = m;
        ASSERT_FALSE(mail.empty());
        EXPECT_EQ(mail.find("will run again (restart = yes)") != std::string::npos, r.again) << mail;
    }
}

TEST_F(Steps, AStartOrderKeepsAHeldStepsFlagsAndDispatchCountAndTakesItsLevel) {
    ScheddFixture::start();
    node(1);
    int job = submitJob(1);
    ASSERT_GT(job, 0);
    std::string id = stepId(job, 0);
    // 4 puts the step on user hold.
    EXPECT_EQ(cm->sendOrder(
                  4,
                  [&](ZvStream &s) {
                      string sid(id.c_str());
                      int flags = Step::USER_HOLD;
                      return s.route(sid) && s.route(flags);
                  },
                  schedd_addr, sport),
              1);
    Step *p = TestNegotiator::placement({"zx1"}, 1700000300);
    p->step_flags = 0;
    p->dispatch_count = 7;
    p->state_code = Step::STATE_RUNNING;
    p->mplID(1);
    EXPECT_EQ(cm->sendJobStart(id, p, schedd_addr, sport), 1);
    p->rel_ref(nullptr);
    Step *held = nullptr;
    EXPECT_EQ(stateOf(id, &held), Step::STATE_PENDING);
    ASSERT_NE(held, nullptr);
    EXPECT_TRUE(held->step_flags & Step::USER_HOLD);
    // The daemon's own count, with this dispatch (stored with Pending); never the manager's.
    EXPECT_EQ(held->dispatch_count, 1);
    EXPECT_EQ(held->dispatch_time, 1700000300);
    // The time-slice level is the manager's placement: kept for it.
    EXPECT_EQ(held->mplID(), 1);
    held->rel_ref(nullptr);
    // A second start order for a step that is no longer idle is refused with a reset (22).
    int before = static_cast<int>(cm->recordsOf(22).size());
    EXPECT_EQ(startStep(id, {"zx1"}, 1700000301), -1);
    EXPECT_TRUE(cm->waitFor(22, before + 1));
    // One for a step the daemon does not hold is refused and reported removed (8).
    EXPECT_EQ(startStep("zs1.999.0", {"zx1"}, 1700000302), -1);
    EXPECT_TRUE(waitReports("zs1.999.0", 1));
    EXPECT_EQ(reports("zs1.999.0"), std::vector<int>{8});
}

// A spool with no room left: a start order whose dispatch the job queue file does not take is
// refused, no node hears of it and the manager hears it vacated (its machines free); a cancel is
// answered as not stored and the step stays as it was. With room again the step starts, counted
// once.
TEST_F(Steps, AFullSpoolStartsNothingAndAnswersACancelAsNotStored) {
    if (system(("mount -t tmpfs -o size=4m,mode=0700 zvspool " + spool() + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no tmpfs could be mounted for the spool";
    struct Unmount {
        std::string dir;
        ~Unmount() { umount2(dir.c_str(), MNT_DETACH); }
    } unmount{spool()};
    ScheddFixture::start();
    node(1);
    int job = submitJob(1);
    ASSERT_GT(job, 0);
    std::string id = stepId(job, 0), ballast = spool() + "/ballast";
    {
        // Every free block taken, down to the last byte.
        int fd = open(ballast.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        std::vector<char> buf(1 << 16, 'x');
        for (size_t chunk = buf.size(); chunk >= 1; chunk /= 2)
            while (write(fd, buf.data(), chunk) > 0) {
            }
        close(fd);
    }
    EXPECT_EQ(startStep(id, {"zx1"}, 1700000400), -1);
    EXPECT_EQ(stateOf(id), Step::STATE_IDLE);
    ASSERT_TRUE(waitReports(id, 1)) << log();
    EXPECT_EQ(reports(id), std::vector<int>{12});
    EXPECT_EQ(reportedDispatch(id), std::vector<long long>{1700000400});
    EXPECT_TRUE(node(1).startedJobs().empty());
    // A second refusal says nothing new in the log.
    EXPECT_EQ(startStep(id, {"zx1"}, 1700000401), -1);
    // Its report goes out on the queue's own thread: waited for, so the cancel's check below
    // reads every report the refusals made.
    ASSERT_TRUE(waitReports(id, 2)) << log();
    std::string text = log(), once = "steps are not started until it stores their dispatch";
    size_t at = text.find(once);
    EXPECT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.find(once, at + 1), std::string::npos) << text;
    // 133 type 0, a cancel: not stored, answered 0, nothing reported removed.
    auto cancel = [&] {
        return cm->sendOrder(
            133,
            [&](ZvStream &s) {
                string sid(id.c_str()), who("someone");
                int type = 0;
                return s.route(sid) && s.route(who) && s.route(type);
            },
            schedd_addr, sport);
    };
    EXPECT_EQ(cancel(), 0);
    EXPECT_EQ(stateOf(id), Step::STATE_IDLE);
    EXPECT_EQ(reports(id), (std::vector<int>{12, 12}));

    unlink(ballast.c_str());
    ASSERT_EQ(startStep(id, {"zx1"}, 1700000402), 1) << log();
    Step *copy = nullptr;
    EXPECT_EQ(stateOf(id, &copy), Step::STATE_PENDING);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->dispatch_count, 1);
    copy->rel_ref(nullptr);
    ASSERT_TRUE(node(1).waitFor(3, 1));
    EXPECT_NE(log().find("the Job Queue takes changes again: steps start"), std::string::npos) << log();
    // Stored now: the cancel is answered done.
    EXPECT_EQ(cancel(), 1);
}

TEST_F(Steps, RemovalOnTwoMachinesKillsWhereTheStepStillRuns) {
    ScheddFixture::start();
    node(1);
    node(2);
    int job = submitJob(1);
    ASSERT_GT(job, 0);
    std::string id = stepId(job, 0);
    ASSERT_EQ(startStep(id, {"zx1", "zx2"}, 1700000400), 1);
    ASSERT_TRUE(startOrderOn(1, id) && startOrderOn(2, id)) << log();
    ASSERT_EQ(node(1).sendStatus(id, 1700000400, Status::RUNNING, schedd_addr, sport), 1);
    ASSERT_EQ(node(2).sendStatus(id, 1700000400, Status::COMPLETED, schedd_addr, sport), 1);
    EXPECT_EQ(stateOf(id), Step::STATE_RUNNING);
    EXPECT_EQ(removeStep(id), 1);
    ASSERT_TRUE(node(1).waitFor(53));
    EXPECT_EQ(stateOf(id), Step::STATE_REMOVE_PENDING);
    // The node reports the kill: the step is removed, the manager hears it once, the job ends.
    ASSERT_EQ(node(1).sendStatus(id, 1700000400, Status::REMOVED, schedd_addr, sport), 1);
    ASSERT_TRUE(waitReports(id, 2));
    EXPECT_EQ(reports(id), (std::vector<int>{9, 8}));
    EXPECT_TRUE(waitFor([&] { return historyRecords() == 1; }));
    EXPECT_EQ(node(1).stepIds(53).size(), 1u);
    EXPECT_TRUE(node(2).stepIds(53).empty());
    // The canceller is named in the owner's mail.
    ASSERT_TRUE(waitMails(1));
    EXPECT_NE(mails()[0].find("Exited at:"), std::string::npos) << mails()[0];
}

struct RejectCase {
    const char *name;
    int action;             // REJECT_ACTION
    int final_state;        // after the reject
    std::vector<int> sent;  // reports
    bool hold;              // a hold (40) asked of the manager
};

class StepsReject : public Steps, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(StepsReject, TheRejectLimitHoldsOrCancelsTheStep) {
    const RejectCase &c = GetParam();
    configure("REJECT_LIMIT = 1\nREJECT_ACTION = " + std::to_string(c.action) + "\nREJECT_HOLD_TYPE = 1\n");
    ScheddFixture::start();
    node(1);
    int job = submitJob(2);
    ASSERT_GT(job, 0);
    std::string id = stepId(job, 0);
    ASSERT_EQ(startStep(id, {"zx1"}, 1700000500), 1);
    ASSERT_TRUE(startOrderOn(1, id)) << log();
    ASSERT_EQ(node(1).sendStatus(id, 1700000500, Status::REJECTED, schedd_addr, sport, 0, "no room here"), 1);
    EXPECT_TRUE(waitFor([&] { return stateOf(id) == c.final_state; })) << log();
    ASSERT_TRUE(waitReports(id, c.sent.size()));
    EXPECT_EQ(reports(id), c.sent);
    if (c.hold) {
        ASSERT_TRUE(cm->waitFor(40));
        auto *h = dynamic_cast<ZvHoldParms *>(cm->recordsOf(40)[0].elements.at(0));
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->hold_type, 1);
        ASSERT_EQ(h->steps.size(), 1);
        EXPECT_EQ(std::string(h->steps[0].c_str()), id);
    } else {
        EXPECT_TRUE(cm->recordsOf(40).empty());
    }
    ASSERT_TRUE(waitMails(1));
    EXPECT_NE(mails()[0].find("no room here"), std::string::npos) << mails()[0];
}

INSTANTIATE_TEST_SUITE_P(Limits, StepsReject,
                         ::testing::Values(RejectCase{"hold", 1, Step::STATE_IDLE, {11}, true},
                                           RejectCase{"cancel", 0, Step::STATE_REMOVED, {8}, false}),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(Steps, ANodeThatCannotBeReachedRejectsTheStepAndTheReportsWaitForTheManager) {
    ScheddFixture::start();
    node(1);
    int job = submitJob(2);
    ASSERT_GT(job, 0);
    std::string lost = stepId(job, 0), ran = stepId(job, 1);
    // The manager goes away once its orders are in; a stand-in of its address sends them.
    cm.reset();
    auto sender = std::make_unique<TestNegotiator>("zcm", cm_addr);
    Step *p = TestNegotiator::placement({"zx3"}, 1700000600);
    EXPECT_EQ(sender->sendJobStart(lost, p, schedd_addr, sport), 1);
    p->rel_ref(nullptr);
    p = TestNegotiator::placement({"zx1"}, 1700000601);
    EXPECT_EQ(sender->sendJobStart(ran, p, schedd_addr, sport), 1);
    p->rel_ref(nullptr);
    ASSERT_EQ(node(1).sendStatus(ran, 1700000601, Status::RUNNING, schedd_addr, sport), 1);
    ASSERT_EQ(node(1).sendStatus(ran, 1700000601, Status::COMPLETED, schedd_addr, sport), 1);
    // Four tries at the node, then the step is rejected there and goes back to Idle.
    ASSERT_TRUE(waitFor([&] {
        return log().find("failed to send job to Startd on zx3 4 times") != std::string::npos;
    })) << log();
    cm = std::make_unique<TestNegotiator>("zcm", cm_addr);
    ASSERT_EQ(cm->listen(nport), nport);
    ASSERT_TRUE(waitReports(lost, 1)) << log();
    ASSERT_TRUE(waitReports(ran, 2)) << log();
    EXPECT_EQ(reports(lost), std::vector<int>{11});
    EXPECT_EQ(cm->recordsOf(11)[0].strings.at(1), "zx3");
    EXPECT_EQ(reports(ran), (std::vector<int>{9, 10}));
    EXPECT_EQ(stateOf(lost), Step::STATE_IDLE);
}

// The node is lost the moment the start order arrives (the order gets no answer): while the
// order waits for its next try the step goes back to Idle, and the node never gets it again.
TEST_F(Steps, AStartOrderIsNotSentAgainOnceItsStepNoLongerWaitsToStart) {
    ScheddFixture::start();
    node(1).leg(3, "JobStart", TestPeer::fields("e"),
                [](ZvStream &, const PeerRecord &, int) { return false; });
    int job = submitJob(1);
    ASSERT_GT(job, 0);
    std::string id = stepId(job, 0);
    ASSERT_EQ(startStep(id, {"zx1"}, 1700001200), 1);
    ASSERT_TRUE(node(1).waitFor(3, 1));
    int a = machinesDown(id, {"zx1"});
    EXPECT_EQ(a, 1);
    EXPECT_TRUE(waitFor([&] { return stateOf(id) == Step::STATE_IDLE; })) << log();
    EXPECT_TRUE(waitFor([&] {
        return log().find("its start order to zx1 is not sent again") != std::string::npos;
    })) << log();
    size_t orders = 0;
    for (const auto &r : node(1).records())
        if (r.number == 3) orders++;
    EXPECT_EQ(orders, 1u);
}

TEST_F(Steps, AfterKill9RunningStepsAreVerifiedAndEndedStepsCleanedUp) {
    ScheddFixture::start();
    node(1);
    int job = submitJob(2);
    ASSERT_GT(job, 0);
    std::string done = stepId(job, 0), running = stepId(job, 1);
    ASSERT_EQ(startStep(done, {"zx1"}, 1700000700), 1);
    runOn(1, done, 1700000700);
    ASSERT_EQ(node(1).sendStatus(done, 1700000700, Status::COMPLETED, schedd_addr, sport), 1);
    // The daemon files a report after it answers it: the completion is reported on once filed.
    ASSERT_TRUE(waitReports(done, 2)) << log();
    ASSERT_EQ(startStep(running, {"zx1"}, 1700000701), 1);
    runOn(1, running, 1700000701);
    ASSERT_TRUE(waitReports(running, 1));
    EXPECT_EQ(stop(SIGKILL), 200 + SIGKILL);
    // The node no longer knows the running step.
    node(1).answerVerify({0});
    size_t files = node(1).stepIds(17).size();
    ScheddFixture::start();
    ASSERT_TRUE(node(1).waitFor(55)) << log();
    EXPECT_EQ(node(1).stepIds(55), std::vector<std::string>{running});
    ASSERT_TRUE(waitReports(running, 2)) << log();
    EXPECT_EQ(reports(running), (std::vector<int>{9, 12}));
    EXPECT_EQ(stateOf(running), Step::STATE_IDLE);
    // The completed step gets the file removal only.
    ASSERT_TRUE(waitFor([&] {
        auto ids = node(1).stepIds(17);
        return std::find(ids.begin() + static_cast<long>(files), ids.end(), done) != ids.end();
    }));
    EXPECT_EQ(reports(done), (std::vector<int>{9, 10}));
}

// 2: the failed machines' statuses end (14) and the step reacts as to a vacate.
struct FailureCase {
    const char *name;
    std::vector<std::string> failed;
    int answer;
    int state;
};

TEST_F(Steps, AMachineFailureEndsTheStatusesOfTheFailedMachines) {
    const FailureCase cases[] = {
        {"unknown machine", {"zx9"}, -1, Step::STATE_RUNNING},
        {"not the step's", {"zsub"}, -1, Step::STATE_RUNNING},
        {"already ended there", {"zx2"}, -2, Step::STATE_RUNNING},
        {"running there", {"zx2", "zx1"}, 1, Step::STATE_IDLE},
    };
    ScheddFixture::start();
    node(1);
    node(2);
    int job = submitJob(2);
    ASSERT_GT(job, 0);
    std::string id = stepId(job, 0);
    ASSERT_EQ(startStep(id, {"zx1", "zx2"}, 1700000800), 1);
    ASSERT_TRUE(startOrderOn(1, id) && startOrderOn(2, id)) << log();
    ASSERT_EQ(node(1).sendStatus(id, 1700000800, Status::RUNNING, schedd_addr, sport), 1);
    ASSERT_EQ(node(2).sendStatus(id, 1700000800, Status::COMPLETED, schedd_addr, sport), 1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int a = machinesDown(id, c.failed);
        EXPECT_EQ(a, c.answer);
        EXPECT_TRUE(waitFor([&] { return stateOf(id) == c.state; })) << log();
    }
    ASSERT_TRUE(waitReports(id, 2));
    EXPECT_EQ(reports(id), (std::vector<int>{9, 12}));
}

TEST_F(Steps, ANotRunnableBatchStepEndsItsJobWithoutAReportBack) {
    ScheddFixture::start();
    int job = submitJob(1);
    ASSERT_GT(job, 0);
    std::string id = stepId(job, 0);
    EXPECT_EQ(notRunnable(id, "No machine has the class you asked for.\n"), 1);
    EXPECT_TRUE(waitFor([&] { return historyRecords() == 1; })) << log();
    ASSERT_TRUE(waitMails(1));
    EXPECT_NE(mails()[0].find("No machine has the class you asked for."), std::string::npos);
    EXPECT_TRUE(reports(id).empty());
}

TEST_F(Steps, AShutdownWithOrdersQueuedWritesNothing) {
    ScheddFixture::start();
    int job = submitJob(2);
    ASSERT_GT(job, 0);
    std::string id = stepId(job, 0);
    // zx3 never answers: the start order stays queued, retried, when the daemon is told to stop.
    ASSERT_EQ(startStep(id, {"zx3"}, 1700000900), 1);
    EXPECT_EQ(stop(SIGTERM), 0);
    EXPECT_EQ(log().find("Rejecting step " + id), std::string::npos) << log();
    ScheddFixture::start();
    EXPECT_EQ(stateOf(id), Step::STATE_PENDING) << log();
}
TEST_F(Steps, AParallelStepStartsItsExecutablesOnItsFirstMachineAndCompletesTheOthers) {
    ScheddFixture::start();
    node(1);
    node(2);
    int job = submitJob(2, [](Job *j) {
        UiLink<Step> *cur = nullptr;
        for (Step *s = j->getFirstStep(cur); s; s = j->getNextStep(cur)) s->step_mode = Step::PARALLEL;
    });
    ASSERT_GT(job, 0);
    std::string id = stepId(job, 0);
    int dt = 1700001000;
    ASSERT_EQ(startStep(id, {"zx1", "zx2"}, dt), 1);
    ASSERT_TRUE(node(1).waitFor(3));
    ASSERT_TRUE(node(2).waitFor(3));
    ASSERT_EQ(node(1).sendStatus(id, dt, Status::READY, schedd_addr, sport), 1);
    EXPECT_EQ(stateOf(id), Step::STATE_PENDING);
    ASSERT_EQ(node(2).sendStatus(id, dt, Status::READY, schedd_addr, sport), 1);
    // Every machine is set up: the first one starts the executables.
    ASSERT_TRUE(node(1).waitFor(64));
    EXPECT_EQ(stateOf(id), Step::STATE_STARTING);
    EXPECT_TRUE(node(2).stepIds(64).empty());
    ASSERT_EQ(node(1).sendStatus(id, dt, Status::RUNNING, schedd_addr, sport), 1);
    ASSERT_EQ(node(2).sendStatus(id, dt, Status::RUNNING, schedd_addr, sport), 1);
    // The first machine completes: the other is told to complete.
    ASSERT_EQ(node(1).sendStatus(id, dt, Status::COMPLETED, schedd_addr, sport, 0), 1);
    ASSERT_TRUE(node(2).waitFor(89));
    EXPECT_EQ(stateOf(id), Step::STATE_COMPLETE_PENDING);
    EXPECT_TRUE(node(1).stepIds(89).empty());
    ASSERT_EQ(node(2).sendStatus(id, dt, Status::COMPLETED, schedd_addr, sport, 0), 1);
    ASSERT_TRUE(waitReports(id, 2));
    EXPECT_EQ(reports(id), (std::vector<int>{9, 10}));
    EXPECT_EQ(stateOf(id), Step::STATE_COMPLETED);
}

// A step whose master task ran to its exit is complete, whatever its other nodes report around
// that exit, and never runs again: the other node fails first (the step is being vacated when the
// master's end comes), the other node fails after the master's end, or a serial step's vacate
// meets its task's own end.
struct MasterEndCase {
    const char *name;
    bool parallel;
    int first;         // 1: the master node reports first, 2: the other node
    int other_report;  // what the other node reports
};

TEST_F(Steps, AStepWhoseMasterTaskRanToItsExitCompletesAndDoesNotRunAgain) {
    const MasterEndCase cases[] = {
        {"the other node fails, then the master completes", true, 2, Status::MACHINE_FAILED},
        {"the other node is vacated, then the master completes", true, 2, Status::VACATED},
        {"the master completes, then the other node fails", true, 1, Status::MACHINE_FAILED},
        {"the master completes, then the other node is vacated", true, 1, Status::VACATED},
        {"a serial step's vacate meets its task's end", false, 0, 0},
    };
    ScheddFixture::start();
    node(1);
    node(2);
    int dt = 1700001050, ended = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        dt++;
        int job = submitJob(1, [&](Job *j) {
            UiLink<Step> *cur = nullptr;
            for (Step *s = j->getFirstStep(cur); s; s = j->getNextStep(cur))
                if (c.parallel) s->step_mode = Step::PARALLEL;
        });
        ASSERT_GT(job, 0);
        std::string id = stepId(job, 0);
        std::vector<std::string> on = {"zx1"};
        if (c.parallel) on.push_back("zx2");
        size_t vacates = node(1).stepIds(56).size(), execs = node(1).stepIds(64).size();
        ASSERT_EQ(startStep(id, on, dt), 1);
        ASSERT_TRUE(startOrderOn(1, id)) << log();
        if (c.parallel) {
            ASSERT_TRUE(startOrderOn(2, id)) << log();
            for (int n : {1, 2}) ASSERT_EQ(node(n).sendStatus(id, dt, Status::READY, schedd_addr, sport), 1);
            ASSERT_TRUE(node(1).waitFor(64, static_cast<int>(execs) + 1));
            for (int n : {1, 2})
                ASSERT_EQ(node(n).sendStatus(id, dt, Status::RUNNING, schedd_addr, sport), 1);
        } else {
            ASSERT_EQ(node(1).sendStatus(id, dt, Status::READY, schedd_addr, sport), 1);
            ASSERT_EQ(node(1).sendStatus(id, dt, Status::RUNNING, schedd_addr, sport), 1);
        }
        EXPECT_TRUE(waitFor([&] { return stateOf(id) == Step::STATE_RUNNING; })) << log();
        if (!c.parallel) {
            EXPECT_EQ(terminateStep(id, 1), 1);
        } else if (c.first == 2) {
            ASSERT_EQ(node(2).sendStatus(id, dt, c.other_report, schedd_addr, sport), 1);
        }
        if (!c.parallel || c.first == 2) {
            // The vacate order is on its way to the master node when its task exits.
            ASSERT_TRUE(node(1).waitFor(56, static_cast<int>(vacates) + 1)) << log();
            EXPECT_EQ(stateOf(id), Step::STATE_VACATE_PENDING);
        }
        ASSERT_EQ(node(1).sendStatus(id, dt, Status::COMPLETED, schedd_addr, sport, 0), 1);
        if (c.parallel && c.first == 1) {
            EXPECT_TRUE(waitFor([&] { return stateOf(id) == Step::STATE_COMPLETE_PENDING; })) << log();
            ASSERT_EQ(node(2).sendStatus(id, dt, c.other_report, schedd_addr, sport), 1);
        }
        // In the history once, told to the negotiator as completed, not vacated.
        ended++;
        EXPECT_TRUE(waitFor([&] { return historyRecords() == ended; })) << log();
        ASSERT_TRUE(waitReports(id, 2));
        EXPECT_EQ(reports(id), (std::vector<int>{9, 10}));
    }
}

// 133: a running step removed (type 0) or vacated with the hold on return to idle (type 2).
struct TerminateCase {
    const char *name;
    int type;
    int order;        // the order the node gets
    int node_report;  // what the node reports then
    int state;        // the step's state after it
    std::vector<int> sent;
    bool hold;
};

TEST_F(Steps, ATerminateOrderRemovesOrVacatesARunningStep) {
    const TerminateCase cases[] = {
        {"remove", 0, 53, Status::REMOVED, Step::STATE_REMOVED, {9, 8}, false},
        {"vacate and hold", 2, 56, Status::VACATED, Step::STATE_IDLE, {9, 12}, true},
    };
    ScheddFixture::start();
    node(1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int job = submitJob(2);
        ASSERT_GT(job, 0);
        std::string id = stepId(job, 0);
        ASSERT_EQ(startStep(id, {"zx1"}, 1700001100), 1);
        runOn(1, id, 1700001100);
        size_t orders = node(1).stepIds(c.order).size();
        size_t holds = cm->recordsOf(40).size();
        EXPECT_EQ(terminateStep(id, c.type), 1);
        ASSERT_TRUE(node(1).waitFor(c.order, static_cast<int>(orders) + 1));
        ASSERT_EQ(node(1).sendStatus(id, 1700001100, c.node_report, schedd_addr, sport), 1);
        EXPECT_TRUE(waitFor([&] { return stateOf(id) == c.state; })) << log();
        ASSERT_TRUE(waitReports(id, c.sent.size()));
        EXPECT_EQ(reports(id), c.sent);
        if (c.hold) {
            EXPECT_TRUE(cm->waitFor(40, static_cast<int>(holds) + 1));
        }
    }
}

TEST_F(Steps, TheCompleteJobCommandCompletesEveryStepOnItsMachines) {
    ScheddFixture::start();
    node(1);
    int submitted = 0;
    int job = submitJob(2, [&](Job *j) { submitted = j->submit_time; });
    ASSERT_GT(job, 0);
    std::string running = stepId(job, 0), idle = stepId(job, 1);
    ASSERT_EQ(startStep(running, {"zx1"}, 1700001200), 1);
    runOn(1, running, 1700001200);
    auto complete = [&](int when) {
        return cm->sendOrder(
            89,
            [&](ZvStream &s) {
                string jid(("zs1." + std::to_string(job)).c_str());
                int t = when;
                return s.route(jid) && s.route(t);
            },
            schedd_addr, sport);
    };
    auto check = [&](int when) {
        return cm->sendOrder(
            72,
            [&](ZvStream &s) {
                string jid(("zs1." + std::to_string(job)).c_str());
                int t = when;
                return s.route(jid) && s.route(t);
            },
            schedd_addr, sport);
    };
    EXPECT_EQ(check(submitted), 0);
    EXPECT_EQ(check(submitted + 1), -1);
    // Another submission time: refused, nothing changes.
    EXPECT_EQ(complete(submitted + 1), -1);
    EXPECT_EQ(stateOf(running), Step::STATE_RUNNING);
    EXPECT_EQ(complete(submitted), 0);
    ASSERT_TRUE(node(1).waitFor(89));
    EXPECT_EQ(node(1).stepIds(89), std::vector<std::string>{running});
    EXPECT_EQ(stateOf(running), Step::STATE_COMPLETE_PENDING);
    ASSERT_TRUE(waitReports(idle, 1));
    EXPECT_EQ(reports(idle), std::vector<int>{8});
    // Once is enough.
    EXPECT_EQ(complete(submitted), -1);
    ASSERT_EQ(node(1).sendStatus(running, 1700001200, Status::COMPLETED, schedd_addr, sport), 1);
    EXPECT_TRUE(waitFor([&] { return historyRecords() == 1; })) << log();
    // The end's report to the negotiator leaves on its queue, after the history is written.
    EXPECT_TRUE(waitReports(running, 2));
    EXPECT_EQ(reports(running), (std::vector<int>{9, 10}));
}

TEST_F(Steps, APreemptedStepIsSuspendedOnItsNodesAndResumed) {
    ScheddFixture::start();
    node(1);
    int job = submitJob(1);
    ASSERT_GT(job, 0);
    std::string id = stepId(job, 0);
    int dt = 1700001300;
    ASSERT_EQ(startStep(id, {"zx1"}, dt), 1);
    runOn(1, id, dt);
    auto order = [&](int number, const std::string &by) {
        return cm->sendOrder(
            number,
            [&](ZvStream &s) {
                string sid(id.c_str()), other(by.c_str());
                return s.route(sid) && (number == 96 || s.route(other));
            },
            schedd_addr, sport);
    };
    // The mark the resend carries: whether an administrator's preemption holds the step.
    auto mark = [&] {
        Step *copy = nullptr;
        stateOf(id, &copy);
        int m = copy ? copy->user_preempted : -1;
        if (copy) copy->rel_ref(nullptr);
        return m;
    };
    // As an older manager sends it, without the mark: the system's preemption.
    EXPECT_EQ(order(95, "zs1.77.0"), 1);
    ASSERT_TRUE(node(1).waitFor(95));
    Step *held = nullptr;
    EXPECT_EQ(stateOf(id, &held), Step::STATE_PREEMPT_PENDING);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(std::string(held->preemptingStepId.c_str()), "zs1.77.0");
    EXPECT_EQ(held->user_preempted, 0);
    unsigned int flags = held->step_flags;
    held->rel_ref(nullptr);
    ASSERT_EQ(node(1).sendStatus(id, dt, Status::PREEMPTED, schedd_addr, sport), 1);
    ASSERT_TRUE(waitReports(id, 2));
    EXPECT_EQ(stateOf(id), Step::STATE_PREEMPTED);
    // An administrator takes the preempted step over: answered once stored with it.
    EXPECT_EQ(cm->sendOrder(
                  4,
                  [&](ZvStream &s) {
                      string sid(id.c_str());
                      int f = static_cast<int>(flags), m = 1;
                      return s.route(sid) && s.route(f) && s.route(m);
                  },
                  schedd_addr, sport),
              1);
    EXPECT_EQ(mark(), 1);
    EXPECT_EQ(order(96, ""), 1);
    EXPECT_EQ(mark(), 0);
    ASSERT_TRUE(node(1).waitFor(96));
    ASSERT_EQ(node(1).sendStatus(id, dt, Status::RUNNING, schedd_addr, sport), 1);
    ASSERT_TRUE(waitReports(id, 3));
    EXPECT_EQ(reports(id), (std::vector<int>{9, 98, 99}));
    EXPECT_EQ(stateOf(id), Step::STATE_RUNNING);
    ASSERT_EQ(node(1).sendStatus(id, dt, Status::COMPLETED, schedd_addr, sport), 1);
    EXPECT_TRUE(waitFor([&] { return historyRecords() == 1; })) << log();
}

// The owner's notification setting decides which endings are mailed.
struct MailCase {
    const char *name;
    int notification;  // 0 always, 1 error, 2 start, 3 never, 4 complete
    int ending;        // the node's last report
    int exit_status;   // its exit status (a signal in the low 7 bits)
    bool mailed;
};

TEST_F(Steps, TheNotificationSettingDecidesWhichEndingsAreMailed) {
    const MailCase cases[] = {
        {"always, completed", 0, Status::COMPLETED, 0, true},
        {"always, vacated", 0, Status::VACATED, 0, true},
        {"error, completed", 1, Status::COMPLETED, 0, false},
        {"error, killed by a signal", 1, Status::COMPLETED, 9, true},
        {"start", 2, Status::COMPLETED, 0, false},
        {"never", 3, Status::COMPLETED, 9, false},
        {"complete, vacated", 4, Status::VACATED, 0, false},
        // Last a mailed one: the mails go out in order, so a stray mail of a case before is counted.
        {"complete, completed", 4, Status::COMPLETED, 0, true},
    };
    ScheddFixture::start();
    node(1);
    size_t before = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int job = submitJob(2, [&](Job *j) {
            UiLink<Step> *cur = nullptr;
            for (Step *st = j->getFirstStep(cur); st; st = j->getNextStep(cur))
                dynamic_cast<JobStep *>(st)->stepVars()->notification = c.notification;
        });
        ASSERT_GT(job, 0);
        std::string id = stepId(job, 0);
        ASSERT_EQ(startStep(id, {"zx1"}, 1700001400), 1);
        runOn(1, id, 1700001400);
        ASSERT_EQ(node(1).sendStatus(id, 1700001400, c.ending, schedd_addr, sport, c.exit_status), 1);
        ASSERT_TRUE(waitReports(id, 2));
        // The mail goes out beside the report, on the daemon's mail worker.
        if (c.mailed) {
            EXPECT_TRUE(waitMails(before + 1));
        }
        EXPECT_EQ(mails().size(), before + (c.mailed ? 1 : 0));
        before = mails().size();
    }
}

}  // namespace

// SIGHUP: job accounting and the history file as configured now, for the next job that ends.
struct SighupCase {
    const char *name;
    const char *before, *after;  // configuration lines before and after the re-read
    int old_records, new_records;
};

class StepsSighup : public Steps, public ::testing::WithParamInterface<SighupCase> {};

TEST_P(StepsSighup, TheNextJobEndFollowsTheReReadSettings) {
    const SighupCase &c = GetParam();
    std::string moved = tmp / "history.moved";
    auto lines = [&](const char *text) {
        std::string s = text;
        size_t at = s.find("@MOVED@");
        if (at != std::string::npos) s.replace(at, 7, moved);
        return s;
    };
    configure(lines(c.before));
    ScheddFixture::start();
    configure(lines(c.after));
    size_t seen = log().find("Job accounting is");
    kill(child, SIGHUP);
    ASSERT_TRUE(waitFor([&] { return log().find("Job accounting is", seen + 1) != std::string::npos; }))
        << log();
    int job = submitJob(1);
    ASSERT_GT(job, 0);
    std::string id = stepId(job, 0);
    // Not runnable: the job ends at once.
    ASSERT_EQ(notRunnable(id, "none\n"), 1);
    ASSERT_TRUE(waitFor([&] {
        return log().find("terminateJob: Job zs1." + std::to_string(job) + " has ended") != std::string::npos;
    })) << log();
    EXPECT_EQ(historyRecords(), c.old_records);
    HistoryReader r(moved.c_str());
    int n = 0;
    std::string rec;
    while (r.valid() && r.next(rec) == 1) n++;
    EXPECT_EQ(n, c.new_records);
}

INSTANTIATE_TEST_SUITE_P(Settings, StepsSighup,
                         ::testing::Values(SighupCase{"AcctOffToOn", "ACCT = A_OFF\n", "", 1, 0},
                                           SighupCase{"AcctOnToOff", "", "ACCT = A_OFF\n", 0, 0},
                                           SighupCase{"HistoryMoved", "", "HISTORY = @MOVED@\n", 0, 1}),
                         [](const ::testing::TestParamInfo<SighupCase> &i) {
                             return std::string(i.param.name);
                         });

TEST_F(Steps, AWorkerThatCannotStartIsLoggedAndItsJobEndsLater) {
#ifndef ZV_CRASH_POINTS
    GTEST_SKIP() << "worker starts fail on request only in builds with ZV_CRASH_POINTS";
#endif
    configure("SCHEDD_FAIL_WORKER_START = true\n");
    ScheddFixture::start();
    int job = submitJob(1);
    ASSERT_GT(job, 0);
    std::string id = stepId(job, 0);
    ASSERT_EQ(notRunnable(id, "none\n"), 1);
    ASSERT_TRUE(waitFor([&] {
        return log().find("endJobLater: Cannot start a worker thread") != std::string::npos;
    })) << log();
    EXPECT_EQ(stateOf(id), Step::STATE_NOTRUN);
    // The job's record was let go: once workers start again, the timer ends the job.
    configure("");
    kill(child, SIGHUP);
    ASSERT_TRUE(waitFor([&] { return historyRecords() == 1; })) << log();
    // The record is written before the job leaves the queue.
    EXPECT_TRUE(waitFor([&] { return stateOf(id) == -1; })) << "state " << stateOf(id);
    EXPECT_EQ(stop(SIGTERM), 0);
}

// A node that acknowledged a kill or vacate order and then vanished: the manager's machine
// failure ends the step's share there, and the step ends or goes back to Idle.
struct LostCase {
    const char *name;
    int type;      // terminate type: 0 remove, 1 vacate
    int order;     // the order the node acknowledged
    bool restart;  // the step may restart
    int state;     // the step's state afterwards
    std::vector<int> sent;
};

TEST_F(Steps, ANodeLostDuringAVacateOrKillEndsTheStep) {
    const LostCase cases[] = {
        {"kill", 0, 53, true, Step::STATE_REMOVED, {9, 8}},
        {"vacate", 1, 56, true, Step::STATE_IDLE, {9, 12}},
        {"vacate, not restartable", 1, 56, false, Step::STATE_REMOVED, {9, 8}},
    };
    ScheddFixture::start();
    node(1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int job = submitJob(2, [&](Job *j) {
            if (c.restart) return;
            UiLink<Step> *cur = nullptr;
            for (Step *st = j->getFirstStep(cur); st; st = j->getNextStep(cur))
                if (auto *js = dynamic_cast<JobStep *>(st)) js->stepVars()->sv_flags &= ~StepVars::RESTART;
        });
        ASSERT_GT(job, 0);
        std::string id = stepId(job, 0);
        ASSERT_EQ(startStep(id, {"zx1"}, 1700001500), 1);
        runOn(1, id, 1700001500);
        size_t orders = node(1).stepIds(c.order).size();
        EXPECT_EQ(terminateStep(id, c.type), 1);
        ASSERT_TRUE(node(1).waitFor(c.order, static_cast<int>(orders) + 1));
        // The node never reports the end: it is declared down.
        int a = machinesDown(id, {"zx1"});
        EXPECT_EQ(a, 1) << log();
        EXPECT_TRUE(waitFor([&] { return stateOf(id) == c.state; })) << log();
        ASSERT_TRUE(waitReports(id, c.sent.size()));
        EXPECT_EQ(reports(id), c.sent);
    }
}

TEST_F(Steps, AStartOrderWhoseMasterMachineIsNotAmongItsMachinesIsRejected) {
    ScheddFixture::start();
    node(1);
    int job = submitJob(2, [](Job *j) {
        UiLink<Step> *cur = nullptr;
        j->getFirstStep(cur)->nodes->append(serial_node());
    });
    ASSERT_GT(job, 0);
    std::string id = stepId(job, 0);
    // The manager places the master task on zx2 but sends the step to zx1 only.
    Step *p = TestNegotiator::placement({"zx1"}, 1700001600);
    Node *n = serial_node();
    n->addMachine("zx2");
    p->nodes->append(n);
    EXPECT_EQ(cm->sendJobStart(id, p, schedd_addr, sport), -1);
    p->rel_ref(nullptr);
    ASSERT_TRUE(waitReports(id, 1)) << log();
    EXPECT_EQ(reports(id), std::vector<int>{11});
    EXPECT_NE(log().find("JOB_START: Step " + id + " machine list: zx1"), std::string::npos) << log();
    EXPECT_NE(log().find("JOB_START: Step " + id + " assigned machines: zx2"), std::string::npos) << log();
    EXPECT_EQ(stateOf(id), Step::STATE_IDLE);
    EXPECT_TRUE(node(1).stepIds(3).empty());
}

TEST_F(Steps, AQueryClientThatNeverReadsStallsNoOtherTransaction) {
    ScheddFixture::start();
    node(1);
    int job = submitJob(2);
    ASSERT_GT(job, 0);
    std::string running = stepId(job, 0), idle = stepId(job, 1);
    ASSERT_EQ(startStep(running, {"zx1"}, 1700001700), 1);
    runOn(1, running, 1700001700);
    // Enough jobs, each with a long comment, that their answer outgrows every socket buffer.
    const int kJobs = 600;
    std::string comment(12000, 'c');
    std::vector<std::thread> submitters;
    std::atomic<int> failed{0};
    std::string exe = executable("filler", 10);
    for (int t = 0; t < 4; t++)
        submitters.emplace_back([&] {
            for (int i = 0; i < kJobs / 4; i++) {
                JobSubmitter s = submitter();
                string host;
                int number = -1;
                if (s.getJobId(host, number) != 0) {
                    failed++;
                    continue;
                }
                Job *j = makeJob(number, 1, 1);
                UiLink<Step> *cur = nullptr;
                if (auto *js = dynamic_cast<JobStep *>(j->getFirstStep(cur)))
                    js->stepVars()->comment = comment.c_str();
                int first = -1, final_answer = -1;
                if (s.sendJob(j, {exe}, first, final_answer) != 0) failed++;
                j->rel_ref(nullptr);
            }
        });
    for (auto &t : submitters) t.join();
    ASSERT_EQ(failed.load(), 0);

    Event go;
    TestPeer client("zsub", submit_addr);
    client.send(new StalledJobQuery(&go), schedd_addr, sport);
    ASSERT_TRUE(waitFor([&] { return log().find("QUERY: Starting QUERY_ALL") != std::string::npos; }))
        << log();
    // A report (63), a start order (3) and a remove order (6) for the jobs being written.
    EXPECT_EQ(node(1).sendStatus(running, 1700001700, Status::RUNNING, schedd_addr, sport), 1);
    EXPECT_EQ(startStep(idle, {"zx1"}, 1700001701), 1);
    EXPECT_EQ(removeStep(running), 1);
    // All of that while the query's answer was still stuck.
    EXPECT_EQ(log().find("QUERY: Completed request from user"), std::string::npos);
    go.do_post(1);
}

TEST_F(Steps, ASigtermWhileJobsEndLeavesEachInTheHistoryOnceOrQueued) {
    ScheddFixture::start();
    const int kJobs = 200;
    std::vector<int> jobs;
    for (int i = 0; i < kJobs; i++) {
        int n = submitJob(1);
        ASSERT_GT(n, 0);
        jobs.push_back(n);
    }
    // The manager declares every step not runnable, one after another; the stop comes among them.
    std::atomic<bool> stopped{false};
    std::thread orders([&] {
        for (int n : jobs) {
            if (stopped) break;
            std::string id = stepId(n, 0);
            notRunnable(id, "none\n");
        }
    });
    ASSERT_TRUE(waitFor([&] { return historyRecords() >= kJobs / 4; })) << log();
    // In the sanitizer build a report ends the daemon with another exit status.
    EXPECT_EQ(stop(SIGTERM), 0);
    stopped = true;
    orders.join();
    ScheddFixture::start();
    std::vector<Job *> held;
    ASSERT_TRUE(cm->sendAllJobs(schedd_addr, sport, held));
    EXPECT_EQ(cm->sendEmpty(118, schedd_addr, sport), 1);
    std::map<int, int> seen;
    for (Job *j : held) {
        seen[j->job_no] += 100;
        zv_release_element(j);
    }
    // The restart ends what was stored ended; then every job is in the history once or still queued.
    ASSERT_TRUE(waitFor([&] {
        HistoryReader r((tmp / "history").c_str());
        std::string rec;
        int n = 0;
        while (r.valid() && r.next(rec) == 1) n++;
        return n + static_cast<int>(held.size()) >= kJobs;
    }));
    HistoryReader r((tmp / "history").c_str());
    std::string rec;
    while (r.valid() && r.next(rec) == 1) {
        Element *e = HistoryReader::decode(rec);
        if (Job *j = dynamic_cast<Job *>(e)) seen[j->job_no]++;
        if (e) zv_release_element(e);
    }
    for (int n : jobs) {
        int v = seen[n];
        EXPECT_TRUE(v == 1 || v == 100 || v == 101)
            << "job " << n << ": " << v % 100 << " history records, queued " << v / 100;
        EXPECT_NE(v, 101) << "job " << n << " is in the history and still queued";
    }
}

// A vacate or a rejection whose store fails is stored again until the file takes it: the manager
// hears of the run's end at once (its machines are free), the hold with it; the owner's mail waits
// for the store and is sent once, after it.
TEST_F(Steps, AVacateOrRejectionNotStoredIsStoredAgainAndToldTheTruth) {
#ifndef ZV_CRASH_POINTS
    GTEST_SKIP() << "step stores fail on request only in builds with ZV_CRASH_POINTS";
#endif
    for (const char *which : {"vacate", "reject"}) {
        SCOPED_TRACE(which);
        if (child > 0) stop(SIGKILL);
        bool vacate = std::string(which) == "vacate";
        // A rejection at the limit is held: the hold reaches the manager with the rejection.
        configure(std::string("SCHEDD_FAIL_STEP_STORE = ") + which +
                  "\nREJECT_LIMIT = 1\nREJECT_ACTION = 1\n");
        ScheddFixture::start();
        node(1);
        int job = submitJob(2);
        ASSERT_GT(job, 0);
        std::string id = stepId(job, 0);
        ASSERT_EQ(startStep(id, {"zx1"}, 1700000100), 1);
        EXPECT_EQ(node(1).sendStatus(id, 1700000100, Status::RUNNING, schedd_addr, sport), 1);
        ASSERT_TRUE(waitReports(id, 1)) << log();
        size_t mailed = mails().size();
        int end = vacate ? Status::VACATED : Status::REJECTED;
        EXPECT_EQ(node(1).sendStatus(id, 1700000100, end, schedd_addr, sport), 1);
        ASSERT_TRUE(waitReports(id, 2)) << log();
        EXPECT_EQ(reports(id), (std::vector<int>{9, vacate ? 12 : 11})) << log();
        EXPECT_NE(log().find(std::string("its ") + (vacate ? "vacate" : "rejection") + " is not stored yet"),
                  std::string::npos)
            << log();
        if (!vacate) {
            EXPECT_EQ(cm->recordsOf(40).size(), 1u) << "the hold not asked of the manager";
        }
        ASSERT_TRUE(waitFor([&] {
            return log().find("Step " + id + ": its change is in the Job Queue now") != std::string::npos;
        })) << log();
        ASSERT_TRUE(waitFor([&] { return mails().size() > mailed; })) << log();
        EXPECT_EQ(stateOf(id), Step::STATE_IDLE);
        // Once, not once per try.
        std::string l = log(), first = "Step " + id + ": the Job Queue did not take its change";
        size_t at = l.find(first);
        EXPECT_NE(at, std::string::npos) << l;
        EXPECT_EQ(l.find(first, at + 1), std::string::npos) << l;
        EXPECT_EQ(mails().size() - mailed, 1u);
    }
}

// An interactive job submitted by its session brings no executables; the session hears of its
// step's Pending, Running and Completed, each with the step, and completes the job itself (89). A
// session that is gone stops answering the daemon's checks, and its job is completed for it.
TEST_F(Steps, AnInteractiveSessionIsToldOfItsStepsAndItsJobIsCompletedWhenItGoes) {
    configure("HEARTBEAT_INTERVAL = 1\n");
    ScheddFixture::start();
    node(1);
    node(2);
    auto session = std::make_unique<ZvSession>(submit_addr);
    ASSERT_TRUE(session->listening());
    Job *j = makeJob(-1, 1, 0);
    j->submit_time = static_cast<int>(time(nullptr));
    int submitted = j->submit_time;
    std::string job;
    ASSERT_EQ(session->submit(j, schedd_addr, sport, &job), 0) << log();
    j->rel_ref(nullptr);
    ASSERT_TRUE(cm->waitFor(7, ++announced));
    std::string id = job + ".0";
    const int dispatch = 1700002000;
    ASSERT_EQ(startStep(id, {"zx1", "zx2"}, dispatch), 1) << log();
    ZvSession::Notice n;
    ASSERT_TRUE(session->next(n, 20)) << log();
    EXPECT_EQ(n.job_id, job);
    EXPECT_EQ(n.step_id, id);
    EXPECT_EQ(n.state, Step::STATE_PENDING);
    EXPECT_EQ(n.from, "zs1");
    for (int k : {1, 2}) {
        ASSERT_TRUE(startOrderOn(k, id)) << log();
        ASSERT_EQ(node(k).sendStatus(id, dispatch, Status::READY, schedd_addr, sport), 1);
    }
    ASSERT_TRUE(session->next(n, 20)) << log();
    EXPECT_EQ(n.state, Step::STATE_RUNNING);
    EXPECT_EQ(n.step_id, id);
    // The session's end: every machine completes the step, and the session hears of it.
    EXPECT_EQ(session->complete(schedd_addr, sport, job, submitted), 0) << log();
    for (int k : {1, 2}) {
        ASSERT_TRUE(node(k).waitFor(89)) << log();
        ASSERT_EQ(node(k).sendStatus(id, dispatch, Status::COMPLETED, schedd_addr, sport), 1);
    }
    ASSERT_TRUE(session->next(n, 20)) << log();
    EXPECT_EQ(n.state, Step::STATE_COMPLETED);
    ASSERT_TRUE(waitFor([&] { return historyRecords() == 1; })) << log();

    // A second job whose session goes away: three failed checks, then the job is completed.
    Job *k = makeJob(-1, 1, 0);
    k->submit_time = static_cast<int>(time(nullptr));
    std::string gone;
    ASSERT_EQ(session->submit(k, schedd_addr, sport, &gone), 0) << log();
    k->rel_ref(nullptr);
    ASSERT_TRUE(cm->waitFor(7, ++announced));
    session.reset();
    ASSERT_TRUE(waitFor([&] {
        return log().find("HEARTBEAT: API Process not responding. Job " + gone) != std::string::npos;
    })) << log();
    EXPECT_NE(log().find("Delaying 2 seconds and retrying"), std::string::npos);
    ASSERT_TRUE(waitReports(gone + ".0", 1)) << log();
    EXPECT_EQ(reports(gone + ".0"), std::vector<int>{8});
    EXPECT_TRUE(waitFor([&] { return historyRecords() == 2; })) << log();
}

// An interactive step the manager cannot run is Not Run, its session is told, and the job stays
// until the session completes it.
TEST_F(Steps, AnInteractiveStepNotRunWaitsForItsSessionToCompleteTheJob) {
    ScheddFixture::start();
    ZvSession session(submit_addr);
    ASSERT_TRUE(session.listening());
    Job *j = makeJob(-1, 1, 0);
    j->submit_time = static_cast<int>(time(nullptr));
    int submitted = j->submit_time;
    std::string job;
    ASSERT_EQ(session.submit(j, schedd_addr, sport, &job), 0) << log();
    j->rel_ref(nullptr);
    ASSERT_TRUE(cm->waitFor(7, ++announced));
    std::string id = job + ".0";
    ASSERT_EQ(notRunnable(id, "2544-854 Interactive steps are not run here.\n"), 1);
    ZvSession::Notice n;
    ASSERT_TRUE(session.next(n, 20)) << log();
    EXPECT_EQ(n.step_id, id);
    EXPECT_EQ(n.state, Step::STATE_NOTRUN);
    EXPECT_NE(n.message.find("2544-854"), std::string::npos) << n.message;
    EXPECT_EQ(stateOf(id), Step::STATE_NOTRUN);
    EXPECT_EQ(historyRecords(), 0);
    EXPECT_EQ(session.complete(schedd_addr, sport, job, submitted), 0) << log();
    ASSERT_TRUE(waitFor([&] { return historyRecords() == 1; })) << log();
    EXPECT_EQ(stateOf(id), -1);
}

namespace {

// One element under a transaction number, from a peer's own address; nothing read back.
class ElementOrder : public OutboundTransAction {
public:
    ElementOrder(int number, Element *e, int source, int destination, Event *done)
        : OutboundTransAction(number, SOCKET_STREAM), e_(e), done_(done) {
        routeCodes(source, destination);
    }
    ~ElementOrder() override {
        zv_release_element(e_);
        if (done_) done_->do_post(status_);
    }
    int do_command() override {
        stream_->encode();
        return status_ = Element::route_encode(*stream_, e_) && stream_->endofrecord(true) ? 1 : 0;
    }
    int reInit(int) override { return 0; }

private:
    Element *e_;
    Event *done_;
};

std::vector<PeerRecord> recs(TestPeer &p, int number) {
    std::vector<PeerRecord> out;
    for (const auto &r : p.records())
        if (r.number == number) out.push_back(r);
    return out;
}

int sendElement(TestPeer &from, int number, Element *e, int source, int destination, const std::string &host,
                int port) {
    Event done;
    from.send(new ElementOrder(number, e, source, destination, &done), host, port);
    return done.wait();
}

class Ckpt : public Steps {
protected:
    void SetUp() override {
        Steps::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        cm->leg(93, "CkptUpdate", TestPeer::fields("e"), TestPeer::noAnswer());
        requester = std::make_unique<TestPeer>("zsub", submit_addr);
        requester->leg(93, "CkptUpdate", TestPeer::fields("e"), TestPeer::noAnswer());
        rport = requester->listen(0);
        ASSERT_GT(rport, 0);
    }
    void startNode() { node(1).leg(94, "CkptOrder", TestPeer::fields("e"), TestPeer::noAnswer()); }
    // Starts the daemon and the node with a clean-up program each second, as the owner's account: the
    // shell script that `script` makes of the directory it may write into, which is returned.
    template <class Script>
    std::string startWithCleanUp(Script script) {
        std::string out = tmp / "cleanup";
        mkdir(out.c_str(), 0777);
        chmod(out.c_str(), 0777);
        // The administrative account reaches the moved list in the spool, as it does its own spool.
        chmod(tmp.path().c_str(), 0711);
        chmod(spool().c_str(), 0711);
        std::string prog = tmp / "cleanup.sh";
        std::ofstream(prog) << "#!/bin/sh\n" << script(out);
        chmod(prog.c_str(), 0755);
        configure("CKPT_CLEANUP_INTERVAL = 1\nCKPT_CLEANUP_PROGRAM = " + prog +
                  "\nZELVA_USER = " + owner->user().name + "\n");
        ScheddFixture::start();
        startNode();
        return out;
    }
    // A running step of a job whose checkpointing is enabled.
    std::string runningStep(int dispatch, const std::string &dir = "/ckpt",
                            const std::string &file = "a.ckpt") {
        int job = submitJob(1, [&](Job *j) {
            UiLink<Step> *cur = nullptr;
            for (Step *st = j->getFirstStep(cur); st; st = j->getNextStep(cur))
                if (auto *js = dynamic_cast<JobStep *>(st)) {
                    js->stepVars()->checkpoint = 1;
                    js->stepVars()->ckpt_dir = string(dir.c_str());
                    js->stepVars()->ckpt_file = string(file.c_str());
                }
        });
        EXPECT_GT(job, 0);
        std::string id = stepId(job, 0);
        EXPECT_EQ(startStep(id, {"zx1"}, dispatch), 1) << log();
        runOn(1, id, dispatch);
        return id;
    }
    int order(const std::string &id, int type, bool wait = true, const std::string &user = "") {
        CkptParms *p = new CkptParms();
        p->step_id = string(id.c_str());
        p->ckpt_type = type;
        p->user_name = string(user.empty() ? owner->user().name.c_str() : user.c_str());
        p->requester_port = wait ? rport : -1;
        p->wait = wait ? 1 : 0;
        return sendElement(*requester, 94, p, 1, 2, schedd_addr, sport);
    }
    int update(const std::string &id, int event, int start, int end, int rc,
               const std::string &message = "") {
        CkptUpdateData *u = new CkptUpdateData();
        u->step_id = string(id.c_str());
        u->event = event;
        u->start_time = start;
        u->end_time = end;
        u->rc = rc;
        u->message = string(message.c_str());
        return sendElement(node(1), 93, u, 4, 2, schedd_addr, sport);
    }
    static CkptUpdateData *updateOf(const PeerRecord &r) {
        return r.elements.empty() ? nullptr : dynamic_cast<CkptUpdateData *>(r.elements[0]);
    }
    std::unique_ptr<TestPeer> requester;
    int rport = 0;
};

}  // namespace

// An accepted order goes to the step's first machine; the node's start and end reach the central
// manager and the waiting requester, and each is stored (a kill -9 between them loses nothing).
TEST_F(Ckpt, AnOrdersUpdatesReachTheManagerAndTheRequesterAndAreStored) {
    ScheddFixture::start();
    startNode();
    const int dispatch = 1700002000;
    std::string id = runningStep(dispatch);
    ASSERT_EQ(order(id, CkptParms::CONTINUE), 1);
    ASSERT_TRUE(node(1).waitFor(94)) << log();
    {
        auto *o = dynamic_cast<CkptParms *>(recs(node(1), 94).at(0).elements.at(0));
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(std::string(o->step_id.c_str()), id);
    }
    ASSERT_EQ(update(id, CkptUpdateData::STARTED, 1800000000, 0, 0), 1);
    ASSERT_TRUE(cm->waitFor(93, 1)) << log();
    EXPECT_EQ(updateOf(cm->recordsOf(93).at(0))->event, CkptUpdateData::STARTED);
    // The start is in the job queue file: the restarted daemon has it.
    ASSERT_TRUE(waitFor([&] {
        Step *s = nullptr;
        stateOf(id, &s);
        bool had = s && s->ckptStartTime == 1800000000 && s->checkpointing == 1;
        if (s) s->rel_ref(nullptr);
        return had;
    }));
    stop(SIGKILL);
    ScheddFixture::start();
    {
        Step *s = nullptr;
        EXPECT_EQ(stateOf(id, &s), Step::STATE_RUNNING);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->ckptStartTime, 1800000000);
        EXPECT_EQ(s->ckptRequesterPort, rport);
        s->rel_ref(nullptr);
    }
    ASSERT_EQ(update(id, CkptUpdateData::ENDED, 1800000000, 1800000090, 0, "checkpointed\n"), 1);
    ASSERT_TRUE(requester->waitFor(93)) << log();
    CkptUpdateData *told = updateOf(recs(*requester, 93).at(0));
    ASSERT_NE(told, nullptr);
    EXPECT_EQ(told->event, CkptUpdateData::ENDED);
    EXPECT_EQ(told->rc, 0);
    ASSERT_TRUE(cm->waitFor(93, 2)) << log();
    EXPECT_EQ(updateOf(cm->recordsOf(93).at(1))->end_time, 1800000090);
    ASSERT_TRUE(waitFor([&] {
        Step *s = nullptr;
        stateOf(id, &s);
        bool idle = s && s->checkpointing == 0 && s->ckptRequesterPort == -1 && s->ckptOrderType == 0;
        JobStep *js = dynamic_cast<JobStep *>(s);
        bool flag = js && js->stepVars()->restart_from_ckpt();
        if (s) s->rel_ref(nullptr);
        return idle && flag;
    })) << log();
    // Interval 0: the completed step's checkpoint file is not listed.
    ASSERT_EQ(node(1).sendStatus(id, dispatch, Status::COMPLETED, schedd_addr, sport), 1);
    ASSERT_TRUE(waitReports(id, 2)) << log();
    EXPECT_NE(access((spool() + "/ckpt_file_list").c_str(), F_OK), 0);
}

// A start failure reaches the requester and not the manager (no start was recorded); an order
// still pending when its step ends is answered 6/17.
TEST_F(Ckpt, AStartFailureAndAStepEndingFirstAreToldToTheRequester) {
    ScheddFixture::start();
    startNode();
    const int dispatch = 1700002100;
    std::string id = runningStep(dispatch);
    ASSERT_EQ(order(id, CkptParms::CONTINUE), 1);
    ASSERT_TRUE(node(1).waitFor(94)) << log();
    ASSERT_EQ(update(id, CkptUpdateData::START_FAILED, 0, 0, 0, "no checkpoint here\n"), 1);
    ASSERT_TRUE(requester->waitFor(93)) << log();
    EXPECT_EQ(updateOf(recs(*requester, 93).at(0))->event, CkptUpdateData::START_FAILED);
    EXPECT_EQ(std::string(updateOf(recs(*requester, 93).at(0))->message.c_str()), "no checkpoint here\n");
    // The fields are idle again: a new order is taken.
    ASSERT_EQ(order(id, CkptParms::CONTINUE), 1);
    ASSERT_TRUE(node(1).waitFor(94, 2)) << log();
    ASSERT_EQ(node(1).sendStatus(id, dispatch, Status::COMPLETED, schedd_addr, sport), 1);
    ASSERT_TRUE(requester->waitFor(93, 2)) << log();
    CkptUpdateData *told = updateOf(recs(*requester, 93).at(1));
    EXPECT_EQ(told->event, CkptUpdateData::START_FAILED);
    EXPECT_NE(
        std::string(told->message.c_str()).find("terminated before checkpoint status could be determined"),
        std::string::npos)
        << told->message.c_str();
    EXPECT_TRUE(cm->recordsOf(93).empty());
}

// The clean-up program gets the moved list and the interval, as the administrative account; the line
// it leaves is in the next list, after the names recorded since.
TEST_F(Ckpt, TheCleanUpProgramGetsTheListAndWhatItLeavesComesBack) {
    // Each run: its arguments and the list it got kept aside, one line left for the next run.
    std::string out = startWithCleanUp([](const std::string &dir) {
        return "n=$(ls " + dir + " | wc -l)\n{ id -un; echo \"$2\"; cat \"$1\"; } > " + dir + "/.r$n && mv " +
               dir + "/.r$n " + dir + "/r$n\necho /ckpt/keep > \"$1\"\n";
    });
    std::string id = runningStep(1700002200, "/ckpt", "a.ckpt");
    ASSERT_EQ(node(1).sendStatus(id, 1700002200, Status::COMPLETED, schedd_addr, sport), 1);
    auto runs = [&] {
        std::vector<std::string> r;
        for (int i = 0;; i++) {
            std::string f = out + "/r" + std::to_string(i);
            if (access(f.c_str(), F_OK) != 0) break;
            r.push_back(slurp(f));
        }
        return r;
    };
    ASSERT_TRUE(waitFor([&] { return !runs().empty(); })) << log();
    EXPECT_EQ(runs()[0], owner->user().name + "\n1\n/ckpt/a.ckpt\n");
    // A name that is no absolute path is not recorded.
    std::string bad = runningStep(1700002201, "", "relative.ckpt");
    ASSERT_EQ(node(1).sendStatus(bad, 1700002201, Status::COMPLETED, schedd_addr, sport), 1);
    std::string next = runningStep(1700002202, "", "/ckpt/b.ckpt");
    ASSERT_EQ(node(1).sendStatus(next, 1700002202, Status::COMPLETED, schedd_addr, sport), 1);
    ASSERT_TRUE(waitFor([&] {
        for (const auto &r : runs())
            if (r.find("/ckpt/b.ckpt") != std::string::npos) return true;
        return false;
    })) << log();
    bool kept_came_back = false;
    for (const auto &r : runs()) {
        EXPECT_EQ(r.find("relative.ckpt"), std::string::npos) << r;
        if (r.find("/ckpt/keep") != std::string::npos) kept_came_back = true;
    }
    EXPECT_TRUE(kept_came_back);
    EXPECT_NE(log().find("is not an absolute path of one line; not recorded"), std::string::npos);
}

// A clean-up program that never ends holds the clean-up only for its bound: it is killed with its
// process group, the names it got come back, and the next run is made.
TEST_F(Ckpt, AHangingCleanUpProgramIsKilledWithItsGroupAndTheNextRunComes) {
    std::string out = startWithCleanUp([](const std::string &dir) {
        return "sleep 600 &\necho $! >> " + dir + "/children\necho $$ >> " + dir + "/runs\nwait\n";
    });
    std::string id = runningStep(1700002250, "/ckpt", "a.ckpt");
    ASSERT_EQ(node(1).sendStatus(id, 1700002250, Status::COMPLETED, schedd_addr, sport), 1);
    auto children = [&] {
        std::vector<int> v;
        std::stringstream in(slurp(out + "/children"));
        for (int c; in >> c;) v.push_back(c);
        return v;
    };
    ASSERT_TRUE(eventually([&] { return children().size() >= 2; }, 90000)) << log();
    EXPECT_NE(log().find("did not end within 10 seconds; its process group"), std::string::npos) << log();
    int first = children()[0];
    auto running = [first] {
        std::ifstream st("/proc/" + std::to_string(first) + "/stat");
        std::string pid, comm, state;
        return static_cast<bool>(st >> pid >> comm >> state) && state != "Z";
    };
    EXPECT_TRUE(waitFor([&] { return !running(); })) << "the first run's child outlived it";
    // The run under way when the daemon goes is ended here.
    stop(SIGKILL);
    for (int c : children()) kill(c, SIGKILL);
    std::stringstream in(slurp(out + "/runs"));
    for (int r; in >> r;) kill(r, SIGKILL);
}

// The checks of an order, each refusal told to the waiting requester; a refusal leaves the step's
// checkpoint fields as an earlier accepted order set them.
TEST_F(Ckpt, AnOrdersChecksRefuseWithTheirTexts) {
    ScheddFixture::start();
    startNode();
    std::string enabled = runningStep(1700002300);
    int plain = submitJob(1);
    ASSERT_GT(plain, 0);
    std::string disabled = stepId(plain, 0);
    ASSERT_EQ(startStep(disabled, {"zx1"}, 1700002301), 1) << log();
    runOn(1, disabled, 1700002301);
    int idle = submitJob(1, [](Job *j) {
        UiLink<Step> *cur = nullptr;
        for (Step *st = j->getFirstStep(cur); st; st = j->getNextStep(cur))
            if (auto *js = dynamic_cast<JobStep *>(st)) js->stepVars()->checkpoint = 1;
    });
    ASSERT_GT(idle, 0);
    ASSERT_EQ(order(enabled, CkptParms::CONTINUE), 1);
    ASSERT_TRUE(node(1).waitFor(94)) << log();
    struct Case {
        std::string step;
        int type;
        std::string user;
        const char *text;  // in the refusal told to the requester
    };
    const Case cases[] = {
        {"zs1.999.0", CkptParms::CONTINUE, "", "is ignored, job step not found"},
        {enabled, CkptParms::CONTINUE, "", "a checkpoint is pending or already in progress"},
        {disabled, CkptParms::CONTINUE, "", "checkpointing is not enabled for the job step"},
        {enabled + "x", CkptParms::HOLD, "", "job step not found"},
        {stepId(idle, 0), CkptParms::CONTINUE, "zvnobody", "is not authorized to checkpoint the job"},
        {stepId(idle, 0), CkptParms::END, "", "is not running, current state = Idle"},
    };
    size_t told = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.step + " " + c.text);
        ASSERT_EQ(order(c.step, c.type, true, c.user), 1);
        ASSERT_TRUE(requester->waitFor(93, static_cast<int>(++told))) << log();
        CkptUpdateData *u = updateOf(recs(*requester, 93).at(told - 1));
        EXPECT_EQ(u->event, CkptUpdateData::START_FAILED);
        EXPECT_NE(std::string(u->message.c_str()).find(c.text), std::string::npos) << u->message.c_str();
    }
    // The pending order's fields are those of the first order.
    Step *s = nullptr;
    stateOf(enabled, &s);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->checkpointing, 1);
    EXPECT_EQ(s->ckptRequesterPort, rport);
    EXPECT_EQ(s->ckptOrderType, CkptParms::CONTINUE);
    s->rel_ref(nullptr);
    // An abort of a step that is not checkpointing is logged, answered to nobody.
    ASSERT_EQ(order(disabled, CkptParms::ABORT), 1);
    ASSERT_TRUE(waitFor([&] {
        return log().find("Request to abort checkpoint is ignored, job step is not checkpointing") !=
               std::string::npos;
    }));
    EXPECT_EQ(recs(*requester, 93).size(), told);
    EXPECT_EQ(recs(node(1), 94).size(), 1u);
}

// ---- Moving a job to another cluster: the central manager's 143, and the outcome's 144 and 148.
namespace {

// The move order as the central manager passes it on; with relay, the requester waits on
// zsub:port.
ZvMoveJobParms *moveOrder(const std::string &job, int port, bool relay = true) {
    ZvMoveJobParms *p = ZvMoveJobParms::allocate();
    p->job_id = job.c_str();
    p->target_cluster = "B";
    if (relay) {
        RemoteCmdParms *r = RemoteCmdParms::allocate();
        r->Cmd = 143;
        r->LocalCluster = "A";
        r->RemoteCluster = "B";
        r->OrigHost = "zsub";
        r->SocketPort = port;
        p->setRemoteParms(r);
    }
    return p;
}

std::vector<Job *> *g_stored = nullptr;
int keepStored(Job *j) {
    g_stored->push_back(j);
    return 1;
}

// Changes every job in the stopped daemon's job queue file and stores it again.
void editStoredJobs(const std::string &spool, const std::function<void(Job *)> &change) {
    JobQueue q((spool + "/job_queue").c_str(), O_RDWR, 0660);
    std::vector<Job *> jobs;
    g_stored = &jobs;
    EXPECT_GE(q.scan(&keepStored), 0);
    g_stored = nullptr;
    for (Job *j : jobs) {
        change(j);
        EXPECT_EQ(q.update(*j), 0);
        j->rel_ref(nullptr);
    }
}

}  // namespace

class Moves : public Steps {
protected:
    void SetUp() override {
        Steps::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        answers = std::make_unique<TestPeer>("zsub", submit_addr);
        answers->leg(136, "RemoteReturnCmd", TestPeer::fields("e"), TestPeer::answers({1}));
        answer_port = free_port(submit_addr);
        ASSERT_EQ(answers->listen(answer_port), answer_port);
    }
    int move(const std::string &job, bool relay = true) {
        ZvMoveJobParms *p = moveOrder(job, answer_port, relay);
        int a = cm->sendOrder(
            143,
            [p](ZvStream &s) {
                Element *e = p;
                return s.route(e) != 0;
            },
            schedd_addr, sport);
        zv_release_element(p);
        return a;
    }
    // The stored job rewritten, while the daemon is stopped, as one that came from cluster B.
    void storeAsFromB(const std::string &id, const std::function<void(ClusterInfo &)> &more = nullptr) {
        editStoredJobs(spool(), [&](Job *j) {
            if (j->id().c_str() != id) return;
            if (!j->cluster_info) j->setClusterInfo(ClusterInfo::allocate());
            j->cluster_info->remote = 1;
            j->cluster_info->submitting_cluster = "B";
            j->cluster_info->scheduling_cluster = "A";
            j->cluster_info->submitting_user = "someone";
            if (more) more(*j->cluster_info);
        });
    }
    // A 144 or 148 as the named peer sends it; the daemon's answer.
    int removeMoved(const std::string &job, int rc) {
        return cm->sendOrder(
            144,
            [&](ZvStream &s) {
                string id(job.c_str());
                int code = rc;
                return s.route(id) && s.route(code);
            },
            schedd_addr, sport);
    }
    int removeDuplicate(const std::string &job) {
        return cm->sendOrder(
            148,
            [&](ZvStream &s) {
                string id(job.c_str());
                return s.route(id) != 0;
            },
            schedd_addr, sport);
    }
    // The hold requests (40) the manager had, as their hold type and job.
    std::vector<std::pair<int, std::string>> holds() {
        std::vector<std::pair<int, std::string>> out;
        for (const auto &r : cm->records())
            if (r.number == 40 && !r.elements.empty())
                if (auto *h = dynamic_cast<ZvHoldParms *>(r.elements[0]))
                    out.emplace_back(h->hold_type, h->jobs.size() ? h->jobs[0].c_str() : "");
        return out;
    }
    // The answers that reached the requester: (data type, code, text).
    std::vector<std::tuple<int, int, std::string>> returned() {
        std::vector<std::tuple<int, int, std::string>> out;
        for (const auto &r : answers->records())
            if (!r.elements.empty())
                if (auto *d = dynamic_cast<ReturnData *>(r.elements[0]))
                    out.emplace_back(d->flags, d->rc, d->messages.c_str());
        return out;
    }
    // A job of this daemon whose move is recorded in the ledger as state, its steps under the move
    // hold: written into the daemon's files while it is stopped.
    std::string movedJob(int state) {
        int job = submitJob(2);
        EXPECT_GT(job, 0);
        std::string id = "zs1." + std::to_string(job);
        EXPECT_EQ(stop(SIGTERM), 0);
        editStoredJobs(spool(), [&](Job *j) {
            if (j->id().c_str() != id) return;
            UiLink<Step> *cur = nullptr;
            for (Step *st = j->getFirstStep(cur); st; st = j->getNextStep(cur))
                st->step_flags |= Step::MOVE_JOB_HOLD;
        });
        std::string err;
        std::unique_ptr<ClusterLedger> l(ClusterLedger::open(spool() + "/cluster_ledger", err));
        EXPECT_TRUE(l) << err;
        ClusterLedger::Outbound o;
        o.jobId = id;
        o.cluster = "B";
        o.owner = owner->name();
        o.moveState = state;
        EXPECT_EQ(l->recordOutbound(o), 0);
        return id;
    }
    std::unique_ptr<TestPeer> answers;
    int answer_port = 0;
};

TEST_F(Moves, AMoveThatCannotLeaveHoldsTheStepsThenAsksForTheirRelease) {
    ScheddFixture::start();
    int job = submitJob(2);
    ASSERT_GT(job, 0);
    std::string id = "zs1." + std::to_string(job);
    // The manager reads -1 whatever comes of the move.
    EXPECT_EQ(move(id), -1);
    // No outbound daemon for B: the requester hears why, and the manager is asked to release.
    ASSERT_TRUE(answers->waitFor(136)) << log();
    auto r = returned();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(std::get<0>(r[0]), 1);
    EXPECT_EQ(std::get<1>(r[0]), -4);
    EXPECT_NE(std::get<2>(r[0]).find("2512-256 An outbound schedd for cluster B is not configured."),
              std::string::npos)
        << std::get<2>(r[0]);
    ASSERT_TRUE(cm->waitFor(40)) << log();
    EXPECT_EQ(holds(), (std::vector<std::pair<int, std::string>>{{3, id}}));
    // Each step carries the move hold and its flags from before, stored.
    Step *s = nullptr;
    EXPECT_EQ(stateOf(stepId(job, 1), &s), Step::STATE_IDLE);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->step_flags & Step::MOVE_JOB_HOLD, Step::MOVE_JOB_HOLD);
    auto *js = dynamic_cast<JobStep *>(s);
    ASSERT_TRUE(js && js->stepVars());
    EXPECT_EQ(js->stepVars()->saved_flags & Step::MOVE_JOB_HOLD, 0u);
    s->rel_ref(nullptr);

    // Already moving: refused, and no second release is asked for.
    EXPECT_EQ(move(id), -1);
    ASSERT_TRUE(answers->waitFor(136, 2)) << log();
    EXPECT_NE(std::get<2>(returned()[1]).find("2512-388"), std::string::npos);
    EXPECT_EQ(std::get<1>(returned()[1]), -32);
    // A job that is not here: -33, and the release asked for by the order's id.
    EXPECT_EQ(move("zs1.999"), -1);
    ASSERT_TRUE(answers->waitFor(136, 3)) << log();
    EXPECT_EQ(std::get<1>(returned()[2]), -33);
    ASSERT_TRUE(cm->waitFor(40, 2)) << log();
    EXPECT_EQ(holds().back(), std::make_pair(3, std::string("zs1.999")));
    // Without relay parameters the order is refused whole, logged, and the hold given back.
    EXPECT_EQ(move("zs1.998", false), -1);
    ASSERT_TRUE(cm->waitFor(40, 3)) << log();
    EXPECT_NE(log().find("names no requester"), std::string::npos);
    EXPECT_EQ(returned().size(), 3u);
}

TEST_F(Moves, ARunningStepStopsTheMoveAtItAndKeepsTheMarksBefore) {
    ScheddFixture::start();
    node(1);
    int job = submitJob(2);
    ASSERT_GT(job, 0);
    std::string id = "zs1." + std::to_string(job);
    ASSERT_EQ(startStep(stepId(job, 1), {"zx1"}, 1700000800), 1);
    runOn(1, stepId(job, 1), 1700000800);
    EXPECT_EQ(move(id), -1);
    ASSERT_TRUE(answers->waitFor(136)) << log();
    EXPECT_EQ(std::get<1>(returned()[0]), -32);
    EXPECT_NE(std::get<2>(returned()[0])
                  .find("2512-383 Cannot move job " + id + " because step " + stepId(job, 1) +
                        " is not in an idle state."),
              std::string::npos)
        << std::get<2>(returned()[0]);
    ASSERT_TRUE(cm->waitFor(40)) << log();
    EXPECT_EQ(holds(), (std::vector<std::pair<int, std::string>>{{3, id}}));
}

TEST_F(Moves, TheTargetsAcceptanceCancelsTheHeldCopyOnceWithMail) {
    ScheddFixture::start();
    std::string id = movedJob(ClusterLedger::MOVING);
    ScheddFixture::start();
    size_t mailed = mails().size();
    EXPECT_EQ(removeMoved(id, 0), 1);
    ASSERT_TRUE(waitFor([&] { return historyRecords() == 1; })) << log();
    ASSERT_TRUE(waitMails(mailed + 1));
    bool moved = false;
    for (auto &m : mails())
        if (m.find("Your job has been moved to cluster B.") != std::string::npos) moved = true;
    EXPECT_TRUE(moved);
    // Sent again (its answer lost): settled already, nothing more happens.
    EXPECT_EQ(removeMoved(id, 0), 1);
    std::string err;
    EXPECT_EQ(stop(SIGTERM), 0);
    std::unique_ptr<ClusterLedger> l(ClusterLedger::open(spool() + "/cluster_ledger", err));
    ClusterLedger::Outbound o;
    ASSERT_EQ(l->findOutbound(id, o), 1);
    EXPECT_EQ(o.moveState, ClusterLedger::CANCELLED);
    // An order for a job that is not being moved here is refused.
    l.reset();
    ScheddFixture::start();
    int other = submitJob(1);
    EXPECT_EQ(removeMoved("zs1." + std::to_string(other), 0), 0);
    EXPECT_EQ(stateOf(stepId(other, 0)), Step::STATE_IDLE);
}

TEST_F(Moves, AFailedMoveReleasesTheHoldAndARestartCancelsACopyTaken) {
    ScheddFixture::start();
    std::string id = movedJob(ClusterLedger::MOVING);
    ScheddFixture::start();
    EXPECT_EQ(removeMoved(id, -1), 1);
    ASSERT_TRUE(cm->waitFor(40)) << log();
    EXPECT_EQ(holds().back(), std::make_pair(3, id));
    EXPECT_EQ(historyRecords(), 0);
    // A move recorded as taken when the daemon stopped: the restart cancels the copy.
    std::string taken = movedJob(ClusterLedger::TAKEN);
    ScheddFixture::start();
    ASSERT_TRUE(waitFor([&] { return historyRecords() == 1; })) << log();
}

TEST_F(Moves, ADuplicateFromAnotherClusterIsCancelledUnreportedAndALocalJobIsKept) {
    ScheddFixture::start();
    int local = submitJob(1);
    ASSERT_GT(local, 0);
    EXPECT_EQ(removeDuplicate("zs1." + std::to_string(local)), 0);
    EXPECT_EQ(removeDuplicate("zs1.999"), -1);
    EXPECT_EQ(stateOf(stepId(local, 0)), Step::STATE_IDLE);
    // A job marked as come from cluster B, written into the queue while the daemon is stopped.
    int job = submitJob(2);
    ASSERT_GT(job, 0);
    std::string id = "zs1." + std::to_string(job);
    EXPECT_EQ(stop(SIGTERM), 0);
    storeAsFromB(id);
    ScheddFixture::start();
    size_t mailed = mails().size();
    EXPECT_EQ(removeDuplicate(id), 1);
    ASSERT_TRUE(waitFor([&] { return historyRecords() == 1; })) << log();
    // The mail goes to the owner through his own cluster, B; its body is in the log.
    EXPECT_NE(log().find("there is already a job with the same name on that cluster"), std::string::npos);
    EXPECT_EQ(mails().size(), mailed);
    // No step of the discarded copy is reported to the manager: the removal of the local job,
    // reported after it on the same queue, arrives alone.
    EXPECT_EQ(removeStep(stepId(local, 0)), 1);
    ASSERT_TRUE(waitReports(stepId(local, 0), 1)) << log();
    EXPECT_TRUE(reports(stepId(job, 0)).empty());
    EXPECT_TRUE(reports(stepId(job, 1)).empty());
}

TEST_F(Moves, AJobTakenInFromAnotherClusterIsInTheLedgerUntilAfterItsEnd) {
    ScheddFixture::start();
    int job = submitJob(1);
    ASSERT_GT(job, 0);
    std::string id = "zs1." + std::to_string(job);
    EXPECT_EQ(stop(SIGTERM), 0);
    // Committed as come from cluster B when the daemon stopped, before its ledger entry was made.
    storeAsFromB(id, [](ClusterInfo &c) {
        c.sending_cluster = "B";
        c.schedd_history.insert("b1.7");
    });
    ScheddFixture::start();
    EXPECT_EQ(removeDuplicate(id), 1);
    ASSERT_TRUE(waitFor([&] { return historyRecords() == 1; })) << log();
    EXPECT_EQ(stop(SIGTERM), 0);
    std::string err;
    std::unique_ptr<ClusterLedger> l(ClusterLedger::open(spool() + "/cluster_ledger", err));
    ASSERT_TRUE(l) << err;
    ClusterLedger::Inbound in;
    ASSERT_EQ(l->findInbound("b1.7", in), 1) << "the restart records the job taken in";
    EXPECT_EQ(in.fromCluster, "B");
    // Settled at its end, kept: a resend of b1.7 from B is answered as held.
    EXPECT_EQ(in.state, ClusterLedger::SETTLED);
    EXPECT_GT(in.settled, 0);
}

TEST_F(Moves, AJobOfThisClusterHasItsOutputFilesCopiedAsItsOwnerBeforeItEnds) {
    ScheddFixture::start();
    int job = submitJob(1);
    ASSERT_GT(job, 0);
    std::string id = "zs1." + std::to_string(job);
    // A directory of the owner's own, outside the test's private one.
    char tmpl[] = "/tmp/zv-output.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    const TestUser &u = owner->user();
    ASSERT_EQ(chown(dir.c_str(), u.uid, u.gid), 0);
    std::string src = dir + "/ran.out", dst = dir + "/home.out";
    std::ofstream(src) << "the job's output\n";
    ASSERT_EQ(chown(src.c_str(), u.uid, u.gid), 0);
    EXPECT_EQ(stop(SIGTERM), 0);
    editStoredJobs(spool(), [&](Job *j) {
        if (j->id().c_str() != id) return;
        ClusterFile *f = ClusterFile::allocate();
        f->remote_path = src.c_str();
        f->local_path = dst.c_str();
        j->cluster_output_files->append(f);
    });
    ScheddFixture::start();
    size_t mailed = mails().size();
    EXPECT_EQ(notRunnable(stepId(job, 0), "No machine can run it.\n"), 1);
    ASSERT_TRUE(waitFor([&] { return historyRecords() == 1; })) << log();
    EXPECT_EQ(slurp(dst), "the job's output\n");
    struct stat st;
    ASSERT_EQ(stat(dst.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, u.uid);
    // The not-runnable mail comes too: wait for this one.
    EXPECT_TRUE(waitFor([&] {
        for (auto &m : mails())
            if (m.find("All output files specifed in cluster_output_file statements have been copied.") !=
                std::string::npos)
                return true;
        return false;
    }));
    (void)mailed;
    std::filesystem::remove_all(dir);
}
