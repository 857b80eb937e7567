/*
 * Prepares a ZvPenv and runs it, stopping when the preparation fails.
 */
#include "security/zvsetpenv.h"

#include "security/ZvPenv.h"

int zvsetpenv(const char *user, int flags, char *const env[], char *const argv[]) {
    ZvPenv penv;
    if (penv.prepare(user, flags, env, argv) != 0) return -1;
    return penv.exec();
}
