/*
 * Keeps the number of tasks running on one module, as a real amount, a requirement and virtual
 * amounts. The directions are turned round: calls that free resources lower the count, and calls
 * that use them raise it. The requirement is zeroed, built up one task at a time and then booked
 * into the virtual amount or taken off again. Each change ends in a full-debug trace.
 */
#include "machine/cmMcm.h"

#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "log/dprintf.h"
#include "model/machine/CpuManager.h"
#include "model/machine/ResourceAmountTime.h"
#include "model/machine/ZvMachine.h"

cmMcm::~cmMcm() {}

cmMcm::operator string() {
    string t;
    ZvCluster *c = ZvConfig::this_cluster;
    // With ConsumableCpus scheduled, the text is the real task count, such as "Tasks Running = 3";
    // otherwise, or with no cluster, it is the CPU set below.
    if (c)
        for (int i = 0; i < c->schedule_by_resources.size(); i++) {
            const SimpleVector<string> &v = c->schedule_by_resources;
            if (v[i] == "ConsumableCpus") {
                t += "Tasks Running = ";
                t += string(_tasks_running.real());
                return t;
            }
        }
    // Stays empty without a machine or CPU manager; the mask narrows the machine's used CPUs to
    // this module's.
    BitArray used;
    if (machine_ && machine_->cpuManager()) used = machine_->cpuManager()->usedCpusBArray().real() & cpus_;
    t += static_cast<string>(used);
    return t;
}

void cmMcm::trace(const char *op) {
    if (!dprintf_flag_is_set(D_FULLDEBUG)) return;
    dprintfx(D_FULLDEBUG, 0, "AFNT #cmMcm# %s: ptr %d _mcm_id %d _tasks_running( virtual= %s all = %s ) \n",
             op, static_cast<int>(reinterpret_cast<long>(this)), _mcm_id,
             string(_tasks_running.getVirtual()).c_str(), _tasks_running.to_string().c_str());
}

void cmMcm::increaseRealResources(CpuUsage *) {
    _tasks_running.realChange(-1);
    trace("void cmMcm::increaseRealResources(CpuUsage*)");
}

void cmMcm::decreaseRealResources(CpuUsage *) {
    _tasks_running.realChange(1);
    trace("void cmMcm::decreaseRealResources(CpuUsage*)");
}

void cmMcm::increaseRequirementsOnResources(CpuUsage *) {
    _tasks_running.setRequirement(_tasks_running.requirement() - 1);
    trace("void cmMcm::increaseRequirementsOnResources(CpuUsage*)");
}

void cmMcm::decreaseRequirementsOnResources(CpuUsage *) {
    _tasks_running.setRequirement(_tasks_running.requirement() + 1);
    trace("void cmMcm::decreaseRequirementsOnResources(CpuUsage*)");
}

void cmMcm::initializeRequirementsOnResources() {
    _tasks_running.setRequirement(0);
    trace("void cmMcm::initializeRequirementsOnResources()");
}

void cmMcm::decreaseVirtualResourcesByRequirements() {
    // A requirement below zero books nothing: one increase call after zeroing leaves -1, and r
    // becomes 0.
    int r = _tasks_running.requirement() < 0 ? 0 : _tasks_running.requirement();
    _tasks_running.virtualChange(r);
    trace("void cmMcm::decreaseVirtualResourcesByRequirements()");
}

void cmMcm::increaseVirtualResourcesByRequirements() {
    // The same floor as in the decrease, so this undoes that booking exactly while the requirement
    // stays unchanged.
    int r = _tasks_running.requirement() < 0 ? 0 : _tasks_running.requirement();
    _tasks_running.virtualChange(-r);
    trace("void cmMcm::increaseVirtualResourcesByRequirements()");
}

void cmMcm::initializeVirtualResources(int space) {
    _tasks_running.initializeVirtual(space);
    trace("void cmMcm::initializeVirtualResources(int)");
}
