// The identity a job runs under: data only (switching to it belongs to the identity code).
#ifndef ZV_MODEL_CREDENTIAL_H
#define ZV_MODEL_CREDENTIAL_H

#include "model/core/Context.h"
#include "stream/Vector.h"
#include "text/zvstring.h"

class Credential : public Context {
public:
    Credential();
    ~Credential() override;

    int sub_type() const override { return ZV_CREDENTIAL_TYPE; }
    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static const ContextAttrTable attr_table;

    // The program's own subclass for every decoded or created Credential.
    static Credential *(*_allocFcn)();
    static void registerAlloc(Credential *(*fn)()) { _allocFcn = fn; }
    static Credential *allocate();

    // In lists the object is held through its reference count.
    void incr_ref() override { get_ref(nullptr); }
    void decr_ref() override { rel_ref(nullptr); }

    // Flag bits: the job carries credentials its schedd holds; a credential proxy is wanted.
    enum { CRED_HELD_1 = 0x1, CRED_HELD_4 = 0x4, CRED_PROXY = 0x1000 };
    bool isPrivileged() const { return uid == 0; }
    bool wantsProxy() const { return (flags & CRED_PROXY) != 0; }
    Element *key() override { return Element::allocate_string(uname); }
    bool matches(Element *k) override;

    string uname;
    string gname;
    int uid;
    int gid;
    string home;
    Vector<int> groups;
    string principal;
    unsigned int flags;
    string shell;
    string afsToken;
    string dce_env;
};

#endif
