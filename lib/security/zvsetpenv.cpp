#include "security/zvsetpenv.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "security/ZvIdentity.h"

namespace {

const char DEFAULT_PATH[] = "/usr/local/bin:/usr/bin:/bin";

void put(std::vector<std::string> &env, const std::string &entry) {
    size_t eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) return;
    for (auto &e : env)
        if (e.compare(0, eq + 1, entry, 0, eq + 1) == 0) {
            e = entry;
            return;
        }
    env.push_back(entry);
}

std::string value_of(const std::vector<std::string> &env, const char *name) {
    size_t n = strlen(name);
    for (auto &e : env)
        if (e.size() > n && e.compare(0, n, name) == 0 && e[n] == '=') return e.substr(n + 1);
    return "";
}

// Descriptors that the exec closes anyway are left to it: a caller may watch one of them to learn
// whether the exec happened.
void close_above_stdio() {
    DIR *d = opendir("/proc/self/fd");
    if (!d) {
        long max = sysconf(_SC_OPEN_MAX);
        for (int fd = 3; fd < (max > 0 ? max : 1024); fd++)
            if (!(fcntl(fd, F_GETFD) & FD_CLOEXEC)) close(fd);
        return;
    }
    std::vector<int> fds;
    int self = dirfd(d);
    while (struct dirent *e = readdir(d)) {
        int fd = atoi(e->d_name);
        if (fd > 2 && fd != self && !(fcntl(fd, F_GETFD) & FD_CLOEXEC)) fds.push_back(fd);
    }
    closedir(d);
    for (int fd : fds) close(fd);
}

}  // namespace

int zvsetpenv(const char *user, int flags, char *const env[], char *const argv[]) {
    if (!user || !*user || !argv || !argv[0] || !*argv[0]) {
        errno = EINVAL;
        return -1;
    }
    ZvIdentity::User u;
    if (ZvIdentity::lookup(user, u) != 0) return -1;
    if (u.uid == 0) {
        errno = EPERM;  // nothing runs as root for a user
        return -1;
    }
    if (!ZvIdentity::isExactly(u) && ZvIdentity::become(u) != 0) return -1;
    if (!ZvIdentity::isExactly(u)) {
        errno = EPERM;
        return -1;
    }

    std::vector<std::string> entries;
    if (flags & ZV_PENV_LOGIN) {
        put(entries, "HOME=" + std::string(u.home.c_str()));
        put(entries, "USER=" + std::string(u.name.c_str()));
        put(entries, "LOGNAME=" + std::string(u.name.c_str()));
        put(entries, "SHELL=" + std::string(u.shell.empty() ? "/bin/sh" : u.shell.c_str()));
        put(entries, std::string("PATH=") + DEFAULT_PATH);
    }
    for (int i = 0; env && env[i]; i++)
        if (strcmp(env[i], "USRENVIRON:") != 0) put(entries, env[i]);
    std::vector<char *> envp;
    for (auto &e : entries) envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);

    if (flags & ZV_PENV_CLOSE) close_above_stdio();

    if (strchr(argv[0], '/')) {
        execve(argv[0], argv, envp.data());
        return -1;
    }
    std::string path = value_of(entries, "PATH");
    if (path.empty()) path = DEFAULT_PATH;
    int saved = ENOENT;
    size_t start = 0;
    while (start <= path.size()) {
        size_t colon = path.find(':', start);
        std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!dir.empty()) {
            std::string full = dir + "/" + argv[0];
            execve(full.c_str(), argv, envp.data());
            if (errno != ENOENT && errno != ENOTDIR) saved = errno;
        }
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    errno = saved;
    return -1;
}
