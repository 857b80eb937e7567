#include "startd/step/ProcessTable.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "model/job/Rusage.h"
#include "starter/StepContainer.h"

namespace {

bool readFile(const std::string &path, std::string &out) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    out.clear();
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

// A named value of a "key value" file (cpu.stat).
bool keyValue(const std::string &text, const char *key, unsigned long long &v) {
    size_t klen = strlen(key);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        if (eol - pos > klen && text.compare(pos, klen, key) == 0 && text[pos + klen] == ' ') {
            v = strtoull(text.c_str() + pos + klen + 1, nullptr, 10);
            return true;
        }
        pos = eol + 1;
    }
    return false;
}

long long saturate(unsigned long long v) {
    return v > 0x7fffffffffffffffULL ? 0x7fffffffffffffffLL : static_cast<long long>(v);
}

void setTime(int &sec, int &usec, unsigned long long us) {
    unsigned long long s = us / 1000000ULL;
    sec = s > 0x7fffffffULL ? 0x7fffffff : static_cast<int>(s);
    usec = static_cast<int>(us % 1000000ULL);
}

unsigned long long ticksToUs(unsigned long long ticks, long long hz) {
    if (hz <= 0) hz = 100;
    unsigned long long h = static_cast<unsigned long long>(hz);
    return ticks / h * 1000000ULL + ticks % h * 1000000ULL / h;
}

}  // namespace

ProcessTable::ProcessTable(const std::string &procRoot) : root_(procRoot) {
    hz_ = sysconf(_SC_CLK_TCK);
    if (hz_ <= 0) hz_ = 100;
    pageSize_ = sysconf(_SC_PAGESIZE);
    if (pageSize_ <= 0) pageSize_ = 4096;
}

bool ProcessTable::parseStat(const std::string &line, Entry &e) {
    size_t open = line.find('(');
    size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    e.pid = static_cast<pid_t>(atol(line.c_str()));
    // Fields from the third on: state ppid pgrp session tty tpgid flags minflt cminflt majflt
    // cmajflt utime stime cutime cstime priority nice threads itrealvalue starttime vsize rss.
    std::vector<std::string> f;
    size_t p = close + 1;
    while (p < line.size() && f.size() < 22) {
        while (p < line.size() && (line[p] == ' ' || line[p] == '\n')) p++;
        size_t q = p;
        while (q < line.size() && line[q] != ' ' && line[q] != '\n') q++;
        if (q > p) f.emplace_back(line, p, q - p);
        p = q;
    }
    if (f.size() < 22 || f[0].size() != 1) return false;
    auto u = [&](int i) { return strtoull(f[static_cast<size_t>(i)].c_str(), nullptr, 10); };
    e.state = f[0][0];
    e.ppid = static_cast<pid_t>(atol(f[1].c_str()));
    e.minflt = u(7);
    e.cminflt = u(8);
    e.majflt = u(9);
    e.cmajflt = u(10);
    e.utime = u(11);
    e.stime = u(12);
    // Signed in the kernel's text; negative values do not occur for these.
    e.cutime = u(13);
    e.cstime = u(14);
    e.rssPages = atoll(f[21].c_str());
    return true;
}

void ProcessTable::ticksToTime(unsigned long long ticks, long long ticksPerSecond, int &sec, int &usec) {
    setTime(sec, usec, ticksToUs(ticks, ticksPerSecond));
}

bool ProcessTable::walk_tree() {
    DIR *dir = opendir(root_.c_str());
    if (!dir) return false;
    std::vector<Entry> snap;
    std::string text;
    while (dirent *d = readdir(dir)) {
        char *end = nullptr;
        long pid = strtol(d->d_name, &end, 10);
        if (!end || *end || pid <= 0) continue;
        // Gone since the listing: left out, the pass goes on.
        if (!readFile(root_ + "/" + d->d_name + "/stat", text)) continue;
        Entry e;
        if (parseStat(text, e) && e.pid == pid) snap.push_back(e);
    }
    closedir(dir);
    entries_.swap(snap);
    return true;
}

void ProcessTable::freeNodes() { std::vector<Entry>().swap(entries_); }

const ProcessTable::Entry *ProcessTable::find(pid_t pid) const {
    for (const Entry &e : entries_)
        if (e.pid == pid) return &e;
    return nullptr;
}

void ProcessTable::collect_job_usage(const Entry &starter, const StepContainer *container,
                                     Rusage &starterUsage, Rusage &jobUsage) const {
    setTime(starterUsage.ru_utime_sec, starterUsage.ru_utime_usec, ticksToUs(starter.utime, hz_));
    setTime(starterUsage.ru_stime_sec, starterUsage.ru_stime_usec, ticksToUs(starter.stime, hz_));
    starterUsage.counters[4] = saturate(starter.minflt);
    starterUsage.counters[5] = saturate(starter.majflt);
    starterUsage.counters[0] = saturate(static_cast<unsigned long long>(starter.rssPages) *
                                        static_cast<unsigned long long>(pageSize_) / 1024ULL);
    // The processes below the starter, by parent: their own times and those of their reaped
    // children; the starter's reaped children count in its cutime and cstime.
    std::map<pid_t, std::vector<const Entry *>> byParent;
    for (const Entry &e : entries_) byParent[e.ppid].push_back(&e);
    unsigned long long ut = starter.cutime, st = starter.cstime;
    unsigned long long minflt = starter.cminflt, majflt = starter.cmajflt;
    long long maxRss = 0;
    std::vector<pid_t> todo = {starter.pid};
    std::set<pid_t> seen = {starter.pid};
    while (!todo.empty()) {
        pid_t p = todo.back();
        todo.pop_back();
        auto it = byParent.find(p);
        if (it == byParent.end()) continue;
        for (const Entry *c : it->second) {
            if (!seen.insert(c->pid).second) continue;
            todo.push_back(c->pid);
            ut += c->utime + c->cutime;
            st += c->stime + c->cstime;
            minflt += c->minflt + c->cminflt;
            majflt += c->majflt + c->cmajflt;
            if (c->rssPages > maxRss) maxRss = c->rssPages;
        }
    }
    unsigned long long utUs = ticksToUs(ut, hz_), stUs = ticksToUs(st, hz_);
    long long maxRssKb = maxRss * pageSize_ / 1024;
    if (container && container->valid()) {
        // The group counts every member, reaped or escaped from the tree.
        bool v2 = container->kind() == StepContainer::CGROUP2;
        const std::string &cpu = v2 ? container->dir() : container->cpuacctDir();
        const std::string &mem = v2 ? container->dir() : container->memoryDir();
        unsigned long long u = 0, s = 0;
        if (!cpu.empty() && groupCpu(cpu, v2, hz_, u, s)) {
            utUs = u;
            stUs = s;
        }
        long long peak = mem.empty() ? -1 : groupMemoryPeak(mem);
        if (peak / 1024 > maxRssKb) maxRssKb = peak / 1024;
    }
    setTime(jobUsage.ru_utime_sec, jobUsage.ru_utime_usec, utUs);
    setTime(jobUsage.ru_stime_sec, jobUsage.ru_stime_usec, stUs);
    jobUsage.counters[0] = maxRssKb;
    jobUsage.counters[4] = saturate(minflt);
    jobUsage.counters[5] = saturate(majflt);
}

bool ProcessTable::groupCpu(const std::string &cpu, bool v2, long long hz, unsigned long long &userUs,
                            unsigned long long &sysUs) {
    std::string text;
    unsigned long long u = 0, s = 0;
    if (v2) {
        if (!readFile(cpu + "/cpu.stat", text) || !keyValue(text, "user_usec", u) ||
            !keyValue(text, "system_usec", s))
            return false;
    } else if (readFile(cpu + "/cpuacct.usage_user", text) && !text.empty()) {
        // Nanoseconds, where the kernel splits them.
        std::string sys;
        if (!readFile(cpu + "/cpuacct.usage_sys", sys) || sys.empty()) return false;
        u = strtoull(text.c_str(), nullptr, 10) / 1000ULL;
        s = strtoull(sys.c_str(), nullptr, 10) / 1000ULL;
    } else if (readFile(cpu + "/cpuacct.stat", text) && keyValue(text, "user", u) &&
               keyValue(text, "system", s)) {
        u = ticksToUs(u, hz);
        s = ticksToUs(s, hz);
    } else {
        return false;
    }
    userUs = u;
    sysUs = s;
    return true;
}

long long ProcessTable::groupMemoryPeak(const std::string &mem) {
    std::string text;
    if (!readFile(mem + "/memory.peak", text) && !readFile(mem + "/memory.max_usage_in_bytes", text))
        return -1;
    if (text.empty() || text[0] < '0' || text[0] > '9') return -1;
    return saturate(strtoull(text.c_str(), nullptr, 10));
}

long long limitsUnFactor(long long v, float machineFactor) {
    if (v == 0x7fffffffLL || v < 0) return v;
    double r = static_cast<double>(v) * static_cast<double>(machineFactor);
    if (r > 2147483647.0) return 2147483647LL;
    return r < 0 ? 0 : static_cast<long long>(r);
}

long long limitsFactor(long long v, int initiatorCount) {
    const long long MAX = 0x7fffffffffffffffLL;
    if (initiatorCount == 1 || v == MAX || v < 0) return v;
    if (initiatorCount < 1) return v;
    long long r;
    if (__builtin_mul_overflow(v, static_cast<long long>(initiatorCount), &r)) return MAX;
    return r;
}

void cpuscaleTimeval(int &sec, int &usec, float machineFactor) {
    long long s = limitsUnFactor(sec, machineFactor);
    long long u = limitsUnFactor(usec, machineFactor);
    // Carried until the microseconds are below a second.
    if (u >= 1000000) {
        s += u / 1000000;
        u %= 1000000;
    }
    sec = s > 0x7fffffffLL ? 0x7fffffff : static_cast<int>(s);
    usec = static_cast<int>(u);
}

void cpuscaleRusage(Rusage &r, float machineFactor) {
    cpuscaleTimeval(r.ru_utime_sec, r.ru_utime_usec, machineFactor);
    cpuscaleTimeval(r.ru_stime_sec, r.ru_stime_usec, machineFactor);
}
