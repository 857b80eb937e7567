// A start of a program for a user, split so that a threaded process can fork between the halves:
// prepare() looks the user up and builds the environment and the program's paths beforehand;
// exec() uses only async-signal-safe calls (no look-up, no allocation) and so may run in the child.
#ifndef ZV_SECURITY_ZVPENV_H
#define ZV_SECURITY_ZVPENV_H

#include <cerrno>
#include <string>
#include <vector>

#include "security/ZvIdentity.h"

class ZvPenv {
public:
    // user, flags, env and argv as for zvsetpenv; argv must outlive exec(). 0, or -1 with errno
    // (also kept in error()).
    int prepare(const char *user, int flags, char *const env[], char *const argv[]);
    // Becomes the user for good and runs the program. Returns only on failure: -1, errno set.
    int exec() const;
    int error() const { return err_; }

private:
    int err_ = EINVAL;
    ZvIdentity::User user_;
    int flags_ = 0;
    char *const *argv_ = nullptr;
    bool direct_ = false;  // argv[0] is a path, not a name to look up
    std::vector<std::string> entries_;
    std::vector<char *> envp_;
    std::vector<std::string> paths_;  // where argv[0] is tried, in order
};

#endif
