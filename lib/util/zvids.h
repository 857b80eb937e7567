// Job and step identifiers as users write them, host names, and the character check of arguments.
#ifndef ZV_UTIL_ZVIDS_H
#define ZV_UTIL_ZVIDS_H

#include "text/zvstring.h"

// A job or step identifier: job number, step number (-1: every step of the job), host name.
struct PROC_ID {
    int cluster;  // job number
    int proc;     // step number, -1 for the whole job
    char *host;   // heap text owned by whoever holds the record
};

// Parses "host.job.step", "host.job", "job.step" or "job"; a missing host is the local machine.
// Returns a heap record (free with free_proc_id) or null when the text is not an identifier
// (job number 0 included).
PROC_ID *ConvertToProcId(const char *text);
void free_proc_id(PROC_ID *id);

// The canonical form of a host name: lower case, no trailing dot.
string adjustHostName(const string &name);

// The local machine's official name (canonical).
string local_host_name();

// Non-zero when text holds a character outside ASCII.
int nls_verify_string(const char *progname, const char *text);

#endif
