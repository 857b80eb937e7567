// What the whole-process benchmarks of the commands share: a stand-in's answer of objects under
// the negotiator's route word, and a command run with its output counted, best of a few runs.
#ifndef ZV_BENCH_BENCHCOMMAND_H
#define ZV_BENCH_BENCHCOMMAND_H

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "TestPeer.h"
#include "model/core/Context.h"
#include "model/core/Element.h"
#include "stream/RouteWord.h"

namespace bench {

using zvtest::PeerRecord;
using zvtest::TestPeer;

// The returned answer calls make anew for each request and gives up what it returns, so make must
// hand over elements that it doesn't need afterwards.
inline TestPeer::Answer answerOf(std::function<std::vector<Element *>(const PeerRecord &)> make) {
    return [make](ZvStream &s, const PeerRecord &r, int) {
        s.encode();
        unsigned int saved = s.routeFlag();
        s.setRouteFlag(zv_route_word(ZV_KIND_NEGOTIATOR, ZV_KIND_CLIENT, r.number));
        bool ok = true;
        for (Element *e : make(r)) {
            // After a failed encode nothing more is sent, but the loop goes on so that the
            // remaining elements are still let go.
            if (ok) ok = Element::route_encode(s, e);
            Context *c = dynamic_cast<Context *>(e);
            // A Context that still has references gives one back; other elements are released
            // outright.
            if (c && c->display_ref() > 0)
                c->rel_ref(nullptr);
            else
                zv_release_element(e);
        }
        s.setRouteFlag(saved);
        // The closing integer 0 goes out under the restored route flag, and is deallocated even
        // when a failure kept it from being sent.
        Element *end = Element::allocate_int(0);
        ok = ok && Element::route_encode(s, end) && s.endofrecord(true);
        end->deallocate();
        return ok;
    };
}

struct Run {
    // Starts far above a real run's time, so the first run replaces it; 1e9 left in a result means
    // that no run was measured.
    double secs = 1e9;
    long long bytes = 0;
    long maxrss_kb = 0;
};

// Runs the command with its output counted (and dropped); the best of runs.
inline Run measure(const std::string &bin, const std::vector<std::string> &args, const std::string &cfg,
                   int runs) {
    Run best;
    for (int k = 0; k < runs; k++) {
        int p[2];
        if (pipe(p) != 0) return best;
        // Taken before the fork, so the time covers process creation and exec as well as the
        // command's work.
        auto t0 = std::chrono::steady_clock::now();
        pid_t pid = fork();
        if (pid == 0) {
            dup2(p[1], 1);
            close(p[0]);
            close(p[1]);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            setenv("ZELVA_CONFIG", cfg.c_str(), 1);
            setenv("ZELVA_HOSTNAME", "zc1", 1);
            setenv("TZ", "UTC", 1);
            std::vector<char *> argv;
            std::vector<std::string> a = args;
            for (auto &s : a) argv.push_back(s.data());
            argv.push_back(nullptr);
            execv(bin.c_str(), argv.data());
            _exit(127);
        }
        // While the parent held a write end, the read loop would never see end of file.
        close(p[1]);
        long long bytes = 0;
        char buf[65536];
        ssize_t n;
        while ((n = read(p[0], buf, sizeof buf)) > 0) bytes += n;
        close(p[0]);
        int st = 0;
        struct rusage ru {};
        // Waiting comes after draining, as a child blocked on a full pipe could not exit; wait4
        // reports this child's usage alone.
        wait4(pid, &st, 0, &ru);
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // Runs of 0.30, 0.25 and 0.28 seconds leave 0.25, while bytes keeps the last run's count
        // and maxrss_kb the largest peak.
        if (secs < best.secs) best.secs = secs;
        best.bytes = bytes;
        if (ru.ru_maxrss > best.maxrss_kb) best.maxrss_kb = ru.ru_maxrss;
    }
    return best;
}

}  // namespace bench

#endif
