/*
 * Finds the control-group mounts of the node in its mount table, makes a directory for one step
 * there, and later kills what runs in it and removes it. create() or parse() must come first: they
 * set the kind, the directory and the ready-made cgroup.procs paths that the other calls use. A
 * child then puts itself in with joinSelf(), and empty() repeats a look and a kill until no member
 * is left, after which remove() can succeed. removeLeftovers() needs no object and works from
 * directory names alone, so it depends on the form nameFor() gives them.
 */
#include "starter/StepContainer.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

namespace {

// create(), parse() and removeLeftovers() all build their paths from this name, so after a change
// groups made under the former one are neither read back nor cleaned up.
const char kParent[] = "zelvane";

// A mount point as mountinfo escapes it (blank, tab, newline, backslash in octal).
std::string unescape(const std::string &s) {
    // For example "\040" gives 0*64 + 4*8 + 0 = 32, a blank. A backslash without three characters
    // after it is copied as it stands.
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '7') {
            out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

struct Mounts {
    std::string v2, freezer, pids, cpuacct, memory;
};

// The hierarchies of this node, from the mount table (their places differ between hosts).
Mounts mounts() {
    // For each hierarchy the first mount in the table wins, and one that isn't mounted stays
    // empty, which callers read as "not there".
    Mounts m;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        // The number of optional fields before " - " varies from line to line, so the two halves
        // are parsed apart and the type is counted from the separator.
        size_t dash = line.find(" - ");
        if (dash == std::string::npos) continue;
        std::istringstream head(line.substr(0, dash)), tail(line.substr(dash + 3));
        std::string id, parent, dev, root, point, type, source, super;
        if (!(head >> id >> parent >> dev >> root >> point) || !(tail >> type >> source >> super)) continue;
        point = unescape(point);
        if (type == "cgroup2") {
            if (m.v2.empty()) m.v2 = point;
            continue;
        }
        if (type != "cgroup") continue;
        // A v1 mount names its controllers among the super options. With "rw,cpu,cpuacct" the
        // point is taken for cpuacct, and controllers mounted together get the same path, which
        // accountingGroups() relies on.
        std::istringstream opts(super);
        std::string o;
        while (std::getline(opts, o, ',')) {
            if (o == "freezer" && m.freezer.empty()) m.freezer = point;
            if (o == "pids" && m.pids.empty()) m.pids = point;
            if (o == "cpuacct" && m.cpuacct.empty()) m.cpuacct = point;
            if (o == "memory" && m.memory.empty()) m.memory = point;
        }
    }
    return m;
}

bool exists(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// Makes root/zelvane (kept) and root/zelvane/name; "" when made, else why not.
std::string makeBelow(const std::string &root, const std::string &name, std::string &dir) {
    std::string parent = root + "/" + kParent;
    // An existing directory is accepted, as the parent is shared by the groups of all steps.
    if (mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) return parent + ": " + strerror(errno);
    dir = parent + "/" + name;
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return dir + ": " + strerror(errno);
    // The kernel puts cgroup.procs into each new group by itself, so its absence shows that the
    // directory is not on a control-group file system.
    if (!exists(dir + "/cgroup.procs")) return dir + " has no cgroup.procs";
    return std::string();
}

void pause(long ms) {
    struct timespec ts {
        ms / 1000, (ms % 1000) * 1000000L
    };
    // On a signal nanosleep stores the time left in ts, so the loop sleeps only the remainder
    // instead of starting over.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// The monotonic clock keeps the deadline of empty() unaffected when the node's time is set.
long long nowMs() {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Whether the process runs (neither gone nor a zombie).
bool running(pid_t pid) {
    char path[64], buf[512];
    snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return false;
    buf[n] = '\0';
    // The program name stands in parentheses and may itself hold blanks or a ")", so the state
    // letter is looked for after the last one: in "12 (a) b) S" it is the S.
    const char *rp = strrchr(buf, ')');
    return rp && rp[1] == ' ' && rp[2] != 'Z' && rp[2] != 'X';
}

}  // namespace

// Needs kind_ and dir_ set already. With make the groups are created, without it (recovery) only
// existing ones are taken. A group that can't be had leaves its path empty and the container
// itself stays usable.
void StepContainer::accountingGroups(const std::string &name, bool make) {
    cpuacct_.clear();
    memory_.clear();
    acctProcs_[0][0] = acctProcs_[1][0] = '\0';
    if (kind_ != CGROUP1) return;
    Mounts m = mounts();
    const std::string &own = m.freezer.empty() ? m.pids : m.freezer;
    // Only groups mounted apart take a slot, so memory lands in slot 0 when cpuacct shares the
    // container's hierarchy. joinSelf() skips slots left empty.
    int slot = 0;
    for (std::string *to : {&cpuacct_, &memory_}) {
        const std::string &root = to == &cpuacct_ ? m.cpuacct : m.memory;
        std::string dir;
        // Mounted with the container's own hierarchy, the container's group is the one.
        if (root.empty() || root == own) {
            if (!root.empty()) *to = dir_;
            continue;
        }
        if (make ? !makeBelow(root, name, dir).empty() : !exists(dir = root + "/" + kParent + "/" + name))
            continue;
        if (dir.size() + 20 > sizeof acctProcs_[0]) continue;
        *to = dir;
        snprintf(acctProcs_[slot++], sizeof acctProcs_[0], "%s/cgroup.procs", dir.c_str());
    }
}

// text() writes these words and parse() compares against them, so the two must change together or
// saved containers are no longer recognised.
const char *StepContainer::kindName(Kind k) {
    switch (k) {
        case CGROUP2:
            return "cgroup2";
        case CGROUP1:
            return "cgroup1";
        default:
            return "none";
    }
}

std::string StepContainer::nodeReport() {
    Mounts m = mounts();
    std::string r;
    if (!m.v2.empty())
        r += "cgroup2 at " + m.v2 + (exists(m.v2 + "/cgroup.kill") ? " (cgroup.kill)" : "") + "; ";
    else
        r += "no cgroup2; ";
    if (!m.freezer.empty()) r += "cgroup1 freezer at " + m.freezer + "; ";
    if (!m.pids.empty()) r += "cgroup1 pids at " + m.pids + "; ";
    if (m.freezer.empty() && m.pids.empty()) r += "no cgroup1 freezer or pids; ";
    r += "the process-group walk always";
    return r;
}

StepContainer::Kind StepContainer::create(const std::string &setting, const std::string &name,
                                          std::string &why) {
    // Cleared before any check, so a call that fails leaves nothing of an earlier container
    // behind.
    kind_ = NONE;
    dir_.clear();
    procs_[0] = '\0';
    why.clear();
    std::string s = setting.empty() ? std::string("auto") : setting;
    for (char &c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    bool try2 = s == "auto" || s == "cgroup2", try1 = s == "auto" || s == "cgroup1";
    if (s == "none") why = "STEP_CONTAINER = none";
    if (!try1 && !try2 && s != "none")
        why = "STEP_CONTAINER = " + setting + " is not auto, cgroup2, cgroup1 or none";
    // The name becomes a single directory level: a slash or a dot name would lead to another place
    // in the hierarchy.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        why = "the step's name \"" + name + "\" cannot name a container";
        return NONE;
    }
    Mounts m = mounts();
    auto note = [&why](const std::string &t) { why += (why.empty() ? "" : "; ") + t; };
    if (try2) {
        std::string dir;
        if (m.v2.empty()) {
            note("cgroup2: no cgroup2 hierarchy is mounted");
        } else if (std::string e = makeBelow(m.v2, name, dir); !e.empty()) {
            note("cgroup2: " + e);
        } else {
            kind_ = CGROUP2;
            dir_ = dir;
        }
    }
    // Reached under "auto" when cgroup2 failed, with the reason already in why. The setting
    // "cgroup2" never falls back to v1.
    if (kind_ == NONE && try1) {
        std::string root = m.freezer.empty() ? m.pids : m.freezer, dir;
        if (root.empty()) {
            note("cgroup1: neither a freezer nor a pids hierarchy is mounted");
        } else if (std::string e = makeBelow(root, name, dir); !e.empty()) {
            note("cgroup1: " + e);
        } else {
            if (m.freezer.empty()) note("cgroup1: no freezer hierarchy, the pids one is used");
            kind_ = CGROUP1;
            dir_ = dir;
        }
    }
    if (kind_ != NONE) snprintf(procs_, sizeof procs_, "%s/cgroup.procs", dir_.c_str());
    // The 20 leaves room for "/cgroup.procs" and its end mark, 14 characters together. A longer
    // path would be cut by snprintf, so the group just made is given up again.
    if (dir_.size() + 20 > sizeof procs_) {
        note(dir_ + ": too long a path");
        remove();
        kind_ = NONE;
        dir_.clear();
        procs_[0] = '\0';
    }
    accountingGroups(name, true);
    return kind_;
}

bool StepContainer::parse(const std::string &text) {
    kind_ = NONE;
    dir_.clear();
    procs_[0] = '\0';
    // Split at the first blank only, so a directory that holds blanks itself comes back whole.
    size_t sp = text.find(' ');
    if (sp == std::string::npos) return false;
    std::string k = text.substr(0, sp), dir = text.substr(sp + 1);
    // Only a directory of ours right below "zelvane" of a hierarchy this node mounts is taken.
    Mounts m = mounts();
    std::vector<std::string> roots;
    Kind kind = NONE;
    if (k == "cgroup2") {
        kind = CGROUP2;
        roots = {m.v2};
    } else if (k == "cgroup1") {
        kind = CGROUP1;
        roots = {m.freezer, m.pids};
    } else {
        return false;
    }
    for (const std::string &r : roots) {
        if (r.empty()) continue;
        // The prefix is built from the mounts as they are now: a container saved under a mount
        // point that has since changed is refused.
        std::string prefix = r + "/" + kParent + "/";
        if (dir.compare(0, prefix.size(), prefix) != 0) continue;
        std::string name = dir.substr(prefix.size());
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return false;
        if (dir.size() + 20 > sizeof procs_) return false;
        kind_ = kind;
        dir_ = dir;
        snprintf(procs_, sizeof procs_, "%s/cgroup.procs", dir_.c_str());
        accountingGroups(name, false);
        return true;
    }
    return false;
}

std::string StepContainer::text() const { return valid() ? std::string(kindName(kind_)) + " " + dir_ : ""; }

// Runs between fork and exec, so it uses only the paths formatted beforehand and plain system
// calls, with no allocation. Writing "0" to cgroup.procs moves the writing process itself.
int StepContainer::joinSelf() const {
    if (!procs_[0]) return -1;
    // The accounting groups first: a failure there costs only the counts.
    for (const char *acct : acctProcs_) {
        if (!acct[0]) continue;
        int afd = open(acct, O_WRONLY | O_CLOEXEC);
        if (afd < 0) continue;
        while (::write(afd, "0", 1) < 0 && errno == EINTR) {
        }
        close(afd);
    }
    int fd = open(procs_, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    ssize_t n;
    do {
        n = ::write(fd, "0", 1);
    } while (n < 0 && errno == EINTR);
    // close() may change errno, and the caller should see the error of the write.
    int e = errno;
    close(fd);
    errno = e;
    return n == 1 ? 0 : -1;
}

// A snapshot: members may fork or exit while it is read, which is why empty() reads again each
// round.
std::vector<pid_t> StepContainer::members() const {
    std::vector<pid_t> out;
    if (!valid()) return out;
    FILE *f = fopen((dir_ + "/cgroup.procs").c_str(), "re");
    if (!f) return out;
    long p;
    while (fscanf(f, "%ld", &p) == 1)
        if (p > 0) out.push_back(static_cast<pid_t>(p));
    fclose(f);
    return out;
}

bool StepContainer::write(const char *file, const char *value) const {
    int fd = open((dir_ + "/" + file).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t n = ::write(fd, value, strlen(value));
    close(fd);
    return n == static_cast<ssize_t>(strlen(value));
}

bool StepContainer::has(const char *file) const { return exists(dir_ + "/" + file); }

bool StepContainer::freeze(bool on) const {
    if (kind_ == CGROUP2 && has("cgroup.freeze")) {
        if (!write("cgroup.freeze", on ? "1" : "0")) return false;
        // Frozen once every member is: cgroup.events says so.
        for (int i = 0; on && i < 200; i++) {
            std::ifstream ev(dir_ + "/cgroup.events");
            std::string k, v;
            bool frozen = false;
            while (ev >> k >> v)
                if (k == "frozen") frozen = v == "1";
            if (frozen) break;
            pause(1);
        }
        return true;
    }
    if (kind_ == CGROUP1 && has("freezer.state")) {
        if (!write("freezer.state", on ? "FROZEN" : "THAWED")) return false;
        for (int i = 0; on && i < 200; i++) {
            std::ifstream st(dir_ + "/freezer.state");
            std::string v;
            st >> v;
            if (v == "FROZEN") break;
            pause(1);
        }
        return true;
    }
    return false;
}

std::vector<pid_t> StepContainer::empty(int bound_ms) const {
    if (!valid()) return {};
    long long deadline = nowMs() + bound_ms;
    bool kill_file = kind_ == CGROUP2 && has("cgroup.kill");
    // Gathers the members of all rounds, since a process that has left the group can no longer be
    // found through it.
    std::set<pid_t> seen;
    for (;;) {
        std::vector<pid_t> left = members();
        seen.insert(left.begin(), left.end());
        if (left.empty()) {
            // A member leaves the group a moment before it is a zombie: the step's end waits
            // for that too.
            for (pid_t p : seen)
                while (running(p) && nowMs() <= deadline) pause(1);
            return left;
        }
        if (nowMs() > deadline) return left;
        // cgroup.kill also catches children forked during the kill, so no freeze is needed. If the
        // write fails, the round goes on with single signals.
        if (kill_file && write("cgroup.kill", "1")) {
            pause(2);
            continue;
        }
        // Frozen, no member forks between the read of the members and their kill.
        bool frozen = freeze(true);
        // Once frozen the list is read anew, as members may have forked since the first read.
        // Where nothing can be frozen (the pids hierarchy), the first list is used and the next
        // round catches newcomers.
        for (pid_t p : frozen ? members() : left) ::kill(p, SIGKILL);
        // A frozen v1 member acts on SIGKILL only once thawed, so without this the group would
        // never become empty.
        if (frozen) freeze(false);
        pause(2);
    }
}

std::string StepContainer::nameFor(const std::string &step, const std::string &machine, pid_t starter) {
    return step + "@" + machine + "." + std::to_string(static_cast<int>(starter));
}

std::vector<std::pair<std::string, std::string>> StepContainer::removeLeftovers(
    const std::string &machine, const std::function<bool(const std::string &step)> &held) {
    std::vector<std::pair<std::string, std::string>> out;
    Mounts m = mounts();
    // A set, because controllers mounted together share one path, which is then visited once.
    std::set<std::string> roots;
    for (const std::string *r : {&m.v2, &m.freezer, &m.pids, &m.cpuacct, &m.memory})
        if (!r->empty()) roots.insert(*r);
    for (const std::string &root : roots) {
        std::string parent = root + "/" + kParent;
        DIR *d = opendir(parent.c_str());
        if (!d) continue;
        // The names are collected first, so nothing is removed while the directory is still being
        // read.
        std::vector<std::string> names;
        while (struct dirent *e = readdir(d))
            if (e->d_type == DT_DIR && strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
        for (const std::string &name : names) {
            size_t dot = name.rfind('.');
            if (dot == std::string::npos || dot == 0 || dot + 1 >= name.size()) continue;
            char *end = nullptr;
            long pid = strtol(name.c_str() + dot + 1, &end, 10);
            // Numbers below 2 are refused because kill() gives 0 and negative ones a group
            // meaning.
            if (*end || pid <= 1) continue;
            // Only a group this machine's starter made: the name ends in "@<machine>".
            size_t at = name.rfind('@', dot);
            if (at == std::string::npos || at == 0 || name.compare(at + 1, dot - at - 1, machine) != 0)
                continue;
            // A starter that lives (or a process that took its number since) keeps its group.
            if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
            std::string step = name.substr(0, at);
            if (held(step)) continue;
            std::string dir = parent + "/" + name;
            FILE *f = fopen((dir + "/cgroup.procs").c_str(), "re");
            if (!f) continue;
            long member = 0;
            bool members = fscanf(f, "%ld", &member) == 1;
            fclose(f);
            if (members) continue;
            // The kernel refuses to remove a group that has members, so one joined since the check
            // above stays and isn't reported.
            if (rmdir(dir.c_str()) == 0) out.push_back({dir, step});
        }
    }
    return out;
}

// Accounting groups go first and their failure is ignored; only the container's own directory
// decides the answer. One that is already gone counts as removed, so a second call also answers
// true.
bool StepContainer::remove() const {
    if (!valid()) return true;
    for (const std::string *a : {&cpuacct_, &memory_})
        if (!a->empty() && *a != dir_) rmdir(a->c_str());
    if (rmdir(dir_.c_str()) == 0 || errno == ENOENT) return true;
    return false;
}
