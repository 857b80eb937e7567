// Credential's identity operations: the model declares them, this layer has the user database and
// the identity calls they need.
#include <grp.h>

#include <cerrno>
#include <vector>

#include "model/job/Credential.h"
#include "security/Identity.h"
#include "security/ZvIdentity.h"

int Credential::verifyUid() const { return Identity::verifyUid(*this); }
int Credential::verifyGid() const { return Identity::verifyGid(*this); }
int Credential::setUserEuid() const { return Identity::setUserEuid(*this); }
int Credential::unsetUserEuid() { return Identity::unsetUserEuid(); }
int Credential::setUserRgidEgid() const { return Identity::setUserRgidEgid(*this); }
int Credential::setUserRuidEuid() const { return Identity::setUserRuidEuid(*this); }
int Credential::setGroups() const { return Identity::setGroups(*this); }
int Credential::setProcessCredentials(int flags) const {
    return Identity::setProcessCredentials(*this, flags);
}
int Credential::setCredentials() const { return Identity::setCredentials(*this); }
int Credential::removeCredentials() const { return Identity::removeCredentials(*this); }
int Credential::setLimitCredentials() const { return Identity::setLimitCredentials(*this); }
int Credential::authorized(string &text) const { return Identity::authorized(*this, text); }
void Credential::mailMsg(const char *program, string &text) const { Identity::mailMsg(*this, program, text); }
void Credential::getSupplimentalMsg(const char *program, string &text) {
    Identity::getSupplimentalMsg(program, text);
}
void Credential::errorMsg(int code, const char *program, string &detail) {
    Identity::errorMsg(code, program, detail);
}

namespace {

// The group's name, or its number as text when the group database has no entry for it.
string group_name(gid_t gid) {
    std::vector<char> buf(1024);
    for (;;) {
        struct group g, *res = nullptr;
        int rc = getgrgid_r(gid, &g, buf.data(), buf.size(), &res);
        if (rc == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        if (rc == 0 && res) return string(g.gr_name);
        return string((int)gid);
    }
}

}  // namespace

int Credential::getCredentials(const string &user) {
    ZvIdentity::User u;
    // A database that cannot answer is no proof of a user: the caller takes 1 as "no such user".
    if (user.empty() || ZvIdentity::lookup(user.c_str(), u) != 0) return 1;
    uname = u.name;
    uid = (int)u.uid;
    gid = (int)u.gid;
    gname = group_name(u.gid);
    home = u.home;
    shell = u.shell;
    groups.clear();
    for (gid_t g : u.groups) groups.insert((int)g);
    return 0;
}
