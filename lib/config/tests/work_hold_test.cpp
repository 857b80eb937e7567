// The library's work holds: what a thread, a timer's action and a timed queue's dispatch read of
// the configuration stays alive while they read it, and old generations go once their work ends.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "config/ConfigGeneration.h"
#include "config/ConfigHold.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "model/core/Context.h"
#include "thread/IntervalTimer.h"
#include "thread/Thread.h"
#include "thread/TimeDelayQueue.h"
#include "thread/ZvClock.h"

namespace {

std::weak_ptr<ConfigGeneration> installAdmins(const char *admins) {
    ConfigGeneration *g = new ConfigGeneration();
    std::string text = std::string("ZELVA_ADMIN = ") + admins + "\n";
    g->loadText(text.c_str(), nullptr, "node1");
    ZvConfig::install(g);
    return ZvConfig::inForce();
}

// A gate a test thread passes once the test opens it, and tells it has reached.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    int reached = 0, opened = 0;
    void arrive_and_wait(int n) {
        std::unique_lock<std::mutex> lk(m);
        reached = n;
        cv.notify_all();
        cv.wait(lk, [&] { return opened >= n; });
    }
    void wait_reached(int n) {
        std::unique_lock<std::mutex> lk(m);
        cv.wait(lk, [&] { return reached >= n; });
    }
    void open(int n) {
        std::lock_guard<std::mutex> lk(m);
        opened = n;
        cv.notify_all();
    }
};

// A thread of the library reads the generation it started with until its next turn; the turn lets
// the old one go and reads the one in force.
TEST(WorkHold, ThreadBodyHoldsUntilItsNextTurn) {
    std::weak_ptr<ConfigGeneration> first = installAdmins("a0 a1");
    Gate gate;
    std::atomic<int> before{-1}, after{-1};
    std::atomic<bool> done{false};
    ASSERT_GT(Thread::start(
                  [&] {
                      gate.arrive_and_wait(1);
                      before = ZvConfig::this_cluster->admin_list.size();
                      Thread::nextTurn();
                      after = ZvConfig::this_cluster->admin_list.size();
                      gate.arrive_and_wait(2);
                      done = true;
                  },
                  "holder"),
              0);
    gate.wait_reached(1);
    installAdmins("a0 a1 a2");
    EXPECT_FALSE(first.expired()) << "the running body keeps its generation";
    gate.open(1);
    gate.wait_reached(2);
    EXPECT_EQ(before.load(), 2);
    EXPECT_EQ(after.load(), 3);
    EXPECT_TRUE(first.expired()) << "the turn let the old generation go";
    gate.open(2);
    while (!done) std::this_thread::yield();
}

// The re-reader goes on with the generation it put in force, and what it held before stays valid
// until its own hold ends.
TEST(WorkHold, InstallerHoldsTheNewGeneration) {
    std::weak_ptr<ConfigGeneration> first = installAdmins("a0");
    ConfigHold hold;
    const SimpleVector<string> &old_admins = ZvConfig::this_cluster->admin_list;
    std::weak_ptr<ConfigGeneration> second = installAdmins("a0 a1");
    EXPECT_EQ(ZvConfig::current(), second.lock().get());
    EXPECT_FALSE(first.expired());
    EXPECT_EQ(old_admins.size(), 1);
}

class CountingTimer : public IntervalTimer {
public:
    std::atomic<int> runs{0}, torn{0};
    ~CountingTimer() override {
        update_interval(0);
        wait_till_inactive();
    }
    void IntervalAction() override {
        if (!ConfigHold::heldByThisThread()) torn++;
        const SimpleVector<string> &admins = ZvConfig::this_cluster->admin_list;
        for (int k = 0; k < admins.size(); k++)
            if (admins[k] != string::format("a%d", k)) torn++;
        runs++;
    }
};

class Entry : public Context {};

class CountingQueue : public TimeDelayQueue {
public:
    CountingQueue() : TimeDelayQueue(&CountingQueue::order) {}
    ~CountingQueue() override {
        update_interval(0);
        wait_till_inactive();
    }
    static int order(void *a, void *b) { return a < b ? -1 : a > b ? 1 : 0; }
    int get_timestamp(Context *) override { return 0; }
    int process(Context *e) override {
        if (!ConfigHold::heldByThisThread()) torn++;
        if (ZvConfig::this_cluster->admin_list.size() < 1) torn++;
        dequeue(e);
        runs++;
        return 0;
    }
    std::atomic<int> runs{0}, torn{0};
};

// Timer actions and timed-queue dispatches each hold the generation of their moment while
// generations are installed under them (the sanitizers see any read of a freed one).
TEST(WorkHold, TimersAndTimedQueuesHoldTheirGeneration) {
    installAdmins("a0 a1 a2 a3");
    CountingTimer timer;
    timer.update_interval(1);
    CountingQueue queue;
    Entry e;
    for (int k = 0; k < 300 || timer.runs < 3 || queue.runs < 3; k++) {
        if (queue.count() == 0) queue.enqueue(&e);  // due at once: dispatched while generations change
        installAdmins(k % 2 ? "a0 a1" : "a0 a1 a2 a3");
    }
    timer.update_interval(0);
    timer.wait_till_inactive();
    queue.update_interval(0);
    queue.wait_till_inactive();
    queue.dequeue(&e);
    EXPECT_EQ(timer.torn.load(), 0);
    EXPECT_EQ(queue.torn.load(), 0);
}

#ifndef NDEBUG
// Once armed, a read by a thread that holds neither the lock nor a hold ends the program.
TEST(WorkHoldDeathTest, UnheldReadEndsTheProgramOnceArmed) {
    installAdmins("a0");
    EXPECT_DEATH(
        {
            ConfigHold::arm();
            std::thread t([] { (void)ZvConfig::current(); });
            t.join();
        },
        "configuration held");
    // Held, or under the lock, the same read is fine.
    EXPECT_EXIT(
        {
            ConfigHold::arm();
            std::thread t([] {
                {
                    ConfigHold h;
                    (void)ZvConfig::current();
                }
                ConfigHold::noteLock(1);
                (void)ZvConfig::current();
                ConfigHold::noteLock(-1);
            });
            t.join();
            _exit(0);
        },
        testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
