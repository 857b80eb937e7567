/*
 * Checks a credential against this machine's user database and changes the ids of the process to
 * match. The calls that act on a credential's user look the name up first, and the changes use the
 * ids found there, not those the credential carries. Group changes pass through a helper that
 * regains root for a moment, so they still work after setUserEuid but must come before
 * setUserRuidEuid, which gives root up for good.
 */
#include "security/Identity.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "model/job/Credential.h"
#include "security/ZvIdentity.h"

namespace {

// Kept per thread, so errorMsg must run on the thread whose change failed. A later success does
// not clear it.
thread_local int last_errno = 0;

// A negative uid in the credential means there is nothing to compare. With 1002 in the database, a
// credential uid of 1001 gives UID_MISMATCH, while -1 gives OK.
int local_user(const Credential &c, ZvIdentity::User &u) {
    if (c.uname.empty() || ZvIdentity::lookup(c.uname.c_str(), u) != 0) return Identity::NO_SUCH_USER;
    if (c.uid >= 0 && (uid_t)c.uid != u.uid) return Identity::UID_MISMATCH;
    return Identity::OK;
}

// Reads errno, so it must directly follow the call whose result it is given.
int changed(int rc) {
    if (rc == 0) return Identity::OK;
    last_errno = errno;
    return Identity::CHANGE_FAILED;
}

// The credential's user here, refused when it is root.
int local_non_root(const Credential &c, ZvIdentity::User &u) {
    int rc = local_user(c, u);
    if (rc != Identity::OK) return rc;
    // Tests the database's uid, so a credential naming a uid 0 user is refused even when its own
    // uid is -1.
    return u.uid == 0 ? Identity::ROOT_REFUSED : Identity::OK;
}

// Group changes need root; an effective-only user change is set aside for them.
template <class Change>
int as_root(Change change) {
    uid_t euid = geteuid();
    // When root cannot be regained, the change is not tried at all.
    if (euid != 0 && ZvIdentity::setEuid(0) != 0) return changed(-1);
    int rc = changed(change());
    // The earlier effective user is put back even if the change failed. A failure here is reported
    // only after a successful change, so the first error and its errno are kept.
    if (euid != 0 && ZvIdentity::setEuid(euid) != 0 && rc == Identity::OK) rc = changed(-1);
    return rc;
}

}  // namespace

int Identity::verifyUid(const Credential &c) {
    ZvIdentity::User u;
    return local_user(c, u);
}

int Identity::verifyGid(const Credential &c) {
    ZvIdentity::User u;
    int rc = local_user(c, u);
    if (rc != OK) return rc;
    // The primary group is compared apart from the list, so it passes even if the list lacks it; a
    // negative gid is not checked.
    if (c.gid < 0 || (gid_t)c.gid == u.gid) return OK;
    return std::find(u.groups.begin(), u.groups.end(), (gid_t)c.gid) != u.groups.end() ? OK : GID_MISMATCH;
}

int Identity::setUserEuid(const Credential &c) {
    ZvIdentity::User u;
    int rc = local_non_root(c, u);
    return rc != OK ? rc : changed(ZvIdentity::setEuid(u.uid));
}

int Identity::unsetUserEuid() { return changed(ZvIdentity::setEuid(0)); }

int Identity::setUserRgidEgid(const Credential &c) {
    ZvIdentity::User u;
    int rc = local_non_root(c, u);
    // Sets the user's primary group from the database, even if the credential carries another gid.
    return rc != OK ? rc : as_root([&] { return ZvIdentity::setRgidEgid(u.gid); });
}

int Identity::setUserRuidEuid(const Credential &c) {
    ZvIdentity::User u;
    int rc = local_non_root(c, u);
    return rc != OK ? rc : changed(ZvIdentity::setRuidEuid(u.uid));
}

int Identity::setGroups(const Credential &c) {
    ZvIdentity::User u;
    int rc = local_non_root(c, u);
    return rc != OK ? rc : as_root([&] { return ZvIdentity::setGroups(u); });
}

int Identity::setProcessCredentials(const Credential &c, int flags) {
    (void)flags;
    ZvIdentity::User u;
    int rc = local_non_root(c, u);
    if (rc != OK) return rc;
    // A process that already has this identity succeeds without any change being tried.
    if (ZvIdentity::isExactly(u)) return OK;
    return changed(ZvIdentity::become(u));
}

int Identity::setCredentials(const Credential &) { return OK; }

int Identity::removeCredentials(const Credential &) { return OK; }

int Identity::setLimitCredentials(const Credential &) { return OK; }

int Identity::authorized(const Credential &, string &text) {
    text.clear();
    return OK;
}

void Identity::mailMsg(const Credential &, const char *, string &text) { text.clear(); }

void Identity::getSupplimentalMsg(const char *, string &text) { text.clear(); }

void Identity::errorMsg(int code, const char *program, string &detail) {
    // A null program becomes empty text, so the message then starts with the colon.
    const char *p = program ? program : "";
    switch (code) {
        case OK:
            detail.clear();
            break;
        case NO_SUCH_USER:
            detail = string::format("%s: The user is not known on this machine.\n", p);
            break;
        case UID_MISMATCH:
            detail = string::format("%s: The user's id on this machine differs from the job's.\n", p);
            break;
        case GID_MISMATCH:
            detail =
                string::format("%s: The job's group is not one of the user's groups on this machine.\n", p);
            break;
        case CHANGE_FAILED:
            detail = string::format("%s: The identity change failed, errno = %d (%s).\n", p, last_errno,
                                    strerror(last_errno));
            break;
        case ROOT_REFUSED:
            detail = string::format("%s: Nothing is run as root for a user.\n", p);
            break;
        default:
            detail = string::format("%s: Identity error %d.\n", p, code);
            break;
    }
}
