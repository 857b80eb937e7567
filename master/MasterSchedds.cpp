// The active job queue daemon list of the master: filled from the central manager's answers to
// 14, read to answer 15.
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "log/dprintf.h"
#include "master/Master.h"
#include "model/machine/Machine.h"
#include "model/machine/ZvMachine.h"

// Replaces the whole list. The new entries are referenced before the old ones are released, so a
// machine in both lists keeps at least one reference throughout. The release runs after the lock
// is given up, which keeps the hold short.
void Master::setActiveSchedds(SimpleVector<ZvMachine *> &list) {
    for (int i = 0; i < list.size(); i++) list[i]->get_ref("void Master::setActiveSchedds()");
    SimpleVector<ZvMachine *> old;
    {
        ZV_MASTER_LOCK(g, activeScheddsLock, "active schedd list", WRITE);
        old = activeSchedds;
        activeSchedds = list;
    }
    for (int i = 0; i < old.size(); i++) old[i]->rel_ref("void Master::setActiveSchedds()");
}

// The caller owns the returned vector, which is empty when no daemon is public.
Vector<string> *Master::getActivePublicSchedds() {
    Vector<string> *out = new Vector<string>(0, 5);
    // The cursor moves under the write hold: two answers at once never lead with the same daemon.
    ZV_MASTER_LOCK(g, activeScheddsLock, "active schedd list", WRITE);
    int n = activeSchedds.size();
    int start = scheddCursor + 1;
    // With the cursor at 2 and a list shrunk to two entries, start would be 3, so the search goes
    // back to 0.
    if (start >= n || start < 0) start = 0;
    int first = -1;
    for (int k = 0; k < n && first < 0; k++) {
        int i = (start + k) % n;
        if (activeSchedds[i]->public_schedd()) first = i;
    }
    // The cursor keeps the index found, not the index where the search began, so skipped daemons
    // do not get a turn. For m1, x (not public), m3 and cursor 0, the search starts at 1, finds 2,
    // and answers m3 m1.
    scheddCursor = first;
    if (first < 0) return out;
    for (int k = 0; k < n; k++) {
        ZvMachine *m = activeSchedds[(first + k) % n];
        if (m->public_schedd()) out->insert(m->name());
    }
    return out;
}

// Names every entry in list order, public or not, and leaves the cursor alone, so a read hold is
// enough. The caller owns the vector.
Vector<string> *Master::getActiveSchedds() {
    Vector<string> *out = new Vector<string>(0, 5);
    ZV_MASTER_LOCK(g, activeScheddsLock, "active schedd list", READ);
    for (int i = 0; i < activeSchedds.size(); i++) out->insert(activeSchedds[i]->name());
    return out;
}

void Master::setPublicSchedds() {
    const ZvCluster *c = ZvConfig::this_cluster;
    if (!c) return;
    for (int i = 0; i < c->machine_list.size(); i++) {
        ZvMachine *m = Machine::get_machine(c->machine_list[i].c_str());
        if (!m) continue;
        // Starts at 0 for each machine, so one that is not among the schedd hosts has its public
        // mark cleared.
        int pub = 0;
        for (int j = 0; j < c->schedd_hosts.size() && !pub; j++)
            pub = Machine::nameCompare(c->schedd_hosts[j].c_str(), c->machine_list[i].c_str()) == 0;
        m->public_schedd(pub);
    }
}
