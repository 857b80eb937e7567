// The job queue daemon's state in process: the administrator's drain, flush and resume against an
// idle and a busy daemon and a history backlog that begins and ends before, between and after them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JmDaemon.h"
#include "ScheddJob.h"
#include "TestLog.h"
#include "model/job/Job.h"
#include "model/job/Step.h"
#include "model/machine/Machine.h"

// Runs scripted sequences of events against one in-process JmDaemon and compares its state number
// after each event with the one the table expects. A case in kCases is a list of event and state
// pairs; FollowTheTable passes each event to apply(), which calls the daemon's command or one of
// the fixture's helpers, then reads scheddState(). The helpers share running_ and backlog_, so
// IDLE needs a BUSY before it. A separate test captures the log of the registry's two dumps, first
// empty and then with two jobs. Both tests replace process-wide statics and put them back at the
// end.
enum Event { DRAIN, FLUSH, RESUME, BUSY, IDLE, BACKLOG_ON, BACKLOG_OFF };

struct StateCase {
    const char *name;
    std::vector<std::pair<Event, int>> steps;  // each event, then the state it leaves
};

class ScheddStates : public ::testing::TestWithParam<StateCase> {
protected:
    // The allocators are static, so they are read before the daemon is constructed and restored
    // after it is deleted; later tests in the process then find what was there before.
    void SetUp() override {
        saved_job_ = Job::_allocFcn;
        saved_machine_ = Machine::_allocFcn;
        d_ = new JmDaemon(1);
    }
    // The order matters: a step still running is ended through the daemon while it exists, and
    // theJmDaemon is cleared after the delete so that it does not point at a destroyed object.
    void TearDown() override {
        if (running_) idle();
        for (Job *j : backlog_) j->rel_ref(nullptr);
        delete d_;
        JmDaemon::theJmDaemon = nullptr;
        Job::registerAlloc(saved_job_);
        Machine::_allocFcn = saved_machine_;
    }
    // Builds a one-step job and returns it with a reference that the caller must give back with
    // rel_ref.
    static Job *job(int number, int state) {
        Job *j = Job::allocate();
        j->job_no = number;
        j->schedd_host = "zst";
        Step *s = Step::allocate();
        s->step_no = 0;
        s->state_code = state;
        j->addStep(s);
        j->get_ref(nullptr);  // the caller's
        return j;
    }
    // A step running, then its end as the status report that ends it leaves the daemon.
    void busy() {
        Job *j = job(1, Step::STATE_RUNNING);
        running_ = d_->insertJob(j, true);
        j->rel_ref(nullptr);
        d_->reportState();
    }
    // Needs a preceding busy(), since running_ is dereferenced. Clearing it afterwards keeps
    // TearDown from ending the same record twice.
    void idle() {
        d_->deleteJob(running_);
        running_->rel_ref("test");
        running_ = nullptr;
        d_->reportState();
    }
    // Past the backlog's limit (100 by default) the daemon drains; the last one written ends it.
    void backlogOn() {
        // Numbers 1000 to 1100 make 101 jobs, one past the limit, and stay clear of job 1, which
        // busy() uses.
        for (int n = 0; n < 101; n++) {
            backlog_.push_back(job(1000 + n, Step::STATE_COMPLETED));
            d_->historyWaits(backlog_.back(), 28);
        }
    }
    void backlogOff() {
        for (Job *j : backlog_) {
            d_->historyWritten(j->id());
            j->rel_ref(nullptr);
        }
        // The references were released in the loop, so an uncleared list would make TearDown
        // release them again.
        backlog_.clear();
    }
    void apply(Event e) {
        switch (e) {
            case DRAIN:
                d_->drainCommand();
                break;
            case FLUSH:
                d_->flushCommand();
                break;
            case RESUME:
                d_->resumeCommand();
                break;
            case BUSY:
                busy();
                break;
            case IDLE:
                idle();
                break;
            case BACKLOG_ON:
                backlogOn();
                break;
            case BACKLOG_OFF:
                backlogOff();
                break;
        }
    }
    JmDaemon *d_ = nullptr;
    // Null unless a step is running; TearDown uses it as that flag.
    ScheddJob *running_ = nullptr;
    // Holds one reference to each waiting job until backlogOff() or TearDown releases it.
    std::vector<Job *> backlog_;
    Job *(*saved_job_)() = nullptr;
    Machine::AllocFcn saved_machine_ = nullptr;
};

// 0 Avail, 1 Drained, 2 Draining, 3 Flushed, 4 Flushing.
const StateCase kCases[] = {
    {"DrainIdle", {{DRAIN, 1}, {RESUME, 0}}},
    {"DrainBusyDrainedAtTheEnd", {{BUSY, 0}, {DRAIN, 2}, {IDLE, 1}, {RESUME, 0}}},
    {"ResumeBeforeTheEndStaysAvail", {{BUSY, 0}, {DRAIN, 2}, {RESUME, 0}, {IDLE, 0}}},
    {"FlushIdle", {{FLUSH, 3}, {RESUME, 0}}},
    {"FlushBusyStaysFlushing", {{BUSY, 0}, {FLUSH, 4}, {IDLE, 4}, {RESUME, 0}}},
    {"DrainOfAFlushingDaemon", {{BUSY, 0}, {FLUSH, 4}, {DRAIN, 2}, {IDLE, 1}, {RESUME, 0}}},
    {"BacklogAlone", {{BACKLOG_ON, 1}, {BACKLOG_OFF, 0}}},
    {"BacklogEndKeepsTheAdministratorsDrain", {{DRAIN, 1}, {BACKLOG_ON, 1}, {BACKLOG_OFF, 1}, {RESUME, 0}}},
    {"ResumeKeepsTheBacklogsDrain", {{BACKLOG_ON, 1}, {DRAIN, 1}, {RESUME, 1}, {BACKLOG_OFF, 0}}},
    {"BusyBacklogThenDrain",
     {{BUSY, 0}, {BACKLOG_ON, 1}, {DRAIN, 2}, {BACKLOG_OFF, 2}, {IDLE, 1}, {RESUME, 0}}},
    {"FlushOutranksTheBacklog", {{BACKLOG_ON, 1}, {FLUSH, 3}, {RESUME, 1}, {BACKLOG_OFF, 0}}},
    {"BacklogOverAFlush", {{FLUSH, 3}, {BACKLOG_ON, 3}, {BACKLOG_OFF, 3}, {RESUME, 0}}},
};

// In BusyBacklogThenDrain, the backlog alone gives 1 although a step runs, the administrator's
// drain turns that into 2, the backlog's end leaves 2, the step's end gives 1 and resume gives 0.
TEST_P(ScheddStates, FollowTheTable) {
    // Indexed by Event, so the order must match the enum.
    const char *names[] = {"drain", "flush", "resume", "busy", "idle", "backlog on", "backlog off"};
    int k = 0;
    for (auto &[e, want] : GetParam().steps) {
        apply(e);
        EXPECT_EQ(d_->scheddState(), want) << "after step " << k << " (" << names[e] << ")";
        k++;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ScheddStates, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StateCase> &i) {
                             // GoogleTest accepts only letters, digits and underscores here, and
                             // each name must be unique.
                             return std::string(i.param.name);
                         });

// The registry's dumps: every job and every step in id order, between the lines of the tree lock's
// share; an empty registry writes only those lines.
TEST(ScheddRegistryDump, JobsAndStepsInIdOrderBetweenTheLockLines) {
    Job *(*saved_job)() = Job::_allocFcn;
    Machine::AllocFcn saved_machine = Machine::_allocFcn;
    JmDaemon *d = new JmDaemon(1);
    // Each call captures with a fresh log and replaces the contents of lines, so the second dump
    // does not include the first.
    auto dump = [&](std::vector<std::string> &lines) {
        zvtest::TestLog log(D_ALWAYS | D_JOB | D_LOCKING);
        d->displayScheddJobTree("dumpTest");
        d->displayScheddStepTree("dumpTest");
        lines = log.lines();
    };
    std::vector<std::string> lines;
    dump(lines);
    // Two dumps of three lock lines each; the loop below indexes up to lines[5], so a wrong count
    // must stop the test.
    ASSERT_EQ(lines.size(), 6u) << "only the lock lines";
    for (size_t i = 0; i < 6; i += 3) {
        EXPECT_NE(lines[i].find("dumpTest: Attempting to get share of globalScheddTreeLock, value = 1"),
                  std::string::npos)
            << lines[i];
        EXPECT_NE(lines[i + 1].find("dumpTest: Got share of globalScheddTreeLock lock, value = 1"),
                  std::string::npos);
        EXPECT_NE(lines[i + 2].find("dumpTest: Releasing globalScheddTreeLock, value = 1"),
                  std::string::npos);
    }
    std::vector<ScheddJob *> records;
    // Job 12 is expected ahead of job 3 in the dump, so the id order is not numeric.
    for (int n : {12, 3}) {
        Job *j = Job::allocate();
        j->job_no = n;
        j->schedd_host = "zsd";
        for (int k = 0; k < 2; k++) {
            Step *s = Step::allocate();
            s->step_no = k;
            s->state_code = k == 0 ? Step::STATE_RUNNING : Step::STATE_IDLE;
            j->addStep(s);
        }
        j->get_ref(nullptr);
        records.push_back(d->insertJob(j, true));
        j->rel_ref(nullptr);
    }
    dump(lines);
    std::vector<std::string> want = {"dumpTest: Display ScheddJobTree: ",
                                     "Job id: zsd.12 ",
                                     "Job id: zsd.3 ",
                                     "dumpTest: Display ScheddStepTree: ",
                                     "Step id: zsd.12.0, State: Running ",
                                     "Step id: zsd.12.1, State: Idle ",
                                     "Step id: zsd.3.0, State: Running ",
                                     "Step id: zsd.3.1, State: Idle "};
    std::vector<std::string> got;
    // Dropping the lock lines leaves two headings, two jobs and four steps, the eight entries of
    // want.
    for (const std::string &l : lines)
        if (l.find("globalScheddTreeLock") == std::string::npos) got.push_back(l);
    ASSERT_EQ(got.size(), want.size()) << ::testing::PrintToString(lines);
    for (size_t i = 0; i < want.size(); i++) EXPECT_NE(got[i].find(want[i]), std::string::npos) << got[i];
    // The records are removed and their references released while the daemon still exists.
    for (ScheddJob *r : records) {
        d->deleteJob(r);
        r->rel_ref("test");
    }
    delete d;
    JmDaemon::theJmDaemon = nullptr;
    Job::registerAlloc(saved_job);
    Machine::_allocFcn = saved_machine;
}
