// The keyboard daemon's program: the process object runs until a signal ends it.
#include "kbdd/Kbdd.h"

int main(int argc, char **argv) {
    Kbdd *k = new Kbdd();
    // The process object lives as long as the process: timers may still read it at the end.
    return k->main(argc, argv);
}
