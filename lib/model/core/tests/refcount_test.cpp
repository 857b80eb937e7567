// Reference counts and locks of data-model objects, with their trace lines.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "TestLog.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "model/job/JobStep.h"
#include "model/job/Reservation.h"
#include "model/job/Rusage.h"
#include "model/job/Status.h"
#include "model/job/Step.h"
#include "model/tests/model_support.h"

namespace {

// Its destructor sets a flag that belongs to the test, which makes the deletion visible from
// outside. The flag must outlive the step.
class CountedStep : public JobStep {
public:
    explicit CountedStep(bool *gone) : gone_(gone) {}
    ~CountedStep() override { *gone_ = true; }

private:
    bool *gone_;
};

// Each call returns the count after the change, so two gets give 1 and 2 and two releases give 1
// and 0. The release that reaches 0 deletes the step, and s must not be used after it.
TEST(StepReferences, TracedAndDeletedAtZero) {
    zvtest::TestLog log(D_REFCOUNT);
    bool gone = false;
    Step *s = new CountedStep(&gone);
    // The trace lines carry the id, so it is set before the first reference is taken.
    s->_id = "nodeA.7.0";
    EXPECT_EQ(s->get_ref("queue"), 1);
    EXPECT_EQ(s->get_ref(nullptr), 2);
    EXPECT_EQ(s->rel_ref("queue"), 1);
    EXPECT_FALSE(gone);
    EXPECT_EQ(s->rel_ref("last"), 0);
    EXPECT_TRUE(gone);
    EXPECT_FALSE(log.matching("+REF(STEP): nodeA.7.0: count incremented to 1, label queue.").empty());
    EXPECT_FALSE(log.matching("+REF(STEP): nodeA.7.0: count incremented to 2, label NULL.").empty());
    EXPECT_FALSE(log.matching("-REF(STEP): nodeA.7.0: count decremented to 1, label queue.").empty());
    // Written after the step is gone, from the id copied before.
    EXPECT_FALSE(log.matching("-REF(STEP): nodeA.7.0: count decremented to 0, label last.").empty());
}

TEST(ReservationReferences, Traced) {
    zvtest::TestLog log(D_REFCOUNT);
    Reservation *r = Reservation::allocate();
    r->reservation_id = "nodeA.17.r";
    r->get_ref("cm");
    r->rel_ref("cm");
    EXPECT_FALSE(log.matching("+REF(RES): nodeA.17.r: count incremented to 1, label cm.").empty());
    EXPECT_FALSE(log.matching("-REF(RES): nodeA.17.r: count decremented to 0, label cm.").empty());
}

// Actual times travel in 32 bits: a time past their range is held at its end, never wrapped.
TEST(ReservationTimes, ActualTimesClampedTo32Bits) {
    // The cases stand on both sides of the limit: 0x7fffffff is kept, and 0x80000000 is held at
    // 0x7fffffff. 0x1000000005 would turn into 5 if only its low 32 bits were taken, and a
    // negative time becomes 0.
    const struct {
        long long given;
        int kept;
    } cases[] = {{1700000000LL, 1700000000},
                 {0x7fffffffLL, 0x7fffffff},
                 {0x80000000LL, 0x7fffffff},
                 {0x1000000005LL, 0x7fffffff},
                 {-5, 0}};
    Reservation *r = Reservation::allocate();
    // A new object starts with count 0; this reference is the one whose release at the end frees
    // it.
    r->get_ref(nullptr);
    for (const auto &c : cases) {
        r->setActualReservationStartTime(static_cast<time_t>(c.given));
        r->setActualReservationEndTime(static_cast<time_t>(c.given));
        EXPECT_EQ(r->actual_start_time, c.kept) << c.given;
        EXPECT_EQ(r->actual_end_time, c.kept) << c.given;
    }
    r->rel_ref(nullptr);
}

TEST(ContextReferences, ConcurrentHoldersBalance) {
    bool gone = false;
    Step *s = new CountedStep(&gone);
    // The owner's reference keeps the count at 1 or more while the threads run, so none of their
    // releases can delete the step under the others.
    s->get_ref("owner");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
        threads.emplace_back([s] {
            for (int i = 0; i < 2000; i++) {
                s->get_ref(nullptr);
                s->rel_ref(nullptr);
            }
        });
    // Only after all threads have ended is the count settled: 8 * 2000 pairs of get and release
    // must leave the owner's 1.
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(s->display_ref(), 1);
    EXPECT_FALSE(gone);
    s->rel_ref("owner");
    EXPECT_TRUE(gone);
}

TEST(ContextReferencesDeathTest, ReleaseBelowZeroEndsTheProcess) {
    // The threadsafe style runs the death test in a freshly started copy of the program, which
    // matters in a program whose other tests start threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // No reference was taken, so the single release would bring the count from 0 below zero. The
    // empty pattern accepts whatever the process prints as it ends.
    EXPECT_DEATH(
        {
            Credential *c = Credential::allocate();
            c->rel_ref("unbalanced");
        },
        "");
}

// A nested object is held by its holder: replacing it gives the old one back.
TEST(NestedReferences, HolderKeepsOneReference) {
    Job *j = Job::allocate();
    Credential *a = Credential::allocate();
    Credential *b = Credential::allocate();
    // The test's own reference keeps b alive past the job. Its count goes 1 here, 2 when the job
    // takes it, and back to 1 when the job is deleted.
    b->get_ref("test");
    j->setCredential(a);
    EXPECT_EQ(a->display_ref(), 1);
    // This drops the job's reference on a, which was the only one, so a must not be used from here
    // on.
    j->setCredential(b);
    EXPECT_EQ(b->display_ref(), 2);
    delete j;
    EXPECT_EQ(b->display_ref(), 1);
    b->rel_ref("test");
}

// A status that takes a report's usage makes its own records and holds them like received ones.
TEST(NestedReferences, UsageCopiedFromAReportIsHeld) {
    Status report;
    report.task_rusage = Rusage::allocate();
    // Storing the pointer takes no reference, so the test takes the holder's one by hand.
    report.task_rusage->get_ref(nullptr);
    report.task_rusage->ru_utime_sec = 7;
    report.starter_rusage = Rusage::allocate();
    report.starter_rusage->get_ref(nullptr);
    report.starter_rusage->ru_stime_sec = 3;
    Status *mine = Status::allocate();
    mine->update(report);
    ASSERT_NE(mine->task_rusage, nullptr);
    ASSERT_NE(mine->starter_rusage, nullptr);
    EXPECT_EQ(mine->task_rusage->ru_utime_sec, 7);
    EXPECT_EQ(mine->starter_rusage->ru_stime_sec, 3);
    // A count of 1 shows that the record has a single holder; one shared with the report would
    // stand at 2.
    EXPECT_EQ(mine->task_rusage->display_ref(), 1);
    EXPECT_EQ(mine->starter_rusage->display_ref(), 1);
    delete mine;  // gives its records back without going below zero
}

TEST(StepLock, TracedLockLinesAndNullStep) {
    zvtest::TestLog log(D_LOCKING);
    Step *s = Step::allocate();
    s->_id = "nodeA.3.1";
    // Each lock is released before the next is asked for, since a write lock excludes the read
    // lock that follows.
    s->contextLock();
    s->contextUnLock();
    s->contextReadLock();
    s->contextUnLock();
    // With a null step the static forms have nothing to lock and just write a line.
    Step::contextLock(nullptr);
    Step::contextReadLock(nullptr);
    Step::contextUnLock(nullptr);
    // The expected texts stop before the lock's value, so the test does not depend on that number.
    EXPECT_FALSE(log.matching("Attempting to lock Step nodeA.3.1 for write, value = ").empty());
    EXPECT_FALSE(log.matching("Got Step write lock, value = ").empty());
    EXPECT_FALSE(log.matching("Attempting to lock Step nodeA.3.1 for read, value = ").empty());
    EXPECT_FALSE(log.matching("Got Step read lock, value = ").empty());
    EXPECT_FALSE(log.matching("Releasing lock on Step nodeA.3.1 , value = ").empty());
    EXPECT_FALSE(log.matching("Attempt to lock null Step exclusive at line 1310").empty());
    EXPECT_FALSE(log.matching("Attempt to lock null Step shared at line 1313").empty());
    EXPECT_FALSE(log.matching("Attempt to release lock on null Step at line 1316").empty());
    delete s;
}

// Readers share the step's lock; a writer waits for them.
TEST(StepLock, WriterExcludesReaders) {
    Step *s = Step::allocate();
    // Two read locks are held at once, and each needs its own contextUnLock before the writer can
    // go on.
    s->contextReadLock();
    s->contextReadLock();
    // The writer thread sets the flag while this thread reads it, hence an atomic.
    std::atomic<bool> got{false};
    std::thread w([&] {
        s->contextLock();
        got = true;
        s->contextUnLock();
    });
    // Leaves the writer time to reach contextLock and wait there; with both read locks still held,
    // the flag must be clear.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(got.load());
    s->contextUnLock();
    s->contextUnLock();
    w.join();
    EXPECT_TRUE(got.load());
    delete s;
}

// The first call of id() joins host and number to "nodeA.5" and keeps the result, so both must be
// set before that call; a later change of the host does not show in the id.
TEST(JobId, MadeOnceAndKept) {
    Job *j = Job::allocate();
    j->schedd_host = "nodeA";
    j->job_no = 5;
    EXPECT_EQ(std::string(j->id().c_str()), "nodeA.5");
    j->schedd_host = "nodeB";
    EXPECT_EQ(std::string(j->id().c_str()), "nodeA.5");
    delete j;
}

}  // namespace
