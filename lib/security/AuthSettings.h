// How connections are authenticated: the credential service's socket and whether authentication is
// in force at all. Off only for tests and measurements; the default is on.
#ifndef ZV_SECURITY_AUTHSETTINGS_H
#define ZV_SECURITY_AUTHSETTINGS_H

#include "text/zvstring.h"

class AuthSettings {
public:
    // The credential service's socket: the explicit override, else MUNGE_SOCKET of the cluster
    // record, else the system's default.
    static string mungeSocket();
    static void setMungeSocket(const string &path);  // empty: back to the configured one

    // Whether peers must prove who they are (setting ZV_AUTHENTICATION = false turns it off).
    static bool enabled();
    static void setEnabled(bool on);
    // Logs a warning that cannot be missed when authentication is off; false then.
    static bool warnIfDisabled();
    // Forgets the explicit overrides.
    static void reset();
};

#endif
