// A user's clicks on the interface, as the tests make them.
#ifndef ZV_XZELVA_CLICK_H
#define ZV_XZELVA_CLICK_H

#include <Xm/RowColumn.h>
#include <Xm/SelectioB.h>
#include <Xm/ToggleB.h>
#include <Xm/Xm.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../src/xzelva.h"
#include "GuiDriver.h"

// The interface's events handled until cond holds; false after the given seconds.
inline bool pump_until(const std::function<bool()> &cond, int seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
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
