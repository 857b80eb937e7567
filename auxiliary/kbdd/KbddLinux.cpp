/*
 * Finds console input by asking the X server how long it has been idle and comparing that with the
 * polling interval. The flag available steers each poll: while it is 0, checkKeyboard tries to
 * connect, but only when retryCounter is 0; once it is 1, each poll queries directly. A failed
 * query sets it back to 0, which leads to a new connection later.
 */
#include "KbddLinux.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <stdio.h>

#include <cerrno>

#include "log/dprintf.h"

KbddLinux::KbddLinux() {}

KbddLinux::~KbddLinux() {
    if (saverInfo) XFree(saverInfo);
    if (display) XCloseDisplay(display);
}

void KbddLinux::init_x_kbdd() {
    int n = kbddIntSetting("POLLS_PER_UPDATE", "POLLS_PER_UPDATE", 24);
    Kbdd::theKbdd->pollsPerUpdate = n;
    dprintfx(D_ALWAYS, 0, "Set %s to %d\n", "POLLS_PER_UPDATE", n);
}

// Counts 0, 1, up to per - 1, then 0 again. With 24 and a poll every 5 seconds, one poll tries to
// connect and the next 23 are skipped, so attempts come 120 seconds apart. A value of 1 or less
// tries on every poll.
void KbddLinux::advanceCounter() {
    int per = Kbdd::theKbdd ? Kbdd::theKbdd->pollsPerUpdate.load() : 24;
    retryCounter = retryCounter + 1 >= per ? 0 : retryCounter + 1;
}

void KbddLinux::checkKeyboard() {
    if (!available) {
        if (retryCounter != 0) {
            advanceCounter();
            return;
        }
        init_x_screen_saver_ext();
        // Advances after a success too, so when the display is lost later, the next attempt waits
        // for the rest of the cycle.
        advanceCounter();
        if (!available) return;
    }
    if (active()) {
        dprintfx(D_FULLDEBUG, 0, "Not idle\n");
        Kbdd::update_startd();
    }
}

bool KbddLinux::active() {
    idleTime = INT_MAX;
    XScreenSaverInfo *info = static_cast<XScreenSaverInfo *>(saverInfo);
    if (!display || !info || !XScreenSaverQueryInfo(display, rootWindow, info)) {
        printf("Display DOES NOT supports ScreenSaverExtension\n");
        fflush(stdout);
        available = 0;
        return false;
    }
    // The server's count is unsigned and in milliseconds. It is capped because a plain conversion
    // of, say, 3000000000 would turn negative and look like fresh input.
    idleTime = info->idle > static_cast<unsigned long>(INT_MAX) ? INT_MAX : static_cast<int>(info->idle);
    dprintfx(D_FULLDEBUG, 0, "screen saver idle time = %d seconds\n", idleTime / 1000);
    int interval = Kbdd::theKbdd ? Kbdd::theKbdd->pollingInterval.load() : 5000;
    // Both sides are milliseconds: with an interval of 5000, an idle time of 3200 counts as input
    // and exactly 5000 does not.
    return idleTime < interval;
}

// Xlib ends the process once an I/O error handler returns, so the result has no effect and this
// line is the last chance to log the reason.
int KbddLinux::x_io_error_handler(Display *) {
    dprintfx(D_ALWAYS, 0, "Got X I/O Error, errno = %d, XScreenSaverInfo will exit this process.\n", errno);
    return 0;
}

Display *KbddLinux::open_display() {
    string name = Kbdd::theKbdd ? Kbdd::theKbdd->display() : string(":0");
    dprintfx(D_ALWAYS, 0, "Attempting to connect to X server on '%s'\n", name.c_str());
    Display *d = XOpenDisplay(name.c_str());
    dprintfx(D_ALWAYS, 0, d ? "Connection completed on '%s'\n" : "Connection failed on '%s'\n", name.c_str());
    return d;
}

void KbddLinux::init_x_screen_saver_ext() {
    XSetIOErrorHandler(&KbddLinux::x_io_error_handler);
    // A retry may find the connection of an earlier attempt still open; it is closed before its
    // pointer is replaced.
    if (display) {
        XCloseDisplay(display);
        display = nullptr;
    }
    display = open_display();
    if (!display) {
        dprintfx(D_ALWAYS, 0, "Could not open display\n");
        return;
    }
    dprintfx(D_FULLDEBUG, 0, "Display = %08lx\n", reinterpret_cast<unsigned long>(display));
    int event = 0, error = 0;
    // A missing extension is only logged here; the query in active() then fails and clears
    // available.
    if (!XScreenSaverQueryExtension(display, &event, &error))
        dprintfx(D_ALWAYS, 0, "Display DOES NOT supports ScreenSaverExtension\n");
    else
        dprintfx(D_FULLDEBUG, 0, "Display supports ScreenSaverExtension\n");
    if (saverInfo) XFree(saverInfo);
    saverInfo = XScreenSaverAllocInfo();
    if (!saverInfo) {
        dprintfx(D_ALWAYS, 0, "Unable to allocate XScreenSaverInfo storage for XScreenSaverQueryInfo call\n");
        return;
    }
    dprintfx(D_FULLDEBUG, 0, "saver_info = %08lx\n", reinterpret_cast<unsigned long>(saverInfo));
    screen = DefaultScreen(display);
    rootWindow = RootWindow(display, screen);
    // Set last, so that each early return above leaves the checker unavailable and the attempt is
    // repeated later.
    available = 1;
}
