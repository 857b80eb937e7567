/*
 * Keeps, as sets of CPUs, what the steps of one machine use now and in the planners' virtual
 * spaces, and works out from them how many instances of a request fit. Real use is entered in the
 * present and in the virtual spaces together. A planned step first builds up a requirement, which
 * can be tested against the current space and is then applied to that space and the ones it
 * interferes with. The spaces are filled from real use or from the space before. No method takes a
 * lock itself, and those that change used_ end by tracing it.
 */
#include "machine/cmCpuManager.h"

#include <algorithm>

#include "log/dprintf.h"
#include "model/machine/ResourceAmountTime.h"
#include "model/machine/ZvMachine.h"

cmCpuManager::~cmCpuManager() {}

const char *cmCpuManager::machineName() const { return machine_ ? machine_->name().c_str() : ""; }

void cmCpuManager::trace(const char *op) const {
    // The text below is built from every virtual space and is asked for after each change, so it
    // is skipped unless full debugging is on.
    if (!dprintf_flag_is_set(D_FULLDEBUG)) return;
    string all = "Current virtualSpace : ";
    all += string(ResourceAmountTime::currentVirtualSpace);
    all += "\nAmount Real : ";
    all += static_cast<string>(used_.real());
    all += "\nVirtual Space : ";
    for (int s = 0; s < used_.numberValues(); s++) {
        all += static_cast<string>(used_.value(s));
        all += " ";
    }
    all += "\namountRequirement";
    all += static_cast<string>(used_.requirement());
    all += "\n";
    string virt = static_cast<string>(used_.getVirtual());
    dprintfx(D_FULLDEBUG, 0, "AFNT #cmCpuManager# %s:  _used_cpus_ba( virtual= %s all = %s ) \n", op,
             virt.c_str(), all.c_str());
}

// The name counts free CPUs while used_ holds those in use, so an increase takes the usage's CPUs
// out. The loop starts at space 0, not at the current space, because real use holds in the present
// too. A null usage changes nothing.
void cmCpuManager::increaseRealResources(CpuUsage *u) {
    if (u) {
        used_.real() -= u->cpuBArray();
        for (int s = 0; s <= ResourceAmountTime::lastInterferingVirtualSpace; s++) {
            BitArray v = used_.value(s);
            v -= u->cpuBArray();
            used_.setValue(s, v);
        }
    }
    trace("void cmCpuManager::increaseRealResources(CpuUsage*)");
}

void cmCpuManager::decreaseRealResources(CpuUsage *u) {
    if (u) {
        used_.real() += u->cpuBArray();
        for (int s = 0; s <= ResourceAmountTime::lastInterferingVirtualSpace; s++) {
            BitArray v = used_.value(s);
            v += u->cpuBArray();
            used_.setValue(s, v);
        }
    }
    trace("void cmCpuManager::decreaseRealResources(CpuUsage*)");
}

void cmCpuManager::increaseRequirementsOnResources(CpuUsage *u) {
    if (u) {
        BitArray r = used_.requirement();
        r += u->cpuBArray();
        used_.setRequirement(r);
    }
    trace("void cmCpuManager::increaseRequirementsOnResources(CpuUsage*)");
}

void cmCpuManager::decreaseRequirementsOnResources(CpuUsage *u) {
    if (u) {
        BitArray r = used_.requirement();
        r -= u->cpuBArray();
        used_.setRequirement(r);
    }
    trace("void cmCpuManager::decreaseRequirementsOnResources(CpuUsage*)");
}

void cmCpuManager::initializeRequirementsOnResources() {
    used_.setRequirement(BitArray());
    trace("void cmCpuManager::initializeRequirementsOnResources()");
}

// The spaces a step placed in the current space occupies: the current through the last
// interfering one, so a placement in the present (both 0) changes space 0.
void cmCpuManager::decreaseVirtualResourcesByRequirements() {
    // A requirement that does not compare as at least the empty set is replaced by the empty set.
    BitArray req = used_.requirement() >= BitArray() ? used_.requirement() : BitArray();
    for (int s = ResourceAmountTime::currentVirtualSpace;
         s <= ResourceAmountTime::lastInterferingVirtualSpace; s++) {
        BitArray v = used_.value(s);
        // maximumBound turns the sign round here and in the increase method alike, so for either
        // setting the two work in opposite directions.
        if (used_.maximumBound())
            v += req;
        else
            v -= req;
        used_.setValue(s, v);
    }
    trace("void cmCpuManager::decreaseVirtualResourcesByRequirements()");
}

void cmCpuManager::increaseVirtualResourcesByRequirements() {
    BitArray req = used_.requirement() >= BitArray() ? used_.requirement() : BitArray();
    for (int s = ResourceAmountTime::currentVirtualSpace;
         s <= ResourceAmountTime::lastInterferingVirtualSpace; s++) {
        BitArray v = used_.value(s);
        if (used_.maximumBound())
            v -= req;
        else
            v += req;
        used_.setValue(s, v);
    }
    trace("void cmCpuManager::increaseVirtualResourcesByRequirements()");
}

void cmCpuManager::initializeVirtualResources(int space) {
    if (space < 0) space = 0;
    // Space 0 starts from real use, a later one from the space before it: with space 2 of 5,
    // spaces 2, 3 and 4 get the contents of space 1.
    BitArray from = space == 0 ? used_.real() : used_.value(space - 1);
    for (int s = space; s < ResourceAmountTime::numberVirtualSpaces; s++) used_.setValue(s, from);
    trace("void cmCpuManager::initializeVirtualResources(int)");
}

bool cmCpuManager::test_schedule_with_requirements(CpuUsage *u) {
    BitArray common = used_.getVirtual() & used_.requirement();
    // Without a usage the whole requirement is tested. With one, only its CPUs count: use {0,1},
    // requirement {1,2} and usage {2,3} have no CPU in common, so the test passes.
    if (u) common = common & u->cpuBArray();
    dprintfx(D_FULLDEBUG, 0, "AFNT #cmCpuManager# %s:  used_common_cpus = %s \n",
             "Boolean cmCpuManager::test_schedule_with_requirements(CpuUsage*)",
             static_cast<string>(common).c_str());
    return common.ones() == 0;
}

int cmCpuManager::check_usage(const int &cpus, const int &min_instances, const int &max_instances,
                              std::vector<CpuUsage *> &usages, BitArray *mask, const int &when) const {
    BitArray net = avail_;
    dprintfx(
        D_NEGOTIATE, 0, "AFNT: #CpuManager# checking cpu resources on %s, available cpus %s mask cpus %s\n",
        machineName(), static_cast<string>(avail_).c_str(), mask ? static_cast<string>(*mask).c_str() : "");
    if (mask) net = net & *mask;
    int r = 0;
    bool present = ResourceAmountTime::currentVirtualSpace == 0;
    if (when == 1) {
        // The zero case keeps the division below from failing. Otherwise only capacity under the
        // mask counts, whatever is in use: 6 CPUs for instances of 4 give 1.
        if (cpus == 0)
            r = max_instances;
        else
            r = std::min(max_instances, net.ones() / cpus);
    } else if (when == 0) {
        bool consumable = machine_ && machine_->isConsumableCpusEnabled();
        // CPUs are not counted out here, so each instance gets the same full set and the sets
        // overlap.
        if (!consumable || cpus <= 0) {
            r = max_instances;
            if (present)
                for (int i = 0; i < max_instances; i++) {
                    CpuUsage *u = new CpuUsage;
                    u->cpuBArray() = net;
                    usages.push_back(u);
                }
        } else {
            BitArray used = used_.getVirtual();
            // Sized like net before it is inverted, so that the complement has a bit for each CPU
            // that net can hold.
            used.resize(net.size());
            BitArray free = ~used;
            net = net & free;
            int k = net.ones() / cpus;
            dprintfx(D_FULLDEBUG, 0, "AFNT::#CpuManager# used cpus %s net cpus %s\n",
                     static_cast<string>(free).c_str(), static_cast<string>(net).c_str());
            r = std::min(max_instances, k);
            if (present && r >= min_instances) {
                // Collects free CPUs in rising order and closes a usage at each full group: net
                // {0,2,3,5,6} with cpus 2 gives {0,2} and {3,5}, and CPU 6 is left over.
                BitArray work(avail_.size());
                int made = 0;
                for (int c = 0; c < avail_.size() && made < max_instances; c++) {
                    if (c >= net.size() || !net.test(c)) continue;
                    work.set(c);
                    if (work.ones() == cpus) {
                        CpuUsage *u = new CpuUsage;
                        u->cpuBArray() = work;
                        dprintfx(D_FULLDEBUG, 0, "AFNT::#CpuManager# created CPU usage %s\n",
                                 u->text().c_str());
                        usages.push_back(u);
                        work.clear();
                        made++;
                    }
                }
            }
        }
    }
    // Fewer than the minimum is no fit at all: a minimum of 3 with room for 2 returns 0.
    if (min_instances > r) r = 0;
    dprintfx(D_NEGOTIATE, 0, "AFNT::#CpuManager# finished checking CPU resources on %s, RC=%d \n",
             machineName(), r);
    return r;
}
