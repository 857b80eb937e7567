// The names of the system's programs as installed, and where this machine starts them from.
#ifndef ZV_FWORK_PROGRAMNAMES_H
#define ZV_FWORK_PROGRAMNAMES_H

#include "text/zvstring.h"

// A daemon's argv[0] and the name it gives itself in log lines and mail.
extern const char *const masterName;
extern const char *const cmName;
extern const char *const scheddName;
extern const char *const startdName;
extern const char *const starterName;
extern const char *const kbddName;
extern const char *const vuzizovivName;
// Their names under DCE, which is not in use here; kept for the hooks that ask.
extern const char *const masterName_DCE;
extern const char *const cmName_DCE;
extern const char *const scheddName_DCE;
extern const char *const startdName_DCE;
extern const char *const starterName_DCE;
extern const char *const kbddName_DCE;

class ProgramNames {
public:
    enum Program { MASTER, NEGOTIATOR, SCHEDD, STARTD, STARTER, KBDD, VUZIZOVIV };

    static const char *name(Program p);
    // The configuration keyword that holds the program's path ("STARTD", ...).
    static const char *keyword(Program p);
    // The path this machine's configuration gives the program; empty when it gives none (the
    // daemons refuse to start what is not configured, so there is no silent default here).
    static string path(Program p);
    // Where an installation puts the program (its sbin directory); empty for a program that does
    // not come with the system (VUzizoviv).
    static string installedPath(Program p);
    // A helper program kept beside a configured one (zvuserproxy beside the job queue daemon,
    // zvcheckpriv beside the starter): the directory of path(p), "." when the path has none, and
    // the helper's name. Empty when the program is not configured.
    static string besidePath(Program p, const char *helper);
};

#endif
