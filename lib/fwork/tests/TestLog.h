// Collects the log lines written during a test, so tests can wait for the line a refusal writes.
#ifndef ZV_FWORK_TESTS_TESTLOG_H
#define ZV_FWORK_TESTS_TESTLOG_H

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log/dprintf.h"

class TestLog {
public:
    TestLog() { dprintf_set_capture(&TestLog::capture, this); }
    ~TestLog() { dprintf_set_capture(nullptr, nullptr); }

    // Whether a line containing every one of the texts was written within the wait.
    bool waitFor(const std::vector<std::string> &texts, int timeout_ms = 20000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        do {
            {
                std::lock_guard<std::mutex> g(m_);
                for (const auto &l : lines_) {
                    bool all = true;
                    for (const auto &t : texts) all = all && l.find(t) != std::string::npos;
                    if (all) return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }
    std::string all() {
        std::lock_guard<std::mutex> g(m_);
        std::string s;
        for (const auto &l : lines_) s += l;
        return s;
    }

private:
    static void capture(const char *line, void *arg) {
        TestLog *self = static_cast<TestLog *>(arg);
        std::lock_guard<std::mutex> g(self->m_);
        self->lines_.push_back(line ? line : "");
    }
    std::mutex m_;
    std::vector<std::string> lines_;
};

// Polls cond until it holds or the wait is over.
template <class F>
bool eventually(F cond, int timeout_ms = 20000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

#endif
