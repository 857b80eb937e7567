// The users an administrator favoured, kept in the negotiator's spool directory: no job queue
// daemon stores a user's favour, so without this file a restart of the negotiator forgot it. A
// change is stored (the whole set, written beside the file, synced and renamed over it) before the
// command is answered.
#ifndef ZV_CM_FAVOREDUSERS_H
#define ZV_CM_FAVOREDUSERS_H

#include <set>
#include <string>
#include <vector>

#include "text/zvstring.h"
#include "thread/ControlMutex.h"

class FavoredUsers {
public:
    // Where the set is kept; empty: nowhere (only this process remembers it).
    void setDirectory(const string &spool);
    // The stored names (none when the file is missing or cannot be read, which is logged).
    std::set<std::string> load();
    // Stores the set with names favoured (favor) or no longer favoured; 0, or -1 with why filled
    // and nothing changed.
    int change(const std::vector<string> &names, bool favor, string &why);

    // Serialises changes from storing to applying, so the set applied is the set stored. Taken
    // before the queue locks; it gives the run lock up while it waits.
    ControlMutex &changeLock() { return change_lock_; }

private:
    string path_;
    std::set<std::string> names_;
    ControlMutex change_lock_;
};

#endif
