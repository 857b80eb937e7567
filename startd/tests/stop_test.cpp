// A stop of a step's processes (a preemption's) leaves the starter able to read its orders: a
// child of the starter not yet at its exec, which the starter waits for, is not stopped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "RunningStep.h"
#include "TestLog.h"
#include "model/job/Job.h"
#include "model/job/Status.h"
#include "startd/step/StartdStep.h"
#include "thread/ZvClock.h"

namespace {

char stateOf(pid_t p) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(p));
    FILE *f = fopen(path, "r");
    if (!f) return 0;
    char buf[512] = "";
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = 0;
    const char *close = strrchr(buf, ')');
    return close && close[1] == ' ' ? close[2] : 0;
}

// Whether a byte comes on the descriptor within the bound.
bool byteWithin(int fd, int ms) {
    struct pollfd pf = {fd, POLLIN, 0};
    char c;
    return poll(&pf, 1, ms) == 1 && read(fd, &c, 1) == 1;
}

// A stand-in starter in a session of its own, as the real one: a task that runs its program, and a
// child that waits (for "go") before its exec while the starter waits for that exec on a pipe that
// the exec closes, as the starter waits for each child it starts. Once the exec is done the
// starter says so on "answer": it would read its orders again.
class StopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (pipe(go) != 0 || pipe(answer) != 0 || pipe(pids) != 0) GTEST_SKIP() << "no pipe";
        starter = fork();
        if (starter == 0) {
            setsid();
            pid_t task = fork();
            if (task == 0) {
                execl("/bin/sleep", "sleep", "300", static_cast<char *>(nullptr));
                _exit(127);
            }
            int report[2];
            if (pipe2(report, O_CLOEXEC) != 0) _exit(1);
            pid_t copy = fork();
            if (copy == 0) {
                char c;
                (void)!read(go[0], &c, 1);
                execl("/bin/true", "true", static_cast<char *>(nullptr));
                _exit(127);
            }
            close(report[1]);
            pid_t both[2] = {task, copy};
            (void)!write(pids[1], both, sizeof both);
            char c;
            while (read(report[0], &c, 1) > 0) {
            }
            (void)!write(answer[1], "a", 1);
            for (;;) pause();
        }
        pid_t both[2] = {0, 0};
        ASSERT_EQ(read(pids[0], both, sizeof both), static_cast<ssize_t>(sizeof both));
        task = both[0];
        copy = both[1];
        // The task runs its own program before the stop.
        ASSERT_TRUE(zvtest::eventually([&] {
            return readlink(exe(task).c_str(), buf, sizeof buf) > 0 &&
                   std::string(buf).find("sleep") != std::string::npos;
        }));
        ZvClock::drive();
        step = runningStep(job);
        step->starterPid = starter;
        step->stepFlags = StartdStep::STEP_FLAG_STARTER_EXECED;
    }
    void TearDown() override {
        for (pid_t p : {task, copy, starter})
            if (p > 0) kill(p, SIGKILL);
        if (starter > 0) waitpid(starter, nullptr, 0);
        if (job) job->rel_ref(nullptr);
        ZvClock::release();
        for (int *p : {go, answer, pids})
            for (int i : {0, 1})
                if (p[i] >= 0) close(p[i]);
    }
    static std::string exe(pid_t p) { return "/proc/" + std::to_string(p) + "/exe"; }

    int go[2] = {-1, -1}, answer[2] = {-1, -1}, pids[2] = {-1, -1};
    pid_t starter = -1, task = -1, copy = -1;
    char buf[4096] = "";
    Job *job = nullptr;
    StartdStep *step = nullptr;
};

TEST_F(StopTest, AChildTheStarterWaitsForIsNotStoppedTheTaskIs) {
    ASSERT_EQ(step->stop(Status::PREEMPTED), 0);
    EXPECT_TRUE(zvtest::eventually([&] { return stateOf(task) == 'T'; })) << "the task runs on";
    // The child reaches its exec, and the starter, no longer waiting, could answer the preemption.
    ASSERT_EQ(write(go[1], "g", 1), 1);
    EXPECT_TRUE(zvtest::eventually([&] { return byteWithin(answer[0], 10); }, 20000))
        << "the starter waits for its stopped child";
    EXPECT_EQ(step->resume(), 0);
    EXPECT_TRUE(zvtest::eventually([&] { return stateOf(task) != 'T'; })) << "the task stays stopped";
}

}  // namespace
