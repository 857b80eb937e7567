#include "config/ConfigContext.h"

#include <cstdio>
#include <cstdlib>

void ConfigContext::init_default() {
    // A class that should have supplied its defaults did not: a program error. Written as the C
    // library's assertion would be, whatever NDEBUG says.
    fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", "lib/config/ZvConfig", 107,
            "virtual void ConfigContext::init_default()", "0");
    fflush(stderr);
    abort();
}
