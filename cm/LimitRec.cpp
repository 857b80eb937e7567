#include "LimitRec.h"

#include "config/Stanza.h"
#include "config/ZvConfig.h"

void LimitRec::readFrom(int stanza_type) {
    Stanza *s = ZvConfig::find_stanza(name_, stanza_type);
    if (!s) return;
    max_jobs = s->getInt("maxjobs", -1);
    max_queued = s->getInt("max_queued", -1);
    max_idle = s->getInt("max_idle", -1);
    max_total_tasks = s->getInt("max_total_tasks", -1);
    priority = s->getInt("priority", 0);
}
