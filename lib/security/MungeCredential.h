// Credentials of the local credential service: the sender encodes one, the receiver decodes it and
// learns the sender's uid and gid. The service refuses a credential decoded twice or too old.
#ifndef ZV_SECURITY_MUNGECREDENTIAL_H
#define ZV_SECURITY_MUNGECREDENTIAL_H

#include <sys/types.h>

#include "text/zvstring.h"

class MungeCredential {
public:
    // Whether this build can talk to the credential service.
    static bool available();
    // A credential carrying payload; false with a reason in err.
    static bool encode(const string &socket, const string &payload, string &cred, string &err);
    // Checks a credential; on success fills the sender's ids and the payload.
    static bool decode(const string &socket, const string &cred, uid_t &uid, gid_t &gid, string &payload,
                       string &err);
};

#endif
