// The job queue daemon.
#include "JmDaemon.h"
#include "model/machine/Machine.h"
#include "util/SimpleVector.h"

int main(int argc, char **argv) {
    JmDaemon *d = new JmDaemon(1);
    int r = d->main(argc, argv);
    delete d;
    // The machine registry lives as long as the process: its records stay reachable to the end.
    static SimpleVector<ZvMachine *> *machines = new SimpleVector<ZvMachine *>;
    Machine::machineList(*machines);
    return r;
}
