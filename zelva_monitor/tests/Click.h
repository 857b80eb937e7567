// A user's clicks on the interface, as the tests make them.
#ifndef ZV_XZELVA_CLICK_H
#define ZV_XZELVA_CLICK_H

#include <Xm/List.h>
#include <Xm/RowColumn.h>
#include <Xm/SelectioB.h>
#include <Xm/ToggleB.h>
#include <Xm/Xm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../frame/xzelva.h"
#include "GuiDriver.h"
#include "TestEnv.h"

// The interface's events handled until cond holds; false after the given seconds (stretched on
// a loaded machine).
inline bool pump_until(const std::function<bool()> &cond, int seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(zvtest::scaled_seconds(seconds));
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        for (int i = 0; i < 50 && XtAppPending(AppContext); ++i) XtAppProcessEvent(AppContext, XtIMAll);
        usleep(50000);
    }
    return true;
}

inline Widget entry(const char *name) {
    Widget w = XtNameToWidget(toplevel, name);
    if (!w) GuiDriver::fail(std::string("no entry ") + name);
    return w;
}

// A widget's callbacks called as the event loop calls them for a click. A callback that destroys
// its own window (an OK, an All) frees the list outside an event's dispatch, so a copy is called.
inline void call_callbacks(Widget w, const char *name, XtPointer call_data) {
    XtCallbackList list = nullptr;
    XtVaGetValues(w, name, &list, nullptr);
    std::vector<XtCallbackRec> copy;
    for (XtCallbackList p = list; p && p->callback; ++p) copy.push_back(*p);
    for (auto &r : copy) r.callback(w, r.closure, call_data);
}

// A selection box's button (its callback list and reason) pressed with the text typed.
inline void press_selection(Widget d, const char *callbacks, int reason, const std::string &text) {
    XmSelectionBoxCallbackStruct cbs;
    memset(&cbs, 0, sizeof cbs);
    cbs.reason = reason;
    cbs.value = XmStringCreateLocalized(const_cast<char *>(text.c_str()));
    call_callbacks(d, callbacks, &cbs);
    XmStringFree(cbs.value);
}

// A selection box's OK with the text typed.
inline void press_ok(Widget d, const std::string &text) { press_selection(d, XmNokCallback, XmCR_OK, text); }

// The prompt an entry opened, answered with the text; false (and the test failed) without one.
inline bool answer_prompt(const std::string &text, const std::string &what) {
    Widget p = XtNameToWidget(toplevel, "*prompt");
    if (!p) {
        GuiDriver::fail(what + ": no prompt");
        return false;
    }
    press_ok(p, text);
    return true;
}

// A menu entry as the user's click: it must be sensitive.
inline void fire(const char *name) {
    Widget w = entry(name);
    if (!w) return;
    if (!XtIsSensitive(w)) GuiDriver::fail(std::string("insensitive ") + name);
    XtCallCallbacks(w, XmNactivateCallback, nullptr);
}

// Whether xdotool has ended. The interface reaps its children as they end and may take xdotool's
// end first: then its status is gone, and what it did shows in the widgets.
inline bool xdotool_ended(pid_t pid, int *st) {
    pid_t r = waitpid(pid, st, WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno == ECHILD) {
        *st = 0;
        return true;
    }
    return false;
}

// A real click by xdotool at x, y of the widget's window (clicks times), the events handled while
// it clicks; false when the click could not be made.
inline bool xdotool_click(Widget w, int x, int y, int clicks) {
    std::string win = std::to_string(XtWindow(w)), px = std::to_string(x), py = std::to_string(y),
                n = std::to_string(clicks);
    XSync(XtDisplay(w), False);
    pid_t pid = fork();
    if (pid == 0) {
        execlp("xdotool", "xdotool", "mousemove", "--window", win.c_str(), px.c_str(), py.c_str(), "click",
               "--repeat", n.c_str(), "--delay", "60", "1", static_cast<char *>(nullptr));
        _exit(127);
    }
    if (pid < 0) return false;
    int st = 0;
    bool done = pump_until([&] { return xdotool_ended(pid, &st); }, 30);
    return done && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// Text typed by xdotool with the pointer over the widget (the keyboard follows the pointer), the
// events handled while it types.
inline bool xdotool_type(Widget w, const std::string &text) {
    std::string win = std::to_string(XtWindow(w));
    XSync(XtDisplay(w), False);
    pid_t pid = fork();
    if (pid == 0) {
        execlp("xdotool", "xdotool", "mousemove", "--window", win.c_str(), "5", "5", "type", "--delay", "30",
               text.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    if (pid < 0) return false;
    int st = 0;
    bool done = pump_until([&] { return xdotool_ended(pid, &st); }, 30);
    for (int i = 0; i < 100 && XtAppPending(AppContext); ++i) XtAppProcessEvent(AppContext, XtIMAll);
    return done && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// A real double click by xdotool on a list's line (from 0), the events handled while it clicks;
// false when the click could not be made.
inline bool double_click_line(Widget list, int line) {
    Position x = 0, y = 0;
    Dimension w = 0, h = 0;
    // The line scrolled into view first, as the user would.
    XmListSetPos(list, line + 1);
    pump_until([&] { return XmListPosToBounds(list, line + 1, &x, &y, &w, &h); }, 10);
    if (!XmListPosToBounds(list, line + 1, &x, &y, &w, &h)) {
        GuiDriver::fail("line " + std::to_string(line) + " not on the screen");
        return false;
    }
    if (!xdotool_click(list, x + 10, y + h / 2, 2)) {
        GuiDriver::fail("xdotool did not click");
        return false;
    }
    return true;
}

inline std::string text_of(const std::vector<std::string> &lines) {
    std::string s;
    for (auto &l : lines) s += l;
    return s;
}

// A click on a toggle of a radio box that has an entry callback, as the box hands it on: the
// toggle set, then the box's entry callback with the toggle's own client data and an event.

inline void click_radio_toggle(Widget toggle, long client_data) {
    XmToggleButtonSetState(toggle, True, False);
    static XEvent ev;
    memset(&ev, 0, sizeof ev);
    ev.xbutton.type = ButtonRelease;
    XmToggleButtonCallbackStruct t;
    memset(&t, 0, sizeof t);
    t.reason = XmCR_VALUE_CHANGED;
    t.event = &ev;
    t.set = True;
    XmRowColumnCallbackStruct rc;
    memset(&rc, 0, sizeof rc);
    rc.reason = XmCR_ACTIVATE;
    rc.event = &ev;
    rc.widget = toggle;
    rc.data = reinterpret_cast<char *>(client_data);
    rc.callbackstruct = reinterpret_cast<char *>(&t);
    XtCallCallbacks(XtParent(toggle), XmNentryCallback, &rc);
}

#endif
