// The interface's debug log: catalog texts into the messages pane once it exists, else standard error.
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "log/dprintf.h"
#include "text/zvstring.h"
#include "xzelva.h"

// Filters, formats and delivers the interface's log messages. xzelva_dprintf drops a message whose
// flags are not enabled, takes its text from the catalog or the default, adds a time stamp unless
// told not to, and passes it to xtorvane_dprintf for output.
unsigned long long DebugFlags = D_ALWAYS;

void xzelva_dprintf(unsigned long long flags, int set, int number, const char *deflt, ...) {
    // D_NLS and D_NOHEADER only shape the text, so they are masked out and cannot enable a message
    // themselves.
    if (!(flags & D_ALWAYS) && !(flags & DebugFlags & ~static_cast<unsigned long long>(D_NLS | D_NOHEADER)))
        return;
    va_list ap;
    va_start(ap, deflt);
    std::string text;
    if ((flags & D_NLS) && set > 0) {
        text = vcatalogText(set, number, deflt, ap).c_str();
    } else {
        char buf[4096];
        vsnprintf(buf, sizeof buf, deflt, ap);
        text = buf;
    }
    va_end(ap);
    if (!(flags & D_NOHEADER)) {
        char stamp[32];
        time_t now = time(nullptr);
        struct tm tm;
        localtime_r(&now, &tm);
        strftime(stamp, sizeof stamp, "%m/%d %H:%M:%S ", &tm);
        text = stamp + text;
    }
    xtorvane_dprintf(text.c_str());
}

void xtorvane_dprintf(const char *text) {
    if (message_area.text) {
        tkAddText(&message_area, text, -1);
    } else {
        fputs(text, stderr);
        fflush(stderr);
    }
}
