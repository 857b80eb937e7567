// One hold-and-defer cycle in one process over 10,000 idle steps (taken from a generated job
// stream, as a job queue daemon sends them) and 1,000 machines on the server list. Prints the time
// of the cycle (and of the one after it), the resident memory per step, then the time per cycle
// and the longest wait of a transaction for "Update Queues" over a few seconds of cycles with no
// re-read of the configuration and as long with a re-read every second, and their ratio.
// Before that, the cycles that fill the machines are timed again in child runs of the same program, one
// where every machine has two consumables (ConsumableCpus, ConsumableMemory) and every step asks
// for both, one with none, and their ratio printed; and two child runs over the same stream, one
// hold-and-defer and one backfill (every step with a wall-clock limit; the first cycle fills the
// machines, so the next one has a top dog with time points), print both schedulers' cycles, the
// ratio of the cycles over the filled machines and the longest wait for "Update Queues" meanwhile.
// With the argument "reservations", only the backfill cycle with 100 advance reservations (ten
// machines each, two hours ahead, so the steps must be checked against them but fit before them)
// beside the same cycle with none, best of three each, and their ratio. With "bound", the backfill
// cycle with 50 active reservations (ten machines each) and 20 % of the steps bound to them beside
// the same load unbound (the reservations there too), best of three each, and their ratio. With
// "preemption", the backfill cycle over the filled machines where the large steps may suspend the
// small ones, every machine with an IP adapter and ConsumableCpus (every step asking for both)
// beside the same without either, best of three each, and their ratio. With "floating", the
// backfill cycle over the filled machines with a floating resource of 3,000 and ConsumableCpus on
// every machine (every step asking for one of each) beside the same without either, best of three
// each, and their ratio.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchNegotiator.h"
#include "ClassRec.h"
#include "NegotiatorFeed.h"
#include "Scheduler.h"
#include "SerialNode.h"
#include "cm.h"
#include "cmJob.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "config/ConfigGeneration.h"
#include "config/ConfigHold.h"
#include "config/HostsFile.h"
#include "config/ZvConfig.h"
#include "fwork/OutboundTransAction.h"
#include "fwork/SemaphoreConfig.h"
#include "fwork/ZvNetProcess.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "machine/RunClassRec.h"
#include "machine/ServerPath.h"
#include "model/core/Element.h"
#include "model/job/AdapterReq.h"
#include "model/job/Credential.h"
#include "model/job/JobStep.h"
#include "model/job/Node.h"
#include "model/job/StepVars.h"
#include "model/job/Task.h"
#include "model/machine/CpuManager.h"
#include "model/machine/Machine.h"
#include "model/machine/RSetReq.h"
#include "model/machine/ZvAdapter.h"
#include "model/machine/ZvMachine.h"
#include "model/machine/ZvResource.h"
#include "reservation/ReservationQueues.h"
#include "reservation/cmReservation.h"
#include "stream/ZvStream.h"
#include "thread/ZvClock.h"

namespace {

const int kJobs = 1000, kStepsPerJob = 10, kMachines = 1000;
// In a child run: every machine has two consumables and every step asks for both.
bool consumables = false;
// In a child run: the backfill scheduler (else hold-and-defer); the scheduler comparison.
bool backfill = false, compare = false;
// In a child run: 100 advance reservations under backfill.
bool reservations = false;
const int kReservations = 100, kMachinesPerReservation = 10;
// In a child run: 50 active reservations; with bound, every fifth job's steps bound to one.
bool active = false, bound = false;
const int kActive = 50;
// In a child run: backfill with large steps that may suspend small ones; with adapters, every
// machine has an IP adapter and ConsumableCpus and every step asks for both.
bool preempting = false, adapters = false;
// In a child run: backfill with a floating resource and ConsumableCpus, every step asking for both.
bool floating_res = false;

long rssKb() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

Job *makeJob(int n) {
    return bench::idleJob(n, kStepsPerJob, [n](JobStep *s, int) {
        s->stepVars()->wallClockLimit = 3600;
        if (bound && n % 5 == 0) s->reservation_id = string::format("m2.%d.r", (n / 5) % kActive + 1);
        Node *nd = zvtest::serial_node();
        if (consumables) {
            UiLink<Task> *tc = nullptr;
            Task *t = nd->getFirstTask(tc);
            t->addResourceReq("ConsumableCpus", 1);
            t->addResourceReq("ConsumableMemory", 100);
        }
        if (floating_res) {
            UiLink<Task> *tc = nullptr;
            Task *t = nd->getFirstTask(tc);
            t->addResourceReq("ConsumableCpus", 1);
            t->addResourceReq("lic", 1);
        }
        if (adapters) {
            UiLink<Task> *tc = nullptr;
            nd->getFirstTask(tc)->addResourceReq("ConsumableCpus", 1);
            AdapterReq *r = AdapterReq::allocate();
            r->name = "ethernet";
            r->protocol = "MPI";
            r->subsystem = AdapterReq::IP;
            r->sharing = 1;
            r->instances = 1;
            s->adapter_requirements->append(r);
        }
        s->nodes->append(nd);
    });
}

// Reservation m2.<r+1>.r on the ten machines x<10r> on, from start (plus spread seconds per r)
// for duration seconds, in state; users may use it besides its owner.
void reserve(int r, long long start, int spread, int duration, int state, const std::vector<string> &users) {
    cmReservation *res = new cmReservation();
    res->get_ref("bench");
    res->schedd_host = "m2";
    res->rid = r + 1;
    res->reservation_id = string::format("m2.%d.r", r + 1);
    res->owner = "ann";
    res->zv_group = "No_Group";
    for (const string &u : users) res->users.insert(u);
    res->setReservationStartTime(static_cast<int>(start + static_cast<long long>(spread) * r), 0);
    res->duration = duration;
    res->reservation_state_code = state;
    std::vector<cmMachine *> ms;
    for (int k = 0; k < kMachinesPerReservation; k++)
        ms.push_back(dynamic_cast<cmMachine *>(
            Machine::get_machine(string::format("x%d", r * kMachinesPerReservation + k).c_str())));
    res->addMachines(ms);
    res->initializeCM(nullptr, nullptr);
    enqueue_reservation(res, false);
    res->rel_ref("bench");
}

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Runs this program with the mode as its argument; the seconds of its first two cycles (of the
// cycle over the filled machines, for the scheduler comparison, and of the filling one in *fill).
double childCycles(const char *mode, double *fill = nullptr) {
    std::string out = bench::runSelf("bench_negotiator_cycle", mode);
    std::fputs(out.c_str(), stdout);
    if (fill) {
        size_t f = out.find("filling cycle ");
        *fill = f == std::string::npos ? -1 : std::atof(out.c_str() + f + 14);
    }
    size_t at = out.find("filling cycles: ");
    if (at == std::string::npos) at = out.find("measured cycle: ");
    return at == std::string::npos ? -1 : std::atof(out.c_str() + at + 16);
}

}  // namespace

int main(int argc, char **argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    // The best of three runs each, alternating, against the noise of a shared machine.
    auto bestOfThree = [](const char *a_mode, const char *b_mode, double &a_best, double &b_best) {
        a_best = b_best = -1;
        for (int k = 0; k < 3; k++) {
            double a = childCycles(a_mode), b = childCycles(b_mode);
            if (a > 0 && (a_best < 0 || a < a_best)) a_best = a;
            if (b > 0 && (b_best < 0 || b < b_best)) b_best = b;
        }
    };
    if (mode == "bound") {
        // The bound load beside the same steps unbound, with no reservation and with the same
        // reservations (whose free machines the unbound steps may not use); each the best of three.
        const char *modes[] = {"backfill", "backfill_active", "backfill_bound"};
        double fill[3] = {-1, -1, -1}, next[3] = {-1, -1, -1};
        for (int k = 0; k < 3; k++)
            for (int m = 0; m < 3; m++) {
                double f = -1, n = childCycles(modes[m], &f);
                if (f > 0 && (fill[m] < 0 || f < fill[m])) fill[m] = f;
                if (n > 0 && (next[m] < 0 || n < next[m])) next[m] = n;
            }
        auto ratio = [](double a, double b) { return a > 0 && b > 0 ? a / b : -1.0; };
        std::printf(
            "20 %% of the steps bound to %d active reservations, to the same steps unbound with no "
            "reservation: filling cycle %.3f, cycle over the filled machines %.3f\n",
            kActive, ratio(fill[2], fill[0]), ratio(next[2], next[0]));
        std::printf(
            "the same, to the same steps unbound beside the same reservations: filling cycle %.3f, cycle "
            "over "
            "the filled machines %.3f\n",
            ratio(fill[2], fill[1]), ratio(next[2], next[1]));
        return 0;
    }
    if (mode == "preemption") {
        double plain, with;
        bestOfThree("backfill_preempt", "backfill_preempt_adapters", plain, with);
        std::printf(
            "ratio of the backfill cycles planning preemptions over the filled machines, an IP adapter "
            "and ConsumableCpus on every machine to neither: %.3f\n",
            plain > 0 && with > 0 ? with / plain : -1.0);
        return 0;
    }
    if (mode == "floating") {
        double plain, with;
        bestOfThree("backfill", "backfill_floating", plain, with);
        std::printf(
            "ratio of the backfill cycles over the filled machines, a floating resource and ConsumableCpus "
            "on every machine to neither: %.3f\n",
            plain > 0 && with > 0 ? with / plain : -1.0);
        return 0;
    }
    if (mode == "reservations") {
        double none, with;
        bestOfThree("backfill", "backfill_res", none, with);
        std::printf("ratio of the backfill cycles over the filled machines, %d reservations to none: %.3f\n",
                    kReservations, none > 0 && with > 0 ? with / none : -1.0);
        return 0;
    }
    if (mode.empty()) {
        double none, cons;
        bestOfThree("none", "consumables", none, cons);
        std::printf("ratio of the filling cycles, two consumables configured and asked to none: %.3f\n",
                    none > 0 && cons > 0 ? cons / none : -1.0);
        double hd, bf;
        bestOfThree("holddefer", "backfill", hd, bf);
        std::printf("ratio of the cycles over the filled machines, backfill to hold-and-defer: %.3f\n",
                    hd > 0 && bf > 0 ? bf / hd : -1.0);
        std::fflush(stdout);
    }
    consumables = mode == "consumables";
    reservations = mode == "backfill_res";
    bound = mode == "backfill_bound";
    active = bound || mode == "backfill_active";
    adapters = mode == "backfill_preempt_adapters";
    preempting = adapters || mode == "backfill_preempt";
    floating_res = mode == "backfill_floating";
    backfill = mode == "backfill" || reservations || active || preempting || floating_res;
    compare = backfill || mode == "holddefer";
    // Names from a hosts file of our own: no name service is asked for the 1,000 machines.
    char dir[] = "/tmp/zv-bench-cycle-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    std::string hosts = std::string(dir) + "/hosts";
    std::string machines = "m2";
    {
        std::ofstream h(hosts);
        h << "127.62.0.1 m2\n";
        for (int i = 0; i < kMachines; i++) {
            h << "127.62." << 1 + i / 250 << "." << 1 + i % 250 << " x" << i << "\n";
            machines += string::format(" x%d", i).c_str();
        }
    }
    HostsFile::usePath(hosts);
    const std::string config_text =
        "MACHINE_LIST = " + machines + "\nHOSTS_FILE = " + hosts +
        "\nNEGOTIATOR_INTERVAL = 0\nMACHPRIO = 0 - LoadAvg\n" +
        (consumables ? "SCHEDULE_BY_RESOURCES = ConsumableCpus ConsumableMemory\n" : "") +
        (backfill ? "SCHEDULER_TYPE = BACKFILL\n" : "") +
        (preempting ? "PREEMPT_CLASS[large] = ENOUGH:SU { small }\n" : "") +
        (adapters ? "SCHEDULE_BY_RESOURCES = ConsumableCpus\n" : "") +
        (floating_res ? "FLOATING_RESOURCES = lic(3000)\nSCHEDULE_BY_RESOURCES = ConsumableCpus lic\n" : "");
    const std::string admin_text = "default: type = user\n  maxjobs = -1\n";
    ConfigGeneration *g = new ConfigGeneration();
    g->loadText(config_text.c_str(), admin_text.c_str(), "m2");
    ZvConfig::install(g);
    dprintf_set_flags(0);
    // The scheduler comparison logs as a running negotiator does, through a printer (a process
    // without one pays for every line it does not print).
    if (compare) Printer::setDefPrinter(new Printer(new PrinterToFile(stderr, "stderr", 0), D_ALWAYS));
    cm *c = new cm();
    c->init_params();
    ZvMachine::queueFcn = &zvtest::dropOrder;
    cmMachine *schedd = dynamic_cast<cmMachine *>(Machine::get_machine("m2"));
    schedd->machineLock("bench");
    schedd->set(cmMachine::SCHEDD_UP, true);
    schedd->machineUnlock("bench");

    if (active) {
        // Active from a minute ago for four hours, on ten machines each; every user of the jobs may
        // use them. Made before the jobs arrive, so the bound steps find them.
        std::vector<string> users;
        for (int u = 0; u < 50; u++) users.push_back(string::format("u%d", u));
        c->lockQueues("bench");
        for (int r = 0; r < kActive; r++)
            reserve(r, ZvClock::seconds() - 60, 0, 4 * 3600, Reservation::ACTIVE, users);
        c->unlockQueues("bench");
    }

    // The jobs as a job queue daemon writes them, then read back as the negotiator reads them.
    ZvStream out(NetRecordStream::growable);
    out.setRouteFlag(NetStream::makeRouteFlag(NetStream::ROUTE_SCHEDD, NetStream::ROUTE_CM, 7));
    out.encode();
    for (int n = 1; n <= kJobs; n++) {
        Job *j = makeJob(n);
        Element::route_encode(out, j);
        zv_release_element(j);
    }
    IntElement end(9);
    Element::route_encode(out, &end);
    datum d{const_cast<char *>(out.bufferData()), static_cast<int>(out.bufferSize())};
    long rss0 = rssKb();
    ZvStream in(d);
    in.setRouteFlag(NetStream::makeRouteFlag(NetStream::ROUTE_SCHEDD, NetStream::ROUTE_CM, 7));
    std::vector<cmJob *> list;
    if (c->receive_steps(in, schedd, list) != 1) {
        std::fprintf(stderr, "the generated stream did not read back\n");
        return 1;
    }
    c->lockQueues("bench");
    c->process_received_steps(list, schedd);
    c->unlockQueues("bench");
    long rss1 = rssKb();

    ServerPath &sp = c->serverPath();
    for (int i = 0; i < kMachines; i++) {
        cmMachine *m = dynamic_cast<cmMachine *>(Machine::get_machine(string::format("x%d", i).c_str()));
        m->machineLock("bench");
        m->max_starters = 4;
        m->set_load_average((i % 10) * 0.1);
        m->set_real_memory(4096);
        m->set_swap_space(1 << 20);
        m->set_disk(1 << 20);
        for (const char *cls : {"small", "large"}) m->get_runclass(c->getClass(cls))->max_count = 2;
        if (consumables) {
            SimpleVector<string> list(0, 5);
            list.insert("ConsumableCpus(4)");
            list.insert("ConsumableMemory(4096)");
            m->configureResources(list);
        }
        if (floating_res) {
            SimpleVector<string> list(0, 5);
            list.insert("ConsumableCpus(4)");
            m->configureResources(list);
        }
        if (adapters) {
            SimpleVector<string> list(0, 5);
            list.insert("ConsumableCpus(4)");
            m->configureResources(list);
            m->ensureIpAdapter();
            m->cpuManager()->setCpus(4);
            m->rset_support_type(RSetReq::RSET_CONSUMABLE_CPUS);
        }
        m->serverpath_machprio = m->evaluateMachprio();
        m->machineUnlock("bench");
        sp.writeLock("bench");
        sp.insert(m);
        sp.unlock("bench");
    }

    if (reservations) {
        // Each on ten machines of its own, starting two hours on: every placement is tested
        // against them, and none is in the way of a step of one hour.
        c->lockQueues("bench");
        for (int r = 0; r < kReservations; r++)
            reserve(r, ZvClock::seconds() + 7200, 60, 1800, Reservation::WAITING, {});
        c->unlockQueues("bench");
    }

    // A transaction's view: how long "Update Queues" keeps it waiting while cycles run.
    std::atomic<bool> running{true};
    std::mutex waits_lock;
    std::vector<double> waits;
    std::thread probe([&] {
        while (running) {
            auto a = std::chrono::steady_clock::now();
            c->lockQueues("probe");
            auto b = std::chrono::steady_clock::now();
            c->unlockQueues("probe");
            {
                std::lock_guard<std::mutex> g(waits_lock);
                waits.push_back(seconds(a, b));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    auto started = [&] {
        int pending = 0;
        for (int n = 1; n <= kJobs; n++)
            for (int i = 0; i < kStepsPerJob; i++) {
                cmStep *s = c->findStep(string::format("m2.%d.%d", n, i));
                if (s && s->state_code == Step::STATE_PENDING) pending++;
            }
        return pending;
    };
    // Each cycle under a hold of the configuration in force, as the negotiate thread's turn.
    auto cycle = [&] {
        ConfigHold hold;
        auto a = std::chrono::steady_clock::now();
        if (compare)
            c->getScheduler()->do_dispatching();
        else
            c->do_negotiations();
        return seconds(a, std::chrono::steady_clock::now());
    };
    if (compare) {
        // The first cycle fills the machines (its steps run from then on, with their ends); the
        // second is the one over a full cluster, the one every later cycle resembles.
        double fill = cycle();
        int filled = started();
        {
            std::lock_guard<std::mutex> g(waits_lock);
            waits.clear();
        }
        double measured = cycle();
        // The probe notes the wait it was in once it has the lock.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        double longest = 0;
        {
            std::lock_guard<std::mutex> g(waits_lock);
            for (double w : waits) longest = std::max(longest, w);
        }
        std::printf(
            "%s: filling cycle %.3f s (%d steps started), next cycle %.4f s (%d started), longest "
            "\"Update Queues\" wait meanwhile %.4f s; measured cycle: %.5f s\n",
            mode.c_str(), fill, filled, measured, started(), longest, measured);
        std::fflush(stdout);
        running = false;
        probe.join();
        unlink(hosts.c_str());
        rmdir(dir);
        _exit(0);
    }
    double firstCycle = cycle();
    int first = started();
    double secondCycle = cycle();
    int both = started();
    if (!mode.empty()) {
        // The cycles that fill the machines, until one starts nothing more.
        double filling = firstCycle + secondCycle;
        int cycles = 2, now = both;
        for (int last = -1; now != last && cycles < 8; cycles++) {
            last = now;
            filling += cycle();
            now = started();
        }
        // What the steps hold of the first machine's consumables shows they were counted.
        cmMachine *x0 = dynamic_cast<cmMachine *>(Machine::get_machine("x0"));
        ZvResource *cpus = x0 ? x0->findResource("ConsumableCpus") : nullptr;
        std::printf(
            "%s: first cycle %.3f s (%d steps started), second %.3f s (%d in both), %d cycles to fill "
            "(%d started), x0 ConsumableCpus free %lld; filling cycles: %.4f s\n",
            mode.c_str(), firstCycle, first, secondCycle, both, cycles, now,
            cpus ? static_cast<long long>(cpus->available()) : -1LL, filling);
        std::fflush(stdout);
        running = false;
        probe.join();
        unlink(hosts.c_str());
        rmdir(dir);
        _exit(0);
    }
    // Then cycles over the filled machines for a few seconds with no re-read, and as long again
    // with a re-read of the configuration every second (what SIGHUP does: the configuration lock
    // held exclusively, a new generation put in force, the machine records renewed, the
    // negotiator's own re-read).
    struct Phase {
        int cycles = 0;
        double total = 0, longestCycle = 0, longestWait = 0;
        int rereads = 0;
    };
    auto runPhase = [&](bool rereading) {
        Phase ph;
        {
            std::lock_guard<std::mutex> g(waits_lock);
            waits.clear();
        }
        std::atomic<bool> phase_on{true};
        std::atomic<int> rereads{0};
        std::thread rereader([&] {
            while (rereading && phase_on) {
                for (int k = 0; k < 100 && phase_on; k++)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                if (!phase_on) break;
                ConfigGeneration *ng = new ConfigGeneration();
                ng->loadText(config_text.c_str(), admin_text.c_str(), "m2");
                SemaphoreConfig &cfg = SemaphoreConfig::theLock();
                cfg.p();
                ZvConfig::install(ng);
                ZvNetProcess::renewMachineRecords();
                c->do_reconfig();
                cfg.v();
                rereads++;
            }
        });
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end) {
            double t = cycle();
            ph.cycles++;
            ph.total += t;
            ph.longestCycle = std::max(ph.longestCycle, t);
            // The negotiator never runs cycles back to back (its minimum cycle delay).
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        phase_on = false;
        rereader.join();
        ph.rereads = rereads;
        std::lock_guard<std::mutex> g(waits_lock);
        for (double w : waits) ph.longestWait = std::max(ph.longestWait, w);
        return ph;
    };
    Phase none = runPhase(false);
    Phase reread = runPhase(true);
    running = false;
    probe.join();
    std::printf("steps %d, machines %d\n", kJobs * kStepsPerJob, kMachines);
    std::printf("first cycle: %.3f s (%d steps started)\n", firstCycle, first);
    std::printf("second cycle: %.3f s (%d steps started in both)\n", secondCycle, both);
    std::printf("resident memory per step: %.1f KB\n",
                static_cast<double>(rss1 - rss0) / (kJobs * kStepsPerJob));
    for (auto *ph : {&none, &reread})
        std::printf(
            "%s: %d cycles, %.4f s per cycle (longest %.4f s), longest \"Update Queues\" wait %.4f s, "
            "%d re-reads\n",
            ph == &none ? "no re-read" : "re-read every second", ph->cycles, ph->total / ph->cycles,
            ph->longestCycle, ph->longestWait, ph->rereads);
    std::printf("ratio of the time per cycle, re-read every second to none: %.3f\n",
                (reread.total / reread.cycles) / (none.total / none.cycles));
    std::fflush(stdout);
    unlink(hosts.c_str());
    rmdir(dir);
    _exit(0);
}
