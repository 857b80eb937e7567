/*
 * Decides how many instances of a resource-set request fit on the modules of one machine, and
 * passes task count changes on to those modules. The check first gathers CPU candidates and
 * adapter counts per module, then walks combinations of modules, adding up what each one yields
 * until enough is found. When a walk runs out, a preferred option is relaxed one step and the walk
 * starts again. Only a check of the present turns candidates into usages for the caller; the
 * others just count.
 */
#include "machine/cmMcmManager.h"

#include <algorithm>

#include "log/dprintf.h"
#include "machine/cmCpuManager.h"
#include "machine/cmMcm.h"
#include "model/machine/ResourceAmountTime.h"
#include "model/machine/ZvAdapter.h"
#include "model/machine/ZvMachine.h"

namespace {

// Adapter affinity counts unless its option is none or not given.
bool adapterAffinityCounts(const McmReq &r) {
    return r.sni_affinity() != McmReq::MCM_SNI_NONE && r.sni_affinity() != McmReq::NOT_GIVEN;
}

bool groupPreferred(const McmReq &r) {
    return r.mem_affinity() == McmReq::MCM_MEM_PREF || r.sni_affinity() == McmReq::MCM_SNI_PREF;
}

string idsText(const std::vector<int> &ids) {
    string t;
    for (int id : ids) {
        t += string(id);
        t += " ";
    }
    return t;
}

// Per-module working state of one check, indexed by module id.
struct Singles {
    // Owns the candidates left in cpu_cands. Collecting takes a candidate out of its list before
    // passing it on or deleting it, so clear() frees only what nobody took.
    std::vector<int> cpu_count, adapter_count;
    std::vector<std::vector<CpuUsage *>> cpu_cands;
    void size(int n) {
        cpu_count.assign(static_cast<size_t>(n), 0);
        adapter_count.assign(static_cast<size_t>(n), 0);
        cpu_cands.assign(static_cast<size_t>(n), {});
    }
    void clear() {
        for (auto &l : cpu_cands) {
            for (CpuUsage *u : l) delete u;
            l.clear();
        }
    }
};

// An id outside the table counts as 0, which also covers modules with a negative id, as they get
// no slot.
int at(const std::vector<int> &v, int id) {
    return id >= 0 && static_cast<size_t>(id) < v.size() ? v[static_cast<size_t>(id)] : 0;
}

}  // namespace

cmMcmManager::~cmMcmManager() {}

template <class F>
void cmMcmManager::onFirstMcm(CpuUsage *u, F f) {
    if (!u || u->mcmIds().size() == 0) return;
    int id = u->mcmIds()[0];
    for (int i = 0; i < mcms_.size(); i++)
        if (mcms_[i]->mcmId() == id)
            if (cmMcm *m = dynamic_cast<cmMcm *>(mcms_[i])) f(m);
}

template <class F>
void cmMcmManager::onEveryMcm(F f) {
    for (int i = 0; i < mcms_.size(); i++)
        if (cmMcm *m = dynamic_cast<cmMcm *>(mcms_[i])) f(m);
}

void cmMcmManager::increaseRealResources(CpuUsage *u) {
    onFirstMcm(u, [u](cmMcm *m) { m->increaseRealResources(u); });
}
void cmMcmManager::decreaseRealResources(CpuUsage *u) {
    onFirstMcm(u, [u](cmMcm *m) { m->decreaseRealResources(u); });
}
void cmMcmManager::increaseRequirementsOnResources(CpuUsage *u) {
    onFirstMcm(u, [u](cmMcm *m) { m->increaseRequirementsOnResources(u); });
}
void cmMcmManager::decreaseRequirementsOnResources(CpuUsage *u) {
    onFirstMcm(u, [u](cmMcm *m) { m->decreaseRequirementsOnResources(u); });
}
void cmMcmManager::increaseVirtualResourcesByRequirements() {
    onEveryMcm([](cmMcm *m) { m->increaseVirtualResourcesByRequirements(); });
}
void cmMcmManager::decreaseVirtualResourcesByRequirements() {
    onEveryMcm([](cmMcm *m) { m->decreaseVirtualResourcesByRequirements(); });
}
void cmMcmManager::initializeRequirementsOnResources() {
    onEveryMcm([](cmMcm *m) { m->initializeRequirementsOnResources(); });
}
void cmMcmManager::initializeVirtualResources(int space) {
    onEveryMcm([space](cmMcm *m) { m->initializeVirtualResources(space); });
}

void cmMcmManager::mcmsCpuArray(std::vector<int>::const_iterator &from, std::vector<int>::const_iterator &to,
                                BitArray &out) const {
    // The width comes from the machine's available CPUs, and is 0 without a CPU manager. It is set
    // again after the unions, so the result has that width whatever the modules' own arrays
    // measure.
    int bits = machine_ && machine_->cpuManager() ? machine_->cpuManager()->availCpusBArray().size() : 0;
    out.resize(bits);
    out.clear();
    for (auto it = from; it != to; ++it)
        if (ZvMcm *m = getMCM(*it)) out += m->cpus();
    out.resize(bits);
}

int cmMcmManager::checkSingleMcmUsages(std::vector<int> &cpu_counts, std::vector<int> &adapter_counts,
                                       const std::vector<int> &combination, const McmReq &req) const {
    int cpus = 0, adapters = 0;
    for (int id : combination) {
        cpus += at(cpu_counts, id);
        adapters += at(adapter_counts, id);
    }
    // The sums are compared, not the modules one by one: CPU counts 3 and 1 with adapter counts 1
    // and 2 give min(4, 3) = 3.
    return adapterAffinityCounts(req) ? std::min(cpus, adapters) : cpus;
}

int cmMcmManager::getNextSingleMcmCombination(std::vector<int> &order, std::vector<int> &combination) const {
    // Steps through single modules in the given order without wrapping round. It answers 0 and
    // leaves the combination alone for a group, for an id not in the order and for the last
    // module.
    if (combination.size() != 1) return 0;
    auto it = std::find(order.begin(), order.end(), combination[0]);
    if (it == order.end() || it + 1 == order.end()) return 0;
    combination[0] = *(it + 1);
    return 1;
}

bool cmMcmManager::getNextMultiMcmCombination(std::vector<int> &order, std::vector<int> &combination) const {
    // Sorts the caller's lists in place, so after the first call the walk is in id order and no
    // longer in the order check_usage set up. The index arithmetic below relies on both being
    // sorted.
    std::sort(order.begin(), order.end());
    std::sort(combination.begin(), combination.end());
    size_t n = order.size(), k = combination.size();
    if (k == 0 || k > n) return false;
    std::vector<size_t> idx;
    for (int id : combination) {
        auto it = std::find(order.begin(), order.end(), id);
        if (it == order.end()) return false;
        idx.push_back(static_cast<size_t>(it - order.begin()));
    }
    // The next k-subset in lexicographic order, else the first subset one larger.
    for (size_t i = k; i-- > 0;)
        if (idx[i] < n - k + i) {
            idx[i]++;
            for (size_t j = i + 1; j < k; j++) idx[j] = idx[j - 1] + 1;
            for (size_t j = 0; j < k; j++) combination[j] = order[idx[j]];
            return true;
        }
    if (k >= n) return false;
    combination.assign(order.begin(), order.begin() + static_cast<long>(k + 1));
    return true;
}

int cmMcmManager::check_usage(const McmReq &req, const int &min_instances, const int &max_instances,
                              std::vector<RSetUsage *> &usages, const cmMcm *, const int &when,
                              int &pref_level) const {
    const char *mn = machine_ ? machine_->name().c_str() : "";
    cmCpuManager *cpu = machine_ ? dynamic_cast<cmCpuManager *>(machine_->cpuManager()) : nullptr;
    int n_mcms = mcms_.size();
    // The even part per module for a distributed request, rounded down but at least 1: 10
    // instances over 4 modules give 2 each, and the remaining 2 need another pass.
    int share = n_mcms > 0 ? std::max(1, max_instances / n_mcms) : 1;
    bool needs_cpus = req.cpuReq() != 0 && machine_ && machine_->isConsumableCpusEnabled();
    bool required = req.mem_affinity() == McmReq::MCM_MEM_REQ || req.sni_affinity() == McmReq::MCM_SNI_REQ;
    // For this value of when, only a required affinity that also needs CPUs is looked at. Any
    // other request is answered with the full number, and pref_level keeps the caller's value.
    if (when == 1 && !(required && needs_cpus)) return max_instances;
    if (!cpu || n_mcms == 0) {
        pref_level = 0;
        dprintfx(D_NEGOTIATE, 0,
                 "AFNT:#McmManager# finished checking mcm resources on %s, total_resq_met %d \n", mn, 0);
        return 0;
    }
    // Marks where this call's usages begin, so that a failed check can drop them and keep the
    // entries the caller already had.
    size_t appended_from = usages.size();

    // Single candidates, in list order, read by module id.
    int top = 0;
    // Tables are indexed by module id, not list position, so they must reach the highest id:
    // modules 1 and 3 need four slots.
    for (int i = 0; i < n_mcms; i++) top = std::max(top, mcm(i)->mcmId() + 1);
    Singles singles;
    singles.size(top);
    for (int i = 0; i < n_mcms; i++) {
        ZvMcm *m = mcm(i);
        int id = m->mcmId();
        if (id < 0) continue;
        std::vector<int> one{id};
        std::vector<int>::const_iterator b = one.begin(), e = one.end();
        BitArray mask;
        mcmsCpuArray(b, e, mask);
        std::vector<CpuUsage *> &cands = singles.cpu_cands[static_cast<size_t>(id)];
        int one_i = 1, cpus = req.cpuReq();
        // Each module is tried alone with the full max_instances, so the counts of several modules
        // can add up to more than was asked; the rounds below cut that down.
        singles.cpu_count[static_cast<size_t>(id)] =
            cpu->check_usage(cpus, one_i, max_instances, cands, &mask, when);
        string texts;
        for (CpuUsage *u : cands) {
            // The id has to be on the usage, because the resource calls above find their module
            // through the first id.
            u->addMcmIds(id);
            texts += u->text();
            texts += " ";
        }
        dprintfx(D_FULLDEBUG, 0, "AFNT :#McmManager# created single MCM CU %s \n", texts.c_str());
        if (adapterAffinityCounts(req)) {
            // The module's own switch adapters; plain IP adapters belong to no module.
            int served = 0;
            for (int a = 0; a < m->adapters().size(); a++)
                served += m->adapters()[a]->canService(max_instances, when, 0);
            singles.adapter_count[static_cast<size_t>(id)] = std::min(served, max_instances);
        }
    }

    std::vector<ZvMcm *> sorted;
    for (int i = 0; i < n_mcms; i++) sorted.push_back(mcm(i));
    // A stable sort keeps modules that compare equal in list order, so the walk does not vary
    // between calls with the same state.
    std::stable_sort(sorted.begin(), sorted.end(), [](ZvMcm *a, ZvMcm *b) { return *a < *b; });
    std::vector<int> walk;
    for (ZvMcm *m : sorted) walk.push_back(m->mcmId());
    std::vector<int> comb{walk[0]};

    // The search changes this working copy, while req keeps what was really asked and so tells
    // what may still be relaxed. A preferred adapter affinity starts out as required.
    McmReq w;
    w.allocation(req.allocation());
    w.mem_affinity(req.mem_affinity());
    w.sni_affinity(req.sni_affinity());
    w.cpuReq(req.cpuReq());
    w.adpReq(req.adpReq());
    if (req.sni_affinity() != McmReq::MCM_SNI_NONE && req.sni_affinity() != McmReq::NOT_GIVEN)
        w.sni_affinity(McmReq::MCM_SNI_REQ);
    // Memory affinity is left alone only if both options are none or both are not given. In all
    // other cases it starts as required, even where only the adapter option was set.
    bool keep_mem =
        (req.mem_affinity() == McmReq::MCM_MEM_NONE && req.sni_affinity() == McmReq::MCM_SNI_NONE) ||
        (req.mem_affinity() == McmReq::NOT_GIVEN && req.sni_affinity() == McmReq::NOT_GIVEN);
    if (!keep_mem) w.mem_affinity(McmReq::MCM_MEM_REQ);
    int total = 0, fail = 0;
    bool more = true, met = false;
    // Usages are built only for the present and outside the virtual spaces; in other cases the
    // rounds add up numbers and collect nothing.
    bool present = when == 0 && ResourceAmountTime::currentVirtualSpace == 0;
    BitArray taken(cpu->availCpusBArray().size());
    std::vector<CpuUsage *> multi;

    auto createMulti = [&]() -> int {
        // Group candidates wait until neither option is still required and one is preferred. Two
        // modules with 4 usable CPUs each cannot hold a 6-CPU instance singly, but their joint
        // mask of 8 can.
        if (w.mem_affinity() == McmReq::MCM_MEM_REQ || w.sni_affinity() == McmReq::MCM_SNI_REQ ||
            !groupPreferred(w))
            return 0;
        std::vector<int>::const_iterator b = comb.begin(), e = comb.end();
        BitArray mask;
        mcmsCpuArray(b, e, mask);
        // CPUs given out in earlier rounds are taken off first, or a group instance could get them
        // a second time.
        mask -= taken;
        // Leftovers of the previous group are freed here, as they belong to another combination.
        for (CpuUsage *u : multi) delete u;
        multi.clear();
        int one_i = 1, cpus = w.cpuReq();
        int count = cpu->check_usage(cpus, one_i, max_instances, multi, &mask, when);
        for (CpuUsage *u : multi)
            for (int id : comb) u->addMcmIds(id);
        return count;
    };

    auto collect = [&](int n) {
        // Turns one round into n usages. Single-module candidates come first, up to net, and group
        // candidates fill the rest: with n = 5 and net = 3, up to two come from the group.
        int net = 0, adapters = 0;
        for (int id : comb) {
            net += at(singles.cpu_count, id);
            adapters += at(singles.adapter_count, id);
        }
        net = std::min(net, n);
        if (adapterAffinityCounts(w)) net = std::min(net, adapters);
        dprintfx(D_FULLDEBUG, 0, "AFNT :#McmManager# net_mcm_ins %d \n", net);
        std::vector<CpuUsage *> chosen;
        for (int id : comb) {
            if (id < 0 || static_cast<size_t>(id) >= singles.cpu_cands.size()) continue;
            std::vector<CpuUsage *> &l = singles.cpu_cands[static_cast<size_t>(id)];
            while (static_cast<int>(chosen.size()) < net && !l.empty()) {
                CpuUsage *u = l.front();
                l.erase(l.begin());
                // The count goes down with the list, even for a candidate dropped just below, so
                // later rounds see only what is left.
                singles.cpu_count[static_cast<size_t>(id)]--;
                // A group's instance may have taken some of these CPUs already.
                if ((u->cpuBArray() & taken).ones() != 0) {
                    delete u;
                    continue;
                }
                dprintfx(D_FULLDEBUG, 0, "AFNT :#McmManager# collected single MCM CU %s \n",
                         u->text().c_str());
                chosen.push_back(u);
            }
        }
        for (CpuUsage *u : multi) {
            if (static_cast<int>(chosen.size()) < n) {
                dprintfx(D_FULLDEBUG, 0, "AFNT :#McmManager# collected multi MCM CU %s \n",
                         u->text().c_str());
                chosen.push_back(u);
            } else {
                // Group candidates beyond n have no taker and are freed; the chosen ones now
                // belong to their RSetUsage.
                delete u;
            }
        }
        multi.clear();
        for (int i = 0; i < n; i++) {
            RSetUsage *r = new RSetUsage;
            // Every counted instance gets an RSetUsage, even with no candidate left for it;
            // cpuUsage then stays as the constructor set it.
            if (static_cast<size_t>(i) < chosen.size()) {
                r->cpuUsage = chosen[static_cast<size_t>(i)];
                if (needs_cpus) taken += r->cpuUsage->cpuBArray();
                dprintfx(D_FULLDEBUG, 0, "AFNT :#McmManager# CU %s \n", r->cpuUsage->text().c_str());
            }
            usages.push_back(r);
        }
    };

    while (more && !met) {
        dprintfx(D_FULLDEBUG, 0, "AFNT:#cmMcmManager#  selected mcms %s in this round\n",
                 idsText(comb).c_str());
        int net = checkSingleMcmUsages(singles.cpu_count, singles.adapter_count, comb, w);
        dprintfx(D_FULLDEBUG, 0, "checkSingleMcmUsages net_ins=%d \n", net);
        if ((w.mem_affinity() == McmReq::MCM_MEM_PREF || w.sni_affinity() == McmReq::MCM_SNI_PREF) &&
            total + net < max_instances && comb.size() > 1) {
            net += createMulti();
            dprintfx(D_FULLDEBUG, 0, "checkMultiMcmUsages net_ins=%d \n", net);
        }
        if (net <= 0) {
            // Counts empty rounds, less the fruitful ones, since the last restart. Only when a
            // whole pass over the modules yields nothing does it reach n_mcms, which ends the
            // distributed passes.
            fail++;
        } else {
            if (present) {
                if (w.allocation() == McmReq::MCM_DISTRIBUTE && comb.size() == 1) {
                    // Capping each visit spreads the instances: 10 over 4 roomy modules places 2
                    // on each for 8, then a second pass starts and the first module takes the last
                    // 2.
                    net = std::min(net, share);
                    dprintfx(D_FULLDEBUG, 0, "AFNT:#cmMcmManager# net_ins %d due to DISTRIBUTE \n", net);
                }
                collect(std::min(max_instances - total, net));
            }
            total += net;
            fail--;
        }
        if (total >= max_instances) {
            met = true;
        } else {
            more = false;
            // The order matters: all single modules first, then another distributed pass, and
            // groups only once an option has been relaxed to preferred.
            if (comb.size() == 1 && getNextSingleMcmCombination(walk, comb)) {
                more = true;
            } else if (w.allocation() == McmReq::MCM_DISTRIBUTE && comb.size() == 1 && fail < n_mcms) {
                comb = {walk[0]};
                fail = 0;
                more = true;
            } else if ((w.mem_affinity() == McmReq::MCM_MEM_PREF ||
                        w.sni_affinity() == McmReq::MCM_SNI_PREF) &&
                       walk.size() > 1) {
                more = getNextMultiMcmCombination(walk, comb);
            }
        }
        if (!more && !met) {
            bool relaxed = true;
            // Each step lowers one option and none raises it, so the loop must end. With both
            // preferred, the adapter option drops to preferred, then the memory option does, then
            // the adapter option drops to none, and after that nothing is left to relax.
            if (req.sni_affinity() == McmReq::MCM_SNI_PREF && w.sni_affinity() == McmReq::MCM_SNI_REQ)
                w.sni_affinity(McmReq::MCM_SNI_PREF);
            else if (req.mem_affinity() == McmReq::MCM_MEM_PREF && w.mem_affinity() == McmReq::MCM_MEM_REQ)
                w.mem_affinity(McmReq::MCM_MEM_PREF);
            else if (req.sni_affinity() == McmReq::MCM_SNI_PREF && w.sni_affinity() == McmReq::MCM_SNI_PREF)
                w.sni_affinity(McmReq::MCM_SNI_NONE);
            else
                relaxed = false;
            if (relaxed) {
                // The combination keeps its size and starts from the walk's first module.
                std::vector<int> sorted_walk = walk;
                std::sort(sorted_walk.begin(), sorted_walk.end());
                if (comb.size() == 1)
                    comb = {walk[0]};
                else
                    comb.assign(sorted_walk.begin(), sorted_walk.begin() + static_cast<long>(comb.size()));
                fail = 0;
                more = true;
            }
        }
        dprintfx(D_FULLDEBUG, 0, "AFNT:#cmMcmManager# mcms_reqs_met %d more_mcms %d total_reqs_met %d \n",
                 met ? 1 : 0, more ? 1 : 0, total);
    }
    // Outside the present nothing is collected, so the last group's candidates are still held
    // here.
    for (CpuUsage *u : multi) delete u;
    singles.clear();
    // Fewer than the minimum counts as nothing: with a minimum of 4 and 3 placed, the answer is 0.
    // The usages appended by this call go together with their CPU usages, so the caller is not
    // left with a partial placement.
    if (!met && min_instances > total) {
        if (when == 0) {
            for (size_t i = appended_from; i < usages.size(); i++) {
                delete usages[i]->cpuUsage;
                delete usages[i];
            }
            usages.resize(appended_from);
        }
        total = 0;
    }
    // Rounds add their whole net: the answer never claims more than was asked.
    if (total > max_instances) total = max_instances;
    pref_level = -static_cast<int>(comb.size());
    dprintfx(D_NEGOTIATE, 0, "AFNT:#McmManager# finished checking mcm resources on %s, total_resq_met %d \n",
             mn, total);
    return total;
}
