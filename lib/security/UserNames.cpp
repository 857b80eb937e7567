/*
 * Keeps user names by uid so that most checks need no database read. name() compares the watched
 * file's stamp with the last one seen, drops the whole cache when they differ, and calls lookup_
 * for an entry that is absent or too old. m_ guards names_ and seen_.
 */
#include "security/UserNames.h"

#include <pwd.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <utility>

#include "security/ZvIdentity.h"

UserNames::UserNames(std::string file, Lookup lookup, Clock now, double maxAge)
    : file_(std::move(file)), lookup_(std::move(lookup)), now_(std::move(now)), maxAge_(maxAge) {}

UserNames &UserNames::system() {
    static UserNames names(
        "/etc/passwd",
        [](uid_t uid, std::string &out) {
            struct passwd pw;
            char *buf = nullptr;
            bool found = getpwuid_zv(uid, &pw, &buf, 4096) == 0;
            if (found) out = pw.pw_name;
            std::free(buf);
            return found;
        },
        [] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        },
        5.0);
    return names;
}

UserNames::Stamp UserNames::stamp() const {
    struct stat st;
    Stamp s;
    // A file that cannot be examined gives the all -1 stamp, which equals itself, so entries then
    // expire by age alone.
    if (stat(file_.c_str(), &st) != 0) return s;
    s.mtimeNs = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    s.ctimeNs = st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec;
    s.size = st.st_size;
    s.ino = static_cast<long long>(st.st_ino);
    return s;
}

bool UserNames::name(uid_t uid, std::string &out) {
    Stamp now_stamp = stamp();
    double t = now_();
    {
        std::lock_guard<std::mutex> g(m_);
        if (!(now_stamp == seen_)) {
            names_.clear();
            seen_ = now_stamp;
        }
        auto it = names_.find(uid);
        // With a limit of 5, a name read at 100 serves until just before 105.
        if (it != names_.end() && t - it->second.at < maxAge_) {
            out = it->second.name;
            return true;
        }
    }
    // Read outside the hold: a slow database does not stop the other connections' checks.
    std::string found;
    if (!lookup_(uid, found)) return false;
    {
        std::lock_guard<std::mutex> g(m_);
        // Kept only if no other thread has seen a different file meanwhile, as this answer may
        // predate the change. Failed lookups are not stored.
        if (now_stamp == seen_) names_[uid] = Entry{found, t};
    }
    out = found;
    return true;
}
