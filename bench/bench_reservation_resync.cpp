// Whole-process run: a negotiator just started takes 1,000 reservations from two job queue daemon
// stand-ins (500 each, two machines of 1,000 apiece, none overlapping) in their resync dialogues
// (132), both at once. Prints, for three starts of the negotiator, the time from the first
// dialogue's start to the last one's end, and each daemon's.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchDaemons.h"
#include "ReservationSync.h"
#include "ScheddStandIn.h"
#include "TempDir.h"
#include "TestMunged.h"
#include "config/HostsFile.h"
#include "stream/NetRecordStream.h"

using namespace zvtest;

namespace {

const int kReservations = 1000, kMachines = 1000;

// Daemon d's (0 or 1) reservations: every other one of the thousand, two machines each, an hour
// apart from each other on their machines.
std::vector<Element *> reservationsOf(int d, const std::string &host, long long now) {
    std::vector<Element *> out;
    for (int i = d; i < kReservations; i += 2) {
        Reservation *r = Reservation::allocate();
        r->schedd_host = host.c_str();
        r->rid = i + 1;
        r->reservation_id = string::format("%s.%d.r", host.c_str(), i + 1);
        r->owner = "ann";
        r->zv_group = "No_Group";
        r->creation_time = static_cast<int>(now);
        int slot = i / (kMachines / 2);
        r->setReservationStartTime(static_cast<int>(now + 3600 + 7200LL * slot), 0);
        r->duration = 3600;
        r->reservation_state_code = Reservation::WAITING;
        int first = (2 * i) % kMachines;
        r->reserved_nodes.insert(string::format("x%d", first));
        r->reserved_nodes.insert(string::format("x%d", first + 1));
        out.push_back(r);
    }
    return out;
}

double since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main() {
    TestMunged munged;
    if (!bench::startMunged(munged, "")) return 1;
    NetRecordStream::timeout_interval = 600;
    TempDir tmp("zv-bench-resync");
    std::string hosts = tmp / "hosts", machines = "cm1 m2 m3";
    {
        std::ofstream h(hosts);
        h << "127.63.0.1 cm1\n127.63.0.2 m2\n127.63.0.3 m3\n";
        for (int i = 0; i < kMachines; i++) {
            h << "127.63." << 1 + i / 250 << "." << 1 + i % 250 << " x" << i << "\n";
            machines += " x" + std::to_string(i);
        }
    }
    HostsFile::usePath(hosts);
    ScheddStandIn m2("m2", "127.63.0.2"), m3("m3", "127.63.0.3");
    MasterStandIn master("cm1", "127.63.0.1");
    int sp = m2.listen(0), mp = master.listen(0);
    if (m3.listen(sp) != sp) {
        fprintf(stderr, "the second stand-in could not listen on port %d\n", sp);
        return 1;
    }
    for (ScheddStandIn *s : {&m2, &m3}) {
        s->peer().leg(124, "ChangeReservation", TestPeer::fields("e"), TestPeer::answers({0}));
        s->peer().leg(125, "RemoveReservation", TestPeer::fields("si"), TestPeer::answers({0}));
    }
    int cp = sp + 1, colp = sp + 2;  // near the stand-in's own free port; good enough for a run by hand
    std::ofstream(tmp / "Zelva_admin") << "default: type = user\n  maxjobs = -1\n";
    std::ofstream(tmp / "Zelva_config")
        << "MACHINE_LIST = " << machines << "\nCENTRAL_MANAGER_LIST = cm1\nHOSTS_FILE = " << hosts
        << "\nADMIN_FILE = " << (tmp / "Zelva_admin") << "\nNEGOTIATOR_STREAM_PORT = " << cp
        << "\nCOLLECTOR_STREAM_PORT = " << colp << "\nSCHEDD_STREAM_PORT = " << sp
        << "\nMASTER_STREAM_PORT = " << mp << "\nMUNGE_SOCKET = " << munged.socket()
        << "\nLOG = " << tmp.path() << "\nCOMM = " << tmp.path()
        << "\nNEGOTIATOR_LOG = " << (tmp / "NegotiatorLog")
        << "\nNEGOTIATOR_INTERVAL = 0\nSCHEDULER_TYPE = BACKFILL\n";
    std::string bin = std::string(ZV_BINARY_DIR) + "/bin/Zelva_negotiator";
    for (int run = 1; run <= 3; run++) {
        pid_t pid = bench::startNegotiator(bin, tmp / "Zelva_config");
        if (!master.peer().waitFor(67, run, 30000)) {
            fprintf(stderr, "the negotiator did not start\n");
            kill(pid, SIGTERM);
            return 1;
        }
        // Both daemons heard from, as after the restart; then their dialogues at once.
        m2.reset("127.63.0.1", cp);
        m3.reset("127.63.0.1", cp);
        if (!m2.peer().waitFor(118, run, 60000) || !m3.peer().waitFor(118, run, 60000)) {
            fprintf(stderr, "the daemons were not taken up\n");
            kill(pid, SIGTERM);
            return 1;
        }
        long long now = time(nullptr);
        std::vector<Element *> a = reservationsOf(0, "m2", now), b = reservationsOf(1, "m3", now);
        double ta = -1, tb = -1;
        bool oka = false, okb = false;
        auto t0 = std::chrono::steady_clock::now();
        std::thread first([&] {
            syncReservations(std::move(a), "127.63.0.1", cp, "127.63.0.2", &oka);
            ta = since(t0);
        });
        std::thread second([&] {
            syncReservations(std::move(b), "127.63.0.1", cp, "127.63.0.3", &okb);
            tb = since(t0);
        });
        first.join();
        second.join();
        double all = since(t0);
        // Every one adopted: a daemon that sends none is sent back all it owns.
        size_t held = syncReservations({}, "127.63.0.1", cp, "127.63.0.2").size();
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        if (!oka || !okb || held != kReservations / 2) {
            fprintf(stderr, "a resync dialogue failed (m2 holds %zu)\n", held);
            return 1;
        }
        printf(
            "run %d: resync of %d reservations from two job queue daemons: %.3f s (m2 %.3f s, m3 %.3f s)\n",
            run, kReservations, all, ta, tb);
        fflush(stdout);
    }
    return 0;
}
