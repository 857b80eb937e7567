// The hold-and-defer cycle.
#include "cm.h"
#include "log/dprintf.h"

void cm::do_negotiations() { dprintfx(D_NEGOTIATE, 0, "Count of available servers is %d\n", 0); }
