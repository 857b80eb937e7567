// The central manager daemon.
#include "cm.h"

int main(int argc, char **argv) {
    cm *c = new cm();
    int r = c->main(argc, argv);
    // main returns only when start-up failed: the process object's end is not waited for.
    return r == 0 ? 0 : 1;
}
