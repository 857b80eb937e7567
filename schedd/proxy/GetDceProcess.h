// A step's credential proxy: a process of the job's owner kept while the step runs. No delegated
// credentials exist on these machines, so what it holds is the owner's identity, taken on and
// checked on this machine by zvuserproxy (-k); a credential it cannot take on starts none.
#ifndef ZV_SCHEDD_GETDCEPROCESS_H
#define ZV_SCHEDD_GETDCEPROCESS_H

#include <sys/types.h>

#include <mutex>

#include "text/zvstring.h"

class Credential;
class Step;
class UserProxyProcess;

class GetDceProcess {
public:
    // A running proxy for the step with one reference for the caller, or null (the reason logged).
    // schedd_program: the daemon's program path, whose directory holds zvuserproxy.
    static GetDceProcess *start(Credential *c, Step *step, const string &schedd_program);
    // What Credential::startProxy runs in the job queue daemon (its configured SCHEDD program).
    static GetDceProcess *startForDaemon(Credential *c, Step *step);

    int get_ref(const char *who);
    int rel_ref(const char *who);
    int display_ref();
    // A signal to the proxy (SIGTERM stops it); -1 when it no longer runs.
    int kill(int sig);
    pid_t pid() const { return pid_; }

private:
    GetDceProcess() = default;
    ~GetDceProcess();
    std::mutex ref_mu_;
    int refs_ = 0;
    pid_t pid_ = -1;
    UserProxyProcess *child_ = nullptr;
    string *error_ = nullptr;  // the child's error text: it may outlive this object
};

#endif
