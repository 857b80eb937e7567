/*
 * Turns host names into addresses, consulting the configured hosts file before anything else. A
 * resolve call passes through fileLookup, which refreshes the shared table under g_lock and
 * searches it; on a miss resolveBy asks the system directly, goes through the memo, or gives up,
 * as its caller chose. The table is reloaded lazily, by the first call that notices a new
 * configuration reading. g_lock guards the table and g_memo_lock the remembered answers, and the
 * system is asked with neither held.
 */
#include "config/HostsFile.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "log/dprintf.h"
#include "thread/ZvClock.h"
#include "util/HostLookup.h"

namespace {
// Never destroyed: a daemon's queue threads still resolve names while its exit runs the
// destructors of static objects.
std::mutex &g_lock = *new std::mutex;
HostsFile &g_current = *new HostsFile;
// The configuration count g_current was last refreshed for; usePath puts it back to -1 so that the
// next refresh does not return early.
int g_generation = -1;
std::string g_override;
// While true, refresh leaves the table that usePath loaded alone, whatever the configuration
// names.
bool g_overridden = false;
// Readings of the configuration (and of a test's file) so far; what the system answered under an
// earlier one is asked again.
long long g_reads = 0;
std::atomic<HostsFile::SystemLookup> g_system{nullptr};

// The system's last answer for a name, kept for resolveRemembered: good until the next reading
// or its time. busy: a thread is asking. Entries stay (one per configured name) so that a waiter
// finds its entry again.
struct Remembered {
    bool busy = false;
    bool found = false;
    std::string official;
    std::vector<std::string> addrs;
    long long reads = 0;
    long long until = 0;  // process clock, seconds
};
// Its own lock, never held while the system is asked: a lookup that hangs holds up only the
// callers that want the same name.
std::mutex &g_memo_lock = *new std::mutex;
std::condition_variable &g_memo_done = *new std::condition_variable;
// A std::map, because remembered_lookup keeps a reference to an entry while the lock is released,
// and inserting other names does not move it.
std::map<std::string, Remembered> &g_memo = *new std::map<std::string, Remembered>;

bool system_lookup(const char *name, std::string &official, std::vector<std::string> &addrs) {
    // Loaded once, so the null test and the call see the same pointer even if useSystemLookup runs
    // in between.
    HostsFile::SystemLookup fn = g_system.load();
    return fn ? fn(name, official, addrs) : systemHostLookup(name, official, addrs);
}

// Appends to addrs without clearing it, skipping addresses the caller's vector already holds.
void copy_out(const std::string &off, const std::vector<std::string> &list, string &official,
              Vector<string> &addrs) {
    official = string(off.c_str());
    for (const auto &a : list)
        if (!addrs.find(string(a.c_str()))) addrs.insert(string(a.c_str()));
}

// The system's answer for name (k: its key), asked at most once at a time; reads: the reading
// the caller is under.
bool remembered_lookup(const std::string &k, const char *name, long long reads, std::string &off,
                       std::vector<std::string> &list) {
    std::unique_lock<std::mutex> lk(g_memo_lock);
    Remembered &r = g_memo[k];
    // A waiter takes whatever the asking thread stored, a failure included, and does not ask again
    // itself.
    if (r.busy) {
        // The answer of a lookup that ends after this call began is as fresh as its own.
        g_memo_done.wait(lk, [&r] { return !r.busy; });
    } else if (r.reads < reads || ZvClock::seconds() >= r.until) {
        // Set before unlocking: it makes later callers for this name wait instead of asking too.
        r.busy = true;
        lk.unlock();
        std::string o;
        std::vector<std::string> l;
        bool found = system_lookup(name, o, l);
        // Read after the lookup, so a slow answer still gets its full lifetime. Failures are kept
        // as well, for FAILURE_SECONDS, which spares the system repeated questions about an
        // unknown name.
        long long now = ZvClock::seconds();
        lk.lock();
        r.busy = false;
        r.found = found;
        r.official = o;
        r.addrs = l;
        r.reads = reads;
        r.until = now + (found ? HostsFile::ANSWER_SECONDS : HostsFile::FAILURE_SECONDS);
        g_memo_done.notify_all();
    }
    if (!r.found) return false;
    off = r.official;
    for (const auto &a : r.addrs)
        if (std::find(list.begin(), list.end(), a) == list.end()) list.push_back(a);
    return true;
}

// inet_pton takes only complete numeric forms, so a host name or a dotted form with fewer than
// four parts fails. The buffer is sized for IPv6 and so fits both families.
bool numeric_address(const std::string &a) {
    unsigned char buf[sizeof(struct in6_addr)];
    return inet_pton(AF_INET, a.c_str(), buf) == 1 || inet_pton(AF_INET6, a.c_str(), buf) == 1;
}

bool valid_name(const std::string &n) {
    if (n.empty() || n.size() > 253) return false;
    // unsigned char, because isalnum is undefined for negative values.
    for (unsigned char c : n)
        if (!(std::isalnum(c) || c == '-' || c == '.' || c == '_')) return false;
    return true;
}

}  // namespace

// The form under which names are stored and searched: "Node1.Example.COM." becomes
// "node1.example.com", so case and trailing dots make no difference.
std::string HostsFile::key(const std::string &name) {
    std::string k = name;
    while (!k.empty() && k.back() == '.') k.pop_back();
    for (auto &c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return k;
}

void HostsFile::clear() {
    path_.clear();
    lines_.clear();
    by_name_.clear();
}

// Replaces the whole table. Returns the number of ignored lines, 0 for an empty path, or -1 when
// the file cannot be opened, which leaves the table empty but the path set.
int HostsFile::load(const std::string &path) {
    clear();
    path_ = path;
    if (path.empty()) return 0;
    std::ifstream in(path);
    if (!in) {
        dprintfx(D_ALWAYS, 0, "Cannot read the hosts file %s; only the system resolver is used\n",
                 path.c_str());
        return -1;
    }
    int bad = 0, lineno = 0;
    std::string text;
    while (std::getline(in, text)) {
        lineno++;
        size_t hash = text.find('#');
        if (hash != std::string::npos) text.erase(hash);
        std::istringstream words(text);
        Line l;
        if (!(words >> l.address)) continue;  // empty or a comment
        std::string n;
        while (words >> n) l.names.push_back(n);
        const char *why = nullptr;
        if (!numeric_address(l.address))
            why = "not a numeric address";
        else if (l.names.empty())
            why = "an address without a name";
        // The first reason found is kept, and one bad name drops the whole line, its good names
        // included.
        for (const auto &nm : l.names)
            if (!why && !valid_name(nm)) why = "a name with characters a host name cannot have";
        if (why) {
            dprintfx(D_ALWAYS, 0, "%s:%d: %s; the line is ignored\n", path.c_str(), lineno, why);
            bad++;
            continue;
        }
        lines_.push_back(l);
        for (const auto &nm : l.names) by_name_[key(nm)].push_back(lines_.size() - 1);
    }
    return bad;
}

// Collects the addresses of every line that carries the name. With "A n1 n1-ib" and then "B n1",
// n1 yields A and B, while the official name is the first name of the earliest line. A miss leaves
// both outputs untouched; a hit leaves at least one address in addrs.
bool HostsFile::lookup(const std::string &name, std::string &official,
                       std::vector<std::string> &addrs) const {
    auto it = by_name_.find(key(name));
    if (it == by_name_.end()) return false;
    official = lines_[it->second.front()].names.front();
    for (size_t i : it->second) {
        const std::string &a = lines_[i].address;
        bool seen = false;
        for (const auto &x : addrs) seen = seen || x == a;
        if (!seen) addrs.push_back(a);
    }
    return true;
}

// Compares the address as text, so another spelling of the same IPv6 address does not match. Empty
// when no line has it.
std::string HostsFile::nameOf(const std::string &address) const {
    for (const auto &l : lines_)
        if (l.address == address) return l.names.front();
    return std::string();
}

void HostsFile::refresh() {
    // Caller holds g_lock.
    if (g_generation == ZvConfig::global_config_count) return;
    g_generation = ZvConfig::global_config_count;
    g_reads++;
    if (g_overridden) return;
    std::string path = ZvConfig::this_cluster ? ZvConfig::this_cluster->hosts_file.c_str() : "";
    // An unchanged path is loaded again too, since the file's content may differ; only going from
    // no file to no file is skipped.
    if (path != g_current.path() || !path.empty()) g_current.load(path);
}

HostsFile &HostsFile::current() {
    std::lock_guard<std::mutex> g(g_lock);
    refresh();
    return g_current;
}

// An empty path ends the override, and the next refresh goes back to the configured file.
void HostsFile::usePath(const std::string &path) {
    std::lock_guard<std::mutex> g(g_lock);
    g_overridden = !path.empty();
    g_generation = -1;
    g_reads++;
    g_current.load(path);
}

bool HostsFile::fileLookup(const char *name, std::string &off, std::vector<std::string> &list,
                           long long &reads) {
    std::lock_guard<std::mutex> g(g_lock);
    refresh();
    // Taken under the same lock as the search, so the number belongs to the reading whose table
    // was searched.
    reads = g_reads;
    return g_current.lookup(name, off, list);
}

// Fills official and addrs only on success. A name found in the file never reaches the system,
// even if the system knows more addresses for it.
bool HostsFile::resolveBy(const char *name, string &official, Vector<string> &addrs, Behind behind) {
    if (!name || !*name) return false;
    std::string off;
    std::vector<std::string> list;
    long long reads;
    if (!fileLookup(name, off, list, reads)) {
        bool found = behind == SYSTEM       ? system_lookup(name, off, list)
                     : behind == REMEMBERED ? remembered_lookup(key(name), name, reads, off, list)
                                            : false;
        if (!found) return false;
    }
    copy_out(off, list, official, addrs);
    return true;
}

bool HostsFile::resolve(const char *name, string &official, Vector<string> &addrs) {
    return resolveBy(name, official, addrs, SYSTEM);
}

bool HostsFile::resolveInFile(const char *name, string &official, Vector<string> &addrs) {
    return resolveBy(name, official, addrs, NOTHING);
}

bool HostsFile::resolveRemembered(const char *name, string &official, Vector<string> &addrs) {
    return resolveBy(name, official, addrs, REMEMBERED);
}

void HostsFile::useSystemLookup(SystemLookup fn) { g_system.store(fn); }

// The file comes before the numeric test, so a numeric string listed there as a name is still
// translated. Otherwise a numeric address is returned as given, without asking the system; empty
// means nothing was found.
std::string HostsFile::addressOf(const std::string &name) {
    std::string off;
    std::vector<std::string> list;
    {
        std::lock_guard<std::mutex> g(g_lock);
        refresh();
        if (g_current.lookup(name, off, list)) return list.front();
    }
    if (numeric_address(name)) return name;
    if (system_lookup(name.c_str(), off, list) && !list.empty()) return list.front();
    return std::string();
}

// Looks in the file only: a host that is not listed there gets an empty string, not the system's
// answer.
std::string HostsFile::localAddress() {
    std::string host = ZvConfig::localHostName().c_str();
    std::string off;
    std::vector<std::string> list;
    std::lock_guard<std::mutex> g(g_lock);
    refresh();
    if (g_current.lookup(host, off, list)) return list.front();
    return std::string();
}
