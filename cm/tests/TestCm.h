// The one negotiator object a test program makes in its own process, and its configuration: every
// test file that needs it (CmInProcess.h, OneMachineCm.h) takes this one, so the program's cases
// run in any order.
#ifndef ZV_CM_TESTS_TESTCM_H
#define ZV_CM_TESTS_TESTCM_H

#include <atomic>
#include <string>

#include "cm.h"
#include "config/ConfigGeneration.h"
#include "config/ZvConfig.h"
#include "model/machine/ZvMachine.h"

// The in-process negotiator's configuration and administration file, with the given additions.
inline ConfigGeneration *testConfig(const std::string &config_extra = "",
                                    const std::string &admin_extra = "") {
    ConfigGeneration *g = new ConfigGeneration();
    std::string config =
        "MACHINE_LIST = m2 m3 m4 m5 m6 m7 m8\nNEGOTIATOR_INTERVAL = 0\nNEGOTIATOR_REMOVE_COMPLETED = 3600\n"
        "NEGOTIATOR_RESCAN_QUEUE = 60\nNEGOTIATOR_LOADAVG_INCREMENT = 1\nMACHPRIO = 0 - LoadAvg\n" +
        config_extra;
    std::string admin =
        "default: type = user\n  maxjobs = -1\nann: type = user\n  max_queued = -1\n"
        "bob: type = user\n  maxjobs = 1\n" +
        admin_extra;
    g->loadText(config.c_str(), admin.c_str(), "m2");
    return g;
}

namespace zvcmtest {
// Where the present case's orders go. The negotiator's timers queue orders on threads of their
// own, so the process's hook is set once, before they start, and a case changes only this.
inline std::atomic<ZvMachine::QueueFcn> &caseOrders() {
    static std::atomic<ZvMachine::QueueFcn> f{nullptr};
    return f;
}
inline int toCaseOrders(ZvMachine *m, const char *program, int port, OutboundTransAction *t, int socket_type,
                        int lane) {
    ZvMachine::QueueFcn f = caseOrders().load();
    return f ? f(m, program, port, t, socket_type, lane) : 0;
}
// Called after the negotiator object is made (it installs the delivery, which the cases start
// with) and before its threads start.
inline void routeOrdersByCase() {
    if (ZvMachine::queueFcn == &toCaseOrders) return;
    caseOrders() = ZvMachine::queueFcn;
    ZvMachine::queueFcn = &toCaseOrders;
}

// Made once: a second object would take cm::thecm from under the first one's queue threads.
inline cm *programCm() {
    static cm *c = [] {
        ZvConfig::install(testConfig());
        // Every release of "Update Queues" checks every queue and counter.
        cm::queue_checks = true;
        cm *p = new cm();
        routeOrdersByCase();
        p->init_params();
        return p;
    }();
    return c;
}
}  // namespace zvcmtest

#endif
