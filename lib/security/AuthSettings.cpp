/*
 * Answers which credential socket to use and whether peers must prove who they are, taking an
 * explicit override first and the configuration otherwise. The overrides are two globals guarded
 * by one mutex. No configured value is kept here, so a call without an override reads the
 * configuration again.
 */
#include "security/AuthSettings.h"

#include <cstdlib>
#include <mutex>

#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "log/dprintf.h"

namespace {
std::mutex g_lock;
string g_socket;
int g_enabled = -1;  // -1: from the configuration
const char *const DEFAULT_MUNGE_SOCKET = "/run/munge/munge.socket.2";
}  // namespace

string AuthSettings::mungeSocket() {
    {
        // The lock covers just the override and is released before the configuration is read.
        std::lock_guard<std::mutex> g(g_lock);
        if (!g_socket.empty()) return g_socket;
    }
    if (ZvConfig::this_cluster && !ZvConfig::this_cluster->munge_socket.empty())
        return ZvConfig::this_cluster->munge_socket;
    return string(DEFAULT_MUNGE_SOCKET);
}

void AuthSettings::setMungeSocket(const string &path) {
    std::lock_guard<std::mutex> g(g_lock);
    g_socket = path;
}

bool AuthSettings::enabled() {
    {
        std::lock_guard<std::mutex> g(g_lock);
        if (g_enabled >= 0) return g_enabled != 0;
    }
    // The text param returns is freed here once copied; a setting that is absent leaves
    // authentication on.
    char *v = param("ZV_AUTHENTICATION");
    if (!v) return true;
    string s(v);
    free(v);
    s.strip();
    // Only these four spellings turn authentication off: "OFF" does, while "disabled" or a
    // misspelt "flase" leaves it on.
    return !(s.compare_nocase("false") == 0 || s.compare_nocase("off") == 0 || s.compare_nocase("no") == 0 ||
             s == "0");
}

bool AuthSettings::warnIfDisabled() {
    if (enabled()) return true;
    dprintfx(D_ALWAYS, 0, "******************************************************************\n");
    dprintfx(D_ALWAYS, 0,
             "WARNING: ZV_AUTHENTICATION is false: peers are NOT authenticated (for tests only).\n");
    dprintfx(D_ALWAYS, 0, "WARNING: any host may act as any user or daemon.\n");
    dprintfx(D_ALWAYS, 0, "******************************************************************\n");
    return false;
}

void AuthSettings::setEnabled(bool on) {
    std::lock_guard<std::mutex> g(g_lock);
    g_enabled = on ? 1 : 0;
}

void AuthSettings::reset() {
    std::lock_guard<std::mutex> g(g_lock);
    g_socket.clear();
    g_enabled = -1;
}
