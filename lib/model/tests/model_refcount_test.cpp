// Reference counts and locks of data-model objects, with their trace lines.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "model/Credential.h"
#include "model/Job.h"
#include "model/JobStep.h"
#include "model/Reservation.h"
#include "model/Step.h"
#include "model/tests/model_support.h"

namespace {

// Raises the caller's flag from its destructor, so a test can see that the step is gone without
// touching freed memory. The flag must outlive the step.
class CountedStep : public JobStep {
public:
    explicit CountedStep(bool *gone) : gone_(gone) {}
    ~CountedStep() override { *gone_ = true; }

private:
    bool *gone_;
};

TEST(StepReferences, TracedAndDeletedAtZero) {
    modeltest::LogCapture log(D_REFCOUNT);
    bool gone = false;
    Step *s = new CountedStep(&gone);
    // Set before the first reference is taken, because each trace line carries the id.
    s->_id = "nodeA.7.0";
    // A new step starts at zero references, and get_ref returns the count after its own increment.
    EXPECT_EQ(s->get_ref("queue"), 1);
    EXPECT_EQ(s->get_ref(nullptr), 2);
    EXPECT_EQ(s->rel_ref("queue"), 1);
    EXPECT_FALSE(gone);
    // This release deletes the step, so from here on only the flag and the captured log may be
    // read.
    EXPECT_EQ(s->rel_ref("last"), 0);
    EXPECT_TRUE(gone);
    EXPECT_TRUE(log.contains("+REF(STEP): nodeA.7.0: count incremented to 1, label queue."));
    EXPECT_TRUE(log.contains("+REF(STEP): nodeA.7.0: count incremented to 2, label NULL."));
    EXPECT_TRUE(log.contains("-REF(STEP): nodeA.7.0: count decremented to 1, label queue."));
    // Written after the step is gone, from the id copied before.
    EXPECT_TRUE(log.contains("-REF(STEP): nodeA.7.0: count decremented to 0, label last."));
}

TEST(ReservationReferences, Traced) {
    modeltest::LogCapture log(D_REFCOUNT);
    Reservation *r = Reservation::allocate();
    r->reservation_id = "nodeA.17.r";
    r->get_ref("cm");
    // The last release frees the reservation, so no delete follows.
    r->rel_ref("cm");
    EXPECT_TRUE(log.contains("+REF(RES): nodeA.17.r: count incremented to 1, label cm."));
    EXPECT_TRUE(log.contains("-REF(RES): nodeA.17.r: count decremented to 0, label cm."));
}

// Actual times travel in 32 bits: a time past their range is held at its end, never wrapped.
TEST(ReservationTimes, ActualTimesClampedTo32Bits) {
    // Each row gives a time and the value kept for it. 0x80000000 is one past the largest signed
    // 32-bit value and is held at 0x7fffffff; 0x1000000005 would become 5 if only its low 32 bits
    // were kept; -5 is raised to 0.
    const struct {
        long long given;
        int kept;
    } cases[] = {{1700000000LL, 1700000000}, {0x7fffffffLL, 0x7fffffff}, {0x80000000LL, 0x7fffffff},
                 {0x1000000005LL, 0x7fffffff}, {-5, 0}};
    Reservation *r = Reservation::allocate();
    // Held over the whole loop, so that the release after it frees the reservation.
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
    // This reference keeps the count at one or more while the threads run. Without it a thread's
    // release could reach zero and delete the step under the others.
    s->get_ref("owner");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
        threads.emplace_back([s] {
            // Eight threads make 2000 pairs each, 16000 in all; a single lost update would leave
            // the final count off 1.
            for (int i = 0; i < 2000; i++) {
                s->get_ref(nullptr);
                s->rel_ref(nullptr);
            }
        });
    // The count is final only once all threads have ended.
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(s->display_ref(), 1);
    EXPECT_FALSE(gone);
    s->rel_ref("owner");
    EXPECT_TRUE(gone);
}

TEST(ContextReferencesDeathTest, ReleaseBelowZeroEndsTheProcess) {
    // The threadsafe style runs the test program anew for the child instead of only forking, which
    // matters in a process where other tests start threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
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
    // The test's own reference lets `b` outlive the job, so its count can still be read after the
    // delete.
    b->get_ref("test");
    j->setCredential(a);
    EXPECT_EQ(a->display_ref(), 1);
    // The job drops its only reference to `a`, which frees it, so `a` is not used again. `b` goes
    // from 1 to 2.
    j->setCredential(b);
    EXPECT_EQ(b->display_ref(), 2);
    delete j;
    EXPECT_EQ(b->display_ref(), 1);
    b->rel_ref("test");
}

TEST(StepLock, TracedLockLinesAndNullStep) {
    modeltest::LogCapture log(D_LOCKING);
    Step *s = Step::allocate();
    s->_id = "nodeA.3.1";
    s->contextLock();
    // The same call ends a write hold here and a read hold below.
    s->contextUnLock();
    s->contextReadLock();
    s->contextUnLock();
    // The static forms accept a null step: they write a trace line and lock nothing.
    Step::contextLock(nullptr);
    Step::contextReadLock(nullptr);
    Step::contextUnLock(nullptr);
    EXPECT_TRUE(log.contains("Attempting to lock Step nodeA.3.1 for write, value = "));
    EXPECT_TRUE(log.contains("Got Step write lock, value = "));
    EXPECT_TRUE(log.contains("Attempting to lock Step nodeA.3.1 for read, value = "));
    EXPECT_TRUE(log.contains("Got Step read lock, value = "));
    EXPECT_TRUE(log.contains("Releasing lock on Step nodeA.3.1 , value = "));
    EXPECT_TRUE(log.contains("Attempt to lock null Step exclusive at line 1310"));
    EXPECT_TRUE(log.contains("Attempt to lock null Step shared at line 1313"));
    EXPECT_TRUE(log.contains("Attempt to release lock on null Step at line 1316"));
    delete s;
}

// Readers share the step's lock; a writer waits for them.
TEST(StepLock, WriterExcludesReaders) {
    Step *s = Step::allocate();
    s->contextReadLock();
    s->contextReadLock();
    // Written by the writer thread and read by this one, so it must be atomic.
    std::atomic<bool> got{false};
    std::thread w([&] {
        s->contextLock();
        got = true;
        s->contextUnLock();
    });
    // Gives the writer time to reach the lock. A slow start cannot fail the test, since `got` is
    // then still false.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(got.load());
    // Both read holds must end before the join; with one left, the writer would never get the lock
    // and the join would hang.
    s->contextUnLock();
    s->contextUnLock();
    w.join();
    EXPECT_TRUE(got.load());
    delete s;
}

TEST(JobId, MadeOnceAndKept) {
    Job *j = Job::allocate();
    j->schedd_host = "nodeA";
    j->job_no = 5;
    // The first call builds the id from host and number, so both must be set before it; the later
    // change of host no longer shows.
    EXPECT_EQ(std::string(j->id().c_str()), "nodeA.5");
    j->schedd_host = "nodeB";
    EXPECT_EQ(std::string(j->id().c_str()), "nodeA.5");
    delete j;
}

}  // namespace
