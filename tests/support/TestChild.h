// Forked children for tests: a check that must not touch the test program (an identity change,
// an exit), and a child whose output the test reads.
#ifndef ZV_TESTS_SUPPORT_TESTCHILD_H
#define ZV_TESTS_SUPPORT_TESTCHILD_H

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace zvtest {

// A wait status as one number: the exit code, or 200 + the signal that ended the child.
inline int exit_code(int wait_status) {
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 200 + WTERMSIG(wait_status);
}

// Runs fn in a child process; answers exit_code of the child, whose exit code is fn's answer.
inline int in_child(const std::function<int()> &fn) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) _exit(fn());
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return exit_code(status);
}

struct ChildOutput {
    int status;  // as exit_code
    std::string out;
};

// Runs fn in a child process whose descriptor fd (1 standard output, 2 standard error) is a pipe
// the parent reads to its end; fn's answer is the child's exit code (stdio is flushed first).
inline ChildOutput child_output(int fd, const std::function<int()> &fn) {
    int p[2];
    if (pipe(p) != 0) return {-1, ""};
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        close(p[0]);
        close(p[1]);
        return {-1, ""};
    }
    if (pid == 0) {
        dup2(p[1], fd);
        close(p[0]);
        close(p[1]);
        int code = fn();
        fflush(nullptr);
        _exit(code);
    }
    close(p[1]);
    ChildOutput r{-1, ""};
    char buf[512];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
    close(p[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    r.status = exit_code(status);
    return r;
}

}  // namespace zvtest

#endif
