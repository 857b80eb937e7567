// The job queue daemon run as a real process: its start, the submission road and its refusals,
// the handshake with the central manager, recovery after kill -9, and its end.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "CommitGroup.h"
#include "JmDaemon.h"
#include "JmJob.h"
#include "ReachableFiles.h"
#include "ScheddFixture.h"
#include "TestChild.h"
#include "TestPaths.h"
#include "api/JobQuery.h"
#include "fwork/CommandTable.h"
#include "fwork/TransStream.h"
#include "model/job/JobStep.h"
#include "model/job/Node.h"
#include "model/job/Status.h"
#include "model/job/StepVars.h"
#include "model/job/Task.h"
#include "model/job/TaskVars.h"
#include "model/request/QueryParms.h"
#include "store/HistoryReader.h"
#include "store/HistoryWriter.h"
#include "store/JobQueue.h"
#include "stream/FileDesc.h"
#include "stream/NetFile.h"
#include "thread/Event.h"

using namespace zvtest;

namespace {

class Schedd : public ScheddFixture {
protected:
    // Job 41 with its steps completed, in the queue before the daemon starts: it goes to the
    // history at once.
    void storeCompletedJob() {
        Job *j = completedJob(1);
        JobQueue q((spool() + "/job_queue").c_str(), O_RDWR | O_CREAT, 0660);
        int stored = q.store(*j, 1);
        j->rel_ref(nullptr);
        ASSERT_EQ(stored, 0);
    }
};

}  // namespace

TEST(ScheddTable, RegistersTheFiftyFourNumbersOnce) {
    CommandTable t;
    JmDaemon::registerCommands(t);
    EXPECT_EQ(t.count(), 54);
    EXPECT_EQ(t.name(111), "ControlLogging");
    EXPECT_EQ(t.name(30), "GetJobid");
    EXPECT_EQ(t.name(63), "JobStatus");
    EXPECT_EQ(t.name(71), "Purge");
    EXPECT_EQ(t.name(7), "");
}

TEST_F(Schedd, StartsAnnouncesItselfAndEndsWith24) {
    start();
    EXPECT_EQ(cm->records()[0].from, "zs1");
    // A number whose handler comes later is answered, never left hanging.
    EXPECT_EQ(cm->sendJobStart("zs1.1.0", schedd_addr, sport), TransStream::REFUSAL);
    EXPECT_EQ(cm->sendEmpty(131, schedd_addr, sport), 1);
    ASSERT_TRUE(cm->waitFor(132));
    // Other reports may come after it: the answer is the 132 record, wherever it lies.
    std::vector<long long> resync;
    std::string numbers;
    for (const auto &r : cm->records()) {
        numbers += " " + std::to_string(r.number);
        if (r.number == 132) resync = r.ints;
    }
    EXPECT_EQ(resync, std::vector<long long>{-1}) << "records:" << numbers;  // no reservations
    // One stop request: a second one during the shutdown ends the daemon at once, before the
    // notice (Control.ASecondSignalEndsTheJobQueueDaemonAtOnce).
    EXPECT_EQ(stop(SIGTERM), 0);
    EXPECT_TRUE(cm->waitFor(24));
    EXPECT_NE(log().find("ZELVA_SCHEDD STARTING UP"), std::string::npos);
    EXPECT_NE(log().find("init_wakeup_timers: Using default SCHEDD_INTERVAL 120."), std::string::npos);
}

TEST_F(Schedd, AcceptsSpoolsAndAnnouncesAJob) {
    start();
    JobSubmitter s = submitter();
    string host;
    int number = -1;
    ASSERT_EQ(s.getJobId(host, number), 0);
    EXPECT_EQ(host, "zs1");
    ASSERT_GT(number, 0);
    Job *j = makeJob(number, 2, 2);
    int first = -1, final_answer = -1;
    std::string a = executable("a", 100000), b = executable("b", 10);
    ASSERT_EQ(s.sendJob(j, {a, b}, first, final_answer), 0) << log();
    j->rel_ref(nullptr);
    std::string id = "zs1." + std::to_string(number);
    ASSERT_TRUE(cm->waitFor(7));
    EXPECT_EQ(cm->announced(), std::vector<std::string>{id});
    char name[64];
    snprintf(name, sizeof name, "job%06d.ickpt.0", number);
    std::string exe0 = spool() + "/" + name;
    EXPECT_EQ(slurp(exe0), slurp(a));
    struct stat st {};
    ASSERT_EQ(stat(exe0.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(spoolFiles().size(), 2u);
    // The number was used once: a job that borrows it is refused and the first one's
    // executable stays as it was.
    Job *again = makeJob(number, 1, 1);
    EXPECT_NE(s.sendJob(again, {b}, first, final_answer), 0);
    EXPECT_EQ(first, 0);
    again->rel_ref(nullptr);
    EXPECT_EQ(slurp(exe0), slurp(a));
    EXPECT_EQ(heldJobs(), std::vector<std::string>{id});
}

namespace {

struct Refusal {
    const char *what;
    void (*spoil)(Job *);
};

void noSteps(Job *j) { j->steps->clearList(); }
void rootOwned(Job *j) {
    j->credential->uname = "root";
    j->credential->uid = 0;
}
void strangerOwned(Job *j) {
    j->credential->uname = "zv-nobody-here";
    j->credential->uid = 54321;
}
void interactive(Job *j) { j->job_type = Job::INTERACTIVE; }
void wrongNumber(Job *j) { j->job_no += 1000; }
void noExecutables(Job *j) { j->executables = 0; }

}  // namespace

TEST_F(Schedd, RefusesBadArrivalsAndLeavesNothingBehind) {
    start();
    const Refusal table[] = {
        {"no steps", noSteps},
        {"owned by root", rootOwned},
        {"owner unknown here", strangerOwned},
        {"interactive", interactive},
        {"number never given", wrongNumber},
        {"no executables", noExecutables},
    };
    for (const Refusal &r : table) {
        JobSubmitter s = submitter();
        string host;
        int number = -1;
        ASSERT_EQ(s.getJobId(host, number), 0);
        Job *j = makeJob(number, 1, 1);
        r.spoil(j);
        int first = -1, final_answer = -1;
        EXPECT_NE(s.sendJob(j, {executable("x", 50)}, first, final_answer), 0) << r.what;
        EXPECT_TRUE(first == 0 || final_answer == 0) << r.what;
        j->rel_ref(nullptr);
        EXPECT_TRUE(spoolFiles().empty()) << r.what;
    }
    // A good job after them all is taken, and it is the only one held.
    int n = submit();
    ASSERT_GT(n, 0);
    EXPECT_EQ(heldJobs(), std::vector<std::string>{"zs1." + std::to_string(n)});
    EXPECT_EQ(spoolFiles().size(), 1u);
}

// A job that arrives while the queue is held is answered once the manager has it.
TEST_F(Schedd, HoldsItsQueueToTheManagerFrom25Until118) {
    start();
    auto resend = cm->openResend(schedd_addr, sport);
    ASSERT_TRUE(resend->listed());
    EXPECT_TRUE(resend->ids().empty());
    std::atomic<bool> answered{false};
    bool announced_first = false;
    int n = -1;
    std::thread submitting([&] {
        n = submit();
        announced_first = cm->waitFor(7, 1, 0);
        answered = true;
    });
    EXPECT_FALSE(cm->waitFor(7, 1, 500));  // held back
    EXPECT_FALSE(answered.load());
    EXPECT_EQ(resend->finish(true), 1);
    EXPECT_TRUE(cm->waitFor(7));
    submitting.join();
    EXPECT_GT(n, 0);
    EXPECT_TRUE(announced_first);
}

// A resend the manager never follows with its enable, on a connection it keeps open, holds the
// orders only for a bound: a job taken meanwhile is announced once it lapses.
TEST_F(Schedd, AHoldNoEnableEndsLapsesWithinItsBound) {
    // The submission's last answer waits out the hold (10 s with a cycle of a second) and then the
    // manager's confirmation (10 s more at the most): the submitter waits longer than both.
    ASSERT_NO_FATAL_FAILURE(useStreamTimeout(zvtest::scaled_seconds(20) + 20));
    writeConfig("NEGOTIATOR_INTERVAL = 1\n");
    start();
    auto resend = cm->openResend(schedd_addr, sport);
    ASSERT_TRUE(resend->listed());
    int n = submit();
    ASSERT_GT(n, 0);
    EXPECT_TRUE(cm->waitFor(7, 1, 60000)) << log();
    // The release is logged once the orders go out again, so it may follow the announcement.
    const std::string released =
        "The queue to the central manager is released: no enable came from the central manager within 10 "
        "seconds.";
    EXPECT_TRUE(zvtest::eventually([&] { return log().find(released) != std::string::npos; }, 20000))
        << log();
    EXPECT_NE(log().find("The queue to the central manager is held: the central manager asked for every job"),
              std::string::npos)
        << log();
}

namespace {

// A resend whose enable cannot come: the hold ends with its cause as the connection goes.
struct LostResend {
    const char *what;
    bool (*lose)(TestNegotiator &cm, const std::string &host, int port);
    const char *cause;
};

bool closedAfterTheList(TestNegotiator &cm, const std::string &host, int port) {
    auto resend = cm.openResend(host, port);
    bool listed = resend->listed();
    resend->finish(false);
    return listed;
}
bool resetBeforeTheList(TestNegotiator &cm, const std::string &host, int port) {
    return cm.resetResend(host, port);
}

}  // namespace

TEST_F(Schedd, AResendWhoseConnectionEndsWithoutTheEnableReleasesTheQueue) {
    const LostResend table[] = {
        {"closed after the list", closedAfterTheList,
         "the connection that asked for every job ended without the enable"},
        {"reset before the list was sent", resetBeforeTheList,
         "the jobs could not be sent to the central manager"},
    };
    // The bound (three cycles of a minute) is far off: only the connection's end can release it.
    start();
    for (const LostResend &c : table) {
        ASSERT_TRUE(c.lose(*cm, schedd_addr, sport)) << c.what;
        std::string released = std::string("The queue to the central manager is released: ") + c.cause + ".";
        EXPECT_TRUE(eventually([&] { return log().find(released) != std::string::npos; })) << c.what << log();
        size_t before = cm->announced().size();
        int n = submit();
        ASSERT_GT(n, 0) << c.what;
        EXPECT_TRUE(cm->waitFor(7, static_cast<int>(before) + 1)) << c.what << log();
        std::vector<std::string> ids = cm->announced();
        EXPECT_NE(std::find(ids.begin(), ids.end(), "zs1." + std::to_string(n)), ids.end()) << c.what;
    }
}

TEST_F(Schedd, BringsBackExactlyTheAcceptedJobsAfterKill9) {
    start();
    std::vector<int> numbers;
    for (int i = 0; i < 3; i++) numbers.push_back(submit(i + 1));
    for (int n : numbers) ASSERT_GT(n, 0);
    // A job whose files fall short of its list: refused after its first answer, never kept.
    {
        JobSubmitter s = submitter();
        string host;
        int number = -1;
        ASSERT_EQ(s.getJobId(host, number), 0);
        Job *j = makeJob(number, 1, 2);
        int first = -1, final_answer = -1;
        EXPECT_NE(s.sendJob(j, {executable("only-one", 10)}, first, final_answer), 0);
        j->rel_ref(nullptr);
    }
    EXPECT_EQ(stop(SIGKILL), 209);
    // A stray spool file of no job goes at the next start.
    std::ofstream(spool() + "/job999999.ickpt.0") << "stray";
    start();
    std::vector<std::string> expected;
    for (int n : numbers) expected.push_back("zs1." + std::to_string(n));
    std::vector<std::string> ids = heldJobs();
    std::sort(ids.begin(), ids.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(spoolFiles().size(), 3u);
    int next = submit();
    EXPECT_GT(next, numbers.back() + 1);  // above the cut-short one too
}

// Jobs stored while their executables were synced beside them, then the host lost one's data (its
// file short after the crash): the restart takes that job for one that never arrived, and keeps
// the whole ones with their files.
TEST_F(Schedd, AJobWhoseExecutableIsShortAfterACrashNeverArrived) {
    start();
    auto submitTask = [&] {
        JobSubmitter s = submitter();
        string host;
        int number = -1;
        if (s.getJobId(host, number) != 0 || number < 0) return -1;
        Job *j = makeJob(number, 1, 1);
        Node *n = Node::allocate();
        Task *t = Task::allocate();
        t->taskVars()->executable_index = 0;
        t->taskVars()->execSize = 1;  // as the submitter saw it: the daemon keeps what it received
        n->tasks->append(t);
        UiLink<Step> *sc = nullptr;
        j->getFirstStep(sc)->nodes->append(n);
        int first = -1, final_answer = -1;
        int r = s.sendJob(j, {executable("exe", 1000)}, first, final_answer);
        j->rel_ref(nullptr);
        return r == 0 ? number : -1;
    };
    int kept = submitTask(), cut = submitTask();
    ASSERT_GT(kept, 0);
    ASSERT_GT(cut, 0);
    EXPECT_EQ(stop(SIGKILL), 209);
    char name[64];
    snprintf(name, sizeof name, "/job%06d.ickpt.0", cut);
    ASSERT_EQ(truncate((spool() + name).c_str(), 10), 0);
    start();
    EXPECT_EQ(heldJobs(), std::vector<std::string>{"zs1." + std::to_string(kept)});
    EXPECT_EQ(spoolFiles().size(), 1u);
    EXPECT_NE(
        log().find("zs1." + std::to_string(cut) + " never finished arriving (its executables are not whole)"),
        std::string::npos)
        << log();
    // What was kept comes back as it was at the next start too.
    EXPECT_EQ(stop(SIGTERM), 0);
    start();
    EXPECT_EQ(heldJobs(), std::vector<std::string>{"zs1." + std::to_string(kept)});
}

namespace {

// A job stored before the daemon starts, every step ended.
struct EndCase {
    const char *what;
    bool marked;       // the daemon had stored its history mark before it stopped
    bool history_has;  // and had appended the record too
    bool more_files;   // its spool has a command file and a checkpoint beside its executable
};

class ScheddEnd : public ScheddFixture, public ::testing::WithParamInterface<EndCase> {};

int historyRecords(const std::string &path) {
    HistoryReader r(path.c_str());
    if (!r.valid()) return 0;
    std::string rec;
    int n = 0;
    while (r.next(rec) == 1) n++;
    return n;
}

}  // namespace

TEST_P(ScheddEnd, AFinishedJobLeavesOneHistoryRecord) {
    const EndCase &c = GetParam();
    Job *j = completedJob(2);
    if (c.marked) j->cluster_file_flags |= 0x200;
    {
        JobQueue q((spool() + "/job_queue").c_str(), O_RDWR | O_CREAT, 0660);
        ASSERT_EQ(q.store(*j, 1), 0);
    }
    if (c.history_has) {
        HistoryWriter w((tmp / "history").c_str(), HistoryWriter::RECORDS);
        ASSERT_EQ(w.open(0660), 0);
        ASSERT_EQ(w.append(j), 0);
    }
    j->rel_ref(nullptr);
    std::ofstream(spool() + "/job000041.ickpt.0") << "exe";
    if (c.more_files) {
        std::ofstream(spool() + "/job000041.jcf") << "jcf";
        std::ofstream(spool() + "/job000041.ckpt.1") << "ckpt";
    }
    start();
    EXPECT_EQ(historyRecords(tmp / "history"), 1) << c.what;
    EXPECT_TRUE(heldJobs().empty()) << c.what;
    EXPECT_TRUE(spoolFiles().empty()) << c.what;
    EXPECT_EQ(stop(SIGTERM), 0);
    // Nothing of it comes back.
    start();
    EXPECT_EQ(historyRecords(tmp / "history"), 1) << c.what;
    EXPECT_TRUE(heldJobs().empty()) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Stops, ScheddEnd,
                         ::testing::Values(EndCase{"ended while down", false, false, false},
                                           EndCase{"killed after the mark", true, false, false},
                                           EndCase{"killed between append and removal", true, true, false},
                                           EndCase{"ended while down, more spool files", false, false,
                                                   true}));

TEST_F(Schedd, EightSubmittersKilledAtARandomPointLoseNoAcknowledgedJob) {
    start();
    std::mutex m;
    std::set<int> acknowledged, in_flight;
    std::atomic<bool> dead{false};
    std::atomic<int> count{0};
    std::vector<std::thread> submitters;
    std::string exe = executable("exe8", 4000);
    for (int t = 0; t < 8; t++)
        submitters.emplace_back([&] {
            while (!dead) {
                JobSubmitter s = submitter();
                string host;
                int number = -1;
                if (s.getJobId(host, number) != 0 || number < 0) continue;
                {
                    std::lock_guard<std::mutex> g(m);
                    in_flight.insert(number);
                }
                Job *j = makeJob(number, 2, 1);
                int first = -1, final_answer = -1;
                bool ok = s.sendJob(j, {exe}, first, final_answer) == 0;
                j->rel_ref(nullptr);
                std::lock_guard<std::mutex> g(m);
                if (ok) {
                    acknowledged.insert(number);
                    in_flight.erase(number);
                    count++;
                } else if (first == 0 || final_answer == 0) {
                    in_flight.erase(number);  // refused: never kept
                }
            }
        });
    std::random_device rd;
    int at = 5 + static_cast<int>(rd() % 40);
    EXPECT_TRUE(eventually([&] { return count >= at; }, 60000));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    child = -1;
    dead = true;
    for (auto &t : submitters) t.join();

    start();
    std::vector<std::string> ids = heldJobs();
    std::set<int> back;
    for (const std::string &id : ids) back.insert(atoi(id.c_str() + 4));  // "zs1.<n>"
    for (int n : acknowledged) EXPECT_TRUE(back.count(n)) << "acknowledged job " << n << " was lost";
    // Anything else back was under way at the kill: its final answer was on its way.
    for (int n : back)
        EXPECT_TRUE(acknowledged.count(n) || in_flight.count(n)) << "job " << n << " was never sent";
    EXPECT_EQ(spoolFiles().size(), back.size());  // one executable each, no stray files
    int next = submit();
    EXPECT_GT(next, *std::max_element(back.begin(), back.end()));
}

namespace {

struct QueryCase {
    const char *what;
    unsigned int flags;
    std::vector<std::string> users, jobs, steps;  // "#0" stands for the first job submitted, "#1" the second
    std::vector<std::string> expected;            // "#0:2": the first job with two steps
};

std::string fill(const std::string &text, const std::vector<int> &numbers) {
    if (text.empty() || text[0] != '#') return text;
    size_t i = static_cast<size_t>(text[1] - '0');
    return "zs1." + std::to_string(numbers[i]) + text.substr(2);
}

}  // namespace

TEST_F(Schedd, AnswersQueriesByTheirSelection) {
    start();
    std::vector<int> numbers = {submit(3), submit(1)};
    for (int n : numbers) ASSERT_GT(n, 0);
    std::string user = owner->user().name;
    const QueryCase table[] = {
        {"all, whatever else is set",
         QueryParms::QUERY_ALL | QueryParms::QUERY_HOST,
         {},
         {},
         {},
         {"#0:3", "#1:1"}},
        {"host alone is not served", QueryParms::QUERY_HOST, {}, {}, {}, {}},
        {"group alone is not served", QueryParms::QUERY_GROUP, {}, {}, {}, {}},
        {"the owner's jobs whole", QueryParms::QUERY_USER, {user}, {}, {}, {"#0:3", "#1:1"}},
        {"an empty user list", QueryParms::QUERY_USER, {}, {}, {}, {}},
        {"another user", QueryParms::QUERY_USER, {"root"}, {}, {}, {}},
        {"an unknown and a known id, one twice",
         QueryParms::QUERY_JOBID,
         {},
         {"zs1.99999", "#1", "#1"},
         {},
         {"#1:1", "#1:1"}},
        {"two steps of one job", QueryParms::QUERY_STEPID, {}, {}, {"#0.0", "#0.2"}, {"#0:2"}},
        {"a step the job lacks", QueryParms::QUERY_STEPID, {}, {}, {"#1.7"}, {"#1:0"}},
        {"ids first whole, then steps",
         QueryParms::QUERY_JOBID | QueryParms::QUERY_STEPID,
         {},
         {"#1"},
         {"#0.1", "#1.0"},
         {"#1:1", "#0:1"}},
    };
    for (const QueryCase &c : table) {
        QueryParms *p = QueryParms::allocate();
        p->get_ref(nullptr);
        p->query_flags = c.flags;
        for (const auto &u : c.users) p->users.insert(string(u.c_str()));
        for (const auto &j : c.jobs) p->jobs.insert(string(fill(j, numbers).c_str()));
        for (const auto &s : c.steps) p->steps.insert(string(fill(s, numbers).c_str()));
        JobQuery q(schedd_addr, sport);
        q.setSourceAddress(submit_addr);
        std::vector<Job *> jobs;
        ASSERT_GE(q.query(p, jobs), 0) << c.what;
        p->rel_ref(nullptr);
        std::vector<std::string> got;
        for (Job *j : jobs) {
            got.push_back(std::string(j->id().c_str()) + ":" + std::to_string(j->stepCount()));
            j->rel_ref(nullptr);
        }
        std::vector<std::string> expected;
        for (const auto &e : c.expected) expected.push_back(fill(e, numbers));
        EXPECT_EQ(got, expected) << c.what;
    }
}

namespace {

// A request of a step's machine at dispatch: the step id, then what the daemon answers. For 88
// and 115 the answer, then the job's step count and an ack; for 59 the status, then the file.
class PullOrder : public OutboundTransAction {
public:
    PullOrder(int number, const std::string &step, Event *done)
        : OutboundTransAction(number, SOCKET_STREAM), step_(step.c_str()), done_(done) {
        routeCodes(number == 115 ? 4 : 5, 2);
    }
    ~PullOrder() override {
        if (!done_->posted()) done_->do_post(status_);
    }
    int do_command() override {
        int r = exchange();
        done_->do_post(r);
        return r;
    }
    int exchange() {
        stream_->encode();
        if (!stream_->route(step_) || !stream_->endofrecord(true)) return status_ = 0;
        stream_->decode();
        if (!stream_->route(answer)) return status_ = 0;
        if (answer != 1) return status_ = 1;
        if (number_ == 59) {
            stream_->skiprecord();
            std::string path = file;
            FileDesc *fd = FileDesc::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            NetFile nf(string(path.c_str()), fd, stream_);
            received = nf.receive();
            delete fd;
            return status_ = 1;
        }
        stream_->skiprecord();
        Element *e = nullptr;
        if (!Element::route_decode(*stream_, e) || !e) return status_ = 0;
        if (Job *j = dynamic_cast<Job *>(e)) steps = j->stepCount();
        zv_release_element(e);
        stream_->skiprecord();
        stream_->encode();
        int one = 1;
        stream_->route(one);
        stream_->endofrecord(true);
        return status_ = 1;
    }
    int reInit(int) override { return 0; }
    int answer = -99;
    int steps = -1;
    long long received = -1;
    std::string file;

private:
    string step_;
    Event *done_;
};

// 81 as a starter sends it: the step id, then the credential alone in its record.
class CredentialOrder : public OutboundTransAction {
public:
    CredentialOrder(const std::string &step, Event *done)
        : OutboundTransAction(81, SOCKET_STREAM), step_(step.c_str()), done_(done) {
        routeCodes(5, 2);
    }
    ~CredentialOrder() override {
        if (!done_->posted()) done_->do_post(0);
    }
    int do_command() override {
        stream_->encode();
        if (stream_->route(step_) && stream_->endofrecord(true)) {
            stream_->decode();
            Element *e = nullptr;
            if (Element::route_decode(*stream_, e) && e) {
                if (Credential *c = dynamic_cast<Credential *>(e)) owner = c->uname.c_str();
                zv_release_element(e);
            }
        }
        done_->do_post(1);
        return status_ = 1;
    }
    int reInit(int) override { return 0; }
    std::string owner;

private:
    string step_;
    Event *done_;
};

// Stores job j in the spool's job queue with its step running on zcm, and lets go of the job:
// the job queue store's answer.
int storeRunningOnZcm(const std::string &spool, Job *j, Step *running) {
    running->state_code = Step::STATE_RUNNING;
    Status *st = Status::allocate();
    st->machine_name = "zcm";
    running->machines->append(st);
    int rc;
    {
        JobQueue q((spool + "/job_queue").c_str(), O_RDWR | O_CREAT, 0660);
        rc = q.store(*j, 1);
    }
    j->rel_ref(nullptr);
    return rc;
}

}  // namespace

TEST_F(Schedd, HandsAStepsDataOnlyToRootOnItsMachines) {
    Job *j = makeJob(41, 2, 1);
    j->schedd_host = "zs1";
    j->jobqueue_key = 41;
    UiLink<Step> *cur = nullptr;
    Step *running = nullptr;
    for (Step *s = j->getFirstStep(cur); s; s = j->getNextStep(cur)) {
        s->job(j);
        s->state_code = Step::STATE_IDLE;
        running = s;
    }
    ASSERT_EQ(storeRunningOnZcm(spool(), j, running), 0);
    std::ofstream(spool() + "/job000041.ickpt.0") << "the executable";
    start();
    TestNegotiator other("zsub", submit_addr);
    struct Pull {
        TestPeer *from;
        int number;
        const char *step;
        int answer;
    } table[] = {
        {cm.get(), 88, "zs1.41.1", 1}, {cm.get(), 115, "zs1.41.1", 1}, {cm.get(), 59, "zs1.41.1", 1},
        {cm.get(), 88, "zs1.41.7", 0}, {cm.get(), 59, "zs1.41.0", 0},  {&other, 88, "zs1.41.1", 0},
        {&other, 115, "zs1.41.1", 0},  {&other, 59, "zs1.41.1", 0},
    };
    for (const Pull &p : table) {
        Event done;
        PullOrder *o = new PullOrder(p.number, p.step, &done);
        o->file = tmp / "pulled";
        o->get_ref(nullptr);
        p.from->send(o, schedd_addr, sport);
        std::string what = std::to_string(p.number) + " " + p.step + " from " + p.from->name();
        ASSERT_TRUE(eventually([&] { return done.posted(); }, 20000)) << what << "\n" << log();
        EXPECT_EQ(o->answer, p.answer) << what;
        if (p.answer == 1 && p.number != 59) {
            EXPECT_EQ(o->steps, 1) << what;  // the step asked for alone
        }
        if (p.answer == 1 && p.number == 59) {
            EXPECT_EQ(slurp(tmp / "pulled"), "the executable");
        }
        o->rel_ref(nullptr);
    }
    // 81: the job's credential to root on the step's machine; to anyone else nothing.
    for (TestPeer *from : {static_cast<TestPeer *>(cm.get()), static_cast<TestPeer *>(&other)}) {
        Event done;
        CredentialOrder *o = new CredentialOrder("zs1.41.1", &done);
        o->get_ref(nullptr);
        from->send(o, schedd_addr, sport);
        ASSERT_TRUE(eventually([&] { return done.posted(); }, 20000)) << log();
        EXPECT_EQ(o->owner, from == cm.get() ? owner->user().name : std::string()) << from->name() << log();
        o->rel_ref(nullptr);
    }
}

namespace {

// The processes of a user whose parent is pid (not zombies).
std::vector<pid_t> childrenOf(pid_t parent, uid_t uid) {
    std::vector<pid_t> found;
    DIR *d = opendir("/proc");
    if (!d) return found;
    while (struct dirent *e = readdir(d)) {
        char *end = nullptr;
        long pid = strtol(e->d_name, &end, 10);
        if (*end || pid <= 0) continue;
        std::ifstream f("/proc/" + std::string(e->d_name) + "/status");
        std::string line;
        long ppid = -1, ruid = -1;
        bool zombie = false;
        while (std::getline(f, line)) {
            if (line.rfind("State:", 0) == 0) zombie = line.find('Z') != std::string::npos;
            if (line.rfind("PPid:", 0) == 0) ppid = strtol(line.c_str() + 5, nullptr, 10);
            if (line.rfind("Uid:", 0) == 0) ruid = strtol(line.c_str() + 4, nullptr, 10);
        }
        if (!zombie && ppid == parent && ruid == static_cast<long>(uid))
            found.push_back(static_cast<pid_t>(pid));
    }
    closedir(d);
    return found;
}

}  // namespace

// A credential that asks for a proxy goes to the starter once a proxy of its owner runs for the
// step; the next request finds the same proxy, and the proxy ends with the daemon.
TEST_F(Schedd, StartsAndKeepsAStepsCredentialProxyBeforeItsCredentialGoes) {
    zvtest::ReachableFiles reach("zvsdcp");
    std::string installed = zvTestBinDir() + "/../sbin/zvuserproxy";
    ASSERT_FALSE(
        reach.copy(access(installed.c_str(), X_OK) == 0 ? installed : zvTestBinDir() + "/zvuserproxy")
            .empty());
    writeConfig("SCHEDD = " + reach.dir() + "/Zelva_schedd\n");
    Job *j = makeJob(43, 1, 0);
    j->schedd_host = "zs1";
    j->jobqueue_key = 43;
    j->credential->flags |= Credential::CRED_PROXY;
    UiLink<Step> *cur = nullptr;
    Step *running = j->getFirstStep(cur);
    running->job(j);
    ASSERT_EQ(storeRunningOnZcm(spool(), j, running), 0);
    start();
    uid_t uid = owner->user().uid;
    EXPECT_TRUE(childrenOf(child, uid).empty());
    for (int k = 0; k < 2; k++) {
        Event done;
        CredentialOrder *o = new CredentialOrder("zs1.43.0", &done);
        o->get_ref(nullptr);
        cm->send(o, schedd_addr, sport);
        ASSERT_TRUE(eventually([&] { return done.posted(); }, 20000)) << log();
        EXPECT_EQ(o->owner, owner->user().name) << log();
        o->rel_ref(nullptr);
        // The proxy ran before the answer, and one alone runs for the step.
        EXPECT_EQ(childrenOf(child, uid).size(), 1u) << "request " << k << "\n" << log();
    }
    std::vector<pid_t> proxies = childrenOf(child, uid);
    ASSERT_EQ(proxies.size(), 1u);
    pid_t proxy = proxies[0];
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    child = -1;
    // Its parent gone, the proxy is adopted and ends on its own.
    auto ended = [&] {
        std::ifstream f("/proc/" + std::to_string(proxy) + "/status");
        std::string line;
        while (std::getline(f, line))
            if (line.rfind("State:", 0) == 0) return line.find('Z') != std::string::npos;
        return true;
    };
    EXPECT_TRUE(eventually(ended, 20000));
}

namespace {

// 49 as the accounting merge sends it: the kind, then the size, the file and the ack.
class HistoryOrder : public OutboundTransAction {
public:
    HistoryOrder(Event *done, const std::string &into, int ack)
        : OutboundTransAction(49, SOCKET_STREAM), done_(done), into_(into), ack_(ack) {
        routeCodes(1, 2);
    }
    int do_command() override {
        int r = exchange();
        done_->do_post(r);
        return r;
    }
    int exchange() {
        stream_->encode();
        int kind = 0;
        if (!stream_->route(kind) || !stream_->endofrecord(true)) return status_ = 0;
        stream_->decode();
        if (!stream_->route(size) || !stream_->skiprecord()) return status_ = 0;
        if (size <= 0) return status_ = 1;
        FileDesc *fd = FileDesc::open(into_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        NetFile nf(string(into_.c_str()), fd, stream_);
        nf.receive();
        delete fd;
        stream_->skiprecord();
        if (received) {
            // The requester keeps the daemon waiting for its acknowledgement.
            received->do_post(1);
            hold->wait();
        }
        stream_->encode();
        stream_->route(ack_);
        stream_->endofrecord(true);
        return status_ = 1;
    }
    int reInit(int) override { return 0; }
    int size = -99;
    Event *received = nullptr, *hold = nullptr;

private:
    Event *done_;
    std::string into_;
    int ack_;
};

// 113 / 145 with one element.
class ControlOrder : public OutboundTransAction {
public:
    ControlOrder(int number, Element *e, Event *done)
        : OutboundTransAction(number, SOCKET_STREAM), e_(e), done_(done) {
        routeCodes(9, 2);
    }
    int do_command() override {
        stream_->encode();
        bool ok = stream_->route(e_) && stream_->endofrecord(true);
        stream_->decode();
        ok = ok && stream_->route(answer) && stream_->skiprecord();
        done_->do_post(ok ? 1 : 0);
        return status_ = ok ? 1 : 0;
    }
    int reInit(int) override { return 0; }
    int answer = -99;

private:
    Element *e_;
    Event *done_;
};

}  // namespace

TEST_F(Schedd, HandsOverItsHistoryAndEmptiesItOnceAcknowledged) {
    ASSERT_NO_FATAL_FAILURE(storeCompletedJob());
    start();
    std::string history = slurp(tmp / "history");
    ASSERT_FALSE(history.empty());
    for (int ack : {0, 1}) {
        Event done;
        HistoryOrder *o = new HistoryOrder(&done, tmp / "merged", ack);
        o->get_ref(nullptr);
        cm->send(o, schedd_addr, sport);
        ASSERT_TRUE(eventually([&] { return done.posted(); }, 20000)) << log();
        EXPECT_EQ(o->size, (int)history.size());
        EXPECT_EQ(slurp(tmp / "merged"), history);
        o->rel_ref(nullptr);
        // Emptied only after an acknowledgement that is not 0 (the daemon empties it once it has
        // read the acknowledgement, which may be after the requester is done).
        if (ack) {
            EXPECT_TRUE(eventually([&] { return slurp(tmp / "history").empty(); }, 20000));
        }
        EXPECT_EQ(slurp(tmp / "history").size(), ack ? 0u : history.size());
    }
    Event done;
    HistoryOrder *o = new HistoryOrder(&done, tmp / "merged", 1);
    o->get_ref(nullptr);
    cm->send(o, schedd_addr, sport);
    ASSERT_TRUE(eventually([&] { return done.posted(); }, 20000));
    EXPECT_EQ(o->size, -1);  // empty
    o->rel_ref(nullptr);
    for (int number : {113, 145}) {
        Element *values[] = {Element::allocate_int(0), Element::allocate_string("x")};
        for (Element *e : values) {
            Event d;
            ControlOrder *c = new ControlOrder(number, e, &d);
            c->get_ref(nullptr);
            cm->send(c, schedd_addr, sport);
            ASSERT_TRUE(eventually([&] { return d.posted(); }, 20000));
            EXPECT_EQ(c->answer, 1) << number;
            c->rel_ref(nullptr);
            zv_release_element(e);
        }
    }
}

TEST_F(Schedd, FollowsTheCentralManagerItsMasterNames) {
    // A second manager on the submitter's address takes over; the next jobs are announced to it.
    TestNegotiator other("zsub", submit_addr);
    ASSERT_EQ(other.listen(nport), nport) << "the negotiator port is taken on " << submit_addr;
    ASSERT_EQ(other.listen(cport), cport) << "the collector port is taken on " << submit_addr;
    start();
    struct Notify : public OutboundTransAction {
        explicit Notify(Event *d) : OutboundTransAction(67, SOCKET_STREAM), d_(d) { routeCodes(9, 2); }
        int do_command() override {
            stream_->encode();
            string name("zsub");
            status_ = stream_->route(name) && stream_->endofrecord(true) ? 1 : 0;
            d_->do_post(status_);
            return status_;
        }
        int reInit(int) override { return 0; }
        Event *d_;
    };
    // From another machine (the manager's, with root's credential) it is refused.
    Event refused;
    cm->send(new Notify(&refused), schedd_addr, sport);
    ASSERT_TRUE(eventually([&] { return refused.posted(); }, 20000));
    ASSERT_TRUE(
        eventually([&] { return log().find("CM_NOTIFY: Refused from") != std::string::npos; }, 20000));
    EXPECT_EQ(log().find("CM_NOTIFY: the central manager is zsub."), std::string::npos);
    // From this machine's master it is taken, and the new manager has the daemon's record at once.
    TestPeer master("zs1", schedd_addr);
    Event done;
    master.send(new Notify(&done), schedd_addr, sport);
    ASSERT_TRUE(eventually([&] { return done.posted(); }, 20000));
    ASSERT_TRUE(eventually(
        [&] { return log().find("CM_NOTIFY: the central manager is zsub.") != std::string::npos; }, 20000));
    EXPECT_TRUE(other.waitFor(19));
    int n = submit();
    ASSERT_GT(n, 0);
    EXPECT_TRUE(other.waitFor(7));
    EXPECT_EQ(other.announced(), std::vector<std::string>{"zs1." + std::to_string(n)});
}

TEST_F(Schedd, ReportsItsStepCountsToTheManager) {
    start();
    ASSERT_TRUE(cm->waitFor(19));
    int n = submit(2);
    ASSERT_GT(n, 0);
    kill(child, SIGHUP);  // the timers start over, and the update is sent at once
    ASSERT_TRUE(cm->waitFor(19, 2));
    // The step dump was asked for: it is in the log directory.
    std::string dump = slurp(tmp / "SCHEDD.ZvStep");
    EXPECT_NE(dump.find("zs1." + std::to_string(n) + ".1"), std::string::npos) << dump;
    ZvMachine *m = nullptr;
    for (const auto &r : cm->records())
        if (r.number == 19 && !r.elements.empty()) m = dynamic_cast<ZvMachine *>(r.elements[0]);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->name(), "zs1");
    EXPECT_EQ(m->scheddCount(Step::STATE_IDLE), 2);
    EXPECT_EQ(m->scheddTotalJobs(), 2);
}

// The history's file system is full: the ended jobs stay in the job queue, the administrators
// hear of it once, the daemon drains past its backlog limit, and once there is room again every
// job is in the history exactly once and the daemon takes jobs again.
TEST_F(Schedd, EndedJobsWaitForTheirHistoryWhileItsFileSystemIsFull) {
    std::string hdir = tmp / "hist";
    mkdir(hdir.c_str(), 0755);
    if (system(("mount -t tmpfs -o size=4m zvhist " + hdir + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no tmpfs could be mounted for the history";
    struct Unmount {
        std::string dir;
        ~Unmount() { umount2(dir.c_str(), MNT_DETACH); }
    } unmount{hdir};
    mkdir((tmp / "mail").c_str(), 0700);
    std::string sink = tmp / "mailsink";
    std::ofstream(sink) << "#!/bin/sh\nexec cat > \"" << (tmp / "mail") << "/m.$$\"\n";
    chmod(sink.c_str(), 0755);
    writeConfig("HISTORY = " + hdir + "/history\nHISTORY_BACKLOG_LIMIT = 20\nMAIL_PROGRAM = " + sink +
                "\nZELVA_ADMIN = root\n");
    const int jobs = 300;
    {
        JobQueue q((spool() + "/job_queue").c_str(), O_RDWR | O_CREAT, 0660);
        for (int n = 1; n <= jobs; n++) {
            Job *j = makeJob(n, 1, 0);
            j->schedd_host = "zs1";
            j->jobqueue_key = n;
            UiLink<Step> *cur = nullptr;
            for (Step *s = j->getFirstStep(cur); s; s = j->getNextStep(cur)) {
                s->job(j);
                s->state_code = Step::STATE_COMPLETED;
            }
            ASSERT_EQ(q.store(*j, 1), 0);
            j->rel_ref(nullptr);
        }
    }
    // Full but for a few records' room.
    std::string filler = hdir + "/filler";
    {
        int fd = open(filler.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        std::string block(4096, 'x');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        off_t size = lseek(fd, 0, SEEK_END);
        ASSERT_EQ(ftruncate(fd, size - 8192), 0);
        close(fd);
    }
    start();
    ASSERT_TRUE(eventually([&] { return log().find("the daemon is drained") != std::string::npos; }))
        << log();
    // Every job is in the history or still in the queue once the daemon's pass is through.
    size_t held = 0;
    EXPECT_TRUE(eventually([&] {
        int written = historyRecords(hdir + "/history");
        held = heldJobs().size();
        return static_cast<int>(held) + written == jobs;
    })) << log();
    EXPECT_GT(held, 20u);
    {
        JobSubmitter s = submitter();
        string host;
        int number = 0;
        s.getJobId(host, number);
        EXPECT_LT(number, 0);  // drained
        EXPECT_EQ(std::string("NoSpace"), host.c_str()) << "a full file system is told as such";
    }
    unlink(filler.c_str());
    kill(child, SIGHUP);
    ASSERT_TRUE(eventually([&] { return log().find("takes jobs again") != std::string::npos; })) << log();
    // The last job's history record comes first; its row leaves the queue after it.
    EXPECT_TRUE(eventually([&] { return heldJobs().empty(); }));
    std::map<int, int> seen;
    {
        HistoryReader r((hdir + "/history").c_str());
        std::string rec;
        while (r.next(rec) == 1) {
            Element *e = HistoryReader::decode(rec);
            if (Job *h = dynamic_cast<Job *>(e)) seen[h->job_no]++;
            if (e) zv_release_element(e);
        }
    }
    EXPECT_EQ(static_cast<int>(seen.size()), jobs);
    for (auto &kv : seen) EXPECT_EQ(kv.second, 1) << "job " << kv.first;
    EXPECT_EQ(submit() > 0, true);
    int mails = 0;
    if (DIR *d = opendir((tmp / "mail").c_str())) {
        while (struct dirent *e = readdir(d))
            if (e->d_name[0] != '.') {
                mails++;
                EXPECT_NE(slurp(tmp / ("mail/" + std::string(e->d_name))).find("Problem with history file"),
                          std::string::npos);
            }
        closedir(d);
    }
    EXPECT_EQ(mails, 1);
    EXPECT_EQ(stop(SIGTERM), 0);
}

TEST_F(Schedd, RefusesAnExecutableTheSpoolHasNoRoomFor) {
    // A spool of 2 MB of its own.
    if (system(("mount -t tmpfs -o size=2m,mode=0700 zvspool " + spool() + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no tmpfs could be mounted for the spool";
    struct Unmount {
        std::string dir;
        ~Unmount() { umount2(dir.c_str(), MNT_DETACH); }
    } unmount{spool()};
    start();
    JobSubmitter s = submitter();
    string host;
    int number = -1;
    ASSERT_EQ(s.getJobId(host, number), 0);
    Job *j = makeJob(number, 1, 1);
    int first = -1, final_answer = -1;
    EXPECT_NE(s.sendJob(j, {executable("big", 4 * 1024 * 1024)}, first, final_answer), 0);
    j->rel_ref(nullptr);
    EXPECT_EQ(first, 1);
    // Refused for want of room: so the submitter is told.
    EXPECT_EQ(final_answer, JobSubmitter::kNoSpace);
    EXPECT_TRUE(spoolFiles().empty());
    // The daemon runs on and takes a job that fits.
    int n = submit();
    ASSERT_GT(n, 0);
    EXPECT_EQ(heldJobs(), std::vector<std::string>{"zs1." + std::to_string(n)});
    EXPECT_EQ(stop(SIGTERM), 0);
}

TEST(ScheddCommitGroup, ConcurrentChangesAreAllDurable) {
    TempDir tmp("zv-commits");
    std::string name = tmp / "job_queue";
    {
        JobQueue q(name.c_str(), O_RDWR | O_CREAT, 0660);
        CommitGroup group(&q);
        std::vector<std::thread> ts;
        std::atomic<int> failed{0};
        for (int t = 0; t < 8; t++)
            ts.emplace_back([&, t] {
                for (int i = 0; i < 20; i++) {
                    JobQueue::Records r;
                    r.key = t * 100 + i + 1;
                    r.job = "job";
                    if (group.run([&r](JobQueue &jq) { return jq.storeRecords(r); }) != 0) failed++;
                }
            });
        for (auto &t : ts) t.join();
        EXPECT_EQ(failed, 0);
        EXPECT_EQ(group.run([](JobQueue &jq) { return jq.updateJobRecord(99999, "x"); }), -1);
    }
    JobQueue q(name.c_str(), O_RDONLY, 0);
    EXPECT_EQ(q.keys().size(), 160u);
}

TEST_F(Schedd, TakesAUsersJobOnlyForHimself) {
    start();
    // The submitter is the test user himself, on a thread of his own.
    std::string exe = executable("mine", 10);
    auto attempt = [&](const char *owner_name, int owner_uid) {
        return as_user_on_thread(owner->user(), [&] {
            JobSubmitter s = submitter();
            string host;
            int number = -1;
            if (s.getJobId(host, number) != 0 || number < 0) return 91;
            Job *j = makeJob(number, 1, 1);
            j->credential->uname = owner_name;
            j->credential->uid = owner_uid;
            int first = -1, final_answer = -1;
            int r = s.sendJob(j, {exe}, first, final_answer);
            j->rel_ref(nullptr);
            return r == 0 ? 0 : first == 0 ? 1 : 2;
        });
    };
    chmod(tmp.path().c_str(), 0755);         // the user reads his executable from here
    chmod(munged->dir().c_str(), 0711);      // and reaches the credential socket
    EXPECT_EQ(attempt("nobody", 65534), 1);  // for another user: refused at once
    EXPECT_EQ(attempt(owner->user().name.c_str(), (int)owner->user().uid), 0);
    EXPECT_EQ(heldJobs().size(), 1u) << log();
}

// Re-reads of the configuration while jobs arrive: every submission is taken, and the daemon stays
// up and ends cleanly (debug builds end it at once should a thread read a re-read's freed
// configuration, or read it unheld).
TEST_F(Schedd, SighupLoopUnderAStreamOfSubmissions) {
    start();
    const int jobs = 12;
    std::atomic<bool> done{false};
    std::atomic<int> refused{0};
    std::thread submitting([&] {
        for (int i = 0; i < jobs; i++)
            if (submit() < 0) refused++;
        done = true;
    });
    const char *hup = "SIGHUP occurred. Rereading configuration files.";
    int hups = 0;
    while (!done || hups < 3) {
        ASSERT_EQ(kill(child, SIGHUP), 0);
        hups++;
        ASSERT_TRUE(eventually(
            [&] {
                std::string l = log();
                int n = 0;
                for (size_t p = l.find(hup); p != std::string::npos; p = l.find(hup, p + 1)) n++;
                return n >= hups;
            },
            20000))
            << log();
    }
    submitting.join();
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(heldJobs().size(), static_cast<size_t>(jobs));
    EXPECT_EQ(waitpid(child, nullptr, WNOHANG), 0) << "the daemon ended:\n" << log();
    EXPECT_EQ(log().find("configuration held"), std::string::npos);
    EXPECT_EQ(stop(SIGTERM), 0);
}

TEST_F(Schedd, GivesRisingNumbersFromReservedBlocksAndKeepsFewOpenPerUser) {
    start();
    // Far more numbers than a block holds, all asked for by one user (root here) and none used.
    const int kAsked = 10000;
    std::vector<int> given;
    for (int i = 0; i < kAsked; i++) {
        JobSubmitter s = submitter();
        string host;
        int number = -1;
        ASSERT_EQ(s.getJobId(host, number), 0) << i;
        ASSERT_GT(number, 0);
        if (!given.empty()) {
            ASSERT_GT(number, given.back());
        }
        given.push_back(number);
    }
    auto send = [&](int number) {
        JobSubmitter s = submitter();
        Job *j = makeJob(number, 1, 1);
        int first = -1, final_answer = -1;
        s.sendJob(j, {executable("exe", 10)}, first, final_answer);
        j->rel_ref(nullptr);
        return first;
    };
    // Only the newest 64 are still open: an older one is refused as never given.
    EXPECT_EQ(send(given[kAsked - 65]), 0);
    EXPECT_NE(log().find("the job number was not given to this submitter"), std::string::npos);
    EXPECT_EQ(send(given[kAsked - 64]), 1);
    EXPECT_EQ(send(given.back()), 1);
    // The numbers go on rising past a kill -9: the rest of the reserved block is never given.
    EXPECT_EQ(stop(SIGKILL), 209);
    start();
    JobSubmitter s = submitter();
    string host;
    int number = -1;
    ASSERT_EQ(s.getJobId(host, number), 0);
    EXPECT_GT(number, given.back());
}

// Ended jobs found marked for the history after a stop: those the history already holds are only
// removed, the others appended; each is in the history once (the file is read once for all).
TEST_F(Schedd, MarkedJobsFoundAtStartAreInTheHistoryOnce) {
    {
        JobQueue q((spool() + "/job_queue").c_str(), O_RDWR | O_CREAT, 0660);
        HistoryWriter h((tmp / "history").c_str(), HistoryWriter::RECORDS);
        ASSERT_EQ(h.open(0660), 0);
        for (int n : {41, 42, 43, 44}) {
            Job *j = completedJob(1);
            j->job_no = n;
            j->jobqueue_key = n;
            j->cluster_file_flags |= JmJob::HISTORY_PENDING;
            ASSERT_EQ(q.store(*j, 1), 0);
            if (n % 2) {
                ASSERT_EQ(h.append(j), 0);
            }
            j->rel_ref(nullptr);
        }
    }
    start();
    for (int n : {41, 42, 43, 44}) {
        std::string id = "zs1." + std::to_string(n);
        EXPECT_TRUE(eventually(
            [&] { return log().find("terminateJob: Job " + id + " has ended") != std::string::npos; }, 20000))
            << log();
    }
    std::map<int, int> seen;
    HistoryReader r((tmp / "history").c_str());
    std::string rec;
    while (r.valid() && r.next(rec) == 1) {
        Element *e = HistoryReader::decode(rec);
        if (Job *h = dynamic_cast<Job *>(e)) seen[h->job_no]++;
        if (e) zv_release_element(e);
    }
    EXPECT_EQ(seen, (std::map<int, int>{{41, 1}, {42, 1}, {43, 1}, {44, 1}}));
}

TEST_F(Schedd, AJobEndsWhileTheHistoryIsHandedOverAndItsRecordStays) {
    ASSERT_NO_FATAL_FAILURE(storeCompletedJob());
    start();
    std::string before = slurp(tmp / "history");
    ASSERT_FALSE(before.empty());
    Event done, received, hold;
    HistoryOrder *o = new HistoryOrder(&done, tmp / "merged", 1);
    o->received = &received;
    o->hold = &hold;
    o->get_ref(nullptr);
    // From a queue of its own: the manager's orders go on meanwhile.
    TestPeer requester("zcm", cm_addr);
    requester.send(o, schedd_addr, sport);
    ASSERT_TRUE(eventually([&] { return received.posted(); }, 20000)) << log();
    // A job ends while the requester has not acknowledged: its record is written meanwhile.
    int n = submit();
    ASSERT_GT(n, 0);
    std::string id = "zs1." + std::to_string(n);
    EXPECT_EQ(cm->sendOrder(
                  65,
                  [&](ZvStream &s) {
                      string sid((id + ".0").c_str()), why("none\n");
                      return s.route(sid) && s.route(why);
                  },
                  schedd_addr, sport),
              1);
    EXPECT_TRUE(eventually(
        [&] { return log().find("terminateJob: Job " + id + " has ended") != std::string::npos; }, 20000))
        << log();
    hold.do_post(1);
    ASSERT_TRUE(eventually([&] { return done.posted(); }, 20000));
    EXPECT_EQ(slurp(tmp / "merged"), before);
    o->rel_ref(nullptr);
    // Only what was handed over went: the new record is the file's only one.
    std::vector<int> left;
    ASSERT_TRUE(eventually(
        [&] {
            left.clear();
            HistoryReader r((tmp / "history").c_str());
            std::string rec;
            while (r.valid() && r.next(rec) == 1) {
                Element *e = HistoryReader::decode(rec);
                if (Job *h = dynamic_cast<Job *>(e)) left.push_back(h->job_no);
                if (e) zv_release_element(e);
            }
            return left == std::vector<int>{n};
        },
        20000));
}

// A step's environment goes to its owner and to root; any other user gets the job without it.
TEST_F(Schedd, GivesAStepsEnvironmentToItsOwnerOnly) {
    // Made for this test and removed at its end: a run leaves no user behind.
    ScopedTestUser other("zvsx", "/nonexistent", false);
    if (!other.made()) GTEST_SKIP() << "no second test user could be made (useradd)";
    // The users reach the credential socket.
    chmod(std::filesystem::path(munged->socket()).parent_path().c_str(), 0711);
    start();
    JobSubmitter s = submitter();
    string host;
    int number = -1;
    ASSERT_EQ(s.getJobId(host, number), 0);
    Job *j = makeJob(number, 1, 1);
    UiLink<Step> *c = nullptr;
    JobStep *js = dynamic_cast<JobStep *>(j->getFirstStep(c));
    ASSERT_TRUE(js && js->stepVars());
    js->stepVars()->env.insert(string("TOKEN=secret"));
    int first = -1, final_answer = -1;
    ASSERT_EQ(s.sendJob(j, {executable("exe", 100)}, first, final_answer), 0);
    j->rel_ref(nullptr);
    auto envSeen = [&]() -> int {
        QueryParms *p = QueryParms::allocate();
        p->get_ref(nullptr);
        p->query_flags = QueryParms::QUERY_ALL;
        JobQuery q(schedd_addr, sport);
        q.setSourceAddress(submit_addr);
        std::vector<Job *> jobs;
        int n = q.query(p, jobs);
        p->rel_ref(nullptr);
        if (n < 0 || jobs.empty()) return -1;
        UiLink<Step> *cur = nullptr;
        JobStep *st = dynamic_cast<JobStep *>(jobs[0]->getFirstStep(cur));
        int seen = st && st->stepVars() ? st->stepVars()->env.size() : -1;
        for (Job *g : jobs) g->rel_ref(nullptr);
        return seen;
    };
    EXPECT_EQ(1, envSeen());
    EXPECT_EQ(1, as_user_on_thread(owner->user(), envSeen));
    EXPECT_EQ(0, as_user_on_thread(other.user(), envSeen));
}

// 111 and 112 from this machine's master switch the daemon's logging and saving of logs; another
// machine's and a value that is neither on nor off are answered 0 and change nothing.
TEST_F(Schedd, SwitchesItsLogOnlyForItsOwnMaster) {
    start();
    TestNegotiator master("zs1", schedd_addr);
    auto value = [](int v) {
        return [v](ZvStream &s) {
            Element *e = Element::allocate_int(v);
            bool ok = s.route(e);
            zv_release_element(e);
            return ok;
        };
    };
    EXPECT_EQ(cm->sendOrder(111, value(0), schedd_addr, sport), 0);
    EXPECT_TRUE(
        eventually([&] { return log().find("ControlLogging refused: ") != std::string::npos; }, 20000))
        << log();
    EXPECT_EQ(master.sendOrder(111, value(2), schedd_addr, sport), 0);
    EXPECT_EQ(log().find("Logs being turned off"), std::string::npos);
    EXPECT_EQ(master.sendOrder(112, value(0), schedd_addr, sport), 1);
    EXPECT_NE(log().find("Request received to disable save logs"), std::string::npos) << log();
    EXPECT_EQ(master.sendOrder(111, value(0), schedd_addr, sport), 1);
    std::string off = log();
    EXPECT_NE(off.find("Logs being turned off"), std::string::npos) << off;
    // Silent: a refused order writes nothing now.
    EXPECT_EQ(cm->sendOrder(111, value(1), schedd_addr, sport), 0);
    EXPECT_EQ(log(), off);
    EXPECT_EQ(master.sendOrder(111, value(1), schedd_addr, sport), 1);
    EXPECT_EQ(log().substr(0, off.size()), off);
    EXPECT_NE(log().find("Resuming logs", off.size()), std::string::npos) << log();
}
