#include "log/VelosErrorLog.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "log/dprintf.h"

namespace {
std::mutex sink_lock;
std::string sink_path;
}  // namespace

void VelosErrorLogFile(const char *path) {
    std::lock_guard<std::mutex> g(sink_lock);
    sink_path = path ? path : "";
}

void VelosErrorLog(unsigned int id, const char *file, int line, const char *revision, const char *fmt, ...) {
    char text[2048];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    const char *who = dprintf_command();
    char entry[2600];
    // The text is passed as an argument: it may hold names from the configuration.
    snprintf(entry, sizeof entry, "%s: %08X %s:%d %s %s", who && *who ? who : "zelvane", id, file ? file : "",
             line, revision ? revision : "", text);
    std::string path;
    {
        std::lock_guard<std::mutex> g(sink_lock);
        path = sink_path;
    }
    if (path.empty()) {
        const char *env = getenv("ZV_ERRORLOG_FILE");
        if (env) path = env;
    }
    if (path.empty()) {
        syslog(LOG_DAEMON | LOG_ERR, "%s", entry);
        return;
    }
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        syslog(LOG_DAEMON | LOG_ERR, "%s", entry);
        return;
    }
    std::string l = std::string(entry) + "\n";
    ssize_t w = write(fd, l.data(), l.size());
    (void)w;
    close(fd);
}
