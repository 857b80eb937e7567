#include "log/VelosErrorLog.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>

#include "log/dprintf.h"

void VelosErrorLog(unsigned int id, const char *file, int line, const char *revision, const char *fmt, ...) {
    char text[2048];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    const char *who = dprintf_command();
    // The text is passed as an argument: it may hold names from the configuration.
    syslog(LOG_DAEMON | LOG_ERR, "%s: %08X %s:%d %s %s", who && *who ? who : "zelvane", id, file ? file : "",
           line, revision ? revision : "", text);
}
