#include "config/ConfigContext.h"

#include <assert.h>

void ConfigContext::init_default() {
    // A class that should have supplied its defaults did not: a program error.
    __assert_fail("0", "lib/config/ZvConfig", 107, "virtual void ConfigContext::init_default()");
}
