// zvctl's purgeschedd keyword: zvpurgeschedd, found beside the job queue daemon's program or else
// beside zvctl itself (an installed tree keeps the daemons in sbin/ and the commands in bin/), run
// by argv for the host; zvctl ends with its status.
#ifndef ZV_COMMANDS_CTLPURGESCHEDD_H
#define ZV_COMMANDS_CTLPURGESCHEDD_H

#include <string>

// The program's path: "zvpurgeschedd" in the directory of this machine's SCHEDD program ("." when
// it names none) when an executable file is there, else in the directory of the running program
// (selfDir; empty: read from /proc/self/exe) when one is there, else the first.
std::string purgeScheddProgram(const std::string &selfDir = "");
// Runs it with "-h host" and waits: its exit status, 128 + the signal that ended it, or 1 when it
// could not be started (said on standard error).
int runPurgeSchedd(const char *command, const std::string &host);

#endif
