// The job queue daemon's state in process: the administrator's drain, flush and resume against an
// idle and a busy daemon and a history backlog that begins and ends before, between and after them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JmDaemon.h"
#include "ScheddJob.h"
#include "model/job/Job.h"
#include "model/job/Step.h"
#include "model/machine/Machine.h"

enum Event { DRAIN, FLUSH, RESUME, BUSY, IDLE, BACKLOG_ON, BACKLOG_OFF };

struct StateCase {
    const char *name;
    std::vector<std::pair<Event, int>> steps;  // each event, then the state it leaves
};

class ScheddStates : public ::testing::TestWithParam<StateCase> {
protected:
    void SetUp() override {
        saved_job_ = Job::_allocFcn;
        saved_machine_ = Machine::_allocFcn;
        d_ = new JmDaemon(1);
    }
    void TearDown() override {
        if (running_) idle();
        for (Job *j : backlog_) j->rel_ref(nullptr);
        delete d_;
        JmDaemon::theJmDaemon = nullptr;
        Job::registerAlloc(saved_job_);
        Machine::_allocFcn = saved_machine_;
    }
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
    void idle() {
        d_->deleteJob(running_);
        running_->rel_ref("test");
        running_ = nullptr;
        d_->reportState();
    }
    // Past the backlog's limit (100 by default) the daemon drains; the last one written ends it.
    void backlogOn() {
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
    ScheddJob *running_ = nullptr;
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

TEST_P(ScheddStates, FollowTheTable) {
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
                             return std::string(i.param.name);
                         });
