// Admission's repositioning: the system-order keys of a user's queued steps of one class are
// exchanged along the user's own order, so that among them the system order follows the user's.
#include <cstring>
#include <iterator>

#include "ClassRec.h"
#include "UserRec.h"
#include "cm.h"
#include "cmJob.h"
#include "cmStep.h"
#include "log/dprintf.h"
#include "thread/LockOrder.h"

bool StepUserPrioOrder::operator()(const cmStep *a, const cmStep *b) const {
    bool ao = (a->step_flags & Step::ORDERED) != 0, bo = (b->step_flags & Step::ORDERED) != 0;
    if (ao != bo) return ao;
    if (a->user_priority != b->user_priority) return a->user_priority > b->user_priority;
    if (a->sysprio != b->sysprio) return a->sysprio > b->sysprio;
    int qa = a->cm_job ? a->cm_job->queue_date : 0, qb = b->cm_job ? b->cm_job->queue_date : 0;
    if (qa != qb) return qa < qb;
    return strcmp(const_cast<cmStep *>(a)->id().c_str(), const_cast<cmStep *>(b)->id().c_str()) < 0;
}

void cm::swap_key(cmStep *a, cmStep *b) {
    if ((a->step_flags & Step::SYSPRIO_FIXED) || (b->step_flags & Step::SYSPRIO_FIXED)) return;
    if (a->q_sysprio != b->q_sysprio) {
        int qa = a->q_sysprio;
        a->prev_q_sysprio = qa;
        b->prev_q_sysprio = b->q_sysprio;
        a->q_sysprio = b->q_sysprio;
        b->q_sysprio = qa;
    }
    std::swap(a->order_date, b->order_date);
    std::swap(a->step_cnt, b->step_cnt);
}

void cm::userQueueOut(cmStep *s) {
    if (!s->user_rec || !s->class_rec) return;
    auto it = s->user_rec->class_queues.find(s->class_rec->name().c_str());
    if (it == s->user_rec->class_queues.end()) return;
    // By identity: a favour may have changed the step's place in the user's order since.
    auto &q = it->second;
    for (auto e = q.begin(); e != q.end(); ++e)
        if (*e == s) {
            q.erase(e);
            return;
        }
}

void cm::reposition(cmStep *s) {
    if (!s->user_rec || !s->class_rec) return;
    auto &q = s->user_rec->class_queues[s->class_rec->name().c_str()];
    auto placed = q.insert(s);
    if (!placed.second) return;  // queued already, in its place
    dprintfx(D_FULLDEBUG, 0, "New step id - %s, New StepCnt %lld\n", s->id().c_str(), s->step_cnt);
    PrioOrder before;  // the system order
    const char *who = "void cm::add_to_user(cmStep*)";
    // A neighbour leaves its queues while its keys change, and comes back with the new ones.
    auto take = [&](cmStep *n) {
        LockOrder::acquire(LockOrder::STEP, who);
        n->contextLock();
        if (n->state_code == Step::STATE_IDLE) dequeue_step(n);
    };
    auto finish = [&](cmStep *c) {
        if (c == s) return;
        if (c->state_code == Step::STATE_IDLE) enqueue_step(c);
        c->contextUnLock();
        LockOrder::release(LockOrder::STEP);
    };
    // Backward: earlier steps of the user that stand after it in the system order.
    auto it = placed.first;
    if (it != q.begin()) {
        cmStep *carrier = s;
        auto nb = std::prev(it);
        dprintfx(D_FULLDEBUG, 0, "Previous step id - %s, Previous StepCnt %lld\n", (*nb)->id().c_str(),
                 (*nb)->step_cnt);
        if (before(carrier, *nb)) {
            dprintfx(D_FULLDEBUG, 0, "Reposition previous steps on system queues\n");
            for (;;) {
                cmStep *n = *nb;
                if (!before(carrier, n)) break;
                take(n);
                swap_key(carrier, n);
                finish(carrier);
                carrier = n;
                if (nb == q.begin()) break;
                --nb;
            }
            finish(carrier);
        }
    }
    // Forward: later idle steps of the user that stand before it in the system order.
    auto nx = std::next(placed.first);
    if (nx != q.end()) {
        dprintfx(D_FULLDEBUG, 0, "Next step id - %s, Next StepCnt %lld\n", (*nx)->id().c_str(),
                 (*nx)->step_cnt);
        cmStep *carrier = s;
        if (before(*nx, carrier)) {
            dprintfx(D_FULLDEBUG, 0, "Reposition following steps on system queues\n");
            for (; nx != q.end() && before(*nx, carrier); ++nx) {
                cmStep *n = *nx;
                if (n->state_code != Step::STATE_IDLE) continue;
                take(n);
                swap_key(carrier, n);
                finish(carrier);
                carrier = n;
            }
            finish(carrier);
        }
    }
}
