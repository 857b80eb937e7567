/*
 * Runs one Starter and hands its result back as exit status.
 */
#include "starter/Starter.h"

int main(int argc, char **argv) {
    Starter *s = new Starter();
    int rc = s->main(argc, argv);
    delete s;
    return rc;
}
