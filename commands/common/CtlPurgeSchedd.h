// zvctl's purgeschedd keyword: zvpurgeschedd, found beside the job queue daemon's program, run by
// argv for the host; zvctl ends with its status.
#ifndef ZV_COMMANDS_CTLPURGESCHEDD_H
#define ZV_COMMANDS_CTLPURGESCHEDD_H

#include <string>

// The program's path: the directory of this machine's SCHEDD program (". " when it names none)
// and "/zvpurgeschedd".
std::string purgeScheddProgram();
// Runs it with "-h host" and waits: its exit status, 128 + the signal that ended it, or 1 when it
// could not be started (said on standard error).
int runPurgeSchedd(const char *command, const std::string &host);

#endif
