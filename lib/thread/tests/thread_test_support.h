// Shared helpers of the thread tests: waiting for a condition with a generous bound, capturing log
// lines, and a fixture that drives the process clock.
#ifndef ZV_THREAD_TESTS_SUPPORT_H
#define ZV_THREAD_TESTS_SUPPORT_H

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log/dprintf.h"
#include "thread/ZvClock.h"

namespace zvtest {

// Polls cond until it holds or the bound passes (real time); answers the last value.
inline bool eventually(const std::function<bool()> &cond, int bound_ms = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return cond();
}

// Lets other threads run a while, for checks that something does NOT happen.
inline void settle(int ms = 50) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Collects every written log line while alive, with the given debug flags enabled.
class LogCapture {
public:
    explicit LogCapture(unsigned long long flags) : saved_(dprintf_get_flags()) {
        dprintf_set_flags(flags);
        dprintf_set_capture(&LogCapture::hook, this);
    }
    ~LogCapture() {
        dprintf_set_capture(nullptr, nullptr);
        dprintf_set_flags(saved_);
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> g(m_);
        return lines_;
    }
    // Lines that contain the text.
    std::vector<std::string> matching(const std::string &text) {
        std::vector<std::string> out;
        for (const std::string &l : lines())
            if (l.find(text) != std::string::npos) out.push_back(l);
        return out;
    }
    void clear() {
        std::lock_guard<std::mutex> g(m_);
        lines_.clear();
    }

private:
    static void hook(const char *line, void *arg) {
        LogCapture *c = static_cast<LogCapture *>(arg);
        std::lock_guard<std::mutex> g(c->m_);
        c->lines_.emplace_back(line ? line : "");
    }
    std::mutex m_;
    std::vector<std::string> lines_;
    unsigned long long saved_;
};

// Drives the process clock for the test's length.
class DrivenClockTest : public ::testing::Test {
protected:
    void SetUp() override { ZvClock::drive(1700000000LL * 1000000LL); }
    void TearDown() override { ZvClock::release(); }
};

}  // namespace zvtest

#endif
