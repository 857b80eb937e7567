// The accounting merge: the history files of the cluster's job queue daemons collected into one
// global history file, each daemon emptying only what the file holds once it is on disk.
#ifndef ZV_API_ACCTMRGCOMMAND_H
#define ZV_API_ACCTMRGCOMMAND_H

#include <string>

#include "stream/Vector.h"
#include "text/zvstring.h"

class ApiProcess;

class AcctMrgCommand {
public:
    // Results of sendTransaction.
    enum Result {
        TRANSFERRED = 1,
        NOT_CONNECTED = 0,
        SEND_FAILED = -1,
        NO_SPACE = -2,
        EMPTY = -3,
        NO_FILE = -4,
        RECEIVE_FAILED = -5,
        NOT_AUTHORIZED = -6,
    };

    // reservations: collect the reservation history instead of the job history.
    AcctMrgCommand(const char *name, bool reservations);
    ~AcctMrgCommand();
    AcctMrgCommand(const AcctMrgCommand &) = delete;
    AcctMrgCommand &operator=(const AcctMrgCommand &) = delete;

    ApiProcess *process() const { return process_; }

    // 0, or -1 no configuration, -2 no administrator list, -3 the caller is not an administrator.
    int verifyConfig();
    // The machines whose configuration runs a job queue daemon (the others keep no history); the
    // other two lists stay empty. -1 without a configuration.
    int getClusterMachineNames(Vector<string> &hosts, Vector<string> &, Vector<string> &, int);
    // The configured machine name a host is known by, else the host as given.
    void formFullHostname(string &host);
    // Makes the new global history file in the output directory: 0, or -1 (errno set).
    int buildFileName();
    // Asks the job queue daemon (daemon 1) on host for its history and appends it to the global
    // file; the result, with bytes() the bytes appended.
    int sendTransaction(int daemon, const string &host);

    std::string outputDirectory;
    const std::string &fileName() const { return file_name_; }
    long long bytes() const { return bytes_; }
    int result() const { return result_; }
    // The administrator group of the cluster-security mechanism, when it is in force.
    bool securityInForce() const;

private:
    // The stream's reads of a history transfer.
    static constexpr unsigned int kReceiveBuffer = 256 * 1024;

    int record(int result) { return result_ = result; }
    // fsync of the output directory: 0, or -1.
    int syncDirectory();

    ApiProcess *process_ = nullptr;
    bool reservations_;
    std::string file_name_;
    int fd_ = -1;
    bool dir_synced_ = false;
    long long bytes_ = 0;
    int result_ = 0;
};

#endif
