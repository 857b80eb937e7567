// The identity changes a credential asks for: the job owner's ids as this machine's user database
// gives them for the credential's user name, checked against the ids the credential carries.
// Every call answers 0 or one of the codes below; errorMsg turns a code into text.
#ifndef ZV_SECURITY_IDENTITY_H
#define ZV_SECURITY_IDENTITY_H

#include "text/zvstring.h"

class Credential;

class Identity {
public:
    enum Code {
        OK = 0,
        NO_SUCH_USER = 1,   // the user name is not known here
        UID_MISMATCH = 2,   // the user's id here is not the credential's
        GID_MISMATCH = 3,   // the credential's group is not one of the user's groups here
        CHANGE_FAILED = 4,  // the system refused the change, or it did not hold
        ROOT_REFUSED = 5,   // nothing runs as root for a user
    };

    static int verifyUid(const Credential &c);
    static int verifyGid(const Credential &c);
    static int setUserEuid(const Credential &c);      // effective user only; root stays the saved id
    static int setUserRgidEgid(const Credential &c);  // real, effective and saved group
    static int setUserRuidEuid(const Credential &c);  // real, effective and saved user, for good
    static int setGroups(const Credential &c);        // the user's supplementary groups
    // The whole change for good (groups, group, user), checked; flags are the callers' marks of
    // which parts they want, all of which are always done together here.
    static int setProcessCredentials(const Credential &c, int flags);
    // Back to root from an effective-only change (setUserEuid).
    static int unsetUserEuid();

    // Site credentials (tokens, tickets) go with the job only where such a mechanism is in use,
    // which it is not here: these answer 0 and leave the texts empty.
    static int setCredentials(const Credential &c);
    static int removeCredentials(const Credential &c);
    static int setLimitCredentials(const Credential &c);
    static int authorized(const Credential &c, string &text);
    static void mailMsg(const Credential &c, const char *program, string &text);
    static void getSupplimentalMsg(const char *program, string &text);

    // The text for a code; the error number of the last failed change is added for CHANGE_FAILED.
    static void errorMsg(int code, const char *program, string &detail);
};

#endif
