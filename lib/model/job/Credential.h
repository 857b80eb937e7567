// The identity a job runs under. The identity changes and the user database fill are defined by the
// security layer (security/CredentialIdentity.cpp, codes of security/Identity.h): a program that
// calls them links that layer; the model itself never calls them.
#ifndef ZV_MODEL_CREDENTIAL_H
#define ZV_MODEL_CREDENTIAL_H

#include "model/core/Context.h"
#include "model/core/LazyText.h"
#include "stream/Vector.h"
#include "text/zvstring.h"

class GetDceProcess;
class NetRecordStream;
class Step;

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

    // The process's one record equal to c, for the jobs of one owner to share (c itself when none
    // equal is kept), with a reference taken for the caller. A record once shared is not changed:
    // a change of a job's credential is a new record.
    static Credential *shared(Credential *c);

    // In lists the object is held through its reference count.
    void incr_ref() override { get_ref(nullptr); }
    void decr_ref() override { rel_ref(nullptr); }

    // Flag bits: the job carries credentials its schedd holds; a credential proxy is wanted.
    enum { CRED_HELD_1 = 0x1, CRED_HELD_4 = 0x4, CRED_PROXY = 0x1000 };
    bool isPrivileged() const { return uid == 0; }
    bool wantsProxy() const { return (flags & CRED_PROXY) != 0; }

    // Identity changes to the credential's user, checked against this machine's user database.
    int verifyUid() const;
    int verifyGid() const;
    int setUserEuid() const;
    static int unsetUserEuid();
    int setUserRgidEgid() const;
    int setUserRuidEuid() const;
    int setGroups() const;
    int setProcessCredentials(int flags) const;
    int setCredentials() const;
    int removeCredentials() const;
    int setLimitCredentials() const;
    int authorized(string &text) const;
    void mailMsg(const char *program, string &text) const;
    static void getSupplimentalMsg(const char *program, string &text);
    static void errorMsg(int code, const char *program, string &detail);
    // Fills the credential from this machine's user of that name: 0, or 1 when there is no such
    // user (or the user database cannot say), the credential then left as it was.
    int getCredentials(const string &user);

    // A credential proxy for the step, running, with a reference for the caller; null when none
    // could be started. The process is the program's own (registered with registerProxyStarter):
    // a program that registers none starts none.
    GetDceProcess *startProxy(Step *step);
    using ProxyStarter = GetDceProcess *(*)(Credential *, Step *);
    static void registerProxyStarter(ProxyStarter fn) { _proxyFcn = fn; }
    static ProxyStarter _proxyFcn;
    // The proxies are kept by the steps they run for, which stop them: nothing is kept here.
    void proxyPurge();
    // Delegated credentials, site tokens and the foreign security identities are not in use here:
    // nothing is taken over or set, and each answers 0.
    int receiveExportedCreds(NetRecordStream &stream);
    int getNewToks(const string &program, Step *step);
    int getDceIdentity(const char *token);
    int getCxSecIdentity(const char *token);

    Element *key() override { return Element::allocate_string(uname); }
    bool matches(Element *k) override;

    string uname;
    string gname;
    int uid;
    int gid;
    string home;
    Vector<int> groups;
    LazyText principal;
    unsigned int flags;
    string shell;
    LazyText afsToken;
    LazyText dce_env;
};

#endif
