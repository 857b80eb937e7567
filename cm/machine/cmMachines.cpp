// The negotiator's machine-side operations: reports of execute-node daemons, machine loss and the
// machine monitor, and the look-ups that hand back step references.
#include "LockOrder.h"
#include "ServerPath.h"
#include "cm.h"
#include "cmJob.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "log/dprintf.h"

void cm::startdInfo(cmMachine *, ZvMachine *) {}
void cm::machine_down(cmMachine *) {}
void cm::monitorMachines() {}

cmStep *cm::findStepRef(const string &id) {
    std::lock_guard<std::mutex> g(trees_lock);
    LockOrder::Mark order_mark(LockOrder::TREES, __func__);
    auto it = global_steppath.find(id.c_str());
    if (it == global_steppath.end()) return nullptr;
    it->second->get_ref(nullptr);
    return it->second;
}

std::vector<cmStep *> cm::jobStepRefs(const string &job_id) {
    std::vector<cmStep *> out;
    std::lock_guard<std::mutex> g(trees_lock);
    LockOrder::Mark order_mark(LockOrder::TREES, __func__);
    auto j = jobpath.find(job_id.c_str());
    if (j == jobpath.end()) return out;
    UiLink<Step> *cur = nullptr;
    for (Step *st = j->second->getFirstStep(cur); st; st = j->second->getNextStep(cur)) {
        auto it = global_steppath.find(st->id().c_str());
        if (it == global_steppath.end()) continue;
        it->second->get_ref(nullptr);
        out.push_back(it->second);
    }
    return out;
}

std::vector<cmStep *> cm::stepRefs() {
    std::vector<cmStep *> out;
    std::lock_guard<std::mutex> g(trees_lock);
    LockOrder::Mark order_mark(LockOrder::TREES, __func__);
    for (auto &e : global_steppath) {
        e.second->get_ref(nullptr);
        out.push_back(e.second);
    }
    return out;
}

std::vector<cmStep *> cm::scheddStepRefs(cmMachine *m) {
    std::vector<cmStep *> out;
    lockQueues(__func__);
    for (cmStep *s : m->schedd_steps) {
        s->get_ref(nullptr);
        out.push_back(s);
    }
    unlockQueues(__func__);
    return out;
}
