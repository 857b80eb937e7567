/*
 * Loads a record's limits from its configuration stanza and makes its per-class records on demand;
 * it owns these and deletes them with itself.
 */
#include "LimitRec.h"

#include "AuxClassRec.h"
#include "ClassRec.h"
#include "config/Stanza.h"
#include "config/ZvConfig.h"

void LimitRec::readFrom(int stanza_type) {
    Stanza *s = ZvConfig::find_stanza(name_, stanza_type);
    // When no stanza is found the limits keep their former values.
    if (!s) return;
    max_jobs = s->getInt("maxjobs", -1);
    max_queued = s->getInt("max_queued", -1);
    max_idle = s->getInt("max_idle", -1);
    max_total_tasks = s->getInt("max_total_tasks", -1);
    priority = s->getInt("priority", 0);
    max_reservations = s->getInt("max_reservations", -1);
    max_reservation_duration = s->getInt("max_reservation_duration", -1);
}

LimitRec::~LimitRec() {
    for (auto &e : class_recs) delete e.second;
}

AuxClassRec *LimitRec::classRec(ClassRec *c) {
    // Indexing adds a null pointer for a new class name; the reference lets the next line fill it
    // in place.
    AuxClassRec *&r = class_recs[c->name().c_str()];
    if (!r) r = new AuxClassRec(c, userOrder() ? StepQueue::USER_ORDER : StepQueue::SYSTEM_ORDER);
    return r;
}
