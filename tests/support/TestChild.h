// Forked children for tests: a check that must not touch the test program (an identity change,
// an exit), and a child whose output the test reads.
#ifndef ZV_TESTS_SUPPORT_TESTCHILD_H
#define ZV_TESTS_SUPPORT_TESTCHILD_H

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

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
    if (pipe2(p, O_CLOEXEC) != 0) return {-1, ""};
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

// Starts the program at path with args (argv[0] first) and the test's environment, where each
// "NAME=value" of set replaces the test's own NAME; standard output and error are appended to out
// (empty: the test's own), standard error to err instead when given. The child gets death_signal
// when the test ends. Everything is made before the fork: a child of a process with threads (the
// test's stand-in peers) may inherit a lock another thread held, the sanitizers' allocator's among
// them, so it only calls what is safe there. Answers the pid, -1 when nothing started.
inline pid_t spawn_program(const std::string &path, const std::vector<std::string> &args,
                           const std::vector<std::string> &set, const std::string &out = "",
                           const std::string &err = "", int death_signal = SIGKILL) {
    std::vector<std::string> env = set;
    for (char **e = environ; *e; e++) {
        const char *eq = strchr(*e, '=');
        size_t n = eq ? static_cast<size_t>(eq - *e) + 1 : strlen(*e);
        bool replaced = false;
        for (const std::string &s : set) replaced = replaced || s.compare(0, n, *e, n) == 0;
        if (!replaced) env.push_back(*e);
    }
    std::vector<char *> argv, envp;
    std::vector<std::string> a = args;
    for (std::string &x : a) argv.push_back(x.data());
    argv.push_back(nullptr);
    for (std::string &x : env) envp.push_back(x.data());
    envp.push_back(nullptr);
    int fd = -1, efd = -1;
    auto opened = [](const std::string &f) {
        return open(f.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    };
    if (!out.empty() && (fd = opened(out)) < 0) return -1;
    if (!err.empty() && (efd = opened(err)) < 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, death_signal);
        if (fd >= 0 && (dup2(fd, 1) < 0 || dup2(fd, 2) < 0)) _exit(126);
        if (efd >= 0 && dup2(efd, 2) < 0) _exit(126);
        execve(path.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    for (int f : {fd, efd})
        if (f >= 0) close(f);
    return pid;
}

// What a started child is doing, for a failure message: its program name, state and the kernel
// function it waits in ("test_cm ..." is a child that never reached its exec), or that it ended.
inline std::string child_state(pid_t pid) {
    auto first_line = [](const std::string &f) {
        std::string line;
        if (FILE *in = fopen(f.c_str(), "r")) {
            char buf[512];
            if (fgets(buf, sizeof buf, in)) line = buf;
            fclose(in);
        }
        while (!line.empty() && line.back() == '\n') line.pop_back();
        return line;
    };
    std::string p = "/proc/" + std::to_string(pid);
    std::string stat = first_line(p + "/stat");
    if (pid <= 0 || stat.empty()) return "process " + std::to_string(pid) + ": ended or never started";
    size_t close_paren = stat.rfind(')');
    std::string state = close_paren == std::string::npos ? "?" : stat.substr(close_paren + 2, 1);
    return "process " + std::to_string(pid) + ": " + first_line(p + "/comm") + ", state " + state +
           ", waiting in " + first_line(p + "/wchan");
}

}  // namespace zvtest

#endif
