// Runs a program for a user in place of the process, in the user's login environment.
#ifndef ZV_SECURITY_ZVSETPENV_H
#define ZV_SECURITY_ZVSETPENV_H

// Flags of zvsetpenv.
enum {
    ZV_PENV_LOGIN = 0x1,  // start from the user's login environment (HOME, USER, LOGNAME, SHELL, PATH)
    ZV_PENV_CLOSE = 0x8,  // close every descriptor above 2 before the program starts
};

// env: the entries to add, each "NAME=value", null-terminated; a later entry replaces an earlier
// one of the same name and the entry "USRENVIRON:" only marks where the caller's entries begin.
// argv: the program (a path, or a name looked up in the new PATH) and its arguments, null-terminated.
// A process that still holds root is first made the user for good; the program is run only when
// every id of the process is the user's, and never for root. Returns only on failure: -1, errno set.
// It looks the user up and allocates: a forked child of a threaded process uses ZvPenv instead.
int zvsetpenv(const char *user, int flags, char *const env[], char *const argv[]);

#endif
