#include "common/CtlPurgeSchedd.h"

#include <errno.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"

std::string purgeScheddProgram() {
    std::string schedd;
    if (!ZvConfig::current()) ZvConfig::load();
    if (ZvMachineConfig *mc = ZvConfig::localMachine()) schedd = mc->schedd.c_str();
    size_t slash = schedd.rfind('/');
    std::string dir = slash == std::string::npos ? "." : schedd.substr(0, slash);
    if (dir.empty()) dir = "/";
    return dir + "/zvpurgeschedd";
}

int runPurgeSchedd(const char *command, const std::string &host) {
    std::string prog = purgeScheddProgram();
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        fprintf(stderr, "%s: cannot start %s: %s\n", command, prog.c_str(), strerror(errno));
        return 1;
    }
    if (pid == 0) {
        execl(prog.c_str(), "zvpurgeschedd", "-h", host.c_str(), static_cast<char *>(nullptr));
        fprintf(stderr, "%s: cannot run %s: %s\n", command, prog.c_str(), strerror(errno));
        _exit(1);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return 1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
}
