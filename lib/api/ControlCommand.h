// The administrator's control orders (zvctl): the caller's standing, the class check, the cluster's
// machine names and the delivery of a control request (71) to a machine's master or job queue
// daemon.
#ifndef ZV_API_CONTROLCOMMAND_H
#define ZV_API_CONTROLCOMMAND_H

#include <string>

#include "stream/Vector.h"
#include "text/zvstring.h"

class ApiProcess;
class CtlParms;

class ControlCommand {
public:
    explicit ControlCommand(const string &name);
    ControlCommand(const ControlCommand &) = delete;
    ControlCommand &operator=(const ControlCommand &) = delete;

    ApiProcess *process() const { return process_; }

    // 0, or -1 no configuration, -2 no administrator list, -3 the caller is not an administrator.
    int verifyConfig();
    // Whether the listed classes are known (a class stanza names each); for mode 1 with hosts,
    // each class must be one of those machines' classes. 1 yes, 0 none of them, -1 no list, -2 no
    // configuration. An unknown class is reported on standard error.
    int verifyClasses(CtlParms *parms, int mode, Vector<string> *hosts);
    // The configuration's machine names in order (both selectors); the other lists stay empty.
    int getClusterMachineNames(Vector<string> &names, Vector<string> &, Vector<string> &, int selector);
    // The configured machine name a host is known by, else the host as given.
    void formFullHostname(string &host);
    // Sends the request to daemon 3 (master) or 1 (job queue daemon) on host. Non-zero when
    // delivered; status() is then 0, or -3 when the receiver refused the caller. 0 with status()
    // ANSWER_LOST: the request went out and its answer did not come.
    int sendTransaction(CtlParms *parms, int daemon, const string &host);
    enum { ANSWER_LOST = -9 };
    int status() const { return status_; }
    void status(int s) { status_ = s; }
    // The master program (sbin beside this command's bin, or the configured one).
    std::string masterPath() const;
    // The configuration's text of a setting ("" when unset).
    static std::string setting(const char *name);

private:
    ApiProcess *process_ = nullptr;
    int status_ = 0;
};

#endif
