// The job queue daemon.
#include "JmDaemon.h"

int main(int argc, char **argv) {
    JmDaemon *d = new JmDaemon(1);
    int r = d->main(argc, argv);
    delete d;
    return r;
}
