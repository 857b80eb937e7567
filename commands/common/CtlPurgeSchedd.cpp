/*
 * Turns the request into a child process: runPurgeSchedd has purgeScheddProgram settle the path,
 * forks, execs and folds the child's end into one number. The path is chosen before the fork, so
 * the child has only to exec. Nothing goes through a shell, so the host reaches the program as one
 * argument.
 */
#include "common/CtlPurgeSchedd.h"

#include <errno.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"

namespace {
std::string dirOf(const std::string &path, const char *none) {
    // "/opt/sbin/x" gives "/opt/sbin", "/x" gives "/", and a bare "x" gives none.
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return none;
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool executableFile(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}
}  // namespace

std::string purgeScheddProgram(const std::string &selfDir) {
    std::string schedd;
    if (!ZvConfig::current()) ZvConfig::load();
    if (ZvMachineConfig *mc = ZvConfig::localMachine()) schedd = mc->schedd.c_str();
    std::string beside = dirOf(schedd, ".") + "/zvpurgeschedd";
    if (executableFile(beside)) return beside;
    std::string self = selfDir;
    if (self.empty()) {
        char buf[4096];
        ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        // readlink adds no terminating null, so the length comes from n; on failure self stays
        // empty and the second place is skipped.
        if (n > 0) self = dirOf(std::string(buf, static_cast<size_t>(n)), "");
    }
    std::string own = self.empty() ? "" : self + "/zvpurgeschedd";
    return !own.empty() && executableFile(own) ? own : beside;
}

int runPurgeSchedd(const char *command, const std::string &host) {
    std::string prog = purgeScheddProgram();
    // Puts the parent's buffered output ahead of the program's own.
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
    // Signal 9 gives 137.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
}
