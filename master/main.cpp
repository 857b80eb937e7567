// Zelva_master: the node's master daemon.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "log/dprintf.h"
#include "master/Master.h"

int main(int argc, char **argv) {
    Master::quietmode = 0;
    if (argc > 1 && strncmp(argv[1], "-f", 2) == 0) Master::background = 0;
    if (Master::background && getppid() != 0) {
        // The command that starts the master waits until the master has detached (exit 0) or
        // has ended before that (its status): a successful start is not taken for a failure.
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) p[0] = p[1] = -1;
        pid_t pid = fork();
        if (pid < 0) {
            const char *slash = strrchr(argv[0], '/');
            dprintfx(D_NLS | D_ALWAYS | D_NOHEADER, 0, 28, 103,
                     "%1$s: 2539-477 Cannot fork child process. errno = %2$d\n", slash ? slash + 1 : argv[0],
                     errno);
            exit(1);
        }
        if (pid > 0) {
            if (p[1] >= 0) close(p[1]);
            char b;
            ssize_t n = -1;
            if (p[0] >= 0)
                while ((n = read(p[0], &b, 1)) < 0 && errno == EINTR) {
                }
            if (n == 1) exit(0);
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
        }
        if (p[0] >= 0) close(p[0]);
        Master::starterPipe = p[1];
    }
    // The object lives as long as the process.
    Master *m = new Master();
    return m->main(argc, argv);
}
