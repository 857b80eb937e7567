// The legs of one submission's wall time, read from a system-call trace (strace -f -tt -T) of the
// whole run: the command's start, its credential, the job number, the job's (not yet durable)
// store, the durable write (spool file, directory and queue commit syncs), the hand-off to the
// queue to the central manager, the relay's credential, the manager's filing and answer, the
// answer back and the command's exit. Each leg is the time between two system calls seen on the
// wire or at the disk, so a wait shows as a leg that is long while its processes do little.
#ifndef ZV_BENCH_SUBMITLEGS_H
#define ZV_BENCH_SUBMITLEGS_H

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace submitlegs {

struct Call {
    double at = 0;    // ms, start of the call
    double took = 0;  // ms, its duration (from the resumed line when it was interrupted)
    int tid = 0;
    std::string text;  // the call with its arguments, as traced
};

inline double clockMs(const std::string &ts) {
    int h = 0, m = 0;
    double s = 0;
    if (sscanf(ts.c_str(), "%d:%d:%lf", &h, &m, &s) != 3) return -1;
    return (h * 3600.0 + m * 60.0 + s) * 1000.0;
}

inline double tookMs(const std::string &line) {
    size_t lt = line.rfind('<');
    if (lt == std::string::npos || line.back() != '>') return 0;
    return atof(line.c_str() + lt + 1) * 1000.0;
}

// The calls of a trace file, in the order they began.
inline std::vector<Call> read(const std::string &path) {
    std::vector<Call> calls;
    std::map<int, size_t> open;  // tid -> its unfinished call
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line)) {
        size_t sp = line.find(' ');
        if (sp == std::string::npos) continue;
        int tid = atoi(line.c_str());
        size_t ts = line.find_first_not_of(' ', sp);
        size_t te = line.find(' ', ts);
        if (ts == std::string::npos || te == std::string::npos) continue;
        double at = clockMs(line.substr(ts, te - ts));
        std::string rest = line.substr(te + 1);
        if (at < 0) continue;
        if (rest.rfind("<... ", 0) == 0) {
            auto it = open.find(tid);
            if (it != open.end()) {
                calls[it->second].took = tookMs(rest);
                // The result (a new thread's id) comes with the resumed half.
                calls[it->second].text += rest;
                open.erase(it);
            }
            continue;
        }
        Call c;
        c.at = at;
        c.tid = tid;
        c.text = rest;
        if (rest.find("<unfinished ...>") != std::string::npos)
            open[tid] = calls.size();
        else
            c.took = tookMs(rest);
        calls.push_back(c);
    }
    return calls;
}

inline bool starts(const Call &c, const char *name) { return c.text.rfind(name, 0) == 0; }
inline bool has(const Call &c, const char *what) { return c.text.find(what) != std::string::npos; }

struct Leg {
    const char *name;
    std::vector<double> ms;
};

// The legs of every traced submission of one job file (zvsubmit -q file), one at a time.
inline std::vector<Leg> measure(const std::vector<Call> &calls, int *counted) {
    std::vector<Leg> legs = {
        {"command start (exec to connect)", {}},
        {"accept, nonce, credential made", {}},
        {"credential read, job number", {}},
        {"job stored (not synced), files read", {}},
        {"durable write (files sent to last sync)", {}},
        {"  of it in fsync/fdatasync", {}},
        {"hand-off to the manager's queue", {}},
        {"relay connect and credential", {}},
        {"manager reads, files, answers", {}},
        {"answer back to the command", {}},
        {"command exit", {}},
        {"whole submission (exec to exit)", {}},
    };
    *counted = 0;
    for (size_t i = 0; i < calls.size(); i++) {
        const Call &x = calls[i];
        if (!starts(x, "execve(") || !has(x, "zvsubmit") || !has(x, "\"-q\"")) continue;
        int p = x.tid;
        // The command's threads: its own and those it started (the connection may be made on one).
        std::set<int> cmd = {p};
        double conn = -1, ex = -1;
        std::vector<const Call *> sends;
        for (size_t j = i + 1; j < calls.size(); j++) {
            const Call &y = calls[j];
            if (!cmd.count(y.tid)) continue;
            if (starts(y, "clone")) {
                size_t eq = y.text.rfind(") = ");
                int child = eq == std::string::npos ? 0 : atoi(y.text.c_str() + eq + 4);
                if (child > 0) cmd.insert(child);
            }
            if (starts(y, "connect(") && has(y, "AF_INET") && conn < 0) conn = y.at;
            if (starts(y, "sendto(")) sends.push_back(&y);
            if (y.tid == p && starts(y, "exit_group(")) {
                ex = y.at;
                break;
            }
        }
        // credential, job number's header, the job, the file, its end, the closing header
        if (conn < 0 || ex < 0 || sends.size() < 6 || !has(*sends[0], "ZVAU")) continue;
        double cred = sends[0]->at, job = sends[2]->at, files = sends[sends.size() - 2]->at;
        double closing = sends.back()->at;
        // The daemon's thread that serves the command: the one that answers its credential with
        // the job number (the nonce may come from the thread that accepted the connection).
        int server = 0;
        double durable = files, synced = 0, relay = -1, relay_cred = -1, ack = -1, answer = -1;
        int relay_tid = 0;
        for (const Call &y : calls) {
            if (y.at < conn || y.at > closing || cmd.count(y.tid)) continue;
            if (!server && starts(y, "sendto(") && y.at > cred && y.at < job) server = y.tid;
            if (y.at < files) continue;
            if (relay < 0 && (starts(y, "fsync(") || starts(y, "fdatasync("))) {
                durable = std::max(durable, y.at + y.took);
                synced += y.took;
                continue;
            }
            if (relay < 0 && y.tid != server &&
                ((starts(y, "connect(") && has(y, "AF_INET")) || (starts(y, "sendto(") && has(y, "ZVTR#")))) {
                // A kept connection starts with the jobs themselves.
                relay = y.at;
                relay_tid = y.tid;
                if (starts(y, "sendto(")) relay_cred = y.at;
                continue;
            }
            if (relay >= 0 && relay_cred < 0 && y.tid == relay_tid && starts(y, "sendto(") && has(y, "ZVTR#"))
                relay_cred = y.at;
            if (relay_cred >= 0 && ack < 0 && y.tid != relay_tid && y.tid != server && starts(y, "sendto(") &&
                has(y, "\\200\\0\\0\\4\\0\\0\\0\\1\""))
                ack = y.at;
            if (ack >= 0 && answer < 0 && y.tid == server && starts(y, "sendto(")) answer = y.at;
        }
        if (!server || relay < 0 || relay_cred < 0 || ack < 0 || answer < 0) continue;
        double v[] = {conn - x.at,      cred - conn,  job - cred,      files - job,
                      durable - files,  synced,       relay - durable, relay_cred - relay,
                      ack - relay_cred, answer - ack, ex - answer,     ex - x.at};
        for (size_t k = 0; k < legs.size(); k++) legs[k].ms.push_back(v[k]);
        (*counted)++;
    }
    return legs;
}

inline void print(const std::vector<Leg> &legs) {
    for (const Leg &l : legs) {
        if (l.ms.empty()) continue;
        std::vector<double> s = l.ms;
        std::sort(s.begin(), s.end());
        double sum = 0;
        for (double d : s) sum += d;
        printf("  %-44s %8.2f ms median, %6.2f mean, %6.2f 90th\n", l.name, s[s.size() / 2], sum / s.size(),
               s[s.size() * 9 / 10]);
    }
}

}  // namespace submitlegs

#endif
