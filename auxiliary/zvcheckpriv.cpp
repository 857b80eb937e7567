// zvcheckpriv: run by the starter as the job owner before a step's tasks start.
#include "checkpriv/CheckPriv.h"
#include "log/dprintf.h"

int main(int argc, char **argv) {
    dprintf_set_command("zvcheckpriv");
    return checkpriv_main(argc, argv, checkpriv_system_ops()) & 0xff;
}
