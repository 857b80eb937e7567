// Removal of a user's files on the user's behalf. A daemon never changes its own effective uid
// for this (every thread shares it): a forked child becomes the user for good and removes the
// path without following any link, so neither the daemon's rights nor a link the user planted
// can reach a file the user could not remove.
#ifndef ZV_FWORK_USERFILEREMOVER_H
#define ZV_FWORK_USERFILEREMOVER_H

#include <sys/types.h>

#include "text/zvstring.h"

class UserFileRemover {
public:
    // Removes the absolute path (a file, a link itself, or a directory with everything in it) as
    // uid (gid and the user's groups). Every directory on the way is opened without following a
    // link: a link on the way refuses the removal, a link inside a directory is removed, never
    // its target. 0 on success; otherwise an errno value, with detail telling what failed.
    static int remove(uid_t uid, gid_t gid, const string &path, string &detail);
};

#endif
