// An outside scheduler for the tests, made of public calls only: it asks the central manager for
// the jobs (the Idle and Preempted steps) and the machines, and starts each step with
// zv_start_step where a plan says, or else on the first machine by name that takes it.
//
//   zv_test_ext_scheduler [-p <plan>] [-r <rounds>] [-i <interval ms>] [-n <steps>]
//
// The plan has one line per step: "<step id> <machine> [<machine>...]", one machine per task. A
// planned step whose start is refused is tried again in the next round; an unplanned one is tried
// on each machine in name order until one takes it. A Preempted step is restarted on its own
// machines (the request names none). Each request is printed with its answer:
//   start <step id> on <machine>[,<machine>...] -> <answer>
// The rounds end once -n steps were started, when a round finds no step to start after one was
// started, or after -r rounds (default 600). ZELVA_CONFIG names the cluster.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/ZvStart.h"
#include "api/zvapi.h"
#include "model/core/spec_numbers.h"

namespace {

struct Waiting {
    std::string id;
    int state;
};

std::string takeString(char *p) {
    std::string s = p ? p : "";
    free(p);
    return s;
}

// The Idle and Preempted steps the central manager knows, in its order.
std::vector<Waiting> waitingSteps() {
    std::vector<Waiting> out;
    void *q = zv_query(0);
    if (!q) return out;
    int count = 0, err = 0;
    if (zv_set_request(q, 1, nullptr, 0) == 0)
        for (void *job = zv_get_objs(q, 2, nullptr, &count, &err); job; job = zv_next_obj(q)) {
            void *step = nullptr;
            for (int rc = zv_get_data(job, ZV_DATA_JOB_FIRST_STEP, &step); rc == 0 && step;
                 rc = zv_get_data(job, ZV_DATA_JOB_NEXT_STEP, &step)) {
                char *id = nullptr;
                int state = -1;
                zv_get_data(step, ZV_DATA_STEP_ID, &id);
                zv_get_data(step, ZV_DATA_STEP_STATE, &state);
                std::string sid = takeString(id);
                if (state == 0 || state == 20) out.push_back({sid, state});
            }
        }
    zv_free_objs(q);
    zv_deallocate(q);
    return out;
}

// The machines whose execute-node daemon is up, by name.
std::vector<std::string> machines() {
    std::vector<std::string> out;
    void *q = zv_query(1);
    if (!q) return out;
    int count = 0, err = 0;
    if (zv_set_request(q, 1, nullptr, 1) == 0)
        for (void *m = zv_get_objs(q, 2, nullptr, &count, &err); m; m = zv_next_obj(q)) {
            char *name = nullptr, *state = nullptr;
            zv_get_data(m, ZV_DATA_MACH_NAME, &name);
            zv_get_data(m, ZV_DATA_MACH_STARTD_STATE, &state);
            std::string n = takeString(name), st = takeString(state);
            if (!n.empty() && st != "Down") out.push_back(n);
        }
    zv_free_objs(q);
    zv_deallocate(q);
    std::sort(out.begin(), out.end());
    return out;
}

int start(const std::string &id, const std::vector<std::string> &on) {
    std::vector<char *> list;
    for (const std::string &m : on) list.push_back(const_cast<char *>(m.c_str()));
    list.push_back(nullptr);
    ZvStartRequest r{};
    r.step_id = id.c_str();
    r.machines = list.data();
    int rc = zv_start_step(ZV_API_VERSION, &r, nullptr);
    std::string joined;
    for (const std::string &m : on) joined += (joined.empty() ? "" : ",") + m;
    printf("start %s on %s -> %d\n", id.c_str(), joined.empty() ? "-" : joined.c_str(), rc);
    fflush(stdout);
    return rc;
}

}  // namespace

int main(int argc, char **argv) {
    std::map<std::string, std::vector<std::string>> plan;
    int rounds = 600, interval_ms = 100, wanted = -1;
    int opt;
    while ((opt = getopt(argc, argv, "p:r:i:n:")) != -1) {
        switch (opt) {
            case 'p': {
                std::ifstream f(optarg);
                if (!f) {
                    perror(optarg);
                    return 2;
                }
                std::string line;
                while (std::getline(f, line)) {
                    std::istringstream in(line);
                    std::string id, m;
                    if (!(in >> id)) continue;
                    while (in >> m) plan[id].push_back(m);
                }
                break;
            }
            case 'r':
                rounds = atoi(optarg);
                break;
            case 'i':
                interval_ms = atoi(optarg);
                break;
            case 'n':
                wanted = atoi(optarg);
                break;
            default:
                fprintf(stderr, "usage: zv_test_ext_scheduler [-p plan] [-r rounds] [-i ms] [-n steps]\n");
                return 2;
        }
    }
    int started = 0, refused_all = 0;
    for (int round = 0; round < rounds; round++) {
        std::vector<Waiting> steps = waitingSteps();
        if (steps.empty() && started > 0 && wanted < 0) break;
        std::vector<std::string> free_machines = steps.empty() ? std::vector<std::string>() : machines();
        for (const Waiting &w : steps) {
            int rc = 1;
            if (w.state == 20) {
                rc = start(w.id, {});
            } else if (auto p = plan.find(w.id); p != plan.end()) {
                rc = start(w.id, p->second);
            } else {
                for (const std::string &m : free_machines)
                    if ((rc = start(w.id, {m})) == 0) break;
            }
            if (rc == 0) started++;
            if (rc == -7) refused_all++;
        }
        if (wanted >= 0 && started >= wanted) break;
        // Nothing can be started by one who may start nothing.
        if (refused_all > 0 && started == 0 && round > 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms));
    }
    printf("started %d\n", started);
    return 0;
}
