// The hosts file named by HOSTS_FILE: "address name alias..." lines, read before the system
// resolver. It lets several machines share one host on loopback addresses: each machine's name
// maps to an address of its own, and a peer's address tells which machine it is.
#ifndef ZV_CONFIG_HOSTSFILE_H
#define ZV_CONFIG_HOSTSFILE_H

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "stream/Vector.h"
#include "text/zvstring.h"

class HostsFile {
public:
    // Reads the file (empty path: no hosts file). Bad lines are logged with the file and line
    // number and left out; answers the number of bad lines, or -1 when the file cannot be read.
    int load(const std::string &path);
    void clear();

    // The first name of the line and every address of the name (or of an alias); false when the
    // file does not know the name. Names compare without case.
    bool lookup(const std::string &name, std::string &official, std::vector<std::string> &addrs) const;
    // The first name of the first line with that address; empty when none.
    std::string nameOf(const std::string &address) const;
    const std::string &path() const { return path_; }

    // The file of the configuration in force, read again whenever the configuration changes.
    static HostsFile &current();
    // Reads this path in place of the configured file (tests; empty goes back to the setting).
    static void usePath(const std::string &path);
    // The resolver the machine registry uses: the hosts file, then the system.
    static bool resolve(const char *name, string &official, Vector<string> &addrs);
    // The hosts file's answer alone.
    static bool resolveInFile(const char *name, string &official, Vector<string> &addrs);
    // resolve for a name asked for again and again (a configured machine, on every connection from
    // an address no machine is known by yet): the system's answer is kept until the configuration
    // is read again, at most ANSWER_SECONDS, a failure at most FAILURE_SECONDS; while one thread
    // asks the system for a name, the others wait for its answer.
    enum { ANSWER_SECONDS = 600, FAILURE_SECONDS = 60 };
    static bool resolveRemembered(const char *name, string &official, Vector<string> &addrs);
    // The system resolver behind the file (tests stand in for it; null: the system's own).
    typedef bool (*SystemLookup)(const char *name, std::string &official, std::vector<std::string> &addrs);
    static void useSystemLookup(SystemLookup fn);
    // The first address of a name: the hosts file's, else the system's; empty when unknown.
    static std::string addressOf(const std::string &name);
    // The address this process's machine has in the hosts file; empty when it has none.
    static std::string localAddress();

private:
    struct Line {
        std::string address;
        std::vector<std::string> names;
    };
    static std::string key(const std::string &name);
    static void refresh();
    // The file's answer, else (behind it) the system's, the remembered one or none.
    enum Behind { NOTHING, SYSTEM, REMEMBERED };
    static bool resolveBy(const char *name, string &official, Vector<string> &addrs, Behind behind);
    // The file's answer; reads: the reading it belongs to.
    static bool fileLookup(const char *name, std::string &off, std::vector<std::string> &list,
                           long long &reads);

    std::string path_;
    std::vector<Line> lines_;
    std::map<std::string, std::vector<size_t>> by_name_;
};

#endif
