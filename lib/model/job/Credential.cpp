#include "model/job/Credential.h"

#include "model/core/ContextAttrAccess.h"

Credential *(*Credential::_allocFcn)() = nullptr;

Credential *Credential::allocate() { return _allocFcn ? _allocFcn() : new Credential(); }

Credential::Credential() : uid(-1), gid(-1), groups(0, 5), flags(0) {}

Credential::~Credential() {}

namespace {
const ContextAttr kCredentialAttrs[] = {
    ZV_ATTR(ZV_CRED_USER_NAME, &Credential::uname),
    ZV_ATTR(ZV_CRED_GROUP_NAME, &Credential::gname),
    ZV_ATTR(ZV_CRED_UID, &Credential::uid),
    ZV_ATTR(ZV_CRED_GID, &Credential::gid),
    ZV_ATTR(ZV_CRED_HOME, &Credential::home),
    ZV_ATTR(ZV_CRED_GROUPS, &Credential::groups),
    ZV_ATTR(ZV_CRED_PRINCIPAL, &Credential::principal),
    ZV_ATTR(ZV_CRED_FLAGS, &Credential::flags),
    ZV_ATTR(ZV_CRED_SHELL, &Credential::shell),
};
}  // namespace

const ContextAttrTable Credential::attr_table = {
    kCredentialAttrs, sizeof(kCredentialAttrs) / sizeof(kCredentialAttrs[0]), nullptr};

bool Credential::matches(Element *k) {
    string s;
    return k && k->type() == ZV_STRING_TYPE && k->to_string(s) == uname;
}

GetDceProcess *Credential::startProxy(Step *) { return nullptr; }

void Credential::proxyPurge() {}

int Credential::receiveExportedCreds(NetRecordStream &) { return 0; }

int Credential::getNewToks(const string &, Step *) { return 0; }

int Credential::getDceIdentity(const char *) { return 0; }

int Credential::getCxSecIdentity(const char *) { return 0; }
