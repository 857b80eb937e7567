// Start of a parallel step against a serial one, on one host: a central manager's machine with
// the job queue daemon and three execute nodes under their masters; this process stands in for
// the negotiator and places each step itself.
//   - serial: from the start order (3) to the job's program running on its node;
//   - 3 x 4: from the start order of a parallel step placed on three nodes with four tasks each
//     to the last of its twelve tasks running (through tkd and the three node managers).
// Medians of the runs, in the same run of the cluster. Root only.
// Usage: bench_parallel [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Cluster.h"
#include "TestNegotiator.h"
#include "config/ConfigGeneration.h"
#include "config/ZvConfig.h"
#include "model/job/Node.h"
#include "model/job/NodeMachineUsage.h"
#include "security/AuthSettings.h"

using namespace zvcluster;

namespace {

double now_s() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Bench {
    Cluster c;
    ClusterUser u;
    std::unique_ptr<zvtest::TestNegotiator> cm;

    bool setUp() {
        std::string why;
        c.machines(4);
        c.machine(0).startd = false;
        for (size_t i = 1; i < 4; i++) c.machine(i).schedd = false;
        c.machine(0).stanza = "\tNEGOTIATOR = " + binDir() + "/zv_stand_in_daemon\n";
        if (!c.prepare(&why)) {
            fprintf(stderr, "%s\n", why.c_str());
            return false;
        }
        std::string text = slurp(c.configPath());
        size_t at = text.find("MUNGE_SOCKET = ");
        AuthSettings::setEnabled(true);
        AuthSettings::setMungeSocket(string(text.substr(at + 15, text.find('\n', at) - at - 15).c_str()));
        auto *g = new ConfigGeneration();
        g->loadText(text.c_str(), "", "zm1");
        ZvConfig::install(g);
        cm = std::make_unique<zvtest::TestNegotiator>("zm1", c.machine(0).addr);
        cm->leg(20, "StartdInfo", zvtest::TestNegotiator::rest(), zvtest::TestPeer::noAnswer());
        cm->leg(27, "StartdShutdown", zvtest::TestNegotiator::rest(), zvtest::TestPeer::noAnswer());
        u = c.user("zvbpar");
        if (u.name.empty()) return false;
        // Each task notes when it runs, then ends.
        c.writeFile(u, "task.sh", "#!/bin/sh\ndate +%s.%N > \"t.$ZELVA_STEP_ID.${ZELVA_TASK_ID:-s}\"\n");
        c.startAll();
        if (!c.waitFor("the stand-in negotiator started", [&] {
                return slurp(c.machine(0).masterLog()).find("Zelva_negotiator started") != std::string::npos;
            }))
            return false;
        std::vector<int> ports = c.portsOf("Zelva_negotiator");
        if (cm->listen(ports[0]) < 0 || cm->listen(ports[1]) < 0) return false;
        return c.waitFor("the job queue daemon and the execute nodes up", [&] {
            for (size_t i = 1; i < 4; i++)
                if (!Cluster::listening(c.machine(i).addr, c.portsOf("Zelva_startd")[0])) return false;
            return Cluster::listening(c.machine(0).addr, c.portsOf("Zelva_schedd")[0]);
        });
    }

    // The announced step of the job, placed on the machines.
    Step *announced(const std::string &step_id) {
        if (!c.waitFor("the step announced", [&] {
                for (const auto &r : cm->records())
                    if (r.number == 7)
                        for (const std::string &s : r.strings)
                            if (step_id.rfind(s + ".", 0) == 0) return true;
                return false;
            }))
            return nullptr;
        for (const auto &r : cm->records())
            if (r.number == 7)
                for (Element *e : r.elements)
                    if (Job *j = dynamic_cast<Job *>(e)) {
                        UiLink<Step> *sc = nullptr;
                        for (Step *s = j->getFirstStep(sc); s; s = j->getNextStep(sc))
                            if (std::string(s->id().c_str()) == step_id) return s;
                    }
        return nullptr;
    }

    // Seconds from the start order to the last of the step's tasks running; -1 on failure.
    double run(const std::string &name, const std::string &keywords, const std::vector<std::string> &machines,
               int tasks) {
        c.writeFile(u, name + ".cmd",
                    "# @ job_name = " + name + "\n" + keywords +
                        "# @ output = /dev/null\n# @ error = " + name + ".err\n# @ queue\n");
        std::string out, id = c.submit(u, 0, name + ".cmd", &out);
        if (id.empty()) return -1;
        std::string step_id = id + ".0";
        Step *step = announced(step_id);
        if (!step) return -1;
        UiLink<Node> *nc = nullptr;
        Node *node = step->nodes->first(nc);
        for (const std::string &m : machines) {
            NodeMachineUsage *use = NodeMachineUsage::allocate();
            use->machine_name = m.c_str();
            use->count = 1;
            node->machine_usages->append(use);
        }
        step->dispatch_time = static_cast<int>(time(nullptr));
        step->refreshMachineList();
        double t0 = now_s();
        if (cm->sendJobStart(step_id, step, c.machine(0).addr, c.portsOf("Zelva_schedd")[0]) != 1) return -1;
        double last = 0;
        bool ok = c.waitFor("every task running", [&] {
            last = 0;
            for (int t = 0; t < tasks; t++) {
                std::string f = c.home(u) + "/t." + step_id + "." + (tasks == 1 ? "s" : std::to_string(t));
                std::string v = slurp(f);
                if (v.empty()) return false;
                last = std::max(last, atof(v.c_str()));
            }
            return true;
        });
        c.waitFor("the step's end", [&] {
            for (const auto &r : cm->records())
                if (r.number == 10 && !r.strings.empty() && r.strings[0] == step_id) return true;
            return false;
        });
        return ok ? last - t0 : -1;
    }
};

}  // namespace

int main(int argc, char **argv) {
    int runs = argc > 1 ? atoi(argv[1]) : 5;
    if (geteuid() != 0) {
        fprintf(stderr, "bench_parallel runs the masters as root\n");
        return 1;
    }
    Bench b;
    if (!b.setUp()) return 1;
    std::vector<double> serial, parallel;
    for (int i = 0; i < runs; i++) {
        double s =
            b.run("s" + std::to_string(i), "# @ executable = " + b.c.home(b.u) + "/task.sh\n", {"zm2"}, 1);
        double p = b.run("p" + std::to_string(i),
                         "# @ job_type = parallel\n# @ node = 3\n# @ tasks_per_node = 4\n# @ executable = " +
                             binDir() + "/tkd\n# @ arguments = ./task.sh\n",
                         {"zm2", "zm3", "zm4"}, 12);
        if (s < 0 || p < 0) {
            fprintf(stderr, "run %d failed (serial %.3f, parallel %.3f)\n", i, s, p);
            return 1;
        }
        serial.push_back(s);
        parallel.push_back(p);
    }
    double ms = median(serial) * 1000, mp = median(parallel) * 1000;
    printf("start order to running, median of %d runs (POLLING_FREQUENCY = 1, prestarted starters)\n", runs);
    printf("  serial step, 1 task:           %8.1f ms\n", ms);
    printf("  parallel step, 3 x 4 tasks:    %8.1f ms\n", mp);
    printf("  ratio:                         %8.2f (goal: within 3)\n", ms > 0 ? mp / ms : 0);
    b.c.stopAll();
    return 0;
}
