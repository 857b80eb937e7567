// The system's administrative account, named by the configuration's ZELVA_USER: the identity the
// daemons' helper programs and the starter's prolog and epilog run under.
//
// The values are set by load() when the process reads its configuration (the process framework
// calls it with the configuration lock held exclusively), so threads read them under that lock
// held shared. When the account is not known on this machine the ids are (uid_t)-1 and (gid_t)-1,
// which seteuid and setegid refuse; check AdminAccount::found() before taking the identity on.
#ifndef ZV_SECURITY_ADMINACCOUNT_H
#define ZV_SECURITY_ADMINACCOUNT_H

#include <sys/types.h>

#include "text/zvstring.h"

extern uid_t TorvaneUid;
extern gid_t TorvaneGid;
extern string TorvaneUidName;  // the account's name as configured, also when it is not found
extern string TorvaneGidName;  // its primary group's name ("" when not found)
extern string TorvaneHome;     // its home directory ("" when not found)

class AdminAccount {
public:
    // The account ZELVA_USER names (its default when the configuration gives none), looked up and
    // put in the values above. 0 when found; -1, logged with the name, when this machine does not
    // know the account (or its look-up failed).
    static int load();
    // The same for a given account name.
    static int load(const string &name);
    static bool found();
    // The name the configuration in force gives: ZELVA_USER, else "zelva".
    static string configuredName();
};

#endif
