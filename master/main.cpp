// Zelva_master: the node's master daemon.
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
        pid_t pid = fork();
        if (pid < 0) {
            const char *slash = strrchr(argv[0], '/');
            dprintfx(D_NLS | D_ALWAYS | D_NOHEADER, 0, 28, 103,
                     "%1$s: 2539-477 Cannot fork child process. errno = %2$d\n", slash ? slash + 1 : argv[0],
                     errno);
            exit(1);
        }
        if (pid > 0) {
            int status;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            exit(0);
        }
    }
    // The object lives as long as the process.
    Master *m = new Master();
    return m->main(argc, argv);
}
