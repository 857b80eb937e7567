/*
 * Loads a class's limits and rules from the configuration, links the rules to other class records,
 * and defines the priority order of waiting steps. Construction and reconfig both go through
 * readLimits, which rebuilds the rule lists with no records attached. The resolve functions must
 * therefore run after each read, before a rule's cls is used. A changed master-node requirement
 * also marks the class and its waiting steps for a rescan.
 */
#include "ClassRec.h"

#include <strings.h>

#include "UserRec.h"
#include "cm.h"
#include "cmStep.h"
#include "config/Stanza.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "log/dprintf.h"
#include "text/zvstring.h"

ClassRec::ClassRec(const string &name) : LimitRec(name) {
    readLimits();
    if (masterRequired()) flags |= MASTER_REQUIRED;
    dprintfx(D_FULLDEBUG, 0, "Classrec %s, max_total_tasks = %d\n", name_.c_str(), max_total_tasks);
}

bool ClassRec::masterRequired() const {
    Stanza *s = ZvConfig::find_stanza(name_, 2);
    return s && s->getBool("master_node_requirement", false);
}

// Each pointer is cleared first, so a name that has left the tree does not keep its former record.
void ClassRec::resolveStartClass(const std::map<std::string, ClassRec *> &tree) {
    for (StartClassRec &r : start_rules) {
        r.cls = nullptr;
        if (strcasecmp(r.name.c_str(), "allclasses") == 0) continue;
        auto it = tree.find(r.name);
        if (it != tree.end()) r.cls = it->second;
    }
}

void ClassRec::resolvePreemptClass(std::vector<ClassRec *> work, std::map<std::string, ClassRec *> &tree) {
    // Each missing name enters the tree before its own rules are examined, which ends cycles. If A
    // is in the tree and names B, and B names A, B is created and queued; its turn then finds A
    // and adds nothing.
    while (!work.empty()) {
        ClassRec *r = work.back();
        work.pop_back();
        for (PreemptClassRec &p : r->preempt_rules) {
            p.cls = nullptr;
            if (p.name == "allclasses") continue;
            // The reference stays valid while the tree grows, because std::map never moves its
            // elements.
            ClassRec *&t = tree[p.name];
            if (!t) {
                t = new ClassRec(string(p.name.c_str()));
                t->resolveStartClass(tree);
                work.push_back(t);
            }
            p.cls = t;
            dprintfx(D_FULLDEBUG, 0,
                     "Class %s may preempt class %s, type %d, method %d, preemption_priority %d\n",
                     r->name().c_str(), p.name.c_str(), p.type, p.method, p.position);
        }
    }
}

void ClassRec::reconfig(cm &c) {
    dprintfx(D_FULLDEBUG, 0, "ClassRec::reconfig:: class name = %s\n", name_.c_str());
    readLimits();
    dprintfx(D_FULLDEBUG, 0, "Classrec::reconfig %s, max_total_tasks = %d\n", name_.c_str(), max_total_tasks);
    // The flag still holds the requirement from the previous read, so it must be compared before
    // it is updated.
    bool required = masterRequired();
    if (required != ((flags & MASTER_REQUIRED) != 0)) {
        rescan_class(c);
        if (required)
            flags |= MASTER_REQUIRED;
        else
            flags &= ~MASTER_REQUIRED;
    }
}

void ClassRec::rescan_class(cm &c) {
    scan = true;
    for (cmStep *s : idle_steps) {
        s->contextLock();
        s->step_stamp = c.stampNow();
        s->contextUnLock();
    }
}

void PrintStartExprList(cmStep *step) {
    ClassRec *c = step ? step->class_rec : nullptr;
    if (!c || c->start_rules.empty()) return;
    dprintfx(D_FULLDEBUG, 0, "PrintStartExprList(): Printing start expression list for class = \"%s\":\n",
             c->name().c_str());
    for (const ClassRec::StartClassRec &r : c->start_rules)
        dprintfx(D_FULLDEBUG, 0, "Classname = \"%s\", Value = %d\n", r.name.c_str(), r.limit);
}

void ClassRec::readLimits() {
    readFrom(2);
    // Clearing keeps a re-read from appending to the old rules; without a cluster, both lists stay
    // empty.
    start_rules.clear();
    preempt_rules.clear();
    ZvCluster *c = ZvConfig::this_cluster;
    if (!c) return;
    if (const StartClassRule *r = c->getCMStartclass(name_.c_str()))
        for (int i = 0; i < r->size(); i++) start_rules.push_back({r->names[i].c_str(), r->limits[i]});
    if (const PreemptClassRule *r = c->getPreemptclass(name_.c_str()))
        for (int i = 0; i < r->size(); i++)
            preempt_rules.push_back({r->names[i].c_str(), r->types[i], r->methods[i], i, nullptr});
}

// This orders the idle_steps set, so a step must be taken out before any of these keys changes and
// put back afterwards; otherwise the set can no longer find it.
bool StepPrioOrder::operator()(const cmStep *a, const cmStep *b) const {
    // Favoured steps first, then the steps of favoured users.
    bool ao = (a->step_flags & Step::ORDERED) != 0, bo = (b->step_flags & Step::ORDERED) != 0;
    if (ao != bo) return ao;
    bool au = a->user_rec && (a->user_rec->user_flags & UserRec::USER_ORDERED);
    bool bu = b->user_rec && (b->user_rec->user_flags & UserRec::USER_ORDERED);
    if (au != bu) return au;
    // Priority 50 goes before 40 whatever the dates; at equal priority, order date 100 goes before
    // 200.
    if (a->q_sysprio != b->q_sysprio) return a->q_sysprio > b->q_sysprio;
    if (a->order_date != b->order_date) return a->order_date < b->order_date;
    return a->step_cnt < b->step_cnt;
}
