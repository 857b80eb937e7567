// Jobs in their stream form through the job queue: what is stored comes back, as the daemon's class.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "TempDir.h"
#include "model/job/Job.h"
#include "model/job/Node.h"
#include "model/job/Reservation.h"
#include "model/job/Status.h"
#include "model/job/Step.h"
#include "store/JobQueue.h"
#include "store/ReservationQueue.h"

using zvtest::TempDir;

namespace {

class DaemonJob : public Job {};
Job *allocDaemonJob() { return new DaemonJob(); }

std::vector<Job *> scanned;
int collect(Job *j) {
    scanned.push_back(j);
    return 1;  // the daemon's callback answers non-zero; the scan goes on all the same
}

Job *make_job(int key, int steps) {
    Job *j = Job::allocate();
    j->get_ref(nullptr);
    j->name = "job.name";
    j->job_no = key;
    j->jobqueue_key = key;
    j->schedd_host = "node1";
    for (int i = 0; i < steps; i++) {
        Step *s = Step::allocate();
        s->name = string::format("step%d", i);
        s->step_no = i;
        s->state_code = 0;
        j->addStep(s);
    }
    return j;
}

int first_state(Job *j) {
    UiLink<Step> *cur = nullptr;
    Step *s = j->getFirstStep(cur);
    return s ? s->state_code : -1;
}

}  // namespace

TEST(JobQueueModel, JobsComeBackWithTheirStepsAsTheProgramsClass) {
    TempDir dir;
    std::string name = dir / "job_queue";
    Job *a = make_job(12, 3);
    Job *b = make_job(13, 1);
    {
        JobQueue q(name.c_str(), O_RDWR | O_CREAT, 0660);
        ASSERT_EQ(0, q.store(*a, 1));
        ASSERT_EQ(0, q.store(*b, 1));
        // A step written as it is now: its state changed in memory, then the step stored.
        UiLink<Step> *cur = nullptr;
        Step *s = a->getFirstStep(cur);
        s->state_code = 8;
        ASSERT_EQ(0, q.update(*s));
        ASSERT_EQ(0, q.terminate(*b));
    }
    Job::registerAlloc(allocDaemonJob);
    JobQueue q(name.c_str(), O_RDWR | O_CREAT, 0660);
    scanned.clear();
    EXPECT_EQ(1, q.scan(collect));
    ASSERT_EQ(1u, scanned.size());
    Job *back = scanned[0];
    EXPECT_NE(nullptr, dynamic_cast<DaemonJob *>(back));
    EXPECT_STREQ("job.name", back->name.c_str());
    EXPECT_EQ(12, back->jobqueue_key);
    EXPECT_EQ(3, back->stepCount());
    EXPECT_EQ(8, first_state(back));
    back->rel_ref(nullptr);

    Job *f = q.fetch(12);
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(3, f->stepCount());
    f->rel_ref(nullptr);
    EXPECT_EQ(nullptr, q.fetch(13));
    Job::registerAlloc(nullptr);

    // A record that does not decode is passed over, never taken for a job.
    JobQueue::Records junk;
    junk.key = 99;
    junk.job = "\x00\x00\x00\x1eNOT A JOB";
    ASSERT_EQ(0, q.storeRecords(junk));
    scanned.clear();
    EXPECT_EQ(1, q.scan(collect));
    for (Job *j : scanned) j->rel_ref(nullptr);
    EXPECT_EQ(nullptr, q.fetch(99));

    Step *lone = Step::allocate();
    EXPECT_EQ(-1, q.update(*lone));  // a step without a job has nothing to be stored in
    EXPECT_EQ(EINVAL, errno);
    delete lone;
    a->rel_ref(nullptr);
    b->rel_ref(nullptr);
}

TEST(JobQueueModel, ReservationsComeBackUnderTheirNumber) {
    TempDir dir;
    std::string name = dir / "reservation_queue";
    ReservationQueue q(name.c_str(), O_RDWR | O_CREAT, 0660);
    Reservation *r = Reservation::allocate();
    r->get_ref(nullptr);
    r->rid = q.getCluster();
    r->reservation_id = "node1.1.r";
    r->owner = "alice";
    ASSERT_EQ(0, q.store(*r));
    r->owner = "bob";
    ASSERT_EQ(0, q.update(*r));
    static std::vector<Reservation *> got;
    got.clear();
    EXPECT_EQ(1, q.scan([](Reservation *x) {
        got.push_back(x);
        return 0;
    }));
    ASSERT_EQ(1u, got.size());
    EXPECT_STREQ("bob", got[0]->owner.c_str());
    EXPECT_EQ(r->rid, got[0]->rid);
    got[0]->rel_ref(nullptr);
    ASSERT_EQ(0, q.eliminate(*r));
    EXPECT_EQ(0, q.scan(nullptr));
    r->rel_ref(nullptr);
}

namespace {
Step *step_at(Job *j, int index) {
    UiLink<Step> *cur = nullptr;
    Step *s = j->getFirstStep(cur);
    while (s && index-- > 0) s = j->getNextStep(cur);
    return s;
}
}  // namespace

// A step's update writes that step's record and no other, whatever the job's size.
TEST(JobQueueModel, AStepUpdateWritesTheStepsRecordAlone) {
    TempDir dir;
    std::string name = dir / "job_queue";
    Job *a = make_job(21, 3);
    JobQueue q(name.c_str(), O_RDWR | O_CREAT, 0660);
    ASSERT_EQ(0, q.store(*a, 1));
    JobQueue::Records before, after;
    ASSERT_EQ(0, q.fetchRecords(21, before));
    ASSERT_EQ(3u, before.steps.size());

    step_at(a, 1)->state_code = Step::STATE_RUNNING;
    ASSERT_EQ(0, q.update(*step_at(a, 1)));
    ASSERT_EQ(0, q.fetchRecords(21, after));
    EXPECT_EQ(before.job, after.job);
    ASSERT_EQ(3u, after.steps.size());
    EXPECT_EQ(before.steps[0], after.steps[0]);
    EXPECT_NE(before.steps[1], after.steps[1]);
    EXPECT_EQ(before.steps[2], after.steps[2]);

    Job *back = q.fetch(21);
    ASSERT_NE(nullptr, back);
    ASSERT_EQ(3, back->stepCount());
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(string::format("step%d", i), step_at(back, i)->name) << i;
        EXPECT_EQ(i == 1 ? Step::STATE_RUNNING : 0, step_at(back, i)->state_code) << i;
        EXPECT_EQ(back, step_at(back, i)->job());
    }
    back->rel_ref(nullptr);

    // A step the stored job does not know yet: the job is written again with it.
    Step *added = Step::allocate();
    added->name = "step3";
    a->addStep(added);
    ASSERT_EQ(0, q.update(*added));
    ASSERT_EQ(0, q.fetchRecords(21, after));
    EXPECT_EQ(4u, after.steps.size());
    a->rel_ref(nullptr);
}

// Queues written before steps had records of their own keep the steps inside the job's record:
// they read as they are, and the first step update writes the job step by step.
TEST(JobQueueModel, AJobWithItsStepsInsideItsRecordReadsAndIsSplitAtItsFirstStepUpdate) {
    TempDir dir;
    std::string name = dir / "job_queue";
    Job *a = make_job(30, 3);
    JobQueue q(name.c_str(), O_RDWR | O_CREAT, 0660);
    JobQueue::Records old;
    old.key = 30;
    ASSERT_EQ(0, JobQueue::encodeElement(a, old.job));
    ASSERT_EQ(0, q.storeRecords(old));

    Job *back = q.fetch(30);
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(3, back->stepCount());
    back->rel_ref(nullptr);

    step_at(a, 2)->state_code = Step::STATE_COMPLETED;
    ASSERT_EQ(0, q.update(*step_at(a, 2)));
    JobQueue::Records split;
    ASSERT_EQ(0, q.fetchRecords(30, split));
    EXPECT_EQ(3u, split.steps.size());
    EXPECT_LT(split.job.size(), old.job.size());
    back = q.fetch(30);
    ASSERT_NE(nullptr, back);
    ASSERT_EQ(3, back->stepCount());
    EXPECT_EQ(Step::STATE_COMPLETED, step_at(back, 2)->state_code);
    EXPECT_EQ(string("step0"), step_at(back, 0)->name);
    back->rel_ref(nullptr);

    // A step record that does not decode makes its job unreadable rather than a step shorter.
    split.steps[1] = "\x00\x00\x00\x11junk";
    ASSERT_EQ(0, q.storeRecords(split));
    EXPECT_EQ(nullptr, q.fetch(30));
    EXPECT_EQ(EINVAL, errno);
    a->rel_ref(nullptr);
}

// Step::getFromQueue reads the step's stored record back into the step, through the hook the
// store sets: what was stored replaces what was changed in memory since.
TEST(JobQueueModel, AStepReadsItselfBackFromItsQueue) {
    TempDir dir;
    std::string name = dir / "job_queue";
    Job *a = make_job(40, 2);
    JobQueue q(name.c_str(), O_RDWR | O_CREAT, 0660);
    ASSERT_EQ(0, q.store(*a, 1));
    Step *s = step_at(a, 1);
    Status *st = Status::allocate();
    st->machine_name = "node2";
    s->machines->append(st);
    s->nodes->append(Node::allocate());
    s->state_code = Step::STATE_RUNNING;
    s->dispatch_time = 1234;
    ASSERT_EQ(0, s->addToQueue(q));
    s->state_code = Step::STATE_REMOVED;
    s->dispatch_time = 0;
    s->name = "renamed";
    ASSERT_EQ(0, s->getFromQueue(q));
    EXPECT_EQ(Step::STATE_RUNNING, s->state_code);
    EXPECT_EQ(1234, s->dispatch_time);
    EXPECT_STREQ("step1", s->name.c_str());
    EXPECT_EQ(a, s->job());
    EXPECT_EQ(1, s->machines->count());
    EXPECT_EQ(1, s->nodes->count());
    EXPECT_EQ(0, step_at(a, 0)->state_code);

    // A queue written before steps had records of their own reads the step out of its job's.
    Job *b = make_job(41, 2);
    JobQueue::Records old;
    old.key = 41;
    step_at(b, 1)->state_code = Step::STATE_IDLE;
    ASSERT_EQ(0, JobQueue::encodeElement(b, old.job));
    ASSERT_EQ(0, q.storeRecords(old));
    step_at(b, 1)->state_code = Step::STATE_HOLD;
    ASSERT_EQ(0, step_at(b, 1)->getFromQueue(q));
    EXPECT_EQ(Step::STATE_IDLE, step_at(b, 1)->state_code);

    // What the queue does not hold: a step it has no record of, a job it does not hold, no job.
    Step *added = Step::allocate();
    added->name = "step2";
    a->addStep(added);
    errno = 0;
    EXPECT_EQ(-1, added->getFromQueue(q));
    EXPECT_EQ(ENOENT, errno);
    ASSERT_EQ(0, q.terminate(*b));
    EXPECT_EQ(-1, step_at(b, 0)->getFromQueue(q));
    EXPECT_EQ(ENOENT, errno);
    Step *alone = Step::allocate();
    alone->get_ref(nullptr);
    EXPECT_EQ(-1, alone->getFromQueue(q));
    EXPECT_EQ(EINVAL, errno);
    alone->rel_ref(nullptr);
    a->rel_ref(nullptr);
    b->rel_ref(nullptr);
}
