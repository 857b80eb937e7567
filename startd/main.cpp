// Zelva_startd: the execute-node daemon.
#include "startd/Startd.h"

int main(int argc, char **argv) {
    Startd *s = new Startd(1);
    int r = s->main(argc, argv);
    // Other threads still run when the driver returns (starter reapers, timers, reports): the
    // daemon object is not taken from under them, and the process ends at once, as shutdown does.
    Startd::quickExit(r);
}
