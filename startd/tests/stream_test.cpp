// Start orders of short steps back to back through the real daemon, the real starter and a real
// user: the daemon serves each order, each step is reported once, and nothing is left behind.
// A round that stops moving fails with every thread's stack of the daemon.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "StepsHarness.h"

using namespace zvtest;

namespace {

// Every thread's stack of a process, from the debugger ("" when it cannot attach).
std::string stacksOf(pid_t pid) {
    std::string cmd = "gdb -p " + std::to_string(pid) + " -batch -nx -ex 'thread apply all bt' 2>&1";
    std::string out;
    if (FILE *f = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        pclose(f);
    }
    return out;
}

// Watches a counter of progress: when it stands still for the bound, the daemon's stacks are
// taken and the daemon is killed, so that every wait of the test ends.
class Watchdog {
public:
    Watchdog(pid_t daemon, std::atomic<int> &progress, int seconds)
        : thread_([this, daemon, &progress, seconds] {
              int last = progress.load();
              auto since = std::chrono::steady_clock::now();
              std::unique_lock<std::mutex> lk(m_);
              while (!stop_) {
                  cv_.wait_for(lk, std::chrono::milliseconds(200));
                  int now = progress.load();
                  if (now != last) {
                      last = now;
                      since = std::chrono::steady_clock::now();
                  } else if (std::chrono::steady_clock::now() - since > std::chrono::seconds(seconds)) {
                      stacks = stacksOf(daemon);
                      fired = true;
                      kill(daemon, SIGKILL);
                      return;
                  }
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> g(m_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    std::atomic<bool> fired{false};
    std::string stacks;

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace

class StartStreamTest : public StepsTest {
protected:
    // One round: n start orders back to back, each answer awaited, then every step's end.
    void round(int first, int n, bool sighup) {
        std::atomic<int> progress{0};
        std::atomic<bool> hupping{sighup};
        std::thread hup([&] {
            while (hupping) {
                kill(pid, SIGHUP);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        {
            Watchdog dog(pid, progress, 60);
            for (int i = 0; i < n && !dog.fired; i++) {
                int job = first + i;
                int a =
                    startOrder(makeJob(job, "echo " + std::to_string(job) + " > out." + std::to_string(job)));
                EXPECT_EQ(a, 1) << job;
                progress++;
            }
            for (int i = 0; i < n && !dog.fired; i++) {
                std::string id = "cm." + std::to_string(first + i) + ".0";
                while (!dog.fired && !reported(id, Status::COMPLETED, 63, 1000)) {
                }
                progress++;
            }
            hupping = false;
            hup.join();
            ASSERT_FALSE(dog.fired) << "the daemon stopped moving; its threads:\n"
                                    << dog.stacks << "\n"
                                    << log();
        }
        for (int i = 0; i < n; i++) {
            std::string id = "cm." + std::to_string(first + i) + ".0";
            int finals = 0;
            for (int c : codes(id)) finals += c == Status::COMPLETED;
            EXPECT_EQ(finals, 1) << id;
            EXPECT_TRUE(reported(id, Status::COMPLETED, 60)) << id;
        }
        // The table is empty: every step's files went to "terminated".
        EXPECT_TRUE(eventually([&] {
            for (auto &e : std::filesystem::directory_iterator(dir + "/execute"))
                if (e.path().filename().string().rfind("job_status.", 0) == 0) return false;
            return true;
        })) << log();
        EXPECT_EQ(log().find("LOCK ORDER:"), std::string::npos);
    }
};

TEST_F(StartStreamTest, ShortStepsBackToBackAreEachReportedOnceInEveryRound) {
    // Enough starters for a stream: the steps do not wait for one another.
    configure("CLASS = small(50)\nPOLLING_FREQUENCY = 1\n");
    start();
    ASSERT_TRUE(serving()) << log();
    round(1000, 100, false);
    round(2000, 100, true);
    round(3000, 100, false);
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(), 0) << log();
}
