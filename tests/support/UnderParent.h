// A program started as the grandchild of a subreaper, below a stand-in parent the test can kill:
// the subreaper then takes the program in, as a supervisor above the daemons would.
#ifndef ZV_TESTS_SUPPORT_UNDERPARENT_H
#define ZV_TESTS_SUPPORT_UNDERPARENT_H

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>

namespace zvtest {

struct UnderParent {
    pid_t subreaper = -1;  // the test's child; it ends with the program's exit status (122: it never
                           // saw the program)
    pid_t parent = -1;     // the stand-in parent
    pid_t child = -1;      // the program
};

// run execs the program (made before the call: the children only fork, write and wait). With
// own_group the subreaper leads a process group of its own, so all below it can go at once.
inline UnderParent start_under_parent(const std::function<void()> &run, bool own_group) {
    UnderParent u;
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return u;
    fflush(nullptr);
    u.subreaper = fork();
    if (u.subreaper == 0) {
        if (own_group) setpgid(0, 0);
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        pid_t m = fork();
        if (m == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            pid_t c = fork();
            if (c == 0) {
                run();
                _exit(127);
            }
            int w[2] = {1, c};
            if (write(p[1], w, sizeof w) != sizeof w) _exit(123);
            for (;;) pause();
        }
        int w[2] = {0, m};
        if (write(p[1], w, sizeof w) != sizeof w) _exit(123);
        for (;;) {
            int st = 0;
            pid_t r = waitpid(-1, &st, 0);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) _exit(122);
            if (r == m) continue;
            _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
        }
    }
    if (own_group && u.subreaper > 0) setpgid(u.subreaper, u.subreaper);
    close(p[1]);
    for (int k = 0; k < 2; k++) {
        int w[2] = {-1, -1};
        if (read(p[0], w, sizeof w) != sizeof w) break;
        if (w[0] == 0) u.parent = w[1];
        if (w[0] == 1) u.child = w[1];
    }
    close(p[0]);
    return u;
}

}  // namespace zvtest

#endif
