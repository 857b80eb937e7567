// The central manager daemon.
#include <unistd.h>

#include <cstdio>

#include "cm.h"
#include "thread/MallocArenas.h"

int main(int argc, char **argv) {
    // Every report of every node comes on a connection thread of its own.
    MallocArenas::limit();
    cm *c = new cm();
    int r = c->main(argc, argv);
    // Other threads still run when the driver returns: the process ends at once, as shutdown does.
    fflush(nullptr);
    _exit(r == 0 ? 0 : 1);
}
