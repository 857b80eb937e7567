/*
 * Tests a queue that hands entries to a virtual process method when their time comes, on a clock
 * the tests move by hand. Entries are plain objects on the test's side and the queue is given
 * pointers to them; a comparator sets their order and get_timestamp tells when they are due. Tests
 * enqueue, advance the clock and poll for what process recorded, since processing doesn't happen
 * within the call that advances the time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "thread/Semaphore.h"
#include "thread/TimeDelayQueue.h"
#include "thread/ZvClock.h"
#include "thread_test_support.h"

using zvtest::DrivenClockTest;
using zvtest::eventually;
using zvtest::settle;

// The queue handles contexts only through its comparator and stamps: a small stand-in will do.
class Context {
public:
    Context(int id_, long long due_) : id(id_), due(due_) {}
    int id;
    long long due;  // seconds on the process clock
};

namespace {

// Orders by due time, then by id, so entries due together have a fixed order. Zero means same time
// and same id, which the queue takes as a duplicate.
int due_compare(void *a, void *b) {
    Context *x = static_cast<Context *>(a), *y = static_cast<Context *>(b);
    if (x->due != y->due) return x->due < y->due ? -1 : 1;
    return x->id < y->id ? -1 : (x->id > y->id ? 1 : 0);
}

// Processes as the daemons do: takes the outer lock that other threads also take before they use
// the queue, dequeues the entry from this same queue, records it.
class RecordingQueue : public TimeDelayQueue {
public:
    explicit RecordingQueue(Semaphore *outer) : TimeDelayQueue(due_compare), outer_(outer) {}
    // The queue is wound down here, not left to the base class: process uses m_ and seen_, which
    // are destroyed as soon as this body ends.
    ~RecordingQueue() override {
        update_interval(0);
        wait_till_inactive();
    }
    // Seconds fit an int here: the driven clock starts at 1700000000, below the limit of
    // 2147483647.
    int get_timestamp(Context *e) override { return static_cast<int>(e->due); }
    void set_timestamp(Context *e) override {
        if (stamp_with_delay) e->due = ZvClock::seconds() + getDelay();
    }
    int process(Context *e) override {
        // Outer lock first, then the queue through dequeue: the same order as the other threads
        // use. Calling process with the queue's own lock held would turn this into a deadlock.
        outer_->p();
        int removed = dequeue(e);
        {
            // One guarded step for both fields, so a test that sees the id in seen_ also finds its
            // removal counted.
            std::lock_guard<std::mutex> g(m_);
            seen_.push_back(e->id);
            removed_ += removed;
        }
        outer_->v();
        return 0;
    }
    std::vector<int> seen() {
        std::lock_guard<std::mutex> g(m_);
        return seen_;
    }
    int removed() {
        std::lock_guard<std::mutex> g(m_);
        return removed_;
    }
    bool stamp_with_delay = false;

private:
    Semaphore *outer_;
    std::mutex m_;
    std::vector<int> seen_;
    int removed_ = 0;
};

}  // namespace

// The outer lock belongs to the fixture and so outlives the queues, which are locals of the test
// bodies and keep a pointer to it.
class TimeDelayQueueTest : public DrivenClockTest {
protected:
    long long now() { return ZvClock::seconds(); }
    Semaphore outer;
};

TEST_F(TimeDelayQueueTest, ProcessesEntriesInDueOrderOnceTheirTimeComes) {
    RecordingQueue q(&outer);
    // Due after 30, 10, 20 and 10 seconds: nothing at 9, entries 2 and 4 at 10 with the tie
    // settled by id, then 3 and 1 once the clock stands at 30.
    Context a(1, now() + 30), b(2, now() + 10), c(3, now() + 20), d(4, now() + 10);
    for (Context *e : {&a, &b, &c, &d}) ASSERT_EQ(q.enqueue(e), 1);
    EXPECT_EQ(q.count(), 4);
    ZvClock::advance_ms(9000);
    settle();
    EXPECT_TRUE(q.seen().empty());
    ZvClock::advance_ms(1000);
    ASSERT_TRUE(eventually([&] { return q.seen().size() == 2; }));
    EXPECT_EQ(q.seen(), (std::vector<int>{2, 4}));
    ZvClock::advance_ms(20000);
    ASSERT_TRUE(eventually([&] { return q.seen().size() == 4; }));
    EXPECT_EQ(q.seen(), (std::vector<int>{2, 4, 3, 1}));
    EXPECT_EQ(q.removed(), 4);
    EXPECT_EQ(q.count(), 0);
}

TEST_F(TimeDelayQueueTest, ProcessDequeuesItselfWhileOtherThreadsUseTheQueue) {
    // Other threads take the outer lock and then the queue: process, holding the outer lock, must
    // find the queue's own lock free.
    RecordingQueue q(&outer);
    std::vector<Context> entries;
    entries.reserve(200);
    // Due times spread over seconds 1 to 5, 40 entries each, so the six steps of one second below
    // pass them all.
    for (int i = 0; i < 200; ++i) entries.emplace_back(i, now() + 1 + (i % 5));
    std::atomic<bool> stop{false};
    std::thread user([&] {
        // Due far beyond the time the test reaches, so the probe is never processed and can't add
        // to the 200 ids expected.
        Context probe(1000, now() + 100000);
        while (!stop) {
            outer.p();
            q.enqueue(&probe);
            q.dequeue(&probe);
            outer.v();
        }
    });
    for (Context &e : entries) q.enqueue(&e);
    for (int s = 0; s < 6; ++s) ZvClock::advance_ms(1000);
    EXPECT_TRUE(eventually([&] { return q.seen().size() == 200; }));
    stop = true;
    user.join();
    EXPECT_EQ(q.removed(), 200);
}

TEST_F(TimeDelayQueueTest, EqualEntryIsRefusedAndDequeueAnswersWhetherQueued) {
    RecordingQueue q(&outer);
    Context a(1, now() + 100), same(1, now() + 100), other(2, now() + 100);
    EXPECT_EQ(q.enqueue(&a), 1);
    EXPECT_EQ(q.enqueue(&same), 0);
    EXPECT_EQ(q.enqueue(&other), 1);
    // An equal entry is queued, but not this object: dequeue answers for the very entry it is
    // given, not for one that compares equal.
    EXPECT_EQ(q.dequeue(&same), 0);
    EXPECT_EQ(q.dequeue(&a), 1);
    EXPECT_EQ(q.dequeue(&a), 0);
    EXPECT_EQ(q.count(), 1);
}

TEST_F(TimeDelayQueueTest, DequeueFindsAnEntryWhoseKeyChanged) {
    RecordingQueue q(&outer);
    Context a(1, now() + 100), b(2, now() + 200);
    q.enqueue(&a);
    q.enqueue(&b);
    // By its new key the entry belongs behind b, while it still sits in front: a search by order
    // alone could miss it.
    a.due = now() + 500;  // the stamp moved after the entry went in
    EXPECT_EQ(q.dequeue(&a), 1);
    EXPECT_EQ(q.count(), 1);
}

TEST_F(TimeDelayQueueTest, EarlierEntryMovesTheWakeUpForward) {
    RecordingQueue q(&outer);
    Context late(1, now() + 1000), early(2, now() + 5);
    q.enqueue(&late);
    q.enqueue(&early);
    ZvClock::advance_ms(5000);
    EXPECT_TRUE(eventually([&] { return q.seen().size() == 1; }));
    EXPECT_EQ(q.seen()[0], 2);
}

TEST_F(TimeDelayQueueTest, OverdueEntryIsProcessedAtOnce) {
    RecordingQueue q(&outer);
    Context past(1, now() - 10);
    q.enqueue(&past);
    EXPECT_TRUE(eventually([&] { return q.seen().size() == 1; }));
}

TEST_F(TimeDelayQueueTest, SetTimestampStampsOnEnqueue) {
    RecordingQueue q(&outer);
    q.stamp_with_delay = true;
    q.setDelay(60);
    // The due time of 0 would be long overdue; enqueue must replace it with now plus 60 before the
    // entry is placed.
    Context a(1, 0);
    q.enqueue(&a);
    EXPECT_EQ(a.due, now() + 60);
    ZvClock::advance_ms(60000);
    EXPECT_TRUE(eventually([&] { return q.seen().size() == 1; }));
}

TEST_F(TimeDelayQueueTest, ScanVisitsInOrder) {
    RecordingQueue q(&outer);
    Context a(1, now() + 30), b(2, now() + 10), c(3, now() + 20);
    q.enqueue(&a);
    q.enqueue(&b);
    q.enqueue(&c);
    std::vector<int> ids;
    q.scan([](Context *e, void *out, void *) { static_cast<std::vector<int> *>(out)->push_back(e->id); },
           &ids, nullptr);
    EXPECT_EQ(ids, (std::vector<int>{2, 3, 1}));
}

TEST_F(TimeDelayQueueTest, EntryLeftByProcessIsRetriedNotSpun) {
    // Its process only counts and leaves the entry queued, unlike RecordingQueue's.
    class Keeping : public TimeDelayQueue {
    public:
        Keeping() : TimeDelayQueue(due_compare) {}
        ~Keeping() override {
            update_interval(0);
            wait_till_inactive();
        }
        int get_timestamp(Context *e) override { return static_cast<int>(e->due); }
        int process(Context *) override { return ++calls, 0; }
        std::atomic<int> calls{0};
    } q;
    Context a(1, ZvClock::seconds());
    q.enqueue(&a);
    ASSERT_TRUE(eventually([&] { return q.calls.load() == 1; }));
    // The clock stands still meanwhile, so a second call here could only come from looping on the
    // entry; the retry is due once a second has passed.
    settle(100);
    EXPECT_EQ(q.calls.load(), 1) << "an entry process left behind was handed over again at once";
    ZvClock::advance_ms(1000);
    EXPECT_TRUE(eventually([&] { return q.calls.load() == 2; }));
    // The entry is declared after the queue and destroyed before it, so it is taken out while it
    // still exists.
    q.dequeue(&a);
}
