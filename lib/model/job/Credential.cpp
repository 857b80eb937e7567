/*
 * Keeps the owner's identity of a job and lets jobs of the same owner use one record in place of
 * many equal ones. shared() looks the owner's name up in a table for the whole process, compares
 * the records and returns the one to use, with a reference for the caller. The table holds a
 * reference of its own on each record, and its mutex covers lookup, replacement and sweeping.
 */
#include "model/job/Credential.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>

#include "model/core/ContextAttrAccess.h"

Credential *(*Credential::_allocFcn)() = nullptr;

Credential *Credential::allocate() { return _allocFcn ? _allocFcn() : new Credential(); }

Credential::Credential() : uid(-1), gid(-1), groups(0, 5), flags(0) {}

Credential::~Credential() {}

namespace {
// Groups are compared position by position, so the same groups in another order count as a
// different credential.
bool sameCredential(Credential &a, Credential &b) {
    if (a.uid != b.uid || a.gid != b.gid || a.flags != b.flags || !(a.uname == b.uname) ||
        !(a.gname == b.gname) || !(a.home == b.home) || !(a.shell == b.shell) ||
        !(a.principal.str() == b.principal.str()) || !(a.afsToken.str() == b.afsToken.str()) ||
        !(a.dce_env.str() == b.dce_env.str()) || a.groups.size() != b.groups.size())
        return false;
    for (int i = 0; i < a.groups.size(); i++)
        if (a.groups[i] != b.groups[i]) return false;
    return true;
}

// One record per owner name (the newest one seen), each held once by the table.
struct SharedCredentials {
    std::mutex m;
    std::unordered_map<std::string, Credential *> by_name;
    size_t swept_at = 64;
};
SharedCredentials &sharedCredentials() {
    static SharedCredentials *t = new SharedCredentials;  // never destroyed: threads may outlive main
    return *t;
}
}  // namespace

// The caller must use the returned record, which may not be c, and release it when done. If an
// equal record is already there, c itself is left untouched and gets no reference.
Credential *Credential::shared(Credential *c) {
    if (!c) return nullptr;
    SharedCredentials &t = sharedCredentials();
    std::lock_guard<std::mutex> g(t.m);
    auto [it, fresh] = t.by_name.try_emplace(std::string(c->uname.c_str(), c->uname.length()), c);
    if (!fresh && it->second != c && sameCredential(*it->second, *c)) {
        it->second->get_ref(nullptr);
        return it->second;
    }
    c->get_ref(nullptr);  // the caller's
    if (!fresh && it->second == c) return c;
    c->get_ref(nullptr);  // the table's
    // The owner's data has changed: the table lets go of the old record and takes the new one,
    // while jobs that hold the old one keep it alive through their own references.
    if (!fresh) {
        it->second->rel_ref(nullptr);
        it->second = c;
        return c;
    }
    // Owners whose jobs have all gone: the table alone holds their records.
    if (t.by_name.size() >= 2 * t.swept_at) {
        // A count of 1 means that only the table holds the record. The new record c is passed
        // over, and erase returns the next position because the erased one is no longer valid.
        for (auto e = t.by_name.begin(); e != t.by_name.end();)
            if (e->second != c && e->second->display_ref() == 1) {
                e->second->rel_ref(nullptr);
                e = t.by_name.erase(e);
            } else {
                ++e;
            }
        // Sweeping again only at twice the remaining size keeps its cost small per call: the first
        // sweep comes at 128 names; if 100 remain, the next comes at 200.
        t.swept_at = std::max<size_t>(64, t.by_name.size());
    }
    return c;
}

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

// Only a string key can match; a null key or another type gives false.
bool Credential::matches(Element *k) {
    string s;
    return k && k->type() == ZV_STRING_TYPE && k->to_string(s) == uname;
}

Credential::ProxyStarter Credential::_proxyFcn = nullptr;

// Without a registered function no process is started and the result is null.
GetDceProcess *Credential::startProxy(Step *step) { return _proxyFcn ? _proxyFcn(this, step) : nullptr; }

void Credential::proxyPurge() {}

int Credential::receiveExportedCreds(NetRecordStream &) { return 0; }

int Credential::getNewToks(const string &, Step *) { return 0; }

int Credential::getDceIdentity(const char *) { return 0; }

int Credential::getCxSecIdentity(const char *) { return 0; }
