// In one process: execute-node reports of 1,000 simulated machines applied by the negotiator, each
// machine's reports on its own report queue. Prints the reports applied per second and, meanwhile,
// how long a transaction waits to take "Update Queues" (average, 99th percentile, longest).
//   bench_machine_reports [machines] [reports per machine]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cm.h"
#include "cmMachine.h"
#include "config/ConfigGeneration.h"
#include "config/ZvConfig.h"
#include "fwork/MachineQueue.h"
#include "log/dprintf.h"
#include "machine/ServerPath.h"
#include "model/core/Element.h"
#include "model/machine/Machine.h"
#include "model/machine/ZvRunclass.h"
#include "model/machine/ZvRunpolicy.h"
#include "stream/NetRecordStream.h"
#include "stream/ZvStream.h"
#include "trans/StartdReportLocalTransaction.h"

namespace {

// One report block of machine name as its execute-node daemon routes it; load varies per report.
datum reportBlock(const std::string &name, int round) {
    ZvMachine *m = new ZvMachine();
    m->name(string(name.c_str()));
    m->set_startd_state("Idle");
    // Cycles through seven values, 0.0 to 0.6; round 7 is back at 0.0.
    m->set_load_average(0.1 * (round % 7));
    m->set_real_memory(4096);
    m->set_swap_space(8192 + 6000LL * round);
    m->set_cpus(8);
    // The configuration time differs from 1000 only in every third round after round 0: rounds 0
    // to 4 give 1000, 1000, 1000, 1003, 1000. So some reports bring a changed time and others
    // repeat the last one.
    m->set_startd_configtime(1000 + (round % 3 == 0 ? round : 0));
    ZvRunpolicy *rp = new ZvRunpolicy();
    rp->add_runclass(new ZvRunclass(string("batch"), 4));
    rp->add_runclass(new ZvRunclass(string("short"), 2));
    m->setCurrentRunpolicy(rp);
    ZvStream mem(NetRecordStream::growable);
    // The route flag is set before anything is encoded. Its 20 is the same number main gives to
    // the transaction that takes this block.
    mem.setRouteFlag(NetStream::makeRouteFlag(NetStream::ROUTE_STARTD, NetStream::ROUTE_CM, 20));
    mem.encode();
    Element::route_encode(mem, m);
    zv_release_element(m);
    datum d;
    d.dsize = static_cast<int>(mem.bufferSize());
    // The bytes are copied to the heap because mem, which holds the encoded form, ends with this
    // function.
    d.dptr = static_cast<char *>(malloc(d.dsize));
    memcpy(d.dptr, mem.bufferData(), d.dsize);
    return d;
}

}  // namespace

int main(int argc, char **argv) {
    int machines = argc > 1 ? atoi(argv[1]) : 1000;
    int rounds = argc > 2 ? atoi(argv[2]) : 20;
    dprintf_set_flags(0);
    // The simulated machines have no addresses: no name service is asked.
    Machine::resolveHost = [](const char *name, string &official, Vector<string> &) {
        official = name;
        return true;
    };
    ConfigGeneration *g = new ConfigGeneration();
    g->loadText("MACHINE_LIST = cm1\nNEGOTIATOR_INTERVAL = 0\nMACHINE_UPDATE_INTERVAL = 0\n",
                "default: type = user\n  maxjobs = -1\n", "cm1");
    ZvConfig::install(g);
    cm *c = new cm();
    c->init_params();
    std::vector<cmMachine *> ms;
    // blocks[i][r] is the report of machine i in round r. All are built before the clock starts,
    // so encoding is not part of the measured rate.
    std::vector<std::vector<datum>> blocks(machines);
    for (int i = 0; i < machines; i++) {
        char name[32];
        snprintf(name, sizeof name, "node%04d", i);
        ms.push_back(dynamic_cast<cmMachine *>(Machine::get_machine(name)));
        for (int r = 0; r < rounds; r++) blocks[i].push_back(reportBlock(name, r));
    }
    // done is shared by both threads and so is atomic. waits_us is a plain vector: only the prober
    // touches it until join, and main reads it after that.
    std::atomic<bool> done{false};
    std::vector<double> waits_us;
    std::thread prober([&] {
        while (!done) {
            // Only the time to get the lock is recorded; the lock is released before the vector
            // grows, so the bookkeeping does not lengthen the hold.
            auto t0 = std::chrono::steady_clock::now();
            c->lockQueues("bench");
            auto t1 = std::chrono::steady_clock::now();
            c->unlockQueues("bench");
            waits_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            // The pause keeps the prober from competing for the lock without a break and slowing
            // the work it watches.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    auto start = std::chrono::steady_clock::now();
    // Rounds are the outer loop, so every machine gets report r before any gets r + 1. The load
    // spreads over all the queues, and each machine's reports are queued in round order.
    for (int r = 0; r < rounds; r++)
        for (int i = 0; i < machines; i++)
            ms[i]->reportQueue()->enQueue(new StartdReportLocalTransaction(20, ms[i], blocks[i][r]), ms[i]);
    // The clock stops only after each queue has been drained and the count of update threads has
    // come down to 0; stopping earlier would leave out reports still being applied.
    for (cmMachine *m : ms) m->reportQueue()->drain(0);
    while (cmMachine::update_threads.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto end = std::chrono::steady_clock::now();
    // Set after the end time is taken, so the prober's last pause is not charged to the reports.
    done = true;
    prober.join();
    double secs = std::chrono::duration<double>(end - start).count();
    // Widened before the multiplication, so that large arguments do not overflow an int.
    long total = static_cast<long>(machines) * rounds;
    std::sort(waits_us.begin(), waits_us.end());
    double avg = 0;
    for (double w : waits_us) avg += w;
    avg = waits_us.empty() ? 0 : avg / waits_us.size();
    // The index is cut down to a whole number and stays below the size: 150 sorted waits give
    // 148.5, so element 148. An empty list has no such element and gives 0.
    double p99 = waits_us.empty() ? 0 : waits_us[static_cast<size_t>(waits_us.size() * 0.99)];
    double longest = waits_us.empty() ? 0 : waits_us.back();
    printf("%d machines, %d reports each: %ld reports in %.3f s = %.0f reports/s\n", machines, rounds, total,
           secs, total / secs);
    printf(
        "\"Update Queues\" wait meanwhile (%zu probes): average %.1f us, 99th percentile %.1f us, longest "
        "%.1f us\n",
        waits_us.size(), avg, p99, longest);
    printf("server list: %zu machines\n", c->serverPath().size());
    // _exit does not flush stdio buffers, so without this the results could be lost when the
    // output is a pipe or a file.
    fflush(stdout);
    _exit(0);
}
