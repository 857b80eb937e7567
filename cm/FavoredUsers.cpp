/*
 * Keeps the set of favoured user names in memory and in a text file with one name per line.
 * setDirectory must come before load, which replaces the set in memory with the file's names. A
 * change is built on a copy and becomes current only once it is stored, or when nothing needs
 * storing.
 */
#include "FavoredUsers.h"

#include <sys/stat.h>

#include <cerrno>

#include "log/dprintf.h"
#include "store/StoreFile.h"

void FavoredUsers::setDirectory(const string &spool) {
    path_ = spool.empty() ? string() : spool + "/favored_users";
}

std::set<std::string> FavoredUsers::load() {
    names_.clear();
    if (path_.empty()) {
        dprintfx(D_ALWAYS, 0,
                 "No SPOOL directory is configured for the negotiator: favored users are kept only until it "
                 "ends.\n");
        return names_;
    }
    string text, why;
    if (StoreFile::readAll(path_, text, 1 << 20, why) != 0) {
        // A missing file just means an empty set, so only other failures are logged.
        if (errno != ENOENT) dprintfx(D_ALWAYS, 0, "Favored users not read: %s\n", why.c_str());
        return names_;
    }
    std::string all = text.c_str();
    size_t at = 0;
    while (at < all.size()) {
        size_t end = all.find('\n', at);
        // The last name may lack a line end, and empty lines are skipped: "ann\n\nbob" gives ann
        // and bob.
        if (end == std::string::npos) end = all.size();
        if (end > at) names_.insert(all.substr(at, end - at));
        at = end + 1;
    }
    for (const std::string &n : names_) dprintfx(D_ALWAYS, 0, "User %s is favored (stored)\n", n.c_str());
    return names_;
}

int FavoredUsers::change(const std::vector<string> &names, bool favor, string &why) {
    std::set<std::string> next = names_;
    for (const string &n : names) {
        // A name is one line of the file; no user name holds a line end.
        if (n.empty() || n.find('\n') >= 0) continue;
        if (favor)
            next.insert(n.c_str());
        else
            next.erase(n.c_str());
    }
    if (next == names_ || path_.empty()) {
        names_ = next;
        return 0;
    }
    std::string text;
    for (const std::string &n : next) text += n + "\n";
    // The path always contains a slash, added by setDirectory; mkdir creates only the last
    // directory level.
    string dir = path_.substr(0, path_.rfind('/'));
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        why = string::format("cannot create %s, errno = %d", dir.c_str(), errno);
        return -1;
    }
    if (StoreFile::replace(path_, string(text.c_str()), 0600, why) != 0) return -1;
    names_ = next;
    return 0;
}
