// What the environment of a test run sets for every harness: where scratch directories go, the
// prefix of the test users' names, and how far the waits stretch on a loaded machine; and a
// variable set for a while.
#ifndef ZV_TESTS_SUPPORT_TESTENV_H
#define ZV_TESTS_SUPPORT_TESTENV_H

#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace zvtest {

// TMPDIR when it is an absolute path, else /tmp.
inline std::string scratch_root() {
    const char *t = getenv("TMPDIR");
    std::string root = t && t[0] == '/' ? t : "/tmp";
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

// A new directory <scratch root>/<tag>.XXXXXX (mode 0700, made by mkdtemp, so never a planted
// file or link); "" when it cannot be made.
inline std::string make_scratch_dir(const std::string &tag) {
    std::string tmpl = scratch_root() + "/" + tag + ".XXXXXX";
    return mkdtemp(tmpl.data()) ? tmpl : "";
}

// The prefix of every test user's name: ZV_TEST_USER_PREFIX, default "zv". A harness's own prefix
// ("zvca") keeps what follows its "zv".
// A prefix that is not a plain user name start (lower-case letter, then letters, digits, _ or -,
// at most 12) is not used: it would reach useradd's command line.
inline std::string test_user_prefix() {
    const char *p = getenv("ZV_TEST_USER_PREFIX");
    if (!p || !*p) return "zv";
    std::string s = p;
    bool ok = s.size() <= 12 && s[0] >= 'a' && s[0] <= 'z';
    for (char c : s) ok = ok && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-');
    if (!ok) {
        static bool told = false;
        if (!told)
            fprintf(stderr, "ZV_TEST_USER_PREFIX \"%s\" is not a user name's start; using \"zv\"\n", p);
        told = true;
        return "zv";
    }
    return s;
}
inline std::string test_user_name(const std::string &harness_prefix) {
    std::string rest = harness_prefix.rfind("zv", 0) == 0 ? harness_prefix.substr(2) : harness_prefix;
    return test_user_prefix() + rest;
}

// An environment variable set (value null: unset) for the life of the object; what it was before
// comes back at its end, so a case leaves the next one the environment it found.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const char *value) : name_(name) {
        const char *old = getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        set(value);
    }
    ~ScopedEnv() { had_ ? setenv(name_.c_str(), old_.c_str(), 1) : unsetenv(name_.c_str()); }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;
    void set(const char *value) { value ? setenv(name_.c_str(), value, 1) : unsetenv(name_.c_str()); }

private:
    std::string name_, old_;
    bool had_ = false;
};

// The factor of every bound a harness waits with: ZV_TEST_TIME_SCALE when it is set, else one more
// than the load per processor the test program finds when it first asks (1 on an idle machine, 4
// at a load of three times the processors). Measured once, so that one program's bounds agree.
inline double time_scale() {
    static const double scale = [] {
        const char *s = getenv("ZV_TEST_TIME_SCALE");
        double given = s && *s ? atof(s) : 0;
        if (given > 0) return given;
        double load = 0;
        long cpus = sysconf(_SC_NPROCESSORS_ONLN);
        if (getloadavg(&load, 1) != 1 || cpus <= 0) return 1.0;
        return 1.0 + load / static_cast<double>(cpus);
    }();
    return scale;
}
inline int scaled_seconds(int seconds) { return static_cast<int>(std::ceil(seconds * time_scale())); }

// The fields after the name in a /proc stat file (the state first; a name may hold ')'), "" when
// it cannot be read.
inline std::string stat_fields(const std::string &path) {
    std::ifstream f(path);
    std::string stat;
    std::getline(f, stat);
    size_t rp = stat.rfind(')');
    return rp == std::string::npos || rp + 2 >= stat.size() ? std::string() : stat.substr(rp + 2);
}

// The parent of a process (the field after the state in /proc/<pid>/stat), 0 when it is gone.
inline pid_t parent_of(pid_t pid) {
    char state;
    int ppid = 0;
    return sscanf(stat_fields("/proc/" + std::to_string(pid) + "/stat").c_str(), "%c %d", &state, &ppid) == 2
               ? ppid
               : 0;
}

// The state letter of pid as a stop of its whole group sees it, 0 when it is gone. A shell that
// vforked a child which the stop caught before its exec waits for that child in the kernel (D) and
// cannot stop itself: it is as stopped as that child, so it reads 'T'.
inline char stop_state(pid_t pid) {
    std::string own = stat_fields("/proc/" + std::to_string(pid) + "/stat");
    if (own.empty()) return 0;
    if (own[0] != 'D') return own[0];
    DIR *d = opendir("/proc");
    if (!d) return own[0];
    char state = own[0];
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        char st;
        int ppid = 0;
        if (sscanf(stat_fields(std::string("/proc/") + e->d_name + "/stat").c_str(), "%c %d", &st, &ppid) ==
                2 &&
            ppid == pid && st == 'T')
            state = 'T';
    }
    closedir(d);
    return state;
}

// Whether every thread of pid is stopped by a signal (false once it has gone).
inline bool threads_stopped(pid_t pid) {
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(dir.c_str());
    if (!d) return false;
    bool all = true, any = false;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string fields = stat_fields(dir + "/" + e->d_name + "/stat");
        // A thread that ended between the listing and the read is no thread of it any more.
        if (fields.empty()) continue;
        any = true;
        if (fields[0] != 'T' && fields[0] != 't') all = false;
    }
    closedir(d);
    return any && all;
}

// SIGSTOP to pid, then true once every thread of it has stopped; false when it has ended, or after
// seconds (scaled by the load). The signal stops a process thread by thread: until the last one has
// stopped, a thread may still take a connection and answer it, or write. The caller sends SIGCONT.
inline bool stop_every_thread(pid_t pid, int seconds = 30) {
    if (pid <= 0 || kill(pid, SIGSTOP) != 0) return false;
    const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    for (int waited_ms = 0; !threads_stopped(pid); waited_ms += 2) {
        std::string fields = stat_fields(stat);
        if (waited_ms > scaled_seconds(seconds) * 1000 || fields.empty() || fields[0] == 'Z') return false;
        usleep(2000);
    }
    return true;
}

// The processes of uid, as /proc lists them now.
inline std::vector<pid_t> pids_of(uid_t uid) {
    std::vector<pid_t> out;
    DIR *d = opendir("/proc");
    if (!d) return out;
    while (struct dirent *e = readdir(d)) {
        pid_t pid = atoi(e->d_name);
        if (pid <= 1) continue;
        struct stat st;
        if (stat((std::string("/proc/") + e->d_name).c_str(), &st) == 0 && st.st_uid == uid)
            out.push_back(pid);
    }
    closedir(d);
    return out;
}

// The state letter of each process of uid as a stop of its group sees it (stop_state).
inline std::map<pid_t, char> stop_states_of(uid_t uid) {
    std::map<pid_t, char> out;
    for (pid_t pid : pids_of(uid))
        if (char state = stop_state(pid)) out[pid] = state;
    return out;
}

}  // namespace zvtest

#endif
