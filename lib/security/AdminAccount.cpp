/*
 * Resolves the configured administrative account to its ids, group name and home, and publishes
 * them in process-wide variables. The parameterless load() takes the name from configuredName()
 * and passes it on. Either outcome rewrites the whole set, so a failed reload leaves nothing of
 * the previous account's ids or home behind.
 */
#include "security/AdminAccount.h"

#include <grp.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "config/ConfigHold.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "log/dprintf.h"
#include "security/ZvIdentity.h"

uid_t TorvaneUid = (uid_t)-1;
gid_t TorvaneGid = (gid_t)-1;
string TorvaneUidName("zelva");
string TorvaneGidName;
string TorvaneHome;

namespace {

// Atomic, so found() reads it without taking a lock itself.
std::atomic<bool> account_found{false};

string group_name(gid_t gid) {
    struct group gr, *res = nullptr;
    size_t size = 1024;
    for (;;) {
        char *buf = static_cast<char *>(malloc(size));
        if (!buf) return string();
        int rc = getgrgid_r(gid, &gr, buf, size, &res);
        // The buffer doubles from 1024 up to 1048576 bytes; ERANGE at that size ends the loop with
        // an empty name.
        if (rc == ERANGE && size < (1u << 20)) {
            free(buf);
            size *= 2;
            continue;
        }
        string name = rc == 0 && res ? string(res->gr_name) : string();
        free(buf);
        return name;
    }
}

}  // namespace

string AdminAccount::configuredName() {
    ConfigHold hold;
    const ZvCluster *c = ZvConfig::this_cluster;
    if (c && !c->admin_user.empty()) return c->admin_user;
    return string("zelva");
}

int AdminAccount::load() { return load(configuredName()); }

int AdminAccount::load(const string &name) {
    ZvIdentity::User u;
    // An empty name skips the look-up, so the cleared errno makes it count as an account that does
    // not exist.
    errno = 0;
    // The account's ids, name and home are what is kept of it: not its groups.
    if (name.empty() || ZvIdentity::lookup(name.c_str(), u, false) != 0) {
        // Saved at once, since the assignments and logging below may change errno.
        int e = errno;
        TorvaneUid = (uid_t)-1;
        TorvaneGid = (gid_t)-1;
        TorvaneUidName = name;
        TorvaneGidName = string();
        TorvaneHome = string();
        account_found = false;
        if (e == ENOENT || e == 0)
            dprintfx(D_ALWAYS, 0,
                     "The administrative account \"%s\" (ZELVA_USER) does not exist on this machine; "
                     "nothing can run under it.\n",
                     name.c_str());
        else
            dprintfx(D_ALWAYS, 0,
                     "The administrative account \"%s\" (ZELVA_USER) cannot be looked up, errno = %d "
                     "[%s]; nothing can run under it.\n",
                     name.c_str(), e, strerror(e));
        return -1;
    }
    TorvaneUid = u.uid;
    TorvaneGid = u.gid;
    TorvaneUidName = u.name;
    TorvaneGidName = group_name(u.gid);
    TorvaneHome = u.home;
    account_found = true;
    return 0;
}

bool AdminAccount::found() { return account_found.load(); }
