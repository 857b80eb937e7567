// The user name of a peer's user id, for every authenticated connection: the user database is read
// once per user while its file is unchanged, and again at least every few seconds (for entries
// from sources other than the file).
#ifndef ZV_SECURITY_USERNAMES_H
#define ZV_SECURITY_USERNAMES_H

#include <sys/types.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>

class UserNames {
public:
    // lookup: the name of a user id, false when there is none; now: seconds on a steady clock.
    using Lookup = std::function<bool(uid_t, std::string &)>;
    using Clock = std::function<double()>;

    UserNames(std::string file, Lookup lookup, Clock now, double maxAge);
    // The database behind getpwuid_r, watched through /etc/passwd.
    static UserNames &system();

    // The name of uid, false when the database has none.
    bool name(uid_t uid, std::string &out);

private:
    struct Stamp {
        long long mtimeNs = -1, ctimeNs = -1, size = -1, ino = -1;
        bool operator==(const Stamp &) const = default;
    };
    struct Entry {
        std::string name;
        double at = 0;
    };
    Stamp stamp() const;

    std::string file_;
    Lookup lookup_;
    Clock now_;
    double maxAge_;
    std::mutex m_;
    Stamp seen_;
    std::map<uid_t, Entry> names_;
};

#endif
