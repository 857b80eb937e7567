// One complete reading of the configuration: the parsed files, the cluster record and the machine
// records. A re-read builds a new generation and puts it in place of the old one.
#ifndef ZV_CONFIG_CONFIGGENERATION_H
#define ZV_CONFIG_CONFIGGENERATION_H

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/ConfigFile.h"
#include "config/ZvCluster.h"
#include "config/ZvMachineConfig.h"
#include "text/zvstring.h"

class ConfigGeneration {
public:
    ConfigGeneration();
    ~ConfigGeneration();

    // Reads the configuration file and the administration file it names. -1 when the
    // configuration file cannot be read; otherwise 0, with any bad lines in files().errors().
    int load(const char *config_path, const char *local_host);
    // The same from texts (tests): the administration text stands in for ADMIN_FILE.
    void loadText(const char *config_text, const char *admin_text, const char *local_host);

    ConfigFile &files() { return files_; }
    // The cluster record; the generation holds one reference on it.
    ZvCluster &cluster() { return *cluster_; }
    // The machine stanza of a host: exact label, else ignoring case, else the same short name.
    Stanza *machineStanza(const char *host) const;
    // The record of a machine (built on first use), and the local machine's.
    ZvMachineConfig *machine(const char *host);
    ZvMachineConfig *localMachine() { return local_; }
    const string &localHost() const { return local_host_; }
    int number() const { return number_; }
    void setNumber(int n) { number_ = n; }
    // When this generation was read: seconds since the epoch and their microseconds. Each re-read
    // has its own pair even when the files did not change, so a peer can tell generations apart.
    int readSeconds() const { return read_seconds_; }
    int readMicroseconds() const { return read_microseconds_; }

    // Stanzas registered while the generation is in force (the features and pools machines name).
    // They are kept apart from the files' stanzas, which never change once the generation is in
    // force and so are read without a lock. registerStanza gives the stanza of that label and type
    // in the files or among the registered ones, making it when there is none.
    Stanza *registeredStanza(const char *label, int type);
    Stanza *registerStanza(const char *label, int type);
    std::vector<Stanza *> registered(int type);

private:
    void finish(const char *local_host);

    ConfigFile files_;
    ZvCluster *cluster_;
    std::mutex registered_lock_;
    std::vector<std::unique_ptr<Stanza>> registered_;
    std::vector<std::unique_ptr<ZvMachineConfig>> machines_;
    // The records by lower-case name: a negotiator over a thousand machines asks for them in
    // every placement.
    std::unordered_map<std::string, ZvMachineConfig *> machine_index_;
    std::mutex machines_lock_;  // readers share a generation; records are built on first use
    ZvMachineConfig *local_;
    string local_host_;
    int number_;
    int read_seconds_ = 0;
    int read_microseconds_ = 0;
};

#endif
