// The daemon's care of the execute directory: at start-up "terminated" is made and what belongs
// to no step is removed; "terminated" is swept of files whose step has no status file. Only the
// daemon's own kinds of entry are ever removed (status and usage files, step directories), each
// as its owner, and no link is followed: a mistyped execute directory loses nothing of anyone's.
#ifndef ZV_STARTD_EXECUTEDIRECTORY_H
#define ZV_STARTD_EXECUTEDIRECTORY_H

#include <sys/types.h>

#include <vector>

#include "text/zvstring.h"

class ExecuteDirectory {
public:
    static const char *const STATUS_PREFIX;  // "job_status"
    static const char *const USAGE_PREFIX;   // "job_usage"

    explicit ExecuteDirectory(const string &path);

    // The start-up scan. -1 (logged) when the directory cannot be opened, is a link or is not
    // root's, or "terminated" cannot be made; the daemon then ends. The status files found are
    // listed in statusFiles; "terminated" is swept by checkTerminated afterwards.
    int cleanup(std::vector<string> *statusFiles = nullptr);
    // The sweep of "terminated"; -1 when it cannot be opened. The status files found there that
    // are more than an hour old are listed in stale, the younger ones in fresh.
    int checkTerminated(std::vector<string> *stale = nullptr, std::vector<string> *fresh = nullptr);
    // Removes the step's status and usage files from "terminated".
    void deleteStatusFiles(const string &stepId);
    // Removes a file or directory as its owner (never root's, never one named "core").
    static void cleanupPath(const string &path, bool directory);

    // "host.12.0": a host name, a job number and a step number.
    static bool isStepId(const char *name);

    const string &path() const { return path_; }
    const string &terminatedDir() const { return terminated_; }

private:
    string path_;
    string terminated_;
};

#endif
