// The privilege check: may the job owner read the step's input file and write its output and error files?
#ifndef ZV_AUX_CHECKPRIV_H
#define ZV_AUX_CHECKPRIV_H

#include <sys/types.h>

// What the check does to the system, replaceable so that tests can drive the retries.
struct CheckPrivOps {
    int (*open)(const char *path, int flags, mode_t mode);  // a descriptor, or -1 with errno set
    void (*sleep_seconds)(unsigned seconds);
    int (*check_parent)(const char *path, int mode);  // 0 or an error number
};
const CheckPrivOps &checkpriv_system_ops();

enum { CHECKPRIV_ATTEMPTS = 30 };

// Checks one file; true when it could be opened. A failure writes the failure line.
bool open_file(const char *dir, const char *name, int flags, int mode, int attempts, const CheckPrivOps &ops);

// The failure line "%s: %s (%d)\n".
void priv_perror(const char *path, int err);

// The program: 0 when all three files pass or the version was asked for, else -1, -2 or -3.
int checkpriv_main(int argc, char **argv, const CheckPrivOps &ops);

#endif
