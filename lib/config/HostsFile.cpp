#include "config/HostsFile.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "log/dprintf.h"
#include "util/HostLookup.h"

namespace {
// Never destroyed: a daemon's queue threads still resolve names while its exit runs the
// destructors of static objects.
std::mutex &g_lock = *new std::mutex;
HostsFile &g_current = *new HostsFile;
int g_generation = -1;
std::string g_override;
bool g_overridden = false;

bool numeric_address(const std::string &a) {
    unsigned char buf[sizeof(struct in6_addr)];
    return inet_pton(AF_INET, a.c_str(), buf) == 1 || inet_pton(AF_INET6, a.c_str(), buf) == 1;
}

bool valid_name(const std::string &n) {
    if (n.empty() || n.size() > 253) return false;
    for (unsigned char c : n)
        if (!(std::isalnum(c) || c == '-' || c == '.' || c == '_')) return false;
    return true;
}

}  // namespace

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

std::string HostsFile::nameOf(const std::string &address) const {
    for (const auto &l : lines_)
        if (l.address == address) return l.names.front();
    return std::string();
}

void HostsFile::refresh() {
    // Caller holds g_lock.
    if (g_overridden) return;
    if (g_generation == ZvConfig::global_config_count) return;
    g_generation = ZvConfig::global_config_count;
    std::string path = ZvConfig::this_cluster ? ZvConfig::this_cluster->hosts_file.c_str() : "";
    if (path != g_current.path() || !path.empty()) g_current.load(path);
}

HostsFile &HostsFile::current() {
    std::lock_guard<std::mutex> g(g_lock);
    refresh();
    return g_current;
}

void HostsFile::usePath(const std::string &path) {
    std::lock_guard<std::mutex> g(g_lock);
    g_overridden = !path.empty();
    g_generation = -1;
    g_current.load(path);
}

bool HostsFile::resolve(const char *name, string &official, Vector<string> &addrs) {
    if (!name || !*name) return false;
    std::string off;
    std::vector<std::string> list;
    bool found;
    {
        std::lock_guard<std::mutex> g(g_lock);
        refresh();
        found = g_current.lookup(name, off, list);
    }
    if (!found) found = systemHostLookup(name, off, list);
    if (!found) return false;
    official = string(off.c_str());
    for (const auto &a : list)
        if (!addrs.find(string(a.c_str()))) addrs.insert(string(a.c_str()));
    return true;
}

std::string HostsFile::addressOf(const std::string &name) {
    std::string off;
    std::vector<std::string> list;
    {
        std::lock_guard<std::mutex> g(g_lock);
        refresh();
        if (g_current.lookup(name, off, list)) return list.front();
    }
    if (numeric_address(name)) return name;
    if (systemHostLookup(name.c_str(), off, list) && !list.empty()) return list.front();
    return std::string();
}

std::string HostsFile::localAddress() {
    std::string host = ZvConfig::localHostName().c_str();
    std::string off;
    std::vector<std::string> list;
    std::lock_guard<std::mutex> g(g_lock);
    refresh();
    if (g_current.lookup(host, off, list)) return list.front();
    return std::string();
}
