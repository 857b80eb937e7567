// zvpurgeschedd: purges the steps of a job queue daemon whose host is gone for good.
#include "common/CmdArgs.h"
#include "purge/PurgeSchedd.h"

int main(int argc, char **argv) {
    MyName = "zvpurgeschedd";
    PurgeSchedd *p = new PurgeSchedd();
    // The purge thread ends the process once its report is out.
    p->main(argc, argv);
    p->shutdownNow(1);
}
