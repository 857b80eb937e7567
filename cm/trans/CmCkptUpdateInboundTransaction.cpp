/*
 * Copies a decoded checkpoint record into a CmCkptUpdateData, whose overrides add wall-clock
 * bookkeeping to the base handling, and applies it to the step with the record's id. The queue
 * lock is taken before the step lock and released after it.
 */
#include "CmCkptUpdateInboundTransaction.h"

#include "Scheduler.h"
#include "cm.h"
#include "cmStep.h"
#include "log/dprintf.h"
#include "model/core/Element.h"
#include "stream/ZvStream.h"
#include "thread/LockOrder.h"

bool CmCkptUpdateData::processCkptStart(Step *st) {
    bool r = CkptUpdateData::processCkptStart(st);
    cmStep *s = static_cast<cmStep *>(st);
    if (cm *c = cm::thecm) c->wallclockForget(s);
    return r;
}

bool CmCkptUpdateData::processCkptEnd(Step *st) {
    bool r = CkptUpdateData::processCkptEnd(st);
    cmStep *s = static_cast<cmStep *>(st);
    long long duration = static_cast<long long>(end_time) - start_time;
    // With start_time 1000 and end_time 1060 both end times move by 60; a zero or negative
    // duration leaves them as they are.
    if (duration > 0) {
        s->adj_expected_end_time(duration);
        s->adj_soft_limit_end_time(duration);
    }
    // Comes after the shift, so the queue handling sees the moved end times.
    if (cm *c = cm::thecm)
        if (c->getScheduler()) c->getScheduler()->manage_wallclockqueue(s);
    return r;
}

int CmCkptUpdateInboundTransaction::do_command() {
    const char *fn = "CmCkptUpdate::do_command";
    stream_->decode();
    Element *e = nullptr;
    bool ok = Element::route_decode(*stream_, e) && e && stream_->skiprecord();
    CkptUpdateData *got = ok ? dynamic_cast<CkptUpdateData *>(e) : nullptr;
    if (!got) {
        if (e) zv_release_element(e);
        return status_ = 0;
    }
    CmCkptUpdateData *record = new CmCkptUpdateData();
    record->get_ref(nullptr);
    record->step_id = got->step_id;
    record->event = got->event;
    record->start_time = got->start_time;
    record->end_time = got->end_time;
    record->rc = got->rc;
    // got points into e, so e is released only once the last field is copied.
    zv_release_element(e);
    status_ = 1;
    cm *c = cm::thecm;
    if (c) {
        c->lockQueues(fn);
        // An id that matches no step is skipped, and the transaction still returns 1.
        cmStep *s = c->findStep(record->step_id);
        if (s) {
            LockOrder::Mark order_mark(LockOrder::STEP, __func__);
            s->contextLock();
            record->processData(s);
            s->contextUnLock();
        }
        c->unlockQueues(fn);
    }
    record->rel_ref(nullptr);
    return 1;
}
