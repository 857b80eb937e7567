#include "ClassRec.h"

#include "UserRec.h"
#include "cmStep.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"

void ClassRec::readLimits() {
    readFrom(2);
    start_rules.clear();
    preempt_rules.clear();
    ZvCluster *c = ZvConfig::this_cluster;
    if (!c) return;
    if (const StartClassRule *r = c->getCMStartclass(name_.c_str()))
        for (int i = 0; i < r->size(); i++) start_rules.push_back({r->names[i].c_str(), r->limits[i]});
    if (const PreemptClassRule *r = c->getPreemptclass(name_.c_str()))
        for (int i = 0; i < r->size(); i++)
            preempt_rules.push_back({r->names[i].c_str(), r->types[i], r->methods[i]});
}

bool StepPrioOrder::operator()(const cmStep *a, const cmStep *b) const {
    // Favoured steps first, then the steps of favoured users.
    bool ao = (a->step_flags & Step::ORDERED) != 0, bo = (b->step_flags & Step::ORDERED) != 0;
    if (ao != bo) return ao;
    bool au = a->user_rec && (a->user_rec->user_flags & UserRec::USER_ORDERED);
    bool bu = b->user_rec && (b->user_rec->user_flags & UserRec::USER_ORDERED);
    if (au != bu) return au;
    if (a->q_sysprio != b->q_sysprio) return a->q_sysprio > b->q_sysprio;
    if (a->order_date != b->order_date) return a->order_date < b->order_date;
    return a->step_cnt < b->step_cnt;
}
