// Zelva_startd: the execute-node daemon.
#include "startd/Startd.h"

int main(int argc, char **argv) {
    Startd *s = new Startd(1);
    int r = s->main(argc, argv);
    delete s;
    return r;
}
