// Log lines captured while a test runs, so tests can look for (or wait for) the line a refusal or
// a lock writes, and a wait for a condition with a generous bound.
#ifndef ZV_TESTS_SUPPORT_TESTLOG_H
#define ZV_TESTS_SUPPORT_TESTLOG_H

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestEnv.h"
#include "log/dprintf.h"

namespace zvtest {

// Polls cond until it holds or the bound passes (real time, stretched by the harness's time scale);
// answers the last value. The bound is for hosts loaded by a whole parallel run under the
// sanitizers: it costs nothing when the condition comes.
template <class F>
bool eventually(F cond, int bound_ms = 60000) {
    auto end = std::chrono::steady_clock::now() +
               std::chrono::milliseconds(static_cast<long long>(bound_ms * time_scale()));
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return cond();
}

// Collects every written log line while alive.
class TestLog {
public:
    TestLog() : saved_(dprintf_get_flags()) { dprintf_set_capture(&TestLog::capture, this); }
    // The same, with the given debug flags enabled meanwhile.
    explicit TestLog(unsigned long long flags) : TestLog() { dprintf_set_flags(flags); }
    ~TestLog() {
        dprintf_set_capture(nullptr, nullptr);
        dprintf_set_flags(saved_);
    }
    TestLog(const TestLog &) = delete;
    TestLog &operator=(const TestLog &) = delete;

    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> g(*m_);
        return lines_;
    }
    // Lines that contain the text.
    std::vector<std::string> matching(const std::string &text) {
        std::vector<std::string> out;
        for (const std::string &l : lines())
            if (l.find(text) != std::string::npos) out.push_back(l);
        return out;
    }
    // Whether a line containing every one of the texts was written within the wait.
    bool waitFor(const std::vector<std::string> &texts, int timeout_ms = 20000) {
        return eventually(
            [&] {
                for (const std::string &l : lines()) {
                    bool all = true;
                    for (const auto &t : texts) all = all && l.find(t) != std::string::npos;
                    if (all) return true;
                }
                return false;
            },
            timeout_ms);
    }
    std::string all() {
        std::string s;
        for (const std::string &l : lines()) s += l;
        return s;
    }
    void clear() {
        std::lock_guard<std::mutex> g(*m_);
        lines_.clear();
    }

private:
    static void capture(const char *line, void *arg) {
        TestLog *self = static_cast<TestLog *>(arg);
        std::lock_guard<std::mutex> g(*self->m_);
        self->lines_.emplace_back(line ? line : "");
    }
    // On the heap: a mutex on the stack is never destroyed as far as the thread checker knows, so
    // another case's lock at the same address would join its lock order.
    std::unique_ptr<std::mutex> m_ = std::make_unique<std::mutex>();
    std::vector<std::string> lines_;
    unsigned long long saved_;
};

}  // namespace zvtest

#endif
